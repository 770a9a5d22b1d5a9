#pragma once
// Small helpers shared by the meeting capture tests: the meetings' owner, sample values, WAV file access.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace parlune::meeting::testing {

using parlune::test::TempFolder;

// The user the tests record meetings for.
inline const std::string kUser = "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11";
// A millisecond on the fake audio layer's clock, in nanoseconds.
inline constexpr uint64_t ms = 1000000;
// A float sample as the 16-bit PCM of a track.
inline int16_t pcm(float x) { return static_cast<int16_t>(std::round(std::fmax(-1.0f, std::fmin(1.0f, x)) * 32767.0f)); }

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_bytes(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}
inline uint32_t u32_at(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}
// The samples after a 44-byte header, whatever the header announces.
inline std::vector<int16_t> samples_after_header(const std::filesystem::path& p) {
  auto bytes = read_bytes(p);
  std::vector<int16_t> out;
  if (bytes.size() < 44) return out;
  out.resize((bytes.size() - 44) / 2);
  std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
  return out;
}
// A finished track file holding `samples`.
std::string track_file_bytes(const std::vector<int16_t>& samples, bool finished = true);
inline uint64_t file_size(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace parlune::meeting::testing
