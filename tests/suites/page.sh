#!/usr/bin/env bash
# The page in Chromium against the fakes: builds the dictation, meeting and transcript test pages and the main window for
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
export PARLUNE_TRANSCRIPT_PAGE=$build/page-transcript
PARLUNE_PAGE_OUT=$PARLUNE_TRANSCRIPT_PAGE npx vite build --config e2e/page/fixtures/transcript/vite.config.ts || exit 1
export PARLUNE_APP_PAGE=$build/page-app
VITE_PARLUNE_TEST_CONFIG=1 npx vite build --config frontend/vite.config.ts --outDir "$PARLUNE_APP_PAGE" --logLevel warn || exit 1

source tests/env/node_suite.sh
node_suite page "$js"/tests/page/*.test.js
