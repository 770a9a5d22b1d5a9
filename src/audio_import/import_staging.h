#pragma once
// Staging of audio files that the page sends in base64 chunks: one folder per import under the
// import root, the staged copy "source.{ext}" grown strictly in order, removal on request, and the
// sweep of imports left behind for more than a day.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "audio_import/import_cancels.h"
#include "common/result.h"

namespace parlune::audio_import {

// The import root (the local data folder joined with "audio-import"), or the path resolver's error.
using ImportRoot = Result<std::filesystem::path>;
ImportRoot audio_import_root();

// Commands. Each answers the JSON value or the user's sentence.
CommandResult begin_audio_import(const ImportRoot& root, std::string_view extension);
CommandResult append_audio_import_chunk(const ImportRoot& root, std::string_view id, uint64_t offset,
                                        std::string_view data);
// Removes a folder with everything inside it; answers whether it succeeded.
using TreeRemover = std::function<bool(const std::filesystem::path&)>;
bool remove_tree(const std::filesystem::path& dir);
CommandResult discard_audio_import(const ImportRoot& root, std::string_view id,
                                   ImportCancels& cancels = audio_import_cancels(),
                                   const TreeRemover& remover = remove_tree);

// The import folder of `id` (whether or not it exists); the id must parse as a UUID and is used as
// received.
Result<std::filesystem::path> audio_import_dir(const ImportRoot& root, std::string_view id);
// The staged copy inside an import folder: the first entry whose stem is "source".
Result<std::filesystem::path> find_import_source(const std::filesystem::path& dir);
// The ASCII letters and digits of `extension`, at most 8 (before lower-casing and the default).
std::string sanitize_import_extension(std::string_view extension);
// The staged copy's extension: the sanitised text in lower case, or "audio".
std::string staged_extension(std::string_view extension);

// Removes entries of the root that are folders (not links) last modified more than a day before
// `now`; everything else stays, and failures are ignored.
void sweep_stale_imports(const std::filesystem::path& root, std::chrono::system_clock::time_point now);

// Whether `canonical_path` (already made canonical by the caller) is a finished compressed part
// below the import root.
bool is_compressed_import_part(const ImportRoot& root, const std::filesystem::path& canonical_path);

}  // namespace parlune::audio_import
