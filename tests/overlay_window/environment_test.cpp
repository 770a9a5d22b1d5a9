// Desktop changes reported by the X11 source on a real X server.
#include <gtest/gtest.h>
// After the test framework: X11 defines None as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/x11/overlay_environment.h"

#include "support/wait_until.h"

namespace parlune::overlay {
namespace {

// Collects the reported changes under a mutex, so the source can report while the test counts. The
// listener keeps a pointer to this object, which therefore has to outlive the source's reports.
struct Recorder {
  std::mutex mutex;
  std::vector<EnvironmentChange> seen;
  EnvironmentListener listener() {
    return [this](EnvironmentChange c) {
      std::lock_guard lock(mutex);
      seen.push_back(c);
    };
  }
  size_t count(EnvironmentChange c) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count(seen.begin(), seen.end(), c));
  }
  // `n` counts from the start of the test, not from this call: to wait for a second change, ask
  // for 2.
  bool wait_for(EnvironmentChange c, size_t n = 1) {
    return parlune::test::wait_until([&] { return count(c) >= n; });
  }
  size_t total() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

class X11Environment : public ::testing::Test {
 protected:
  void SetUp() override {
    d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d) << "needs an X display";
    root = DefaultRootWindow(d);
    resources = XInternAtom(d, "RESOURCE_MANAGER", False);
    saved_resources = read_resources();
    source = x11::make_x11_environment_source("", std::chrono::milliseconds(100));
    ASSERT_TRUE(source->start(rec.listener()));
    // Let the source read the starting state before anything changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Runs even when SetUp stopped early, hence the null checks. The source stops first, so that
  // putting the resources back is not reported.
  void TearDown() override {
    if (source) source->stop();
    if (d) {
      set_resources(saved_resources);
      XCloseDisplay(d);
    }
  }
  std::string read_resources() {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string out;
    // The length is in 32-bit units, so up to 256 KiB are read. An absent property gives an empty
    // string.
    if (XGetWindowProperty(d, root, resources, 0, 1 << 16, False, XA_STRING, &actual, &format, &count, &after, &data) ==
            Success &&
        data)
      out.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return out;
  }
  void set_resources(const std::string& text) {
    // Replaces the whole property, which is why callers pass the saved text plus their own lines.
    // XSync returns once the server has handled the change, so a sleep that follows is not spent
    // on delivery.
    XChangeProperty(d, root, resources, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(d, False);
  }
  Display* d = nullptr;
  Window root = 0;
  Atom resources = 0;
  std::string saved_resources;
  Recorder rec;
  std::unique_ptr<EnvironmentSource> source;
};

TEST_F(X11Environment, WorkAreaChange) {
  Atom workarea = XInternAtom(d, "_NET_WORKAREA", False);
  // Xlib takes 32-bit property items as an array of long, also where long has 64 bits. The values
  // leave out a 30-pixel strip at the top of a 1280 x 800 screen.
  long area[4] = {0, 30, 1280, 770};
  XChangeProperty(d, root, workarea, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(area), 4);
  XSync(d, False);
  EXPECT_TRUE(rec.wait_for(EnvironmentChange::WorkAreaChanged));
}

TEST_F(X11Environment, ScaleChangeOnlyWhenTheDpiChanges) {
  set_resources(saved_resources + "Xcursor.size:\t24\n");
  set_resources(saved_resources + "Xcursor.size:\t32\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rec.count(EnvironmentChange::ScaleChanged), 0u) << "other resources are not a scale change";
  set_resources(saved_resources + "Xft.dpi:\t144\n");
  EXPECT_TRUE(rec.wait_for(EnvironmentChange::ScaleChanged));
  set_resources(saved_resources + "Xcursor.size:\t24\nXft.dpi:\t144\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rec.count(EnvironmentChange::ScaleChanged), 1u) << "the same dpi again";
  set_resources(saved_resources);
  // The count includes the change to 144, so 2 means that dropping the dpi line was reported as
  // well.
  EXPECT_TRUE(rec.wait_for(EnvironmentChange::ScaleChanged, 2)) << "back to the default scale";
}

TEST_F(X11Environment, DisplayModeChange) {
  // The monitor switches to 1024 x 768 and back, as when a display is replaced.
  ASSERT_EQ(std::system("xrandr --newmode parlune-test 10 1024 1030 1040 1050 768 770 772 774 >/dev/null 2>&1 && "
                        "xrandr --addmode screen parlune-test >/dev/null 2>&1"),
            0);
  EXPECT_EQ(std::system("xrandr --output screen --mode parlune-test >/dev/null 2>&1"), 0);
  // Kept and checked only after the switch back, so that a missing report does not leave the
  // screen in the test mode.
  bool seen = rec.wait_for(EnvironmentChange::DisplayChanged);
  EXPECT_EQ(std::system("xrandr --output screen --mode 1280x800 >/dev/null 2>&1"), 0);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(rec.wait_for(EnvironmentChange::DisplayChanged, 2));
  // The mode has to be taken off the output before it can be removed. The semicolon lets the
  // removal run even if the first step fails.
  EXPECT_EQ(std::system("xrandr --delmode screen parlune-test >/dev/null 2>&1; xrandr --rmmode parlune-test >/dev/null 2>&1"), 0);
}

TEST_F(X11Environment, StopEndsTheReports) {
  source->stop();
  // Counts changes of every kind, so a late report of any sort fails the test. TearDown calls
  // stop() a second time.
  size_t before = rec.total();
  set_resources(saved_resources + "Xft.dpi:\t192\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rec.total(), before);
}

}  // namespace
}  // namespace parlune::overlay
