#pragma once
// The process-wide meeting capture state: the running recording, the count of live capture threads
// and the closing flag that the exit path sets.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "meeting_capture/capture_session.h"

namespace parlune::meeting {

inline constexpr std::chrono::milliseconds EXIT_POLL_INTERVAL{50};

class MeetingCaptureManager {
 public:
  MeetingCaptureManager() : live_capture_threads(std::make_shared<std::atomic<uint64_t>>(0)) {}

  // Raised just before a capture thread starts, lowered when its work has ended (LiveThreadGuard).
  std::shared_ptr<std::atomic<uint64_t>> live_capture_threads;
  // Set by the first exit request; never cleared.
  std::atomic<bool> closing{false};
  // Guards `session`.
  std::mutex mutex;
  std::optional<CaptureSession> session;

  uint64_t live_threads() const { return live_capture_threads->load(); }
};

// Holds one share of the live-thread count; dropping it lowers the count by one.
class LiveThreadGuard {
 public:
  explicit LiveThreadGuard(std::shared_ptr<std::atomic<uint64_t>> counter) : counter_(std::move(counter)) {}
  ~LiveThreadGuard() {
    if (counter_) counter_->fetch_sub(1);
  }
  LiveThreadGuard(LiveThreadGuard&& other) noexcept = default;
  LiveThreadGuard(const LiveThreadGuard&) = delete;
  LiveThreadGuard& operator=(const LiveThreadGuard&) = delete;

 private:
  std::shared_ptr<std::atomic<uint64_t>> counter_;
};

// Asks a running recording to finish, then waits (without any lock) until no capture thread is alive.
void finish_capture_for_exit(MeetingCaptureManager& manager);

// The held-back exit: finishes the recording, then asks the application to exit with the code of the
// held-back request, or 0 when it carried none. Runs on the blocking pool.
void exit_capture_finaliser(MeetingCaptureManager& manager, std::optional<int> exit_code,
                            const std::function<void(int)>& request_exit);

}  // namespace parlune::meeting
