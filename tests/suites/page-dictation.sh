#!/usr/bin/env bash
# Dictation through the page's modules in Chromium: builds the dictation test page, compiles the
# test with the harness, runs it in its own session and checks that none of its processes
# outlives it.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
js=$build/js-page
cd "$root"
"$root/node_modules/.bin/tsc" -p tests/page/tsconfig.json --outDir "$js" || exit 1
export PARLUNE_DICTATION_PAGE=$build/page-dictation
PARLUNE_PAGE_OUT=$PARLUNE_DICTATION_PAGE npx vite build --config e2e/page/fixtures/dictation/vite.config.ts || exit 1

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
  echo "page-dictation: processes left behind:" >&2
  for pid in $left; do
    ps -o pid=,args= -p "$pid" >&2
    kill "$pid" 2>/dev/null
  done
  rc=1
fi
exit $rc
