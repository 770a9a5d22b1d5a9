#!/usr/bin/env bash
# The page in Chromium against the fakes: builds the dictation, meeting and transcript test pages and
# the main window for tests, compiles the tests with the harness, runs them in their own session and
# checks that none of their processes outlives them.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
js=$build/js-page
cd "$root"
export PARLUNE_DICTATION_PAGE=$build/page-dictation
export PARLUNE_MEETING_PAGE=$build/page-meeting
export PARLUNE_TRANSCRIPT_PAGE=$build/page-transcript
export PARLUNE_APP_PAGE=$build/page-app
# The five builds are independent and each mostly keeps one core busy: they run side by side, each
# into a log of its own that is printed when it fails.
logs=$build/test-logs/page-builds
mkdir -p "$logs"
builds=()
started() {  # name, command...
  local name=$1
  shift
  "$@" > "$logs/$name.txt" 2>&1 &
  builds+=("$!:$name")
}
started tests "$root/node_modules/.bin/tsc" -p tests/page/tsconfig.json --outDir "$js"
started dictation env PARLUNE_PAGE_OUT="$PARLUNE_DICTATION_PAGE" npx vite build --config e2e/page/fixtures/dictation/vite.config.ts
started meeting env PARLUNE_PAGE_OUT="$PARLUNE_MEETING_PAGE" npx vite build --config e2e/page/fixtures/meeting/vite.config.ts
started transcript env PARLUNE_PAGE_OUT="$PARLUNE_TRANSCRIPT_PAGE" npx vite build --config e2e/page/fixtures/transcript/vite.config.ts
started app env VITE_PARLUNE_TEST_CONFIG=1 npx vite build --config frontend/vite.config.ts --outDir "$PARLUNE_APP_PAGE" --logLevel warn
failed=0
for entry in "${builds[@]}"; do
  if ! wait "${entry%%:*}"; then
    echo "page: the build of ${entry#*:} failed:"
    cat "$logs/${entry#*:}.txt"
    failed=1
  fi
done
[ $failed -eq 0 ] || exit 1

source tests/env/node_suite.sh
node_suite page "$js"/tests/page/*.test.js
