#pragma once
// Where a download the page starts is saved: a file name that stays inside the folder, and a free
// place for it there, never over an existing file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace parlune::fw {

// The longest file name (in bytes) the common Linux file systems take.
inline constexpr size_t kMaxFileNameBytes = 255;

// The suggested name as one file name: path separators and control characters become "-", leading
// dots and spaces and trailing spaces go, and it is cut to kMaxFileNameBytes at a character
// boundary, keeping its extension; "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// `folder` / `name` when `taken` says it is free, else the first free of "stem (1).ext",
// "stem (2).ext", ... (each within kMaxFileNameBytes); none when even "stem (9999).ext" is taken.
std::optional<std::filesystem::path> free_download_path(const std::filesystem::path& folder, std::string_view name,
                                         const std::function<bool(const std::filesystem::path&)>& taken);

// The user's download folder: XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads.
std::filesystem::path user_download_folder();

}  // namespace parlune::fw
