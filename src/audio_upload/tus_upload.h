#pragma once
// The tus 1.0.0 resumable upload: a creation request on the storage host, then the file in chunks of
// 6 MiB, each PATCH retried by PATCH_RETRY after asking the server (HEAD) how much it already holds.
// Any failure abandons the attempt; the caller then sends the whole file by signed PUT.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "audio_upload/https_client.h"
#include "audio_upload/upload_settings.h"

namespace parlune::upload {

// Why a resumable attempt was given up (for the log only; the command does not report it).
struct Abandon {
  std::string reason;
};

// None when the whole file arrived, else why the attempt was abandoned.
std::optional<Abandon> upload_resumable(HttpsClient& client, const std::filesystem::path& path, uint64_t size,
                                        const std::string& mime_type, const std::string& token,
                                        const std::string& storage_path, const UploadSettings& settings);

// "+"? digits, as an unsigned 64-bit number; nothing else.
std::optional<uint64_t> parse_upload_offset(std::string_view value);

}  // namespace parlune::upload
