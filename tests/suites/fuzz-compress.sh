#!/usr/bin/env bash
# Fuzzes the decode-and-compress path for 60 seconds with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, from a seed corpus of small files made here. The fuzzer has a build
# of its own (clang), so the main build stays as it is.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$root/build-fuzz"
seconds=${PARLUNE_FUZZ_SECONDS:-60}

work=$(mktemp -d /tmp/parlune-fuzz-corpus-XXXXXX)
trap 'rm -rf "$work"' EXIT

# libstdc++ 12 offers std::expected only when the compiler announces C++20 concepts in full, which
# clang 16 does not although it compiles it; the define says so.
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cxxflags="$sanitize -D__cpp_concepts=202002L -Wno-builtin-macro-redefined -Wno-macro-redefined"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 \
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DPARLUNE_FUZZ=ON -DPARLUNE_BUILD_TESTS=ON -DPARLUNE_TEST_HOOKS=ON >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; exit 1; }
cmake --build "$build" --target fuzz_compress -j "$(nproc)" >"$work/build.log" 2>&1 \
  || { tail -50 "$work/build.log"; exit 1; }

mkdir -p "$work/corpus" "$work/gen" "$work/artifacts"
gen="$work/gen"
sox -r 8000 -c 1 -n -b 16 "$gen/a.wav" synth 0.3 sine 440 vol 0.5
sox -r 44100 -c 2 -n -b 16 "$gen/b.wav" synth 0.2 sine 440 vol 0.5
# seed: hint index (see kHints in fuzz_compress.cpp), then the file
seed() {  # name, hint index, file
  { printf "\\x$(printf %02x "$2")"; cat "$3"; } > "$work/corpus/$1"
}
ff() { ffmpeg -v error -y -i "$@"; }
ff "$gen/b.wav" -c:a libmp3lame -b:a 32k "$gen/s.mp3" && seed mp3 1 "$gen/s.mp3"
seed wav 2 "$gen/a.wav"
ff "$gen/b.wav" -c:a aac -b:a 32k "$gen/s.m4a" && seed m4a 3 "$gen/s.m4a"
ff "$gen/a.wav" -c:a flac "$gen/s.flac" && seed flac 4 "$gen/s.flac"
ff "$gen/b.wav" -c:a libvorbis "$gen/s.ogg" && seed ogg 5 "$gen/s.ogg"
ff "$gen/b.wav" -c:a libopus -b:a 16k "$gen/s.opus" && seed opus 6 "$gen/s.opus"
ff "$gen/b.wav" -c:a libopus -b:a 16k "$gen/s.webm" && seed webm 7 "$gen/s.webm"
ff "$gen/b.wav" -c:a aac -b:a 32k -f adts "$gen/s.aac" && seed aac 8 "$gen/s.aac"
ff "$gen/a.wav" -c:a adpcm_ima_wav "$gen/s.adpcm.wav" && seed adpcm 2 "$gen/s.adpcm.wav"
ff "$gen/a.wav" -c:a alac "$gen/s.alac.m4a" && seed alac 131 "$gen/s.alac.m4a"
ff "$gen/a.wav" -c:a pcm_f32le "$gen/s.f32.wav" && seed f32 130 "$gen/s.f32.wav"

echo "fuzz-compress: $(ls "$work/corpus" | wc -l) seeds, ${seconds}s"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
"$build/tests/audio_compress/fuzz_compress" "$work/corpus" -max_total_time="$seconds" -timeout=25 \
  -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  >"$work/fuzz.log" 2>&1 || status=$?
grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|Done)|ERROR|SUMMARY" "$work/fuzz.log" || true
if [ $status -ne 0 ]; then
  tail -60 "$work/fuzz.log"
  mkdir -p "$build/artifacts"
  cp "$work"/artifacts/* "$build/artifacts/" 2>/dev/null || true
  echo "fuzz-compress: failed; reproducers in $build/artifacts" >&2
fi
exit $status
