// The session kind read from the environment at start, and the road an insertion takes for the
// session, the window in front and what the compositor offers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "insertion/insertion_road.h"
#include "platform/session/session_kind.h"

using namespace parlune;
using platform::SessionKind;

namespace {

platform::DesktopSession detect(const std::map<std::string, std::string>& environment) {
  return platform::detect_desktop_session([&](const char* name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
}

TEST(DesktopSession, TellsTheKindFromTheSessionTypeAndTheCompositorSocket) {
  struct Case {
    std::map<std::string, std::string> environment;
    SessionKind kind;
    std::string wayland_display;
    const char* fault;
  } cases[] = {
      {{}, SessionKind::X11, "", "nothing set is an X11 desktop (Xvfb, a bare X server)"},
      {{{"DISPLAY", ":1"}}, SessionKind::X11, "", "an X display alone taken for Wayland"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"}}, SessionKind::Wayland, "wayland-1",
       "a compositor with XWayland taken for X11 because DISPLAY is set too"},
      {{{"XDG_SESSION_TYPE", "wayland"}}, SessionKind::Wayland, "wayland-0",
       "a Wayland session without WAYLAND_DISPLAY does not get the default socket"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "/run/user/7/wl"}}, SessionKind::Wayland,
       "/run/user/7/wl", "the socket named by its path is not kept"},
      {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-1"}}, SessionKind::X11, "",
       "a compositor nested in an X11 session taken for the session"},
      {{{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-1"}}, SessionKind::Wayland, "wayland-1",
       "a compositor started from a console not seen"},
      {{{"XDG_SESSION_TYPE", "tty"}}, SessionKind::X11, "", "a console session without a compositor taken for Wayland"},
      {{{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, SessionKind::X11, "", "an empty WAYLAND_DISPLAY counted as set"},
  };
  for (const auto& c : cases) {
    auto session = detect(c.environment);
    EXPECT_EQ(session.kind, c.kind) << c.fault;
    EXPECT_EQ(session.wayland_display, c.wayland_display) << c.fault;
    EXPECT_FALSE(session.reason.empty()) << c.fault;
  }
}

TEST(DesktopSession, TheStartLineNamesTheKindAndWhereItWasRead) {
  auto wayland = detect({{"WAYLAND_DISPLAY", "wayland-3"}});
  EXPECT_EQ(platform::describe_desktop_session(wayland),
            "Desktop session: Wayland (WAYLAND_DISPLAY=wayland-3, compositor wayland-3); the program's windows run "
            "on X11 through XWayland");
  EXPECT_EQ(platform::describe_desktop_session(detect({{"XDG_SESSION_TYPE", "x11"}})),
            "Desktop session: X11 (XDG_SESSION_TYPE=x11)");
}

TEST(ShortcutRoad, TheGlobalShortcutsPortalOnlyWhereAWaylandDesktopOffersIt) {
  using platform::ShortcutRoad;
  struct Case {
    SessionKind session;
    bool portal;
    ShortcutRoad road;
    const char* fault;
  } cases[] = {
      {SessionKind::X11, false, ShortcutRoad::X11Grab, "an X11 session without a portal loses its grabs"},
      {SessionKind::X11, true, ShortcutRoad::X11Grab,
       "an X11 session, where grabs fire over every window, asks the desktop for consent"},
      {SessionKind::Wayland, true, ShortcutRoad::GlobalShortcutsPortal,
       "a Wayland desktop's portal passed over for grabs that fire only over X11 windows"},
      {SessionKind::Wayland, false, ShortcutRoad::X11Grab, "a Wayland desktop without the portal left without shortcuts"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::choose_shortcut_road(c.session, c.portal), c.road) << c.fault;
}

TEST(ShortcutRoad, TheDesktopsOwnKeyBindingsWhereNothingElseReachesEveryWindow) {
  struct Case {
    std::map<std::string, std::string> environment;
    bool portal;
    bool needed;
    const char* fault;
  } cases[] = {
      {{{"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "sway"}}, false, false,
       "an X11 session, whose grabs fire over every window, sent to the desktop's bindings"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}}, false, true,
       "a Wayland desktop without the portal left with shortcuts over X11 windows only"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}}, false, true, "a desktop that names itself not at all left out"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, true, false,
       "a portal that binds the keys itself doubled by the desktop's bindings"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}}, true, true,
       "Hyprland's portal, which binds no keys of its own, taken as enough"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "hyprland:wlroots"}}, true, true,
       "Hyprland missed when it is one name of several"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "Hyprlandish"}}, true, false,
       "a name that only starts like Hyprland's taken for it"},
  };
  for (const auto& c : cases) {
    auto session = detect(c.environment);
    EXPECT_EQ(platform::desktop_key_bindings_needed(session, c.portal), c.needed) << c.fault;
  }
  EXPECT_EQ(detect({{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}).current_desktop,
            "ubuntu:GNOME");
}

