#pragma once
// The keyboard mapping seen from the keysym side: which keycodes produce a keysym, and the keysyms
// that stand for a virtual-key code. Private to src/platform/x11.
#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <vector>

namespace parlune::x11 {

// The keysyms that count as the key `virtual_key` (both Control keys for Control, and so on).
std::vector<KeySym> keysyms_for_virtual_key(std::uint32_t virtual_key);

struct KeyPosition {
  KeyCode keycode = 0;
  bool shift = false;  // the keysym is on the shifted level
};

class Keymap {
 public:
  // Reads the current core mapping of the display.
  void load(Display* display);
  const std::vector<KeyCode>& keycodes(KeySym keysym) const;
  // Where the keysym is typed in the active group (layout): unshifted or shifted level.
  bool find(KeySym keysym, KeyPosition& out) const;
  // The group that was active when the mapping was read.
  int group() const { return group_; }
  // Keycodes that carry no keysym at all.
  std::vector<KeyCode> spare_keycodes() const;
  int min_keycode() const { return min_; }
  int keysyms_per_keycode() const { return per_code_; }
  // The row of keysyms of one keycode as read.
  std::vector<KeySym> row(KeyCode keycode) const;

 private:
  int min_ = 8, max_ = 255, per_code_ = 0, group_ = 0;
  std::vector<KeySym> syms_;
  std::map<KeySym, std::vector<KeyCode>> by_keysym_;
  std::map<KeySym, KeyPosition> typing_;
};

}  // namespace parlune::x11
