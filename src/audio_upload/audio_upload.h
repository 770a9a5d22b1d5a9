#pragma once
// Upload of a meeting's audio file (or a compressed import part) to the backend's object storage: one
// signed PUT of the whole file, or the tus 1.0.0 resumable protocol in 6 MiB chunks for a large file
// when the page supplies the resumable credentials; then one completion request that starts the job.
#include <filesystem>
#include <functional>
#include <memory>

#include "audio_upload/https_client.h"
#include "audio_upload/upload_request.h"
#include "audio_upload/upload_settings.h"
#include "common/json.h"
#include "common/result.h"

namespace parlune::upload {

// Whether a canonical path is a finished compressed part of an audio import.
using CompressedPartCheck = std::function<bool(const std::filesystem::path& canonical)>;
// Makes the HTTPS client of one call (none when it cannot); the program's is libcurl.
using HttpsClientFactory = std::function<std::unique_ptr<HttpsClient>(const UploadSettings&)>;

// The command. Answers JSON null, or one error text for the user. The file is a finished import part,
// or a recording or upload file inside `recovery_folder`.
CommandResult upload_meeting_audio(const Result<std::filesystem::path>& recovery_folder,
                                   const MeetingUploadRequest& request, const UploadSettings& settings,
                                   const CompressedPartCheck& is_compressed_import_part,
                                   const HttpsClientFactory& make_client = {});

}  // namespace parlune::upload
