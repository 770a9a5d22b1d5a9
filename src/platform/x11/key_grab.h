#pragma once
// System-wide key combinations on X11. The service keeps its own X connection and thread: it grabs
// each combination on the root window (with every Caps Lock / Num Lock variant) and reports one
// "Pressed" when the combination goes down and one "Released" when its main key comes up, however
// long it is held.
//
// Every method may be called from any thread; each waits until the X server has answered. Callbacks
// run on the service's own thread, one at a time, in the order of the key events; a callback may
// call the service's methods.
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/key_grab.h"

namespace parlune::x11 {

using platform::ShortcutCallback;
using platform::ShortcutEvent;
using platform::ShortcutState;
using platform::state_name;
using platform::to_json;

class KeyGrabService final : public platform::KeyGrabs {
 public:
  // Connects to `display_name` (empty: $DISPLAY) and starts the service thread.
  static Result<std::unique_ptr<KeyGrabService>> start(const std::string& display_name = {});
  ~KeyGrabService() override;  // releases every grab and stops the thread
  KeyGrabService(const KeyGrabService&) = delete;
  KeyGrabService& operator=(const KeyGrabService&) = delete;

  // Grabs every accelerator of the list for `callback`. All or nothing: when one fails (unknown
  // key, already registered here, held by another program) the ones grabbed by this call are
  // released again and the error names the failing accelerator.
  Result<void> register_shortcuts(const std::vector<std::string>& accelerators, ShortcutCallback callback) override;
  // Releases the listed accelerators; one that is not registered is skipped.
  Result<void> unregister(const std::vector<std::string>& accelerators) override;
  Result<void> unregister_all() override;
  Result<bool> is_registered(const std::string& accelerator) override;

 private:
  struct Impl;
  explicit KeyGrabService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlune::x11
