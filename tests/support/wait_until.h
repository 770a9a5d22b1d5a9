#pragma once
// Waits for a state the test expects, checking every `step`. The ceiling is for a hang only: it must
// never be what a slow but working machine reaches.
#include <chrono>
#include <functional>
#include <thread>

namespace parlune::test {

inline constexpr std::chrono::milliseconds kHangCeiling{60'000};

// True as soon as `done` answers true; false when it still answers false at the ceiling. `between`
// runs before each check (for instance to pump a main loop).
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds ceiling = kHangCeiling,
                       std::chrono::milliseconds step = std::chrono::milliseconds(10),
                       const std::function<void()>& between = {}) {
  const auto end = std::chrono::steady_clock::now() + ceiling;
  for (;;) {
    if (between) between();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

}  // namespace parlune::test
