#pragma once
#include <expected>
#include <string>

#include "common/json.h"

namespace parlune {
// A command's answer: a JSON value, or the one sentence shown to the user.
using CommandResult = std::expected<Json, std::string>;

template <typename T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }
}  // namespace parlune
