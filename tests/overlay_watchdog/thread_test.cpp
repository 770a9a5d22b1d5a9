// The watchdog's own thread, on the real clock: named, idle until the overlay is wanted, woken at
// once when it is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "overlay_watchdog/overlay_watchdog.h"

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

template <typename P>
bool eventually(P pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

TEST(WatchdogThread, StartsNamedIdlesAndWakesWhenShown) {
  auto host = std::make_shared<CountingHost>();
  auto watchdog = start_overlay_watchdog(host);
  ASSERT_TRUE(watchdog);
  EXPECT_EQ(watchdog_slot(), watchdog);
  EXPECT_EQ(host_slot(), host);
  // Linux keeps 15 bytes of a thread's name.
  EXPECT_TRUE(eventually([] { return thread_named("overlay-watchdo"); }, std::chrono::seconds(5)));

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(host->posted.load(), 0) << "idle: no re-assertion";

  ASSERT_TRUE(overlay_set_visible(*host, *watchdog, true));
  // Woken at once rather than after the idle minute.
  EXPECT_TRUE(eventually([&] { return host->posted.load() >= 1; }, std::chrono::seconds(30)));

  // A second start keeps the first watchdog in the process-wide slot.
  auto second = start_overlay_watchdog(std::make_shared<CountingHost>());
  EXPECT_EQ(watchdog_slot(), watchdog);
  ASSERT_TRUE(overlay_set_visible(*host, *watchdog, false));
}

}  // namespace
}  // namespace parlune::overlay
