#!/usr/bin/env bash
# A meeting in the real program (build/parlune with the real front end) against the fake backend on
# loopback ports picked for the run: recording from the virtual microphone and the speaker sink, upload,
# the job followed to its end, a recording brought back after the program was killed, and the
# capture view's meeting panels with the call suggestion.
# Runs inside the private desktop that scripts/test starts (or starts one of its own when alone).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export PARLUNE_BUILD_DIR=${PARLUNE_BUILD_DIR:-$root/build}
cd "$root"

if [ -z "${PARLUNE_TESTENV:-}" ]; then
  source tests/env/testenv.sh
  testenv_own program-meeting || exit 1
fi
source tests/env/node_suite.sh
node_suite program-meeting --one-at-a-time e2e/program-meeting/*.test.mjs
