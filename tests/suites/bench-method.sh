#!/usr/bin/env bash
# The arithmetic of the benchmarks' shared method (bench/lib): alternation, failures, pair ratios.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
node --test --test-reporter=dot bench/lib/*.test.mjs
