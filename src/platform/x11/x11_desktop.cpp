/*
 * Opens the window, key-state and clipboard services in turn and adds the keyboard factory, which
 * connects only when asked for a simulator; the first failure is returned and services already
 * opened are released.
 */
#include "platform/x11/x11_desktop.h"

namespace parlune::platform {
Result<X11Desktop> open_x11_desktop() {
  X11Desktop desktop;
  auto windows = open_x11_window_system();
  if (!windows) return std::unexpected(windows.error());
  auto keys = open_x11_key_state();
  if (!keys) return std::unexpected(keys.error());
  auto clipboard = open_x11_clipboard();
  if (!clipboard) return std::unexpected(clipboard.error());
  desktop.windows = std::move(*windows);
  desktop.keys = std::move(*keys);
  desktop.keyboard = x11_keyboard_factory();
  desktop.clipboard = std::move(*clipboard);
  return desktop;
}
}  // namespace parlune::platform
