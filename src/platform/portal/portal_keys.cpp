#include "platform/portal/portal_keys.h"

#include <X11/keysym.h>
#include <fmt/format.h>

#include "platform/desktop.h"
#include "platform/x11/accelerator.h"

namespace parlune::platform::portal {
namespace {

struct KeyName {
  std::uint32_t keysym;
  std::string_view name;
};

// XKB's names of the keysyms an accelerator's main key can be (apart from letters, digits and F keys).
constexpr KeyName kKeyNames[] = {
    {XK_space, "space"},        {XK_Return, "Return"},       {XK_BackSpace, "BackSpace"},
    {XK_Delete, "Delete"},      {XK_Insert, "Insert"},       {XK_Home, "Home"},
    {XK_End, "End"},            {XK_Prior, "Prior"},         {XK_Next, "Next"},
    {XK_Up, "Up"},              {XK_Down, "Down"},           {XK_Left, "Left"},
    {XK_Right, "Right"},        {XK_Tab, "Tab"},             {XK_Escape, "Escape"},
    {XK_Pause, "Pause"},        {XK_Print, "Print"},         {XK_Menu, "Menu"},
    {XK_Scroll_Lock, "Scroll_Lock"},
    {XK_exclam, "exclam"},      {XK_quotedbl, "quotedbl"},   {XK_numbersign, "numbersign"},
    {XK_dollar, "dollar"},      {XK_percent, "percent"},     {XK_ampersand, "ampersand"},
    {XK_apostrophe, "apostrophe"}, {XK_parenleft, "parenleft"}, {XK_parenright, "parenright"},
    {XK_asterisk, "asterisk"},  {XK_plus, "plus"},           {XK_comma, "comma"},
    {XK_minus, "minus"},        {XK_period, "period"},       {XK_slash, "slash"},
    {XK_colon, "colon"},        {XK_semicolon, "semicolon"}, {XK_less, "less"},
    {XK_equal, "equal"},        {XK_greater, "greater"},     {XK_question, "question"},
    {XK_at, "at"},              {XK_bracketleft, "bracketleft"}, {XK_backslash, "backslash"},
    {XK_bracketright, "bracketright"}, {XK_asciicircum, "asciicircum"}, {XK_underscore, "underscore"},
    {XK_grave, "grave"},        {XK_braceleft, "braceleft"}, {XK_bar, "bar"},
    {XK_braceright, "braceright"}, {XK_asciitilde, "asciitilde"},
};

std::string key_name(std::uint32_t keysym) {
  if ((keysym >= XK_a && keysym <= XK_z) || (keysym >= XK_0 && keysym <= XK_9))
    return std::string(1, static_cast<char>(keysym));
  if (keysym >= XK_F1 && keysym <= XK_F24) return fmt::format("F{}", keysym - XK_F1 + 1);
  for (const auto& key : kKeyNames)
    if (key.keysym == keysym) return std::string(key.name);
  // Any other character: XKB names it by its code point.
  std::uint32_t code_point = keysym >= 0x01000000u ? keysym - 0x01000000u : keysym;
  return fmt::format("U{:04X}", code_point);
}

struct VirtualKey {
  std::uint32_t virtual_key;
  std::uint32_t keysym;
};

constexpr VirtualKey kVirtualKeys[] = {
    {vk::kBackspace, XK_BackSpace}, {vk::kReturn, XK_Return},   {vk::kShift, XK_Shift_L},
    {vk::kControl, XK_Control_L},   {vk::kMenu, XK_Alt_L},      {vk::kSpace, XK_space},
    {vk::kPrior, XK_Prior},         {vk::kNext, XK_Next},       {vk::kEnd, XK_End},
    {vk::kHome, XK_Home},           {vk::kLeft, XK_Left},       {vk::kUp, XK_Up},
    {vk::kRight, XK_Right},         {vk::kDown, XK_Down},       {vk::kInsert, XK_Insert},
    {vk::kDelete, XK_Delete},       {vk::kLeftSuper, XK_Super_L}, {vk::kRightSuper, XK_Super_R},
};

}  // namespace

Result<std::string> shortcut_trigger(std::string_view accelerator) {
  auto parsed = x11::parse_accelerator(accelerator);
  if (!parsed) return fail(parsed.error());
  std::string trigger;
  if (parsed->modifiers & x11::kControl) trigger += "CTRL+";
  if (parsed->modifiers & x11::kAlt) trigger += "ALT+";
  if (parsed->modifiers & x11::kShift) trigger += "SHIFT+";
  if (parsed->modifiers & x11::kSuper) trigger += "LOGO+";
  return trigger + key_name(parsed->keysym);
}

std::optional<std::uint32_t> keysym_for_virtual_key(std::uint32_t virtual_key) {
  if (virtual_key >= 'A' && virtual_key <= 'Z') return virtual_key - 'A' + XK_a;
  if (virtual_key >= '0' && virtual_key <= '9') return virtual_key;
  if (virtual_key >= vk::kF1 && virtual_key <= vk::kF24) return XK_F1 + (virtual_key - vk::kF1);
  for (const auto& key : kVirtualKeys)
    if (key.virtual_key == virtual_key) return key.keysym;
  return std::nullopt;
}

Result<std::vector<std::uint32_t>> keysyms_for_text(std::string_view text) {
  std::vector<std::uint32_t> keysyms;
  keysyms.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto first = static_cast<unsigned char>(text[i]);
    std::size_t length = first < 0x80 ? 1 : (first & 0xE0) == 0xC0 ? 2 : (first & 0xF0) == 0xE0 ? 3 : (first & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size())
      return fail(fmt::format("The text cannot be typed: it is not valid UTF-8 at byte {}.", i));
    std::uint32_t cp = length == 1 ? first : first & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if ((byte & 0xC0) != 0x80) return fail(fmt::format("The text cannot be typed: it is not valid UTF-8 at byte {}.", i));
      cp = (cp << 6) | (byte & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return fail(fmt::format("The text cannot be typed: it is not valid UTF-8 at byte {}.", i));
    i += length;
    if (cp == '\r' && i < text.size() && text[i] == '\n') continue;
    if (cp == '\n' || cp == '\r') keysyms.push_back(XK_Return);
    else if (cp == '\t') keysyms.push_back(XK_Tab);
    else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
      return fail(fmt::format("The text cannot be typed: it holds the control character U+{:04X}.", cp));
    else if (cp < 0x7F || (cp >= 0xA0 && cp <= 0xFF)) keysyms.push_back(cp);
    else keysyms.push_back(0x01000000u | cp);
  }
  return keysyms;
}

}  // namespace parlune::platform::portal
