#include "platform/x11/overlay_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace parlune::x11 {
namespace {

using overlay::Monitor;
using overlay::Rect;
using overlay::StackedWindow;

constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;
constexpr long kSourcePager = 2;  // requests from a pager or tool, which window managers obey

struct Atoms {
  Atom wm_state, net_wm_state, above, skip_taskbar, skip_pager, hidden, fullscreen, net_active_window,
      net_client_list_stacking, net_workarea, net_current_desktop, net_frame_extents, net_wm_pid,
      net_moveresize_window, net_restack_window, net_supported, net_supporting_wm_check;
  explicit Atoms(Display* d) {
    auto a = [d](const char* name) { return XInternAtom(d, name, False); };
    wm_state = a("WM_STATE");
    net_wm_state = a("_NET_WM_STATE");
    above = a("_NET_WM_STATE_ABOVE");
    skip_taskbar = a("_NET_WM_STATE_SKIP_TASKBAR");
    skip_pager = a("_NET_WM_STATE_SKIP_PAGER");
    hidden = a("_NET_WM_STATE_HIDDEN");
    fullscreen = a("_NET_WM_STATE_FULLSCREEN");
    net_active_window = a("_NET_ACTIVE_WINDOW");
    net_client_list_stacking = a("_NET_CLIENT_LIST_STACKING");
    net_workarea = a("_NET_WORKAREA");
    net_current_desktop = a("_NET_CURRENT_DESKTOP");
    net_frame_extents = a("_NET_FRAME_EXTENTS");
    net_wm_pid = a("_NET_WM_PID");
    net_moveresize_window = a("_NET_MOVERESIZE_WINDOW");
    net_restack_window = a("_NET_RESTACK_WINDOW");
    net_supported = a("_NET_SUPPORTED");
    net_supporting_wm_check = a("_NET_SUPPORTING_WM_CHECK");
  }
};

// Errors from windows that vanish while being read are expected on our own connections; they must
// not end the program. Errors on other connections (the toolkit's) go to the handler found before.
std::mutex error_mutex;
std::vector<Display*> own_displays;
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
  XErrorHandler chained = nullptr;
  {
    std::lock_guard lock(error_mutex);
    if (std::find(own_displays.begin(), own_displays.end(), display) != own_displays.end()) return 0;
    chained = previous_handler;
  }
  return chained ? chained(display, error) : 0;
}

void adopt_display(Display* display) {
  std::lock_guard lock(error_mutex);
  if (own_displays.empty() && previous_handler == nullptr) {
    XErrorHandler before = XSetErrorHandler(on_x_error);
    if (before != on_x_error) previous_handler = before;
  }
  own_displays.push_back(display);
}

void release_display(Display* display) {
  std::lock_guard lock(error_mutex);
  own_displays.erase(std::remove(own_displays.begin(), own_displays.end(), display), own_displays.end());
}

template <typename T>
std::vector<T> read_property(Display* d, Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<T> out;
  if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) != Success)
    return out;
  if (data && actual == type && count > 0) {
    // Format 32 items arrive as longs whatever their declared size.
    if (format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<T>(items[i]));
    } else if (format == 8) {
      for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<T>(data[i]));
    }
  }
  if (data) XFree(data);
  return out;
}

