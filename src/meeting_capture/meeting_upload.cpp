/*
 * Sends a recording to the backend and then asks for its transcription. upload_meeting_audio
 * checks the path, both addresses and the header values before any request goes out. A large file
 * with resumable credentials is first sent in chunks; if that is abandoned, the whole file goes by
 * signed PUT instead, and the job is submitted only after one of the two succeeded. The requests
 * share one HttpsClient, which clears its options before each send but keeps its connections.
 * Sizes rest on a single measurement, so the file must not change during the call.
 */
#include "meeting_capture/meeting_upload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/json_args.h"
#include "common/service_addresses.h"
#include "common/log.h"
#include "common/safe_file.h"
#include "meeting_capture/upload_support.h"

namespace fs = std::filesystem;

namespace parlune::meeting {

using upload_support::utf8_lossy;

namespace {

// The result is a view into the argument, so a caller that trims a temporary must copy the result
// within the same expression, as the std::string(trim(...)) calls here do.
std::string_view trim(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char above 0x7F can have; hence the
  // cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// ---------------------------------------------------------------------------------------------
// Addresses

struct ParsedUrl {
  std::string url;  // the text to send
  std::string scheme, host, path;
  long port = 0;
  // Also set by a password or login options without a user name.
  bool has_user = false;
};

// An absent part and a failed read both give an empty string. The text is copied because libcurl's
// own copy has to be released with curl_free.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

std::optional<ParsedUrl> read_url(CURLU* url) {
  ParsedUrl parsed;
  parsed.url = url_part(url, CURLUPART_URL);
  parsed.scheme = url_part(url, CURLUPART_SCHEME);
  parsed.host = url_part(url, CURLUPART_HOST);
  parsed.path = url_part(url, CURLUPART_PATH);
  // With this flag an address that names no port reports its scheme's default, 443 for https, so
  // host_is can compare numbers. The result is 0 when there is no port to report.
  const std::string port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parsed.port = port.empty() ? 0 : std::strtol(port.c_str(), nullptr, 10);
  char* value = nullptr;
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    if (curl_url_get(url, part, &value, 0) == CURLUE_OK) {
      parsed.has_user = true;
      curl_free(value);
    }
  }
  // Without a full text or a scheme there is nothing to check or send, so the address counts as
  // unreadable.
  if (parsed.url.empty() || parsed.scheme.empty()) return std::nullopt;
  return parsed;
}

// Owns one libcurl URL handle. curl_url_cleanup accepts null, so the destructor needs no test for
// a failed curl_url.
struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
};

// The first flag lets schemes unknown to libcurl parse, so scheme_allowed can refuse them. The
// second keeps dot segments as written; without it "/a/../b" would arrive as "/b" and
// has_ambiguous_path could not see them.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

// Fails on a relative address, because there is no base to resolve it against;
// validate_resume_location relies on that to tell the two forms apart.
std::optional<ParsedUrl> parse_absolute(std::string_view text) {
  UrlHandle handle;
  if (!handle.url) return std::nullopt;
  if (curl_url_set(handle.url, CURLUPART_URL, std::string(text).c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
  return read_url(handle.url);
}

// Paths that a server could read as another path: dot segments, "." or "/" percent-encoded,
// backslashes (which some servers take for slashes).
bool has_ambiguous_path(std::string_view raw_text, std::string_view path) {
  // Backslashes are looked for in the text as received, up to the query or fragment, where they no
  // longer belong to the path.
  const std::string_view before_query = raw_text.substr(0, raw_text.find_first_of("?#"));
  if (before_query.find('\\') != std::string_view::npos) return true;
  // Lower-casing first lets one search find both "%2E" and "%2e".
  const std::string lower = ascii_lower(path);
  if (lower.find("%2e") != std::string::npos || lower.find("%2f") != std::string::npos) return true;
  size_t start = 0;
  // The comparison includes the end so that an empty last segment is visited too. For "/a/.."
  // start takes the values 0, 1 and 3, giving "", "a" and "..", and the last returns true.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

// Host names compare without regard to case, ports exactly. An address without a port matches one
// that spells out the default.
bool host_is(const ParsedUrl& url, const UploadHost& host) {
  return ascii_lower(url.host) == ascii_lower(host.host) && url.port == host.port;
}

// Expects a lower-cased host, and takes the IPv6 form with or without brackets. Its callers are
// compiled only with PARLUNE_TEST_HOOKS, hence maybe_unused.
[[maybe_unused]] bool is_loopback(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// https, or (test builds whose backend is the fake on this computer) http.
bool scheme_allowed(const ParsedUrl& url, [[maybe_unused]] const UploadSettings& settings) {
  if (url.scheme == "https") return true;
#ifdef PARLUNE_TEST_HOOKS
  if (settings.loopback_http && url.scheme == "http") return is_loopback(ascii_lower(url.host));
#endif
  return false;
}

// ---------------------------------------------------------------------------------------------
// HTTPS client: one easy handle per command call, so connections are reused between its requests.

struct Response {
  long status = 0;
  std::string body;  // at most UPLOAD_ANSWER_BODY_CAP bytes
  std::optional<std::string> location;
  std::optional<std::string> upload_offset;  // absent when missing or given more than once
};

// Borrows the descriptor: whoever opened it must keep it open until send returns, and close it
// afterwards.
struct FileBody {
  int fd = -1;
  uint64_t size = 0;
};

// Describes one request. The body pointers are borrowed and must stay valid until send returns. At
// most one body form is used, tested in the order file_body, memory_body, empty_post, head, so
// setting two silently drops the later one.
struct RequestSpec {
  const char* method = "GET";
  std::string url;
  std::vector<std::string> headers;
  const std::vector<char>* memory_body = nullptr;
  // Kept apart from the vector's size because the last chunk of a file usually fills only part of
  // the buffer.
  size_t memory_length = 0;
  const FileBody* file_body = nullptr;
  bool empty_post = false;
  bool head = false;
  bool read_body = false;
  bool fresh_connection = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  if (body && body->size() < UPLOAD_ANSWER_BODY_CAP) {
    body->append(data, std::min(bytes, UPLOAD_ANSWER_BODY_CAP - body->size()));
  }
  // Reports the full amount even when bytes were dropped at the cap or no body was wanted; libcurl
  // takes a smaller number as a write error and ends the transfer.
  return bytes;
}

// The PUT body is read from the file 4,096 bytes at a time (as many reads as fill the client's send
// buffer); the file is never held whole.
size_t read_file_body(char* buffer, size_t size, size_t count, void* user) {
  const auto* file = static_cast<const FileBody*>(user);
  const size_t room = size * count;
  size_t filled = 0;
  while (filled < room) {
    const ssize_t got = ::read(file->fd, buffer + filled, std::min<size_t>(room - filled, 4096));
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    // Bytes already in the buffer are handed over first, and the error is left for the next call;
    // with none, the transfer is aborted.
    if (got < 0) return filled > 0 ? filled : CURL_READFUNC_ABORT;
    // At the end of the file the loop stops; a result of 0 then tells libcurl that the body is
    // over.
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  return filled;
}

// libcurl calls this when it has to rewind the body, for example to send it again on another
// connection.
int seek_file_body(void* user, curl_off_t offset, int origin) {
  const auto* file = static_cast<const FileBody*>(user);
  return ::lseek(file->fd, offset, origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

// Wraps one libcurl easy handle for a run of requests made one after another. It keeps a reference
// to the settings, which must outlive it, and ok() has to be checked before the first send,
// because send uses the handle without testing it. Copying is ruled out since two owners would
// clean up the same handle.
class HttpsClient {
 public:
  explicit HttpsClient(const UploadSettings& settings) : settings_(settings), handle_(curl_easy_init()) {}
  ~HttpsClient() {
    if (handle_) curl_easy_cleanup(handle_);
  }
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;
  bool ok() const { return handle_ != nullptr; }

  // The answer, or the client's text for why there was none (never containing the address).
  Result<Response> send(const RequestSpec& spec) {
    // Drops the method, body and headers of the previous request but keeps open connections.
    // Without it, the method word of a PATCH would carry over to the request after it.
    curl_easy_reset(handle_);
    // Starts empty so that transport_text can tell when libcurl wrote no detail.
    char error_buffer[CURL_ERROR_SIZE] = {};
    Response response;
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle_, CURLOPT_URL, spec.url.c_str());
    const char* protocols = "https";
#ifdef PARLUNE_TEST_HOOKS
    if (settings_.loopback_http) protocols = "http,https";
#endif
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirects are not followed, so the tokens and the audio go just to the address in the spec.
    // A 3xx comes back as its status, which callers treat as a failure.
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes libcurl require that the certificate names the host being contacted.
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for timeouts, which does not go together with several
    // threads.
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, UPLOAD_CONNECT_TIMEOUT_MS);
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, UPLOAD_TOTAL_TIMEOUT_MS);
#ifdef PARLUNE_TEST_HOOKS
    if (!settings_.test_ca_file.empty()) curl_easy_setopt(handle_, CURLOPT_CAINFO, settings_.test_ca_file.c_str());
#endif
    // Set even when the body is not wanted, because libcurl's default would write it to standard
    // output.
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, spec.read_body ? &response.body : nullptr);

    curl_slist* headers = nullptr;
    for (const auto& header : spec.headers) headers = curl_slist_append(headers, header.c_str());
    // A header name with nothing after the colon removes the header. Otherwise libcurl may add
    // "Expect: 100-continue" to larger bodies and wait for the server before sending them.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);

    if (spec.file_body) {
      // Upload mode takes the body from the read callback and announces the size given below, so
      // the file is streamed.
      curl_easy_setopt(handle_, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(handle_, CURLOPT_READFUNCTION, read_file_body);
      curl_easy_setopt(handle_, CURLOPT_READDATA, spec.file_body);
      curl_easy_setopt(handle_, CURLOPT_SEEKFUNCTION, seek_file_body);
      curl_easy_setopt(handle_, CURLOPT_SEEKDATA, spec.file_body);
      curl_easy_setopt(handle_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(spec.file_body->size));
    } else if (spec.memory_body) {
      // libcurl does not copy these bytes, so the buffer must stay unchanged until the transfer
      // ends. The explicit length lets zero bytes through and limits a partly filled chunk.
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, spec.memory_body->data());
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec.memory_length));
    } else if (spec.empty_post) {
      // An explicit empty body of length 0; a POST without one would make libcurl ask the read
      // callback for data.
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    } else if (spec.head) {
      // Makes this a real HEAD request, in which libcurl does not wait for a body.
      curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
    }
    // libcurl sends a request again by itself when a reused connection turns out closed; a request
    // that must go exactly once gets a connection of its own.
    if (spec.fresh_connection) curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, 1L);
    // This option replaces just the method word, not the behaviour, so HEAD is left to
    // CURLOPT_NOBODY. A PATCH is thus a POST body sent under another word.
    if (std::string_view(spec.method) != "GET" && std::string_view(spec.method) != "HEAD") {
      curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, spec.method);
    }

    const CURLcode code = curl_easy_perform(handle_);
    // The list has to live until the transfer is over, and is released before the error return so
    // that both outcomes free it.
    curl_slist_free_all(headers);
    if (code != CURLE_OK) return fail(transport_text(code, error_buffer, spec.url));
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &response.status);
    response.location = header("Location");
    response.upload_offset = header("Upload-Offset");
    return response;
  }

 private:
  std::optional<std::string> header(const char* name) {
    curl_header* found = nullptr;
    if (curl_easy_header(handle_, name, 0, CURLH_HEADER, -1, &found) != CURLHE_OK || !found) return std::nullopt;
    // A header given more than once is ambiguous and counts as absent; this holds for Location as
    // well as Upload-Offset.
    if (found->amount != 1) return std::nullopt;
    // Copied because libcurl's header data does not survive the next transfer on the handle.
    return std::string(found->value ? found->value : "");
  }

  // Prefers libcurl's detailed text, but falls back to the general text for the code when the
  // detail quotes the address or its path, since these texts reach error answers and the log.
  static std::string transport_text(CURLcode code, const char* detail, std::string_view url) {
    std::string text = detail && *detail ? std::string(trim(detail)) : std::string(curl_easy_strerror(code));
    const std::string_view path = [&] {
      const auto scheme_end = url.find("://");
      const auto path_start = url.find('/', scheme_end == std::string_view::npos ? 0 : scheme_end + 3);
      return path_start == std::string_view::npos ? std::string_view() : url.substr(path_start);
    }();
    // An empty path must be left out, because it would be found in any text and would discard each
    // detail.
    if (text.find(url) != std::string::npos || (!path.empty() && text.find(path) != std::string::npos)) {
      text = curl_easy_strerror(code);
    }
    return text;
  }

  const UploadSettings& settings_;
  CURL* handle_;
};

