/*
 * Sends a file as the body of one PUT through run_attempts and turns the last failure into the
 * message for the user. Each attempt opens the file, sends it and closes it again, and leaves its
 * outcome in variables captured by the lambda. Those are read only after the loop has ended, so a
 * later failure replaces the text of an earlier one.
 */
#include "audio_upload/signed_put.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "audio_upload/retry_policy.h"
#include "audio_upload/upload_constants.h"
#include "audio_upload/upload_text_rules.h"
#include "common/safe_file.h"
#include "meeting_capture/upload_support.h"

namespace parlune::upload {

namespace support = meeting::upload_support;

Result<void> upload_signed_put(HttpsClient& client, const std::string& url, const std::filesystem::path& path,
                               uint64_t size, const std::string& mime_type, const UploadSettings& settings) {
  std::string last_error;
  // Kept apart from last_error because the system's text is returned as it is, without the
  // sentences compose_put_error adds.
  std::optional<std::string> open_error;
  const bool uploaded = run_attempts(PUT_RETRY, settings, [&](int) {
    // A new descriptor starts at position zero, whatever an earlier send has read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      open_error = errno_text(errno);
      return Attempt::stopped;
    }
    const FileBody body{fd, size};
    HttpRequest request;
    request.method = "PUT";
    request.url = url;
    request.headers = {"Content-Type: " + mime_type, "Content-Length: " + std::to_string(size),
                       "Cache-Control: no-cache", "x-upsert: true"};
    request.file_body = &body;
    request.read_body = true;
    auto answer = client.send(request);
    ::close(fd);
    if (!answer) {
      last_error = answer.error();
      return Attempt::failed;
    }
    if (is_2xx(answer->status)) return Attempt::done;
    const std::string excerpt =
        support::utf8_prefix(support::utf8_lossy(answer->body), UPLOAD_ERROR_EXCERPT_CHARS);
    last_error =
        std::string(trim(fmt::format("Meeting upload failed ({}). {}", http_status_text(answer->status), excerpt)));
    // A 503 gives failed and leads to another try; a 403 gives stopped and ends the loop at once.
    return failed_with(PUT_RETRY, answer->status);
  });
  if (uploaded) return {};
  if (open_error) return fail(*open_error);
  return fail(compose_put_error(last_error));
}

std::string compose_put_error(std::string_view last_error) {
  const std::string_view last = trim(last_error);
  // Matched in lower case, so "Maximum size exceeded" also gets the storage limit sentence.
  const bool limit = ascii_lower(last).find("maximum") != std::string::npos;
  return std::string(trim(fmt::format("{}{}{}", last, limit ? upload_text::STORAGE_LIMIT : std::string_view(),
                                      upload_text::SAFE_SUFFIX)));
}

}  // namespace parlune::upload
