#include "platform/wayland/wayland_desktop.h"

namespace parlune::platform {
namespace {

class WaylandSessionWindows final : public WindowSystem {
 public:
  explicit WaylandSessionWindows(WindowSystem& x11) : x11_(x11) {}

  std::optional<WindowId> active_window() override {
    if (auto active = x11_.active_window()) return active;
    return kFocusedWaylandSurface;
  }
  bool is_window(WindowId window) override { return window == kFocusedWaylandSurface || x11_.is_window(window); }
  std::string window_title(WindowId window) override {
    return window == kFocusedWaylandSurface ? std::string() : x11_.window_title(window);
  }
  std::optional<std::uint32_t> window_pid(WindowId window) override {
    if (window == kFocusedWaylandSurface) return std::nullopt;
    return x11_.window_pid(window);
  }
  std::string window_class(WindowId window) override {
    return window == kFocusedWaylandSurface ? std::string() : x11_.window_class(window);
  }
  WindowType window_type(WindowId window) override {
    return window == kFocusedWaylandSurface ? WindowType::Normal : x11_.window_type(window);
  }
  std::vector<WindowId> own_windows() override { return x11_.own_windows(); }
  Result<void> activate(WindowId window) override {
    // A Wayland client's surface gets the focus only from the user or the compositor.
    if (window == kFocusedWaylandSurface) return fail("A Wayland window cannot be given the focus by another program.");
    return x11_.activate(window);
  }

 private:
  WindowSystem& x11_;
};

class XWaylandKeyboardFactory final : public KeyboardFactory {
 public:
  explicit XWaylandKeyboardFactory(KeyboardFactory& x11) : x11_(x11) {}
  Result<std::unique_ptr<KeyboardSimulator>> create() override {
    auto first = x11_.create();
    if (!first) return first;
    if (auto stroke = (*first)->click(vk::kShift); !stroke) return std::unexpected(stroke.error());
    return x11_.create();
  }

 private:
  KeyboardFactory& x11_;
};

}  // namespace

std::unique_ptr<KeyboardFactory> xwayland_keyboard_factory(KeyboardFactory& x11) {
  return std::make_unique<XWaylandKeyboardFactory>(x11);
}

std::unique_ptr<WindowSystem> wayland_session_windows(WindowSystem& x11) {
  return std::make_unique<WaylandSessionWindows>(x11);
}

}  // namespace parlune::platform
