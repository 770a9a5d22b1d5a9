#pragma once
// Keeps the overlay on screen, above other windows and without the focus while the page wants it
// shown, and turns changes of the desktop around it into heartbeat restarts and page notices.
#include <cstdint>
#include <mutex>
#include <optional>

#include "overlay_watchdog/overlay_watchdog.h"
#include "platform/environment_source.h"
#include "platform/overlay_window.h"

namespace parlune::overlay {

inline constexpr size_t MAX_WINDOWS_EXAMINED = 256;
inline constexpr uint32_t MAX_RAISES_PER_WINDOW = 3;
inline constexpr uint64_t RAISE_WINDOW_MS = 60000;

// Limits raising the overlay above one covering window to a few times a minute, so two programs that
// both insist on being on top do not fight without end.
class OverlayRaiseLimiter {
 public:
  // True when a raise above `covering` is allowed now (and counts it).
  bool allow(uint64_t covering, uint64_t now_ms);
  static OverlayRaiseLimiter& global();

 private:
  std::mutex mutex_;
  uint64_t covering_window_ = 0;
  uint64_t first_raise_ms_ = 0;
  uint32_t raise_count_ = 0;
};

// The covering window among `above` (nearest first): the first visible window kept above that is not
// ours and overlaps `overlay`; none once a window not kept above is reached.
std::optional<uint64_t> find_covering_window(const std::vector<StackedWindow>& above, const Rect& overlay);

// The position that brings `window` back into `monitor`'s work area when less than half of it lies on
// the monitor; nullopt when it stays where it is.
struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};
std::optional<Point> work_area_position(const Rect& window, const Monitor& monitor);

// True when the window was minimised or hidden and has been shown again. `force` applies the
// work-area rule even while the window lies on a monitor.
bool keep_overlay_visible(OverlayHost& host, bool force, OverlayRaiseLimiter& limiter, uint64_t now_ms);

// Main thread, on each active watchdog tick.
void reassert_overlay(OverlayHost& host, OverlayWatchdog& watchdog, OverlayRaiseLimiter& limiter);

// Locked and display-off flags (absent: unchanged). When both are then false: a 20 s quiet period,
// a wake of the watchdog, and "overlay-environment-changed" to the overlay's page.
void on_overlay_environment_changed(OverlayWatchdog& watchdog, OverlayHost& host, std::optional<bool> locked,
                                    std::optional<bool> display_off);

// Applies one change: the reaction the overlay and its page need.
void handle_environment_change(OverlayWatchdog& watchdog, OverlayHost& host, EnvironmentChange change);

}  // namespace parlune::overlay
