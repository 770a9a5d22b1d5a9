#include "platform/wayland/keymap_text.h"

#include <algorithm>
#include <fmt/format.h>
#include <set>

namespace parlune::platform::wayland {
namespace {
constexpr std::size_t kBaseCount = std::size(kBaseKeys);
constexpr std::uint32_t kFirstKeycode = 9;  // evdev code 1
constexpr std::uint32_t kLastKeycode = 255;  // the X11 range's last

bool is_base_keycode(std::uint32_t keycode) {
  for (const auto& key : kBaseKeys)
    if (key.keycode == keycode) return true;
  return false;
}

// The keycode of the extra key at `index`: the index-th keycode from 9 up that no base key has.
std::uint32_t extra_keycode(std::size_t index) {
  std::uint32_t keycode = kFirstKeycode;
  for (;; ++keycode) {
    if (is_base_keycode(keycode)) continue;
    if (index == 0) return keycode;
    --index;
  }
}
}  // namespace

std::uint32_t keysym_for(char32_t c) {
  if (c == U'\n' || c == U'\r') return 0xff0d;
  if (c == U'\t') return 0xff09;
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<std::uint32_t>(c);
  return 0x01000000u | static_cast<std::uint32_t>(c);
}

std::string keymap_text(const std::vector<std::uint32_t>& extra) {
  std::string keycodes, symbols;
  auto add = [&](std::uint32_t keycode, std::uint32_t sym) {
    keycodes += fmt::format("    <K{}> = {};\n", keycode, keycode);
    symbols += fmt::format("    key <K{}> {{ [ 0x{:x} ] }};\n", keycode, sym);
  };
  for (const auto& key : kBaseKeys) add(key.keycode, key.keysym);
  for (std::size_t i = 0; i < extra.size(); ++i) add(extra_keycode(i), extra[i]);
  // GTK 3's Wayland backend finds the keys of its key bindings (Shift+Insert, Ctrl+V, Backspace)
  // only below the keymap's highest keycode: the keymap names the last one of the range even when
  // no key is on it, so that every base key stays below it. A text's key there needs no binding.
  if (extra.empty() || extra_keycode(extra.size() - 1) != kLastKeycode)
    keycodes += fmt::format("    <K{}> = {};\n", kLastKeycode, kLastKeycode);
  return fmt::format(
      "xkb_keymap {{\n"
      "  xkb_keycodes \"parlune\" {{\n    minimum = 8;\n    maximum = 255;\n{}  }};\n"
      "  xkb_types \"parlune\" {{ include \"complete\" }};\n"
      "  xkb_compatibility \"parlune\" {{ include \"complete\" }};\n"
      "  xkb_symbols \"parlune\" {{\n{}"
      "    modifier_map Control {{ <K37> }};\n    modifier_map Shift {{ <K50> }};\n    modifier_map Mod1 {{ <K64> }};\n"
      "  }};\n}};\n",
      keycodes, symbols);
}

std::optional<std::uint32_t> key_code_in(const std::vector<std::uint32_t>& extra, std::uint32_t keysym) {
  for (const auto& key : kBaseKeys)
    if (key.keysym == keysym) return key.keycode - 8;
  auto found = std::find(extra.begin(), extra.end(), keysym);
  if (found == extra.end()) return std::nullopt;
  return extra_keycode(static_cast<std::size_t>(found - extra.begin())) - 8;
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1f) : length == 3 ? (b & 0x0f) : (b & 0x07);
    bool valid = length > 0 && i + length <= s.size();
    for (int k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xc0) != 0x80) valid = false;
      c = (c << 6) | (next & 0x3f);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (c < kSmallest[length] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))) valid = false;
    if (!valid) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(c);
    i += length;
  }
  return out;
}

std::vector<TypingChunk> typing_chunks(const std::u32string& text) {
  constexpr std::size_t room = kKeysPerKeymap - kBaseCount;
  std::vector<TypingChunk> chunks;
  std::set<std::uint32_t> in_chunk;
  for (char32_t c : text) {
    std::uint32_t sym = keysym_for(c);
    bool base = key_code_in({}, sym).has_value();
    if (chunks.empty() || (!base && !in_chunk.contains(sym) && chunks.back().keysyms.size() == room)) {
      chunks.emplace_back();
      in_chunk.clear();
    }
    TypingChunk& chunk = chunks.back();
    chunk.text.push_back(c);
    if (!base && in_chunk.insert(sym).second) chunk.keysyms.push_back(sym);
  }
  return chunks;
}

}  // namespace parlune::platform::wayland