std::string decimal(uint64_t value) { return std::to_string(value); }

// Blocks the calling thread between attempts, unless the settings bring their own way to wait.
void pause_for(const UploadSettings& settings, std::chrono::milliseconds pause) {
  if (settings.pause) {
    settings.pause(pause);
  } else {
    std::this_thread::sleep_for(pause);
  }
}

// ---------------------------------------------------------------------------------------------
// Signed PUT

Result<void> upload_signed_put(HttpsClient& client, const std::string& url, const fs::path& path, uint64_t size,
                               const std::string& mime_type, const UploadSettings& settings) {
  // Holds the latest failure only; when the attempts run out, the user sees the last reason, not
  // the first.
  std::string last_error;
  for (int attempt = 1; attempt <= UPLOAD_PUT_ATTEMPTS; ++attempt) {
    // The second attempt takes entry 0, so the table needs at least one entry fewer than there are
    // attempts.
    if (attempt > 1) pause_for(settings, UPLOAD_PUT_PAUSES[attempt - 2]);
    // Opened anew for each attempt so that the body starts at byte 0 again. A file that cannot be
    // opened ends the upload at once, as waiting is not expected to help.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(errno));
    FileBody body{fd, size};
    RequestSpec spec;
    spec.method = "PUT";
    spec.url = url;
    spec.headers = {"Content-Type: " + mime_type, "Content-Length: " + decimal(size), "Cache-Control: no-cache",
                    "x-upsert: true"};
    spec.file_body = &body;
    spec.read_body = true;
    auto answer = client.send(spec);
    ::close(fd);
    if (!answer) {
      // No answer at all, such as a broken connection or a timeout, is worth another attempt.
      last_error = answer.error();
      continue;
    }
    if (is_2xx(answer->status)) return {};
    // The answer may be cut at the cap in the middle of a character or not be UTF-8 at all, so it
    // is repaired before the excerpt is taken.
    const std::string excerpt = upload_support::utf8_prefix(utf8_lossy(answer->body), UPLOAD_ERROR_EXCERPT_CHARS);
    last_error = std::string(trim(fmt::format("Meeting upload failed ({}). {}", http_status_text(answer->status), excerpt)));
    const long s = answer->status;
    // Only timeouts, rate limits and server errors are tried again: 503 leads to another attempt,
    // while 403 ends the loop at the first.
    if (!(s == 408 || s == 429 || (s >= 500 && s <= 599))) break;
  }
  return fail(compose_put_error(last_error));
}

