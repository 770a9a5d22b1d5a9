/*
 * Works out whether a program belongs to the per-user install and keeps desktop entries pointed at
 * its `current` launcher. Membership is decided by path: the program must lie inside a folder
 * below versions. repoint_entries() reads each entry, lets repointed_entry() decide on its text
 * alone, and writes back only what changed. Lookup failures give no value instead of an exception.
 */
#include "updater/install_location.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/log.h"
#include "common/paths.h"
#include "common/safe_file.h"
#include "platform/shell/autostart_entry.h"
#include "platform/shell/desktop_entry.h"

namespace parlune::updater {
namespace fs = std::filesystem;

Result<fs::path> install_root(std::string_view identifier) {
  auto data = paths::app_data_folder(identifier);
  if (!data) return std::unexpected(data.error());
  return *data / "app";
}

fs::path launcher_of(const fs::path& root) { return root / "current" / "parlune"; }

std::optional<InstalledCopy> installed_copy_at(const fs::path& exe, const fs::path& root) {
  std::error_code ec;
  if (!fs::is_symlink(root / "current", ec)) return std::nullopt;
  // weakly_canonical resolves links and accepts a path whose last parts do not exist. Both sides
  // are resolved, since /proc/self/exe already names the real file.
  fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path real_exe = fs::weakly_canonical(exe, ec);
  if (ec) return std::nullopt;
  // For <root>/versions/1.2.0/parlune this is "1.2.0/parlune", and its first part is the version.
  // A program elsewhere gives a path that starts with "..".
  fs::path rel = real_exe.lexically_relative(real_root / "versions");
  auto part = rel.begin();
  if (rel.empty() || part == rel.end()) return std::nullopt;
  std::string version = part->string();
  if (version.empty() || version == "." || version == ".." || version.ends_with(".partial")) return std::nullopt;
  if (++part == rel.end()) return std::nullopt;  // the version folder itself is no program
  return InstalledCopy{root, root / "versions" / version, version};
}

std::optional<InstalledCopy> running_installed_copy(std::string_view identifier) {
  auto root = install_root(identifier);
  if (!root) return std::nullopt;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return installed_copy_at(exe, *root);
}

std::string program_for_entries(std::string_view identifier) {
  if (auto copy = running_installed_copy(identifier)) return launcher_of(copy->root).string();
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // The bare name is a last resort, left to a search of PATH by whatever starts the entry.
  return ec ? std::string("parlune") : exe.string();
}

namespace {
bool inside_versions(const fs::path& program, const fs::path& root) {
  if (!program.is_absolute()) return false;
  std::error_code ec;
  fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) real_root = root;
  // An entry may spell the root as given or with its links resolved, so both are tried. The
  // program's own links are not followed: an entry that names current/parlune must not count as
  // inside versions.
  for (const fs::path& base : {root.lexically_normal(), real_root}) {
    fs::path rel = program.lexically_normal().lexically_relative(base / "versions");
    if (!rel.empty() && *rel.begin() != ".." && *rel.begin() != "." && std::distance(rel.begin(), rel.end()) >= 2)
      return true;
  }
  return false;
}
}  // namespace

std::optional<std::string> repointed_entry(std::string_view entry, const fs::path& root) {
  // The newline in the search ties the match to the start of a line, so "TryExec=" is not taken
  // for it.
  size_t at = entry.starts_with("Exec=") ? 0 : entry.find("\nExec=");
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at == 0 ? 5 : at + 6;
  size_t end = entry.find('\n', start);
  auto exec = shell::desktop_exec_program(entry.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  if (!exec || !inside_versions(exec->program, root)) return std::nullopt;
  auto repointed = shell::desktop_entry_for(entry, launcher_of(root).string());
  if (!repointed) return std::nullopt;
  return *repointed;
}

void repoint_entries(std::string_view identifier) {
  auto root = install_root(identifier);
  if (!root) return;
  std::vector<fs::path> entries;
  if (auto autostart = shell::autostart_folder()) entries.push_back(*autostart / (std::string(identifier) + ".desktop"));
  if (auto data = paths::app_data_folder(identifier))
    entries.push_back(data->parent_path() / "applications" / (std::string(identifier) + ".desktop"));
  for (const auto& path : entries) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto repointed = repointed_entry(text.str(), *root);
    // No value means that the entry is left untouched. An entry already naming the launcher ends
    // here, so later starts do not write it again.
    if (!repointed) continue;
    // A failed write is logged and the loop goes on to the other entry.
    if (auto written = write_file_atomic(path, *repointed); !written) {
      logf("could not repoint {} to the current version: {}", path.string(), written.error());
    }
  }
}

}  // namespace parlune::updater
