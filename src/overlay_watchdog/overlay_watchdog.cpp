#include "overlay_watchdog/overlay_watchdog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/build_settings.h"
#include "common/log.h"
#include "common/thread_name.h"
#include "overlay_watchdog/overlay_keeper.h"

namespace parlune::overlay {

namespace {

uint64_t since(uint64_t later, uint64_t earlier) { return later > earlier ? later - earlier : 0; }

std::mutex slot_mutex;
std::shared_ptr<OverlayWatchdog> the_watchdog;
std::shared_ptr<OverlayHost> the_host;

}  // namespace

OverlayWatchdog::OverlayWatchdog(Clock clock) : started_at(std::chrono::steady_clock::now()), clock_(std::move(clock)) {}

uint64_t OverlayWatchdog::now_ms() const {
  if (clock_) return clock_();
  auto elapsed = std::chrono::steady_clock::now() - started_at;
  return speed * static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void OverlayWatchdog::wake() {
  std::lock_guard lock(wake_mutex);
  woken = true;
  wake_cv.notify_all();
}

void OverlayWatchdog::restart_heartbeat(uint64_t quiet_ms) {
  uint64_t t = now_ms();
  last_answer_ms.store(t);
  acked_seq.store(seq.load());
  quiet_until_ms.store(t + quiet_ms);
}

void OverlayWatchdog::wait(uint64_t timeout_ms) {
  std::unique_lock lock(wake_mutex);
  wake_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms / speed), [this] { return woken; });
  woken = false;
}

void OverlayHost::report(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

uint64_t WatchdogCore::wait_ms() const { return watchdog_.active.load() ? ACTIVE_TICK_MS : IDLE_TICK_MS; }

void WatchdogCore::tick(uint64_t now_ms) {
  if (!watchdog_.active.load()) return;

  // Re-assert the window on every active tick, also while the session is locked.
  if (reassert_) {
    auto reassert = reassert_;
    host_.post_to_main([reassert] { reassert(); });
  }

  ++active_ticks_;
  if (active_ticks_ % PING_EVERY_TICKS != 0) return;
  if (watchdog_.session_locked.load() || watchdog_.display_off.load()) return;
  if (!host_.overlay_exists()) return;
  auto visible = host_.overlay_visible();
  if (!visible || !*visible) return;

  uint64_t t = now_ms;
  uint64_t last_reload = watchdog_.last_reload_ms.load();
  bool reload = t >= watchdog_.quiet_until_ms.load() &&
                since(watchdog_.seq.load(), watchdog_.acked_seq.load()) >= UNANSWERED_PINGS_FOR_RELOAD &&
                since(t, watchdog_.last_answer_ms.load()) >= SILENCE_FOR_RELOAD_MS &&
                (last_reload == 0 || since(t, last_reload) >= RELOAD_INTERVAL_MS);
  if (reload) {
    host_.report(fmt::format("Parlune overlay did not answer for {} ms; reloading its WebView",
                             since(t, watchdog_.last_answer_ms.load())));
    watchdog_.last_reload_ms.store(t == 0 ? 1 : t);
    watchdog_.restart_heartbeat(RELOAD_QUIET_MS);
    (void)host_.reload_overlay();
    return;
  }
  uint64_t next = watchdog_.seq.fetch_add(1) + 1;
  (void)host_.emit_to_overlay(EVENT_OVERLAY_PING, Json(next));
}

void run_overlay_watchdog(std::shared_ptr<OverlayWatchdog> watchdog, std::shared_ptr<OverlayHost> host) {
  std::shared_ptr<OverlayHost> keep_host = host;
  WatchdogCore core(*watchdog, *host, [watchdog, keep_host] {
    reassert_overlay(*keep_host, *watchdog, OverlayRaiseLimiter::global());
  });
  for (;;) {
    watchdog->wait(core.wait_ms());
    try {
      core.tick(watchdog->now_ms());
    } catch (const std::exception& e) {
      logf("overlay watchdog tick failed: {}", e.what());
    } catch (...) {
      log_line("overlay watchdog tick failed");
    }
  }
}

std::shared_ptr<OverlayWatchdog> watchdog_slot() {
  std::lock_guard lock(slot_mutex);
  return the_watchdog;
}

std::shared_ptr<OverlayHost> host_slot() {
  std::lock_guard lock(slot_mutex);
  return the_host;
}

std::shared_ptr<OverlayWatchdog> start_overlay_watchdog(std::shared_ptr<OverlayHost> host) {
  auto watchdog = std::make_shared<OverlayWatchdog>();
  if constexpr (build::kTestHooks) {
    if (const char* speed = std::getenv("PARLUNE_TEST_WATCHDOG_SPEED")) watchdog->speed = std::clamp(std::atoll(speed), 1LL, 100LL);
  }
  {
    std::lock_guard lock(slot_mutex);
    if (!the_watchdog) the_watchdog = watchdog;
    if (!the_host) the_host = host;
  }
  if (auto window = host->overlay_window()) window->apply_hints();
  try {
    std::thread([watchdog, host] {
      set_thread_name(WATCHDOG_THREAD_NAME);
      run_overlay_watchdog(watchdog, host);
    }).detach();
  } catch (const std::system_error&) {
    // The program runs on without the watchdog.
  }
  return watchdog;
}

CommandResult overlay_pong(OverlayWatchdog& watchdog, uint64_t seq) {
  // A pong can only answer a ping that was sent: a larger number would hide every later silence.
  uint64_t answered = std::min(seq, watchdog.seq.load());
  uint64_t current = watchdog.acked_seq.load();
  while (answered > current && !watchdog.acked_seq.compare_exchange_weak(current, answered)) {
  }
  watchdog.last_answer_ms.store(watchdog.now_ms());
  return Json(nullptr);
}

CommandResult overlay_set_visible(OverlayHost& host, OverlayWatchdog& watchdog, bool visible) {
  bool was_active = watchdog.active.exchange(visible);
  if (!host.overlay_exists()) return fail(std::string(TEXT_OVERLAY_UNAVAILABLE));

  if (visible) {
    if (!was_active) {
      watchdog.restart_heartbeat(SHOW_QUIET_MS);
      watchdog.wake();
    }
    return Json(keep_overlay_visible(host, false, OverlayRaiseLimiter::global(), watchdog.now_ms()));
  }

  auto shown = host.overlay_visible();
  if (shown && !*shown) return Json(false);
  auto hidden = host.hide_overlay();
  if (!hidden) return fail(hidden.error());
  return Json(true);
}

}  // namespace parlune::overlay
