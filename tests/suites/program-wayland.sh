#!/usr/bin/env bash
# The program on a Wayland session: a headless wlroots compositor (sway) with XWayland on a private
# desktop of its own, the program (with the framework's fixture page, and the real program with the
# fake backend and speech service for push-to-talk) on XWayland, text fields of other programs,
# native Wayland ones and XWayland ones, and, where a test asks for it, the stand-in desktop portal
# (tools/portal-stand-in) on the session bus, driven by e2e/wayland/*.test.mjs.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
export PARLUNE_BUILD_DIR=$build
cd "$root"

source tests/env/testenv.sh
testenv_own program-wayland || exit 1
testenv_wayland_start || exit 1

export PARLUNE_BIN="$build/parlune-fixture"
source tests/env/node_suite.sh
node_suite program-wayland --one-at-a-time e2e/wayland/*.test.mjs
