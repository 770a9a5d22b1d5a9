#!/usr/bin/env bash
# The overlay page and a stand-in of the main window in Chromium over the bridge stub with a
# simulated desktop: the events between the two windows, the pill's states, move mode, notices.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
js=$build/js-overlay
cd "$root"
"$root/node_modules/.bin/tsc" -p e2e/overlay/tsconfig.json --outDir "$js" || exit 1
pages=$(mktemp -d /tmp/parlune-overlay-pages-XXXXXX)
trap 'rm -rf "$pages"' EXIT
npx vite build --config frontend/vite.config.ts --logLevel warn --outDir "$pages" || exit 1
npx vite build --config e2e/overlay/vite.config.ts --logLevel warn --outDir "$pages/main" || exit 1
export PARLUNE_OVERLAY_PAGES=$pages
export PARLUNE_ARTIFACTS=${PARLUNE_ARTIFACTS:-$root/e2e/render/out}

setsid node --test --test-reporter=spec "$js"/e2e/overlay/*.test.js > "$pages/out" 2>&1 &
runner=$!
wait "$runner"
rc=$?
grep -E "^[[:space:]]*(✔|✖|ℹ (tests|pass|fail))" "$pages/out" | head -40
[ $rc -eq 0 ] || sed -n '/failing tests/,$p' "$pages/out" | head -120

left=$(ps -o pid= -s "$runner" 2>/dev/null | tr -d ' ')
if [ -n "$left" ]; then
  echo "overlay-windows: processes left behind:" >&2
  for pid in $left; do
    ps -o pid=,args= -p "$pid" >&2
    kill "$pid" 2>/dev/null
  done
  rc=1
fi
exit $rc
