#!/usr/bin/env bash
# Push-to-talk release to text in another program through the real program (page and back-end parts),
# beside xdotool type of the same text (BENCH_RUNS, default 20).
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
node bench/dictation-road/road.bench.mjs
