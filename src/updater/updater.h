#pragma once
// The update flow the updater plugin runs: check the manifest, download and verify the bundle,
// install it as a new version and point `current` at it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "updater/download.h"
#include "updater/install_tree.h"
#include "updater/manifest.h"
#include "updater/unpack.h"

namespace parlune::updater {

struct UpdaterSettings {
  std::string endpoint;         // the manifest's https address
  std::string public_key;       // the build setting (minisign public key)
  std::string ca_file;          // empty: the system's certificate store
  std::string running_version;  // the version of this program
  std::filesystem::path install_root;  // <data>/<identifier>/app
  std::filesystem::path updates_folder;  // <data>/<identifier>/updates
  UnpackLimits limits;                   // what a bundle may unpack to
#ifdef PARLUNE_TEST_HOOKS
  // Runs once the bundle has been checked, before it is unpacked (with the bundle's path).
  std::function<void(const std::filesystem::path&)> after_check;
#endif
};

inline constexpr uint64_t kManifestCap = 1 << 20;
inline constexpr uint64_t kBundleCap = 1ull << 30;
inline constexpr std::chrono::seconds kDownloadCeiling{3 * 3600};

// The offered update, or none when the manifest's version is not greater than the running one.
Result<std::optional<Manifest>> check_for_update(const UpdaterSettings& settings, std::chrono::milliseconds timeout);

// Downloads the bundle and checks both signatures; a file that does not verify is removed.
// `timeout` bounds the time without progress.
Result<DownloadedFile> download_update(const UpdaterSettings& settings, const Manifest& manifest,
                                       std::chrono::milliseconds timeout, const DownloadEvents& events);

// Opens the downloaded file once (a private regular file of this user, with one link, in the
// updates folder, which must be the user's own like the install root), checks it again and unpacks
// that same open file as versions/<version>; asks `starts` whether its launcher starts, switches
// `current` and keeps only the previous version beside it. When the file on disk is no longer the
// one checked, nothing is installed. `stop`, when set, ends the unpacking between entries. The
// downloaded file is removed either way. Answers the version `current` named before.
Result<std::optional<std::string>> install_update(const UpdaterSettings& settings, const Manifest& manifest,
                                                  const std::filesystem::path& bundle,
                                                  const std::function<bool(const std::filesystem::path&)>& starts,
                                                  const std::atomic<bool>* stop = nullptr);

// Hashes a file on disk as the download does.
Result<FileHash> hash_file(const std::filesystem::path& path);

}  // namespace parlune::updater
