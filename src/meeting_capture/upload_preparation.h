#pragma once
// Upload preparation: turns a meeting's mixed WAV into the one file the page uploads. Small
// recordings go as they are; larger ones as AAC in MP4, else as Ogg Opus, else (when that fails and
// the WAV is not too large) as the WAV itself. Optimised files are siblings of the recording and are
// reused while they are current.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace parlune::meeting {

// Recordings up to this size are uploaded as they are.
inline constexpr uint64_t PREPARE_WAV_MAX_BYTES = 6'291'456;
// Largest AAC file used, and the largest WAV that may stand in for a failed Opus step.
inline constexpr uint64_t PREPARE_OPTIMIZED_MAX_BYTES = 48'000'000;
// Byte budget of the one Opus part.
inline constexpr uint64_t PREPARE_OPUS_MAX_PART_BYTES = 45'000'000;
// An optimised file of this size or less counts as empty.
inline constexpr uint64_t PREPARE_EMPTY_FILE_BYTES = 1'024;

inline constexpr std::string_view AAC_UPLOAD_SUFFIX = ".v2.upload.mp4";
inline constexpr std::string_view AAC_PARTIAL_SUFFIX = ".v2.upload.partial.mp4";
inline constexpr std::string_view OPUS_UPLOAD_SUFFIX = ".v3.upload.ogg";
inline constexpr std::string_view OPUS_BASE_SUFFIX = ".v3.opus";

namespace prepare_text {
inline constexpr std::string_view NOT_A_RECORDING = "Parlune can only prepare its original WAV recovery file.";
inline constexpr std::string_view NO_STEM = "Parlune could not name the optimized meeting audio.";
inline constexpr std::string_view EMPTY = "The optimized recording was empty. Your original audio is saved; retry.";
inline constexpr std::string_view NO_PART = "The optimized recording was empty.";
inline constexpr std::string_view OPTIMIZATION_FAILED =
    "Audio optimization could not finish. Your original recording is saved on this device; retry. ";
inline constexpr std::string_view TASK_FAILED = "A background task of Parlune ended abnormally.";
}  // namespace prepare_text

// The command's answer.
struct MeetingUploadFile {
  std::string path;
  uint64_t bytes = 0;
  std::string mime_type;
  std::string extension;
  bool optimized = false;
  Json to_json() const;  // {"path","bytes","mimeType","extension","optimized"}
};

// What the Opus step asks of the compression driver (meeting form: one part, no progress).
struct MeetingOpusOptions {
  std::optional<double> part_seconds;
  std::optional<std::string> extension_hint;
  double expected_duration_seconds = 0;
  uint64_t max_part_bytes = PREPARE_OPUS_MAX_PART_BYTES;
};

// One finished Ogg part as the driver reports it.
struct MeetingOpusPart {
  std::filesystem::path path;
  uint64_t bytes = 0;
  double seconds = 0;
};

// The compression driver: source WAV, output base (the driver appends ".part1.ogg"), options and a
// cancel flag; the finished parts in order, or its error text (its outputs are then gone).
using MeetingOpusCompressor = std::function<Result<std::vector<MeetingOpusPart>>(
    const std::filesystem::path& source, const std::filesystem::path& base, const MeetingOpusOptions& options,
    const std::atomic<bool>& cancel)>;

// The AAC conversion of a WAV into the given MP4 path (nothing or an error text).
using MeetingAacTranscoder =
    std::function<Result<void>(const std::filesystem::path& wav, const std::filesystem::path& output)>;

struct UploadPreparationSteps {
  MeetingAacTranscoder aac;   // defaults to the FFmpeg transcoder
  MeetingOpusCompressor opus; // must be set; without it the Opus step fails
  UploadPreparationSteps();
};

struct Freshness {
  bool fresh = false;
  uint64_t bytes = 0;  // meaningful only when fresh
};
// Fresh: both files' metadata can be read, the target is larger than 1,024 bytes and its last-write
// time is not earlier than the source's.
Freshness is_optimized_file_fresh(const std::filesystem::path& source, const std::filesystem::path& target);

// The AAC step: writes "{stem}.v2.upload.partial.mp4" and renames it to `target`. Answers its size.
Result<uint64_t> transcode_meeting_to_aac(const std::filesystem::path& wav, const std::filesystem::path& target,
                                          const MeetingAacTranscoder& transcoder);

// The Opus step: runs the driver with base "{stem}.v3.opus" and renames its part to `target`.
Result<uint64_t> compress_meeting_to_opus(const std::filesystem::path& wav, const std::filesystem::path& target,
                                          std::string_view stem, const MeetingOpusCompressor& compressor);

// Seconds of audio in a meeting WAV (44-byte header), or an error text.
Result<double> meeting_wav_seconds(const std::filesystem::path& wav);

// The command. `recovery_folder` is the application data folder joined with "meeting-recovery" (or
// the path resolver's error text). Answers a MeetingUploadFile object or one error text. The AAC and
// Opus steps run on the runtime's blocking pool; two calls for one recording run one after another.
CommandResult prepare_meeting_upload(const Result<std::filesystem::path>& recovery_folder, std::string_view path,
                                     const UploadPreparationSteps& steps);

}  // namespace parlune::meeting
