#pragma once
// Semantic versions ("0.4.34", "1.0.0-beta.2+build.7") and their precedence.
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlune::updater {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
  std::string build;                    // ignored by precedence
};

// Strict parse: three numbers without leading zeros, then an optional "-pre" and "+build".
std::optional<Version> parse_version(std::string_view text);

// Precedence: numbers first; a pre-release sorts below its release; identifiers compare numerically
// when both are numbers, numbers below words, words by ASCII; a shorter list sorts first when equal
// so far. The build part never counts.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace parlune::updater
