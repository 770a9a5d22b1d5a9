#pragma once
// Time as waiting code sees it: now, and a pause. Unit tests substitute a virtual clock
// (src/platform/fake) so that waits of seconds take no time.
#include <chrono>
#include <thread>

namespace parlune {

struct WaitClock {
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~WaitClock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The steady clock and real sleeps.
inline WaitClock& system_wait_clock() {
  struct SystemWaitClock final : WaitClock {
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  };
  static SystemWaitClock clock;
  return clock;
}

}  // namespace parlune
