#pragma once
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace parlune::paths {
// The per-user data folder of the application: $XDG_DATA_HOME/<identifier>, or
// ~/.local/share/<identifier> when XDG_DATA_HOME is unset or not absolute. Creates nothing.
// It stands for both the roaming and the local application data folder.
Result<std::filesystem::path> app_data_folder(std::string_view identifier);

// `app_data_folder` joined with `name`, created with mode 0700 (parents too) when missing.
Result<std::filesystem::path> ensure_private_subfolder(std::string_view identifier, std::string_view name);

// Creates `dir` and its missing parents with mode 0700.
Result<void> create_private_dirs(const std::filesystem::path& dir);
}  // namespace parlune::paths
