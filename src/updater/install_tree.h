#pragma once
// The per-user install: <root>/versions/<version>/ holds each installed version, <root>/current is a
// relative link to the one that starts. A new version is unpacked under "<version>.partial" and
// renamed when complete; `current` is replaced by renaming a new link over it, so at every moment,
// a kill included, it names a complete version. The previous version is kept, older ones go.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "updater/unpack.h"

namespace parlune::updater {

inline constexpr const char* kLauncherName = "parlune";

class InstallTree {
 public:
  explicit InstallTree(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path versions() const { return root_ / "versions"; }
  std::filesystem::path current_link() const { return root_ / "current"; }
  // The launcher that `current` starts.
  std::filesystem::path current_launcher() const { return current_link() / kLauncherName; }

  // The version `current` names, when it names one of ours.
  std::optional<std::string> current_version() const;

  // Unpacks the bundle read from `bundle_fd` into versions/<version> (replacing a folder of that
  // name that is not current): under "<version>.partial", flushed in one pass, then renamed.
  // `starts` is asked whether the unpacked launcher starts; when it does not, the folder goes again.
  Result<void> add_version(int bundle_fd, const std::string& version,
                           const std::function<bool(const std::filesystem::path& launcher)>& starts,
                           const UnpackOptions& options = {});
  // The same with the bundle opened from `bundle` (a file or a pipe).
  Result<void> add_version(const std::filesystem::path& bundle, const std::string& version,
                           const std::function<bool(const std::filesystem::path& launcher)>& starts,
                           const UnpackOptions& options = {});
  // Points `current` at versions/<version> by renaming a new link over it.
  Result<void> switch_current(const std::string& version);
  // Removes every version folder but these two (and unfinished ".partial" folders).
  void prune(const std::string& keep, const std::optional<std::string>& also_keep);

 private:
  std::filesystem::path root_;
};

}  // namespace parlune::updater
