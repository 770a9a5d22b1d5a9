/*
 * Streams one response into a ".part" file inside an already open folder and gives it the final
 * name once its data is flushed to disk. fetch() drives the transfer and calls the sink, whose
 * data step writes, hashes and counts each piece. The lambdas share the descriptor, the hasher and
 * the counters by reference, so they are valid only during this call.
 */
#include "updater/download.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <string_view>
#include <vector>

#include "common/safe_file.h"
#include "updater/own_folder.h"
#include "updater/texts.h"

namespace parlune::updater {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string write_error(int err) { return fmt::format(fmt::runtime(texts::kWriteFailed), std::strerror(err)); }

}  // namespace

Result<DownloadedFile> download_file(const FetchRequest& request, const fs::path& folder, const std::string& file_name,
                                     const DownloadEvents& events) {
  // The folder is opened once and everything below happens inside that open folder.
  auto opened = open_own_folder(folder, FolderUse::Private);
  if (!opened) return fail(opened.error());
  const int dir = opened->get();
  const std::string part = file_name + ".part";
  // What a download cut short by a kill left behind (one download runs at a time).
  if (DIR* listing = ::fdopendir(::dup(dir))) {
    // Names are collected first and removed after the listing is closed, so the folder does not
    // change while it is read. A file called just ".part" stays.
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(listing)) {
      const std::string_view name = e->d_name;
      if (name.size() > 5 && name.ends_with(".part")) stale.emplace_back(name);
    }
    ::closedir(listing);
    for (const auto& name : stale) ::unlinkat(dir, name.c_str(), 0);
  }
  // O_EXCL refuses an existing name, so the removal of leftovers above has to come first.
  int fd = ::openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(write_error(errno));

  FileHasher hasher;
  uint64_t written = 0, pending = 0;
  Clock::time_point last_report = Clock::now();
  auto flush_progress = [&] {
    if (pending && events.progress) events.progress(pending);
    pending = 0;
    last_report = Clock::now();
  };
  FetchSink sink;
  sink.start = [&](std::optional<uint64_t> length) {
    if (events.started) events.started(length);
  };
  sink.data = [&](std::span<const uint8_t> bytes, std::string& error) {
    if (!default_file_ops().write_all(fd, std::span(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
      error = write_error(errno);
      return false;
    }
    hasher.update(bytes);
    written += bytes.size();
    pending += bytes.size();
    // Pieces arriving 10, 30 and 55 ms after the last report, 16384 bytes each, give one report of
    // 49152. The flush after the transfer sends the rest.
    if (Clock::now() - last_report >= kProgressInterval) flush_progress();
    return true;
  };
  auto fetched = fetch(request, sink);
  // The error is kept here because close() and unlinkat() may change errno.
  int sync_error = 0;
  if (fetched && ::fsync(fd) != 0) sync_error = errno;
  ::close(fd);
  if (!fetched || sync_error) {
    ::unlinkat(dir, part.c_str(), 0);
    return fail(fetched ? write_error(sync_error) : fetched.error());
  }
  flush_progress();
  // Both names are in the same folder, so the rename replaces an older file of that name in one
  // step.
  if (::renameat(dir, part.c_str(), dir, file_name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(dir, part.c_str(), 0);
    return fail(write_error(err));
  }
  ::fsync(dir);
  if (events.finished) events.finished();
  return DownloadedFile{folder / file_name, written, hasher.finish()};
}

}  // namespace parlune::updater
