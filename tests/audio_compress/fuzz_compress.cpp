// libFuzzer target over the decode-and-compress path. The first byte of an input picks the extension
// hint given to the format probe, the rest is the file. A run stops after 20 seconds of decoded audio
// (through the progress report and the cancel flag), so that no small input can keep it busy for long.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "audio_compress/compress_driver.h"

#include "support/temp_folder.h"

namespace {
namespace fs = std::filesystem;
using namespace parlune::audio_compress;

const char* const kHints[] = {"", "mp3", "wav", "m4a", "flac", "ogg", "opus", "webm", "aac", "mkv", "mp4"};

struct StopAfter : parlune::EventSink {
  std::atomic<bool>* cancel = nullptr;
  void emit_all(std::string_view, const parlune::Json& payload) override {
    if (payload["seconds"].get<double>() >= 20.0) *cancel = true;
  }
  void emit_to(std::string_view, std::string_view, const parlune::Json&) override {}
};

const fs::path& work_dir() {
  static const parlune::test::TempFolder dir{"parlune-fuzz"};
  return dir.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* hint = kHints[data[0] % (sizeof kHints / sizeof *kHints)];
  const fs::path source = work_dir() / (std::string("source.") + (*hint ? hint : "audio"));
  if (FILE* f = std::fopen(source.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }
  CompressionOptions options;
  if (*hint) options.extension_hint = hint;
  options.max_part_bytes = 45'000'000;
  options.part_seconds = (data[0] & 0x80) ? std::optional<double>(60.0) : std::nullopt;
  std::atomic<bool> cancel{false};
  StopAfter events;
  events.cancel = &cancel;
  ProgressReporter progress{&events, "fuzz", 0.0};
  auto parts = compress_audio_to_opus_parts(source, work_dir() / "compressed", options, cancel, &progress);
  if (parts) {
    for (const auto& p : *parts) fs::remove(p.path);
  }
  return 0;
}
