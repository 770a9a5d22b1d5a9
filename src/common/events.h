#pragma once
// Events from the back end to the page's windows. The desktop framework provides the sender; feature
// code depends only on this interface.
#include <string>
#include <string_view>

#include "common/json.h"

namespace parlune {
struct EventSink {
  virtual ~EventSink() = default;
  virtual void emit_all(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view window_label, std::string_view event, const Json& payload) = 0;
};
}  // namespace parlune
