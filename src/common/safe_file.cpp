/*
 * Writes files so that the target name shows either the old or the complete new content. Data goes
 * to a temporary file first and a rename puts it in place; on failure the temporary file is
 * removed. System calls go through `FileOps`, whose failures leave the reason in `errno`, so it
 * has to be read before the next call.
 */
#include "common/safe_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace parlune {

std::string errno_text(int err) { return std::strerror(err); }

// `mode` matters only when the file is created, and the umask narrows it; a leftover file is
// truncated and keeps its permissions.
int FileOps::open_write(const std::filesystem::path& path, int mode) const {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
}

bool FileOps::write_all(int fd, std::span<const char> data) const {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // `write` may take only part of the data, so the loop goes on from where it stopped.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool FileOps::sync(int fd) const { return ::fsync(fd) == 0; }
bool FileOps::close(int fd) const { return ::close(fd) == 0; }
bool FileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) const {
  return ::rename(from.c_str(), to.c_str()) == 0;
}
// A file that is already gone counts as removed.
bool FileOps::remove(const std::filesystem::path& path) const { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }
bool FileOps::sync_dir(const std::filesystem::path& dir) const { return sync_directory(dir); }

const FileOps& default_file_ops() {
  static const FileOps ops;
  return ops;
}

bool sync_directory(const std::filesystem::path& dir) {
  // The parent path of a bare file name is empty and stands for the current folder.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// `temp` must be on the same file system as `target`, or the rename fails.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                               const std::filesystem::path& temp, const FileOps& ops, int mode) {
  int fd = ops.open_write(temp, mode);
  if (fd < 0) return fail(errno_text(errno));
  auto abandon = [&](int err) -> Result<void> {
    ops.remove(temp);
    return fail(errno_text(err));
  };
  if (!ops.write_all(fd, data)) {
    // Saved first, because closing and removing can overwrite `errno`.
    int err = errno;
    ops.close(fd);
    return abandon(err);
  }
  // Synced before the rename, or a crash could leave the target name on incomplete data.
  if (!ops.sync(fd)) {
    int err = errno;
    ops.close(fd);
    return abandon(err);
  }
  if (!ops.close(fd)) return abandon(errno);
  if (!ops.rename(temp, target)) return abandon(errno);
  // The new file is already in place, so a failure here is not reported.
  ops.sync_dir(target.parent_path());
  return {};
}

PartialOutput::PartialOutput(std::filesystem::path partial, std::filesystem::path final_path, const FileOps& ops)
    : partial_(std::move(partial)), final_(std::move(final_path)), ops_(&ops) {}

PartialOutput::PartialOutput(PartialOutput&& other) noexcept
    : partial_(std::move(other.partial_)), final_(std::move(other.final_)), ops_(other.ops_), done_(other.done_) {
  // Marks the moved-from object finished, so its destructor does not delete the file the new owner
  // holds.
  other.done_ = true;
}

PartialOutput::~PartialOutput() { discard(); }

// Runs at most once and does nothing after a successful `commit`, which is why the destructor can
// call it unconditionally.
void PartialOutput::discard() {
  if (done_) return;
  done_ = true;
  ops_->remove(partial_);
}

Result<void> PartialOutput::commit() {
  if (done_) return fail("the output was already finished");
  if (!ops_->rename(partial_, final_)) {
    int err = errno;
    discard();
    return fail(errno_text(err));
  }
  done_ = true;
  ops_->sync_dir(final_.parent_path());
  return {};
}

}  // namespace parlune
