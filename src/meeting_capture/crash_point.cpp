/*
 * In test builds, compares the crash point named in the environment with the one the code has
 * reached, reading the variable afresh on each call.
 */
#include "meeting_capture/crash_point.h"

#if PARLUNE_TEST_HOOKS
#include <csignal>
#include <cstdlib>
#include <string>

namespace parlune::meeting {

static std::string_view chosen() {
  const char* value = std::getenv("PARLUNE_CRASHPOINT");
  return value ? std::string_view(value) : std::string_view();
}

void crash_point(std::string_view name) {
  if (!name.empty() && chosen() == name) std::raise(SIGKILL);
}

std::optional<uint64_t> crash_point_delay_ms(std::string_view name) {
  auto value = chosen();
  // The name must be followed by a colon and at least one character: for "abc", "abc:50" gives 50
  // while "abc:" gives nothing.
  if (value.size() <= name.size() + 1 || value.substr(0, name.size()) != name || value[name.size()] != ':') {
    return std::nullopt;
  }
  try {
    return std::stoull(std::string(value.substr(name.size() + 1)));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace parlune::meeting
#endif
