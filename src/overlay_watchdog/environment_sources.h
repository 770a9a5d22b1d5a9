#pragma once
// The overlay's watch over the desktop: the sources of changes, and a resume detector for desktops
// without a session manager.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "overlay_watchdog/overlay_keeper.h"
#include "platform/environment_source.h"

namespace parlune::overlay {

// Time spent asleep shows as a growing gap between the boot-time clock (which counts sleep) and the
// monotonic clock (which does not). Fed both readings, it reports each jump of at least `threshold`.
class ResumeDetector {
 public:
  explicit ResumeDetector(uint64_t threshold_ms = 2000) : threshold_ms_(threshold_ms) {}
  bool observe(uint64_t boottime_ms, uint64_t monotonic_ms);

 private:
  uint64_t threshold_ms_;
  std::optional<uint64_t> last_gap_;
};

// Polls the two clocks on a thread of its own and reports Resumed; for desktops without logind.
std::unique_ptr<EnvironmentSource> make_clock_resume_source(std::chrono::milliseconds interval = std::chrono::seconds(2));

// Starts the sources and hands every change to the main thread, where it is applied to the
// watchdog and the overlay's page.
class EnvironmentWatch {
 public:
  EnvironmentWatch(std::shared_ptr<OverlayWatchdog> watchdog, std::shared_ptr<OverlayHost> host);
  ~EnvironmentWatch();
  void add(std::unique_ptr<EnvironmentSource> source);
  // Names of the sources that started.
  std::vector<std::string> start();
  void stop();

 private:
  std::shared_ptr<OverlayWatchdog> watchdog_;
  std::shared_ptr<OverlayHost> host_;
  std::vector<std::unique_ptr<EnvironmentSource>> sources_;
  std::vector<EnvironmentSource*> started_;
};

}  // namespace parlune::overlay
