#include "insertion/insertion_trace.h"

#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

#include "common/log.h"

namespace parlune {

InsertionTrace::InsertionTrace() {
#ifdef PARLUNE_TEST_HOOKS
  static const bool enabled = std::getenv("PARLUNE_INSERTION_TRACE") != nullptr;
  on_ = enabled;
#endif
  if (on_) start_ = std::chrono::steady_clock::now();
}

InsertionTrace::~InsertionTrace() {
  if (!on_) return;
  auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(start_.time_since_epoch()).count();
  logf("insertion steps (ms from the start at {} ns): {}", at, line_);
}

void InsertionTrace::mark(const char* step) {
  if (!on_) return;
  std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - start_;
  fmt::format_to(std::back_inserter(line_), "{}{} {:.1f}", line_.empty() ? "" : ", ", step, since.count());
}

}  // namespace parlune
