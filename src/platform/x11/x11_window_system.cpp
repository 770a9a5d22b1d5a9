// Window queries and activation. Every call on another application's window goes through an error
// trap: the window may be destroyed between any two requests.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <mutex>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_desktop.h"

namespace parlune::platform {
namespace {

using x11::Connection;
using x11::ErrorTrap;

// Each public method holds mutex_ for its whole run, and the private helpers expect it to be held
// already. std::mutex is not recursive, so a public method that called another one here would
// deadlock; steps they share belong in the private part.
class X11WindowSystem final : public WindowSystem {
 public:
  explicit X11WindowSystem(std::unique_ptr<Connection> c) : c_(std::move(c)) {
    Display* d = c_->display();
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    // An InputOnly window must have depth 0 and border width 0, or the server answers BadMatch. It
    // is not mapped; activate() passes it to server_time(), and it selects property changes on
    // itself.
    helper_ = XCreateWindow(d, c_->root(), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &attributes);
    XFlush(d);
  }
  ~X11WindowSystem() override {
    // Members are destroyed after this body, so c_ still exists here. On a dead connection the
    // request is skipped.
    if (!c_->dead()) XDestroyWindow(c_->display(), helper_);
  }

  std::optional<WindowId> active_window() override {
    std::lock_guard lock(mutex_);
    if (c_->dead()) return std::nullopt;
    if (has_window_manager()) {
      Atom property = c_->atom("_NET_ACTIVE_WINDOW");
      ErrorTrap trap(c_->display());
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      // The length of 1 asks for one 32-bit item, yet Xlib returns format 32 data as unsigned
      // long, 8 bytes each on 64-bit Linux, hence the cast below.
      int status = XGetWindowProperty(c_->display(), c_->root(), property, 0, 1, False, XA_WINDOW, &type, &format,
                                      &count, &after, &data);
      bool present = status == Success && !trap.failed() && type == XA_WINDOW && format == 32 && count == 1;
      unsigned long value = present ? reinterpret_cast<unsigned long*>(data)[0] : 0;
      if (data != nullptr) XFree(data);
      // A property that is present and holds 0 is a full answer: no window is active. A missing or
      // malformed one falls through to the input focus.
      if (present) return value == 0 ? std::nullopt : std::optional<WindowId>(value);
    }
    return focus_toplevel();
  }

  bool is_window(WindowId window) override {
    std::lock_guard lock(mutex_);
    return exists(window);
  }

  std::string window_title(WindowId window) override {
    std::lock_guard lock(mutex_);
    if (auto name = x11::read_property8(*c_, window, c_->atom("_NET_WM_NAME"), c_->atom("UTF8_STRING"))) return *name;
    if (auto name = x11::read_property8(*c_, window, XA_WM_NAME, AnyPropertyType)) return *name;
    return {};
  }

  std::optional<std::uint32_t> window_pid(WindowId window) override {
    std::lock_guard lock(mutex_);
    auto values = x11::read_property32(*c_, window, c_->atom("_NET_WM_PID"), XA_CARDINAL);
    if (values.empty() || values[0] == 0) return std::nullopt;
    return static_cast<std::uint32_t>(values[0]);
  }

  std::string window_class(WindowId window) override {
    std::lock_guard lock(mutex_);
    // WM_CLASS holds two strings: the instance name, then the class name.
    auto value = x11::read_property8(*c_, window, XA_WM_CLASS, XA_STRING);
    if (!value) return {};
    auto end_of_instance = value->find('\0');
    if (end_of_instance == std::string::npos) return {};
    // For "xterm\0XTerm\0" the first NUL is at 5, so substr(6) gives "XTerm\0", and the cut at the
    // next NUL leaves "XTerm".
    std::string klass = value->substr(end_of_instance + 1);
    if (auto nul = klass.find('\0'); nul != std::string::npos) klass.resize(nul);
    return klass;
  }

  WindowType window_type(WindowId window) override {
    std::lock_guard lock(mutex_);
    auto types = x11::read_property32(*c_, window, c_->atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
    if (types.empty()) return WindowType::Normal;
    // The list is in the client's order of preference and the first entry decides: a dialog type
    // followed by NORMAL gives Other. A window without the property counts as Normal.
    Atom first = types[0];
    if (first == c_->atom("_NET_WM_WINDOW_TYPE_DOCK")) return WindowType::Dock;
    if (first == c_->atom("_NET_WM_WINDOW_TYPE_DESKTOP")) return WindowType::Desktop;
    if (first == c_->atom("_NET_WM_WINDOW_TYPE_NORMAL")) return WindowType::Normal;
    return WindowType::Other;
  }

  std::vector<WindowId> own_windows() override {
    std::lock_guard lock(mutex_);
    std::vector<WindowId> out;
    if (c_->dead()) return out;
    std::vector<unsigned long> candidates;
    if (has_window_manager()) candidates = x11::read_property32(*c_, c_->root(), c_->atom("_NET_CLIENT_LIST"), XA_WINDOW);
    // Without a client list the direct children of the root are searched instead. Xlib allocates
    // that array, so it is copied before XFree.
    if (candidates.empty()) {
      ErrorTrap trap(c_->display());
      ::Window root_return = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(c_->display(), c_->root(), &root_return, &parent, &children, &count) && children != nullptr) {
        candidates.assign(children, children + count);
        XFree(children);
      }
    }
    const auto me = static_cast<unsigned long>(getpid());
    for (auto w : candidates) {
      auto pid = x11::read_property32(*c_, w, c_->atom("_NET_WM_PID"), XA_CARDINAL);
      // A window that does not state its process id is left out, even if this process created it.
      if (!pid.empty() && pid[0] == me) out.push_back(w);
    }
    return out;
  }

