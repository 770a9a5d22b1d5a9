/*
 * Writes one prefixed line to standard error, building it in full first and then repeating `write`
 * until nothing is left.
 */
#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace parlune {
void log_line(std::string_view message) {
  std::string line;
  // 11 is the ten characters of the prefix plus the newline.
  line.reserve(message.size() + 11);
  line.append("[Parlune] ");
  line.append(message);
  line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Gives up silently, as there is nowhere else to report a failed log write.
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}
}  // namespace parlune
