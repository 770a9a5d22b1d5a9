#pragma once
// Unpacks a verified bundle (tar + gzip) into a new folder. Entries are outside input: an absolute
// path, a ".." component, a link that leads out of the folder, a hard link, a device node, a pipe or
// a socket refuses the whole bundle and removes what was written; nothing outside the folder is
// touched. A signed bundle is bounded too: the number of entries, each file's size and the total
// are capped, and the free space is checked before anything is written. Whatever ends an unpack
// early (a refusal, a cap, a stop, a full disk) removes the folder again. Everything written is
// flushed to disk in one pass over its file system before the call returns.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/result.h"
#include "updater/minisign.h"

namespace parlune::updater {

// A few times what the program itself unpacks to (about 16 MiB in three files), so a bigger release
// still fits and a bundle that unpacks to gigabytes does not.
struct UnpackLimits {
  uint64_t max_total_bytes = 256ull << 20;  // the files' sizes together
  uint64_t max_entry_bytes = 128ull << 20;  // one file
  uint64_t max_entries = 10'000;            // files, folders and links
};

// Room left on the disk beyond what the bundle unpacks to.
inline constexpr uint64_t kFreeSpaceMargin = 4ull << 20;

struct UnpackOptions {
  UnpackLimits limits;
  // Set from another thread to stop between entries (and between a file's pieces).
  const std::atomic<bool>* stop = nullptr;
  // When set, the bytes read, to the end of the file, must hash to this (the hash that was
  // verified), or nothing is kept.
  std::optional<FileHash> expected_hash;
  // Asked before the unpacked folder is kept, and when the unpack fails: true when the bundle's
  // name no longer leads to the file being read; the unpack then fails with that, whatever else
  // happened.
  std::function<bool()> source_changed;
};

// Reads the bundle from `fd`, from its current offset to its end (a pipe too); `target` must not
// exist yet and is created.
Result<void> unpack_bundle(int fd, const std::filesystem::path& target, const UnpackOptions& options);

}  // namespace parlune::updater
