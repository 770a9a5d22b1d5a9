#pragma once
// Bundles (tar + gzip) written entry by entry, so a test can make the hostile ones too: absolute
// paths, "..", links out of the tree, device nodes.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace parlune::updater_test {

struct Entry {
  std::string path;
  std::string content;  // a regular file's bytes
  mode_t type = AE_IFREG;
  mode_t perm = 0644;
  std::string link;  // a symbolic link's target
  uint64_t zeros = 0;  // a regular file of this many zero bytes instead of `content`
};

// A launcher that answers "--version" as the program does, and exits with `code`.
inline Entry launcher(const std::string& version, int code = 0) {
  return Entry{"parlune", "#!/bin/sh\necho \"Parlune " + version + "\"\nexit " + std::to_string(code) + "\n", AE_IFREG,
               0755, ""};
}

inline std::vector<Entry> plain_bundle(const std::string& version) {
  return {Entry{"lib", "", AE_IFDIR, 0755, ""}, launcher(version), Entry{"lib/data.txt", "data of " + version},
          Entry{"lib/data-link", "", AE_IFLNK, 0777, "data.txt"}};
}

inline void write_bundle(const std::filesystem::path& out, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, out.c_str());
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.type == AE_IFREG)
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.zeros ? e.zeros : e.content.size()));
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    static const std::string block(1 << 20, '\0');
    for (uint64_t left = e.zeros; left > 0; left -= std::min<uint64_t>(left, block.size()))
      archive_write_data(a, block.data(), std::min<uint64_t>(left, block.size()));
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace parlune::updater_test
