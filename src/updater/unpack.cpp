#include "updater/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "updater/texts.h"

namespace parlune::updater {
namespace {

namespace fs = std::filesystem;

// The entry's path as components, "." dropped; empty when it is absolute or climbs with "..".
std::optional<std::vector<std::string>> relative_components(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// A symbolic link's target stays inside the folder when resolved from the link's own folder.
bool link_stays_inside(const std::vector<std::string>& link_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  long depth = static_cast<long>(link_path.size()) - 1;  // folders above the link inside the tree
  while (!target.empty()) {
    auto slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

// The bundle as libarchive reads it: plain reads from the open file, so a pipe works as well.
struct Source {
  int fd = -1;
  std::optional<FileHasher> hasher;  // of every byte read
  std::vector<char> buffer = std::vector<char>(1 << 16);

  // One piece, hashed; 0 at the end, -1 (with errno) on failure.
  ssize_t next() {
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n > 0 && hasher) hasher->update(std::string_view(buffer.data(), size_t(n)));
      return n;
    }
  }
};

la_ssize_t read_source(archive* a, void* data, const void** block) {
  auto* source = static_cast<Source*>(data);
  const ssize_t n = source->next();
  if (n < 0) {
    archive_set_error(a, errno, "read failed");
    return -1;
  }
  *block = source->buffer.data();
  return n;
}

// Reads what the archive left unread (its end padding) so the hash covers the whole file.
bool read_to_end(Source& source) {
  for (;;) {
    const ssize_t n = source.next();
    if (n <= 0) return n == 0;
  }
}

// What the bundle unpacks to, as far as it tells before it is read: a gzip stream ends with its
// uncompressed size (modulo 4 GiB; the caps bound the rest), anything else counts its own size.
// None for a pipe.
std::optional<uint64_t> unpacked_estimate(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const off_t from = ::lseek(fd, 0, SEEK_CUR);
  if (from < 0 || from > st.st_size) return std::nullopt;
  unsigned char magic[2] = {};
  unsigned char size[4] = {};
  if (st.st_size - from >= 18 && ::pread(fd, magic, 2, from) == 2 && magic[0] == 0x1f && magic[1] == 0x8b &&
      ::pread(fd, size, 4, st.st_size - 4) == 4)
    return uint64_t(size[0]) | uint64_t(size[1]) << 8 | uint64_t(size[2]) << 16 | uint64_t(size[3]) << 24;
  return uint64_t(st.st_size - from);
}

Result<void> check_free_space(int fd, const fs::path& folder, const UnpackLimits& limits) {
  auto estimate = unpacked_estimate(fd);
  struct statvfs vfs{};
  if (!estimate || ::statvfs(folder.c_str(), &vfs) != 0) return {};
  const uint64_t available = uint64_t(vfs.f_bavail) * vfs.f_frsize;
  const uint64_t needed = std::min(*estimate, limits.max_total_bytes) + kFreeSpaceMargin;
  if (needed <= available) return {};
  constexpr uint64_t kMB = 1'000'000;
  return fail(fmt::format(fmt::runtime(texts::kNoSpace), (needed + kMB - 1) / kMB, available / kMB));
}

// Flushes everything written to the folder's file system at once: files and folders together, one
// pass instead of one flush per file.
bool sync_file_system(const fs::path& root) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::syncfs(fd) == 0;
  ::close(fd);
  return ok;
}

bool stopped(const UnpackOptions& options) { return options.stop && options.stop->load(std::memory_order_relaxed); }

}  // namespace

Result<void> unpack_bundle(int fd, const fs::path& target, const UnpackOptions& options) {
  std::unique_ptr<struct archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<struct archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  if (!in || !out) return fail(texts::kArchiveUnreadable);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Entries are written under the folder's real path (the checks below refuse absolute entry paths),
  // so the library's refusal to write through a link only meets links of the bundle itself.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  std::error_code ec;
  const fs::path parent = fs::canonical(target.parent_path(), ec);
  if (ec) return fail(texts::kArchiveUnreadable);
  const UnpackLimits& limits = options.limits;
  if (auto room = check_free_space(fd, parent, limits); !room) return room;
  const fs::path root = parent / target.filename();
  if (::mkdir(root.c_str(), 0755) != 0) return fail(texts::kArchiveUnreadable);
  auto give_up = [&](const char* why) -> Result<void> {
    out.reset();  // closes the file being written before the folder goes
    fs::remove_all(root, ec);
    if (options.source_changed && options.source_changed()) return fail(texts::kBundleChanged);
    return fail(why);
  };
  Source source{fd};
  if (options.expected_hash) source.hasher.emplace();
  if (archive_read_open(in.get(), &source, nullptr, read_source, nullptr) != ARCHIVE_OK)
    return give_up(texts::kArchiveUnreadable);
  archive_entry* entry = nullptr;
  uint64_t entries = 0, total = 0;
  for (;;) {
    if (stopped(options)) return give_up(texts::kStopped);
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return give_up(texts::kArchiveUnreadable);
    if (++entries > limits.max_entries) return give_up(texts::kTooManyEntries);
    const char* name = archive_entry_pathname(entry);
    auto parts = relative_components(name ? name : "");
    if (!parts) return give_up(texts::kUnsafeArchive);
    if (parts->empty()) continue;  // the bundle's own "./"
    if (archive_entry_hardlink(entry)) return give_up(texts::kUnsafeArchive);
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* to = archive_entry_symlink(entry);
      if (!link_stays_inside(*parts, to ? to : "")) return give_up(texts::kUnsafeArchive);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return give_up(texts::kUnsafeArchive);
    }
    // The size the header announces is what the file becomes (holes of a sparse entry included),
    // so the caps are checked before a byte of it is written.
    const uint64_t size = type == AE_IFREG ? uint64_t(std::max<la_int64_t>(archive_entry_size(entry), 0)) : 0;
    if (size > limits.max_entry_bytes || size > limits.max_total_bytes - std::min(total, limits.max_total_bytes))
      return give_up(texts::kUnpacksTooLarge);
    total += size;
    fs::path where = root;
    for (const auto& p : *parts) where /= p;
    archive_entry_set_pathname(entry, where.c_str());
    // Owners and special bits are not the bundle's to choose.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return give_up(texts::kUnsafeArchive);
    if (type == AE_IFREG && size > 0) {
      const void* block;
      size_t length;
      la_int64_t offset;
      for (;;) {
        int r = archive_read_data_block(in.get(), &block, &length, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return give_up(texts::kArchiveUnreadable);
        if (offset < 0 || uint64_t(offset) + length > size) return give_up(texts::kUnpacksTooLarge);
        if (archive_write_data_block(out.get(), block, length, offset) != ARCHIVE_OK)
          return give_up(texts::kArchiveUnreadable);
        if (stopped(options)) return give_up(texts::kStopped);
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return give_up(texts::kArchiveUnreadable);
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return give_up(texts::kArchiveUnreadable);
  if (source.hasher) {
    if (!read_to_end(source)) return give_up(texts::kArchiveUnreadable);
    if (source.hasher->finish() != *options.expected_hash) return give_up(texts::kBundleChanged);
  }
  if (options.source_changed && options.source_changed()) return give_up(texts::kBundleChanged);
  if (!sync_file_system(root)) return give_up(texts::kArchiveUnreadable);
  return {};
}

}  // namespace parlune::updater
