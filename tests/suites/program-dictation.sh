#!/usr/bin/env bash
# The dictation road in the real program (build/parlune with the real front end): push-to-talk into
# another program's text field, also with the main window minimized, on another workspace or closed
# to the tray (and hands-free there), with the fake backend and speech service on loopback ports picked
# for the run, on a private desktop of its own that is wide enough for the main window and the other
# program side by side. Screenshots of the main window go to $PARLUNE_BUILD_DIR/artifacts.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export PARLUNE_BUILD_DIR=${PARLUNE_BUILD_DIR:-$root/build}
cd "$root"

source tests/env/testenv.sh
PARLUNE_TESTENV_SCREEN=1920x1080x24 testenv_own program-dictation || exit 1
source tests/env/node_suite.sh
node_suite program-dictation --one-at-a-time e2e/dictation-road/*.test.mjs
