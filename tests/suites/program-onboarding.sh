#!/usr/bin/env bash
# The guided set-up in the real program (build/parlune with the real front end), walked by a new user
# with the virtual microphone, the push-to-talk keys and another program's text field, against the
# fake backend and speech service on loopback ports picked for the run, on a private desktop of its
# own wide enough for the main window and the other program side by side. Screenshots of each step
# go to $PARLUNE_BUILD_DIR/artifacts/program-onboarding.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export PARLUNE_BUILD_DIR=${PARLUNE_BUILD_DIR:-$root/build}
cd "$root"

source tests/env/testenv.sh
PARLUNE_TESTENV_SCREEN=1920x1080x24 testenv_own program-onboarding || exit 1
source tests/env/node_suite.sh
node_suite program-onboarding --one-at-a-time e2e/program-onboarding/*.test.mjs
