#pragma once
// One https GET with libcurl, streamed to a sink: certificates checked (the system store, or a test
// build's CA file), https only; redirects are capped and must stay on the host of the address asked
// for (else the fetch fails with texts::kForeignArtifact); no credential, cookie or netrc; a cap on
// the size, a ceiling on the whole transfer, and a limit on the time without progress.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"

namespace parlune::updater {

struct FetchRequest {
  std::string url;
  std::string ca_file;  // empty: the system's certificate store
  std::chrono::milliseconds stall{120'000};  // without a byte arriving
  std::chrono::seconds total{3 * 3600};
  uint64_t max_bytes = 0;
  long max_redirects = 5;
};

struct FetchSink {
  // Once, before the first byte (also for an empty body), with the announced length when known.
  std::function<void(std::optional<uint64_t> content_length)> start;
  // Each piece as it arrives; false stops the transfer with `error` as its failure.
  std::function<bool(std::span<const uint8_t> bytes, std::string& error)> data;
};

// Errors are the sentences of texts.h; only a real 404 says "404 Not Found".
Result<void> fetch(const FetchRequest& request, const FetchSink& sink);

// The whole body as text (for the manifest).
Result<std::string> fetch_text(const FetchRequest& request);

}  // namespace parlune::updater
