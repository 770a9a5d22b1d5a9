#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace parlune::meeting {

// One-shot stop request for a capture thread; the thread reacts to the first message only.
class StopChannel {
 public:
  void send() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }
  template <typename Duration>
  bool wait_for(Duration d) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, d, [&] { return stopped_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// The running recording that the stop command can end.
struct CaptureSession {
  std::shared_ptr<StopChannel> stop;
  std::thread thread;
};

}  // namespace parlune::meeting
