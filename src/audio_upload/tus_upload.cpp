/*
 * Creates an upload on the storage host, then reads the file chunk by chunk into one buffer and
 * delivers each chunk through run_attempts. A Chunk carries the position between the helpers:
 * ask_offset and send_chunk move its offset when the server confirms bytes, and the main loop
 * takes its next start from there. When a helper gives up for good it returns stopped, which ends
 * the retry loop, and leaves the reason in the shared abandon value.
 */
#include "audio_upload/tus_upload.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "audio_upload/retry_policy.h"
#include "audio_upload/upload_addresses.h"
#include "audio_upload/upload_constants.h"
#include "audio_upload/upload_text_rules.h"
#include "common/base64.h"
#include "common/safe_file.h"

namespace parlune::upload {
namespace {

// Port 443 is the https default and is left out; port 8443 would give "host:8443".
std::string host_with_port(const UploadHost& host) {
  return host.port == 443 ? host.host : host.host + ":" + std::to_string(host.port);
}

// The metadata the storage needs: a usable token (it becomes a header) and a relative object name.
std::optional<Abandon> check_metadata(const std::string& token, const std::string& storage_path) {
  // Runs before the token is put into a header, where a line break could start another header.
  if (token.size() > UPLOAD_TOKEN_MAX_BYTES || !is_safe_header_value(token)) {
    return Abandon{"the resumable credentials are not usable"};
  }
  // ".." is refused anywhere in the name, so "a..b.wav" is turned down as well as "../b.wav".
  if (storage_path.empty() || storage_path.size() > UPLOAD_STORAGE_PATH_MAX_BYTES ||
      storage_path.find("..") != std::string::npos || storage_path.front() == '/') {
    return Abandon{"the storage path is not usable"};
  }
  return std::nullopt;
}

// The creation request; the accepted upload location, or why there is none.
std::expected<std::string, Abandon> create_upload(HttpsClient& client, uint64_t size, const std::string& mime_type,
                                                  const std::string& token, const std::string& storage_path,
                                                  const UploadSettings& settings) {
  const std::string creation = "https://" + host_with_port(settings.storage) + std::string(UPLOAD_RESUMABLE_PATH);
  // tus separates the pairs by commas and each key from its value by a space; base64 contains
  // neither, so an object name with a comma or a space cannot break the list.
  const std::string metadata = fmt::format("bucketName {},objectName {},contentType {},cacheControl {}",
                                           base64::encode(UPLOAD_BUCKET), base64::encode(storage_path),
                                           base64::encode(mime_type), base64::encode(UPLOAD_CACHE_CONTROL));
  HttpRequest request;
  request.method = "POST";
  request.url = creation;
  request.headers = {"Tus-Resumable: 1.0.0", "Upload-Length: " + std::to_string(size), "Upload-Metadata: " + metadata,
                     "x-signature: " + token, "x-upsert: true", "Content-Type:"};
  auto created = client.send(request);
  if (!created) return std::unexpected(Abandon{"creation got no answer: " + created.error()});
  if (!is_2xx(created->status)) return std::unexpected(Abandon{"creation answered " + http_status_text(created->status)});
  if (!created->location) return std::unexpected(Abandon{"creation answered without a location"});
  // The location may be relative to the creation address. It is checked here because the token
  // goes out with each later HEAD and PATCH to it.
  auto location = validate_resume_location(*created->location, creation, settings);
  if (!location) return std::unexpected(Abandon{"the upload location was refused"});
  return *location;
}

// Where one chunk stands while it is delivered.
struct Chunk {
  std::span<const char> bytes;
  uint64_t offset = 0;  // where the server holds the file up to
  uint64_t end = 0;     // offset + the chunk's length: the most this client has sent
};

// Asks the server how much it holds before a later attempt. Done when the chunk is already there,
// stopped (with `abandon`) when the server holds part of it or claims more than was sent, else
// failed: the PATCH follows.
Attempt ask_offset(HttpsClient& client, const std::string& location, const std::string& token, Chunk& chunk,
                   std::optional<Abandon>& abandon) {
  HttpRequest head;
  head.method = "HEAD";
  head.url = location;
  head.headers = {"Tus-Resumable: 1.0.0", "x-signature: " + token};
  auto state = client.send(head);
  // A HEAD without a usable answer decides nothing: failed lets the caller send the PATCH from the
  // offset already known.
  if (!state || !is_2xx(state->status) || !state->upload_offset) return Attempt::failed;
  auto reported = parse_upload_offset(*state->upload_offset);
  if (!reported) return Attempt::failed;
  // Nothing past the chunk's end was ever sent, so a larger offset cannot be true.
  if (*reported > chunk.end) {
    abandon = Abandon{"the server reported more than was sent"};
    return Attempt::stopped;
  }
  // The earlier PATCH arrived in full although its answer was lost or was an error, so the chunk
  // is not sent again.
  if (*reported == chunk.end) {
    chunk.offset = *reported;
    return Attempt::done;
  }
  // The bytes in hand begin at chunk.offset, so a PATCH from any other position would not fit
  // them. For a chunk from 6291456 to 12582912, a report of 6291456 leads to the PATCH, 12582912
  // is done, and 8000000 gives up.
  if (*reported != chunk.offset) {
    abandon = Abandon{"the server holds part of a chunk"};
    return Attempt::stopped;
  }
  return Attempt::failed;
}

// One PATCH of the chunk from its offset.
Attempt send_chunk(HttpsClient& client, const std::string& location, const std::string& token, Chunk& chunk,
                   std::optional<Abandon>& abandon) {
  HttpRequest patch;
  patch.method = "PATCH";
  patch.url = location;
  patch.headers = {"Tus-Resumable: 1.0.0", "Upload-Offset: " + std::to_string(chunk.offset),
                   "Content-Type: application/offset+octet-stream", "x-signature: " + token};
  patch.memory_body = chunk.bytes;
  auto answer = client.send(patch);
  if (!answer) return Attempt::failed;
  // PATCH_RETRY accepts every status, so an error answer gives failed here and never stopped.
  if (!is_2xx(answer->status)) return failed_with(PATCH_RETRY, answer->status);
  // A 2xx answer without a readable Upload-Offset counts as the whole chunk.
  uint64_t next = chunk.end;
  if (answer->upload_offset) {
    if (auto reported = parse_upload_offset(*answer->upload_offset)) next = *reported;
  }
  // Accepting such an offset would leave the loop in upload_resumable on the same bytes, or send
  // it backwards.
  if (next <= chunk.offset) {
    abandon = Abandon{"the server reported an offset that does not move forward"};
    return Attempt::stopped;
  }
  // A PATCH can confirm at most the bytes it carried.
  if (next > chunk.end) {
    abandon = Abandon{"the server reported more than was sent"};
    return Attempt::stopped;
  }
  // This may lie short of chunk.end. If the server confirms 4000000 bytes of a first chunk of
  // 6291456, the chunk counts as done and the next one starts at 4000000.
  chunk.offset = next;
  return Attempt::done;
}

}  // namespace

// Works in a fixed order: check the metadata, create the upload, open the file, then deliver
// chunks until offset reaches size. An empty file never enters the loop and is complete once the
// creation has succeeded.
std::optional<Abandon> upload_resumable(HttpsClient& client, const std::filesystem::path& path, uint64_t size,
                                        const std::string& mime_type, const std::string& token,
                                        const std::string& storage_path, const UploadSettings& settings) {
  if (auto unusable = check_metadata(token, storage_path)) return unusable;
  auto location = create_upload(client, size, mime_type, token, storage_path, settings);
  if (!location) return location.error();

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Abandon{"the file could not be opened: " + errno_text(errno)};
  // Closes the descriptor on every return below, including those inside the read loop.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // Allocated once for the largest chunk and reused; a file smaller than a chunk gets a buffer of
  // its own size.
  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(size, UPLOAD_CHUNK_BYTES)));
  uint64_t offset = 0;
  while (offset < size) {
    const uint64_t length = std::min<uint64_t>(size - offset, UPLOAD_CHUNK_BYTES);
    // pread may return fewer bytes than asked, so it is repeated until the chunk is full. The
    // explicit position also makes a chunk that starts at a partly confirmed offset read from the
    // right place.
    for (uint64_t done = 0; done < length;) {
      const ssize_t got = ::pread(fd, buffer.data() + done, length - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Abandon{"the file could not be read: " + errno_text(errno)};
      // The creation request announced size bytes; a file that has become shorter can no longer
      // fill them.
      if (got == 0) return Abandon{"the file ended early"};
      done += static_cast<uint64_t>(got);
    }
    Chunk chunk{std::span<const char>(buffer.data(), static_cast<size_t>(length)), offset, offset + length};
    std::optional<Abandon> abandon;
    const bool delivered = run_attempts(PATCH_RETRY, settings, [&](int attempt) {
      if (attempt > 1) {
        const Attempt asked = ask_offset(client, *location, token, chunk, abandon);
        // Here failed means "not there yet, go on to the PATCH"; done and stopped settle the
        // attempt without sending the chunk.
        if (asked != Attempt::failed) return asked;
      }
      return send_chunk(client, *location, token, chunk, abandon);
    });
    // Looked at before delivered, because run_attempts returns false both for a stopped attempt
    // and for used up attempts; only the first kind has a reason of its own.
    if (abandon) return abandon;
    if (!delivered) return Abandon{fmt::format("the chunk at offset {} failed {} times", offset, UPLOAD_PATCH_ATTEMPTS)};
    offset = chunk.offset;
  }
  return std::nullopt;
}

// Accepts decimal digits after at most one plus sign. An empty text, a lone "+", a space or a
// minus sign gives none.
std::optional<uint64_t> parse_upload_offset(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap to a small, plausible offset.
    // With result 1844674407370955161 a digit of 5 gives exactly UINT64_MAX and passes, while a 6
    // is refused.
    if (result > (UINT64_MAX - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

}  // namespace parlune::upload
