#pragma once
// The folders an update passes through (the updates folder, the install root) must be this user's
// own: a real folder, not a link, owned by the user and writable by nobody else (a group may write
// to it only when the user is alone in that group). Anyone else who could write there could swap
// what was checked for something that was not. They are opened once without following a link and
// checked on the open folder, so what was checked is what is used.
#include <filesystem>
#include <utility>

#include "common/result.h"

namespace parlune::updater {

// An open file descriptor, closed when dropped.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class FolderUse {
  Existing,  // must exist already; its mode is left alone
  Private,   // the program's own folder: created (0700) when missing, its mode narrowed to 0700
};

// Opens `folder` and checks it; the error names the folder and says what is wrong with it.
Result<OpenFile> open_own_folder(const std::filesystem::path& folder, FolderUse use);

}  // namespace parlune::updater
