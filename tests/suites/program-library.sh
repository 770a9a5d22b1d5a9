#!/usr/bin/env bash
# Whole-program tests of the library's side of the real program (build/parlune with the real front
# end): downloads the page starts land in the home's download folder; the library view and the
# transcript dialog used as a user would, with playback of a kept recording. Runs inside the private desktop
# that scripts/test starts (or starts one of its own when alone).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export PARLUNE_BUILD_DIR=${PARLUNE_BUILD_DIR:-$root/build}
cd "$root"

if [ -z "${PARLUNE_TESTENV:-}" ]; then
  source tests/env/testenv.sh
  testenv_own program-library || exit 1
fi
source tests/env/node_suite.sh
node_suite program-library --one-at-a-time e2e/program-library/*.test.mjs
