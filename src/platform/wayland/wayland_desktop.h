#pragma once
// The native Wayland side of a Wayland session, for text that goes into native Wayland windows: a
// virtual keyboard (zwp_virtual_keyboard_manager_v1) whose keymap is uploaded before its first key,
// the seat's clipboard and primary selection through data control (zwlr_data_control_manager_v1),
// and the compositor's list of toplevel windows (zwlr_foreign_toplevel_manager_v1): which one is
// activated, its app id and title, and the request to activate one. One connection to the
// compositor, served by a thread of its own; every method may be called from any thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace parlune::platform {

// What the compositor offers this client.
struct WaylandGlobals {
  bool seat = false;
  bool virtual_keyboard = false;
  bool data_control = false;
  bool toplevels = false;
};

// A toplevel window of some client, as the compositor lists it.
struct WaylandToplevel {
  WindowId id = 0;  // kWaylandToplevels + a number counted from 1 over the connection's life
  std::string app_id;
  std::string title;
};

class WaylandDesktop {
 public:
  virtual ~WaylandDesktop() = default;
  virtual WaylandGlobals globals() const = 0;
  // Key strokes through the virtual keyboard; an error when the compositor offers none.
  virtual KeyboardFactory& keyboard() = 0;
  // The seat's clipboard through data control; every call fails when the compositor offers none.
  virtual Clipboard& clipboard() = 0;
  // The toplevel the compositor names activated (the one with the keyboard), as of the last
  // complete batch of its events; none when it names none or lists no toplevels.
  virtual std::optional<WaylandToplevel> activated_toplevel() = 0;
  // The toplevel with this id; none once it has closed.
  virtual std::optional<WaylandToplevel> toplevel(WindowId id) = 0;
  // Asks the compositor to activate the toplevel for the seat. An error when it cannot be asked
  // (closed, or no toplevel list); success does not mean it has taken effect.
  virtual Result<void> activate_toplevel(WindowId id) = 0;
};

// Connects to the compositor named by `display` (a socket name in XDG_RUNTIME_DIR, or a path).
// Interfaces named in `unbound` are left alone, as if the compositor did not offer them.
Result<std::unique_ptr<WaylandDesktop>> open_wayland_desktop(const std::string& display,
                                                             const std::vector<std::string>& unbound = {});

// The window system of a Wayland session: the X11 one (the XWayland windows) as it is, and, when no
// X window has the focus, the native Wayland window that has it. Where the compositor lists its
// toplevels (`compositor`, when given, with that list) that is the activated toplevel, with its app
// id as its class and its title, which the compositor is asked to activate again; where it lists
// none, kFocusedWaylandSurface, which cannot be asked for anything nor activated from here and keeps
// the focus because the overlay never takes it. A native window that is none of this program's
// has no process.
std::unique_ptr<WindowSystem> wayland_session_windows(WindowSystem& x11, WaylandDesktop* compositor = nullptr);

// The X11 keyboard simulator as XWayland needs it. XWayland's simulated keys come from a device of
// their own, with a keymap of its own, which its keyboard takes over at the first simulated key
// after keys of the seat's keyboard: a simulator that read the keymap of before presses the wrong
// keys (a paste chord lost its Control). So each simulator is made after a Shift stroke has brought
// that keymap over, and reads the keymap as it is then. Shift_L is on the same keycode in every PC
// keymap, the virtual keyboard's included (keymap_text.h), so the stroke is a Shift in both.
std::unique_ptr<KeyboardFactory> xwayland_keyboard_factory(KeyboardFactory& x11);

}  // namespace parlune::platform
