#pragma once
#include <fmt/format.h>
#include <string_view>

namespace parlune {
// One line on standard error, prefixed "[Parlune] ", written with a single call so lines from
// several threads never interleave.
void log_line(std::string_view message);

template <typename... Args>
void logf(fmt::format_string<Args...> fmt, Args&&... args) {
  log_line(fmt::format(fmt, std::forward<Args>(args)...));
}
}  // namespace parlune
