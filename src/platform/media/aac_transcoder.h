#pragma once
// Conversion of a meeting recording (16 kHz mono 16-bit PCM WAV) into AAC audio in an MP4 file, on
// FFmpeg's own `aac` encoder and MP4 muxer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace parlune::media {

// Format choice: the candidate nearest to 16 kHz at 6,000 bytes per second with the source's channel
// count wins.
inline constexpr uint64_t AAC_TARGET_SAMPLE_RATE = 16'000;
inline constexpr uint64_t AAC_TARGET_AVG_BYTES_PER_SECOND = 6'000;
inline constexpr uint64_t AAC_RATE_DISTANCE_WEIGHT = 1'000;
inline constexpr uint64_t AAC_CHANNEL_PENALTY = 1'000'000'000;

// Average rates offered to the scoring for every sample rate the encoder supports (bytes per second).
inline constexpr uint32_t AAC_AVG_BYTES_PER_SECOND_SET[] = {6'000, 8'000, 12'000, 16'000, 24'000};

// Size of the caller's error buffer, in characters including the final NUL.
inline constexpr size_t AAC_ERROR_CAPACITY = 512;

namespace aac_stage {
inline constexpr const char* OPEN_INPUT = "Opening the local meeting audio";
inline constexpr const char* SELECT_STREAM = "Selecting the meeting audio";
inline constexpr const char* DECODER_SETUP = "PCM decoder setup";
inline constexpr const char* DECODE_SETUP = "Decoding the meeting audio";
inline constexpr const char* CREATE_OUTPUT = "Creating the optimized meeting file";
inline constexpr const char* ENCODER_SETUP = "AAC encoder setup";
inline constexpr const char* FIND_ENCODER = "Finding an AAC encoder";
inline constexpr const char* FIND_FORMAT = "Finding a compatible AAC format";
inline constexpr const char* ADD_STREAM = "Adding the optimized audio stream";
inline constexpr const char* CONNECT_ENCODER = "Connecting the audio encoder";
inline constexpr const char* BEGIN_WRITING = "Starting meeting optimization";
inline constexpr const char* READ = "Reading meeting audio";
inline constexpr const char* ENCODE = "Encoding meeting audio";
inline constexpr const char* FINALIZE = "Finalizing the optimized meeting audio";
inline constexpr const char* LOAD_ENCODER = "Loading the meeting audio encoder";
}  // namespace aac_stage

// One output format the encoder offers.
struct AacCandidate {
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  uint32_t avg_bytes_per_second = 0;
};

// Score of a candidate; lower is better. |rate - 16000| * 1000 + |avg - 6000| + channel penalty.
uint64_t score_aac_candidate(const AacCandidate& candidate, uint32_t source_channels);

// Index of the best candidate: a candidate with a zero field is never chosen; of equal scores the
// earliest wins. None when nothing is usable.
std::optional<size_t> choose_aac_candidate(const std::vector<AacCandidate>& candidates, uint32_t source_channels);

// The result of a conversion the program could not start: its media module did not load
// (media_module.h); `error` then says why.
inline constexpr int32_t AAC_ENCODER_UNAVAILABLE = INT32_MIN;

// The self-contained conversion. Paths are NUL-terminated UTF-8. Answers 0 on success, otherwise the
// (negative) FFmpeg error code of the failing call, with "<stage> failed (error 0x%08X)." written into
// `error` (cut to `capacity`; nothing written when `error` is null or `capacity` is 0), or
// AAC_ENCODER_UNAVAILABLE. The output file exists after the call only on success.
int32_t transcode_wav_to_aac(const char* input, const char* output, char* error, size_t capacity);

// A path without the Windows extended-length prefix ("\\?\UNC\server\share" -> "\\server\share",
// "\\?\C:\x" -> "C:\x"); any other text unchanged.
std::string strip_verbatim_prefix(std::string_view path);

// The program's side of the conversion: runs `transcode_wav_to_aac` with a 512-character buffer and
// turns a failure into one error text.
Result<void> run_aac_transcoder(const std::filesystem::path& wav, const std::filesystem::path& output);

// The error text for a failure result and the buffer's contents.
std::string aac_failure_text(int32_t result, std::string_view message);

}  // namespace parlune::media
