#pragma once
// One Xlib connection of the X11 backend, with errors trapped instead of ending the process: an X
// error on one of our connections is recorded for the call that caused it (another application's
// window may vanish at any moment), and a broken connection marks the connection dead and returns.
// Private to src/platform/x11.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace parlune::x11 {

class Connection {
 public:
  // Opens the display named by DISPLAY.
  static Result<std::unique_ptr<Connection>> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  ::Window root() const { return root_; }
  Atom atom(const char* name);
  std::string atom_name(Atom atom);
  // True once the connection to the server broke; every later call fails.
  bool dead() const { return dead_->load(); }

  // The server's current time, read from a property change on `window` (which must select
  // PropertyChangeMask). Events other than that notification stay queued.
  Time server_time(::Window window);

 private:
  Connection(Display* display, std::shared_ptr<std::atomic<bool>> dead);
  Display* display_;
  ::Window root_;
  std::shared_ptr<std::atomic<bool>> dead_;
};

// Records the X errors of calls made on one connection while it lives. failed() syncs with the
// server first, so every request made before it is accounted for.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  bool failed();
  int error_code();  // 0 when none

 private:
  Display* display_;
  int previous_;
  bool synced_ = false;
};

// Reads a property as a list of 32-bit items (CARDINAL, WINDOW, ATOM); empty when absent or on error.
std::vector<unsigned long> read_property32(Connection& c, ::Window window, Atom property, Atom type);
// Reads a property's bytes (of `type`, or any 8-bit type for AnyPropertyType); none when absent, of
// another type, or on error.
std::optional<std::string> read_property8(Connection& c, ::Window window, Atom property, Atom type);

}  // namespace parlune::x11
