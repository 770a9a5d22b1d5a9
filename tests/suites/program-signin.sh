#!/usr/bin/env bash
# Whole-program tests of sign-in and of dictation's recording in the real program (build/parlune
# with the real front end) against the fake backend and speech service on loopback
# ports picked for the run: e2e/program/*.test.mjs, one at a time (the program is a single instance).
# Runs inside the private desktop that scripts/test starts (or starts one of its own when alone).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export PARLUNE_BUILD_DIR=${PARLUNE_BUILD_DIR:-$root/build}
cd "$root"

if [ -z "${PARLUNE_TESTENV:-}" ]; then
  source tests/env/testenv.sh
  testenv_own program-signin || exit 1
fi
source tests/env/node_suite.sh
node_suite program-signin --one-at-a-time e2e/program/*.test.mjs
