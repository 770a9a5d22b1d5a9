#pragma once
// What the overlay keeper needs of the overlay's native window and of the windows around it. The X11
// backend implements it on the real window; tests use a scripted one.
#include <cstdint>
#include <optional>
#include <vector>

namespace parlune::overlay {

// Screen rectangle in physical pixels, right and bottom exclusive.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  Rect bounds;  // the whole monitor
  Rect work;    // the part not covered by panels
};

// A window above the overlay in the stacking order, nearest first.
struct StackedWindow {
  uint64_t handle = 0;
  bool kept_above = false;   // the window manager keeps it above normal windows
  bool visible = false;      // mapped and not minimised
  bool own_process = false;  // belongs to this program
  std::optional<Rect> rect;  // absent when its geometry cannot be read
};

class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  virtual uint64_t handle() const = 0;
  // Makes sure the window has no taskbar or pager entry, never takes the focus and is kept above.
  // Cheap when the hints are already in place.
  virtual void apply_hints() = 0;
  virtual bool is_minimised() = 0;
  virtual bool is_visible() = 0;
  // Brings a minimised window back without giving it the focus.
  virtual void show_without_activation() = 0;
  virtual std::optional<Rect> rect() = 0;
  // The monitor that holds any part of the window, if one does.
  virtual std::optional<Monitor> monitor_of_window() = 0;
  // The monitor nearest to the window.
  virtual std::optional<Monitor> nearest_monitor() = 0;
  virtual void move_to(int x, int y) = 0;
  virtual bool is_kept_above() = 0;
  // Asks to keep the window above and raises it, without activating it.
  virtual void keep_above() = 0;
  // Windows above the overlay in the stacking order, nearest first, at most `limit`.
  virtual std::vector<StackedWindow> windows_above(size_t limit) = 0;
  // A full-screen application or presentation is in front; the overlay then stays behind it.
  virtual bool fullscreen_in_front() = 0;
  // Raises the window above the others that are kept above, without activating it.
  virtual void raise() = 0;
};

}  // namespace parlune::overlay
