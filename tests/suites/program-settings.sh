#!/usr/bin/env bash
# Whole-program tests of the settings page of the real program (build/parlune with the real front
# end): start at login and the autostart entry, the invite link on the X clipboard, the navigation
# following a wheel. Runs inside the private desktop that scripts/test starts (or starts one of its
# own when alone).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export PARLUNE_BUILD_DIR=${PARLUNE_BUILD_DIR:-$root/build}
export PARLUNE_ARTIFACTS=${PARLUNE_ARTIFACTS:-$PARLUNE_BUILD_DIR/artifacts/program-settings}
cd "$root"

if [ -z "${PARLUNE_TESTENV:-}" ]; then
  source tests/env/testenv.sh
  testenv_own program-settings || exit 1
fi
source tests/env/node_suite.sh
node_suite program-settings --one-at-a-time e2e/program-settings/*.test.mjs
