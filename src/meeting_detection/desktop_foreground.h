#pragma once
// The foreground window as the desktop's window system reports it: the active top-level window,
// the process that says it owns it, and its title. The focused surface of a native Wayland client
// cannot be read at all: an error, which the command answers as "meeting_detection_unavailable".
#include "meeting_detection/meeting_context.h"
#include "platform/desktop.h"

namespace parlune::meeting_detection {

class DesktopForegroundSource final : public ForegroundWindowSource {
 public:
  // `windows` must outlive the source; it is safe to ask from several threads at once.
  explicit DesktopForegroundSource(platform::WindowSystem& windows) : windows_(windows) {}
  Result<std::optional<ForegroundWindow>> foreground_window() override;

 private:
  platform::WindowSystem& windows_;
};

}  // namespace parlune::meeting_detection
