#pragma once
// Helpers shared by upload preparation and the meeting upload: the recording path check and a few
// text routines.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace parlune::meeting::upload_support {

inline constexpr std::string_view RECORDING_MISSING =
    "The local recording file is missing. You can delete this recovery card.";
inline constexpr std::string_view OUTSIDE_RECOVERY_FOLDER = "Parlune refused an audio path outside its recovery folder.";

// The user text for a file-system error: the missing-recording sentence for "does not exist", else the
// system's own text.
std::string recording_error_text(const std::error_code& error);

// realpath(3) of `path`, or the error.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path, std::error_code* error = nullptr);

// The canonical path of an existing recording or upload file inside the recovery folder (sub-folders
// included): "{name}.wav", or "{name}.upload.mp4" / "{name}.upload.ogg". Extensions compare
// case-sensitively. This check must stay the same as the recovery folder's own path check
// (resolve_recovery_path); both are to become one function.
Result<std::filesystem::path> resolve_recovery_file(const Result<std::filesystem::path>& recovery_folder,
                                                   std::string_view path);

bool utf8_valid(std::string_view text);
// `text` with every sequence that is not valid UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);
// The first `count` characters (code points) of valid UTF-8 text.
std::string utf8_prefix(std::string_view text, size_t count);

}  // namespace parlune::meeting::upload_support
