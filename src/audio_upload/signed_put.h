#pragma once
// The whole file in one signed PUT, retried by PUT_RETRY.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "audio_upload/https_client.h"
#include "audio_upload/upload_settings.h"
#include "common/result.h"

namespace parlune::upload {

// Success, the system's text when the file cannot be opened, or the composed error of the last
// attempt ("Meeting upload failed (503 Service Unavailable). ... The original audio remains safe on
// this PC.").
Result<void> upload_signed_put(HttpsClient& client, const std::string& url, const std::filesystem::path& path,
                               uint64_t size, const std::string& mime_type, const UploadSettings& settings);

// The PUT's final error from its last error text.
std::string compose_put_error(std::string_view last_error);

}  // namespace parlune::upload
