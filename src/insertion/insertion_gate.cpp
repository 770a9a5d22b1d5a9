#include "insertion/insertion_gate.h"

namespace parlune {

std::optional<InsertionGate::Guard> InsertionGate::acquire(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  while (busy_) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    released_.wait_until(lock, deadline);
  }
  busy_ = true;
  return Guard(this);
}

void InsertionGate::release() {
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  released_.notify_all();
}

InsertionGate& InsertionGate::global() {
  static InsertionGate* gate = new InsertionGate;
  return *gate;
}

}  // namespace parlune
