#pragma once
// Managed states that start-up registers before the insertion and tray features fill them in. Each
// feature owns its state's contents; start-up only creates the empty state.
#include <cstdint>
#include <mutex>
#include <optional>

#include "lib/tray_menu.h"

namespace parlune::lib {

// The window that dictated text goes into: an X11 window id, empty at start.
struct InsertionTarget {
  std::mutex mutex;
  std::optional<uint64_t> window;
};

// The tray menu items (TrayMenuItems) live in lib/tray_menu.h.
using parlune::TrayMenuItems;

}  // namespace parlune::lib
