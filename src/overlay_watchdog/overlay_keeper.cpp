#include "overlay_watchdog/overlay_keeper.h"

#include <algorithm>

namespace parlune::overlay {

bool OverlayRaiseLimiter::allow(uint64_t covering, uint64_t now_ms) {
  std::lock_guard lock(mutex_);
  uint64_t elapsed = now_ms > first_raise_ms_ ? now_ms - first_raise_ms_ : 0;
  if (covering_window_ == covering && elapsed < RAISE_WINDOW_MS) {
    if (raise_count_ >= MAX_RAISES_PER_WINDOW) return false;
    ++raise_count_;
    return true;
  }
  covering_window_ = covering;
  first_raise_ms_ = now_ms;
  raise_count_ = 1;
  return true;
}

OverlayRaiseLimiter& OverlayRaiseLimiter::global() {
  static OverlayRaiseLimiter limiter;
  return limiter;
}

namespace {
bool overlaps(const Rect& a, const Rect& b) {
  return !(b.left >= a.right || a.left >= b.right || b.top >= a.bottom || a.top >= b.bottom);
}

int clamp_start(int pos, int size, int area_start, int area_end) {
  return std::min(std::max(pos, area_start), std::max(area_start, area_end - size));
}
}  // namespace

std::optional<uint64_t> find_covering_window(const std::vector<StackedWindow>& above, const Rect& overlay) {
  size_t examined = 0;
  for (const auto& w : above) {
    if (++examined > MAX_WINDOWS_EXAMINED) return std::nullopt;
    if (!w.kept_above) return std::nullopt;
    if (!w.visible || w.own_process || !w.rect || !overlaps(*w.rect, overlay)) continue;
    return w.handle;
  }
  return std::nullopt;
}

std::optional<Point> work_area_position(const Rect& r, const Monitor& monitor) {
  int64_t width = r.right - r.left;
  int64_t height = r.bottom - r.top;
  int64_t area = std::max<int64_t>(0, width) * std::max<int64_t>(0, height);
  if (area == 0) return std::nullopt;
  const Rect& m = monitor.bounds;
  int64_t w = std::max(0, std::min(r.right, m.right) - std::max(r.left, m.left));
  int64_t h = std::max(0, std::min(r.bottom, m.bottom) - std::max(r.top, m.top));
  if (2 * w * h >= area) return std::nullopt;
  const Rect& work = monitor.work;
  Point target{clamp_start(r.left, static_cast<int>(width), work.left, work.right),
               clamp_start(r.top, static_cast<int>(height), work.top, work.bottom)};
  if (target.x == r.left && target.y == r.top) return std::nullopt;
  return target;
}

bool keep_overlay_visible(OverlayHost& host, bool force, OverlayRaiseLimiter& limiter, uint64_t now_ms) {
  auto window = host.overlay_window();
  if (!window) return false;
  window->apply_hints();

  bool restored = false;
  bool minimised = window->is_minimised();
  if (minimised || !window->is_visible()) {
    if (minimised) (void)host.unminimise_overlay();
    (void)host.show_overlay();
    window->show_without_activation();
    restored = true;
  }

  auto rect = window->rect();
  if (!rect) return restored;

  if (force || !window->monitor_of_window()) {
    if (auto monitor = window->nearest_monitor()) {
      if (auto target = work_area_position(*rect, *monitor)) {
        window->move_to(target->x, target->y);
      }
    }
  }

  if (!window->is_kept_above() || restored) {
    window->keep_above();
    return restored;
  }

  auto covering = find_covering_window(window->windows_above(MAX_WINDOWS_EXAMINED), *rect);
  if (!covering) return false;
  if (window->fullscreen_in_front()) return false;
  if (limiter.allow(*covering, now_ms)) window->raise();
  return false;
}

void reassert_overlay(OverlayHost& host, OverlayWatchdog& watchdog, OverlayRaiseLimiter& limiter) {
  if (!watchdog.active.load()) return;
  if (!host.overlay_exists()) return;
  (void)keep_overlay_visible(host, true, limiter, watchdog.now_ms());
}

namespace {
void notify_page(OverlayWatchdog& watchdog, OverlayHost& host) {
  watchdog.wake();
  (void)host.emit_to_overlay(EVENT_OVERLAY_ENVIRONMENT_CHANGED, Json(nullptr));
}
}  // namespace

void on_overlay_environment_changed(OverlayWatchdog& watchdog, OverlayHost& host, std::optional<bool> locked,
                                    std::optional<bool> display_off) {
  if (locked) watchdog.session_locked.store(*locked);
  if (display_off) watchdog.display_off.store(*display_off);
  if (watchdog.session_locked.load() || watchdog.display_off.load()) return;
  watchdog.restart_heartbeat(ENVIRONMENT_QUIET_MS);
  notify_page(watchdog, host);
}

void handle_environment_change(OverlayWatchdog& watchdog, OverlayHost& host, EnvironmentChange change) {
  switch (change) {
    case EnvironmentChange::DisplayChanged:
    case EnvironmentChange::WorkAreaChanged:
    case EnvironmentChange::ScaleChanged:
    case EnvironmentChange::PanelRestarted:
      notify_page(watchdog, host);
      return;
    case EnvironmentChange::Resumed:
      watchdog.restart_heartbeat(ENVIRONMENT_QUIET_MS);
      notify_page(watchdog, host);
      return;
    case EnvironmentChange::SessionLocked:
      on_overlay_environment_changed(watchdog, host, true, std::nullopt);
      return;
    case EnvironmentChange::SessionUnlocked:
      on_overlay_environment_changed(watchdog, host, false, std::nullopt);
      return;
    case EnvironmentChange::DisplayOff:
      on_overlay_environment_changed(watchdog, host, std::nullopt, true);
      return;
    case EnvironmentChange::DisplayOn:
      on_overlay_environment_changed(watchdog, host, std::nullopt, false);
      return;
  }
}

}  // namespace parlune::overlay
