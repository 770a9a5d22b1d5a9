#pragma once
// The X11 implementations of the desktop services. Each opens its own connection to the display
// named by DISPLAY.
#include <memory>

#include "platform/desktop.h"

namespace parlune::platform {

// All four services, opened together once at start-up (after the toolkit opened its own display,
// so that X errors on the toolkit's connection still reach the toolkit's handler).
struct X11Desktop {
  std::unique_ptr<WindowSystem> windows;
  std::unique_ptr<KeyState> keys;
  std::unique_ptr<KeyboardFactory> keyboard;
  std::unique_ptr<Clipboard> clipboard;
};
Result<X11Desktop> open_x11_desktop();

Result<std::unique_ptr<WindowSystem>> open_x11_window_system();
Result<std::unique_ptr<KeyState>> open_x11_key_state();
std::unique_ptr<KeyboardFactory> x11_keyboard_factory();
// The clipboard service: one thread (a task of the runtime's blocking pool) owns its connection,
// reads the CLIPBOARD selection and serves what this process put on it. The service lives until it
// is destroyed; content this process owns is lost then.
Result<std::unique_ptr<Clipboard>> open_x11_clipboard();

}  // namespace parlune::platform
