#include "meeting_detection/desktop_foreground.h"

namespace parlune::meeting_detection {

Result<std::optional<ForegroundWindow>> DesktopForegroundSource::foreground_window() {
  auto window = windows_.active_window();
  if (!window) return std::optional<ForegroundWindow>{};
  // A native Wayland window in front (on a Wayland session): it names no process, and where the
  // compositor lists no toplevels not even its title.
  if (platform::is_wayland_window(*window)) return fail("The window in front is a native Wayland window.");
  ForegroundWindow foreground;
  // A window that does not name its process counts as process 0, which detection skips.
  foreground.process_id = windows_.window_pid(*window).value_or(0);
  if (foreground.process_id != 0) foreground.title = windows_.window_title(*window);
  return std::optional<ForegroundWindow>(std::move(foreground));
}

}  // namespace parlune::meeting_detection
