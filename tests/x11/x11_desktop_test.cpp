// The X11 backend against the private desktop's real X server, window manager and X clients
// (xclip, the GTK paste target).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "desktop_support.h"
#include "platform/x11/x11_desktop.h"

// Xlib's macros (None, Bool, Status) come last.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace desktop_test;
using namespace parlune::platform;

namespace {

struct Backend {
  std::unique_ptr<WindowSystem> windows = open_x11_window_system().value();
  std::unique_ptr<KeyState> keys = open_x11_key_state().value();
  std::unique_ptr<KeyboardFactory> keyboard = x11_keyboard_factory();
  std::unique_ptr<Clipboard> clipboard = open_x11_clipboard().value();
};

std::string png_file(const TempFolder& scratch, const std::string& name, const std::string& size) {
  auto path = (scratch / name).string();
  shell_output("convert -seed 7 -size " + size + " xc:gray +noise Random " + path);
  return path;
}

// A window made by this test process with a raw connection (the tests' own "program window").
struct RawWindow {
  Display* d = XOpenDisplay(nullptr);
  Window w = 0;
  explicit RawWindow(const char* type = nullptr, bool with_pid = true) {
    w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    if (type != nullptr) {
      Atom t = XInternAtom(d, type, False);
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&t), 1);
    }
    if (with_pid) {
      long pid = getpid();
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
    }
    XMapWindow(d, w);
    XSync(d, False);
  }
  ~RawWindow() {
    XDestroyWindow(d, w);
    XCloseDisplay(d);
  }
};

TEST(X11Windows, AnswersQueriesOnAnotherProgramsWindowAndActivatesIt) {
  TempFolder scratch;
  Backend b;
  PasteTarget first(scratch, "first");
  ASSERT_TRUE(wait_until([&] { return b.windows->active_window() == first.window; }));
  PasteTarget second(scratch, "second");
  ASSERT_TRUE(wait_until([&] { return b.windows->active_window() == second.window; }));

  EXPECT_EQ(b.windows->window_pid(first.window), static_cast<std::uint32_t>(first.process.pid()));
  EXPECT_EQ(b.windows->window_title(first.window), "first");
  EXPECT_EQ(b.windows->window_class(first.window), "Paste-target");
  EXPECT_EQ(b.windows->window_type(first.window), WindowType::Normal);
  EXPECT_TRUE(b.windows->is_window(first.window));

  ASSERT_TRUE(b.windows->activate(first.window));
  EXPECT_TRUE(wait_until([&] { return b.windows->active_window() == first.window; }));
}

TEST(X11Windows, AVanishedWindowIsAnsweredWithoutEndingTheProcess) {
  TempFolder scratch;
  Backend b;
  std::uint64_t gone;
  {
    PasteTarget target(scratch, "gone");
    gone = target.window;
  }
  ASSERT_TRUE(wait_until([&] { return !b.windows->is_window(gone); }));
  EXPECT_EQ(b.windows->window_title(gone), "");
  EXPECT_EQ(b.windows->window_pid(gone), std::nullopt);
  EXPECT_EQ(b.windows->window_class(gone), "");
  EXPECT_EQ(b.windows->window_type(gone), WindowType::Normal);
  EXPECT_FALSE(b.windows->activate(gone));
  // The connection still works afterwards.
  RawWindow mine;
  EXPECT_TRUE(b.windows->is_window(mine.w));
}

TEST(X11Windows, TellsDocksDesktopsAndOwnWindowsApart) {
  Backend b;
  RawWindow dock("_NET_WM_WINDOW_TYPE_DOCK");
  RawWindow desktop("_NET_WM_WINDOW_TYPE_DESKTOP");
  RawWindow dialog("_NET_WM_WINDOW_TYPE_DIALOG", false);
  EXPECT_EQ(b.windows->window_type(dock.w), WindowType::Dock);
  EXPECT_EQ(b.windows->window_type(desktop.w), WindowType::Desktop);
  EXPECT_EQ(b.windows->window_type(dialog.w), WindowType::Other);
  ASSERT_TRUE(wait_until([&] {
    auto own = b.windows->own_windows();
    return std::find(own.begin(), own.end(), dock.w) != own.end();
  }));
  auto own = b.windows->own_windows();
  EXPECT_EQ(std::find(own.begin(), own.end(), dialog.w), own.end()) << "a window without our pid";
}