TEST(InsertionRoad, FollowsTheWindowInFrontAndWhatTheCompositorOffers) {
  const WaylandOffers nothing{};
  const WaylandOffers everything{true, true, true};
  const WaylandOffers keyboard_only{true, false, false};
  const WaylandOffers clipboard_only{false, true, false};
  const WaylandOffers portal_only{false, false, true};
  const WaylandOffers keyboard_and_portal{true, false, true};
  struct Case {
    SessionKind session;
    TargetKind target;
    WaylandOffers offers;
    InsertionRoad road;
    const char* fault;
  } cases[] = {
      {SessionKind::X11, TargetKind::XWindow, everything, InsertionRoad::X11, "an X11 session leaves the X11 road"},
      {SessionKind::X11, TargetKind::None, nothing, InsertionRoad::X11, "no target on X11 answers differently"},
      {SessionKind::Wayland, TargetKind::XWindow, everything, InsertionRoad::X11,
       "an XWayland window in front does not keep the X11 road"},
      {SessionKind::Wayland, TargetKind::XWindow, nothing, InsertionRoad::X11,
       "an XWayland window needs nothing of the compositor"},
      {SessionKind::Wayland, TargetKind::None, everything, InsertionRoad::X11,
       "no target does not answer the usual sentence"},
      {SessionKind::Wayland, TargetKind::WaylandSurface, everything, InsertionRoad::VirtualKeyboardPaste,
       "the compositor's own keyboard and clipboard are not the first road"},
      {SessionKind::Wayland, TargetKind::WaylandSurface, {true, true, false}, InsertionRoad::VirtualKeyboardPaste,
       "paste needs the portal too"},
      {SessionKind::Wayland, TargetKind::WaylandSurface, portal_only, InsertionRoad::RemoteDesktopPortal,
       "a desktop with the portal only is not reached"},
      {SessionKind::Wayland, TargetKind::WaylandSurface, keyboard_and_portal, InsertionRoad::RemoteDesktopPortal,
       "without a clipboard road the portal's paste is passed over for typing"},
      {SessionKind::Wayland, TargetKind::WaylandSurface, keyboard_only, InsertionRoad::VirtualKeyboardTyping,
       "a virtual keyboard without a clipboard is not used for typing"},
      {SessionKind::Wayland, TargetKind::WaylandSurface, clipboard_only, InsertionRoad::None,
       "a clipboard without any keyboard counted as a road"},
      {SessionKind::Wayland, TargetKind::WaylandSurface, nothing, InsertionRoad::None,
       "nothing offered taken for success"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(road_name(choose_insertion_road(c.session, c.target, c.offers)), road_name(c.road)) << c.fault;
}

TEST(InsertionRoad, TellsANativeWaylandWindowFromAnXWindow) {
  struct Case {
    std::optional<platform::WindowId> target;
    TargetKind kind;
    const char* fault;
  } cases[] = {
      {std::nullopt, TargetKind::None, "nothing remembered taken for a window"},
      {0x400001, TargetKind::XWindow, "an X window taken for a Wayland one"},
      {0xffffffff, TargetKind::XWindow, "the highest X window id taken for a Wayland one"},
      {platform::kWaylandToplevels + 1, TargetKind::WaylandSurface,
       "a toplevel the compositor lists sent down the X11 road"},
      {platform::kFocusedWaylandSurface, TargetKind::WaylandSurface, "the unnamed Wayland surface sent down the X11 road"},
  };
  for (const auto& c : cases) EXPECT_EQ(target_kind(c.target), c.kind) << c.fault;
}

}  // namespace
