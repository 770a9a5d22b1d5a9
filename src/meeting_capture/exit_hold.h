#pragma once
// The program's exit while a meeting recording is alive: the exit is held back until the recording
// is secured, then asked for again.
#include <functional>
#include <optional>

#include "meeting_capture/capture_manager.h"

namespace parlune::meeting {

// Called on every exit request with the request's exit code. Sets `closing` (for good), and answers
// whether the exit must wait: true while a capture thread is alive. The first request that must wait
// starts `exit_capture_finaliser` on the blocking pool, which calls `request_exit` with that
// request's code (0 when it had none) once no capture thread is alive; later requests start nothing
// and their codes are dropped.
bool hold_exit_for_capture(MeetingCaptureManager& manager, std::optional<int> exit_code,
                           std::function<void(int)> request_exit);

// Test builds: PARLUNE_TEST_FAKE_CAPTURE_MS=N holds a stand-in capture thread that ends N ms after
// it is asked to stop, so the exit path can be shown without audio devices. Does nothing otherwise.
void start_test_capture_from_environment(MeetingCaptureManager& manager);

}  // namespace parlune::meeting
