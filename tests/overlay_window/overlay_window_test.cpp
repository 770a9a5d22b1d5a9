// The keeper on a real X server with openbox: a GTK overlay window like the program's, another
// program's keep-above window, and the window manager's own view (EWMH properties) as the judge.
#include <gtest/gtest.h>
// After the test framework: X11 defines None as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "overlay_watchdog/overlay_keeper.h"
#include "platform/x11/overlay_window.h"
#include "support/child_process.h"
#include "support/wait_until.h"

namespace parlune::overlay {
namespace {

// Handles what is pending without blocking. The GTK windows live in this process and react to the
// window manager only while their events are being handled.
void pump() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Waits for `pred` while the main loop runs; a shorter ceiling where the test checks that something
// does not happen.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds ceiling = parlune::test::kHangCeiling) {
  return parlune::test::wait_until(pred, ceiling, std::chrono::milliseconds(10), pump);
}

// The judge's own connection.
struct Judge {
  // A separate connection reads what the server and window manager hold, not what GTK believes
  // about its own windows.
  Display* d = XOpenDisplay(nullptr);
  ~Judge() {
    if (d) XCloseDisplay(d);
  }
  // Returns an empty list when the property is absent or of another type. Xlib hands 32-bit items
  // over as unsigned long whatever the size of long, so the cast is right only for format 32.
  std::vector<unsigned long> prop(Window w, const char* name, Atom type) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);
      out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
  }
  Window active() {
    auto v = prop(DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return v.empty() ? None : v.front();
  }
  bool has_state(Window w, const char* state) {
    auto v = prop(w, "_NET_WM_STATE", XA_ATOM);
    return std::find(v.begin(), v.end(), XInternAtom(d, state, False)) != v.end();
  }
  // IsViewable needs the window and all its ancestors to be mapped, so a window inside an unmapped
  // frame does not count.
  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
  }
  // Position in the window manager's stacking order, bottom 0; -1 when absent.
  int stack_index(Window w) {
    auto v = prop(DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    auto it = std::find(v.begin(), v.end(), w);
    return it == v.end() ? -1 : static_cast<int>(it - v.begin());
  }
  // False when either window is missing from the list, so a false answer does not prove the
  // opposite order.
  bool above(Window a, Window b) {
    int ia = stack_index(a), ib = stack_index(b);
    return ia >= 0 && ib >= 0 && ia > ib;
  }
  std::pair<int, int> origin(Window w) {
    int x = 0, y = 0;
    Window child;
    // Translated to root coordinates because a window manager may put the window inside a frame,
    // and its own x and y would then be relative to that frame.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {x, y};
  }
};

// Needs a realised widget; before that there is no GDK window to ask.
Window xid(GtkWidget* w) { return gdk_x11_window_get_xid(gtk_widget_get_window(w)); }

// The overlay as the program's window definition makes it.
GtkWidget* make_overlay(int x, int y, bool with_hints = true) {
  // The hints are set before the window is shown, so the window manager finds them when it first
  // maps it. Without them the window is a plain one, for testing that the keeper's own code
  // applies them.
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "overlay");
  gtk_window_set_default_size(GTK_WINDOW(w), 200, 60);
  gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
  if (with_hints) {
    gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(w), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(w), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(w), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  }
  gtk_window_move(GTK_WINDOW(w), x, y);
  gtk_widget_show_all(w);
  return w;
}

// The framework side of the keeper, as the desktop framework provides it.
struct GtkHost : OverlayHost {
  GtkWidget* widget;
  std::shared_ptr<OverlayWindow> window;
  // A constructor cannot use ASSERT, so a failed open is recorded and `window` stays null; each
  // test checks it before use.
  explicit GtkHost(GtkWidget* w) : widget(w) {
    auto opened = x11::open_overlay_window(xid(w));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    if (opened) window = *opened;
  }
  bool overlay_exists() override { return true; }
  std::shared_ptr<OverlayWindow> overlay_window() override { return window; }
  // This is GTK's own flag, which stays set while a window is minimised. That state has to come
  // from the OverlayWindow instead.
  Result<bool> overlay_visible() override { return gtk_widget_is_visible(widget) != FALSE; }
  Result<void> unminimise_overlay() override {
    gtk_window_deiconify(GTK_WINDOW(widget));
    return {};
  }
  Result<void> show_overlay() override {
    gtk_widget_show(widget);
    return {};
  }
  Result<void> hide_overlay() override {
    gtk_widget_hide(widget);
    return {};
  }
  Result<void> reload_overlay() override { return {}; }
  Result<void> emit_to_overlay(std::string_view, const Json&) override { return {}; }
  // The test runs on the GTK thread, so the task can run at once; what the keeper posts here is
  // done before its call returns.
  bool post_to_main(Task task) override {
    task();
    return true;
  }
  void report(std::string_view) override {}
};

