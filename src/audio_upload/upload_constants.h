#pragma once
// The fixed numbers and texts of the audio upload: one signed PUT of the whole file, or the tus 1.0.0
// resumable protocol in 6 MiB chunks, then one completion request that starts the job.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace parlune::upload {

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

}  // namespace parlune::upload
