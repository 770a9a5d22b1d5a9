#!/usr/bin/env bash
# Upload throughput of a 200 MB file to the local test peers over TLS: the program's signed PUT and
# its tus upload (6 MiB chunks through the fault proxy into @tus/file-store), each beside `curl -T`
# of the same file to the same backend in the same run. Prints MB/s and the ratio to curl (best of 3).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
driver=$build/tests/meeting_upload/upload_bench_driver
[ -x "$driver" ] || { echo "upload bench: $driver is not built" >&2; exit 1; }

work=$(mktemp -d /tmp/parlune-upload-bench-XXXXXX)
rig_pid=
cleanup() {
  if [ -n "$rig_pid" ]; then kill "$rig_pid" 2>/dev/null || true; wait "$rig_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null
mkdir -p "$work/store" "$work/meeting-recovery"
token=bench-signature
(cd "$root" && exec node tools/upload-rigs/rig.mjs --cert "$work/cert.pem" --key "$work/key.pem" \
  --store "$work/store" --token "$token") >"$work/ports.json" 2>"$work/rig.log" &
rig_pid=$!
for _ in $(seq 100); do [ -s "$work/ports.json" ] && break; sleep 0.1; done
port() { node -e "console.log(JSON.parse(require('fs').readFileSync('$work/ports.json','utf8')).$1)"; }
backend=$(port backend); storage=$(port storage); control=$(port control)

file=$work/meeting-recovery/bench.wav
head -c 200000000 /dev/urandom >"$file"
bytes=$(stat -c %s "$file")
reset() { curl -s -X POST -d '{}' "http://127.0.0.1:$control/reset" >/dev/null; }

best() {  # command... ; prints the best wall time of 3 runs in seconds
  local best_t=
  for _ in 1 2 3; do
    reset
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    best_t=$(echo "$t0 $t1 ${best_t:-}" | awk '{t=$2-$1; if ($3=="" || t<$3) print t; else print $3}')
  done
  echo "$best_t"
}

curl_t=$(best curl -sS --fail --cacert "$work/cert.pem" -T "$file" -H "Content-Type: audio/wav" \
  "https://localhost:$backend/storage/v1/object/upload/sign/transcription-audio/bench.wav?token=t" -o /dev/null)
put_t=$(best "$driver" "$work/meeting-recovery" "$file" "$backend" "$storage" "$work/cert.pem" put "$token")
tus_t=$(best "$driver" "$work/meeting-recovery" "$file" "$backend" "$storage" "$work/cert.pem" tus "$token")

awk -v b="$bytes" -v c="$curl_t" -v p="$put_t" -v t="$tus_t" 'BEGIN {
  printf "upload of %d bytes (best of 3)\n", b
  printf "  curl -T          %8.1f MB/s\n", b / c / 1e6
  printf "  signed PUT       %8.1f MB/s   %.2f x curl\n", b / p / 1e6, c / p
  printf "  tus (6 MiB)      %8.1f MB/s   %.2f x curl\n", b / t / 1e6, c / t
}'
