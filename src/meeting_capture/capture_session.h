#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "common/result.h"
#include "common/json.h"
#include "meeting_capture/join_handle.h"

namespace parlune::meeting {

namespace detail {
struct StopState {
  std::mutex mutex;
  std::condition_variable cv;
  bool stopped = false;
  bool closed = false;  // every sending end is gone
};
}  // namespace detail

enum class StopWait { Stopped, Closed, Timeout };

// The receiving end of a stop channel, owned by the capture thread.
class StopReceiver {
 public:
  StopReceiver() = default;
  explicit StopReceiver(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
  bool stopped() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopped;
  }
  // Waits for the first stop message; Closed when every sending end went away without one.
  StopWait wait() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->stopped || state_->closed; });
    return state_->stopped ? StopWait::Stopped : StopWait::Closed;
  }
  template <typename Duration>
  StopWait wait_for(Duration d) {
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_for(lock, d, [&] { return state_->stopped || state_->closed; })) return StopWait::Timeout;
    return state_->stopped ? StopWait::Stopped : StopWait::Closed;
  }

 private:
  std::shared_ptr<detail::StopState> state_;
};

// The sending end of a one-shot stop request; share it with shared_ptr. The capture thread reacts to
// the first message only; when the last share goes without a message the receiver sees it closed.
class StopChannel {
 public:
  StopChannel() : state_(std::make_shared<detail::StopState>()) {}
  ~StopChannel() {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->cv.notify_all();
  }
  StopChannel(const StopChannel&) = delete;
  StopChannel& operator=(const StopChannel&) = delete;

  void send() {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopped = true;
    }
    state_->cv.notify_all();
  }
  bool stopped() const {
    std::lock_guard lock(state_->mutex);
    return state_->stopped;
  }
  template <typename Duration>
  bool wait_for(Duration d) {
    return StopReceiver(state_).wait_for(d) == StopWait::Stopped;
  }
  StopReceiver receiver() const { return StopReceiver(state_); }

 private:
  std::shared_ptr<detail::StopState> state_;
};

// What a capture thread hands back when it is joined: the capture's result as JSON, or one error text.
using CaptureOutcome = Result<Json>;

using CaptureJoinHandle = JoinHandle<CaptureOutcome>;

// The running recording that the stop command can end.
struct CaptureSession {
  std::shared_ptr<StopChannel> stop;
  CaptureJoinHandle thread;
};

}  // namespace parlune::meeting
