#pragma once
// Whether the window in the foreground looks like a Zoom, Google Meet or Microsoft Teams meeting.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace parlune {
class TaskRuntime;
}

namespace parlune::meeting_detection {

inline constexpr std::string_view CONFIDENCE_POSSIBLE = "possible";
inline constexpr std::string_view DETECTION_UNAVAILABLE = "meeting_detection_unavailable";

// The window the user works in, as the desktop reports it.
struct ForegroundWindow {
  uint32_t process_id = 0;  // 0 when the window does not name its process
  std::string title;        // UTF-8 as the window gives it; may be empty or ill-formed
};

// What detection needs of the desktop. Called from blocking-pool threads, possibly two at a time.
class ForegroundWindowSource {
 public:
  virtual ~ForegroundWindowSource() = default;
  // The foreground window; nothing when no window is in the foreground. An error when the desktop
  // cannot be asked at all (no display).
  virtual Result<std::optional<ForegroundWindow>> foreground_window() = 0;
};

struct MeetingContext {
  std::string_view provider;
  std::string_view confidence = CONFIDENCE_POSSIBLE;

  Json to_json() const;
};

// The meeting the foreground window belongs to, if its title says so. Windows of `own_process_id`
// (this program) never count. A desktop that cannot be asked gives its error.
Result<std::optional<MeetingContext>> detect_meeting_context(ForegroundWindowSource& source,
                                                             uint32_t own_process_id);

// The command: runs the detection on the runtime's blocking pool and waits for it. Answers the
// context, null, or "meeting_detection_unavailable" when the detection could not finish.
CommandResult get_meeting_context(ForegroundWindowSource& source, TaskRuntime& runtime);
CommandResult get_meeting_context(ForegroundWindowSource& source);  // global runtime, this process

}  // namespace parlune::meeting_detection
