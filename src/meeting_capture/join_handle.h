#pragma once
// Named threads whose outcome comes back through a join handle. An exception that escapes the body
// counts as an abnormal end: the handle then yields nothing.
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.h"
#include "common/result.h"
#include "common/thread_name.h"

namespace parlune::meeting {

template <typename T>
class JoinHandle {
 public:
  struct Slot {
    std::mutex mutex;
    std::optional<T> outcome;
  };
  JoinHandle() = default;
  JoinHandle(std::thread thread, std::shared_ptr<Slot> slot) : thread_(std::move(thread)), slot_(std::move(slot)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    slot_ = std::move(other.slot_);
    return *this;
  }
  // Dropping the handle lets the thread finish on its own.
  ~JoinHandle() {
    if (thread_.joinable()) thread_.detach();
  }
  bool joinable() const { return thread_.joinable(); }
  // Waits for the thread; nothing when its work ended abnormally.
  std::optional<T> join() {
    if (thread_.joinable()) thread_.join();
    if (!slot_) return std::nullopt;
    std::lock_guard lock(slot_->mutex);
    return std::move(slot_->outcome);
  }

 private:
  std::thread thread_;
  std::shared_ptr<Slot> slot_;
};

// Starts `body` on a new thread named `name`; the error is the system's text when no thread starts.
template <typename T, typename F>
Result<JoinHandle<T>> spawn_named(std::string name, F body) {
  auto slot = std::make_shared<typename JoinHandle<T>::Slot>();
  try {
    std::thread thread([slot, name, body = std::move(body)]() mutable {
      set_thread_name(name);
      try {
        T outcome = body();
        std::lock_guard lock(slot->mutex);
        slot->outcome = std::move(outcome);
      } catch (const std::exception& e) {
        logf("thread {} ended abnormally: {}", name, e.what());
      } catch (...) {
        logf("thread {} ended abnormally", name);
      }
    });
    return JoinHandle<T>(std::move(thread), std::move(slot));
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
}

}  // namespace parlune::meeting
