// The window system of a Wayland session: XWayland windows through the X side, native ones through
// the compositor's list of toplevels, which the X side follows only after a while.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "insertion/insertion_target.h"
#include "platform/fake/x11_fakes.h"
#include "platform/wayland/wayland_desktop.h"

using namespace parlune;
using namespace parlune::platform;
using fake::FakeWindow;
using fake::FakeWindowSystem;

namespace {

constexpr WindowId kXField = 0x400001;  // an XWayland window of another program
constexpr WindowId kOwn = 0x600001;     // this program's main window, on XWayland
constexpr WindowId kNative = kWaylandToplevels + 7;

// The compositor's side: the toplevels it lists and the one it names activated.
class FakeCompositor final : public WaylandDesktop {
 public:
  bool lists = true;
  std::vector<WaylandToplevel> listed;
  std::optional<WindowId> activated;
  std::vector<WindowId> activation_requests;

  WaylandGlobals globals() const override { return {true, true, true, lists}; }
  KeyboardFactory& keyboard() override { return keyboard_; }
  Clipboard& clipboard() override { return clipboard_; }
  std::optional<WaylandToplevel> activated_toplevel() override { return activated ? toplevel(*activated) : std::nullopt; }
  std::optional<WaylandToplevel> toplevel(WindowId id) override {
    auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& t) { return t.id == id; });
    return found == listed.end() ? std::nullopt : std::optional(*found);
  }
  Result<void> activate_toplevel(WindowId id) override {
    activation_requests.push_back(id);
    if (!toplevel(id)) return fail("The window no longer exists.");
    return {};
  }

 private:
  fake::EventLog log_;
  fake::FakeKeyboardFactory keyboard_{log_};
  fake::FakeClipboard clipboard_{log_};
};

struct Session {
  FakeWindowSystem x11;
  FakeCompositor compositor;
  std::unique_ptr<WindowSystem> windows = wayland_session_windows(x11, &compositor);
  Session() {
    x11.windows[kXField] = FakeWindow{"Notes — Editor", 4343, "Gedit"};
    x11.windows[kOwn] = FakeWindow{"Parlune", static_cast<std::uint32_t>(getpid()), "Parlune"};
    x11.own = {kOwn};
    // the compositor lists XWayland windows too, with their class as the app id
    compositor.listed = {{kWaylandToplevels + 1, "Gedit", "Notes — Editor"},
                         {kWaylandToplevels + 2, "Parlune", "Parlune"},
                         {kNative, "foot", "~: vim"}};
  }
};

TEST(WaylandSessionWindows, TheWindowInFrontIsTheOneTheCompositorActivated) {
  struct Case {
    bool lists;
    std::optional<WindowId> x_active;
    std::optional<WindowId> activated;
    std::optional<WindowId> expected;
    const char* fault;
  } cases[] = {
      {false, kXField, std::nullopt, kXField, "without a list, the X side's window is not the one in front"},
      {false, std::nullopt, std::nullopt, kFocusedWaylandSurface, "without a list, a native window in front is none"},
      {true, std::nullopt, kNative, kNative, "a native toplevel in front is not named"},
      {true, kXField, kNative, kNative,
       "the X side still naming the XWayland window from before wins over the native one the compositor activated"},
      {true, kXField, kWaylandToplevels + 1, kXField, "an XWayland window in front does not keep the X11 road"},
      {true, std::nullopt, kWaylandToplevels + 2, kOwn,
       "this program's own window, before XWayland named it, is taken for another program's"},
      {true, std::nullopt, std::nullopt, kFocusedWaylandSurface,
       "a surface the list does not hold (a launcher) taken for no window at all"},
      {true, kXField, std::nullopt, kXField, "an X window in front while the compositor names none is lost"},
  };
  for (const auto& c : cases) {
    Session s;
    s.compositor.lists = c.lists;
    s.x11.active = c.x_active;
    s.compositor.activated = c.activated;
    EXPECT_EQ(s.windows->active_window(), c.expected) << c.fault;
  }
}

TEST(WaylandSessionWindows, ANativeToplevelIsToldByItsAppIdAndTitleAndAskedBackFromTheCompositor) {
  Session s;
  EXPECT_TRUE(s.windows->is_window(kNative));
  EXPECT_EQ(s.windows->window_class(kNative), "foot") << "the terminal table is matched against the app id";
  EXPECT_EQ(s.windows->window_title(kNative), "~: vim");
  EXPECT_EQ(s.windows->window_pid(kNative), std::nullopt);
  EXPECT_EQ(s.windows->window_type(kNative), WindowType::Normal);
  ASSERT_TRUE(s.windows->activate(kNative));
  EXPECT_EQ(s.compositor.activation_requests, std::vector<WindowId>{kNative});
  EXPECT_EQ(s.x11.activations, 0) << "a native window's id sent to the X side";
  // an XWayland window is still asked back through the X side
  ASSERT_TRUE(s.windows->activate(kXField));
  EXPECT_EQ(s.x11.activations, 1);

  // closed: no longer a window, and not asked for
  s.compositor.listed.pop_back();
  EXPECT_FALSE(s.windows->is_window(kNative));
  EXPECT_FALSE(s.windows->activate(kNative));

  // a surface nothing names exists while it has the focus, and cannot be asked back
  EXPECT_TRUE(s.windows->is_window(kFocusedWaylandSurface));
  EXPECT_FALSE(s.windows->activate(kFocusedWaylandSurface));
  // without a list a toplevel id means nothing
  Session unlisted;
  unlisted.compositor.lists = false;
  EXPECT_FALSE(unlisted.windows->is_window(kNative));
  EXPECT_FALSE(unlisted.windows->activate(kNative));
  EXPECT_TRUE(unlisted.compositor.activation_requests.empty());
}

// Hands-free follows the window in front: a native one, never this program's own, also while only
// the compositor names it.
TEST(WaylandSessionWindows, HandsFreeFollowsNativeWindowsButNeverTheProgramsOwn) {
  Session s;
  InsertionTarget target;
  s.compositor.activated = kNative;
  EXPECT_EQ(follow_insertion_target(false, target, *s.windows), Json(true));
  EXPECT_EQ(copy_insertion_target(target), kNative);
  s.compositor.activated = kWaylandToplevels + 2;  // the program's main window, not yet named by XWayland
  EXPECT_EQ(follow_insertion_target(false, target, *s.windows), Json(true));
  EXPECT_EQ(copy_insertion_target(target), kNative);
}

}  // namespace