TEST(X11Keys, ReportsKeysHeldThroughXTest) {
  Backend b;
  auto simulator = b.keyboard->create().value();
  struct Case {
    std::uint32_t key;
    const char* name;
  } cases[] = {{vk::kShift, "Shift"}, {vk::kControl, "Control"}, {vk::kSpace, "Space"}, {0x74, "F5"}, {'V', "V"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(b.keys->key_down(c.key), false);
    ASSERT_TRUE(simulator->press(c.key));
    EXPECT_TRUE(wait_until([&] { return b.keys->key_down(c.key) == true; }));
    ASSERT_TRUE(simulator->release(c.key));
    EXPECT_TRUE(wait_until([&] { return b.keys->key_down(c.key) == false; }));
  }
  EXPECT_EQ(b.keys->key_down(0xE7), std::nullopt) << "a code no key stands for cannot be watched";
  EXPECT_FALSE(simulator->press(0xE7));
}

// The release of a push-to-talk key is reported as it happens, also while another client (the
// shortcut's own grab) has the keyboard, and also when it came before the wait began.
TEST(X11Keys, ReportsReleasesAsTheyHappenDuringAGrab) {
  Backend b;
  auto simulator = b.keyboard->create().value();
  RawWindow grabber;
  ASSERT_EQ(XGrabKeyboard(grabber.d, DefaultRootWindow(grabber.d), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  XSync(grabber.d, False);
  constexpr auto kNoLimit = std::chrono::hours(1);  // only a release ends these waits

  auto watch = b.keys->watch_releases();
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(simulator->press(vk::kSpace));
  ASSERT_TRUE(wait_until([&] { return b.keys->key_down(vk::kSpace) == true; }));
  auto waiting = std::async(std::launch::async, [&] { watch->wait(kNoLimit); });
  ASSERT_TRUE(simulator->release(vk::kSpace));
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the release was not reported";

  auto later = b.keys->watch_releases();
  ASSERT_TRUE(simulator->press('V'));
  ASSERT_TRUE(simulator->release('V'));
  ASSERT_TRUE(wait_until([&] { return b.keys->key_down('V') == false; }));
  auto after = std::async(std::launch::async, [&] { later->wait(kNoLimit); });
  EXPECT_EQ(after.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a release before the wait was lost";

  XUngrabKeyboard(grabber.d, CurrentTime);
  XSync(grabber.d, False);
}

TEST(X11Keyboard, TypesAnyTextAndPutsTheMappingBack) {
  TempFolder scratch;
  Backend b;
  PasteTarget target(scratch, "typing");
  ASSERT_TRUE(wait_until([&] { return b.windows->active_window() == target.window; }));
  std::string before = shell_output("xmodmap -pke");
  const std::string text = "Hello, World! 123 ü ß € ☃ Grüße — 😀\tline1\nline2";
  auto simulator = b.keyboard->create().value();
  ASSERT_TRUE(simulator->type(text));
  EXPECT_TRUE(wait_until([&] { return target.text() == text; })) << target.text();
  EXPECT_EQ(shell_output("xmodmap -pke"), before);
}

// The simulators of one factory share a connection: a mapping change made between two of them is
// followed by the next one, which presses the key that carries the keysym now.
TEST(X11Keyboard, ANewSimulatorFollowsAMappingChangedSinceTheLastOne) {
  TempFolder scratch;
  Backend b;
  PasteTarget target(scratch, "remapped");
  ASSERT_TRUE(wait_until([&] { return b.windows->active_window() == target.window; }));
  std::string before = shell_output("xmodmap -pke");
  ASSERT_TRUE(b.keyboard->create().value()->click('V'));
  ASSERT_TRUE(wait_until([&] { return target.text() == "v"; })) << target.text();

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const int v = XKeysymToKeycode(d, XK_v), q = XKeysymToKeycode(d, XK_q);
  XCloseDisplay(d);
  auto swap = [&](const char* on_v, const char* on_q) {
    shell_output("xmodmap -e 'keycode " + std::to_string(v) + " = " + on_v + "' -e 'keycode " + std::to_string(q) +
                 " = " + on_q + "'");
  };
  struct PutBack {
    std::function<void()> undo;
    ~PutBack() { undo(); }
  } put_back{[&] { swap("v V", "q Q"); }};
  swap("q Q", "v V");
  ASSERT_TRUE(b.keyboard->create().value()->click('V'));
  EXPECT_TRUE(wait_until([&] { return target.text() == "vv"; })) << target.text();
  put_back.undo();
  put_back.undo = [] {};
  EXPECT_EQ(shell_output("xmodmap -pke"), before);
}

// A link to the X server whose answers come late: a display of its own in /tmp/.X11-unix that passes
// every byte on to the desktop's server, holding each answer of the server back by `delay` while
// `slow` is set (a server busy with other clients, a loaded machine).
class SlowDisplay {
 public:
  explicit SlowDisplay(std::chrono::milliseconds delay) : delay_(delay) {
    std::string real = std::getenv("DISPLAY");  // ":N" or ":N.S"
    real_path_ = "/tmp/.X11-unix/X" + std::to_string(std::stoi(real.substr(real.find(':') + 1)));
    for (int n = 400 + getpid() % 200; n < 1000 && listener_ < 0; ++n) {
      std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      if (std::filesystem::exists(path)) continue;
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 4) == 0) {
        listener_ = fd;
        path_ = path;
        name = ":" + std::to_string(n);
      } else {
        close(fd);
      }
    }
    if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~SlowDisplay() {
    ending_ = true;
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    if (!path_.empty()) std::filesystem::remove(path_);
  }
  std::string name;  // the display to connect to, empty when none could be made
  std::atomic<bool> slow{false};

 private:
  void serve() {
    int client = -1, server = -1;
    std::vector<char> buffer(65536);
    while (!ending_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      if (client >= 0) {
        fds.push_back({client, POLLIN, 0});
        fds.push_back({server, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int accepted = accept(listener_, nullptr, nullptr);
        if (accepted < 0 || client >= 0) {  // one client: the simulator's connection
          if (accepted >= 0) close(accepted);
        } else {
          server = socket(AF_UNIX, SOCK_STREAM, 0);
          sockaddr_un address{};
          address.sun_family = AF_UNIX;
          std::snprintf(address.sun_path, sizeof address.sun_path, "%s", real_path_.c_str());
          if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
          client = accepted;
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
        if (n <= 0) {
          ending_ = true;
          break;
        }
        bool answer = fds[i].fd == server;
        if (answer && slow) std::this_thread::sleep_for(delay_);
        if (write(answer ? client : server, buffer.data(), n) != n) ending_ = true;
      }
    }
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }

  std::chrono::milliseconds delay_;
  std::string real_path_, path_;
  int listener_ = -1;
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

// A click is one key press however slowly the server answers: held past the server's auto-repeat
// delay (660 ms) the key would repeat, and one paste chord would paste two or more times. What
// the click sent lands before a character typed right after it on the desktop's own connection.
TEST(X11Keyboard, AClickIsOneKeyPressOnASlowLinkToTheServer) {
  TempFolder scratch;
  Backend b;
  PasteTarget target(scratch, "slow-link");
  ASSERT_TRUE(wait_until([&] { return b.windows->active_window() == target.window; }));
  // A character typed first, and seen, shows that the target takes keys before the click goes out
  // (on a loaded machine the click's key was once lost while the target was already named active).
  ASSERT_TRUE(b.keyboard->create().value()->type("-"));
  ASSERT_TRUE(wait_until([&] { return target.text() == "-"; })) << target.text();
  SlowDisplay slow(1500ms);
  ASSERT_FALSE(slow.name.empty()) << "no free display number for the slow link";
  std::string desktop = std::getenv("DISPLAY");
  setenv("DISPLAY", slow.name.c_str(), 1);
  auto over_the_slow_link = x11_keyboard_factory()->create();
  setenv("DISPLAY", desktop.c_str(), 1);
  ASSERT_TRUE(over_the_slow_link) << over_the_slow_link.error();
  slow.slow = true;
  ASSERT_TRUE((*over_the_slow_link)->click('V'));
  ASSERT_TRUE(b.keyboard->create().value()->type("."));
  ASSERT_TRUE(wait_until([&] { return target.text().ends_with("."); })) << target.text();
  EXPECT_EQ(target.text(), "-v.");
}

// A second layout active (German beside US, where Y and Z trade places), and Caps Lock on: the text
// still arrives as written, and both are as the user left them afterwards.
TEST(X11Keyboard, TypesRightInTheActiveLayoutAndWithCapsLockOn) {
  TempFolder scratch;
  Backend b;
  PasteTarget target(scratch, "layouts");
  ASSERT_TRUE(wait_until([&] { return b.windows->active_window() == target.window; }));
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  shell_output("setxkbmap -layout us,de");
  struct Case {
    const char* name;
    unsigned group;
    bool caps;
  } cases[] = {{"second layout", 1, false}, {"Caps Lock", 0, true}, {"both", 1, true}};
  std::string typed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XkbLockGroup(d, XkbUseCoreKbd, c.group);
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, c.caps ? LockMask : 0);
    XSync(d, False);
    const std::string text = std::string("yz YZ ;: Grüße — 😀 line1 ") + c.name + "\n";
    auto simulator = b.keyboard->create().value();
    ASSERT_TRUE(simulator->type(text));
    typed += text;
    EXPECT_TRUE(wait_until([&] { return target.text() == typed; })) << target.text();
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    EXPECT_EQ(state.group, c.group);
    EXPECT_EQ((state.locked_mods & LockMask) != 0, c.caps);
  }
  XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
  XkbLockGroup(d, XkbUseCoreKbd, 0);
  XSync(d, False);
  XCloseDisplay(d);
  shell_output("setxkbmap -layout us");
}

// Reads the CLIPBOARD from a window of this test's own connection, as a paste target would.
std::string fetch_from(RawWindow& window, const char* target = "UTF8_STRING") {
  Atom property = XInternAtom(window.d, "_TEST_FETCH", False);
  XConvertSelection(window.d, XInternAtom(window.d, "CLIPBOARD", False), XInternAtom(window.d, target, False), property,
                    window.w, CurrentTime);
  XFlush(window.d);
  XEvent event;
  if (!wait_until([&] { return XCheckTypedWindowEvent(window.d, window.w, SelectionNotify, &event) == True; }))
    return "<no answer>";
  if (event.xselection.property == None) return "<refused>";
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(window.d, window.w, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                     &data);
  std::string out(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return out;
}

TEST(X11Clipboard, ServesItsTextInEveryTextFormatAndOnPrimaryWhenAsked) {
  Backend b;
  const std::string text = "Grüße — 😀 line1\nline2";
  ASSERT_TRUE(b.clipboard->write_text(text, true));
  struct Case {
    const char* target;
    std::string expected;
  } cases[] = {
      {"UTF8_STRING", text},
      {"TEXT", text},
      {"text/plain;charset=utf-8", text},
      {"STRING", "Gr\xFC\xDF" "e ? ? line1\nline2"},
      {"image/png", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clipboard_as(c.target), c.expected) << c.target;
  std::string targets = clipboard_as("TARGETS");
  for (const char* t : {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "TEXT", "STRING", "text/plain;charset=utf-8"})
    EXPECT_NE(targets.find(t), std::string::npos) << t;
  EXPECT_EQ(shell_output("timeout 5 xclip -selection primary -o 2>/dev/null"), text) << "terminals paste PRIMARY";
  EXPECT_EQ(b.clipboard->read_text(), text);
  EXPECT_EQ(b.clipboard->count_formats(), 3u);
  // A later write without PRIMARY gives it up.
  ASSERT_TRUE(b.clipboard->write_text("plain", false));
  EXPECT_EQ(shell_output("timeout 5 xclip -selection primary -o 2>/dev/null"), "");
  EXPECT_EQ(clipboard_as(), "plain");
}

// Only a fetch by the paste target's own client (the same X client, or another connection of the
// same process) counts: a clipboard manager's copy does not.
TEST(X11Clipboard, CountsOnlyTheTargetsFetches) {
  Backend b;
  RawWindow target(nullptr, false);
  RawWindow same_process(nullptr, false);
  for (bool by_same_process : {false, true}) {
    SCOPED_TRACE(by_same_process ? "another connection of the target's process" : "the target's own connection");
    auto id = b.clipboard->write_text("ours", false).value();
    b.clipboard->watch_paste(id, target.w);
    EXPECT_EQ(clipboard_as(), "ours") << "another program (xclip) fetches first";
    // This window cannot be pinged: once it settled without its own fetch, it took nothing.
    EXPECT_EQ(b.clipboard->wait_pasted(id, 200ms, std::chrono::steady_clock::now() + 10min), PasteFetch::NotFetched);
    auto again = b.clipboard->write_text("ours again", false).value();
    b.clipboard->watch_paste(again, target.w);
    EXPECT_EQ(fetch_from(by_same_process ? same_process : target), "ours again");
    EXPECT_EQ(b.clipboard->wait_pasted(again, 10min, std::chrono::steady_clock::now() + 10min), PasteFetch::Fetched);
  }
}

// A target that answers the ping has handled the keys sent before it; a stopped one answers nothing.
TEST(X11Clipboard, APingTellsAHandledChordFromAHungTarget) {
  TempFolder scratch;
  Backend b;
  PasteTarget target(scratch, "pinged");
  auto id = b.clipboard->write_text("ours", false).value();
  b.clipboard->watch_paste(id, target.window);
  EXPECT_EQ(b.clipboard->wait_pasted(id, 100ms, std::chrono::steady_clock::now() + 10min), PasteFetch::NotFetched);
  kill(target.process.pid(), SIGSTOP);
  b.clipboard->watch_paste(id, target.window);
  EXPECT_EQ(b.clipboard->wait_pasted(id, 100ms, std::chrono::steady_clock::now() + 2s), PasteFetch::NoAnswer);
  kill(target.process.pid(), SIGCONT);
}

TEST(X11Clipboard, LargeContentTravelsIncrementallyBothWays) {
  TempFolder scratch;
  Backend b;
  std::string big;
  for (int i = 0; big.size() < 700 * 1024; ++i) big += "line " + std::to_string(i) + " äöü\n";
  ASSERT_TRUE(b.clipboard->write_text(big, false));
  EXPECT_EQ(clipboard_as(), big);

  auto png = png_file(scratch, "noise.png", "600x400");
  std::string png_bytes = read_file(png);
  ASSERT_GT(png_bytes.size(), 300u * 1024);
  Child owner = own_clipboard_with_xclip(scratch, png_bytes, "image/png");
  auto image = b.clipboard->read_image();
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 600u);
  EXPECT_EQ(image->height, 400u);
  EXPECT_EQ(std::string(image->pixels.begin(), image->pixels.end()), png_bytes);
  EXPECT_FALSE(b.clipboard->read_text());

  ASSERT_TRUE(b.clipboard->write_image(*image));
  EXPECT_EQ(clipboard_as("image/png"), png_bytes);
  EXPECT_EQ(clipboard_as("UTF8_STRING"), "");
}

TEST(X11Clipboard, ClassifiesWhatAnotherProgramOffers) {
  TempFolder scratch;
  Backend b;
  clear_clipboard(scratch);
  EXPECT_EQ(b.clipboard->count_formats(), 0u) << "no owner";
  EXPECT_FALSE(b.clipboard->read_text());

  {
    Child owner = own_clipboard_with_xclip(scratch, "prévious");
    EXPECT_EQ(b.clipboard->read_text(), "prévious");
    EXPECT_FALSE(b.clipboard->read_image());
  }
  {
    Child owner = own_clipboard_with_xclip(scratch, "opaque", "application/x-parlune-test");
    EXPECT_FALSE(b.clipboard->read_text());
    EXPECT_FALSE(b.clipboard->read_image());
    EXPECT_GE(b.clipboard->count_formats(), 1u);
  }
  {
    // An owner that never answers: every read ends at its time-out, and it still holds something.
    RawWindow silent(nullptr, false);
    XSetSelectionOwner(silent.d, XInternAtom(silent.d, "CLIPBOARD", False), silent.w, CurrentTime);
    XSync(silent.d, False);
    EXPECT_FALSE(b.clipboard->read_text());
    EXPECT_FALSE(b.clipboard->read_image());
    EXPECT_EQ(b.clipboard->count_formats(), 1u);
    // the owner is asked once, not once per format
    XSync(silent.d, False);
    int asked = 0;
    for (XEvent e; XCheckTypedEvent(silent.d, SelectionRequest, &e);) ++asked;
    EXPECT_EQ(asked, 1);
  }
}

TEST(X11Clipboard, StopsWaitingForAPasteOnceAnotherProgramOwnsTheClipboard) {
  TempFolder scratch;
  Backend b;
  RawWindow target(nullptr, false);
  auto id = b.clipboard->write_text("ours", false).value();
  b.clipboard->watch_paste(id, target.w);
  std::thread other([&] {
    std::this_thread::sleep_for(100ms);
    RawWindow owner(nullptr, false);  // takes the clipboard without reading ours first
    XSetSelectionOwner(owner.d, XInternAtom(owner.d, "CLIPBOARD", False), owner.w, CurrentTime);
    XSync(owner.d, False);
    std::this_thread::sleep_for(300ms);
  });
  // Only the change of owner can end this wait.
  EXPECT_EQ(b.clipboard->wait_pasted(id, 10min, std::chrono::steady_clock::now() + 10min), PasteFetch::NoAnswer);
  other.join();
}

// An X server of its own, without a window manager, that the test can take away.
struct BareServer {
  TempFolder scratch;
  Child xvfb;
  std::string display;
  std::string saved_display = getenv("DISPLAY");
  BareServer() {
    auto number = scratch / "display";
    xvfb = Child({"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"}, quiet(number.string()));
    wait_until([&] { return read_file(number).find('\n') != std::string::npos; });
    display = ":" + read_file(number).substr(0, read_file(number).find('\n'));
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~BareServer() { setenv("DISPLAY", saved_display.c_str(), 1); }
};

TEST(X11WithoutWindowManager, FindsAndFocusesWindowsThroughTheInputFocus) {
  BareServer server;
  Backend b;
  EXPECT_EQ(b.windows->active_window(), std::nullopt) << "the focus starts at the pointer root";
  PasteTarget one(server.scratch, "one");
  PasteTarget two(server.scratch, "two");
  for (auto* target : {&one, &two}) {
    ASSERT_TRUE(b.windows->activate(target->window));
    EXPECT_TRUE(wait_until([&] { return b.windows->active_window() == target->window; }));
  }
  auto simulator = b.keyboard->create().value();
  ASSERT_TRUE(simulator->type("é☃"));
  EXPECT_TRUE(wait_until([&] { return two.text() == "é☃"; })) << two.text();
}

TEST(X11WithoutWindowManager, ALostDisplayFailsEveryCallAndTheProcessGoesOn) {
  BareServer server;
  Backend b;
  auto simulator = b.keyboard->create().value();
  ASSERT_TRUE(b.clipboard->write_text("held", false));
  server.xvfb.stop();
  EXPECT_EQ(b.windows->active_window(), std::nullopt);
  EXPECT_FALSE(b.windows->is_window(1));
  EXPECT_FALSE(b.windows->activate(1));
  EXPECT_EQ(b.keys->key_down(vk::kShift), std::nullopt);
  EXPECT_FALSE(simulator->type("x"));
  EXPECT_FALSE(b.clipboard->read_text());
  EXPECT_FALSE(b.clipboard->write_text("again", false));
  EXPECT_EQ(b.clipboard->count_formats(), 0u);
  EXPECT_FALSE(open_x11_window_system()) << "no server to connect to";
}

}  // namespace
