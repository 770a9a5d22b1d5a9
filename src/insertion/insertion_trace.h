#pragma once
// The times of an insertion's steps, for the release-to-text bench: in a build with the test hooks
// and PARLUNE_INSERTION_TRACE set in the environment, one log line per insertion, "insertion steps
// (ms from the start at 1234 ns): gate 0.0, modifiers 0.1, ...", the start on the monotonic clock
// (steady_clock, the clock of Node's process.hrtime). Otherwise nothing is kept or written.
#include <chrono>
#include <string>

namespace parlune {

class InsertionTrace {
 public:
  InsertionTrace();
  ~InsertionTrace();
  InsertionTrace(const InsertionTrace&) = delete;
  InsertionTrace& operator=(const InsertionTrace&) = delete;
  // The step that ended now.
  void mark(const char* step);

 private:
  bool on_ = false;
  std::chrono::steady_clock::time_point start_;
  std::string line_;
};

}  // namespace parlune
