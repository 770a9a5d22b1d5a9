/*
 * Finds the per-user data folder and creates private folders below it. `ensure_private_subfolder`
 * chains the two steps and passes on the first error; finding the folder touches nothing on disk.
 */
#include "common/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/safe_file.h"

namespace parlune::paths {

Result<std::filesystem::path> app_data_folder(std::string_view identifier) {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg) / identifier;
  }
  const char* home = std::getenv("HOME");
  // A relative HOME counts as unset, and the password database is asked instead.
  std::string home_dir = home && home[0] == '/' ? home : "";
  if (home_dir.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') home_dir = pw->pw_dir;
  }
  if (home_dir.empty()) return fail("could not determine the home directory");
  return std::filesystem::path(home_dir) / ".local" / "share" / identifier;
}

Result<void> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    // Grows the path one part at a time: "/a/b" tries "/", "/a", then "/a/b". Folders that exist
    // keep their mode; 0700 applies to new ones.
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  struct stat st {};
  // EEXIST is also what `mkdir` reports for a plain file, so the final path is checked to be a
  // directory.
  if (::stat(dir.c_str(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(errno_text(ENOTDIR));
  return {};
}

Result<std::filesystem::path> ensure_private_subfolder(std::string_view identifier, std::string_view name) {
  auto root = app_data_folder(identifier);
  if (!root) return std::unexpected(root.error());
  auto dir = *root / name;
  if (auto made = create_private_dirs(dir); !made) return std::unexpected(made.error());
  return dir;
}

}  // namespace parlune::paths
