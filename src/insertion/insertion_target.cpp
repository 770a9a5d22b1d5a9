#include "insertion/insertion_target.h"

#include <unistd.h>

#include <string>

namespace parlune {

bool is_eligible_insertion_target(std::optional<platform::WindowId> window, platform::WindowSystem& windows) {
  if (!window) return false;
  auto pid = windows.window_pid(*window);
  if (pid && *pid == static_cast<std::uint32_t>(getpid())) return false;
  auto type = windows.window_type(*window);
  if (type == platform::WindowType::Dock || type == platform::WindowType::Desktop) return false;
  std::string klass = windows.window_class(*window);
  for (const char* shell : kShellWindowClasses)
    if (klass == shell) return false;
  return true;
}

CommandResult remember_insertion_target(InsertionTarget& target, platform::WindowSystem& windows) {
  std::optional<platform::WindowId> active = windows.active_window();
  {
    std::lock_guard lock(target.mutex);
    target.window = active;
  }
  return Json(active.has_value());
}

CommandResult follow_insertion_target(bool reset, InsertionTarget& target, platform::WindowSystem& windows) {
  std::optional<platform::WindowId> active = windows.active_window();
  bool eligible = is_eligible_insertion_target(active, windows);
  std::lock_guard lock(target.mutex);
  if (eligible) {
    target.window = active;
    return Json(true);
  }
  if (reset) {
    target.window.reset();
    return Json(false);
  }
  return Json(target.window.has_value());
}

}  // namespace parlune
