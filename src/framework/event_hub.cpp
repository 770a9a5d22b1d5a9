#include "framework/event_hub.h"

#include <algorithm>

namespace parlune::fw {

Result<EventTarget> parse_event_target(const Json& value) {
  if (!value.is_object()) return fail("invalid event target: expected an object");
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return fail("invalid event target: missing kind");
  EventTarget t;
  const std::string k = kind->get<std::string>();
  if (k == "Any") {
    t.kind = EventTarget::Kind::Any;
    return t;
  }
  if (k == "Window" || k == "AnyLabel" || k == "Webview" || k == "WebviewWindow") {
    t.kind = k == "AnyLabel" ? EventTarget::Kind::AnyLabel : EventTarget::Kind::Window;
    auto label = value.find("label");
    if (label == value.end() || !label->is_string()) return fail("invalid event target: missing label");
    t.label = label->get<std::string>();
    return t;
  }
  return fail("invalid event target kind: " + k);
}

uint64_t EventHub::add(std::string event, std::string window, EventTarget target, uint64_t channel) {
  std::lock_guard lock(mutex_);
  uint64_t id = next_id_++;
  listeners_.push_back(Listener{id, std::move(event), std::move(window), std::move(target), channel});
  return id;
}

bool EventHub::remove(const std::string& event, uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(listeners_.begin(), listeners_.end(),
                         [&](const Listener& l) { return l.id == id && l.event == event; });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

void EventHub::remove_window(const std::string& window) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
}

std::vector<Listener> EventHub::recipients(const std::string& event, const std::optional<std::string>& to_label) const {
  std::lock_guard lock(mutex_);
  std::vector<Listener> out;
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    bool receives = !to_label.has_value() ||
                    (l.target.kind == EventTarget::Kind::Any ? l.window == *to_label : l.target.label == *to_label);
    if (receives) out.push_back(l);
  }
  return out;
}

bool EventHub::has_listener(const std::string& window, const std::string& event) const {
  std::lock_guard lock(mutex_);
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [&](const Listener& l) { return l.window == window && l.event == event; });
}

}  // namespace parlune::fw
