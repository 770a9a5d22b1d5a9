/*
 * Keeps one folder per import, named by a new UUID, with a single source file that grows from
 * decoded chunks. Begin creates the folder and an empty file and returns the id, append adds a
 * chunk where the file ends, and discard cancels a running compression before it deletes the
 * folder. The staged data lives on disk, so append and discard find the folder again from root and
 * id. A separate check recognises finished compressed parts by their place and name.
 */
#include "audio_import/import_staging.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "audio_import/texts.h"
#include "common/base64.h"
#include "common/build_settings.h"
#include "common/paths.h"
#include "common/safe_file.h"
#include "common/uuid.h"

namespace parlune::audio_import {
namespace fs = std::filesystem;

ImportRoot audio_import_root() {
  auto local = paths::app_data_folder(build::kIdentifier);
  if (!local) return fail(local.error());
  return *local / kImportFolderName;
}

Result<fs::path> audio_import_dir(const ImportRoot& root, std::string_view id) {
  if (!root) return fail(root.error());
  // A UUID holds no slash and no "..", so the joined path is a direct child of the root.
  if (!uuid::parse(id)) return fail(text::kInvalidId);
  return *root / std::string(id);
}

Result<fs::path> find_import_source(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(errno_text(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The stem ignores the extension, so "source.mp3" and "source.audio" both match. Directory
    // order is unspecified; the result is definite because begin creates one source file per
    // folder.
    if (it->path().stem() == "source") return it->path();
  }
  return fail(text::kCopyMissing);
}

std::string sanitize_import_extension(std::string_view extension) {
  std::string kept;
  for (char c : extension) {
    if (kept.size() == kExtensionMaxChars) break;
    // Explicit ranges keep the test independent of the locale. Dots and slashes drop out, so
    // "../mp3" becomes "mp3".
    const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (ascii_alnum) kept += c;
  }
  return kept;
}

std::string staged_extension(std::string_view extension) {
  std::string kept = sanitize_import_extension(extension);
  for (char& c : kept) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return kept.empty() ? "audio" : kept;
}

void sweep_stale_imports(const fs::path& root, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  const auto limit = std::chrono::seconds(kStaleImportSeconds);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path entry = it->path();
    struct stat st {};
    // An entry that has vanished since it was listed is skipped, and the sweep goes on.
    if (::lstat(entry.c_str(), &st) != 0) continue;
    const auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified > now) continue;
    // Exactly 86,400 seconds old still stays; 86,401 goes. The time is the folder's own, which
    // changes when entries are added or removed, not when the source file grows.
    if (now - modified <= limit) continue;
    // Only a real folder is removed: a link is never followed, so its target stays untouched.
    if (!S_ISDIR(st.st_mode)) continue;
    std::error_code removed;
    fs::remove_all(entry, removed);
  }
}

CommandResult begin_audio_import(const ImportRoot& root, std::string_view extension) {
  if (!root) return fail(root.error());
  if (auto made = paths::create_private_dirs(*root); !made) return fail(made.error());
  // Old imports are cleared whenever a new one begins, before its own folder exists.
  sweep_stale_imports(*root, std::chrono::system_clock::now());
  const std::string id = uuid::new_v4();
  const fs::path dir = *root / id;
  if (auto made = paths::create_private_dirs(dir); !made) return fail(made.error());
  const fs::path source = dir / ("source." + staged_extension(extension));
  // The file is created empty, so the first append must come with offset 0. Mode 0600 limits it to
  // its owner.
  int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format(fmt::runtime(text::kPrepareFailed), errno_text(errno)));
  ::close(fd);
  return Json(id);
}

CommandResult append_audio_import_chunk(const ImportRoot& root, std::string_view id, uint64_t offset,
                                        std::string_view data) {
  // Decoding comes first, so a damaged chunk leaves the staged file untouched.
  auto bytes = base64::decode(data);
  if (!bytes) return fail(text::kChunkDamaged);
  auto dir = audio_import_dir(root, id);
  if (!dir) return fail(dir.error());
  auto source = find_import_source(*dir);
  if (!source) return fail(source.error());

  // The length check and the write happen under an exclusive lock on the open file, so two calls
  // for the same offset cannot both append their chunk.
  // Without waiting (a FIFO in its place would block the open), and only into a regular file.
  int fd = ::open(source->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno_text(errno));
  // Closes the descriptor on each return below, which also releases the flock.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(errno_text(EINVAL));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(errno_text(errno));
  }
  // The size is read again under the lock, since another call may have appended while this one
  // waited.
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  // With 4,096 bytes staged, only offset 4096 is accepted; a repeated chunk for offset 0 is
  // refused as "4096 != 0".
  if (length != offset) return fail(fmt::format(fmt::runtime(text::kOutOfOrder), length, offset));
  if (!default_file_ops().write_all(fd, std::span(reinterpret_cast<const char*>(bytes->data()), bytes->size()))) {
    return fail(fmt::format(fmt::runtime(text::kCopyFailed), errno_text(errno)));
  }
  // The answer is the new length and so the next offset: 4,096 + 1,024 gives 5,120.
  return Json(offset + bytes->size());
}

bool remove_tree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  return !ec;
}

CommandResult discard_audio_import(const ImportRoot& root, std::string_view id, ImportCancels& cancels,
                                   const TreeRemover& remover) {
  auto dir = audio_import_dir(root, id);
  if (!dir) return fail(dir.error());
  // The cancel comes before the folder check and the removal, so a running compression is told to
  // stop before its files are taken away.
  cancels.cancel(id);
  auto gone = [&] {
    struct stat st {};
    return ::lstat(dir->c_str(), &st) != 0;
  };
  // A folder that is already gone counts as success, so a discard can be repeated.
  if (gone()) return Json(nullptr);
  for (int attempt = 0; attempt < kDiscardAttempts; ++attempt) {
    if (remover(*dir)) return Json(nullptr);
    // The remover can report failure although the folder has disappeared meanwhile; that still
    // answers success.
    if (gone()) return Json(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(kDiscardWaitMs));
  }
  return fail(text::kRemoveNotYet);
}

bool is_compressed_import_part(const ImportRoot& root, const fs::path& canonical_path) {
  if (!root) return false;
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(*root, ec);
  if (ec) return false;
  // Compares whole path components, so a sibling folder whose name merely starts like the root's
  // does not match, as it would in a text prefix test.
  auto r = canonical_root.begin();
  auto p = canonical_path.begin();
  for (; r != canonical_root.end(); ++r, ++p) {
    if (p == canonical_path.end() || *p != *r) return false;
  }
  // The root itself is not a part; at least one component must follow.
  if (p == canonical_path.end()) return false;
  const std::string name = canonical_path.filename().string();
  if (canonical_path.extension() != ".ogg") return false;
  if (name.rfind("compressed.part", 0) != 0) return false;
  // "compressed.part1.ogg" passes, while "compressed.part1.partial.ogg" is refused.
  return name.find(".partial.") == std::string::npos;
}

}  // namespace parlune::audio_import
