#!/usr/bin/env bash
# Strict type check of the page, its tests and its build configuration.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
npx tsc --noEmit -p frontend/tsconfig.json
