#!/usr/bin/env bash
# bench/insertion's rows for native Wayland windows: starts the headless compositor of tests/env
# beside the bench desktop, runs bench.mjs on it, and stops the compositor by its process id.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
source tests/env/testenv.sh
trap testenv_stop EXIT
testenv_wayland_start || exit 1
node bench/insertion-wayland/bench.mjs
