#!/usr/bin/env bash
# Whole-program tests of the per-user install and of updates: scripts/install-user and
# scripts/release-bundle in a fresh home, the installed program's entries, and an update from the
# test build to a second build of the program at a higher version (built here, in its own build
# folder, with the test-only version setting; ccache makes it mostly a relink). Runs inside the
# private desktop that scripts/test starts (or starts one of its own when alone).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export PARLUNE_BUILD_DIR=${PARLUNE_BUILD_DIR:-$root/build}
export PARLUNE_ARTIFACTS=${PARLUNE_ARTIFACTS:-$PARLUNE_BUILD_DIR/artifacts/program-updates}
cd "$root"

# The next version: the same program and page reporting 0.4.34. Its folder sits beside the build
# folder, so the compiler's command lines match and ccache answers all but the version's own source.
next=${PARLUNE_NEXT_BUILD_DIR:-${PARLUNE_BUILD_DIR%/}-next-version}
export PARLUNE_NEXT_BUILD_DIR=$next
cmake -S . -B "$next" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLUNE_TEST_HOOKS=ON -DPARLUNE_BUILD_TESTS=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DPARLUNE_TEST_VERSION=0.4.34 > "$PARLUNE_BUILD_DIR/next-version-configure.log" 2>&1 || { cat "$PARLUNE_BUILD_DIR/next-version-configure.log"; exit 1; }
cmake --build "$next" -j "${PARLUNE_JOBS:-3}" --target parlune parlune-desktop-entry > "$PARLUNE_BUILD_DIR/next-version-build.log" 2>&1 \
  || { tail -40 "$PARLUNE_BUILD_DIR/next-version-build.log"; exit 1; }

if [ -z "${PARLUNE_TESTENV:-}" ]; then
  source tests/env/testenv.sh
  testenv_own program-updates || exit 1
fi
source tests/env/node_suite.sh
node_suite program-updates --one-at-a-time e2e/program-updates/*.test.mjs
