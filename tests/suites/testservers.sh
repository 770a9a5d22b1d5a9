#!/usr/bin/env bash
# The test servers and harnesses: the fake backend through the official client (over TLS with a
# CA made here), the fake speech-to-text service's scenarios, the audio comparison and the page
# harness in Chromium. Runs the Node tests in their own session and checks that none of their
# processes outlives them.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
js=$build/js
cd "$root"
"$root/node_modules/.bin/tsc" -p tests/testservers/tsconfig.json --outDir "$js" || exit 1

tmp=$(mktemp -d /tmp/parlune-testservers-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
node "$js/tools/fake-backend/make-test-ca.js" "$tmp/ca" >/dev/null || exit 1
export PARLUNE_TEST_CA_DIR=$tmp/ca
export NODE_EXTRA_CA_CERTS=$tmp/ca/ca.pem

source tests/env/node_suite.sh
node_suite testservers "$js"/tests/testservers/*.test.js
