#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace parlune::uuid {
// Parses any standard text form: 32 hex digits, hyphenated 8-4-4-4-12, braced, or after "urn:uuid:",
// in either letter case. Answers the canonical hyphenated lower-case text, or nothing.
std::optional<std::string> parse(std::string_view text);

// A fresh version 4 id from the kernel's random source, hyphenated lower-case.
std::string new_v4();
}  // namespace parlune::uuid
