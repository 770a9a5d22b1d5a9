// Compresses one file the way an import does and prints its parts; used by bench/compress.
//   parlune_compress_tool SOURCE OUTPUT_BASE [MAX_PART_BYTES [PART_SECONDS]]
#include <cstdio>
#include <cstdlib>

#include "audio_compress/compress_driver.h"

int main(int argc, char** argv) {
  using namespace parlune::audio_compress;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SOURCE OUTPUT_BASE [MAX_PART_BYTES [PART_SECONDS]]\n", argv[0]);
    return 2;
  }
  CompressionOptions options;
  options.max_part_bytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 45'000'000;
  if (argc > 4) options.part_seconds = std::strtod(argv[4], nullptr);
  std::atomic<bool> cancel{false};
  auto parts = compress_audio_to_opus_parts(argv[1], argv[2], options, cancel, nullptr);
  if (!parts) {
    std::fprintf(stderr, "%s\n", parts.error().c_str());
    return 1;
  }
  for (const auto& p : *parts) std::printf("%s %llu %.3f\n", p.path.c_str(), (unsigned long long)p.bytes, p.seconds);
  return 0;
}
