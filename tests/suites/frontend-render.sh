#!/usr/bin/env bash
# Builds the page and renders it in Chromium in both window roles (e2e/render/render.mjs).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
# Its own output folder: frontend/dist is the build's, which the program embeds with the build's
# backend settings; a page built here has none.
pages=${PARLUNE_BUILD_DIR:-$root/build}/page-render
npx vite build --config frontend/vite.config.ts --outDir "$pages" --logLevel warn || exit 1
out=${PARLUNE_ARTIFACTS:-$root/e2e/render/out}
node e2e/render/render.mjs "$pages" "$out" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT INT TERM
wait "$pid"
status=$?
trap - EXIT INT TERM
exit $status
