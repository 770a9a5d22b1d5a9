#!/usr/bin/env bash
# The real program with its own front end (build/parlune) under the private desktop, against the fake
# backend and fake speech service on their fixed loopback ports, driven through WebKitWebDriver by
# e2e/program/*.test.mjs: windows, overlay, tray items, UI language, watchdog.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
cd "$root"

source tests/env/testenv.sh
dir=$(mktemp -d /tmp/parlune-program-XXXXXX)
cleanup() {
  testenv_stop
  testenv_none_left "$dir/env" || echo "program-desktop suite: processes were left behind" >&2
  rm -rf "$dir"
}
trap cleanup EXIT
PARLUNE_TESTENV_SCREEN=1600x1000x24 testenv_start "$dir/env" || exit 1

export PARLUNE_BUILD_DIR=$build
export PARLUNE_BIN="$build/parlune"
export PARLUNE_ARTIFACTS=${PARLUNE_ARTIFACTS:-$root/e2e/render/out}
node --test --test-concurrency=1 --test-reporter=spec e2e/program/*.test.mjs
