// The key grab service against a real X server: a private Xvfb per test program (so that no other
// test's keystrokes reach it), keys sent with xdotool through XTest, a second X client that holds a
// combination, and a focused window of this process that must keep its typing.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/key_grab.h"
#include "support/child_process.h"

namespace parlune::x11 {
namespace {

using namespace std::chrono_literals;

std::string g_display;
test::ChildProcess g_xvfb;

// Options for a program on the private display.
test::ChildOptions on_display() {
  test::ChildOptions options;
  options.environment = test::environment_with("DISPLAY", g_display);
  return options;
}

void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  ASSERT_EQ(test::ChildProcess(args, on_display()).wait(), 0) << "xdotool " << args[1];
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    test::ChildOptions options;
    options.fds = {{9, fds[1]}};
    g_xvfb = test::ChildProcess({"Xvfb", "-displayfd", "9", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"},
                                options);
    ASSERT_TRUE(g_xvfb.started());
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    char c;
    while (poll(&pfd, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    g_display = ":" + number;
  }
  void TearDown() override {
    g_xvfb.stop();
  }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Collects the service's events across threads.
class EventLog {
 public:
  ShortcutCallback callback() {
    return [this](const ShortcutEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    };
  }
  bool wait_for_count(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  }
  std::vector<ShortcutEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::string states() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& e : events_) out += std::string(out.empty() ? "" : ",") + state_name(e.state);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ShortcutEvent> events_;
};

std::unique_ptr<KeyGrabService> start_service() {
  auto service = KeyGrabService::start(g_display);
  EXPECT_TRUE(service.has_value()) << (service ? "" : service.error());
  return service ? std::move(*service) : nullptr;
}

// Every key event the server sent before this call has been handed to the callbacks afterwards: a
// round trip on the service's connection queues them, the next call runs after they were handled.
void settle(KeyGrabService& service) {
  ASSERT_TRUE(service.unregister({"CommandOrControl+Alt+Shift+F24"}).has_value());
  ASSERT_TRUE(service.unregister({"CommandOrControl+Alt+Shift+F24"}).has_value());
}

// The lock keys' state on the private display, switched with xdotool.
void set_lock(const char* key, bool& on, bool wanted) {
  if (on != wanted) {
    xdotool({"key", key});
    on = wanted;
  }
}

struct PressCase {
  const char* name;
  const char* accelerator;
  std::vector<std::string> down;  // xdotool keydown arguments, in order
  std::vector<std::string> up;    // xdotool keyup arguments, in order
  std::chrono::milliseconds hold;
  bool num_lock;
  bool caps_lock;
  const char* expected;  // the states the callback saw
};

TEST(KeyGrab, OnePressAndOneReleasePerHold) {
  const PressCase cases[] = {
      {"default push-to-talk", "CommandOrControl+Shift+Space", {"ctrl+shift+space"}, {"space", "shift", "ctrl"}, 50ms, false, false, "Pressed,Released"},
      {"held two seconds: auto-repeat gives no further events", "CommandOrControl+Shift+Space", {"ctrl+shift+space"}, {"space", "shift", "ctrl"}, 2000ms, false, false, "Pressed,Released"},
      {"NumLock on", "CommandOrControl+Shift+Space", {"ctrl+shift+space"}, {"space", "shift", "ctrl"}, 50ms, true, false, "Pressed,Released"},
      {"CapsLock on", "CommandOrControl+Shift+Space", {"ctrl+shift+space"}, {"space", "shift", "ctrl"}, 50ms, false, true, "Pressed,Released"},
      {"NumLock and CapsLock on, held", "CommandOrControl+Shift+Space", {"ctrl+shift+space"}, {"space", "shift", "ctrl"}, 700ms, true, true, "Pressed,Released"},
      {"modifiers let go before the main key", "CommandOrControl+Shift+Space", {"ctrl+shift+space"}, {"ctrl", "shift", "space"}, 50ms, false, false, "Pressed,Released"},
      {"letter with Alt", "CommandOrControl+Alt+V", {"ctrl+alt+v"}, {"v", "alt", "ctrl"}, 50ms, false, false, "Pressed,Released"},
      {"function key", "Alt+F5", {"alt+F5"}, {"F5", "alt"}, 50ms, false, false, "Pressed,Released"},
      {"a modifier missing does not match", "CommandOrControl+Shift+Space", {"ctrl+space"}, {"space", "ctrl"}, 50ms, false, false, ""},
      {"an extra modifier does not match", "CommandOrControl+Shift+Space", {"ctrl+alt+shift+space"}, {"space", "shift", "alt", "ctrl"}, 50ms, false, false, ""},
  };
  auto service = start_service();
  ASSERT_TRUE(service);
  bool num = false, caps = false;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EventLog log;
    ASSERT_TRUE(service->register_shortcuts({row.accelerator}, log.callback()).has_value());
    set_lock("Num_Lock", num, row.num_lock);
    set_lock("Caps_Lock", caps, row.caps_lock);
    for (const auto& keys : row.down) xdotool({"keydown", keys});
    std::this_thread::sleep_for(row.hold);
    for (const auto& keys : row.up) xdotool({"keyup", keys});
    settle(*service);
    EXPECT_EQ(log.states(), row.expected);
    for (const auto& event : log.events()) EXPECT_EQ(event.shortcut, row.accelerator);
    ASSERT_TRUE(service->unregister({row.accelerator}).has_value());
  }
  set_lock("Num_Lock", num, false);
  set_lock("Caps_Lock", caps, false);
}

// A second X client for the conflict cases.
class Holder {
 public:
  Holder(std::uint32_t keysym, std::uint16_t modifiers) {
    int to_child[2], from_child[2];
    EXPECT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(from_child, O_CLOEXEC), 0);
    test::ChildOptions options = on_display();
    options.fds = {{0, to_child[0]}, {1, from_child[1]}};
    process_ = test::ChildProcess({GRAB_HOLDER, std::to_string(keysym), std::to_string(modifiers)}, options);
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    char buffer[32] = {};
    pollfd pfd{from_child[0], POLLIN, 0};
    if (poll(&pfd, 1, 5000) > 0) {
      auto n = read(from_child[0], buffer, sizeof buffer - 1);
      if (n > 0) answer_.assign(buffer, static_cast<std::size_t>(n));
    }
    close(from_child[0]);
  }
  // The holder ends when its input closes.
  ~Holder() {
    close(stdin_);
    process_.wait();
  }
  bool grabbed() const { return answer_ == "grabbed\n"; }
  const std::string& answer() const { return answer_; }

