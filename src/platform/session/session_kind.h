#pragma once
// Which display protocol the desktop session speaks, read once from the environment at start. On a
// Wayland session the program's own windows still run on X11 (through XWayland), while the
// applications the user dictates into are mostly native Wayland clients.
#include <functional>
#include <optional>
#include <string>

namespace parlune::platform {

enum class SessionKind { X11, Wayland };

struct DesktopSession {
  SessionKind kind = SessionKind::X11;
  // The compositor's socket (WAYLAND_DISPLAY, or the default name); empty on an X11 session.
  std::string wayland_display;
  // What the kind was read from, for the start-up line.
  std::string reason;
  // XDG_CURRENT_DESKTOP as it is set ("sway", "GNOME", "ubuntu:GNOME"); empty when unset.
  std::string current_desktop;
};

// The environment as the detection reads it: a variable's value, or none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// XDG_SESSION_TYPE says the kind when it is "x11" or "wayland"; otherwise (unset, "tty",
// "unspecified") a set WAYLAND_DISPLAY means a Wayland compositor, and anything else is X11.
DesktopSession detect_desktop_session(const EnvironmentLookup& lookup);

// The process's session, detected from its environment at the first call.
const DesktopSession& desktop_session();

// Which road the system-wide shortcuts take. An X11 session grabs them on the X server, where they
// fire over every window. On a Wayland session X key grabs fire only while an X window (an
// XWayland one) is in front, so the desktop's global-shortcuts portal is taken where it offers one.
enum class ShortcutRoad { X11Grab, GlobalShortcutsPortal };
ShortcutRoad choose_shortcut_road(SessionKind session, bool portal_offers_global_shortcuts);

// Whether the shortcuts need the desktop's own key bindings (which run `parlune --shortcut ...`) to
// work over every window: on a Wayland session without the portal, and on Hyprland, whose portal
// binds no keys of its own (the user's configuration names them).
bool desktop_key_bindings_needed(const DesktopSession& session, bool portal_offers_global_shortcuts);

// The line the start logs once: "Desktop session: Wayland (WAYLAND_DISPLAY=wayland-1) ...".
std::string describe_desktop_session(const DesktopSession& session);

}  // namespace parlune::platform
