#pragma once
// Constants and the texts the compressor answers, exactly as the page expects them.
#include <cstdint>

namespace parlune::audio_compress {

inline constexpr uint32_t kOutputRate = 16'000;
inline constexpr uint32_t kFrameSamples = 320;        // 20 ms at 16 kHz
inline constexpr uint32_t kGranulePerPacket = 960;    // 20 ms in 48 kHz units
inline constexpr uint32_t kPacketsPerPage = 50;       // one second of audio per page
inline constexpr uint32_t kMaxPacketBytes = 4'000;
inline constexpr int kComplexity = 3;
inline constexpr uint32_t kSerialBase = 0x504C0000;
inline constexpr uint64_t kPartRolloverPendingSamples = 32'000;  // two seconds
inline constexpr uint32_t kMinBitrate = 8'000;
inline constexpr uint32_t kMaxBitrate = 24'000;
inline constexpr size_t kResamplerChunkFrames = 1'024;
inline constexpr double kProgressStepSeconds = 5.0;
// Every part's vendor string: the program's version (the project version, fixed at build time) and
// libopus's own version text, which begins with "libopus " itself.
inline constexpr const char* kVendorTemplate = "Parlune {} (libopus {})";
inline constexpr const char* kProgressEvent = "audio-import-progress";

namespace text {
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kUnsupportedFormat =
    "Parlune cannot compress this audio format. Convert it to MP3 or M4A and try again.";
inline constexpr const char* kNoReadableAudio = "The audio file contained no readable audio.";
inline constexpr const char* kTooLarge = "The compressed audio is still too large to upload ({:.1f} MB).";
inline constexpr const char* kOpenFailed = "Could not open the audio file: {}";
inline constexpr const char* kReadFailed = "Could not read the audio file: {}";
inline constexpr const char* kDecodeFailed = "Could not decode the audio file: {}";
inline constexpr const char* kResamplerSetup = "Could not prepare audio resampling: {}";
inline constexpr const char* kResamplingFailed = "Audio resampling failed: {}";
inline constexpr const char* kEncoderStart = "Could not start the Opus encoder: {}";
inline constexpr const char* kEncodingFailed = "Opus encoding failed: {}";
inline constexpr const char* kWriteFailed = "Could not write the compressed audio: {}";
}  // namespace text

}  // namespace parlune::audio_compress
