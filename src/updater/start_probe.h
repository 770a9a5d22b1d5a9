#pragma once
// Whether an installed launcher starts: it is run with "--version" and must end with exit code 0.
// A launcher still running at the ceiling is stopped by its process id and counts as not starting.
#include <chrono>
#include <filesystem>

namespace parlune::updater {

bool launcher_starts(const std::filesystem::path& launcher,
                     std::chrono::milliseconds ceiling = std::chrono::seconds(60));

}  // namespace parlune::updater
