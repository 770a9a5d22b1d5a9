// Key state through XQueryKeymap: a key counts as down while any keycode that produces one of its
// keysyms is down. Releases are reported by the X Input extension's raw key events, which the server
// sends to every client that asks, whoever grabs the keyboard.
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <cerrno>
#include <mutex>
#include <span>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_keymap.h"

namespace parlune::platform {
namespace {

// A connection of its own that has asked for the raw key releases on the root window; each watch
// is independent of the others and of the key state's connection.
class X11ReleaseWatch final : public KeyReleaseWatch {
 public:
  static std::unique_ptr<KeyReleaseWatch> start() {
    auto c = x11::Connection::open();
    if (!c) return nullptr;
    Display* d = (*c)->display();
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return nullptr;
    // Raw events reach every client during a grab from version 2.1 on.
    int major = 2, minor = 1;
    if (XIQueryVersion(d, &major, &minor) != Success || (major == 2 && minor < 1)) return nullptr;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    x11::ErrorTrap trap(d);
    XISelectEvents(d, (*c)->root(), &mask, 1);
    if (trap.failed()) return nullptr;
    return std::unique_ptr<KeyReleaseWatch>(new X11ReleaseWatch(std::move(*c), opcode));
  }

  void wait(std::chrono::milliseconds limit) override {
    const auto until = std::chrono::steady_clock::now() + limit;
    Display* d = c_->display();
    for (;;) {
      if (c_->dead()) return;
      bool released = false;
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode_ &&
            event.xcookie.evtype == XI_RawKeyRelease) {
          released = true;
        }
      }
      if (released) return;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) return;
    }
  }

 private:
  X11ReleaseWatch(std::unique_ptr<x11::Connection> c, int opcode) : c_(std::move(c)), opcode_(opcode) {}
  std::unique_ptr<x11::Connection> c_;
  int opcode_;
};

class X11KeyState final : public KeyState {
 public:
  explicit X11KeyState(std::unique_ptr<x11::Connection> c) : c_(std::move(c)) {}

  std::unique_ptr<KeyReleaseWatch> watch_releases() override { return X11ReleaseWatch::start(); }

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
