#!/usr/bin/env bash
# Whole-program tests of the desktop shell: the real program (with the framework's fixture page)
# under its own private desktop, on a screen large enough for the main window, driven through
# WebKitWebDriver by e2e/app/*.test.mjs. One program at a time: it is a single instance.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
cd "$root"

source tests/env/testenv.sh
PARLUNE_TESTENV_SCREEN=1600x1000x24 testenv_own shell || exit 1

export PARLUNE_BIN="$build/parlune-fixture"
export PARLUNE_CLIPBOARD_MANAGER="$build/tools/clipboard-manager/clipboard-manager"
export PARLUNE_IDENTIFIER
PARLUNE_IDENTIFIER=$(sed -n 's/^PARLUNE_IDENTIFIER:STRING=//p' "$build/CMakeCache.txt")
source tests/env/node_suite.sh
node_suite shell --one-at-a-time e2e/app/*.test.mjs
