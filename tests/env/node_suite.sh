# Runs test files with node's test runner in a session of its own and reports them:
#
#   source tests/env/node_suite.sh
#   node_suite NAME [--one-at-a-time] FILE...
#
# Prints each test's line and the totals as node's default test reporter writes them, and every failure in full;
# the whole output stays in $PARLUNE_BUILD_DIR/test-logs/NAME.txt. Every process the tests started
# lives in the runner's session (the program, its web view's helpers, the servers, what the desktop
# started for them): one still there once the runner has ended and its stragglers had a while to end
# on their own was left behind, and is named, stopped by its id, and fails the suite.

node_suite() {
  local name=$1
  shift
  local options=(--test --test-reporter=spec)
  if [ "${1:-}" = "--one-at-a-time" ]; then
    options+=(--test-concurrency=1)
    shift
  else
    # node runs one file fewer than there are cores at once: on two cores that is one, and the
    # second core idles while a file waits for its browser or its servers
    local cores
    cores=$(nproc)
    options+=(--test-concurrency=$((cores > 2 ? cores - 1 : 2)))
  fi
  local logs="${PARLUNE_BUILD_DIR:-build}/test-logs"
  mkdir -p "$logs"
  local out="$logs/$name.txt"
  setsid node "${options[@]}" "$@" > "$out" 2>&1 &
  local runner=$!
  wait "$runner"
  local rc=$?
  grep -E "^[[:space:]]*(✔|✖|﹣|ℹ (tests|suites|pass|fail|cancelled|skipped|todo) )" "$out" | grep -v "failing tests"
  [ $rc -eq 0 ] || sed -n '/failing tests/,$p' "$out" | head -200

  local left tries
  for ((tries = 0; tries < 100; tries++)); do
    left=$(ps -o pid= -s "$runner" 2>/dev/null | tr -d ' ')
    [ -z "$left" ] && break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    echo "$name: processes left behind:" >&2
    local pid
    for pid in $left; do
      ps -o pid=,args= -p "$pid" >&2
      kill "$pid" 2>/dev/null
    done
    rc=1
  fi
  return $rc
}
