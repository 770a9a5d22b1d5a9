#pragma once
// Reading one text that a page posted to the command bridge: {"id": n, "cmd": "name", "args": {...}}.
// Plain C++, no toolkit: the limits and the refusals are tested on their own.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace parlune::fw {

// Deeper values are refused before they are parsed: copying, comparing or writing a parsed value
// recurses once per level.
inline constexpr size_t kMaxMessageDepth = 128;
// Larger than any real call (an import chunk is 3 MiB of audio, 4 MiB as base64).
inline constexpr size_t kMaxMessageBytes = 64 * 1024 * 1024;

struct BridgeMessage {
  uint64_t id = 0;
  std::string cmd;
  Json args = Json::object();
};

// A text that is not a call. `id` is the call's id when it could still be read, so the page's promise
// can be settled with `error`; without one there is nobody to answer.
struct BridgeRefusal {
  std::optional<uint64_t> id;
  std::string error;
};

std::expected<BridgeMessage, BridgeRefusal> read_bridge_message(std::string_view text);

}  // namespace parlune::fw
