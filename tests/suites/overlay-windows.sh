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

source tests/env/node_suite.sh
node_suite overlay-windows "$js"/e2e/overlay/*.test.js
