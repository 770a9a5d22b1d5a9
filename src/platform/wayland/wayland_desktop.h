#pragma once
// The native Wayland side of a Wayland session, for text that goes into native Wayland windows: a
// virtual keyboard (zwp_virtual_keyboard_manager_v1) whose keymap is uploaded before its first key,
// and the seat's clipboard through data control (zwlr_data_control_manager_v1). One connection to
// the compositor, served by a thread of its own; every method may be called from any thread.
#include <memory>
#include <string>

#include "platform/desktop.h"

namespace parlune::platform {

// What the compositor offers this client.
struct WaylandGlobals {
  bool seat = false;
  bool virtual_keyboard = false;
  bool data_control = false;
};

class WaylandDesktop {
 public:
  virtual ~WaylandDesktop() = default;
  virtual WaylandGlobals globals() const = 0;
  // Key strokes through the virtual keyboard; an error when the compositor offers none.
  virtual KeyboardFactory& keyboard() = 0;
  // The seat's clipboard through data control; every call fails when the compositor offers none.
  virtual Clipboard& clipboard() = 0;
};

// Connects to the compositor named by `display` (a socket name in XDG_RUNTIME_DIR, or a path).
Result<std::unique_ptr<WaylandDesktop>> open_wayland_desktop(const std::string& display);

// The window system of a Wayland session: the X11 one (the XWayland windows) as it is, and, when no
// X window has the focus, kFocusedWaylandSurface, the focused surface of a native Wayland client.
// That surface cannot be asked for a title or a process, and cannot be activated from here; it
// keeps the focus because the overlay never takes it.
std::unique_ptr<WindowSystem> wayland_session_windows(WindowSystem& x11);

// The X11 keyboard simulator as XWayland needs it. XWayland's simulated keys come from a device of
// their own, with a keymap of its own, which its keyboard takes over at the first simulated key
// after keys of the seat's keyboard: a simulator that read the keymap of before presses the wrong
// keys (a paste chord lost its Control). So each simulator is made after a Shift stroke has brought
// that keymap over, and reads the keymap as it is then. Shift_L is on the same keycode in every PC
// keymap, the virtual keyboard's included (keymap_text.h), so the stroke is a Shift in both.
std::unique_ptr<KeyboardFactory> xwayland_keyboard_factory(KeyboardFactory& x11);

}  // namespace parlune::platform
