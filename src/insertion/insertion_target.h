#pragma once
// The window that had the text cursor when dictation began, and the two commands that set it.
#include <mutex>
#include <optional>

#include "common/result.h"
#include "lib/managed_states.h"
#include "platform/desktop.h"

namespace parlune {

// The managed state itself (the remembered top-level window, or none) is registered by start-up.
using lib::InsertionTarget;

// A copy of the remembered window, taken under the lock and released at once.
inline std::optional<platform::WindowId> copy_insertion_target(InsertionTarget& target) {
  std::lock_guard lock(target.mutex);
  return target.window;
}

// Window classes of the Windows shell, never a target; kept so that a window carrying one of these
// class names is treated the same everywhere.
inline constexpr const char* kShellWindowClasses[] = {
    "Progman",
    "WorkerW",
    "Shell_TrayWnd",
    "ForegroundStaging",
    "MultitaskingViewFrame",
    "Shell_SecondaryTrayWnd",
    "NotifyIconOverflowWindow",
    "Windows.UI.Core.CoreWindow",
    "XamlExplorerHostIslandWindow",
    "TopLevelWindowForOverflowXamlIsland",
};

// Whether the window is a plausible place for text: it exists, is not one of this process's
// windows and is not part of the desktop shell (a dock or panel, the desktop, a shell class).
bool is_eligible_insertion_target(std::optional<platform::WindowId> window, platform::WindowSystem& windows);

// Stores the active window, whatever it is. Answers whether there was one.
CommandResult remember_insertion_target(InsertionTarget& target, platform::WindowSystem& windows);

// Stores the active window when it is eligible; otherwise clears the target when `reset`, else keeps
// it. Answers whether a target is remembered afterwards.
CommandResult follow_insertion_target(bool reset, InsertionTarget& target, platform::WindowSystem& windows);

}  // namespace parlune