// ---------------------------------------------------------------------------------------------
// Resumable upload (tus 1.0.0). Any failure abandons it; the reason is only logged.

struct Abandon {
  // Goes to the log when the upload falls back to the signed PUT; it is not part of the command's
  // answer.
  std::string reason;
};

// Leaves out 443, the default for https: "h" with 443 stays "h", with 8443 it becomes "h:8443".
std::string host_with_port(const UploadHost& host) {
  return host.port == 443 ? host.host : host.host + ":" + std::to_string(host.port);
}

// The result reads the other way round from Result: nothing means the whole file arrived, a value
// means the caller has to send it another way.
std::optional<Abandon> upload_resumable(HttpsClient& client, const fs::path& path, uint64_t size,
                                        const std::string& mime_type, const std::string& token,
                                        const std::string& storage_path, const UploadSettings& settings) {
  // The token becomes a header line in the requests below, so it is checked before the first of
  // them is built.
  if (token.size() > UPLOAD_TOKEN_MAX_BYTES || !is_safe_header_value(token)) {
    return Abandon{"the resumable credentials are not usable"};
  }
  // The test for empty comes first because front() needs a character. Two dots are refused
  // anywhere, even in a name such as "a..b".
  if (storage_path.empty() || storage_path.size() > UPLOAD_STORAGE_PATH_MAX_BYTES ||
      storage_path.find("..") != std::string::npos || storage_path.front() == '/') {
    return Abandon{"the storage path is not usable"};
  }
  const std::string creation = "https://" + host_with_port(settings.storage) + std::string(UPLOAD_RESUMABLE_PATH);
  // The tus protocol separates metadata pairs by commas and key from value by a space; base64
  // keeps such characters in a value from splitting the list.
  const std::string metadata = fmt::format("bucketName {},objectName {},contentType {},cacheControl {}",
                                           base64::encode(UPLOAD_BUCKET), base64::encode(storage_path),
                                           base64::encode(mime_type), base64::encode(UPLOAD_CACHE_CONTROL));
  RequestSpec create;
  create.method = "POST";
  create.url = creation;
  // The bare "Content-Type:" at the end removes the form type that libcurl otherwise adds to a
  // POST.
  create.headers = {"Tus-Resumable: 1.0.0", "Upload-Length: " + decimal(size), "Upload-Metadata: " + metadata,
                    "x-signature: " + token, "x-upsert: true", "Content-Type:"};
  create.empty_post = true;
  auto created = client.send(create);
  if (!created) return Abandon{"creation got no answer: " + created.error()};
  if (!is_2xx(created->status)) return Abandon{"creation answered " + http_status_text(created->status)};
  if (!created->location) return Abandon{"creation answered without a location"};
  // The later requests carry the token to this address, so it is checked before anything is sent
  // there.
  auto location = validate_resume_location(*created->location, creation, settings);
  if (!location) return Abandon{"the upload location was refused"};

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Abandon{"the file could not be opened: " + errno_text(errno)};
  // Closes the descriptor on each of the many ways out of the loop below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // One buffer serves the whole upload. If a chunk were 4 bytes and the file 10, the chunks would
  // be 0 to 4, 4 to 8 and 8 to 10, the last filling just half of it.
  std::vector<char> chunk(static_cast<size_t>(std::min<uint64_t>(size, UPLOAD_CHUNK_BYTES)));
  uint64_t offset = 0;
  while (offset < size) {
    const uint64_t length = std::min<uint64_t>(size - offset, UPLOAD_CHUNK_BYTES);
    const uint64_t chunk_end = offset + length;
    // pread may return less than asked, so it repeats until the chunk is full. It reads at an
    // absolute position, so the data follows offset wherever the server's answer moved it.
    for (uint64_t done = 0; done < length;) {
      const ssize_t got = ::pread(fd, chunk.data() + done, length - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Abandon{"the file could not be read: " + errno_text(errno)};
      // The file is shorter than when it was measured, so the length announced at creation can no
      // longer be met.
      if (got == 0) return Abandon{"the file ended early"};
      done += static_cast<uint64_t>(got);
    }
    bool delivered = false;
    for (int attempt = 1; attempt <= UPLOAD_PATCH_ATTEMPTS && !delivered; ++attempt) {
      if (attempt > 1) {
        pause_for(settings, UPLOAD_PATCH_PAUSES[attempt - 2]);
        // A PATCH may have arrived although its answer was lost, so before sending again the
        // server is asked how much it holds. If this question fails or brings no readable offset,
        // the chunk is simply sent again.
        RequestSpec head;
        head.method = "HEAD";
        head.url = *location;
        head.headers = {"Tus-Resumable: 1.0.0", "x-signature: " + token};
        head.head = true;
        auto state = client.send(head);
        if (state && is_2xx(state->status) && state->upload_offset) {
          if (auto reported = parse_upload_offset(*state->upload_offset)) {
            if (*reported > size) return Abandon{"the server reported an offset beyond the file"};
            // With offset 4, chunk end 8 and size 10, a report of 8 means delivered, 4 means send
            // the chunk again, 6 abandons the upload, and 11 was already refused above.
            if (*reported >= chunk_end) {
              offset = *reported;
              delivered = true;
              break;
            }
            if (*reported != offset) return Abandon{"the server holds part of a chunk"};
          }
        }
      }
      RequestSpec patch;
      patch.method = "PATCH";
      patch.url = *location;
      patch.headers = {"Tus-Resumable: 1.0.0", "Upload-Offset: " + decimal(offset),
                       "Content-Type: application/offset+octet-stream", "x-signature: " + token};
      // The buffer is lent to libcurl and must not be refilled before send returns.
      patch.memory_body = &chunk;
      patch.memory_length = static_cast<size_t>(length);
      auto answer = client.send(patch);
      // Both a missing answer and any status outside 2xx use up one attempt, without the
      // distinction that the signed PUT makes.
      if (!answer || !is_2xx(answer->status)) continue;
      // Without a readable offset in the answer, a 2xx is taken to mean that the whole chunk was
      // stored.
      uint64_t next = chunk_end;
      if (answer->upload_offset) {
        if (auto reported = parse_upload_offset(*answer->upload_offset)) next = *reported;
      }
      // Each accepted chunk has to move offset forward, otherwise the outer loop might never end.
      // A smaller step is allowed: after 4 to 8 with an answer of 6, the next chunk is read from
      // 6.
      if (next <= offset) return Abandon{"the server reported an offset that does not move forward"};
      if (next > size) return Abandon{"the server reported an offset beyond the file"};
      offset = next;
      delivered = true;
    }
    if (!delivered) return Abandon{fmt::format("the chunk at offset {} failed {} times", offset, UPLOAD_PATCH_ATTEMPTS)};
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Completion

Result<void> submit_transcription_job(HttpsClient& client, const std::string& url, const std::string& token,
                                      const std::string& job_id) {
  Json body = Json::object();
  body["jobId"] = job_id;
  const std::string text = body.dump();
  // Copied into a vector because RequestSpec borrows its memory body in that form; it lives until
  // send has returned.
  const std::vector<char> bytes(text.begin(), text.end());
  RequestSpec spec;
  spec.method = "POST";
  spec.url = url;
  // The token enters a header line here unchecked; upload_meeting_audio has already passed it
  // through is_safe_header_value.
  spec.headers = {"Content-Type: application/json", "x-parlune-job-token: " + token};
  spec.memory_body = &bytes;
  spec.memory_length = bytes.size();
  spec.read_body = true;
  // Starting the job must not happen twice, so there is no retry loop here and the request gets
  // its own connection.
  spec.fresh_connection = true;
  auto answer = client.send(spec);
  if (!answer) return fail(answer.error());
  if (is_2xx(answer->status)) return {};
  std::string code(upload_text::SUBMIT_FAILED_CODE);
  // With false as the last argument a malformed body gives a discarded value instead of an
  // exception. That is not an object, so the default code stays in the message.
  const Json parsed = Json::parse(answer->body, nullptr, false);
  if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string()) {
    code = parsed["error"].get<std::string>();
  }
  return fail(fmt::format(
      "Meeting transcription could not start ({}, {}). Your original recording is saved on this device; retry.",
      http_status_text(answer->status), code));
}

Result<fs::path> resolve_upload_path(const Result<fs::path>& recovery_folder, std::string_view path,
                                     const CompressedPartCheck& is_compressed_import_part) {
  // The check sees the canonical path, with links resolved, and that same path is what gets
  // uploaded. A file it does not accept, or an empty check, leaves the recovery folder rules to
  // decide.
  if (auto canonical = upload_support::canonical_path(fs::path(path))) {
    if (is_compressed_import_part && is_compressed_import_part(*canonical)) return *canonical;
  }
  return upload_support::resolve_recovery_file(recovery_folder, path);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Result<MeetingUploadRequest> read_meeting_upload_request(const Json& args) {
  ArgReader reader("upload_meeting_audio", args);
  MeetingUploadRequest request;
  const auto take = [&](std::string_view key, std::string& into) -> Result<void> {
    auto value = reader.string(key);
    if (!value) return fail(value.error());
    into = std::move(*value);
    return {};
  };
  // Required fields are read in this order and the first bad one ends the reading, so its error is
  // the one reported. The first pair spells out its type because the braced ones take theirs from
  // it.
  for (auto [key, field] : {std::pair<std::string_view, std::string*>{"path", &request.path},
                            {"uploadUrl", &request.upload_url},
                            {"completionUrl", &request.completion_url},
                            {"completionToken", &request.completion_token},
                            {"jobId", &request.job_id},
                            {"mimeType", &request.mime_type}}) {
    if (auto done = take(key, *field); !done) return fail(done.error());
  }
  // These two may be absent without an error; upload_meeting_audio then uses the signed PUT
  // whatever the file's size.
  auto token = reader.opt_string("uploadToken");
  if (!token) return fail(token.error());
  auto storage = reader.opt_string("storagePath");
  if (!storage) return fail(storage.error());
  request.upload_token = std::move(*token);
  request.storage_path = std::move(*storage);
  return request;
}

UploadSettings UploadSettings::defaults() {
  UploadSettings settings;
  // Stays in force when the configured backend address cannot be parsed.
  settings.backend.host = "localhost";
  if (auto parsed = parse_absolute(backend_url())) {
    settings.backend.host = parsed->host;
    settings.backend.port = static_cast<uint16_t>(parsed->port);
#ifdef PARLUNE_TEST_HOOKS
    // Plain http is opened up only when the backend itself is an http address on this computer.
    settings.loopback_http = parsed->scheme == "http" && is_loopback(ascii_lower(parsed->host));
#endif
  }
  settings.storage.host = std::string(UPLOAD_DEFAULT_STORAGE_HOST);
  settings.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return settings;
}

void init_upload_client() {
  // The once flag lets several uploads start at the same time while global initialisation runs a
  // single time. It has to come before the first HttpsClient is made.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_safe_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Without the cast, bytes from 0x80 up could be negative and would count as control
    // characters. They pass here, as does a tab; carriage return, line feed and DEL do not. An
    // empty value passes too.
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// Text that cannot be parsed is called invalid, while a readable address that breaks a rule is
// refused as untrusted. The upload path needs a fixed beginning, the completion path must match in
// full.
Result<std::string> validate_upload_url(std::string_view text, UploadUrlKind kind, const UploadSettings& settings) {
  const std::string_view word = kind == UploadUrlKind::upload ? "upload" : "completion";
  auto parsed = parse_absolute(text);
  if (!parsed) return fail(fmt::format("Invalid {} URL.", word));
  const bool path_ok = kind == UploadUrlKind::upload ? parsed->path.starts_with(UPLOAD_SIGN_PATH_PREFIX)
                                                     : parsed->path == UPLOAD_COMPLETION_PATH;
  if (!scheme_allowed(*parsed, settings) || parsed->has_user || !host_is(*parsed, settings.backend) || !path_ok ||
      has_ambiguous_path(text, parsed->path)) {
    return fail(fmt::format("Parlune refused an untrusted {} URL.", word));
  }
  // Returns libcurl's own reading of the address, so what is sent is what was checked, not the raw
  // text.
  return parsed->url;
}

std::optional<std::string> validate_resume_location(std::string_view location, std::string_view creation_url,
                                                    const UploadSettings& settings) {
  const std::string_view value = trim(location);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    // Visible ASCII and tab only; a space inside the value, a control character or a byte above
    // 0x7E refuses the location.
    if (!(b == '\t' || (b >= 0x21 && b <= 0x7E))) return std::nullopt;
  }
  auto parsed = parse_absolute(value);
  if (!parsed) {
    UrlHandle handle;
    if (!handle.url) return std::nullopt;
    if (curl_url_set(handle.url, CURLUPART_URL, std::string(creation_url).c_str(), kParseFlags) != CURLUE_OK) {
      return std::nullopt;
    }
    if (curl_url_set(handle.url, CURLUPART_URL, std::string(value).c_str(), kParseFlags) != CURLUE_OK) {
      return std::nullopt;
    }
    parsed = read_url(handle.url);
    if (!parsed) return std::nullopt;
  }
  // The added slash makes the match end at a segment border, so a longer name that merely begins
  // with the same text does not pass.
  const std::string prefix = std::string(UPLOAD_RESUMABLE_PATH) + "/";
  const bool host_ok = host_is(*parsed, settings.backend) || host_is(*parsed, settings.storage);
  if (!scheme_allowed(*parsed, settings) || parsed->has_user || !host_ok || !parsed->path.starts_with(prefix) ||
      has_ambiguous_path(value, parsed->path)) {
    return std::nullopt;
  }
  return parsed->url;
}

// Accepts digits with at most one leading plus: "+5" gives 5, while "", "+", "-1" and "5 " give
// nothing. Callers treat nothing as if the header were missing.
std::optional<uint64_t> parse_upload_offset(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since afterwards the value would already have wrapped. At
    // 1844674407370955161 a next digit of 5 still fits, giving UINT64_MAX, and 6 is refused.
    if (result > (UINT64_MAX - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

std::string http_status_text(long status) {
  static const std::pair<long, const char*> phrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  // 404 gives "404 Not Found". A code outside the table still gets a text, padded to three digits:
  // 599 gives "599 <unknown status code>".
  for (const auto& [code, phrase] : phrases) {
    if (code == status) return fmt::format("{} {}", status, phrase);
  }
  return fmt::format("{:03} <unknown status code>", status);
}

std::string compose_put_error(std::string_view last_error) {
  const std::string_view last = trim(last_error);
  // A storage refusal is recognised by the word "maximum" in any letter case, and then the note
  // about the limit is added.
  const bool limit = ascii_lower(last).find("maximum") != std::string::npos;
  // Nothing is put between the parts, so the constants have to bring their own spacing; the outer
  // trim removes what is left over when the error is empty.
  return std::string(trim(fmt::format("{}{}{}", last, limit ? upload_text::STORAGE_LIMIT : std::string_view(),
                                      upload_text::SAFE_SUFFIX)));
}

CommandResult upload_meeting_audio(const Result<fs::path>& recovery_folder, const MeetingUploadRequest& request,
                                   const UploadSettings& settings, const CompressedPartCheck& is_compressed_import_part) {
  // Path and addresses are settled first, so a refused request costs no connection and leaves the
  // server untouched.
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
  // The size goes into the Content-Length of the PUT, the length announced for the resumable
  // upload and the end of its chunk loop.
  const uint64_t size = fs::file_size(*path, error);
  if (error) return fail(upload_support::recording_error_text(error));

  init_upload_client();
  HttpsClient client(settings);
  if (!client.ok()) return fail(std::string(upload_text::CLIENT_FAILED));

  bool uploaded = false;
  // A file of exactly the limit still goes as a single PUT. Both optional credentials must be
  // present for the chunked way.
  if (size > UPLOAD_SINGLE_REQUEST_MAX_BYTES && request.upload_token && request.storage_path) {
    auto abandoned = upload_resumable(client, *path, size, request.mime_type, *request.upload_token,
                                      *request.storage_path, settings);
    if (abandoned) {
      // Not an error for the user: the signed PUT below starts over with the entire file, whatever
      // the chunks had delivered.
      logf("Resumable upload stopped, sending the whole file instead: {}", abandoned->reason);
    } else {
      uploaded = true;
    }
  }
  if (!uploaded) {
    if (auto put = upload_signed_put(client, *upload_url, *path, size, request.mime_type, settings); !put) {
      return fail(put.error());
    }
  }
  // If this fails, the audio has already been delivered but the command still reports an error;
  // calling it again repeats the upload as well.
  if (auto submitted = submit_transcription_job(client, *completion_url, request.completion_token, request.job_id);
      !submitted) {
    return fail(submitted.error());
  }
  return Json(nullptr);
}

}  // namespace parlune::meeting
