#pragma once
// JSON value type used across the program. Ordered, so records keep the key order they were built in.
#include <nlohmann/json.hpp>

namespace parlune {
using Json = nlohmann::ordered_json;
}