 private:
  test::ChildProcess process_;
  int stdin_ = -1;
  std::string answer_;
};

TEST(KeyGrab, CombinationHeldByAnotherProgramIsARegistrationError) {
  auto service = start_service();
  ASSERT_TRUE(service);
  const auto control_shift = static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
  {
    Holder other(XK_space, control_shift);
    ASSERT_TRUE(other.grabbed()) << other.answer();
    EventLog log;
    auto result = service->register_shortcuts({"CommandOrControl+Shift+Space"}, log.callback());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "CommandOrControl+Shift+Space is already in use by another program.");
    EXPECT_EQ(service->is_registered("CommandOrControl+Shift+Space"), false);
  }
  {
    // The other program holds only the Num Lock variant: the variants already grabbed by the failed
    // registration must be given back, so a third client can take the plain combination.
    Holder other(XK_space, control_shift | XCB_MOD_MASK_2);
    ASSERT_TRUE(other.grabbed()) << other.answer();
    EventLog log;
    EXPECT_FALSE(service->register_shortcuts({"CommandOrControl+Shift+Space"}, log.callback()).has_value());
    Holder third(XK_space, control_shift);
    EXPECT_TRUE(third.grabbed()) << "a failed registration kept part of its grabs";
  }
  // With the other programs gone the same combination registers.
  EventLog log;
  EXPECT_TRUE(service->register_shortcuts({"CommandOrControl+Shift+Space"}, log.callback()).has_value());
}

TEST(KeyGrab, RegistrationsAndTheirRelease) {
  auto service = start_service();
  ASSERT_TRUE(service);
  EventLog log;
  const auto control_shift = static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);

  // All or nothing: a list with one bad accelerator registers none of them.
  auto mixed = service->register_shortcuts({"CommandOrControl+Shift+Space", "CommandOrControl+Nope"}, log.callback());
  ASSERT_FALSE(mixed.has_value());
  EXPECT_EQ(mixed.error(), "The shortcut \"CommandOrControl+Nope\" names a key Parlune cannot watch: \"Nope\".");
  EXPECT_EQ(service->is_registered("CommandOrControl+Shift+Space"), false);
  EXPECT_TRUE(Holder(XK_space, control_shift).grabbed());

  ASSERT_TRUE(service->register_shortcuts({"CommandOrControl+Shift+Space", "CommandOrControl+Alt+V"}, log.callback()).has_value());
  EXPECT_EQ(service->is_registered("CommandOrControl+Shift+Space"), true);
  EXPECT_EQ(service->is_registered("Control+Shift+Space"), true) << "one combination, two spellings";
  auto twice = service->register_shortcuts({"CommandOrControl+Alt+V"}, log.callback());
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error(), "The shortcut CommandOrControl+Alt+V is already registered.");
  EXPECT_FALSE(Holder(XK_space, control_shift).grabbed()) << "the grab is held by the service";

  ASSERT_TRUE(service->unregister({"CommandOrControl+Shift+Space", "CommandOrControl+Shift+H"}).has_value());
  EXPECT_EQ(service->is_registered("CommandOrControl+Shift+Space"), false);
  EXPECT_EQ(service->is_registered("CommandOrControl+Alt+V"), true);
  EXPECT_TRUE(Holder(XK_space, control_shift).grabbed()) << "unregister gave the combination back";

  ASSERT_TRUE(service->unregister_all().has_value());
  EXPECT_EQ(service->is_registered("CommandOrControl+Alt+V"), false);
  EXPECT_TRUE(Holder(XK_v, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1).grabbed());
  EXPECT_FALSE(service->is_registered("Alt+").has_value());

  // Ending the service gives its grabs back.
  ASSERT_TRUE(service->register_shortcuts({"CommandOrControl+Shift+Space"}, log.callback()).has_value());
  service.reset();
  EXPECT_TRUE(Holder(XK_space, control_shift).grabbed());
}

