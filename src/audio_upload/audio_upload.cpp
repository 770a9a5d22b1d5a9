/*
 * Carries out one upload command: it resolves the file, checks both addresses and the header
 * values, sends the file, and then submits the transcription job. No client is made before those
 * checks pass, and the job is submitted only once one of the two ways of sending has succeeded.
 * One client serves the whole call. Errors end the call with their text, except a stopped
 * resumable upload, after which the signed PUT takes over.
 */
#include "audio_upload/audio_upload.h"

#include <system_error>

#include "audio_upload/curl_https_client.h"
#include "audio_upload/signed_put.h"
#include "audio_upload/transcription_submit.h"
#include "audio_upload/tus_upload.h"
#include "audio_upload/upload_addresses.h"
#include "audio_upload/upload_constants.h"
#include "audio_upload/upload_text_rules.h"
#include "common/log.h"
#include "meeting_capture/upload_support.h"

namespace fs = std::filesystem;

namespace parlune::upload {
namespace {

namespace support = meeting::upload_support;

Result<fs::path> resolve_upload_path(const Result<fs::path>& recovery_folder, std::string_view path,
                                     const CompressedPartCheck& is_compressed_import_part) {
  // Links and ".." are resolved before the check, and the resolved path is what gets returned. A
  // path that cannot be resolved or is no import part must pass the recovery folder's rules
  // instead.
  if (auto canonical = support::canonical_path(fs::path(path))) {
    if (is_compressed_import_part && is_compressed_import_part(*canonical)) return *canonical;
  }
  return support::resolve_recovery_file(recovery_folder, path);
}

}  // namespace

CommandResult upload_meeting_audio(const Result<fs::path>& recovery_folder, const MeetingUploadRequest& request,
                                   const UploadSettings& settings, const CompressedPartCheck& is_compressed_import_part,
                                   const HttpsClientFactory& make_client) {
  auto path = resolve_upload_path(recovery_folder, request.path, is_compressed_import_part);
  if (!path) return fail(path.error());
  auto upload_url = validate_upload_url(request.upload_url, UploadUrlKind::upload, settings);
  if (!upload_url) return fail(upload_url.error());
  auto completion_url = validate_upload_url(request.completion_url, UploadUrlKind::completion, settings);
  if (!completion_url) return fail(completion_url.error());
  // Values that become header lines must not be able to start another header.
  if (!is_safe_header_value(request.mime_type) || !is_safe_header_value(request.completion_token)) {
    return fail(std::string(upload_text::INVALID_REQUEST));
  }

  std::error_code error;
  const uint64_t size = fs::file_size(*path, error);
  if (error) return fail(support::recording_error_text(error));

  auto client = make_client ? make_client(settings) : make_curl_https_client(settings);
  if (!client) return fail(std::string(upload_text::CLIENT_FAILED));

  bool uploaded = false;
  // A file of exactly the limit still goes as one PUT, and so does a larger one if either
  // resumable credential is absent.
  if (size > UPLOAD_SINGLE_REQUEST_MAX_BYTES && request.upload_token && request.storage_path) {
    auto abandoned = upload_resumable(*client, *path, size, request.mime_type, *request.upload_token,
                                      *request.storage_path, settings);
    // Here a value means the upload was given up and an empty result means success, the reverse of
    // the Result checks around it.
    if (abandoned) {
      logf("Resumable upload stopped, sending the whole file instead: {}", abandoned->reason);
    } else {
      uploaded = true;
    }
  }
  if (!uploaded) {
    if (auto put = upload_signed_put(*client, *upload_url, *path, size, request.mime_type, settings); !put) {
      return fail(put.error());
    }
  }
  // An error from this step is answered although the file itself has already been sent.
  if (auto submitted = submit_transcription_job(*client, *completion_url, request.completion_token, request.job_id);
      !submitted) {
    return fail(submitted.error());
  }
  return Json(nullptr);
}

}  // namespace parlune::upload
