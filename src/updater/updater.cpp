#include "updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "updater/texts.h"

namespace parlune::updater {
namespace {

Result<void> verify_file(const UpdaterSettings& settings, const Manifest& manifest, const FileHash& hash) {
  auto key = parse_public_key(settings.public_key);
  if (!key) return fail(key.error());
  auto signature = parse_signature(manifest.signature);
  if (!signature) return fail(signature.error());
  return verify_update(*key, *signature, hash, manifest.version, manifest.file_name);
}

}  // namespace

Result<FileHash> hash_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(texts::kNotDownloaded);
  FileHasher hasher;
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return fail(texts::kNotDownloaded);
    }
    if (n == 0) break;
    hasher.update(std::span<const uint8_t>(buffer.data(), size_t(n)));
  }
  ::close(fd);
  return hasher.finish();
}

Result<std::optional<Manifest>> check_for_update(const UpdaterSettings& settings, std::chrono::milliseconds timeout) {
  FetchRequest request;
  request.url = settings.endpoint;
  request.ca_file = settings.ca_file;
  request.stall = timeout;
  request.total = std::max(std::chrono::seconds(1), std::chrono::duration_cast<std::chrono::seconds>(timeout));
  request.max_bytes = kManifestCap;
  auto text = fetch_text(request);
  if (!text) return fail(text.error());
  auto manifest = parse_manifest(*text, settings.endpoint);
  if (!manifest) return fail(manifest.error());
  auto running = parse_version(settings.running_version);
  if (running && !is_newer(manifest->parsed, *running)) return std::optional<Manifest>();
  return std::optional<Manifest>(std::move(*manifest));
}

Result<DownloadedFile> download_update(const UpdaterSettings& settings, const Manifest& manifest,
                                       std::chrono::milliseconds timeout, const DownloadEvents& events) {
  // A signature that cannot be what we accept spares the download.
  auto key = parse_public_key(settings.public_key);
  if (!key) return fail(key.error());
  auto signature = parse_signature(manifest.signature);
  if (!signature) return fail(signature.error());
  FetchRequest request;
  request.url = manifest.url;
  request.ca_file = settings.ca_file;
  request.stall = timeout;
  request.total = kDownloadCeiling;
  request.max_bytes = kBundleCap;
  auto file = download_file(request, settings.updates_folder, manifest.file_name, events);
  if (!file) return fail(file.error());
  if (auto ok = verify_update(*key, *signature, file->hash, manifest.version, manifest.file_name); !ok) {
    ::unlink(file->path.c_str());
    return fail(ok.error());
  }
  return file;
}

Result<std::optional<std::string>> install_update(const UpdaterSettings& settings, const Manifest& manifest,
                                                  const std::filesystem::path& bundle,
                                                  const std::function<bool(const std::filesystem::path&)>& starts) {
  struct Remove {
    std::filesystem::path path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove_after{bundle};
  // The file waited on disk since its download: it is checked again before anything is unpacked.
  auto hash = hash_file(bundle);
  if (!hash) return fail(hash.error());
  if (auto ok = verify_file(settings, manifest, *hash); !ok) return fail(ok.error());
  InstallTree tree(settings.install_root);
  const auto previous = tree.current_version();
  if (auto added = tree.add_version(bundle, manifest.version, starts); !added) return fail(added.error());
  if (auto switched = tree.switch_current(manifest.version); !switched) return fail(switched.error());
  tree.prune(manifest.version, previous);
  return previous;
}

}  // namespace parlune::updater
