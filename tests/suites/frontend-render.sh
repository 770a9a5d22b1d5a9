#!/usr/bin/env bash
# Builds the page and renders it in Chromium in both window roles (e2e/render/render.mjs).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
npx vite build --config frontend/vite.config.ts --logLevel warn || exit 1
out=${PARLUNE_ARTIFACTS:-$root/e2e/render/out}
node e2e/render/render.mjs frontend/dist "$out" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT INT TERM
wait "$pid"
status=$?
trap - EXIT INT TERM
exit $status
