#!/usr/bin/env bash
# Whole-program test of the audio import: a long MP3 made at test time goes through the real
# program (build/parlune with the real front end) to the fake backend on loopback ports picked
# for the run. Runs inside the private desktop that scripts/test starts (or starts one of its own when
# alone). Screenshots of the card go to $PARLUNE_BUILD_DIR/screenshots/program-import/.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export PARLUNE_BUILD_DIR=${PARLUNE_BUILD_DIR:-$root/build}
cd "$root"

if [ -z "${PARLUNE_TESTENV:-}" ]; then
  source tests/env/testenv.sh
  testenv_own program-import || exit 1
fi
source tests/env/node_suite.sh
node_suite program-import --one-at-a-time e2e/program-import/*.test.mjs
