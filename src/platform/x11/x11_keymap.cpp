/*
 * Takes a snapshot of the keyboard mapping in load() and answers lookups from it until the next
 * load(). Two indexes come from it: by_keysym_ covers every column of every key, which suits
 * asking whether a key is held, while typing_ covers just the active layout's plain and shifted
 * levels, which suits typing. Before a first load, or after a failed read of the core mapping, no
 * keysym row is available.
 */
#include "platform/x11/x11_keymap.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>

#include "platform/desktop.h"

namespace parlune::x11 {

// Digits, letters and function keys are found by offset, as their keysyms are consecutive: 'C' is
// 'A' + 2 and gives XK_c, the unshifted letter. Order matters for keys with two sides, because the
// keyboard simulator presses the first keysym while the key state checks them all. An unknown key
// gives an empty list.
std::vector<KeySym> keysyms_for_virtual_key(std::uint32_t key) {
  namespace vk = platform::vk;
  if (key >= '0' && key <= '9') return {XK_0 + (key - '0')};
  if (key >= 'A' && key <= 'Z') return {XK_a + (key - 'A')};
  if (key >= vk::kF1 && key <= vk::kF24) return {XK_F1 + (key - vk::kF1)};
  switch (key) {
    case vk::kBackspace: return {XK_BackSpace};
    case vk::kReturn: return {XK_Return};
    case vk::kShift: return {XK_Shift_L, XK_Shift_R};
    case vk::kControl: return {XK_Control_L, XK_Control_R};
    case vk::kMenu: return {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R};
    case vk::kSpace: return {XK_space};
    case vk::kPrior: return {XK_Prior};
    case vk::kNext: return {XK_Next};
    case vk::kEnd: return {XK_End};
    case vk::kHome: return {XK_Home};
    case vk::kLeft: return {XK_Left};
    case vk::kUp: return {XK_Up};
    case vk::kRight: return {XK_Right};
    case vk::kDown: return {XK_Down};
    case vk::kInsert: return {XK_Insert};
    case vk::kDelete: return {XK_Delete};
    case vk::kLeftSuper: return {XK_Super_L};
    case vk::kRightSuper: return {XK_Super_R};
    default: return {};
  }
}

void Keymap::load(Display* display) {
  XDisplayKeycodes(display, &min_, &max_);
  int count = max_ - min_ + 1;
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min_), count, &per_code_);
  syms_.clear();
  by_keysym_.clear();
  typing_.clear();
  if (syms == nullptr) {
    per_code_ = 0;
    return;
  }
  // One row of per_code_ keysyms per keycode, starting at min_: with min_ 8 and 7 columns, keycode
  // 38 fills indexes 210 to 216.
  syms_.assign(syms, syms + static_cast<size_t>(count) * per_code_);
  XFree(syms);
  for (int code = min_; code <= max_; ++code) {
    for (int column = 0; column < per_code_; ++column) {
      KeySym sym = syms_[static_cast<size_t>(code - min_) * per_code_ + column];
      if (sym == NoSymbol) continue;
      auto& codes = by_keysym_[sym];
      // Keycodes are visited in ascending order, so comparing with the last one is enough to keep
      // a key that repeats a keysym in several columns from being listed twice.
      if (codes.empty() || codes.back() != code) codes.push_back(static_cast<KeyCode>(code));
    }
  }
  // What each key types in the layout that is active now (a second layout is a second group), on its
  // plain and its shifted level, as the server will translate it; the lowest keycode wins.
  XkbDescPtr xkb = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
  XkbStateRec state{};
  if (xkb != nullptr && XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
    group_ = state.group;
    for (int code = min_; code <= max_; ++code) {
      for (bool shift : {false, true}) {
        unsigned int consumed = 0;
        KeySym sym = NoSymbol;
        // The group travels in the state's upper bits beside the modifiers: Shift in group 1 gives
        // 0x2001.
        unsigned int mods = XkbBuildCoreState(shift ? ShiftMask : 0, state.group);
        if (!XkbTranslateKeyCode(xkb, static_cast<KeyCode>(code), mods, &consumed, &sym) || sym == NoSymbol) continue;
        // A level reached only with other modifiers (AltGr, NumLock) is not typed this way.
        if (!typing_.contains(sym)) typing_[sym] = KeyPosition{static_cast<KeyCode>(code), shift};
      }
    }
  } else {
    // Without the XKB state the first two core columns stand for the plain and shifted levels of
    // the first group.
    group_ = 0;
    for (int code = min_; code <= max_; ++code) {
      for (int column = 0; column < std::min(per_code_, 2); ++column) {
        KeySym sym = syms_[static_cast<size_t>(code - min_) * per_code_ + column];
        if (sym != NoSymbol && !typing_.contains(sym)) typing_[sym] = KeyPosition{static_cast<KeyCode>(code), column == 1};
      }
    }
  }
  if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
}

// The reference points into this keymap, so the next load() invalidates it.
const std::vector<KeyCode>& Keymap::keycodes(KeySym keysym) const {
  static const std::vector<KeyCode> none;
  auto it = by_keysym_.find(keysym);
  return it == by_keysym_.end() ? none : it->second;
}

bool Keymap::find(KeySym keysym, KeyPosition& out) const {
  auto it = typing_.find(keysym);
  if (it == typing_.end()) return false;
  out = it->second;
  return true;
}

std::vector<KeyCode> Keymap::spare_keycodes() const {
  std::vector<KeyCode> out;
  // Without this check the column loop would never run and every keycode would pass as empty.
  if (per_code_ == 0) return out;
  for (int code = min_; code <= max_; ++code) {
    bool empty = true;
    for (int column = 0; column < per_code_ && empty; ++column)
      empty = syms_[static_cast<size_t>(code - min_) * per_code_ + column] == NoSymbol;
    if (empty) out.push_back(static_cast<KeyCode>(code));
  }
  return out;
}

// The simulator writes this row back to undo a remap, so the snapshot must date from before the
// change.
std::vector<KeySym> Keymap::row(KeyCode keycode) const {
  if (per_code_ == 0 || keycode < min_ || keycode > max_) return {};
  auto begin = syms_.begin() + static_cast<long>(keycode - min_) * per_code_;
  return std::vector<KeySym>(begin, begin + per_code_);
}

}  // namespace parlune::x11
