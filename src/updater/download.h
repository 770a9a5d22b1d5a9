#pragma once
// The bundle's download into the updates folder (this user's own, 0700, never a link): written and
// hashed as it streams, progress reported about 20 times a second with pieces that add up exactly
// to the bytes written. On any failure the partial file is removed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/result.h"
#include "updater/fetch.h"
#include "updater/minisign.h"

namespace parlune::updater {

struct DownloadEvents {
  std::function<void(std::optional<uint64_t> content_length)> started;
  std::function<void(uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

struct DownloadedFile {
  std::filesystem::path path;
  uint64_t size = 0;
  FileHash hash{};
};

inline constexpr std::chrono::milliseconds kProgressInterval{50};

// Downloads `request.url` to `folder`/`file_name` (via a ".part" name while it streams).
Result<DownloadedFile> download_file(const FetchRequest& request, const std::filesystem::path& folder,
                                     const std::string& file_name, const DownloadEvents& events);

}  // namespace parlune::updater
