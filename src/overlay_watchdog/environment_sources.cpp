#include "overlay_watchdog/environment_sources.h"

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "common/thread_name.h"

namespace parlune::overlay {

bool ResumeDetector::observe(uint64_t boottime_ms, uint64_t monotonic_ms) {
  uint64_t gap = boottime_ms > monotonic_ms ? boottime_ms - monotonic_ms : 0;
  bool jumped = last_gap_ && gap >= *last_gap_ + threshold_ms_;
  last_gap_ = gap;
  return jumped;
}

namespace {

uint64_t clock_ms(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

class ClockResumeSource final : public EnvironmentSource {
 public:
  explicit ClockResumeSource(std::chrono::milliseconds interval) : interval_(interval) {}
  ~ClockResumeSource() override { stop(); }

  std::string name() const override { return "clock"; }

  bool start(EnvironmentListener listener) override {
    stop();
    stopping_ = false;
    thread_ = std::thread([this, listener = std::move(listener)] {
      set_thread_name("overlay-resume");
      ResumeDetector detector;
      std::unique_lock lock(mutex_);
      for (;;) {
        if (detector.observe(clock_ms(CLOCK_BOOTTIME), clock_ms(CLOCK_MONOTONIC))) {
          lock.unlock();
          listener(EnvironmentChange::Resumed);
          lock.lock();
        }
        if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) return;
      }
    });
    return true;
  }

  void stop() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<EnvironmentSource> make_clock_resume_source(std::chrono::milliseconds interval) {
  return std::make_unique<ClockResumeSource>(interval);
}

EnvironmentWatch::EnvironmentWatch(std::shared_ptr<OverlayWatchdog> watchdog, std::shared_ptr<OverlayHost> host)
    : watchdog_(std::move(watchdog)), host_(std::move(host)) {}

EnvironmentWatch::~EnvironmentWatch() { stop(); }

void EnvironmentWatch::add(std::unique_ptr<EnvironmentSource> source) { sources_.push_back(std::move(source)); }

std::vector<std::string> EnvironmentWatch::start() {
  std::vector<std::string> names;
  for (auto& source : sources_) {
    auto watchdog = watchdog_;
    auto host = host_;
    bool started = source->start([watchdog, host](EnvironmentChange change) {
      host->post_to_main([watchdog, host, change] { handle_environment_change(*watchdog, *host, change); });
    });
    if (started) {
      started_.push_back(source.get());
      names.push_back(source->name());
    }
  }
  return names;
}

void EnvironmentWatch::stop() {
  for (auto* source : started_) source->stop();
  started_.clear();
}

}  // namespace parlune::overlay
