#include "platform/session/session_kind.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace parlune::platform {
namespace {
constexpr const char* kDefaultWaylandDisplay = "wayland-0";

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }
}  // namespace

DesktopSession detect_desktop_session(const EnvironmentLookup& lookup) {
  std::optional<std::string> type = lookup("XDG_SESSION_TYPE");
  std::optional<std::string> wayland = lookup("WAYLAND_DISPLAY");
  DesktopSession session;
  session.current_desktop = lookup("XDG_CURRENT_DESKTOP").value_or("");
  auto as_wayland = [&](std::string reason) {
    session.kind = SessionKind::Wayland;
    session.wayland_display = present(wayland) ? *wayland : kDefaultWaylandDisplay;
    session.reason = std::move(reason);
  };
  if (type && *type == "x11") {
    session.reason = "XDG_SESSION_TYPE=x11";
  } else if (type && *type == "wayland") {
    as_wayland("XDG_SESSION_TYPE=wayland");
  } else if (present(wayland)) {
    as_wayland("WAYLAND_DISPLAY=" + *wayland);
  } else {
    session.reason = present(type) ? "XDG_SESSION_TYPE=" + *type + ", no WAYLAND_DISPLAY" : "no WAYLAND_DISPLAY";
  }
  return session;
}

const DesktopSession& desktop_session() {
  static const DesktopSession session = detect_desktop_session([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
  return session;
}

ShortcutRoad choose_shortcut_road(SessionKind session, bool portal_offers_global_shortcuts) {
  if (session == SessionKind::Wayland && portal_offers_global_shortcuts) return ShortcutRoad::GlobalShortcutsPortal;
  return ShortcutRoad::X11Grab;
}

bool desktop_key_bindings_needed(const DesktopSession& session, bool portal_offers_global_shortcuts) {
  if (session.kind != SessionKind::Wayland) return false;
  if (choose_shortcut_road(session.kind, portal_offers_global_shortcuts) == ShortcutRoad::X11Grab) return true;
  // XDG_CURRENT_DESKTOP is a colon-separated list of names.
  std::string_view names = session.current_desktop;
  while (!names.empty()) {
    auto colon = names.find(':');
    std::string_view name = names.substr(0, colon);
    if (name.size() == 8 && std::equal(name.begin(), name.end(), "hyprland", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
      return true;
    if (colon == std::string_view::npos) break;
    names.remove_prefix(colon + 1);
  }
  return false;
}

std::string describe_desktop_session(const DesktopSession& session) {
  if (session.kind == SessionKind::X11) return "Desktop session: X11 (" + session.reason + ")";
  return "Desktop session: Wayland (" + session.reason + ", compositor " + session.wayland_display +
         "); the program's windows run on X11 through XWayland";
}

}  // namespace parlune::platform
