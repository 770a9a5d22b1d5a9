#pragma once
// What the desktop portals are told about keys: the trigger a global shortcut asks for ("CTRL+SHIFT+space",
// the portals' shortcut notation with XKB key names), and the X keysyms the remote-desktop keyboard
// presses for virtual keys and for the characters of a typed text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace parlune::platform::portal {

// "CommandOrControl+Shift+Space" -> "CTRL+SHIFT+space"; the accelerator parser's sentence for a
// text that is no accelerator.
Result<std::string> shortcut_trigger(std::string_view accelerator);

// The keysym of a virtual-key code (platform/desktop.h); none for a code this keyboard does not press.
std::optional<std::uint32_t> keysym_for_virtual_key(std::uint32_t virtual_key);

// The keysyms that type `text`, one per character: a line break is Return, a tab is Tab, a carriage
// return before a line break is left out (the break is one key). An error names a character that
// no key types (a control character, invalid UTF-8).
Result<std::vector<std::uint32_t>> keysyms_for_text(std::string_view text);

}  // namespace parlune::platform::portal
