#include "updater/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "common/paths.h"
#include "common/safe_file.h"
#include "updater/texts.h"

namespace parlune::updater {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string write_error(int err) { return fmt::format(fmt::runtime(texts::kWriteFailed), std::strerror(err)); }

}  // namespace

Result<DownloadedFile> download_file(const FetchRequest& request, const fs::path& folder, const std::string& file_name,
                                     const DownloadEvents& events) {
  if (auto made = paths::create_private_dirs(folder); !made) return fail(fmt::format(fmt::runtime(texts::kWriteFailed), made.error()));
  ::chmod(folder.c_str(), 0700);
  const fs::path part = folder / (file_name + ".part");
  const fs::path final_path = folder / file_name;
  // What a download cut short by a kill left behind (one download runs at a time).
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".part") fs::remove(entry.path(), ec);
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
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
    if (Clock::now() - last_report >= kProgressInterval) flush_progress();
    return true;
  };
  auto fetched = fetch(request, sink);
  int sync_error = 0;
  if (fetched && ::fsync(fd) != 0) sync_error = errno;
  ::close(fd);
  if (!fetched || sync_error) {
    ::unlink(part.c_str());
    return fail(fetched ? write_error(sync_error) : fetched.error());
  }
  flush_progress();
  if (::rename(part.c_str(), final_path.c_str()) != 0) {
    int err = errno;
    ::unlink(part.c_str());
    return fail(write_error(err));
  }
  sync_directory(folder);
  if (events.finished) events.finished();
  return DownloadedFile{final_path, written, hasher.finish()};
}

}  // namespace parlune::updater
