/*
 * Runs an https GET on one curl handle, following redirects in its own loop. Each hop gets a fresh
 * Transfer, which the curl callbacks fill while curl_easy_perform runs: on_write passes body bytes
 * to the sink, on_progress watches for a stall. When the callbacks stop a transfer they leave the
 * reason in it, and fetch() reads that before curl's own code. The time limit for the whole fetch
 * spans all hops.
 */
#include "updater/fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "common/build_settings.h"
#include "updater/manifest.h"
#include "updater/texts.h"

namespace parlune::updater {
namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  const FetchRequest* request = nullptr;
  const FetchSink* sink = nullptr;
  CURL* handle = nullptr;
  bool started = false;
  uint64_t received = 0;
  // Starts at -1 so that the first callback, even with 0 bytes, counts as a change and starts the
  // stall clock.
  curl_off_t last_now = -1;
  Clock::time_point last_progress = Clock::now();
  bool stalled = false;
  bool too_large = false;
  std::string sink_error;
  std::optional<bool> redirect;  // whether this response is a redirect, once its status is known

  // Asked when the first body bytes arrive; the status line is complete by then, so the answer can
  // be kept for the rest of the response.
  bool is_redirect() {
    if (!redirect) {
      long status = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
      redirect = status >= 300 && status < 400;
    }
    return *redirect;
  }

  void start() {
    // Called for each piece and once more after a good transfer, so an empty body is announced
    // too; the flag lets the sink hear it once.
    if (started) return;
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (sink->start) sink->start(length >= 0 ? std::optional<uint64_t>(uint64_t(length)) : std::nullopt);
  }
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Returning n tells curl that the bytes were taken. They are not added to received, so they do
  // not use up max_bytes.
  if (t->is_redirect()) return n;  // a redirect's own body is nobody's data
  t->start();
  t->received += n;
  // Checked before the sink sees the piece: with a cap of 1000 and two pieces of 600, the second
  // makes 1200 and is refused. This also covers responses that announce no length; 0 means no cap.
  if (t->request->max_bytes && t->received > t->request->max_bytes) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->sink->data && !t->sink->data(std::span(reinterpret_cast<const uint8_t*>(data), n), t->sink_error))
    return CURL_WRITEFUNC_ERROR;
  return n;
}

// curl calls this about once a second even when nothing arrives, which is what lets a silent
// connection be noticed. A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto at = Clock::now();
  if (now != t->last_now) {
    t->last_now = now;
    t->last_progress = at;
    return 0;
  }
  if (at - t->last_progress > t->request->stall) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Stalls, the size cap and sink errors found by the callbacks are handled before this is called. A
// code not listed here counts as an unreachable server.
std::string error_for(CURLcode rc, long status) {
  switch (rc) {
    case CURLE_HTTP_RETURNED_ERROR:
      return status == 404 ? texts::kNotFound : texts::kServerError;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return texts::kCertificate;
    case CURLE_PARTIAL_FILE:
      return texts::kTruncated;
    case CURLE_FILESIZE_EXCEEDED:
      return texts::kTooLarge;
    case CURLE_OPERATION_TIMEDOUT:
      return texts::kStalled;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return texts::kForeignArtifact;
    case CURLE_TOO_MANY_REDIRECTS:
      return texts::kServerError;
    default:
      return texts::kUnreachable;
  }
}

}  // namespace

Result<void> fetch(const FetchRequest& request, const FetchSink& sink) {
  init_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return fail(texts::kUnreachable);
  CURL* h = handle.get();
  const std::string agent = std::string("Parlune/") + build::version();
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed here, one at a time, so that each can be held to the host first asked.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  // Keeps curl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A status of 400 or above makes the transfer fail, so an error page does not reach the sink as
  // data.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.stall.count()));
  if (request.max_bytes) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  const auto deadline = Clock::now() + request.total;
  std::string url = request.url;
  for (long redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Zero must not reach CURLOPT_TIMEOUT_MS, where it means no limit. With a total of 10 s and 4
    // s spent on the first hop, the next gets 6000 ms.
    if (left.count() <= 0) return fail(texts::kStalled);
    Transfer t;
    t.request = &request;
    t.sink = &sink;
    t.handle = h;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    const CURLcode rc = curl_easy_perform(h);
    // For these cases curl reports only an aborted transfer or a write error, so the callbacks'
    // own reasons go first.
    if (t.stalled) return fail(texts::kStalled);
    if (t.too_large) return fail(texts::kTooLarge);
    if (!t.sink_error.empty()) return fail(t.sink_error);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) return fail(error_for(rc, status));
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      if (!location) return fail(texts::kServerError);
      // Whatever comes from another host, or over anything but https, is not the update server's.
      if (!on_home_host(location, request.url)) return fail(texts::kForeignArtifact);
      // With a maximum of 5, the fifth redirect arrives with redirects at 4 and is followed; the
      // sixth fails.
      if (redirects >= request.max_redirects) return fail(texts::kServerError);
      // The text belongs to the curl handle, so it is copied before the next request.
      url = location;
      continue;
    }
    t.start();
    return {};
  }
}

Result<std::string> fetch_text(const FetchRequest& request) {
  std::string body;
  FetchSink sink;
  sink.data = [&](std::span<const uint8_t> bytes, std::string&) {
    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  };
  auto done = fetch(request, sink);
  // On failure the text collected so far is dropped, so callers do not get a partial body.
  if (!done) return fail(done.error());
  return body;
}

}  // namespace parlune::updater
