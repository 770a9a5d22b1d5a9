/*
 * Opens Xlib connections whose failures are recorded instead of fatal, and reads atoms, properties
 * and the server's time through them. Xlib's error handlers are process-wide, so a mutex-guarded
 * registry keyed by display decides whether an error belongs here or goes to the handler installed
 * before. Connection::open adds a display's entries and the destructor removes them; in between,
 * an ErrorTrap zeroes the error code, lets requests run, syncs and reads what arrived. A broken
 * connection leaves no error code: it sets a shared flag, which dead() reports.
 */
#include "platform/x11/x11_connection.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <map>
#include <mutex>
#include <optional>

namespace parlune::x11 {
namespace {

// Every connection the backend opened, with the first error recorded since its innermost trap began.
struct Registry {
  std::mutex mutex;
  std::map<Display*, int> errors;
  std::map<Display*, std::shared_ptr<std::atomic<bool>>> dead;
  XErrorHandler previous_error = nullptr;
  XIOErrorHandler previous_io = nullptr;
};

Registry& registry() {
  // Never freed, so a handler that runs while static objects are being destroyed still finds it.
  static Registry* r = new Registry;
  return *r;
}

int on_error(Display* display, XErrorEvent* event) {
  Registry& r = registry();
  XErrorHandler chain = nullptr;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.errors.find(display);
    if (it != r.errors.end()) {
      // Only the first code is kept: 3 followed by 9 leaves 3, until a new trap resets it to 0.
      if (it->second == 0) it->second = event->error_code;
      return 0;
    }
    chain = r.previous_error;
  }
  // Another library's connection (the toolkit's): its own handler decides.
  if (chain != nullptr) return chain(display, event);
  return 0;
}

int on_io_error(Display* display) {
  Registry& r = registry();
  XIOErrorHandler chain = nullptr;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.dead.find(display);
    if (it != r.dead.end()) {
      it->second->store(true);
      // Xlib calls the display's exit handler once this returns, so the process survives only
      // because open() set on_io_exit.
      return 0;
    }
    chain = r.previous_io;
  }
  if (chain != nullptr) return chain(display);
  return 0;
}

void on_io_exit(Display*, void* data) {
  // Returning leaves the connection unusable instead of ending the process.
  static_cast<std::atomic<bool>*>(data)->store(true);
}

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    Registry& r = registry();
    XErrorHandler previous_error = XSetErrorHandler(on_error);
    XIOErrorHandler previous_io = XSetIOErrorHandler(on_io_error);
    std::lock_guard lock(r.mutex);
    r.previous_error = previous_error;
    r.previous_io = previous_io;
  });
}

}  // namespace

Connection::Connection(Display* display, std::shared_ptr<std::atomic<bool>> dead)
    : display_(display), root_(DefaultRootWindow(display)), dead_(std::move(dead)) {}

Result<std::unique_ptr<Connection>> Connection::open() {
  install_handlers();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("Could not connect to the X display.");
  auto dead = std::make_shared<std::atomic<bool>>(false);
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.errors[display] = 0;
    r.dead[display] = dead;
  }
  // Xlib keeps this raw pointer; the Connection and the registry each hold a share of the flag
  // behind it.
  XSetIOErrorExitHandler(display, on_io_exit, dead.get());
  return std::unique_ptr<Connection>(new Connection(display, std::move(dead)));
}

Connection::~Connection() {
  // Xlib cannot close a connection that broke (it waits for itself forever); that one is left.
  if (!dead()) XCloseDisplay(display_);
  // The entries go after the close, so errors that closing brings in are still recorded here and
  // not passed to the previous handler.
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.errors.erase(display_);
  r.dead.erase(display_);
}

Atom Connection::atom(const char* name) { return XInternAtom(display_, name, False); }

std::string Connection::atom_name(Atom atom) {
  if (atom == None) return {};
  ErrorTrap trap(display_);
  char* name = XGetAtomName(display_, atom);
  if (trap.failed() || name == nullptr) return {};
  std::string out(name);
  XFree(name);
  return out;
}

Time Connection::server_time(::Window window) {
  Atom property = atom("_PARLUNE_TIMESTAMP");
  // Appending zero bytes leaves the property's value as it was, yet the server still sends a
  // PropertyNotify that carries its time.
  XChangeProperty(display_, window, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XFlush(display_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  XEvent event;
  while (!dead()) {
    // The queue is checked before each poll, because an event Xlib has already read no longer
    // makes the socket readable. If other traffic wakes the poll after 120 ms, the next one waits
    // at most 380 ms.
    if (XCheckTypedWindowEvent(display_, window, PropertyNotify, &event)) {
      if (event.xproperty.atom == property) return event.xproperty.time;
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
  return CurrentTime;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  previous_ = r.errors[display_];
  r.errors[display_] = 0;
}

ErrorTrap::~ErrorTrap() {
  if (!synced_) XSync(display_, False);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.errors.find(display_);
  // An error caught here stays for the enclosing trap to see; otherwise that trap's own code comes
  // back. With 3 saved, a current 0 becomes 3 again, while a current 9 stays 9.
  if (it != r.errors.end() && it->second == 0) it->second = previous_;
}

int ErrorTrap::error_code() {
  // Must come before the lock: the sync delivers pending errors to on_error, which takes the same
  // non-recursive mutex.
  XSync(display_, False);
  synced_ = true;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.errors.find(display_);
  return it == r.errors.end() ? 0 : it->second;
}

bool ErrorTrap::failed() { return error_code() != 0; }

std::vector<unsigned long> read_property32(Connection& c, ::Window window, Atom property, Atom type) {
  std::vector<unsigned long> out;
  if (c.dead()) return out;
  ErrorTrap trap(c.display());
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so at most 4096 items come back.
  int status = XGetWindowProperty(c.display(), window, property, 0, 4096, False, type, &actual_type, &format,
                                  &count, &after, &data);
  if (status == Success && !trap.failed() && data != nullptr && format == 32 && actual_type == type) {
    auto* items = reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items as longs
    out.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::optional<std::string> read_property8(Connection& c, ::Window window, Atom property, Atom type) {
  if (c.dead()) return std::nullopt;
  ErrorTrap trap(c.display());
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units even for bytes, so 1 << 20 allows 4 MiB. A property that exists
  // but holds no bytes gives an empty string, not none.
  int status = XGetWindowProperty(c.display(), window, property, 0, 1 << 20, False, type, &actual_type, &format,
                                  &count, &after, &data);
  std::optional<std::string> out;
  // A property of another type than asked for comes back without its bytes: it counts as absent.
  const bool wanted = actual_type != None && (type == AnyPropertyType || actual_type == type);
  if (status == Success && !trap.failed() && data != nullptr && format == 8 && wanted)
    out.emplace(reinterpret_cast<char*>(data), count);
  if (data != nullptr) XFree(data);
  return out;
}

}  // namespace parlune::x11
