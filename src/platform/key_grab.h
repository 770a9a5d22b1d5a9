#pragma once
// System-wide key combinations: the global-shortcut plugin grabs the page's accelerators through this
// interface. The X11 backend grabs them on the root window (x11/key_grab.h); src/platform/fake has a
// stand-in whose presses a test makes. Nothing here includes Xlib or XCB.
//
// Every method may be called from any thread. Callbacks run on the backend's own thread, one at a
// time, in the order of the key events; a callback may call the methods.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace parlune::platform {

enum class ShortcutState { Pressed, Released };

struct ShortcutEvent {
  std::string shortcut;  // the accelerator text as it was registered
  std::uint32_t id = 0;  // the registration's number, unique within the backend
  ShortcutState state = ShortcutState::Pressed;
};

// "Pressed" or "Released".
inline const char* state_name(ShortcutState state) {
  return state == ShortcutState::Pressed ? "Pressed" : "Released";
}

// The channel message the page receives: {"shortcut", "id", "state"}.
inline Json to_json(const ShortcutEvent& event) {
  Json message = Json::object();
  message["shortcut"] = event.shortcut;
  message["id"] = event.id;
  message["state"] = state_name(event.state);
  return message;
}

using ShortcutCallback = std::function<void(const ShortcutEvent&)>;
// A registration the desktop took back, with the reason (a sentence).
using WithdrawnCallback = std::function<void(const std::string& accelerator, const std::string& reason)>;

// One "Pressed" when a combination goes down and one "Released" when its main key comes up, however
// long it is held.
class KeyGrabs {
 public:
  virtual ~KeyGrabs() = default;  // releases every grab
  // Grabs every accelerator of the list for `callback`. All or nothing: when one fails (unknown key,
  // already registered here, held by another program) the ones grabbed by this call are released
  // again and the error names the failing accelerator.
  virtual Result<void> register_shortcuts(const std::vector<std::string>& accelerators, ShortcutCallback callback) = 0;
  // Releases the listed accelerators; one that is not registered is skipped.
  virtual Result<void> unregister(const std::vector<std::string>& accelerators) = 0;
  virtual Result<void> unregister_all() = 0;
  virtual Result<bool> is_registered(const std::string& accelerator) = 0;
  // Where the desktop can take a registration back (its portal session closed, the shortcut removed
  // in the desktop's settings, the desktop's shortcut service gone): `withdrawn` hears of each, on
  // the callbacks' thread and after the "Released" of one that was held; the registration is gone
  // by then. Grabs that the desktop cannot take back never call it.
  virtual void on_withdrawn(WithdrawnCallback withdrawn) { (void)withdrawn; }
};

// Starts the backend on first use (its error when it cannot start).
using KeyGrabsFactory = std::function<Result<std::unique_ptr<KeyGrabs>>()>;

}  // namespace parlune::platform
