#pragma once
// One call from a page and the means to answer it. Plain C++, usable from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace parlune::fw {

// Answers a call once; later answers are ignored. Safe to copy and to call from any thread.
class Responder {
 public:
  using Deliver = std::function<void(CommandResult)>;
  Responder() = default;
  explicit Responder(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}
  void operator()(CommandResult result) const {
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->deliver) state_->deliver(std::move(result));
  }
  bool answered() const { return state_ && state_->answered.load(); }

 private:
  struct State {
    explicit State(Deliver d) : deliver(std::move(d)) {}
    Deliver deliver;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

// Ordered repeated messages from native code to one page: the page's {"__channel__": n} argument.
class ChannelSender {
 public:
  using Send = std::function<void(const std::string& window, uint64_t channel, const Json& message)>;
  ChannelSender() = default;
  ChannelSender(std::string window, uint64_t channel, Send send)
      : window_(std::move(window)), channel_(channel), send_(std::move(send)) {}
  void send(const Json& message) const {
    if (send_) send_(window_, channel_, message);
  }
  const std::string& window() const { return window_; }
  uint64_t id() const { return channel_; }
  explicit operator bool() const { return static_cast<bool>(send_); }

 private:
  std::string window_;
  uint64_t channel_ = 0;
  Send send_;
};

// The channel id of a {"__channel__": n} value, or 0 when `value` is not one.
inline uint64_t channel_id(const Json& value) {
  if (!value.is_object() || value.size() != 1) return 0;
  auto it = value.find("__channel__");
  if (it == value.end() || !it->is_number_unsigned()) {
    if (it != value.end() && it->is_number_integer() && it->get<int64_t>() > 0) return it->get<int64_t>();
    return 0;
  }
  return it->get<uint64_t>();
}

}  // namespace parlune::fw
