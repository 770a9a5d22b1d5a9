#pragma once
// The playback store: one kept recording per transcription, moved out of the meeting-recovery folder
// into the playback folder so the page can play it next to the transcript.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/safe_file.h"

namespace parlune::meeting {

inline constexpr std::string_view PLAYBACK_FOLDER_NAME = "playback";

// A file younger than this is never pruned; one older than the longest age is pruned even when kept.
inline constexpr std::chrono::seconds PLAYBACK_MIN_PRUNE_AGE{600};
inline constexpr std::chrono::seconds PLAYBACK_MAX_AGE{2'678'400};  // 31 days

// Sizes of the files that may be kept: an AAC upload file above EMPTY, a mixed WAV up to 6 MiB.
inline constexpr uint64_t PLAYBACK_EMPTY_FILE_BYTES = 1'024;
inline constexpr uint64_t PLAYBACK_MAX_WAV_BYTES = 6'291'456;

inline constexpr std::string_view PLAYBACK_AAC_SUFFIX = ".v2.upload.mp4";

namespace playback_text {
inline constexpr std::string_view INVALID_TRANSCRIPTION_ID = "Parlune refused an invalid transcription id.";
inline constexpr std::string_view INVALID_RECOVERY_PATH = "Parlune refused an invalid recovery path.";
inline constexpr std::string_view OUTSIDE_RECOVERY_FOLDER = "Parlune refused an audio path outside its recovery folder.";
inline constexpr std::string_view INVALID_RECOVERY_FILENAME = "Parlune refused an invalid recovery filename.";
inline constexpr std::string_view NOTHING_TO_KEEP = "No recording small enough to keep for playback.";
inline constexpr std::string_view OUTSIDE_PLAYBACK_FOLDER = "Parlune refused an audio path outside its playback folder.";
}  // namespace playback_text

// The application data folder of `identifier` joined with "playback"; touches no disk.
Result<std::filesystem::path> playback_folder(std::string_view identifier);

// The canonical path of an existing file directly inside `folder`, or an error text.
Result<std::filesystem::path> resolve_playback_path(const std::filesystem::path& folder, const std::filesystem::path& path);

// The file of a meeting to keep: its AAC upload file when larger than 1,024 bytes, else its mixed
// WAV when 1,025 bytes to 6 MiB; nothing otherwise. `recovery_folder` is canonical.
std::optional<std::filesystem::path> pick_retainable_recording(const std::filesystem::path& recovery_folder,
                                                               std::string_view stem);

// Moves `from` to `to`, replacing a file there. Where a rename cannot do it (another file system),
// the file is copied to a temporary name beside `to`, flushed, and renamed into place, so `to`
// never holds a partial copy; the source is then removed (a failure to remove it is ignored).
// On failure `from` stays where it was and the error is the system's text.
Result<void> move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                 const FileOps& ops = default_file_ops());

// The commands. The folders are passed in as the path resolver answered them; its error text is
// answered where the command needs the folder. Each answers a JSON value or one error text.

// `path` is a meeting's mixed WAV in the recovery folder; answers the kept file's path (string).
CommandResult retain_meeting_audio(const Result<std::filesystem::path>& recovery_folder,
                                   const Result<std::filesystem::path>& playback, std::string_view path,
                                   std::string_view transcription_id, const FileOps& ops = default_file_ops());

// Removes the kept files that `keep` does not name (after 10 minutes) and every file older than
// 31 days; answers the count removed (unsigned integer).
CommandResult prune_playback_audio(const Result<std::filesystem::path>& playback, const std::vector<std::string>& keep);
CommandResult prune_playback_audio(const Result<std::filesystem::path>& playback, const std::vector<std::string>& keep,
                                   std::chrono::system_clock::time_point now);

// Removes one kept file; a path that does not exist answers null too.
CommandResult delete_playback_audio(const Result<std::filesystem::path>& playback, std::string_view path);

// True when `path` is a regular file directly inside the playback folder; never an error.
CommandResult playback_audio_exists(const Result<std::filesystem::path>& playback, std::string_view path);

}  // namespace parlune::meeting
