#pragma once
// Key strokes through the desktop's remote-desktop portal (org.freedesktop.portal.RemoteDesktop,
// keyboard device), for native Wayland windows where the compositor offers no virtual keyboard. One
// session is asked for, on the first key, and kept for the life of the program; the desktop asks
// the user for consent, and where it hands out a restore token the token is kept (in a file of
// this user's own) so a later start may be let in without asking again.
#include <filesystem>
#include <memory>

#include "platform/desktop.h"

namespace parlune::platform {

class RemoteDesktopKeyboard : public KeyboardFactory {
 public:
  // Whether the desktop offers the portal with a keyboard device.
  virtual bool available() const = 0;
};

// The portal's keyboard, with the restore token kept at `token_file`; none when the session bus
// cannot be reached.
std::unique_ptr<RemoteDesktopKeyboard> open_remote_desktop_keyboard(std::filesystem::path token_file);

}  // namespace parlune::platform
