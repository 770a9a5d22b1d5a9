#pragma once
// Named points at which a test build kills its own process (SIGKILL), chosen by the environment:
//   PARLUNE_CRASHPOINT=<name>            dies when the code passes <name>
//   PARLUNE_CRASHPOINT=<name>:<n>        dies <n> ms after the code reached <name> (mid_recording_after_ms)
// Release builds contain none of it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace parlune::meeting {

#if PARLUNE_TEST_HOOKS
void crash_point(std::string_view name);
// The delay of a "<name>:<ms>" crash point when one is chosen.
std::optional<uint64_t> crash_point_delay_ms(std::string_view name);
#else
inline void crash_point(std::string_view) {}
inline std::optional<uint64_t> crash_point_delay_ms(std::string_view) { return std::nullopt; }
#endif

}  // namespace parlune::meeting
