#include "updater/own_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <vector>

#include "common/paths.h"
#include "updater/texts.h"

namespace parlune::updater {

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

namespace {

// Whether only `uid` is in group `gid`: it is the user's primary group or lists the user alone, and
// no other account has it as its primary group. Systems that give each user a group of their own
// also give them the umask 002, so a folder of theirs that this group can write to is still private.
bool group_of_user_alone(gid_t gid, uid_t uid) {
  std::vector<char> buffer(1 << 16);
  passwd user{}, *found_user = nullptr;
  if (::getpwuid_r(uid, &user, buffer.data(), buffer.size(), &found_user) != 0 || !found_user) return false;
  const std::string name = user.pw_name;
  const gid_t primary = user.pw_gid;
  group g{}, *found_group = nullptr;
  if (::getgrgid_r(gid, &g, buffer.data(), buffer.size(), &found_group) != 0 || !found_group) return false;
  bool listed = false;
  for (char** member = g.gr_mem; member && *member; ++member) {
    if (name != *member) return false;
    listed = true;
  }
  if (!listed && primary != gid) return false;
  bool alone = true;
  ::setpwent();
  passwd entry{}, *next = nullptr;
  while (::getpwent_r(&entry, buffer.data(), buffer.size(), &next) == 0 && next) {
    if (entry.pw_gid == gid && entry.pw_uid != uid) {
      alone = false;
      break;
    }
  }
  ::endpwent();
  return alone;
}

}  // namespace

Result<OpenFile> open_own_folder(const std::filesystem::path& folder, FolderUse use) {
  auto refuse = [&](const char* text) { return fail(fmt::format(fmt::runtime(text), folder.string())); };
  auto write_error = [](int err) { return fail(fmt::format(fmt::runtime(texts::kWriteFailed), std::strerror(err))); };
  if (use == FolderUse::Private) {
    // Missing parts are made private; existing ones are left as they are (mkdir fails on them).
    if (auto made = paths::create_private_dirs(folder); !made) {
      struct stat st{};
      if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refuse(texts::kFolderIsLink);
      return fail(fmt::format(fmt::runtime(texts::kWriteFailed), made.error()));
    }
  }
  OpenFile dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    const int err = errno;
    struct stat st{};
    if (err == ELOOP || (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) return refuse(texts::kFolderIsLink);
    return write_error(err);
  }
  struct stat st{};
  if (::fstat(dir.get(), &st) != 0) return write_error(errno);
  if (st.st_uid != ::geteuid()) return refuse(texts::kFolderOfOtherUser);
  if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !group_of_user_alone(st.st_gid, st.st_uid)))
    return refuse(texts::kFolderWritableByOthers);
  // Only the folder just opened, which is ours and no link, has its mode changed.
  if (use == FolderUse::Private && (st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0)
    return write_error(errno);
  return dir;
}

}  // namespace parlune::updater
