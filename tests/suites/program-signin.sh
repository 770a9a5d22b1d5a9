#!/usr/bin/env bash
# Whole-program tests of sign-in and of dictation's recording in the real program (build/parlune
# with the real front end) against the fake backend and speech service on the test build's fixed
# ports: e2e/program/*.test.mjs, one at a time (the program is a single instance, the ports fixed).
# Runs inside the private desktop that scripts/test starts (or starts one of its own when alone).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export PARLUNE_BUILD_DIR=${PARLUNE_BUILD_DIR:-$root/build}
cd "$root"

if [ -z "${PARLUNE_TESTENV:-}" ]; then
  source tests/env/testenv.sh
  testenv_own program-signin || exit 1
fi
node --test --test-concurrency=1 --test-reporter=spec e2e/program/*.test.mjs
