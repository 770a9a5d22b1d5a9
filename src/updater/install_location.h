#pragma once
// The per-user install: <app data folder>/app holds versions/<version>/ (one folder per installed
// version, each with the `parlune` launcher at its root), `current` (a relative link to the version
// that starts) and updates/ (downloads in progress). Only a program started from inside a version
// folder of that tree can update itself; entries that start the program name the `current` launcher,
// so an update is what starts next.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace parlune::updater {

// The check's answer for a copy that runs from anywhere else (a build folder, a system path).
inline constexpr std::string_view kCannotUpdateItself =
    "This copy of Parlune is not installed for this user, so it cannot update itself.";

// $XDG_DATA_HOME/<identifier>/app (or ~/.local/share/<identifier>/app). Creates nothing.
Result<std::filesystem::path> install_root(std::string_view identifier);

// <root>/current/parlune: what entries, the relaunch and scripts/install-user name.
std::filesystem::path launcher_of(const std::filesystem::path& root);

struct InstalledCopy {
  std::filesystem::path root;         // <data>/<identifier>/app
  std::filesystem::path version_dir;  // root/versions/<version>
  std::string version;                // the version folder's name
};

// The installed copy that `exe` belongs to: a file inside root/versions/<version>/ (not a
// ".partial" folder) while root/current is a link. Paths are compared as they are after resolving
// links, so a root reached through a linked home still matches.
std::optional<InstalledCopy> installed_copy_at(const std::filesystem::path& exe, const std::filesystem::path& root);

// The running program's installed copy (read from /proc/self/exe), if it is one.
std::optional<InstalledCopy> running_installed_copy(std::string_view identifier);

// The program that the desktop entries should start: the `current` launcher of the running
// program's install, else the running program's own path.
std::string program_for_entries(std::string_view identifier);

// An entry's text with its Exec program changed to the launcher when it names a file inside
// root/versions/ (an entry written by an older version, or by hand); nullopt when it names
// anything else or has no readable Exec line. Every other line and the Exec line's arguments stay.
std::optional<std::string> repointed_entry(std::string_view entry, const std::filesystem::path& root);

// At start: the autostart entry and the "parlune:" link entry of this user, when they name a version
// folder of the install, are rewritten to name the launcher. Failures are logged and ignored.
void repoint_entries(std::string_view identifier);

}  // namespace parlune::updater