  Result<void> activate(WindowId window) override {
    std::lock_guard lock(mutex_);
    if (c_->dead()) return fail("The connection to the X display was lost.");
    Display* d = c_->display();
    // XSetInputFocus ignores a request whose time is older than the last focus change, so both
    // ways below carry a time obtained just before.
    Time now = c_->server_time(helper_);
    if (has_window_manager()) {
      // A request from a pager (source 2) is honoured without focus-stealing prevention.
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = c_->atom("_NET_ACTIVE_WINDOW");
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;
      event.xclient.data.l[1] = static_cast<long>(now);
      event.xclient.data.l[2] = 0;
      ErrorTrap trap(d);
      // The message goes to the root and names the window only as data, so the server would raise
      // no error for a window that is gone. It has to be checked separately.
      if (!exists(window)) return fail("The window no longer exists.");
      // These masks deliver the event to the window manager, which selects them on the root.
      // Success means that the request was sent, not that the window is active yet.
      XSendEvent(d, c_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
      if (trap.failed()) return fail("The window manager could not be asked to activate the window.");
      return {};
    }
    ErrorTrap trap(d);
    XRaiseWindow(d, window);
    // Without a window manager the window is raised and focused directly. The server answers
    // BadMatch when the window is not viewable, and the trap turns that into the failure below.
    XSetInputFocus(d, window, RevertToParent, now);
    if (trap.failed()) return fail("The window could not take the keyboard focus.");
    return {};
  }

 private:
  bool exists(WindowId window) {
    if (c_->dead() || window == 0) return false;
    ErrorTrap trap(c_->display());
    XWindowAttributes attributes;
    // This request waits for a reply, so a destroyed window shows at once. The answer holds for
    // this moment only, and callers still need their own trap afterwards.
    Status ok = XGetWindowAttributes(c_->display(), window, &attributes);
    return ok != 0 && !trap.failed();
  }

  // A window manager that follows the extended hints names its check window on the root, and the
  // check window names itself.
  bool has_window_manager() {
    Atom check = c_->atom("_NET_SUPPORTING_WM_CHECK");
    auto on_root = x11::read_property32(*c_, c_->root(), check, XA_WINDOW);
    // The root property can outlive the window manager that set it. If the root names 0x400001,
    // that window must still exist and hold 0x400001 itself; both are read again on each call.
    if (on_root.empty() || on_root[0] == 0) return false;
    auto on_self = x11::read_property32(*c_, on_root[0], check, XA_WINDOW);
    return !on_self.empty() && on_self[0] == on_root[0];
  }

  // The focus window, walked up to the window that carries WM_STATE (a managed client), or to the
  // child of the root when no window on the way carries it.
  std::optional<WindowId> focus_toplevel() {
    Display* d = c_->display();
    ErrorTrap trap(d);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // None and PointerRoot are special values, not windows, and the root itself is no client, so
    // there is nothing to walk up from.
    if (trap.failed() || focus == None || focus == PointerRoot || focus == c_->root()) return std::nullopt;
    Atom wm_state = c_->atom("WM_STATE");
    ::Window current = focus;
    ::Window below_root = focus;
    // The limit bounds the number of round trips. If it runs out before the root is reached,
    // below_root still holds the focus window.
    for (int depth = 0; depth < 64; ++depth) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      // A length of 0 fetches no data: the returned type alone tells whether the property exists,
      // and it stays None when it does not.
      if (XGetWindowProperty(d, current, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                             &data) == Success) {
        if (data != nullptr) XFree(data);
        if (type != None) return current;
      }
      ::Window root_return = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d, current, &root_return, &parent, &children, &n)) return std::nullopt;
      if (children != nullptr) XFree(children);
      // A parent equal to the root means that current is a top-level window, the answer when no
      // WM_STATE was found on the way up.
      if (parent == 0 || parent == root_return) {
        below_root = current;
        break;
      }
      current = parent;
    }
    if (trap.failed()) return std::nullopt;
    return below_root;
  }

  std::mutex mutex_;
  std::unique_ptr<Connection> c_;
  ::Window helper_ = 0;
};

}  // namespace

// The constructor uses the connection at once, so a failed open is returned before an object is
// made.
Result<std::unique_ptr<WindowSystem>> open_x11_window_system() {
  auto c = Connection::open();
  if (!c) return std::unexpected(c.error());
  return std::unique_ptr<WindowSystem>(new X11WindowSystem(std::move(*c)));
}

}  // namespace parlune::platform
