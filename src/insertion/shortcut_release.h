#pragma once
// Waiting for the main key of a push-to-talk shortcut to be let go.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/wait_clock.h"
#include "platform/desktop.h"

namespace parlune {

inline constexpr auto SHORTCUT_FIRST_WAIT = std::chrono::milliseconds(35);
inline constexpr auto SHORTCUT_POLL_INTERVAL = std::chrono::milliseconds(12);
// Where the keyboard reports releases, the key is asked again at each release and, in case a report
// goes astray, at least this often.
inline constexpr auto SHORTCUT_WATCH_RECHECK = std::chrono::milliseconds(100);

// The virtual-key code of the accelerator's last key ("CommandOrControl+Shift+Space" -> Space);
// none when it names no key that can be watched.
std::optional<std::uint32_t> parse_shortcut_main_key(std::string_view shortcut);

// Blocks until the main key is up and answers true; false at once when there is nothing to watch.
bool wait_for_key_release(std::string_view shortcut, platform::KeyState& keys, WaitClock& clock);

// The command: runs wait_for_key_release on the blocking pool and answers its result (false when
// that task fails).
CommandResult wait_for_shortcut_release(std::string shortcut, platform::KeyState& keys);

}  // namespace parlune
