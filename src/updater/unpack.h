#pragma once
// Unpacks a verified bundle (tar + gzip) into a new folder. Entries are outside input: an absolute
// path, a ".." component, a link that leads out of the folder, a hard link, a device node, a pipe or
// a socket refuses the whole bundle and removes what was written; nothing outside the folder is
// touched. Everything written is flushed to disk before the call returns.
#include <filesystem>

#include "common/result.h"

namespace parlune::updater {

// `target` must not exist yet; it is created.
Result<void> unpack_bundle(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace parlune::updater
