#pragma once
// An HTTPS client for the upload steps' tests: it answers as a small tus server and signed-upload
// backend would, records every request, and injects faults into the nth request of a method.
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio_upload/https_client.h"

namespace upload_test {

using parlune::Result;
using parlune::upload::HttpAnswer;
using parlune::upload::HttpRequest;

struct Fault {
  std::optional<long> status;   // answer this status instead (nothing is stored)
  bool no_answer = false;       // the request gets no answer (nothing is stored)
  bool lost_answer = false;     // the server stores the chunk, but its answer is lost
};

class FakeHttpsClient final : public parlune::upload::HttpsClient {
 public:
  struct Sent {
    std::string method;
    std::optional<uint64_t> offset;  // the PATCH's Upload-Offset
    uint64_t bytes = 0;              // body length
  };
  std::vector<Sent> sent;
  uint64_t held = 0;  // what the resumable store holds
  // Faults by method and number of that method's request (from 1).
  std::map<std::pair<std::string, int>, Fault> faults;

  Result<HttpAnswer> send(const HttpRequest& request) override {
    Sent record{request.method, std::nullopt, request.memory_body.size()};
    if (request.file_body) record.bytes = file_bytes(*request.file_body);
    for (const auto& header : request.headers) {
      if (header.starts_with("Upload-Offset: ")) record.offset = std::stoull(header.substr(15));
    }
    sent.push_back(record);
    const int nth = ++counts_[request.method];
    const auto fault = faults.find({request.method, nth});
    if (fault != faults.end() && fault->second.no_answer) return parlune::fail(std::string("Connection reset by peer"));
    if (fault != faults.end() && fault->second.status) return HttpAnswer{*fault->second.status, {}, {}, {}};

    HttpAnswer answer{200, {}, {}, {}};
    if (request.method == "POST" && request.url.ends_with("/storage/v1/upload/resumable")) {
      answer.status = 201;
      answer.location = "/storage/v1/upload/resumable/upload-1";
    } else if (request.method == "HEAD") {
      answer.upload_offset = std::to_string(held);
    } else if (request.method == "PATCH") {
      if (record.offset != held) return HttpAnswer{409, {}, {}, {}};
      held += record.bytes;
      answer.status = 204;
      answer.upload_offset = std::to_string(held);
    }
    if (fault != faults.end() && fault->second.lost_answer) return parlune::fail(std::string("Operation timed out"));
    return answer;
  }

  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& s : sent) out.push_back(s.method);
    return out;
  }

 private:
  static uint64_t file_bytes(const parlune::upload::FileBody& body) {
    char buffer[4096];
    uint64_t total = 0;
    for (ssize_t got; (got = ::read(body.fd, buffer, sizeof buffer)) > 0;) total += static_cast<uint64_t>(got);
    return total;
  }
  std::map<std::string, int> counts_;
};

// Hands the requests of one upload call to a client the test keeps.
class ClientOf final : public parlune::upload::HttpsClient {
 public:
  explicit ClientOf(parlune::upload::HttpsClient& to) : to_(to) {}
  Result<HttpAnswer> send(const HttpRequest& request) override { return to_.send(request); }

 private:
  parlune::upload::HttpsClient& to_;
};

}  // namespace upload_test
