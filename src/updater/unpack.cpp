#include "updater/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>
#include <vector>

#include "common/safe_file.h"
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

bool sync_tree(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> folders{root};
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end; it.increment(ec)) {
    auto status = it->symlink_status(ec);
    if (ec) return false;
    if (fs::is_directory(status)) {
      folders.push_back(it->path());
    } else if (fs::is_regular_file(status)) {
      int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) return false;
      bool ok = ::fsync(fd) == 0;
      ::close(fd);
      if (!ok) return false;
    }
  }
  if (ec) return false;
  for (auto f = folders.rbegin(); f != folders.rend(); ++f)
    if (!sync_directory(*f)) return false;
  return true;
}

}  // namespace

Result<void> unpack_bundle(const fs::path& archive, const fs::path& target) {
  std::unique_ptr<struct archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<struct archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  if (!in || !out) return fail(texts::kArchiveUnreadable);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Entries are written under the folder's real path (the checks above refuse absolute entry paths),
  // so the library's refusal to write through a link only meets links of the bundle itself.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  std::error_code ec;
  const fs::path parent = fs::canonical(target.parent_path(), ec);
  if (ec) return fail(texts::kArchiveUnreadable);
  const fs::path root = parent / target.filename();
  if (::mkdir(root.c_str(), 0755) != 0) return fail(texts::kArchiveUnreadable);
  auto give_up = [&](const char* why) -> Result<void> {
    fs::remove_all(root, ec);
    return fail(why);
  };
  if (archive_read_open_filename(in.get(), archive.c_str(), 1 << 16) != ARCHIVE_OK) return give_up(texts::kArchiveUnreadable);
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return give_up(texts::kArchiveUnreadable);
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
    fs::path where = root;
    for (const auto& p : *parts) where /= p;
    archive_entry_set_pathname(entry, where.c_str());
    // Owners and special bits are not the bundle's to choose.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return give_up(texts::kUnsafeArchive);
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* block;
      size_t size;
      la_int64_t offset;
      for (;;) {
        int r = archive_read_data_block(in.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return give_up(texts::kArchiveUnreadable);
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) return give_up(texts::kArchiveUnreadable);
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return give_up(texts::kArchiveUnreadable);
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return give_up(texts::kArchiveUnreadable);
  if (!sync_tree(root)) return give_up(texts::kArchiveUnreadable);
  return {};
}

}  // namespace parlune::updater
