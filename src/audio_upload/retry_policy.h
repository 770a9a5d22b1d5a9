#pragma once
// One way to retry a request: a number of attempts, the pause before each later attempt, and which
// failures are worth another attempt. The signed PUT and each resumable chunk use it with their own
// numbers.
#include <chrono>
#include <functional>
#include <span>

#include "audio_upload/upload_constants.h"
#include "audio_upload/upload_settings.h"

namespace parlune::upload {

struct RetryPolicy {
  int attempts = 1;
  std::span<const std::chrono::milliseconds> pauses;  // before attempts 2, 3, ...
  // Whether an answer with this status (outside 200 to 299) is tried again; a request without an
  // answer always is.
  bool (*retry_status)(long status) = nullptr;
};

// 408, 429 and 500 to 599: the server may take the same request later.
bool transient_status(long status);
bool any_status(long status);

// The whole file by signed PUT: 3 attempts, pauses of 1 s and 3 s, transient statuses only.
inline constexpr RetryPolicy PUT_RETRY{UPLOAD_PUT_ATTEMPTS, UPLOAD_PUT_PAUSES, transient_status};
// One resumable chunk: 5 attempts with pauses of 0.75, 2, 5 and 10 s; every failure is tried again,
// after the server was asked how much it holds.
inline constexpr RetryPolicy PATCH_RETRY{UPLOAD_PATCH_ATTEMPTS, UPLOAD_PATCH_PAUSES, any_status};

// What one attempt came to.
enum class Attempt {
  done,     // succeeded: no further attempt
  failed,   // failed in a way the policy may try again
  stopped,  // failed for good
};

// Runs `attempt(n)` for n = 1, 2, ... with the policy's pauses before each later attempt, until one
// is done or stopped or the attempts run out. True when one was done.
bool run_attempts(const RetryPolicy& policy, const UploadSettings& settings, const std::function<Attempt(int)>& attempt);

// The attempt's outcome for an answer with `status` (outside 200 to 299).
inline Attempt failed_with(const RetryPolicy& policy, long status) {
  return policy.retry_status && policy.retry_status(status) ? Attempt::failed : Attempt::stopped;
}

}  // namespace parlune::upload