int64_t overlap_area(const Rect& a, const Rect& b) {
  int64_t w = std::max(0, std::min(a.right, b.right) - std::max(a.left, b.left));
  int64_t h = std::max(0, std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
  return w * h;
}

int64_t distance(const Rect& a, const Rect& b) {
  int64_t dx = std::max({0, b.left - a.right, a.left - b.right});
  int64_t dy = std::max({0, b.top - a.bottom, a.top - b.bottom});
  return dx * dx + dy * dy;
}

Rect intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

class X11OverlayWindow final : public overlay::OverlayWindow {
 public:
  X11OverlayWindow(Display* display, Window window) : d_(display), w_(window), root_(DefaultRootWindow(display)), atoms_(display) {}
  ~X11OverlayWindow() override {
    XCloseDisplay(d_);
    release_display(d_);
  }

  uint64_t handle() const override { return w_; }

  void apply_hints() override {
    std::lock_guard lock(mutex_);
    // No input focus from the window manager.
    if (XWMHints* hints = XGetWMHints(d_, w_)) {
      if (!(hints->flags & InputHint) || hints->input) {
        hints->flags |= InputHint;
        hints->input = False;
        XSetWMHints(d_, w_, hints);
      }
      XFree(hints);
    } else {
      XWMHints fresh{};
      fresh.flags = InputHint;
      fresh.input = False;
      XSetWMHints(d_, w_, &fresh);
    }
    auto state = states(w_);
    const Atom wanted[] = {atoms_.skip_taskbar, atoms_.skip_pager, atoms_.above};
    bool mapped = map_state(w_) != IsUnmapped || wm_state(w_) == IconicState;
    std::vector<Atom> missing;
    for (Atom a : wanted)
      if (std::find(state.begin(), state.end(), a) == state.end()) missing.push_back(a);
    if (!missing.empty()) {
      if (mapped && has_wm()) {
        // A managed window changes its state through the window manager.
        for (size_t i = 0; i < missing.size(); i += 2)
          send_state(kStateAdd, missing[i], i + 1 < missing.size() ? missing[i + 1] : 0);
      } else {
        // An unmapped window carries the state the window manager reads when it maps it.
        for (Atom a : missing) state.push_back(a);
        std::vector<long> values(state.begin(), state.end());
        XChangeProperty(d_, w_, atoms_.net_wm_state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
      }
    }
    XFlush(d_);
  }

  bool is_minimised() override {
    std::lock_guard lock(mutex_);
    return minimised(w_);
  }

  bool is_visible() override {
    std::lock_guard lock(mutex_);
    return map_state(w_) == IsViewable && !minimised(w_);
  }

  void show_without_activation() override {
    std::lock_guard lock(mutex_);
    if (minimised(w_)) {
      // Leaving the hidden state through the window manager keeps the focus where it is; mapping the
      // window is the plain ICCCM way back for window managers that ignore that request.
      if (has_wm()) send_state(kStateRemove, atoms_.hidden, 0);
      XMapWindow(d_, w_);
    }
    XFlush(d_);
  }

  std::optional<Rect> rect() override {
    std::lock_guard lock(mutex_);
    return frame_rect(w_);
  }

  std::optional<Monitor> monitor_of_window() override {
    std::lock_guard lock(mutex_);
    auto r = frame_rect(w_);
    if (!r) return std::nullopt;
    std::optional<Monitor> best;
    int64_t best_area = 0;
    for (const auto& m : monitors()) {
      int64_t area = overlap_area(*r, m.bounds);
      if (area > best_area) {
        best_area = area;
        best = m;
      }
    }
    return best;
  }

  std::optional<Monitor> nearest_monitor() override {
    std::lock_guard lock(mutex_);
    auto r = frame_rect(w_);
    auto all = monitors();
    if (!r || all.empty()) return std::nullopt;
    const Monitor* best = &all.front();
    int64_t best_area = -1;
    int64_t best_distance = std::numeric_limits<int64_t>::max();
    for (const auto& m : all) {
      int64_t area = overlap_area(*r, m.bounds);
      int64_t dist = distance(*r, m.bounds);
      if (area > best_area || (area == 0 && best_area == 0 && dist < best_distance)) {
        best = &m;
        best_area = area;
        best_distance = dist;
      }
    }
    return *best;
  }

  void move_to(int x, int y) override {
    std::lock_guard lock(mutex_);
    if (has_wm() && supported(atoms_.net_moveresize_window)) {
      // Gravity north-west, x and y given, from a tool: the frame's corner goes to (x, y).
      long flags = NorthWestGravity | (1L << 8) | (1L << 9) | (kSourcePager << 12);
      send_client_message(atoms_.net_moveresize_window, flags, x, y, 0, 0);
    } else {
      XMoveWindow(d_, w_, x, y);
    }
    XFlush(d_);
  }

  bool is_kept_above() override {
    std::lock_guard lock(mutex_);
    auto s = states(w_);
    return std::find(s.begin(), s.end(), atoms_.above) != s.end();
  }

  void keep_above() override {
    std::lock_guard lock(mutex_);
    if (has_wm()) send_state(kStateAdd, atoms_.above, 0);
    raise_locked();
  }

  std::vector<StackedWindow> windows_above(size_t limit) override {
    std::lock_guard lock(mutex_);
    std::vector<StackedWindow> out;
    auto stack = stacking();  // bottom to top
    auto self = std::find(stack.begin(), stack.end(), w_);
    if (self == stack.end()) return out;
    for (auto it = self + 1; it != stack.end() && out.size() < limit; ++it) {
      Window other = *it;
      auto s = states(other);
      StackedWindow entry;
      entry.handle = other;
      entry.kept_above = std::find(s.begin(), s.end(), atoms_.above) != s.end();
      entry.visible = map_state(other) == IsViewable && !minimised(other);
      auto pid = read_property<long>(d_, other, atoms_.net_wm_pid, XA_CARDINAL);
      entry.own_process = !pid.empty() && pid.front() == static_cast<long>(getpid());
      entry.rect = frame_rect(other);
      out.push_back(entry);
    }
    return out;
  }

  bool fullscreen_in_front() override {
    std::lock_guard lock(mutex_);
    auto active = read_property<Window>(d_, root_, atoms_.net_active_window, XA_WINDOW);
    if (active.empty() || active.front() == None || active.front() == w_) return false;
    auto s = states(active.front());
    return std::find(s.begin(), s.end(), atoms_.fullscreen) != s.end() && map_state(active.front()) == IsViewable;
  }

  void raise() override {
    std::lock_guard lock(mutex_);
    raise_locked();
  }

 private:
  void raise_locked() {
    if (has_wm() && supported(atoms_.net_restack_window)) {
      send_client_message(atoms_.net_restack_window, kSourcePager, None, Above, 0, 0);
    } else {
      XRaiseWindow(d_, w_);
    }
    XFlush(d_);
  }

  bool has_wm() {
    auto check = read_property<Window>(d_, root_, atoms_.net_supporting_wm_check, XA_WINDOW);
    return !check.empty() && check.front() != None;
  }

  bool supported(Atom a) {
    auto list = read_property<Atom>(d_, root_, atoms_.net_supported, XA_ATOM);
    return std::find(list.begin(), list.end(), a) != list.end();
  }

  void send_client_message(Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w_;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }

  void send_state(long action, Atom first, Atom second) {
    send_client_message(atoms_.net_wm_state, action, static_cast<long>(first), static_cast<long>(second), kSourcePager, 0);
  }

  std::vector<Atom> states(Window w) { return read_property<Atom>(d_, w, atoms_.net_wm_state, XA_ATOM); }

  long wm_state(Window w) {
    auto v = read_property<long>(d_, w, atoms_.wm_state, atoms_.wm_state);
    return v.empty() ? WithdrawnState : v.front();
  }

  bool minimised(Window w) {
    if (wm_state(w) == IconicState) return true;
    auto s = states(w);
    return std::find(s.begin(), s.end(), atoms_.hidden) != s.end();
  }

  int map_state(Window w) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d_, w, &attrs)) return IsUnmapped;
    return attrs.map_state;
  }

  std::optional<Rect> frame_rect(Window w) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d_, w, &attrs)) return std::nullopt;
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(d_, w, root_, 0, 0, &x, &y, &child)) return std::nullopt;
    auto extents = read_property<long>(d_, w, atoms_.net_frame_extents, XA_CARDINAL);
    long left = 0, right = 0, top = 0, bottom = 0;
    if (extents.size() >= 4) {
      left = extents[0];
      right = extents[1];
      top = extents[2];
      bottom = extents[3];
    }
    return Rect{static_cast<int>(x - left), static_cast<int>(y - top), static_cast<int>(x + attrs.width + right),
                static_cast<int>(y + attrs.height + bottom)};
  }

  std::vector<Window> stacking() {
    auto list = read_property<Window>(d_, root_, atoms_.net_client_list_stacking, XA_WINDOW);
    if (!list.empty()) return list;
    // No window manager: the root's children, bottom to top.
    Window root_return = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d_, root_, &root_return, &parent, &children, &count) && children) {
      list.assign(children, children + count);
      XFree(children);
    }
    return list;
  }

  std::vector<Monitor> monitors() {
    std::vector<Monitor> out;
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(d_, root_, True, &count);
    for (int i = 0; info && i < count; ++i)
      out.push_back({{info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height}, {}});
    if (info) XRRFreeMonitors(info);
    if (out.empty()) {
      Screen* screen = DefaultScreenOfDisplay(d_);
      out.push_back({{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)}, {}});
    }
    std::optional<Rect> work;
    auto areas = read_property<long>(d_, root_, atoms_.net_workarea, XA_CARDINAL);
    auto desktop = read_property<long>(d_, root_, atoms_.net_current_desktop, XA_CARDINAL);
    size_t index = desktop.empty() ? 0 : static_cast<size_t>(std::max(0L, desktop.front()));
    if (areas.size() >= (index + 1) * 4) {
      const long* a = &areas[index * 4];
      work = Rect{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[0] + a[2]), static_cast<int>(a[1] + a[3])};
    }
    for (auto& m : out) {
      m.work = m.bounds;
      if (work) {
        Rect inside = intersect(m.bounds, *work);
        if (inside.right > inside.left && inside.bottom > inside.top) m.work = inside;
      }
    }
    return out;
  }

  std::mutex mutex_;
  Display* d_;
  Window w_;
  Window root_;
  Atoms atoms_;
};

}  // namespace

Result<std::shared_ptr<overlay::OverlayWindow>> open_overlay_window(uint64_t window, const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return fail("cannot open the X display");
  adopt_display(display);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(display, static_cast<Window>(window), &attrs)) {
    XCloseDisplay(display);
    release_display(display);
    return fail("the overlay window does not exist");
  }
  return std::shared_ptr<overlay::OverlayWindow>(std::make_shared<X11OverlayWindow>(display, static_cast<Window>(window)));
}

}  // namespace parlune::x11
