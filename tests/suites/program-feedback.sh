#!/usr/bin/env bash
# Whole-program tests of the feedback view and the AI connections panel in the real program
# (build/parlune with the real front end) against the fakes: screenshots to look at, a vote through
# a click, and a created key copied to the X clipboard. Runs inside the private desktop that
# scripts/test starts (or starts one of its own when alone).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export PARLUNE_BUILD_DIR=${PARLUNE_BUILD_DIR:-$root/build}
export PARLUNE_ARTIFACTS=${PARLUNE_ARTIFACTS:-$PARLUNE_BUILD_DIR/artifacts/program-feedback}
cd "$root"

if [ -z "${PARLUNE_TESTENV:-}" ]; then
  source tests/env/testenv.sh
  testenv_own program-feedback || exit 1
fi
source tests/env/node_suite.sh
node_suite program-feedback --one-at-a-time e2e/program-feedback/*.test.mjs
