#pragma once
// Which road an insertion takes. An X window in front (on any session) keeps the X11 road:
// XTest keys and the X CLIPBOARD. A native Wayland window in front (the compositor's activated
// toplevel, or the focused surface where it lists none) can only be reached through what the
// compositor offers: a virtual keyboard with a data-control clipboard (paste), the remote-desktop
// portal's keyboard, or a virtual keyboard alone (typing); where none of these is offered the
// insertion fails with its own sentence.
#include <optional>
#include <string_view>

#include "platform/desktop.h"

#include "platform/session/session_kind.h"

namespace parlune {

// What the insertion target is.
enum class TargetKind {
  None,            // nothing was remembered
  XWindow,         // a top-level X window (X11 session, or an XWayland window)
  WaylandSurface,  // a native Wayland window: a toplevel the compositor names, or its focused surface
};

// What the Wayland session offers to reach its native windows.
struct WaylandOffers {
  bool virtual_keyboard = false;  // zwp_virtual_keyboard_manager_v1
  bool data_control = false;      // ext_data_control_manager_v1 or zwlr_data_control_manager_v1
  bool remote_desktop = false;    // org.freedesktop.portal.RemoteDesktop with a keyboard device
};

enum class InsertionRoad {
  X11,                    // unchanged X11 insertion (also when there is no target: it answers that)
  VirtualKeyboardPaste,   // Wayland clipboard saved, text offered, paste chord through a virtual keyboard
  RemoteDesktopPortal,    // paste chord (or typed keys) through the portal's keyboard
  VirtualKeyboardTyping,  // no clipboard road: the text is typed through a virtual keyboard
  None,                   // nothing reaches the window: the insertion fails
};

// The kind of a remembered target.
inline TargetKind target_kind(std::optional<platform::WindowId> target) {
  if (!target) return TargetKind::None;
  return platform::is_wayland_window(*target) ? TargetKind::WaylandSurface : TargetKind::XWindow;
}

InsertionRoad choose_insertion_road(platform::SessionKind session, TargetKind target, const WaylandOffers& offers);

// "x11", "virtual-keyboard-paste", ... for logs and tests.
std::string_view road_name(InsertionRoad road);

}  // namespace parlune
