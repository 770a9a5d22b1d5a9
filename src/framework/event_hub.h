#pragma once
// Event listeners of the pages: who listens to which event, and who receives an emitted event.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/json.h"

namespace parlune::fw {

struct EventTarget {
  enum class Kind { Any, Window, AnyLabel };
  Kind kind = Kind::Any;
  std::string label;
};

// Reads {"kind": "Any"} | {"kind": "Window", "label": L} | {"kind": "AnyLabel", "label": L}.
Result<EventTarget> parse_event_target(const Json& value);

struct Listener {
  uint64_t id = 0;
  std::string event;
  std::string window;  // the page that listens
  EventTarget target;
  uint64_t channel = 0;  // the page's channel for deliveries
};

class EventHub {
 public:
  uint64_t add(std::string event, std::string window, EventTarget target, uint64_t channel);
  bool remove(const std::string& event, uint64_t id);
  // Drops every listener of a page (it reloaded or went away).
  void remove_window(const std::string& window);
  // Listeners that receive `event`: all of them when `to_label` is empty (an emit to every window);
  // else those of the page `to_label` listening with the target Any, and those whose target names
  // `to_label`.
  std::vector<Listener> recipients(const std::string& event, const std::optional<std::string>& to_label) const;
  bool has_listener(const std::string& window, const std::string& event) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  uint64_t next_id_ = 1;
};

}  // namespace parlune::fw
