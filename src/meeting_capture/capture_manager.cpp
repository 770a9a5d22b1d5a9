#include "meeting_capture/capture_manager.h"

#include <thread>

namespace parlune::meeting {

void finish_capture_for_exit(MeetingCaptureManager& manager) {
  {
    std::lock_guard lock(manager.mutex);
    if (manager.session && manager.session->stop) manager.session->stop->send();
  }
  while (manager.live_threads() != 0) std::this_thread::sleep_for(EXIT_POLL_INTERVAL);
}

}  // namespace parlune::meeting
