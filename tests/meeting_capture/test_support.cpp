/*
 * Builds in memory the bytes a track file should have, header first and then the raw 16-bit
 * samples, so a test can compare a whole file at once.
 */
#include "test_support.h"

#include "meeting_capture/track_wav.h"

namespace parlune::meeting::testing {
std::string track_file_bytes(const std::vector<int16_t>& samples, bool finished) {
  auto header = track_wav_header(static_cast<uint32_t>(samples.size() * 2), finished);
  std::string out(reinterpret_cast<const char*>(header.data()), header.size());
  out.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  return out;
}
}  // namespace parlune::meeting::testing
