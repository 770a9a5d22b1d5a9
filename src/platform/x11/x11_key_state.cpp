// Key state through XQueryKeymap: a key counts as down while any keycode that produces one of its
// keysyms is down.
#include <mutex>
#include <span>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_keymap.h"

namespace parlune::platform {
namespace {

class X11KeyState final : public KeyState {
 public:
  explicit X11KeyState(std::unique_ptr<x11::Connection> c) : c_(std::move(c)) {}

  std::optional<bool> key_down(std::uint32_t virtual_key) override {
    std::lock_guard lock(mutex_);
    if (c_->dead()) return std::nullopt;
    return any_code_down(keycodes(virtual_key));
  }

  // One query of the keyboard for all the keys.
  bool any_down(std::span<const std::uint32_t> virtual_keys) override {
    std::lock_guard lock(mutex_);
    if (c_->dead()) return false;
    std::vector<KeyCode> codes;
    for (auto key : virtual_keys)
      for (KeyCode code : keycodes(key)) codes.push_back(code);
    return any_code_down(codes).value_or(false);
  }

 private:
  std::vector<KeyCode> keycodes(std::uint32_t virtual_key) {
    // The mapping can change under us (a layout switch); read it again now and then.
    auto now = std::chrono::steady_clock::now();
    if (now - loaded_ > std::chrono::seconds(1)) {
      keymap_.load(c_->display());
      loaded_ = now;
    }
    std::vector<KeyCode> codes;
    for (KeySym sym : x11::keysyms_for_virtual_key(virtual_key))
      for (KeyCode code : keymap_.keycodes(sym)) codes.push_back(code);
    return codes;
  }

  // Whether any of the keycodes is down, by one query of the keyboard; no keycodes, or a refused
  // query, is no answer.
  std::optional<bool> any_code_down(const std::vector<KeyCode>& codes) {
    if (codes.empty()) return std::nullopt;
    char keys[32] = {};
    x11::ErrorTrap trap(c_->display());
    XQueryKeymap(c_->display(), keys);
    if (trap.failed()) return std::nullopt;
    for (KeyCode code : codes)
      if (keys[code / 8] & (1 << (code % 8))) return true;
    return false;
  }

  std::mutex mutex_;
  std::unique_ptr<x11::Connection> c_;
  x11::Keymap keymap_;
  std::chrono::steady_clock::time_point loaded_{};
};

}  // namespace

Result<std::unique_ptr<KeyState>> open_x11_key_state() {
  auto c = x11::Connection::open();
  if (!c) return std::unexpected(c.error());
  return std::unique_ptr<KeyState>(new X11KeyState(std::move(*c)));
}

}  // namespace parlune::platform
