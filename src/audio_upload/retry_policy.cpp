/*
 * Runs a caller's attempt in a bounded loop with pauses in between and names the HTTP statuses
 * worth another try.
 */
#include "audio_upload/retry_policy.h"

namespace parlune::upload {

bool transient_status(long status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

bool any_status(long) { return true; }

bool run_attempts(const RetryPolicy& policy, const UploadSettings& settings, const std::function<Attempt(int)>& attempt) {
  for (int n = 1; n <= policy.attempts; ++n) {
    // Attempt 2 takes pauses[0], hence n - 2; an attempt past the end of the list starts without a
    // pause.
    if (n > 1 && static_cast<size_t>(n - 2) < policy.pauses.size()) pause_for(settings, policy.pauses[n - 2]);
    switch (attempt(n)) {
      case Attempt::done:
        return true;
      case Attempt::stopped:
        return false;
      case Attempt::failed:
        break;
    }
  }
  return false;
}

}  // namespace parlune::upload
