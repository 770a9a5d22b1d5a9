#pragma once
// The overlay's heartbeat: while the page wants the overlay shown, a thread re-asserts the window
// every 1.5 s and pings the page every fourth tick; a page that stops answering is reloaded, at most
// once a minute and never during a quiet period.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "common/runtime.h"
#include "platform/overlay_window.h"

namespace parlune::overlay {

inline constexpr std::string_view OVERLAY_WINDOW = "overlay";
inline constexpr std::string_view EVENT_OVERLAY_PING = "overlay-ping";
inline constexpr std::string_view EVENT_OVERLAY_ENVIRONMENT_CHANGED = "overlay-environment-changed";
inline constexpr std::string_view TEXT_OVERLAY_UNAVAILABLE = "Floating indicator window is unavailable";
inline constexpr std::string_view WATCHDOG_THREAD_NAME = "overlay-watchdog";

inline constexpr uint64_t ACTIVE_TICK_MS = 1500;
inline constexpr uint64_t IDLE_TICK_MS = 60000;
inline constexpr uint64_t PING_EVERY_TICKS = 4;
inline constexpr uint64_t UNANSWERED_PINGS_FOR_RELOAD = 3;
inline constexpr uint64_t SILENCE_FOR_RELOAD_MS = 20000;
inline constexpr uint64_t RELOAD_INTERVAL_MS = 60000;
inline constexpr uint64_t START_QUIET_MS = 20000;
inline constexpr uint64_t SHOW_QUIET_MS = 5000;
inline constexpr uint64_t ENVIRONMENT_QUIET_MS = 20000;
inline constexpr uint64_t RELOAD_QUIET_MS = 20000;

// Milliseconds on the watchdog's clock.
using Clock = std::function<uint64_t()>;

// Heartbeat and environment state. Every field is one atomic value; only the wake request sits
// behind a mutex with a condition variable.
struct OverlayWatchdog {
  // `clock` answers milliseconds since creation; by default the monotonic clock.
  explicit OverlayWatchdog(Clock clock = {});

  std::chrono::steady_clock::time_point started_at;
  // Test builds may run the default clock and the waits this many times faster.
  uint64_t speed = 1;
  std::atomic<uint64_t> last_answer_ms{0};
  std::atomic<uint64_t> seq{0};
  std::atomic<uint64_t> acked_seq{0};
  std::atomic<uint64_t> last_reload_ms{0};  // 0: never
  std::atomic<uint64_t> quiet_until_ms{START_QUIET_MS};
  std::condition_variable wake_cv;
  std::atomic<bool> active{false};
  std::atomic<bool> session_locked{false};
  std::atomic<bool> display_off{false};
  std::mutex wake_mutex;
  bool woken = false;  // guarded by wake_mutex

  uint64_t now_ms() const;
  void wake();
  void restart_heartbeat(uint64_t quiet_ms);
  // Waits until woken or `timeout_ms` has passed, then clears the wake request.
  void wait(uint64_t timeout_ms);

 private:
  Clock clock_;
};

// What the watchdog and the keeper need of the desktop framework.
class OverlayHost {
 public:
  virtual ~OverlayHost() = default;
  virtual bool overlay_exists() = 0;
  // The overlay's native window, or null when the window or its native handle is unavailable.
  virtual std::shared_ptr<OverlayWindow> overlay_window() = 0;
  // Whether the overlay is visible, answered by the main thread (callers on other threads block
  // until it has answered).
  virtual Result<bool> overlay_visible() = 0;
  virtual Result<void> unminimise_overlay() = 0;
  virtual Result<void> show_overlay() = 0;
  virtual Result<void> hide_overlay() = 0;
  virtual Result<void> reload_overlay() = 0;
  virtual Result<void> emit_to_overlay(std::string_view event, const Json& payload) = 0;
  // Hands `task` to the main thread; false when that is not possible.
  virtual bool post_to_main(Task task) = 0;
  // A line for standard error, written as it stands.
  virtual void report(std::string_view line);
};

// The work of one watchdog tick, after its wait. No waiting and no clock of its own, so tests run it
// on a fake clock.
class WatchdogCore {
 public:
  WatchdogCore(OverlayWatchdog& watchdog, OverlayHost& host, std::function<void()> reassert)
      : watchdog_(watchdog), host_(host), reassert_(std::move(reassert)) {}

  // How long the next wait lasts, from the current `active`.
  uint64_t wait_ms() const;
  void tick(uint64_t now_ms);
  uint64_t active_ticks() const { return active_ticks_; }

 private:
  OverlayWatchdog& watchdog_;
  OverlayHost& host_;
  std::function<void()> reassert_;
  uint64_t active_ticks_ = 0;
};

// The thread body: wait, tick, forever.
[[noreturn]] void run_overlay_watchdog(std::shared_ptr<OverlayWatchdog> watchdog, std::shared_ptr<OverlayHost> host);

// Creates the watchdog, fills the process-wide slots, hints the overlay's window when it exists and
// starts the detached thread "overlay-watchdog". The caller registers the result as managed state.
// A thread that cannot start is not reported; the program then runs without the watchdog.
std::shared_ptr<OverlayWatchdog> start_overlay_watchdog(std::shared_ptr<OverlayHost> host);

// Process-wide shares, set once by start_overlay_watchdog; null before.
std::shared_ptr<OverlayWatchdog> watchdog_slot();
std::shared_ptr<OverlayHost> host_slot();

// Commands.
CommandResult overlay_set_visible(OverlayHost& host, OverlayWatchdog& watchdog, bool visible);
CommandResult overlay_pong(OverlayWatchdog& watchdog, uint64_t seq);

}  // namespace parlune::overlay
