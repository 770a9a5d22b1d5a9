#pragma once
// System-wide shortcuts through the desktop's global-shortcuts portal
// (org.freedesktop.portal.GlobalShortcuts), where a Wayland desktop offers it: X key grabs fire
// only while an X window has the focus, the portal's shortcuts over every window. Each
// registration is one portal session with its shortcuts bound; the portal's Activated is the
// press and its Deactivated the release. The desktop may ask the user, and may refuse. It may also
// take a bound shortcut back later (the session's Closed, the shortcut gone from ShortcutsChanged,
// the portal itself gone): the registration ends, a held shortcut is released, and the
// registration's withdrawal is reported (KeyGrabs::on_withdrawn).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/key_grab.h"

namespace parlune::platform {

// Whether a shortcut delivered through a backend of its own is held (for the release wait, which
// follows the road that delivered the press).
struct ShortcutHolds {
  virtual ~ShortcutHolds() = default;
  // Whether the registered accelerator is held down now; none when it is not registered here.
  virtual std::optional<bool> held(const std::string& accelerator) = 0;
  // Returns once the accelerator is no longer held (released, unregistered, or taken back by the
  // desktop).
  virtual void wait_released(const std::string& accelerator) = 0;
};

class PortalShortcuts : public KeyGrabs, public ShortcutHolds {};

// Whether the session bus offers the global-shortcuts portal; asked once, then kept.
bool desktop_offers_global_shortcuts();

// The portal's shortcuts; an error when the desktop does not offer them.
Result<std::unique_ptr<PortalShortcuts>> open_portal_shortcuts();

}  // namespace parlune::platform
