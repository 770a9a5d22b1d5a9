#pragma once
// XKB keymaps for the virtual keyboard: one key per keysym, on level one, with the modifier keys
// mapped to their modifiers, in the text format the protocol's keymap request carries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlune::platform::wayland {

// The keys every keymap has, on the keycodes they have on a standard PC keyboard (XKB keycode =
// evdev code + 8), so that a client that reads these keys with another keyboard's keymap still
// finds the same keys there: XWayland reads simulated X11 keys with its own keymap at times.
struct BaseKey {
  std::uint32_t keysym;
  std::uint32_t keycode;
};
inline constexpr BaseKey kBaseKeys[] = {
    {0xffe3, 37},   // Control_L
    {0xffe1, 50},   // Shift_L
    {0xffe9, 64},   // Alt_L
    {0xff63, 118},  // Insert
    {0x0076, 55},   // v
    {0xff0d, 36},   // Return
    {0xff09, 23},   // Tab
    {0xff08, 22},   // BackSpace
};
// How many keys one keymap holds in all: the X11 keycode range (8 to 255) that every client takes;
// the keys of a text take the keycodes from 9 up that the base keys leave free.
inline constexpr std::size_t kKeysPerKeymap = 247;

// The keysym that types the code point: Return for a line break, Tab, Latin-1 as itself, anything
// else as a Unicode keysym.
std::uint32_t keysym_for(char32_t code_point);

// A keymap of the base keys and the `extra` keysyms (at most kKeysPerKeymap in all).
std::string keymap_text(const std::vector<std::uint32_t>& extra);

// The evdev code of the keysym's key in a keymap built from `extra`; none when it has none.
std::optional<std::uint32_t> key_code_in(const std::vector<std::uint32_t>& extra, std::uint32_t keysym);

// UTF-8 decoded to code points; invalid bytes become U+FFFD.
std::u32string decode_utf8(std::string_view text);

// The text's code points in chunks whose distinct keysyms fit in one keymap beside the base keys,
// with each chunk's keysyms in order of first use.
struct TypingChunk {
  std::u32string text;
  std::vector<std::uint32_t> keysyms;
};
std::vector<TypingChunk> typing_chunks(const std::u32string& text);

}  // namespace parlune::platform::wayland
