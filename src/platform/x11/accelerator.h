#pragma once
// Accelerator texts as the page writes them: modifiers first, then one main key, joined with "+"
// ("CommandOrControl+Shift+Space", "Alt+F5", "CommandOrControl+Shift+!"). "CommandOrControl" is the
// Ctrl key on this system.
#include <cstdint>
#include <string_view>
#include "common/result.h"

namespace parlune::x11 {

enum ModifierBit : std::uint8_t {
  kShift = 1,
  kControl = 2,
  kAlt = 4,
  kSuper = 8,
};

struct Accelerator {
  std::uint8_t modifiers = 0;  // ModifierBit flags
  std::uint32_t keysym = 0;    // X keysym of the main key (lower case for letters)
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Parses one accelerator; a text naming no known main key, a non-modifier before the main key or
// an empty piece fails with a sentence naming the text.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace parlune::x11
