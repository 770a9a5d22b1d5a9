/*
 * Checks when the watchdog re-asserts, pings and reloads the overlay, mostly on a simulated clock
 * so that minutes pass without waiting. Some tests set the shared watchdog state by hand and call
 * the core's tick directly. The timeline tests queue shows, hides and session changes, and a loop
 * replays them between ticks and feeds pongs back for the pings the fake host recorded. Others
 * call the pong and show/hide commands alone and read the state they leave. The last test blocks
 * in a real wait, since an early wake-up needs a second thread.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "fakes.h"
#include "overlay_watchdog/overlay_keeper.h"

namespace parlune::overlay {
namespace {
using testing::FakeHost;

// The watchdog thread's life on a fake clock: a tick after each wait, or at once after a wake. The
// page answers each ping straight away while `alive(now)` holds.
struct Sim {
  uint64_t now = 0;
  FakeHost host;
  std::shared_ptr<OverlayWatchdog> wd;
  int reasserts = 0;
  WatchdogCore core;
  std::function<bool(uint64_t)> alive = [](uint64_t) { return true; };
  std::function<uint64_t(uint64_t)> answer = [](uint64_t seq) { return seq; };
  std::multimap<uint64_t, std::function<void()>> events;
  uint64_t next_tick = 0;

  // The clock, the re-assert callback and the core all refer back into this object, so a Sim has
  // to stay where it was built. `wd` and `host` are declared before `core` because the core is
  // constructed from them. Nothing is active yet, so the first tick is due at 60,000.
  Sim() : wd(std::make_shared<OverlayWatchdog>([this] { return now; })), core(*wd, host, [this] { ++reasserts; }) {
    host.now = &now;
    next_tick = core.wait_ms();
  }

  void at(uint64_t t, std::function<void()> f) { events.emplace(t, std::move(f)); }
  // ASSERT_TRUE needs a function returning void, which the lambda is; a failure leaves only the
  // lambda and the run goes on.
  void show_at(uint64_t t) {
    at(t, [this] { ASSERT_TRUE(overlay_set_visible(host, *wd, true)); });
  }

  // Replays events and ticks in time order up to and including `until`. An event due at the same
  // moment as a tick goes first, so a show at 0 is already in force for the tick at 0.
  void run_until(uint64_t until) {
    while (true) {
      auto ev = events.begin();
      if (ev != events.end() && ev->first <= next_tick && ev->first <= until) {
        now = ev->first;
        // Copied out first, because erasing the entry destroys the stored function.
        auto f = ev->second;
        events.erase(ev);
        f();
        std::lock_guard lock(wd->wake_mutex);
        // A wake pulls the next tick forward to the present, as it would end the real thread's
        // wait; clearing the flag uses the wake up. Without a wake the planned tick stands.
        if (wd->woken) {
          wd->woken = false;
          next_tick = now;
        }
        continue;
      }
      if (next_tick > until) return;
      now = next_tick;
      size_t pings_before = host.pings().size();
      core.tick(now);
      auto pings = host.pings();
      // Only a ping sent by this very tick is answered, so a page that was dead for a while does
      // not catch up on older pings.
      if (pings.size() > pings_before && alive(now)) overlay_pong(*wd, answer(pings.back()));
      next_tick = now + core.wait_ms();
    }
  }
};

TEST(WatchdogTick, ReloadDecisionOnTheFourthTick) {
  // Each row starts from a state that reloads (5 - 2 = 3 unanswered, 25,000 ms silent, quiet
  // period over) and moves one value to a limit. `last_reload` 0 means no reload yet: 26,000 - 0
  // is under a minute, and the first row still reloads. Rows with `acked` above `seq` or an answer
  // later than `now` would wrap round in a plain unsigned subtraction and look like a huge gap.
  struct Case {
    const char* what;
    uint64_t seq, acked, last_answer, last_reload, quiet_until, now;
    const char* outcome;        // "reload", "ping" or "nothing"
    std::string condition = "";  // "locked", "display_off", "missing", "hidden" or "question_fails"
  } cases[] = {
      {"silent page past every limit", 5, 2, 1000, 0, 20000, 26000, "reload"},
      {"quiet period not over", 5, 2, 1000, 0, 30000, 26000, "ping"},
      {"only two pings unanswered", 4, 2, 1000, 0, 20000, 26000, "ping"},
      {"acknowledged above the sequence counts as none unanswered", 2, 9, 1000, 0, 20000, 26000, "ping"},
      {"silent 19,999 ms", 5, 2, 6001, 0, 20000, 26000, "ping"},
      {"silent exactly 20,000 ms", 5, 2, 6000, 0, 20000, 26000, "reload"},
      {"answer newer than now", 5, 2, 90000, 0, 20000, 26000, "ping"},
      {"reloaded 59,999 ms ago", 5, 2, 1000, 26001, 20000, 86000, "ping"},
      {"reloaded exactly 60,000 ms ago", 5, 2, 1000, 26000, 20000, 86000, "reload"},
      {"session locked", 5, 2, 1000, 0, 20000, 26000, "nothing", "locked"},
      {"display off", 5, 2, 1000, 0, 20000, 26000, "nothing", "display_off"},
      {"overlay window missing", 5, 2, 1000, 0, 20000, 26000, "nothing", "missing"},
      {"overlay hidden", 5, 2, 1000, 0, 20000, 26000, "nothing", "hidden"},
      {"visibility question fails", 5, 2, 1000, 0, 20000, 26000, "nothing", "question_fails"},
  };
  for (const auto& c : cases) {
    Sim s;
    s.wd->active = true;
    s.wd->seq = c.seq;
    s.wd->acked_seq = c.acked;
    s.wd->last_answer_ms = c.last_answer;
    s.wd->last_reload_ms = c.last_reload;
    s.wd->quiet_until_ms = c.quiet_until;
    s.wd->session_locked = c.condition == "locked";
    s.wd->display_off = c.condition == "display_off";
    s.host.exists = c.condition != "missing";
    s.host.window->visible = c.condition != "hidden";
    s.host.visibility_fails = c.condition == "question_fails";
    // Pings and reloads are decided on every fourth tick, so three ticks must leave the host
    // untouched.
    for (int i = 0; i < 3; ++i) s.core.tick(c.now);
    EXPECT_TRUE(s.host.emitted.empty() && s.host.reloads.empty()) << c.what << ": acted before the fourth tick";
    // The tick takes its time as an argument while the watchdog has its own clock; both read the
    // same time for the tick that may act.
    s.now = c.now;
    s.core.tick(c.now);
    // Holds for the locked, hidden and missing rows too: those conditions hold back pings and
    // reloads, not the re-assertion.
    EXPECT_EQ(s.reasserts, 4) << c.what << ": every active tick re-asserts";
    std::string outcome = !s.host.reloads.empty() ? "reload" : !s.host.pings().empty() ? "ping" : "nothing";
    EXPECT_EQ(outcome, c.outcome) << c.what;
    if (outcome == "ping") {
      EXPECT_EQ(s.host.pings(), std::vector<uint64_t>{c.seq + 1}) << c.what;
    }
    if (outcome == "reload") {
      EXPECT_EQ(s.host.reports, std::vector<std::string>{fmt::format(
                                    "Parlune overlay did not answer for {} ms; reloading its WebView", c.now - c.last_answer)})
          << c.what;
      EXPECT_EQ(s.wd->last_reload_ms.load(), c.now) << c.what;
      // With the two equal, no ping counts as unanswered, so the reloaded page gets three new
      // pings before it can be reloaded again.
      EXPECT_EQ(s.wd->acked_seq.load(), s.wd->seq.load()) << c.what << ": counters start afresh";
      EXPECT_EQ(s.wd->last_answer_ms.load(), c.now) << c.what;
      EXPECT_EQ(s.wd->quiet_until_ms.load(), c.now + 20000) << c.what;
    }
  }
}

TEST(WatchdogTick, IdleDoesNothingAndWaitsAMinute) {
  Sim s;
  EXPECT_EQ(s.core.wait_ms(), 60000u);
  // Eight ticks cover two fourth ticks, so a ping or a visibility question would have shown.
  for (int i = 0; i < 8; ++i) s.core.tick(100000);
  EXPECT_EQ(s.reasserts, 0);
  EXPECT_EQ(s.host.visibility_questions, 0);
  EXPECT_TRUE(s.host.emitted.empty());
  s.wd->active = true;
  EXPECT_EQ(s.core.wait_ms(), 1500u);
}

TEST(WatchdogTimeline, ReloadTimes) {
  // Fourth ticks fall 4,500 ms after a show and every 6,000 ms from there. For the dead page,
  // pings go out at 4,500, 10,500 and 16,500, and at 22,500 three are unanswered after 22.5 s of
  // silence. The next reload waits a full minute, until 82,500. In the locked case the unlock at
  // 100,000 keeps things quiet until 120,000; the fourth tick at 118,000 is too early and the one
  // at 124,000 reloads.
  struct Case {
    const char* what;
    std::function<void(Sim&)> setup;
    uint64_t until;
    std::vector<uint64_t> reloads;
  } cases[] = {
      {"a live page is never reloaded", [](Sim& s) { s.show_at(0); }, 600000, {}},
      {"a dead page: after three unanswered pings and 20 s, then once a minute",
       [](Sim& s) {
         s.show_at(0);
         s.alive = [](uint64_t) { return false; };
       },
       200000, {22500, 82500, 142500}},
      {"a page that stops answering at 30 s",
       [](Sim& s) {
         s.show_at(0);
         s.alive = [](uint64_t t) { return t <= 30000; };
       },
       100000, {52500}},
      {"shown late: the 5 s quiet period and silence count from the show",
       [](Sim& s) {
         s.show_at(100000);
         s.alive = [](uint64_t) { return false; };
       },
       150000, {122500}},
      {"locked during the silence: nothing while locked, 20 s quiet after the unlock",
       [](Sim& s) {
         s.show_at(0);
         s.alive = [](uint64_t) { return false; };
         s.at(10000, [&s] { handle_environment_change(*s.wd, s.host, EnvironmentChange::SessionLocked); });
         s.at(100000, [&s] { handle_environment_change(*s.wd, s.host, EnvironmentChange::SessionUnlocked); });
       },
       160000, {124000}},
      {"a pong numbered above every ping sent cannot switch reloads off",
       [](Sim& s) {
         s.show_at(0);
         s.alive = [](uint64_t t) { return t <= 6000; };
         // Taken at face value, this number would keep the acknowledgement above the sequence for
         // good. Held to ping 1, the pings at 10,500, 16,500 and 22,500 go unanswered and the
         // reload comes at 28,500.
         s.answer = [](uint64_t) { return uint64_t{1} << 40; };
       },
       100000, {28500, 88500}},
  };
  for (const auto& c : cases) {
    Sim s;
    c.setup(s);
    s.run_until(c.until);
    EXPECT_EQ(s.host.reloads, c.reloads) << c.what;
  }
}

TEST(WatchdogTimeline, PingsRiseFromOneAboutEverySixSeconds) {
  Sim s;
  s.show_at(0);
  s.run_until(30000);
  EXPECT_EQ(s.host.pings(), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  // Ticks at 0, 1,500 and so on to 30,000 inclusive: 30,000 / 1,500 + 1 = 21.
  EXPECT_EQ(s.reasserts, 21);
}

TEST(WatchdogTimeline, HiddenOverlayIsLeftAlone) {
  Sim s;
  s.show_at(0);
  s.at(7000, [&s] { ASSERT_TRUE(overlay_set_visible(s.host, *s.wd, false)); });
  s.run_until(400000);
  EXPECT_EQ(s.host.pings(), std::vector<uint64_t>{1});
  // The ticks at 0, 1,500, 3,000, 4,500 and 6,000; the one after the hide at 7,000 finds the
  // watchdog idle.
  EXPECT_EQ(s.reasserts, 5);
  EXPECT_TRUE(s.host.reloads.empty());
}

// The acknowledgement becomes the larger of its old value and the pong, with the pong capped at
// the last ping sent. Even a late pong that changes nothing there renews the time of the last
// answer, since it proves the page is alive.
TEST(OverlayPong, RaisesOnlyAndCountsAsAnAnswer) {
  struct Case {
    const char* what;
    uint64_t seq, acked, pong, acked_after;
  } cases[] = {
      {"answers the latest ping", 7, 3, 7, 7},
      {"a late pong never lowers the acknowledgement", 7, 6, 4, 6},
      {"a pong above the last ping is taken as the last ping", 7, 3, 1000, 7},
      {"zero before any ping", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    uint64_t now = 5000;
    OverlayWatchdog wd([&now] { return now; });
    wd.seq = c.seq;
    wd.acked_seq = c.acked;
    auto answer = overlay_pong(wd, c.pong);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_TRUE(answer->is_null()) << c.what;
    EXPECT_EQ(wd.acked_seq.load(), c.acked_after) << c.what;
    EXPECT_EQ(wd.last_answer_ms.load(), 5000u) << c.what;
  }
}

TEST(OverlaySetVisible, ShowAndHide) {
  {  // no window: the error, but the wish is recorded
    Sim s;
    s.host.exists = false;
    auto answer = overlay_set_visible(s.host, *s.wd, true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Floating indicator window is unavailable");
    EXPECT_TRUE(s.wd->active.load());
  }
  {  // shown from idle: 5 s quiet, counters afresh, the thread woken; already showing answers false
    Sim s;
    s.now = 42000;
    s.wd->seq = 9;
    auto answer = overlay_set_visible(s.host, *s.wd, true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Json(false));
    EXPECT_EQ(s.wd->quiet_until_ms.load(), 47000u);
    EXPECT_EQ(s.wd->acked_seq.load(), 9u);
    EXPECT_EQ(s.wd->last_answer_ms.load(), 42000u);
    EXPECT_TRUE(s.wd->woken);
    s.wd->woken = false;
    s.now = 50000;
    ASSERT_TRUE(overlay_set_visible(s.host, *s.wd, true));
    // A renewed period would have ended at 55,000. Repeated shows must not keep postponing a due
    // reload.
    EXPECT_EQ(s.wd->quiet_until_ms.load(), 47000u) << "already active: no new quiet period";
    EXPECT_FALSE(s.wd->woken);
  }
  {  // a minimised overlay is shown again without activation and answers true
    Sim s;
    s.host.window->minimised = true;
    auto answer = overlay_set_visible(s.host, *s.wd, true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Json(true));
    EXPECT_EQ(s.host.requests, (std::vector<std::string>{"unminimise", "show"}));
    EXPECT_FALSE(s.host.window->minimised);
  }
  struct HideCase {
    const char* what;
    bool visible;
    bool question_fails;
    std::optional<std::string> hide_error;
    CommandResult answer;
    std::vector<std::string> requests;
  } hides[] = {
      {"already hidden", false, false, std::nullopt, Json(false), {}},
      {"visible", true, false, std::nullopt, Json(true), {"hide"}},
      {"visibility unknown counts as visible", false, true, std::nullopt, Json(true), {"hide"}},
      {"hide refused", true, false, "window refused", fail("window refused"), {"hide"}},
  };
  for (const auto& c : hides) {
    Sim s;
    s.wd->active = true;
    s.host.window->visible = c.visible;
    s.host.visibility_fails = c.question_fails;
    s.host.hide_error = c.hide_error;
    EXPECT_EQ(overlay_set_visible(s.host, *s.wd, false), c.answer) << c.what;
    EXPECT_EQ(s.host.requests, c.requests) << c.what;
    // The wish to hide is recorded even when the window refuses, so the watchdog does not bring
    // the overlay back.
    EXPECT_FALSE(s.wd->active.load()) << c.what;
  }
}

TEST(WatchdogThread, WakesEarlyAndRunsOnItsOwn) {
  OverlayWatchdog wd;
  auto before = std::chrono::steady_clock::now();
  std::thread waker([&wd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wd.wake();
  });
  // The limit is a minute and the wake comes after about 50 ms, so the 30 s bound below tells the
  // two apart even on a slow machine.
  wd.wait(60000);
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  // The wait uses the wake up, so the next wait blocks again. Reading the flag without the lock is
  // fine here because the waker has been joined.
  EXPECT_FALSE(wd.woken);
}

}  // namespace
}  // namespace parlune::overlay
