/*
 * Ends a running recording before the application exits: it sends the stop request, polls the
 * live-thread count down to zero and only then requests the exit.
 */
#include "meeting_capture/capture_manager.h"

#include <thread>

namespace parlune::meeting {

void finish_capture_for_exit(MeetingCaptureManager& manager) {
  {
    std::lock_guard lock(manager.mutex);
    // Without a session there is nothing to stop, but the wait below still applies.
    if (manager.session && manager.session->stop) manager.session->stop->send();
  }
  while (manager.live_threads() != 0) std::this_thread::sleep_for(EXIT_POLL_INTERVAL);
}

void exit_capture_finaliser(MeetingCaptureManager& manager, std::optional<int> exit_code,
                            const std::function<void(int)>& request_exit) {
  finish_capture_for_exit(manager);
  request_exit(exit_code.value_or(0));
}

}  // namespace parlune::meeting
