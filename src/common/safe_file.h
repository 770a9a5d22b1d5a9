#pragma once
// Writes that never leave a half-written file under the final name.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace parlune {

// The file operations the safe writes use, so tests can make any step fail.
struct FileOps {
  virtual ~FileOps() = default;
  virtual int open_write(const std::filesystem::path& path, int mode) const;  // fd or -1 with errno
  virtual bool write_all(int fd, std::span<const char> data) const;
  virtual bool sync(int fd) const;
  virtual bool close(int fd) const;
  virtual bool rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
  virtual bool remove(const std::filesystem::path& path) const;
  virtual bool sync_dir(const std::filesystem::path& dir) const;
};
const FileOps& default_file_ops();

// Writes `data` to `temp`, flushes it to disk, renames it over `target` (the old file stays until the
// rename replaces it) and flushes the folder. On failure the temporary file is removed and `target`
// is left as it was. The error is the system's text ("No space left on device").
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                               const std::filesystem::path& temp, const FileOps& ops = default_file_ops(),
                               int mode = 0600);
inline Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view data) {
  auto temp = target;
  temp += ".tmp";
  return write_file_atomic(target, data, temp);
}

// Flushes a folder's entries (after a rename or an unlink inside it).
bool sync_directory(const std::filesystem::path& dir);

// An output written under a temporary name. Removed when dropped uncommitted; commit() renames it to
// its final name and flushes the folder.
class PartialOutput {
 public:
  PartialOutput(std::filesystem::path partial, std::filesystem::path final_path,
                const FileOps& ops = default_file_ops());
  ~PartialOutput();
  PartialOutput(const PartialOutput&) = delete;
  PartialOutput& operator=(const PartialOutput&) = delete;
  PartialOutput(PartialOutput&& other) noexcept;

  const std::filesystem::path& partial_path() const { return partial_; }
  const std::filesystem::path& final_path() const { return final_; }
  Result<void> commit();
  void discard();

 private:
  std::filesystem::path partial_;
  std::filesystem::path final_;
  const FileOps* ops_;
  bool done_ = false;
};

std::string errno_text(int err);

}  // namespace parlune
