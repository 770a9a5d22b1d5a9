#!/usr/bin/env bash
# Compression of long speech (espeak-ng text repeated, 44.1 kHz stereo MP3) by our compressor, beside
# ffmpeg's libopus encoder and opusenc with the same settings (16 kbit/s, constrained VBR, complexity 3,
# VoIP, 16 kHz mono), run one after the other in this script. Prints the realtime factor, CPU time
# and peak memory of each and the ratios ours/ffmpeg, for 10 and 60 minutes of audio: our memory must
# stay flat as the input grows.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${PARLUNE_BUILD_DIR:?PARLUNE_BUILD_DIR names the build}
tool="$build/tests/audio_compress/parlune_compress_tool"
cache="$build/bench-compress"
mkdir -p "$cache"
work=$(mktemp -d /tmp/parlune-bench-compress-XXXXXX)
trap 'rm -rf "$work"' EXIT

# One paragraph of speech at 44.1 kHz stereo, then 10 and 60 minutes of it as MP3 (kept between runs).
if [ ! -f "$cache/speech-60.mp3" ]; then
  espeak-ng -w "$work/para.wav" "Parlune listens while you speak and writes what you said into the \
application that had the cursor. Meetings are recorded from the microphone and the computer, kept \
safe across a crash, and uploaded for transcription. Imported audio files are compressed first."
  sox "$work/para.wav" -r 44100 -c 2 "$work/para44.wav"
  para=$(soxi -D "$work/para44.wav")
  for minutes in 10 60; do
    repeats=$(python3 -c "import math; print(math.ceil($minutes * 60 / $para) - 1)")
    sox "$work/para44.wav" "$work/long.wav" repeat "$repeats" trim 0 "$((minutes * 60))"
    ffmpeg -v error -y -i "$work/long.wav" -c:a libmp3lame -b:a 128k "$cache/speech-$minutes.mp3"
    rm -f "$work/long.wav"
  done
fi

level=3  # our encoder's complexity
measure() { python3 "$here/measure.py" "$@"; }
field() { python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }

printf '%-8s %-8s %9s %9s %9s %9s\n' minutes tool wall_s realtime cpu_s peak_mb
declare -A rss
for minutes in 10 60; do
  src="$cache/speech-$minutes.mp3"
  seconds=$((minutes * 60))
  # The budget for which our bitrate rule gives 16 kbit/s: floor(budget × 7.2 / seconds) = 16000.
  budget=$(python3 -c "import math; print(math.ceil(16000 * $seconds / 7.2))")
  ours=$(measure "$tool" "$src" "$work/ours" "$budget")
  ff=$(measure ffmpeg -v error -y -i "$src" -ac 1 -ar 16000 -c:a libopus -b:a 16k -vbr constrained \
    -compression_level "$level" -application voip "$work/ffmpeg.ogg")
  oe=$(measure sh -c "ffmpeg -v error -i '$src' -ac 1 -ar 16000 -f wav - | \
    opusenc --quiet --bitrate 16 --cvbr --comp $level --framesize 20 - '$work/opusenc.opus' 2>/dev/null")
  for pair in "ours:$ours" "ffmpeg:$ff" "opusenc:$oe"; do
    name=${pair%%:*}
    json=${pair#*:}
    if [ "$(field "$json" status)" != 0 ]; then
      echo "$name failed on $minutes minutes" >&2
      exit 1
    fi
    python3 -c "
import json, sys
r = json.loads(sys.argv[1])
print('%-8s %-8s %9.2f %8.0fx %9.2f %9.1f' % (sys.argv[2], sys.argv[3], r['wall'], float(sys.argv[4]) / r['wall'], r['cpu'], r['rss_mb']))
" "$json" "$minutes" "$name" "$seconds"
  done
  python3 -c "
import json, sys
o, f = json.loads(sys.argv[1]), json.loads(sys.argv[2])
print('%-8s ours/ffmpeg: wall %.2f, cpu %.2f, peak memory %.2f' % (sys.argv[3], o['wall'] / f['wall'], o['cpu'] / f['cpu'], o['rss_mb'] / f['rss_mb']))
" "$ours" "$ff" "$minutes"
  rss[$minutes]=$(field "$ours" rss_mb)
  ls -l "$work"/ours.part*.ogg "$work/ffmpeg.ogg" "$work/opusenc.opus" | awk '{print "         " $5 " bytes  " $9}'
  rm -f "$work"/ours.part*.ogg "$work/ffmpeg.ogg" "$work/opusenc.opus"
done
python3 -c "print('our peak memory, 60 min / 10 min: %.2f' % (float('${rss[60]}') / float('${rss[10]}')))"
