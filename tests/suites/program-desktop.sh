#!/usr/bin/env bash
# The real program with its own front end (build/parlune) under the private desktop, against the fake
# backend and fake speech service on loopback ports picked for the run, driven through WebKitWebDriver by
# e2e/program-desktop/*.test.mjs: windows, overlay, tray items, UI language, watchdog.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
cd "$root"

source tests/env/testenv.sh
PARLUNE_TESTENV_SCREEN=1600x1000x24 testenv_own program-desktop || exit 1

export PARLUNE_BUILD_DIR=$build
export PARLUNE_BIN="$build/parlune"
export PARLUNE_ARTIFACTS=${PARLUNE_ARTIFACTS:-$root/e2e/render/out}
source tests/env/node_suite.sh
node_suite program-desktop --one-at-a-time e2e/program-desktop/*.test.mjs
