/*
 * Delays an application exit while capture threads are alive. hold_exit_for_capture tells its
 * caller whether the exit is held; the first held request starts a blocking task that stops the
 * recording, waits and then requests the exit again with the original code. A detached helper
 * thread logs a line if that takes long. Test builds can also start a fake capture to exercise
 * this path.
 */
#include "meeting_capture/exit_hold.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "common/build_settings.h"
#include "common/log.h"
#include "common/runtime.h"
#include "common/thread_name.h"
#include "meeting_capture/join_handle.h"

namespace parlune::meeting {
namespace {

constexpr auto kSlowExitNotice = std::chrono::seconds(30);

// The finaliser, with one line on standard error when the wait takes long.
void finalise_with_notice(MeetingCaptureManager& manager, std::optional<int> code,
                          const std::function<void(int)>& request_exit) {
  log_line("exit held back until the meeting recording is secured");
  struct Notice {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the detached thread, which may still be using it after this function has returned.
  auto notice = std::make_shared<Notice>();
  std::thread([notice] {
    set_thread_name("parlune-exitwait");
    std::unique_lock lock(notice->mutex);
    if (!notice->cv.wait_for(lock, kSlowExitNotice, [&] { return notice->done; })) {
      log_line("still waiting for the meeting recording to finish before exiting");
    }
  }).detach();
  exit_capture_finaliser(manager, code, [&](int exit_code) {
    {
      std::lock_guard lock(notice->mutex);
      notice->done = true;
    }
    notice->cv.notify_all();
    request_exit(exit_code);
  });
}

}  // namespace

bool hold_exit_for_capture(MeetingCaptureManager& manager, std::optional<int> exit_code,
                           std::function<void(int)> request_exit) {
  // The flag is raised even when nothing is being recorded. False lets the exit go ahead; a
  // repeated request during the wait returns true without a second finaliser, and its own code is
  // not used.
  const bool was_closing = manager.closing.exchange(true, std::memory_order_seq_cst);
  if (manager.live_threads() == 0) return false;
  if (was_closing) return true;
  // The task keeps only this pointer, so the manager must outlive it.
  MeetingCaptureManager* held = &manager;
  TaskRuntime::global().spawn_blocking([held, exit_code, request_exit = std::move(request_exit)] {
    finalise_with_notice(*held, exit_code, request_exit);
  });
  return true;
}

void start_test_capture_from_environment([[maybe_unused]] MeetingCaptureManager& manager) {
  if constexpr (build::kTestHooks) {
    const char* ms = std::getenv("PARLUNE_TEST_FAKE_CAPTURE_MS");
    if (!ms || !*ms) return;
    int delay = std::atoi(ms);
    auto stop = std::make_shared<StopChannel>();
    manager.live_capture_threads->fetch_add(1);
    // Takes over the share just added; the thread drops it after the delay, just before it
    // returns.
    LiveThreadGuard guard(manager.live_capture_threads);
    auto thread = spawn_named<CaptureOutcome>(
        "parlune-fakecap", [receiver = stop->receiver(), delay, g = std::move(guard)]() mutable -> CaptureOutcome {
          receiver.wait();
          std::this_thread::sleep_for(std::chrono::milliseconds(delay));
          log_line("test capture thread ended");
          { auto end = std::move(g); }
          return Json(nullptr);
        });
    if (!thread) return;
    std::lock_guard lock(manager.mutex);
    manager.session = CaptureSession{stop, std::move(*thread)};
  }
}

}  // namespace parlune::meeting