TEST(KeyGrab, EventsAsChannelMessages) {
  auto service = start_service();
  ASSERT_TRUE(service);
  EventLog log;
  ASSERT_TRUE(service->register_shortcuts({"CommandOrControl+Alt+V"}, log.callback()).has_value());
  xdotool({"key", "ctrl+alt+v"});
  ASSERT_TRUE(log.wait_for_count(2));
  const auto events = log.events();
  EXPECT_EQ(events[0].id, events[1].id);
  EXPECT_EQ(to_json(events[0]).dump(),
            fmt::format(R"({{"shortcut":"CommandOrControl+Alt+V","id":{},"state":"Pressed"}})", events[0].id));
  EXPECT_EQ(to_json(events[1]).dump(),
            fmt::format(R"({{"shortcut":"CommandOrControl+Alt+V","id":{},"state":"Released"}})", events[0].id));
}

TEST(KeyGrab, CallbackMayCallTheService) {
  auto service = start_service();
  ASSERT_TRUE(service);
  EventLog log;
  auto record = log.callback();
  KeyGrabService* raw = service.get();
  ASSERT_TRUE(raw->register_shortcuts({"CommandOrControl+Shift+Space"}, [raw, record](const ShortcutEvent& event) {
                   record(event);
                   if (event.state == ShortcutState::Released) (void)raw->unregister({event.shortcut});
                 }).has_value());
  xdotool({"key", "ctrl+shift+space"});
  ASSERT_TRUE(log.wait_for_count(2));
  EXPECT_EQ(service->is_registered("CommandOrControl+Shift+Space"), false);
}

// A window of this process with the keyboard focus, recording the key presses it receives.
class FocusedWindow {
 public:
  FocusedWindow() {
    conn_ = xcb_connect(g_display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_EXPOSURE;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_map_window(conn_, window_);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    symbols_ = xcb_key_symbols_alloc(conn_);
  }
  ~FocusedWindow() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(conn_);
  }
  // Key symbols of the presses received so far.
  std::vector<xcb_keysym_t> presses() {
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        presses_.push_back(xcb_key_symbols_get_keysym(symbols_, key->detail, 0));
      }
      std::free(event);
    }
    return presses_;
  }
  void clear() {
    presses();
    presses_.clear();
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
  std::vector<xcb_keysym_t> presses_;
};

std::size_t count(const std::vector<xcb_keysym_t>& presses, xcb_keysym_t sym) {
  return static_cast<std::size_t>(std::count(presses.begin(), presses.end(), sym));
}

TEST(KeyGrab, OwnWindowKeepsItsTyping) {
  auto service = start_service();
  ASSERT_TRUE(service);
  FocusedWindow window;

  // The rig's held keys repeat, which the two-second case above relies on.
  xdotool({"keydown", "space"});
  std::this_thread::sleep_for(1200ms);
  xdotool({"keyup", "space"});
  EXPECT_GT(count(window.presses(), XK_space), 1u) << "XTest keys do not repeat on this server";
  window.clear();

  EventLog log;
  ASSERT_TRUE(service->register_shortcuts({"CommandOrControl+Shift+Space"}, log.callback()).has_value());
  xdotool({"key", "space"});
  xdotool({"key", "shift+space"});
  settle(*service);
  EXPECT_EQ(count(window.presses(), XK_space), 2u) << "space alone and with Shift reach the focused window";
  EXPECT_EQ(log.states(), "");

  window.clear();
  xdotool({"key", "ctrl+shift+space"});
  settle(*service);
  EXPECT_EQ(log.states(), "Pressed,Released");
  EXPECT_EQ(count(window.presses(), XK_space), 0u) << "the combination itself is taken by the grab";
}

TEST(KeyGrab, KeyboardMappingChangeKeepsTheGrab) {
  auto service = start_service();
  ASSERT_TRUE(service);
  EventLog log;
  ASSERT_TRUE(service->register_shortcuts({"CommandOrControl+Shift+Space"}, log.callback()).has_value());
  // Typing a character outside the keymap makes xdotool remap a spare key and restore it.
  xdotool({"type", "\u2603"});
  xdotool({"key", "ctrl+shift+space"});
  settle(*service);
  EXPECT_EQ(log.states(), "Pressed,Released");
}

}  // namespace
}  // namespace parlune::x11
