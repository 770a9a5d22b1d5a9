/*
 * Carries an update from the manifest to an installed version in three separate calls, linked by
 * the settings, the manifest and the path of the downloaded file. The install step does not rely
 * on what the download found: it hashes, verifies and unpacks through one open descriptor, so
 * exchanging the file under its name cannot change what is installed. A step that fails returns
 * its error text at once, and `current` moves only after the new version has been added.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "updater/own_folder.h"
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

// Hashes an open file from its start; the offset is left at the end.
Result<FileHash> hash_open_file(int fd) {
  // Rewinding makes the hash cover the whole file wherever the offset stood; a pipe cannot seek
  // and fails here.
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(texts::kNotDownloaded);
  FileHasher hasher;
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(texts::kNotDownloaded);
    if (n == 0) break;
    // A read may be short, so only the first n bytes are hashed; the rest of the buffer still
    // holds an earlier piece.
    hasher.update(std::span<const uint8_t>(buffer.data(), size_t(n)));
  }
  return hasher.finish();
}

// The downloaded bundle, opened once: what is checked and what is unpacked is this open file.
struct OpenedBundle {
  // Held open so that changed() looks the name up in this same folder, even if the folder's path
  // has since come to mean another one.
  OpenFile folder;
  OpenFile file;
  std::string name;
  struct stat checked{};

  // True when the name no longer leads to the file that was checked, or its size changed (what
  // it holds is checked by hashing what the unpacking reads).
  bool changed() const {
    // `now` describes the open file, `named` whatever the name leads to at this moment. A file
    // renamed over the bundle shows as another inode; a bundle cut short in place keeps its inode
    // but differs in size. A failed lookup counts as changed.
    struct stat now{}, named{};
    if (::fstat(file.get(), &now) != 0) return true;
    if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return true;
    return named.st_dev != checked.st_dev || named.st_ino != checked.st_ino || now.st_size != checked.st_size;
  }
};

Result<OpenedBundle> open_bundle(const std::filesystem::path& bundle) {
  auto folder = open_own_folder(bundle.parent_path(), FolderUse::Existing);
  if (!folder) return fail(folder.error());
  OpenedBundle opened{std::move(*folder), OpenFile(), bundle.filename().string()};
  // Not following a link, and not waiting on a pipe put in its place.
  opened.file = OpenFile(::openat(opened.folder.get(), opened.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // ENOENT alone means there is no download; a link, which O_NOFOLLOW refuses with ELOOP, gets the
  // other text.
  if (!opened.file) return fail(errno == ENOENT ? texts::kNotDownloaded : texts::kBundleNotPrivate);
  // Filled through the reference, this becomes the state changed() compares with later.
  struct stat& st = opened.checked;
  if (::fstat(opened.file.get(), &st) != 0) return fail(texts::kNotDownloaded);
  // Asked of the descriptor, not the name, so the answer is about the file that will be read. Mode
  // 0644 passes, 0664 fails on the group's write bit.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 || (st.st_mode & (S_IWGRP | S_IWOTH)))
    return fail(texts::kBundleNotPrivate);
  return opened;
}

}  // namespace

Result<FileHash> hash_file(const std::filesystem::path& path) {
  OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return fail(texts::kNotDownloaded);
  return hash_open_file(file.get());
}

Result<std::optional<Manifest>> check_for_update(const UpdaterSettings& settings, std::chrono::milliseconds timeout) {
  FetchRequest request;
  request.url = settings.endpoint;
  request.ca_file = settings.ca_file;
  request.stall = timeout;
  // The cast drops fractions: 2,500 ms gives 2 s, and 500 ms would give 0, hence the minimum of
  // one second.
  request.total = std::max(std::chrono::seconds(1), std::chrono::duration_cast<std::chrono::seconds>(timeout));
  request.max_bytes = kManifestCap;
  auto text = fetch_text(request);
  if (!text) return fail(text.error());
  auto manifest = parse_manifest(*text, settings.endpoint);
  if (!manifest) return fail(manifest.error());
  auto running = parse_version(settings.running_version);
  // An empty optional is a success meaning nothing newer; a running version that does not parse
  // skips this comparison.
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
                                                  const std::function<bool(const std::filesystem::path&)>& starts,
                                                  const std::atomic<bool>* stop) {
  // Runs on each return below, failures included, so another attempt needs a new download. Being
  // declared before `opened`, it is destroyed after it, when the descriptors are closed.
  struct Remove {
    std::filesystem::path path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove_after{bundle};
  if (auto root = open_own_folder(settings.install_root, FolderUse::Existing); !root) return fail(root.error());
  auto opened = open_bundle(bundle);
  if (!opened) return fail(opened.error());
  // The file waited on disk since its download: it is checked again before anything is unpacked.
  auto hash = hash_open_file(opened->file.get());
  if (!hash) return fail(hash.error());
  if (auto ok = verify_file(settings, manifest, *hash); !ok) return fail(ok.error());
#ifdef PARLUNE_TEST_HOOKS
  if (settings.after_check) settings.after_check(bundle);
#endif
  // Hashing left the offset at the end, and the unpacking starts at the current offset: without
  // this it would find no data.
  if (::lseek(opened->file.get(), 0, SEEK_SET) != 0) return fail(texts::kNotDownloaded);
  InstallTree tree(settings.install_root);
  // Read before the switch, after which `current` names the new version.
  const auto previous = tree.current_version();
  // The hash catches a rewrite in place that keeps inode and size, which changed() cannot see.
  UnpackOptions options{settings.limits, stop, *hash, [&opened] { return opened->changed(); }};
  if (auto added = tree.add_version(opened->file.get(), manifest.version, starts, options); !added)
    return fail(added.error());
  if (auto switched = tree.switch_current(manifest.version); !switched) return fail(switched.error());
  tree.prune(manifest.version, previous);
  return previous;
}

}  // namespace parlune::updater
