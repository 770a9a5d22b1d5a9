#pragma once
// The HTTPS client of one upload call, behind a small interface: the upload steps say what to send,
// the client sends it. The program's client is libcurl (curl_https_client.h); tests script answers
// and faults with a client of their own.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace parlune::upload {

// A request body streamed from an open file, from its current position.
struct FileBody {
  int fd = -1;
  uint64_t size = 0;
};

struct HttpRequest {
  std::string method;                // "PUT", "POST", "PATCH" or "HEAD"
  std::string url;
  std::vector<std::string> headers;  // "Name: value", sent in this order; "Name:" suppresses a default header
  // The body: the file, or these bytes; neither means no body ("POST" then sends an empty one).
  const FileBody* file_body = nullptr;
  std::span<const char> memory_body;
  bool read_body = false;         // keep the answer's body (up to UPLOAD_ANSWER_BODY_CAP bytes)
  bool fresh_connection = false;  // a request that must go exactly once gets a connection of its own
};

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::optional<std::string> location;
  std::optional<std::string> upload_offset;  // absent when missing or given more than once
};

class HttpsClient {
 public:
  virtual ~HttpsClient() = default;
  // The answer, or the client's own text for why there was none (never containing the address).
  virtual Result<HttpAnswer> send(const HttpRequest& request) = 0;
};

inline bool is_2xx(long status) { return status >= 200 && status <= 299; }

}  // namespace parlune::upload
