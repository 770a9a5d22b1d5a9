#!/usr/bin/env bash
# inject_text to text in the paste target, beside xdotool type of the same text (BENCH_RUNS, default 200).
set -u
build=${PARLUNE_BUILD_DIR:?}
"$build/tests/insertion/insertion_bench" "$build/tools/paste-target/paste-target" "${BENCH_RUNS:-200}"
