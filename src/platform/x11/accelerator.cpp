#include "platform/x11/accelerator.h"

#include <X11/keysym.h>
#include <fmt/format.h>

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace parlune::x11 {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::optional<std::uint8_t> modifier_named(std::string_view piece) {
  const std::string name = lower(piece);
  if (name == "commandorcontrol" || name == "cmdorctrl" || name == "control" || name == "ctrl") return kControl;
  if (name == "alt" || name == "option") return kAlt;
  if (name == "shift") return kShift;
  if (name == "super" || name == "meta") return kSuper;
  return std::nullopt;
}

struct NamedKey {
  std::string_view name;  // lower case
  std::uint32_t keysym;
};

constexpr std::array kNamedKeys{
    NamedKey{"space", XK_space},       NamedKey{"enter", XK_Return},     NamedKey{"return", XK_Return},
    NamedKey{"backspace", XK_BackSpace}, NamedKey{"delete", XK_Delete},  NamedKey{"insert", XK_Insert},
    NamedKey{"home", XK_Home},         NamedKey{"end", XK_End},          NamedKey{"pageup", XK_Prior},
    NamedKey{"pagedown", XK_Next},     NamedKey{"up", XK_Up},            NamedKey{"down", XK_Down},
    NamedKey{"left", XK_Left},         NamedKey{"right", XK_Right},      NamedKey{"arrowup", XK_Up},
    NamedKey{"arrowdown", XK_Down},    NamedKey{"arrowleft", XK_Left},   NamedKey{"arrowright", XK_Right},
    NamedKey{"tab", XK_Tab},           NamedKey{"escape", XK_Escape},    NamedKey{"esc", XK_Escape},
    NamedKey{"pause", XK_Pause},       NamedKey{"printscreen", XK_Print}, NamedKey{"contextmenu", XK_Menu},
    NamedKey{"scrolllock", XK_Scroll_Lock},
};

// Decodes a text holding exactly one UTF-8 character; nothing for anything else.
std::optional<std::uint32_t> single_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto first = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  std::uint32_t cp = 0;
  if (first < 0x80) {
    length = 1;
    cp = first;
  } else if ((first & 0xE0) == 0xC0) {
    length = 2;
    cp = first & 0x1F;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3;
    cp = first & 0x0F;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4;
    cp = first & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte & 0x3F);
  }
  return cp;
}

std::optional<std::uint32_t> keysym_for_key(std::string_view piece) {
  if (auto cp = single_code_point(piece)) {
    if (*cp >= 'A' && *cp <= 'Z') return *cp - 'A' + XK_a;
    if (*cp > 0x20 && *cp < 0x7F) return *cp;           // printable ASCII: keysym equals the code
    if (*cp >= 0xA0 && *cp <= 0xFF) return *cp;         // Latin-1 likewise
    if (*cp > 0xFF && *cp <= 0x10FFFF) return 0x01000000u | *cp;  // Unicode keysyms
    return std::nullopt;
  }
  const std::string name = lower(piece);
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 24 && name[1] != '0') return XK_F1 + static_cast<std::uint32_t>(n - 1);
    return std::nullopt;
  }
  for (const auto& key : kNamedKeys) {
    if (key.name == name) return key.keysym;
  }
  return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  const std::string_view whole = trim(text);
  if (whole.empty()) return fail("The shortcut is empty.");

  // The main key may itself be "+" ("CommandOrControl+Shift++").
  std::string_view head = whole;
  std::string_view main_key;
  if (whole == "+") {
    head = {};
    main_key = "+";
  } else if (whole.size() >= 2 && whole.ends_with("++")) {
    head = whole.substr(0, whole.size() - 2);
    main_key = "+";
  } else {
    const auto last = whole.rfind('+');
    if (last == std::string_view::npos) {
      head = {};
      main_key = whole;
    } else {
      head = whole.substr(0, last);
      main_key = whole.substr(last + 1);
    }
    if (last != std::string_view::npos && head.empty()) {
      return fail(fmt::format("The shortcut \"{}\" has an empty part.", whole));
    }
  }

  Accelerator accelerator;
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; !head.empty();) {
    const auto plus = head.find('+', start);
    pieces.push_back(head.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (std::string_view raw : pieces) {
    const std::string_view piece = trim(raw);
    if (piece.empty()) return fail(fmt::format("The shortcut \"{}\" has an empty part.", whole));
    auto modifier = modifier_named(piece);
    if (!modifier) {
      return fail(fmt::format("\"{}\" in the shortcut \"{}\" is not a modifier key (Ctrl, Alt, Shift or Super).", piece, whole));
    }
    accelerator.modifiers |= *modifier;
  }

  const std::string_view key = trim(main_key);
  if (key.empty()) return fail(fmt::format("The shortcut \"{}\" has no main key.", whole));
  if (modifier_named(key)) return fail(fmt::format("The shortcut \"{}\" has no main key, only modifiers.", whole));
  auto keysym = keysym_for_key(key);
  if (!keysym) return fail(fmt::format("The shortcut \"{}\" names a key Parlune cannot watch: \"{}\".", whole, key));
  accelerator.keysym = *keysym;
  return accelerator;
}

}  // namespace parlune::x11
