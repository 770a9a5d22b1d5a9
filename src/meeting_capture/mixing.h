#pragma once
// Mixing of a meeting's two aligned tracks into its recording, with the half-second source activity
// measured in the same pass, and the description of a finished recording.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace parlune::meeting {

inline constexpr size_t ACTIVITY_MAX_BINS = 172800;
inline constexpr uint32_t ACTIVITY_WINDOW_SAMPLES = 8000;
inline constexpr uint64_t ACTIVITY_MAX_FILE_BYTES = 173001;  // reading refuses files of this size on
inline constexpr float MIX_GAIN = 0.72f;

struct SourceActivity {
  uint8_t version = 1;
  uint16_t window_ms = 500;
  std::string bins;
  bool operator==(const SourceActivity&) const = default;
};
Json to_json(const SourceActivity& activity);

struct MixOutcome {
  double seconds = 0;
  uint64_t bytes = 0;
};

// "0" neither, "m" microphone, "s" computer audio, "b" both.
char classify_activity_window(double microphone_rms, double computer_rms);

std::filesystem::path activity_path(const std::filesystem::path& output);
std::filesystem::path activity_temp_path(const std::filesystem::path& output);

Result<MixOutcome> mix_meeting_tracks(const std::filesystem::path& microphone, const std::filesystem::path& computer,
                                      const std::filesystem::path& output);
Result<void> write_source_activity(const std::filesystem::path& output, const SourceActivity& activity);
std::optional<SourceActivity> read_source_activity(const std::filesystem::path& output, double duration_seconds);

// The description of a finished recording that the stop command and recovery hand to the page.
struct MeetingCaptureResult {
  std::string id;
  std::string path;
  double duration_seconds = 0;
  uint64_t bytes = 0;
  std::vector<std::string> warnings;
  float microphone_peak = 0;
  float system_audio_peak = 0;
  uint64_t recording_started_at_epoch_ms = 0;
  uint64_t recording_ended_at_epoch_ms = 0;
  std::string recording_time_source = "capture";
  std::optional<SourceActivity> source_activity;
};
Json to_json(const MeetingCaptureResult& result);

// round(x) half away from zero into the unsigned 64-bit range (negative or NaN gives 0).
uint64_t round_saturating_u64(double x);
// A 32-bit float as JSON with its shortest decimal form (0.1f is written 0.1).
Json json_f32(float value);
// A JSON text whose top-level object has no repeated key; nothing for anything else that does not parse.
std::optional<Json> parse_json_without_repeated_keys(std::string_view text);
// A path as text: UTF-8, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace parlune::meeting
