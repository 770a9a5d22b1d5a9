#!/usr/bin/env bash
# The page in Chromium against the fakes: builds the dictation and meeting test pages and the main window for
# tests, compiles the tests with the harness, runs them in their own session and checks that none
# of their processes outlives them.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
js=$build/js-page
cd "$root"
"$root/node_modules/.bin/tsc" -p tests/page/tsconfig.json --outDir "$js" || exit 1
export PARLUNE_DICTATION_PAGE=$build/page-dictation
PARLUNE_PAGE_OUT=$PARLUNE_DICTATION_PAGE npx vite build --config e2e/page/fixtures/dictation/vite.config.ts || exit 1
export PARLUNE_MEETING_PAGE=$build/page-meeting
PARLUNE_PAGE_OUT=$PARLUNE_MEETING_PAGE npx vite build --config e2e/page/fixtures/meeting/vite.config.ts || exit 1
export PARLUNE_APP_PAGE=$build/page-app
VITE_PARLUNE_TEST_CONFIG=1 npx vite build --config frontend/vite.config.ts --outDir "$PARLUNE_APP_PAGE" --logLevel warn || exit 1

tmp=$(mktemp -d /tmp/parlune-page-dictation-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
setsid node --test --test-reporter=spec "$js"/tests/page/*.test.js > "$tmp/out" 2>&1 &
runner=$!
wait "$runner"
rc=$?
grep -E "^[[:space:]]*(✖|﹣|ℹ (tests|pass|fail|skipped))" "$tmp/out" | grep -v "failing tests" | head -40
[ $rc -eq 0 ] || sed -n '/failing tests/,$p' "$tmp/out" | head -150

left=$(ps -o pid= -s "$runner" 2>/dev/null | tr -d ' ')
if [ -n "$left" ]; then
  echo "page: processes left behind:" >&2
  for pid in $left; do
    ps -o pid=,args= -p "$pid" >&2
    kill "$pid" 2>/dev/null
  done
  rc=1
fi
exit $rc