// Another program's keep-above window.
struct Cover {
  parlune::test::ChildProcess process;
  FILE* to = nullptr;
  FILE* from = nullptr;
  Window window = None;
  // Starts the cover program with pipes as its standard input and output and reads the window id
  // it prints. On failure `window` stays None, which the test checks.
  Cover(int x, int y, int w, int h) {
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting this side's pipe ends. Holding the write end
    // of its own input, it would never see that input end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    parlune::test::ChildOptions options;
    options.fds = {{0, in[0]}, {1, out[1]}};
    process = parlune::test::ChildProcess(
        {OVERLAY_COVER_PATH, std::to_string(x), std::to_string(y), std::to_string(w), std::to_string(h)}, options);
    // The child has its own copies. With out[1] still open here, reading the id would block for
    // ever if the child ended without printing one.
    close(in[0]);
    close(out[1]);
    to = fdopen(in[1], "w");
    from = fdopen(out[0], "r");
    unsigned long id = 0;
    // fscanf stops after the digits and leaves the newline unread, so the first raise() has one
    // more line to read than later ones.
    if (fscanf(from, "%lu", &id) == 1) window = id;
  }
  // Returns when the cover answers that it has sent its request. The window manager may restack
  // later, so callers still wait for the new order.
  void raise() {
    fputs("raise\n", to);
    // A stream on a pipe is buffered, so without the flush the cover would not get the command
    // while this side waits for its answer.
    fflush(to);
    char line[64];
    if (!fgets(line, sizeof line, from)) return;  // the rest of the id line
    if (std::string(line) == "\n" && !fgets(line, sizeof line, from)) return;
  }
  // The cover ends when its input closes; it is stopped by its id when it has not ended soon after.
  ~Cover() {
    // Closing the stream ends the cover's input, which is its signal to quit, so this has to come
    // before the wait.
    if (to) fclose(to);
    if (from) fclose(from);
    parlune::test::wait_until([&] { return !process.running(); }, std::chrono::seconds(2), std::chrono::milliseconds(20));
  }
};

class OverlayOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display"; }
  void SetUp() override {
    ASSERT_TRUE(judge.d);
    // A window manager that follows EWMH sets this property on the root window; without one,
    // nothing would answer the state and stacking checks.
    ASSERT_NE(judge.prop(DefaultRootWindow(judge.d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).size(), 0u)
        << "needs a window manager (openbox)";
  }
  void TearDown() override {
    for (auto* w : windows) gtk_widget_destroy(w);
    pump();
  }
  // Registers the widget for TearDown, so it is destroyed even when an ASSERT ends the test early.
  GtkWidget* keep(GtkWidget* w) {
    windows.push_back(w);
    return w;
  }
  // A normal window of "another application" that has the focus.
  Window focused_other() {
    GtkWidget* other = keep(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(GTK_WINDOW(other), "editor");
    gtk_window_set_default_size(GTK_WINDOW(other), 400, 300);
    gtk_window_move(GTK_WINDOW(other), 300, 300);
    gtk_widget_show_all(other);
    // The GDK window is checked first because xid() needs one.
    EXPECT_TRUE(wait_for([&] { return gtk_widget_get_window(other) && judge.viewable(xid(other)); }));
    gtk_window_present_with_time(GTK_WINDOW(other), GDK_CURRENT_TIME);
    Window w = xid(other);
    // Tests compare the active window with this one later, so it must really have the focus before
    // they go on.
    EXPECT_TRUE(wait_for([&] { return judge.active() == w; })) << "the other window did not get the focus";
    return w;
  }
  Judge judge;
  std::vector<GtkWidget*> windows;
};

TEST_F(OverlayOnX11, HintsAreAppliedToAPlainWindow) {
  GtkWidget* overlay = keep(make_overlay(100, 100, false));
  Window w = xid(overlay);
  ASSERT_TRUE(wait_for([&] { return judge.viewable(w); }));
  GtkHost host(overlay);
  ASSERT_TRUE(host.window);
  host.window->apply_hints();
  // The window manager updates these states on its own time, so they are polled rather than read
  // once.
  EXPECT_TRUE(wait_for([&] {
    return judge.has_state(w, "_NET_WM_STATE_ABOVE") && judge.has_state(w, "_NET_WM_STATE_SKIP_TASKBAR") &&
           judge.has_state(w, "_NET_WM_STATE_SKIP_PAGER");
  }));
  XWMHints* hints = XGetWMHints(judge.d, w);
  ASSERT_TRUE(hints);
  // The flag says that the input field is set at all; only together with it does a false `input`
  // mean that the window does not want the focus.
  EXPECT_TRUE(hints->flags & InputHint);
  EXPECT_FALSE(hints->input);
  XFree(hints);
  EXPECT_TRUE(host.window->is_kept_above());
}

TEST_F(OverlayOnX11, MinimisedOverlayComesBackWithoutTakingTheFocus) {
  GtkWidget* overlay = keep(make_overlay(100, 100));
  Window w = xid(overlay);
  ASSERT_TRUE(wait_for([&] { return judge.viewable(w); }));
  Window other = focused_other();
  GtkHost host(overlay);
  ASSERT_TRUE(host.window);

  XIconifyWindow(judge.d, w, DefaultScreen(judge.d));
  // The wait below asks nothing on the judge's connection, so the request could otherwise sit
  // unsent in its buffer.
  XFlush(judge.d);
  ASSERT_TRUE(wait_for([&] { return host.window->is_minimised(); })) << "openbox did not minimise the overlay";
  EXPECT_FALSE(host.window->is_visible());

  OverlayRaiseLimiter limiter;
  // True means the overlay had to be brought back. The later call at 1,500 finds it showing and
  // returns false.
  EXPECT_TRUE(keep_overlay_visible(host, true, limiter, 0));
  EXPECT_TRUE(wait_for([&] { return judge.viewable(w) && !host.window->is_minimised(); }))
      << "the overlay did not come back";
  // Give the window manager time to hand out the focus, if it were going to.
  wait_for([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(judge.active(), other) << "_NET_ACTIVE_WINDOW changed";
  EXPECT_TRUE(judge.has_state(w, "_NET_WM_STATE_ABOVE"));
  EXPECT_FALSE(keep_overlay_visible(host, true, limiter, 1500)) << "already showing";
}

TEST_F(OverlayOnX11, OverlayMostlyOffScreenComesBackIntoTheWorkArea) {
  GtkWidget* overlay = keep(make_overlay(100, 100));
  Window w = xid(overlay);
  ASSERT_TRUE(wait_for([&] { return judge.viewable(w); }));
  // The user drags it 60% off the right edge: 200 px wide at x = 1200 on a 1280 px screen.
  gtk_window_move(GTK_WINDOW(overlay), 1200, 100);
  ASSERT_TRUE(wait_for([&] { return judge.origin(w).first == 1200; }))
      << "overlay at " << judge.origin(w).first;
  GtkHost host(overlay);
  ASSERT_TRUE(host.window);
  auto monitor = host.window->nearest_monitor();
  ASSERT_TRUE(monitor);
  OverlayRaiseLimiter limiter;

  // Between ticks (not forced) a window still on a monitor stays where the user put it.
  keep_overlay_visible(host, false, limiter, 0);
  wait_for([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(judge.origin(w).first, 1200);

  keep_overlay_visible(host, true, limiter, 1500);
  // The overlay is 200 px wide, so this puts its right edge on the work area's edge: x = 1080 if
  // the area ends at 1280. The height on screen was fine and stays at 100.
  int expected_x = monitor->work.right - 200;
  EXPECT_TRUE(wait_for([&] { return judge.origin(w) == std::pair<int, int>{expected_x, 100}; }))
      << "overlay at " << judge.origin(w).first << "," << judge.origin(w).second << ", wanted " << expected_x;
  auto rect = host.window->rect();
  ASSERT_TRUE(rect);
  EXPECT_GE(rect->left, monitor->work.left);
  EXPECT_LE(rect->right, monitor->work.right);
}

TEST_F(OverlayOnX11, CoveringKeepAboveWindowIsOutRaisedThreeTimesAMinute) {
  GtkWidget* overlay = keep(make_overlay(100, 100));
  Window w = xid(overlay);
  ASSERT_TRUE(wait_for([&] { return judge.viewable(w) && judge.has_state(w, "_NET_WM_STATE_ABOVE"); }));
  Cover cover(50, 80, 400, 200);
  ASSERT_NE(cover.window, None);
  ASSERT_TRUE(wait_for([&] { return judge.viewable(cover.window) && judge.has_state(cover.window, "_NET_WM_STATE_ABOVE"); }));
  Window other = focused_other();
  GtkHost host(overlay);
  ASSERT_TRUE(host.window);
  OverlayRaiseLimiter limiter;

  // A raise is waited for as long as only a hang takes; where none is due, the overlay gets 600 ms to
  // show that it stays below.
  const std::vector<std::pair<uint64_t, bool>> ticks{{0, true},     {1500, true},  {3000, true},
                                                     {4500, false}, {6000, false}, {60000, true}};
  std::vector<bool> raised, expected;
  // The times are only passed to the limiter and do not pass for real. The raises at 0, 1,500 and
  // 3,000 use up the three allowed, so 4,500 and 6,000 get none; at 60,000 the first is a full
  // minute old and a raise is due again.
  for (const auto& [t, due] : ticks) {
    cover.raise();
    // The overlay must be seen below the cover first, or a leftover order from the previous tick
    // would pass for a raise.
    ASSERT_TRUE(wait_for([&] { return judge.above(cover.window, w); })) << "the cover did not rise at " << t;
    // False even on ticks that raise the overlay: it was showing all along, and the result does
    // not tell about raises.
    EXPECT_FALSE(keep_overlay_visible(host, true, limiter, t));
    bool up = wait_for([&] { return judge.above(w, cover.window); },
                       due ? parlune::test::kHangCeiling : std::chrono::milliseconds(600));
    raised.push_back(up);
    expected.push_back(due);
  }
  // Compared as whole lists, so a failure shows the pattern over all six ticks.
  EXPECT_EQ(raised, expected);
  EXPECT_EQ(judge.active(), other) << "raising must not activate the overlay";
}

}  // namespace
}  // namespace parlune::overlay
