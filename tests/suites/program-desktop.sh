#!/usr/bin/env bash
# The real program with its own front end (build/parlune) under the private desktop, against the fake
# backend and fake speech service on their fixed loopback ports, driven through WebKitWebDriver by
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
run_tests() { node --test --test-concurrency=1 --test-reporter=spec e2e/program-desktop/*.test.mjs; }
# The page talks to fixed loopback ports. Where a private network namespace can be had, the tests run
# in one (with its own loopback), so another run on the same machine cannot hold those ports; the X
# server, sound server and session bus are reached through their socket files either way.
if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
  export -f run_tests
  unshare -n bash -c 'ip link set lo up && run_tests'
else
  run_tests
fi
