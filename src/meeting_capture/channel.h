/*
 * Passes values between threads through a queue that one mutex guards together with the sender
 * count and the receiver flag. Sending appends a value and signals readable; receiving takes the
 * oldest and signals writable, which is what a send blocked on a full queue waits for. Each end
 * also signals when it goes away, so that the other side wakes and checks the state again.
 * make_channel creates the two connected ends.
 */
#pragma once
// A multi-producer, single-consumer channel with an optional bound. Senders are counted: when the last
// one is gone the receiver sees the channel closed after the queued messages.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace parlune::meeting {

// Full may pass once the receiver takes a message; Disconnected is final for that channel. The
// value is dropped in both cases.
enum class TrySend { Accepted, Full, Disconnected };
enum class RecvStatus { Value, Timeout, Closed };

namespace detail {
template <typename T>
struct ChannelState {
  explicit ChannelState(size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> queue;
  size_t capacity;  // 0: unbounded
  // Counts the Sender objects attached to this state; a moved-from one no longer counts.
  size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  // Takes over the other's share, so the count stays the same and needs no lock.
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  // The by-value parameter leaves with the old channel after the swap, and its destructor gives up
  // that share.
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->readable.notify_all();
    state_.reset();
  }
  explicit operator bool() const { return state_ != nullptr; }

  // Never waits.
  TrySend try_send(T value) {
    if (!state_) return TrySend::Disconnected;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return TrySend::Disconnected;
      if (state_->capacity != 0 && state_->queue.size() >= state_->capacity) return TrySend::Full;
      state_->queue.push_back(std::move(value));
    }
    state_->readable.notify_one();
    return TrySend::Accepted;
  }

  // Waits for room; false when the receiver is gone.
  bool send(T value) {
    if (!state_) return false;
    {
      std::unique_lock lock(state_->mutex);
      // The receiver flag is part of the condition, otherwise a sender blocked on a full queue
      // would sleep on after close().
      state_->writable.wait(lock, [&] {
        return !state_->receiver_alive || state_->capacity == 0 || state_->queue.size() < state_->capacity;
      });
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->readable.notify_one();
    return true;
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Stops receiving: later sends fail as disconnected; queued messages are dropped.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
    }
    // All blocked senders must wake here, since each has to return false.
    state_->writable.notify_all();
    state_.reset();
  }

  // Whether no message waits right now.
  bool empty() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.empty();
  }

  // The next message, or nothing once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    // Queued messages come before closure: with two left and no sender, two calls return values
    // and the third returns nothing. The receiver must still be attached to a channel.
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop(lock);
  }

  template <typename Rep, typename Period>
  std::pair<RecvStatus, std::optional<T>> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    bool ready =
        state_->readable.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!ready) return {RecvStatus::Timeout, std::nullopt};
    auto value = pop(lock);
    return {value ? RecvStatus::Value : RecvStatus::Closed, std::move(value)};
  }

 private:
  // Expects the lock to be held. It unlocks before signalling so that the woken sender does not
  // run straight into the mutex; one freed slot needs only one sender. An empty queue here means
  // closure, as both callers have already waited.
  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    return value;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// capacity 0 makes an unbounded channel.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  // The returned sender is already counted, so a receiver that starts first waits instead of
  // seeing a closed channel.
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace parlune::meeting
