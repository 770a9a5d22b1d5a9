#pragma once
// One insertion at a time, process-wide: from its start until its clipboard has been restored.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace parlune {

class InsertionGate {
 public:
  // The right to release the gate once; destroying it releases the gate.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() { release(); }
    void release() {
      if (gate_ != nullptr) std::exchange(gate_, nullptr)->release();
    }

   private:
    friend class InsertionGate;
    explicit Guard(InsertionGate* gate) : gate_(gate) {}
    InsertionGate* gate_;
  };

  // Waits up to `timeout` for the gate to be free and takes it; none when it stayed busy.
  std::optional<Guard> acquire(std::chrono::milliseconds timeout);

  // The gate shared by every insertion of the process.
  static InsertionGate& global();

 private:
  void release();
  std::mutex mutex_;
  std::condition_variable released_;
  bool busy_ = false;
};

}  // namespace parlune
