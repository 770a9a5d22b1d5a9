#pragma once
// Upload of a meeting's audio file (or a compressed import part) to the backend's object storage: one
// signed PUT of the whole file, or the tus 1.0.0 resumable protocol in 6 MiB chunks for a large file
// when the page supplies the resumable credentials; then one completion request that starts the job.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace parlune::meeting {

inline constexpr uint64_t UPLOAD_SINGLE_REQUEST_MAX_BYTES = 6'291'456;
inline constexpr uint64_t UPLOAD_CHUNK_BYTES = 6'291'456;
inline constexpr int UPLOAD_PUT_ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds UPLOAD_PUT_PAUSES[] = {std::chrono::milliseconds(1'000),
                                                                 std::chrono::milliseconds(3'000)};
inline constexpr int UPLOAD_PATCH_ATTEMPTS = 5;
inline constexpr std::chrono::milliseconds UPLOAD_PATCH_PAUSES[] = {
    std::chrono::milliseconds(750), std::chrono::milliseconds(2'000), std::chrono::milliseconds(5'000),
    std::chrono::milliseconds(10'000)};
inline constexpr size_t UPLOAD_ERROR_EXCERPT_CHARS = 300;
// Answer bodies are read up to this size; the rest is dropped.
inline constexpr size_t UPLOAD_ANSWER_BODY_CAP = 64 * 1024;
inline constexpr size_t UPLOAD_TOKEN_MAX_BYTES = 8'192;
inline constexpr size_t UPLOAD_STORAGE_PATH_MAX_BYTES = 1'024;
inline constexpr std::string_view UPLOAD_BUCKET = "transcription-audio";
inline constexpr std::string_view UPLOAD_CACHE_CONTROL = "3600";
inline constexpr long UPLOAD_CONNECT_TIMEOUT_MS = 15'000;
inline constexpr long UPLOAD_TOTAL_TIMEOUT_MS = 2'700'000;

inline constexpr std::string_view UPLOAD_SIGN_PATH_PREFIX = "/storage/v1/object/upload/sign/";
inline constexpr std::string_view UPLOAD_COMPLETION_PATH = "/functions/v1/submit-transcription";
inline constexpr std::string_view UPLOAD_RESUMABLE_PATH = "/storage/v1/upload/resumable";
inline constexpr std::string_view UPLOAD_DEFAULT_STORAGE_HOST = "storage.parlune.app";

namespace upload_text {
inline constexpr std::string_view INVALID_REQUEST = "Parlune refused an invalid upload request.";
inline constexpr std::string_view SAFE_SUFFIX = " The original audio remains safe on this PC.";
inline constexpr std::string_view STORAGE_LIMIT = " The file is larger than the current storage limit.";
inline constexpr std::string_view SUBMIT_FAILED_CODE = "submit_failed";
inline constexpr std::string_view CLIENT_FAILED = "Parlune could not start its HTTPS client.";
}  // namespace upload_text

// The command's arguments.
struct MeetingUploadRequest {
  std::string path;
  std::string upload_url;
  std::string completion_url;
  std::string completion_token;
  std::string job_id;
  std::string mime_type;
  std::optional<std::string> upload_token;
  std::optional<std::string> storage_path;
};
// Reads the camelCase arguments with the bridge's error texts.
Result<MeetingUploadRequest> read_meeting_upload_request(const Json& args);

struct UploadHost {
  std::string host;
  uint16_t port = 443;
};

struct UploadSettings {
  UploadHost backend;  // the only host of the upload and completion addresses
  UploadHost storage;  // the resumable endpoint's host
  // Pauses between attempts (a plain sleep when unset).
  std::function<void(std::chrono::milliseconds)> pause;
#ifdef PARLUNE_TEST_HOOKS
  // Test builds only: a PEM file of extra certificate authorities the client trusts.
  std::string test_ca_file;
  // Test builds only: the backend of the build is plain http on this computer (the fake backend),
  // so its addresses may be http too; every other check stays.
  bool loopback_http = false;
#endif
  // The backend host of the build settings and the default storage host, port 443, real pauses.
  static UploadSettings defaults();
};

// Whether a canonical path is a finished compressed part of an audio import.
using CompressedPartCheck = std::function<bool(const std::filesystem::path& canonical)>;

// Initialises the HTTPS library once per process; the start-up calls it before any thread uploads.
void init_upload_client();

// The command. Answers JSON null, or one error text for the user.
CommandResult upload_meeting_audio(const Result<std::filesystem::path>& recovery_folder,
                                   const MeetingUploadRequest& request, const UploadSettings& settings,
                                   const CompressedPartCheck& is_compressed_import_part);

// Pieces of the command, exposed for their tests.
enum class UploadUrlKind { upload, completion };
// The address to send to, or "Invalid {} URL." / "Parlune refused an untrusted {} URL.".
Result<std::string> validate_upload_url(std::string_view text, UploadUrlKind kind, const UploadSettings& settings);
// The resolved upload location (absolute, or relative to `creation_url`), or none when refused.
std::optional<std::string> validate_resume_location(std::string_view location, std::string_view creation_url,
                                                    const UploadSettings& settings);
// "+"? digits, as an unsigned 64-bit number; nothing else.
std::optional<uint64_t> parse_upload_offset(std::string_view value);
// "503 Service Unavailable"; the client's placeholder for a code without a standard phrase.
std::string http_status_text(long status);
// The PUT's final error from its last error text.
std::string compose_put_error(std::string_view last_error);
// True when a header value holds no control character (tab allowed).
bool is_safe_header_value(std::string_view value);

}  // namespace parlune::meeting
