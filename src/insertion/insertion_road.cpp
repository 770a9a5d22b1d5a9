#include "insertion/insertion_road.h"

namespace parlune {

InsertionRoad choose_insertion_road(platform::SessionKind session, TargetKind target, const WaylandOffers& offers) {
  if (session == platform::SessionKind::X11 || target != TargetKind::WaylandSurface) return InsertionRoad::X11;
  if (offers.virtual_keyboard && offers.data_control) return InsertionRoad::VirtualKeyboardPaste;
  if (offers.remote_desktop) return InsertionRoad::RemoteDesktopPortal;
  if (offers.virtual_keyboard) return InsertionRoad::VirtualKeyboardTyping;
  return InsertionRoad::None;
}

std::string_view road_name(InsertionRoad road) {
  switch (road) {
    case InsertionRoad::X11: return "x11";
    case InsertionRoad::VirtualKeyboardPaste: return "virtual-keyboard-paste";
    case InsertionRoad::RemoteDesktopPortal: return "remote-desktop-portal";
    case InsertionRoad::VirtualKeyboardTyping: return "virtual-keyboard-typing";
    case InsertionRoad::None: return "none";
  }
  return "none";
}

}  // namespace parlune
