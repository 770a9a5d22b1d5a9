#!/usr/bin/env bash
# Whole-program tests of the per-user install and of updates: scripts/install-user and
# scripts/release-bundle in a fresh home, the installed program's entries, and an update from the
# test build to the newer version that the same build links beside it (target parlune-next-version:
# the same program and page, reporting the build's PARLUNE_TEST_NEXT_VERSION; a relink, not a second
# build). Runs inside the private desktop that scripts/test starts (or starts one of its own when
# alone).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export PARLUNE_BUILD_DIR=${PARLUNE_BUILD_DIR:-$root/build}
export PARLUNE_ARTIFACTS=${PARLUNE_ARTIFACTS:-$PARLUNE_BUILD_DIR/artifacts/program-updates}
cd "$root"

export PARLUNE_NEXT_BUILD_DIR=$PARLUNE_BUILD_DIR/next-version
cmake --build "$PARLUNE_BUILD_DIR" --target parlune-next-version > "$PARLUNE_BUILD_DIR/next-version-build.log" 2>&1 \
  || { tail -40 "$PARLUNE_BUILD_DIR/next-version-build.log"; exit 1; }

if [ -z "${PARLUNE_TESTENV:-}" ]; then
  source tests/env/testenv.sh
  testenv_own program-updates || exit 1
fi
source tests/env/node_suite.sh
node_suite program-updates --one-at-a-time e2e/program-updates/*.test.mjs
