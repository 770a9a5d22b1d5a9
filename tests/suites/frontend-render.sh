#!/usr/bin/env bash
# Builds the page and renders it in Chromium in both window roles (e2e/render/render.mjs).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
cd "$root"
# A folder of its own: the program build embeds the page it makes with the build's settings.
pages=$build/page-render
npx vite build --config frontend/vite.config.ts --logLevel warn --outDir "$pages" --emptyOutDir || exit 1
out=${PARLUNE_ARTIFACTS:-$root/e2e/render/out}
node e2e/render/render.mjs "$pages" "$out" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT INT TERM
wait "$pid"
status=$?
trap - EXIT INT TERM
exit $status
