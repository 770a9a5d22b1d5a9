/*
 * Implements the upload's HTTPS client on one libcurl easy handle. Each send resets the handle,
 * sets its options from the request, blocks until the transfer ends, and copies status, body and
 * two headers into the answer. File bodies are pulled from the caller's descriptor in the read
 * callback, and memory bodies are read in place, so both must stay valid until send returns.
 */
#include "audio_upload/curl_https_client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string_view>

#include "audio_upload/upload_constants.h"
#include "audio_upload/upload_text_rules.h"

namespace parlune::upload {
namespace {

// Returns the full count even when bytes are dropped, because libcurl takes a smaller count as a
// write error. With room for 10 bytes, a 50-byte piece adds 10 and still reports 50. A null user
// means the body is not wanted.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  if (body && body->size() < UPLOAD_ANSWER_BODY_CAP) {
    body->append(data, std::min(bytes, UPLOAD_ANSWER_BODY_CAP - body->size()));
  }
  return bytes;
}

// A file body is read 4,096 bytes at a time (as many reads as fill the client's send buffer); the
// file is never held whole.
size_t read_file_body(char* buffer, size_t size, size_t count, void* user) {
  const auto* file = static_cast<const FileBody*>(user);
  const size_t room = size * count;
  size_t filled = 0;
  while (filled < room) {
    const ssize_t got = ::read(file->fd, buffer + filled, std::min<size_t>(room - filled, 4096));
    if (got < 0 && errno == EINTR) continue;
    // Bytes already read are delivered first; if the error lasts, the next call has nothing filled
    // and aborts the transfer.
    if (got < 0) return filled > 0 ? filled : CURL_READFUNC_ABORT;
    // At the end of the file the count so far is returned; a count of 0 tells libcurl that the
    // body is over.
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  return filled;
}

int seek_file_body(void* user, curl_off_t offset, int origin) {
  const auto* file = static_cast<const FileBody*>(user);
  return ::lseek(file->fd, offset, origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

class CurlHttpsClient final : public HttpsClient {
 public:
  CurlHttpsClient(const UploadSettings& settings, CURL* handle) : settings_(settings), handle_(handle) {}
  ~CurlHttpsClient() override { curl_easy_cleanup(handle_); }
  // The object owns the handle, and a copy would clean it up a second time.
  CurlHttpsClient(const CurlHttpsClient&) = delete;
  CurlHttpsClient& operator=(const CurlHttpsClient&) = delete;

  Result<HttpAnswer> send(const HttpRequest& request) override {
    // Clears options left by the previous request, such as the NOBODY of a HEAD, but keeps open
    // connections for reuse.
    curl_easy_reset(handle_);
    // Starts zeroed so that transport_text can tell whether libcurl wrote a description.
    char error_buffer[CURL_ERROR_SIZE] = {};
    HttpAnswer answer;
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle_, CURLOPT_URL, request.url.c_str());
    const char* protocols = "https";
#ifdef PARLUNE_TEST_HOOKS
    if (settings_.loopback_http) protocols = "http,https";
#endif
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, protocols);
    // A redirect comes back to the caller as an ordinary answer with its 3xx status.
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, UPLOAD_CONNECT_TIMEOUT_MS);
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, UPLOAD_TOTAL_TIMEOUT_MS);
#ifdef PARLUNE_TEST_HOOKS
    if (!settings_.test_ca_file.empty()) curl_easy_setopt(handle_, CURLOPT_CAINFO, settings_.test_ca_file.c_str());
#endif
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, request.read_body ? &answer.body : nullptr);

    curl_slist* headers = nullptr;
    for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
    // The name without a value removes libcurl's own "Expect: 100-continue", which can hold back
    // the body while it waits for the server.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);

    const std::string_view method = request.method;
    // A file body wins if both kinds are set. UPLOAD makes the request a PUT unless CUSTOMREQUEST
    // below names another method.
    if (request.file_body) {
      curl_easy_setopt(handle_, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(handle_, CURLOPT_READFUNCTION, read_file_body);
      curl_easy_setopt(handle_, CURLOPT_READDATA, request.file_body);
      curl_easy_setopt(handle_, CURLOPT_SEEKFUNCTION, seek_file_body);
      curl_easy_setopt(handle_, CURLOPT_SEEKDATA, request.file_body);
      curl_easy_setopt(handle_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.file_body->size));
    } else if (!request.memory_body.empty() || method == "POST" || method == "PATCH") {
      // libcurl keeps this pointer and does not copy the bytes. An empty body is passed as "",
      // since with a null pointer libcurl would ask the read callback for data.
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, request.memory_body.empty() ? "" : request.memory_body.data());
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.memory_body.size()));
    } else if (method == "HEAD") {
      curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
    }
    // libcurl sends a request again by itself when a reused connection turns out closed; a request
    // that must go exactly once gets a connection of its own.
    if (request.fresh_connection) curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, 1L);
    // Replaces only the method word; how the body is sent was settled above. HEAD is left out
    // because NOBODY already produces it.
    if (method != "GET" && method != "HEAD") curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    const CURLcode code = curl_easy_perform(handle_);
    // libcurl does not copy the header list, so it is freed only after the transfer, and before
    // the error return so that a failure does not leak it.
    curl_slist_free_all(headers);
    if (code != CURLE_OK) return fail(transport_text(code, error_buffer, request.url));
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.location = header("Location");
    answer.upload_offset = header("Upload-Offset");
    return answer;
  }

 private:
  std::optional<std::string> header(const char* name) {
    curl_header* found = nullptr;
    // The -1 selects the last response in a series, so headers of an earlier interim response are
    // not used.
    if (curl_easy_header(handle_, name, 0, CURLH_HEADER, -1, &found) != CURLHE_OK || !found) return std::nullopt;
    if (found->amount != 1) return std::nullopt;
    return std::string(found->value ? found->value : "");
  }

  // The client's own description, unless it names the address (or its path): then the plain text of
  // the error code.
  static std::string transport_text(CURLcode code, const char* detail, std::string_view url) {
    std::string text = detail && *detail ? std::string(trim(detail)) : std::string(curl_easy_strerror(code));
    const std::string_view path = [&] {
      const auto scheme_end = url.find("://");
      // The search starts behind "://", so the path begins at the first slash after the host and
      // includes any query string.
      const auto path_start = url.find('/', scheme_end == std::string_view::npos ? 0 : scheme_end + 3);
      return path_start == std::string_view::npos ? std::string_view() : url.substr(path_start);
    }();
    // The empty path needs its own test: find of an empty string succeeds in every text and would
    // discard each description.
    if (text.find(url) != std::string::npos || (!path.empty() && text.find(path) != std::string::npos)) {
      text = curl_easy_strerror(code);
    }
    return text;
  }

  // A reference, so the caller's settings must outlive the client.
  const UploadSettings& settings_;
  CURL* handle_;
};

}  // namespace

void init_upload_client() {
  static std::once_flag once;
  // Threads that arrive during the first call wait for it, so no handle is made from a
  // half-initialised library.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::unique_ptr<HttpsClient> make_curl_https_client(const UploadSettings& settings) {
  init_upload_client();
  CURL* handle = curl_easy_init();
  // upload_meeting_audio answers an empty client with CLIENT_FAILED.
  if (!handle) return nullptr;
  return std::make_unique<CurlHttpsClient>(settings, handle);
}

}  // namespace parlune::upload
