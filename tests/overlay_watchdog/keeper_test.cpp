/*
 * Checks the rules that keep the overlay on screen and in front, from the pure decisions up to the
 * passes that use them. Position, covering and raise-limit rules are tested on plain values first,
 * then keep_overlay_visible and reassert_overlay apply them to a fake window. The remaining tests
 * follow environment changes such as lock, display off and resume from a source through the main
 * thread into the watchdog's state. Times are passed in or read from a scripted clock, so no test
 * waits.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "overlay_watchdog/environment_sources.h"
#include "overlay_watchdog/overlay_keeper.h"

namespace parlune::overlay {
namespace {
using testing::FakeHost;

const Monitor kMonitor{{0, 0, 1280, 800}, {0, 24, 1280, 776}};

// A window moves only if less than half of its area is on the monitor, and then by the smallest
// shift that fits it into the work area. For {1160,100,1460,160}, 120 of 300 columns are on the
// monitor, 40%, so x becomes 1280 - 300 = 980. The share is measured against the full monitor: a
// window at 770 to 830 has 30 of 60 rows above 800 and stays, though the work area ends at 776.
TEST(WorkAreaRule, BringsBackWhatIsMostlyOffTheMonitor) {
  struct Case {
    const char* what;
    Rect window;
    std::optional<Point> target;
  } cases[] = {
      {"fully inside stays", {100, 100, 300, 160}, std::nullopt},
      {"40% on the monitor moves to the nearest spot inside the work area", {1160, 100, 1460, 160}, Point{980, 100}},
      {"60% off the bottom edge", {100, 776, 300, 876}, Point{100, 676}},
      {"exactly half on the monitor stays", {1180, 100, 1380, 160}, std::nullopt},
      {"just under half moves", {1181, 100, 1381, 160}, Point{1080, 100}},
      {"off the top-left corner", {-500, -500, -300, -440}, Point{0, 24}},
      {"half on the monitor but under a panel stays", {100, 770, 300, 830}, std::nullopt},
      {"wider than the work area goes to its left edge", {-2000, 300, 0, 360}, Point{0, 300}},
      {"zero size is left alone", {5000, 5000, 5000, 5000}, std::nullopt},
      {"inverted rectangle is left alone", {300, 300, 100, 100}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(work_area_position(c.window, kMonitor), c.target) << c.what;
}

TEST(CoveringWindow, FirstForeignKeptAboveWindowThatOverlaps) {
  const Rect overlay{100, 100, 300, 160};
  // The flags are, in order: kept above, visible, and owned by this program.
  auto w = [](uint64_t h, bool above, bool visible, bool own, std::optional<Rect> r) {
    return StackedWindow{h, above, visible, own, r};
  };
  // Overlaps the overlay in 200 to 300 by 120 to 160. The rectangle starting at x = 300 in the
  // cases below only touches the overlay's right edge, which does not count as covering.
  const Rect over{200, 120, 400, 300};
  struct Case {
    const char* what;
    std::vector<StackedWindow> above;
    std::optional<uint64_t> covering;
  } cases[] = {
      {"nothing above", {}, std::nullopt},
      {"one covering window", {w(1, true, true, false, over)}, 1},
      {"a normal window ends the search", {w(1, false, true, false, over), w(2, true, true, false, over)}, std::nullopt},
      {"hidden, own, unreadable and apart windows are passed over",
       {w(1, true, false, false, over), w(2, true, true, true, over), w(3, true, true, false, std::nullopt),
        w(4, true, true, false, Rect{300, 100, 500, 160}), w(5, true, true, false, over)},
       5},
      {"only the first covering window counts", {w(6, true, true, false, over), w(7, true, true, false, over)}, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(find_covering_window(c.above, overlay), c.covering) << c.what;

  // 256 windows that cover nothing put the covering one in place 257, beyond the limit; erasing
  // one moves it to place 256.
  std::vector<StackedWindow> far(256, w(9, true, true, false, Rect{900, 900, 950, 950}));
  far.push_back(w(10, true, true, false, over));
  EXPECT_EQ(find_covering_window(far, overlay), std::nullopt) << "at most 256 windows are examined";
  far.erase(far.begin());
  EXPECT_EQ(find_covering_window(far, overlay), 10u) << "the 256th window is still examined";
}

// The minute starts at the first raise: after 1000 the fourth request is refused up to 60999 and
// allowed at 61000. Only the latest window is remembered, so a raise for window 2 gives window 1
// three new raises. If the clock goes back, the elapsed time counts as zero, where an unsigned
// difference would wrap to a huge value and reset the limit.
TEST(RaiseLimiter, ThreeRaisesPerCoveringWindowAMinute) {
  struct Step {
    uint64_t window, now;
    bool allowed;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"three in a minute, then none until 60 s after the first",
       {{1, 1000, true}, {1, 2500, true}, {1, 4000, true}, {1, 5500, false}, {1, 60999, false}, {1, 61000, true},
        {1, 62500, true}}},
      {"another window starts its own minute",
       {{1, 0, true}, {1, 1, true}, {1, 2, true}, {2, 3, true}, {1, 4, true}, {1, 5, true}, {1, 6, true},
        {1, 7, false}}},
      {"a clock reading before the first raise counts as no time", {{3, 5000, true}, {3, 4000, true}, {3, 100, true},
                                                                     {3, 0, false}}},
  };
  for (const auto& c : cases) {
    OverlayRaiseLimiter limiter;
    for (size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(limiter.allow(c.steps[i].window, c.steps[i].now), c.steps[i].allowed) << c.what << ", step " << i;
  }
}

// The answer is true only if the overlay had to be restored from minimised or hidden; moving,
// raising or keeping it above gives false. `force` turns on the work-area rule for a window still
// on a monitor, while one on no monitor is moved either way. In the moved case 180 of 500 columns
// are visible, 36%, and x becomes 1280 - 500 = 780.
TEST(KeepOverlayVisible, RestoresPlacesAndRaises) {
  struct Case {
    const char* what;
    std::function<void(FakeHost&)> setup;
    bool force;
    bool answer;
    std::vector<std::string> requests;
    std::vector<std::string> calls;
  } cases[] = {
      {"a visible, placed, kept-above overlay is left alone", [](FakeHost&) {}, true, false, {}, {}},
      {"minimised: unminimised and shown without the focus, then kept above",
       [](FakeHost& h) { h.window->minimised = true; }, true, true, {"unminimise", "show"},
       {"show_without_activation", "keep_above"}},
      {"hidden: shown", [](FakeHost& h) { h.window->visible = false; }, false, true, {"show"},
       {"show_without_activation", "keep_above"}},
      {"lost its keep-above state", [](FakeHost& h) { h.window->above = false; }, true, false, {}, {"keep_above"}},
      {"mostly off screen on a tick: moved into the work area",
       [](FakeHost& h) { h.window->geometry = Rect{1100, 100, 1600, 160}; }, true, false, {}, {"move 780,100"}},
      {"mostly off screen, not forced, still on a monitor: stays",
       [](FakeHost& h) { h.window->geometry = Rect{1100, 100, 1600, 160}; }, false, false, {}, {}},
      {"on no monitor at all: moved even when not forced",
       [](FakeHost& h) {
         h.window->geometry = Rect{3000, 100, 3200, 160};
         h.window->on_monitor = false;
       },
       false, false, {}, {"move 1080,100"}},
      {"geometry unreadable: only the restore",
       [](FakeHost& h) {
         h.window->geometry.reset();
         h.window->minimised = true;
       },
       true, true, {"unminimise", "show"}, {"show_without_activation"}},
      {"covered by another program's kept-above window: raised",
       [](FakeHost& h) { h.window->stack = {{7, true, true, false, Rect{0, 0, 400, 400}}}; }, true, false, {},
       {"raise"}},
      {"covered, but a full-screen program is in front: not raised",
       [](FakeHost& h) {
         h.window->stack = {{7, true, true, false, Rect{0, 0, 400, 400}}};
         h.window->fullscreen = true;
       },
       true, false, {}, {}},
      {"covered only by this program's own window: not raised",
       [](FakeHost& h) { h.window->stack = {{7, true, true, true, Rect{0, 0, 400, 400}}}; }, true, false, {}, {}},
  };
  for (const auto& c : cases) {
    // A new host and limiter for each case, so no raise or recorded call carries over.
    FakeHost host;
    c.setup(host);
    OverlayRaiseLimiter limiter;
    EXPECT_EQ(keep_overlay_visible(host, c.force, limiter, 1000), c.answer) << c.what;
    EXPECT_EQ(host.requests, c.requests) << c.what;
    EXPECT_EQ(host.window->calls, c.calls) << c.what;
    // The hints are applied once on every pass, even when nothing else needs doing.
    EXPECT_EQ(host.window->hints_applied, 1) << c.what;
  }

  FakeHost missing;
  missing.exists = false;
  OverlayRaiseLimiter limiter;
  EXPECT_FALSE(keep_overlay_visible(missing, true, limiter, 0));
}

TEST(KeepOverlayVisible, OutRaisesACoveringWindowThreeTimesAMinute) {
  FakeHost host;
  host.window->stack = {{7, true, true, false, Rect{0, 0, 400, 400}}};
  OverlayRaiseLimiter limiter;
  int raises_first_minute = 0;
  // Ticks come every 1.5 s. The raises happen at 0, 1500 and 3000, the rest of the minute is
  // refused, and 60000 opens a new minute.
  for (uint64_t t = 0; t < 60000; t += 1500) {
    keep_overlay_visible(host, true, limiter, t);
    raises_first_minute = static_cast<int>(host.window->calls.size());
  }
  // The overlay is otherwise visible and well placed, so each recorded call is a raise.
  EXPECT_EQ(raises_first_minute, 3);
  keep_overlay_visible(host, true, limiter, 60000);
  EXPECT_EQ(host.window->calls.size(), 4u);
}

TEST(ReassertOverlay, OnlyWhileActive) {
  uint64_t now = 0;
  OverlayWatchdog wd([&now] { return now; });
  FakeHost host;
  host.window->minimised = true;
  OverlayRaiseLimiter limiter;
  reassert_overlay(host, wd, limiter);
  EXPECT_TRUE(host.window->minimised) << "inactive: nothing";
  wd.active = true;
  host.window->geometry = Rect{1100, 100, 1600, 160};
  reassert_overlay(host, wd, limiter);
  EXPECT_FALSE(host.window->minimised);
  // The order matters: the window is shown first and only then moved.
  EXPECT_EQ(host.window->calls.front(), "show_without_activation");
  EXPECT_EQ(host.window->calls[1], "move 780,100") << "re-assertion applies the work-area rule";
}

// Resume, unlock and display on restart the heartbeat, but only once the session is unlocked and
// the display is on. Restarting moves the quiet period to 20 s from now and counts the pings sent
// so far as acknowledged. Lock and display off only set their flags and send no notice.
TEST(EnvironmentChanges, EachChangeGetsItsReaction) {
  struct Case {
    const char* what;
    std::vector<EnvironmentChange> changes;
    bool locked, display_off;
    bool heartbeat_restarted;
    size_t notices;
  } cases[] = {
      {"display change", {EnvironmentChange::DisplayChanged}, false, false, false, 1},
      {"work area", {EnvironmentChange::WorkAreaChanged}, false, false, false, 1},
      {"scale", {EnvironmentChange::ScaleChanged}, false, false, false, 1},
      {"panel restart", {EnvironmentChange::PanelRestarted}, false, false, false, 1},
      {"resume", {EnvironmentChange::Resumed}, false, false, true, 1},
      {"lock", {EnvironmentChange::SessionLocked}, true, false, false, 0},
      {"lock then unlock", {EnvironmentChange::SessionLocked, EnvironmentChange::SessionUnlocked}, false, false, true, 1},
      {"unlock with nothing locked still notifies", {EnvironmentChange::SessionUnlocked}, false, false, true, 1},
      {"display off", {EnvironmentChange::DisplayOff}, false, true, false, 0},
      {"unlocked while the display is off: nothing yet",
       {EnvironmentChange::SessionLocked, EnvironmentChange::DisplayOff, EnvironmentChange::SessionUnlocked}, false,
       true, false, 0},
      {"display back on after that",
       {EnvironmentChange::DisplayOff, EnvironmentChange::SessionLocked, EnvironmentChange::SessionUnlocked,
        EnvironmentChange::DisplayOn},
       false, false, true, 1},
  };
  for (const auto& c : cases) {
    // With the clock at 70,000 a restart gives 70,000 + 20,000 = 90,000, which cannot be mistaken
    // for the initial 20,000.
    uint64_t now = 70000;
    OverlayWatchdog wd([&now] { return now; });
    wd.seq = 12;
    FakeHost host;
    for (auto change : c.changes) handle_environment_change(wd, host, change);
    EXPECT_EQ(wd.session_locked.load(), c.locked) << c.what;
    EXPECT_EQ(wd.display_off.load(), c.display_off) << c.what;
    EXPECT_EQ(wd.quiet_until_ms.load(), c.heartbeat_restarted ? 90000u : 20000u) << c.what;
    EXPECT_EQ(wd.acked_seq.load(), c.heartbeat_restarted ? 12u : 0u) << c.what;
    EXPECT_EQ(host.count(EVENT_OVERLAY_ENVIRONMENT_CHANGED), c.notices) << c.what;
    EXPECT_EQ(wd.woken, c.notices > 0) << c.what;
    for (const auto& [event, payload] : host.emitted) EXPECT_TRUE(payload.is_null()) << c.what;
  }
}

// Boot time runs on during sleep and monotonic time does not, so a sleep widens the gap between
// them. From 1000 - 900 = 100 to 33000 - 2900 = 30100 the gap grows by 30,000 ms, above the
// threshold of 2,000; growing to 1,600 is only 1,500 more. The first reading has nothing to
// compare with, however large its gap.
TEST(ResumeDetector, ReportsJumpsOfTheSleepGap) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> readings;  // boottime, monotonic
    std::vector<bool> reported;
  } cases[] = {
      {"no sleep", {{1000, 900}, {3000, 2900}, {5000, 4900}}, {false, false, false}},
      {"a 30 s sleep between two readings", {{1000, 900}, {33000, 2900}, {35000, 4900}}, {false, true, false}},
      {"a jump below the threshold", {{1000, 900}, {4500, 2900}}, {false, false}},
      {"the first reading never reports", {{900000, 1000}}, {false}},
  };
  for (const auto& c : cases) {
    ResumeDetector detector(2000);
    for (size_t i = 0; i < c.readings.size(); ++i)
      EXPECT_EQ(detector.observe(c.readings[i].first, c.readings[i].second), c.reported[i]) << c.what << ", reading " << i;
  }
}

// An unavailable source refuses to start and keeps no listener, like a desktop service that is not
// there.
struct ScriptedSource : EnvironmentSource {
  explicit ScriptedSource(bool available) : available(available) {}
  std::string name() const override { return available ? "scripted" : "absent"; }
  bool start(EnvironmentListener l) override {
    if (!available) return false;
    listener = std::move(l);
    return true;
  }
  void stop() override { listener = nullptr; }
  bool available;
  EnvironmentListener listener;
};

TEST(EnvironmentWatch, ChangesReachTheWatchdogThroughTheMainThread) {
  auto host = std::make_shared<FakeHost>();
  auto wd = std::make_shared<OverlayWatchdog>([] { return uint64_t{1000}; });
  EnvironmentWatch watch(wd, host);
  auto present = std::make_unique<ScriptedSource>(true);
  // Taken before the move: the watch owns the source from then on, and the test needs the pointer
  // to send changes through it.
  auto* source = present.get();
  watch.add(std::move(present));
  watch.add(std::make_unique<ScriptedSource>(false));
  // Only sources that really started are named, and one that is absent does not stop the others.
  EXPECT_EQ(watch.start(), std::vector<std::string>{"scripted"});
  source->listener(EnvironmentChange::SessionLocked);
  EXPECT_EQ(host->posted, 1);
  EXPECT_TRUE(wd->session_locked.load());
  watch.stop();
  // Stopping the watch must stop its sources too, so that no change arrives afterwards.
  EXPECT_FALSE(source->listener);
}

}  // namespace
}  // namespace parlune::overlay
