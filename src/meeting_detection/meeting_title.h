#pragma once
// The title rules that tell a meeting window from any other: only the window title is consulted.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace parlune::meeting_detection {

// Titles of this many UTF-16 units or more are skipped: the longest title a 1024-unit buffer can
// deliver is 1023 units, and such a title may have been cut.
inline constexpr size_t TITLE_BUFFER_UNITS = 1024;
inline constexpr size_t MAX_TITLE_UNITS = TITLE_BUFFER_UNITS - 2;

inline constexpr std::string_view PROVIDER_ZOOM = "Zoom";
inline constexpr std::string_view PROVIDER_GOOGLE_MEET = "Google Meet";
inline constexpr std::string_view PROVIDER_TEAMS = "Microsoft Teams";

// The text the rules test: White_Space trimmed at both ends, full Unicode lower case, EN and EM
// dashes made hyphen-minus; UTF-8. `title` is UTF-16 (an unpaired surrogate becomes U+FFFD).
std::string normalize_title(std::u16string_view title);

// The provider whose meeting the normalised title names, or nothing.
std::optional<std::string_view> provider_for_normalized_title(std::string_view normalized);

// The whole rule set on a window title as the desktop gives it (UTF-8; invalid sequences become
// U+FFFD): nothing for an empty title or one of more than MAX_TITLE_UNITS UTF-16 units.
std::optional<std::string_view> meeting_provider_for_title(std::string_view utf8_title);

}  // namespace parlune::meeting_detection
