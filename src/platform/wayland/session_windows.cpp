#include "platform/wayland/wayland_desktop.h"

namespace parlune::platform {
namespace {

class WaylandSessionWindows final : public WindowSystem {
 public:
  WaylandSessionWindows(WindowSystem& x11, WaylandDesktop* compositor) : x11_(x11), compositor_(compositor) {}

  std::optional<WindowId> active_window() override {
    auto x_active = x11_.active_window();
    if (!lists_toplevels()) return x_active ? x_active : kFocusedWaylandSurface;
    auto activated = compositor_->activated_toplevel();
    // The keyboard is on an X window, or on a surface the list does not hold (a launcher, a
    // panel's menu).
    if (!activated) return x_active ? x_active : kFocusedWaylandSurface;
    // The compositor lists XWayland windows too, with their class as the app id. The X side names
    // the one it activated, or for a while still the one before: only an X window that is the
    // activated toplevel counts. This program's own windows answer as the X windows they are, also
    // while XWayland has not yet named them.
    auto is_activated = [&](WindowId x) {
      return x11_.window_class(x) == activated->app_id && x11_.window_title(x) == activated->title;
    };
    if (x_active && is_activated(*x_active)) return x_active;
    for (WindowId own : x11_.own_windows())
      if (is_activated(own)) return own;
    return activated->id;
  }
  bool is_window(WindowId window) override {
    if (window == kFocusedWaylandSurface) return true;
    if (is_wayland_window(window)) return toplevel(window).has_value();
    return x11_.is_window(window);
  }
  std::string window_title(WindowId window) override {
    if (!is_wayland_window(window)) return x11_.window_title(window);
    auto found = toplevel(window);
    return found ? found->title : std::string();
  }
  std::optional<std::uint32_t> window_pid(WindowId window) override {
    if (is_wayland_window(window)) return std::nullopt;
    return x11_.window_pid(window);
  }
  std::string window_class(WindowId window) override {
    if (!is_wayland_window(window)) return x11_.window_class(window);
    auto found = toplevel(window);
    return found ? found->app_id : std::string();
  }
  WindowType window_type(WindowId window) override {
    return is_wayland_window(window) ? WindowType::Normal : x11_.window_type(window);
  }
  std::vector<WindowId> own_windows() override { return x11_.own_windows(); }
  Result<void> activate(WindowId window) override {
    // A surface the compositor does not name gets the focus only from the user or the compositor.
    if (window == kFocusedWaylandSurface) return fail("A Wayland window cannot be given the focus by another program.");
    if (is_wayland_window(window)) {
      if (!lists_toplevels()) return fail("This Wayland desktop does not let other programs activate its windows.");
      return compositor_->activate_toplevel(window);
    }
    return x11_.activate(window);
  }

 private:
  bool lists_toplevels() const { return compositor_ != nullptr && compositor_->globals().toplevels; }
  std::optional<WaylandToplevel> toplevel(WindowId window) {
    return lists_toplevels() ? compositor_->toplevel(window) : std::nullopt;
  }

  WindowSystem& x11_;
  WaylandDesktop* compositor_;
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

std::unique_ptr<WindowSystem> wayland_session_windows(WindowSystem& x11, WaylandDesktop* compositor) {
  return std::make_unique<WaylandSessionWindows>(x11, compositor);
}

}  // namespace parlune::platform
