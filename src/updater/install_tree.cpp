/*
 * Manages the version folders and the `current` link of one install. The expected order is
 * add_version(), then switch_current(), then prune(): a version is unpacked and tested while the
 * link still names the old one. Work is done under a temporary name and put in place by a rename,
 * followed by a directory sync. No state is kept in memory but the root path, so each call reads
 * the disk again.
 */
#include "updater/install_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "common/safe_file.h"
#include "updater/texts.h"
#include "updater/unpack.h"

namespace parlune::updater {
namespace {

namespace fs = std::filesystem;

std::string write_error(const std::string& why) { return fmt::format(fmt::runtime(texts::kWriteFailed), why); }

}  // namespace

std::optional<std::string> InstallTree::current_version() const {
  std::error_code ec;
  fs::path target = fs::read_symlink(current_link(), ec);
  // Only a relative target of the form versions/<name> counts. The link is read, not followed, so
  // the folder need not exist.
  if (ec || target.parent_path() != "versions") return std::nullopt;
  return target.filename().string();
}

Result<void> InstallTree::add_version(const fs::path& bundle, const std::string& version,
                                      const std::function<bool(const fs::path&)>& starts, const UnpackOptions& options) {
  const int fd = ::open(bundle.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(texts::kArchiveUnreadable);
  auto added = add_version(fd, version, starts, options);
  ::close(fd);
  return added;
}

Result<void> InstallTree::add_version(int bundle_fd, const std::string& version,
                                      const std::function<bool(const fs::path&)>& starts, const UnpackOptions& options) {
  std::error_code ec;
  fs::create_directories(versions(), ec);
  if (ec) return fail(write_error(ec.message()));
  // Next to the final folder, so the rename stays within one file system.
  const fs::path partial = versions() / (version + ".partial");
  const fs::path final_path = versions() / version;
  fs::remove_all(partial, ec);  // what a killed earlier attempt left
  if (auto unpacked = unpack_bundle(bundle_fd, partial, options); !unpacked) return unpacked;
  auto drop = [&](const char* why) -> Result<void> {
    fs::remove_all(partial, ec);
    return fail(why);
  };
  struct stat st{};
  if (::stat((partial / kLauncherName).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return drop(texts::kWontStart);
  // Refused before the removal below, which would otherwise delete the folder that `current`
  // names.
  if (current_version() == version) return drop(texts::kWontStart);
  // rename() cannot replace a folder that has contents, so an old one of this name goes first.
  fs::remove_all(final_path, ec);
  if (::rename(partial.c_str(), final_path.c_str()) != 0) return drop(texts::kArchiveUnreadable);
  sync_directory(versions());
  // Asked after the rename, so the launcher is tried at its final path. An empty function skips
  // the test.
  if (starts && !starts(final_path / kLauncherName)) {
    fs::remove_all(final_path, ec);
    sync_directory(versions());
    return fail(texts::kWontStart);
  }
  return {};
}

Result<void> InstallTree::switch_current(const std::string& version) {
  // symlink() fails on an existing name, so a link left by an interrupted switch is removed first.
  const fs::path fresh = root_ / ".current.new";
  ::unlink(fresh.c_str());
  // Relative to the root, the form that current_version() accepts. Nothing here checks that the
  // folder exists, so add_version() must have succeeded before.
  const std::string target = "versions/" + version;
  if (::symlink(target.c_str(), fresh.c_str()) != 0) return fail(write_error(std::strerror(errno)));
  if (::rename(fresh.c_str(), current_link().c_str()) != 0) {
    int err = errno;
    ::unlink(fresh.c_str());
    return fail(write_error(std::strerror(err)));
  }
  sync_directory(root_);
  return {};
}

// The caller must pass the version that `current` names as one of the two, as the link is not
// consulted here. Keeping 1.2 and 1.1 removes 1.0, and also 1.3.partial, whose name matches
// neither.
void InstallTree::prune(const std::string& keep, const std::optional<std::string>& also_keep) {
  std::error_code ec;
  std::vector<fs::path> gone;
  for (const auto& entry : fs::directory_iterator(versions(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name == keep || (also_keep && name == *also_keep)) continue;
    gone.push_back(entry.path());
  }
  for (const auto& p : gone) fs::remove_all(p, ec);
  sync_directory(versions());
}

}  // namespace parlune::updater
