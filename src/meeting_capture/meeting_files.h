#pragma once
// Where a meeting's files live, how they are named, the recovery sidecar, the check of recording
// paths that come from the page, and the delete and reveal commands.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "common/safe_file.h"

namespace parlune::meeting {

inline constexpr const char* RECOVERY_FOLDER_NAME = "meeting-recovery";

// The application data folder as the framework determined it (its error text when it could not).
using AppDataFolder = Result<std::filesystem::path>;
AppDataFolder default_app_data_folder();

Result<std::filesystem::path> recovery_folder(const AppDataFolder& app_data);

struct MeetingFileNames {
  std::filesystem::path microphone;  // {id}-microphone.wav
  std::filesystem::path system;      // {id}-system.wav
  std::filesystem::path output;      // {id}.wav
  std::filesystem::path sidecar;     // {id}.json
};
MeetingFileNames meeting_file_names(const std::filesystem::path& folder, std::string_view id);

inline constexpr std::array<const char*, 12> MEETING_FILE_SUFFIXES = {
    ".sources.json", ".sources.tmp",   ".json",          ".json.tmp",
    "-microphone.wav", "-system.wav",  ".upload.mp4",    ".v2.upload.mp4",
    ".v2.upload.partial.mp4", ".v3.upload.ogg", ".v3.opus.part1.partial.ogg", ".v3.opus.part1.ogg",
};

// The most a sidecar can hold (three paths, two device names, ids and times come to a few KiB at
// most); recovery leaves larger files unread.
inline constexpr uint64_t SIDECAR_MAX_BYTES = 65536;

struct MeetingSidecar {
  std::string id;
  std::string user_id;
  uint64_t created_at_epoch_ms = 0;
  std::optional<uint64_t> recording_started_at_epoch_ms;
  std::string microphone_name;
  std::string system_audio_name;
  std::string microphone_path;
  std::string system_path;
  std::string output_path;
};
Json to_json(const MeetingSidecar& sidecar);
// The sidecar in a file's text, or nothing when the text is not a valid sidecar.
std::optional<MeetingSidecar> parse_meeting_sidecar(std::string_view text);

std::filesystem::path sidecar_temp_path(const std::filesystem::path& sidecar_path);
// Writes the sidecar as compact JSON through {id}.json.tmp and renames it over the old file.
Result<void> write_meeting_sidecar(const std::filesystem::path& sidecar_path, const MeetingSidecar& sidecar,
                                   const FileOps& ops = default_file_ops());
// Removes what a failed start may have left; never fails.
void remove_meeting_files(const MeetingSidecar& sidecar, const std::filesystem::path& sidecar_path);

// The missing-file text for a not-found error, otherwise the system's text.
std::string local_recording_missing(int err);

// The canonical path of an existing recording (WAV or upload file) inside the recovery folder.
Result<std::filesystem::path> resolve_recovery_path(const AppDataFolder& app_data, std::string_view path);

// Opens the file manager with one file selected.
using RevealFile = std::function<Result<void>(const std::filesystem::path&)>;

CommandResult delete_meeting_audio(const AppDataFolder& app_data, std::string_view path);
CommandResult reveal_meeting_audio(const AppDataFolder& app_data, std::string_view path, const RevealFile& reveal);

// Milliseconds since the epoch now (0 before the epoch).
uint64_t epoch_ms_now();

}  // namespace parlune::meeting
