#!/usr/bin/env bash
# Meeting capture benchmarks, each beside sox doing comparable work in the same run:
#  1. 60 s of simulated capture (48 kHz microphone and 48 kHz stereo computer audio through the
#     capture thread, both writers and the mix) against sox making as much 48 kHz stereo tone and
#     converting it to a 16 kHz mono WAV (MEETING_BENCH_CAPTURE_SECONDS sets the length);
#  2. mixing the two tracks of a one-hour meeting against `sox -m` on the same two tracks;
#  3. recovering a two-hour interrupted meeting (header repair and mix) against `sox -m` on the
#     same two tracks.
# Prints CPU seconds, wall seconds and peak memory of each side and their ratios.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${PARLUNE_BUILD_DIR:-$root/build}
bin=$build/tests/meeting_capture/meeting_bench
[ -x "$bin" ] || cmake --build "$build" --target meeting_bench >/dev/null
tmp=$(mktemp -d /tmp/parlune-bench-meeting-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
hour=${MEETING_BENCH_SECONDS:-3600}
capture_seconds=${MEETING_BENCH_CAPTURE_SECONDS:-60}

measure() {  # command... -> "cpu wall peakKiB"
  /usr/bin/time -f "%U %S %e %M" -o "$tmp/time" "$@" >/dev/null
  awk '{printf "%.2f %.2f %d\n", $1 + $2, $3, $4}' "$tmp/time"
}
field() { python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
ratio() { python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print('%.2f' % (a/b if b else float('nan')))" "$1" "$2"; }
report() {  # name, ours "cpu wall peak", theirs "cpu wall peak"
  read -r oc ow om <<<"$2"
  read -r tc tw tm <<<"$3"
  printf '%-34s parlune cpu %6.2fs wall %6.2fs peak %7d KiB | sox cpu %6.2fs wall %6.2fs peak %7d KiB | cpu ratio %s, wall ratio %s, memory ratio %s\n' \
    "$1" "$oc" "$ow" "$om" "$tc" "$tw" "$tm" "$(ratio "$oc" "$tc")" "$(ratio "$ow" "$tw")" "$(ratio "$om" "$tm")"
}

# 1. capture
out=$("$bin" capture "$capture_seconds" "$tmp/capture")
ours="$(field "$out" cpuSeconds) $(field "$out" wallSeconds) $(field "$out" peakRssKiB)"
theirs=$(measure sox -n -r 48000 -c 2 -b 16 "$tmp/sox16k.wav" synth "$capture_seconds" sine 440 sine 1000 remix - rate 16000)
report "capture, ${capture_seconds} s" "$ours" "$theirs"
echo "  capture warnings: $(field "$out" warnings)"
rm -f "$tmp/sox16k.wav"

# 2. mixing one hour
mkdir -p "$tmp/tracks"
"$bin" tracks "$hour" "$tmp/tracks"
ours=$(measure "$bin" mix "$tmp/tracks/mic.wav" "$tmp/tracks/sys.wav" "$tmp/mix.wav")
theirs=$(measure sox -m "$tmp/tracks/mic.wav" "$tmp/tracks/sys.wav" "$tmp/soxmix.wav")
report "mix, ${hour} s" "$ours" "$theirs"
rm -rf "$tmp/tracks" "$tmp/mix.wav" "$tmp/soxmix.wav" "$tmp/mix.sources.json"

# 3. recovery of twice that
two=$((hour * 2))
"$bin" interrupted "$two" "$tmp/data"
ours=$(measure "$bin" recover "$tmp/data")
# sox needs valid headers: the same tracks after the repair, from the same samples.
"$bin" tracks "$two" "$tmp" >/dev/null
theirs=$(measure sox -m "$tmp/mic.wav" "$tmp/sys.wav" "$tmp/soxmix.wav")
report "recovery, ${two} s" "$ours" "$theirs"
