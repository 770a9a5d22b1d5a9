#pragma once
#include <string>

#include "common/result.h"
#include "platform/desktop.h"

namespace parlune {
// Puts the text on the clipboard once: no retry, no insertion gate, no focus change, no keys.
CommandResult copy_text(std::string text, platform::Clipboard& clipboard);
}  // namespace parlune
