#pragma once
// Turns one audio file into Ogg Opus parts of 16 kHz mono audio, each meant to stay under a byte
// budget. Parts are written under ".partial" names and renamed when the run has succeeded; after a
// failure no part is left (except when a final renaming fails: then nothing is deleted).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio_compress/decode_loop.h"
#include "audio_compress/ogg_opus_writer.h"
#include "common/result.h"
#include "common/safe_file.h"

namespace parlune::audio_compress {

struct CompressionOptions {
  std::optional<double> part_seconds;         // wished length of a part; absent for one part only
  std::optional<std::string> extension_hint;  // extension of the source, given to the format probe
  double expected_duration_seconds = 0.0;     // the caller's idea of the duration, 0 when unknown
  uint64_t max_part_bytes = 0;                // byte budget of one part
};

struct CompressionPlan {
  bool split = false;
  uint64_t samples_per_part = UINT64_MAX;
  uint32_t bitrate = kMaxBitrate;
};

// The sizing rules: split decision, samples per part and the bitrate under the budget, from the
// options and the duration the track declares (0 when it declares none).
CompressionPlan plan_compression(const CompressionOptions& options, double track_seconds);

// Runs to completion on the calling thread. `progress` is the import form's reporter, null for the
// meeting form. `ops` carries the file operations (tests inject failures through it).
Result<std::vector<FinishedPart>> compress_audio_to_opus_parts(const std::filesystem::path& source,
                                                               const std::filesystem::path& output_base,
                                                               const CompressionOptions& options,
                                                               const std::atomic<bool>& cancel,
                                                               ProgressReporter* progress,
                                                               const FileOps& ops = default_file_ops());

}  // namespace parlune::audio_compress
