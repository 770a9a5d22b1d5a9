// The watchdog's own thread, on the real clock: named, idle until the overlay is wanted, woken at
// once when it is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "overlay_watchdog/overlay_watchdog.h"

#include "support/wait_until.h"

namespace parlune::overlay {
namespace {

struct CountingHost : OverlayHost {
  std::atomic<int> posted{0};
  bool overlay_exists() override { return true; }
  std::shared_ptr<OverlayWindow> overlay_window() override { return nullptr; }
  Result<bool> overlay_visible() override { return true; }
  Result<void> unminimise_overlay() override { return {}; }
  Result<void> show_overlay() override { return {}; }
  Result<void> hide_overlay() override { return {}; }
  Result<void> reload_overlay() override { return {}; }
  Result<void> emit_to_overlay(std::string_view, const Json&) override { return {}; }
  bool post_to_main(Task) override {
    ++posted;
    return true;
  }
  void report(std::string_view) override {}
};

bool thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) return true;
  }
  return false;
}


TEST(WatchdogThread, StartsNamedIdlesAndWakesWhenShown) {
  auto host = std::make_shared<CountingHost>();
  auto watchdog = start_overlay_watchdog(host);
  ASSERT_TRUE(watchdog);
  EXPECT_EQ(watchdog_slot(), watchdog);
  EXPECT_EQ(host_slot(), host);
  // Linux keeps 15 bytes of a thread's name.
  EXPECT_TRUE(parlune::test::wait_until([] { return thread_named("overlay-watchdo"); }));

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(host->posted.load(), 0) << "idle: no re-assertion";

  ASSERT_TRUE(overlay_set_visible(*host, *watchdog, true));
  // Woken at once rather than after the idle minute.
  EXPECT_TRUE(parlune::test::wait_until([&] { return host->posted.load() >= 1; }));

  // A second start keeps the first watchdog in the process-wide slot.
  auto second = start_overlay_watchdog(std::make_shared<CountingHost>());
  EXPECT_EQ(watchdog_slot(), watchdog);
  ASSERT_TRUE(overlay_set_visible(*host, *watchdog, false));
}

}  // namespace
}  // namespace parlune::overlay
