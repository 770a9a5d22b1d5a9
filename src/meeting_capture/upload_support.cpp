#include "meeting_capture/upload_support.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/safe_file.h"

namespace fs = std::filesystem;

namespace parlune::meeting::upload_support {

std::string recording_error_text(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    return std::string(RECORDING_MISSING);
  }
  return errno_text(error.value());
}

Result<fs::path> canonical_path(const fs::path& path, std::error_code* error) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) {
    const int err = errno;
    if (error) *error = std::error_code(err, std::generic_category());
    return fail(errno_text(err));
  }
  fs::path result(resolved);
  std::free(resolved);
  return result;
}

Result<fs::path> resolve_recovery_file(const Result<fs::path>& recovery_folder, std::string_view path) {
  if (!recovery_folder) return fail(recovery_folder.error());
  std::error_code error;
  auto folder = canonical_path(*recovery_folder, &error);
  if (!folder) return fail(recording_error_text(error));
  if (path.empty()) return fail(std::string(RECORDING_MISSING));
  auto candidate = canonical_path(fs::path(path), &error);
  if (!candidate) return fail(recording_error_text(error));

  auto f = folder->begin();
  auto c = candidate->begin();
  for (; f != folder->end(); ++f, ++c) {
    if (c == candidate->end() || *f != *c) return fail(std::string(OUTSIDE_RECOVERY_FOLDER));
  }
  if (c == candidate->end()) return fail(std::string(OUTSIDE_RECOVERY_FOLDER));  // the folder itself
  const auto ext = candidate->extension().string();
  const auto stem = candidate->stem().string();
  const bool recording = ext == ".wav";
  const bool upload_file = (ext == ".mp4" || ext == ".ogg") && stem.ends_with(".upload");
  if (!recording && !upload_file) return fail(std::string(OUTSIDE_RECOVERY_FOLDER));
  return candidate;
}

namespace {
// Length of the valid UTF-8 sequence at the start of `text`, or 0.
size_t sequence_length(std::string_view text) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < len) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < len; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return len;
}
}  // namespace

bool utf8_valid(std::string_view text) {
  while (!text.empty()) {
    const size_t len = sequence_length(text);
    if (len == 0) return false;
    text.remove_prefix(len);
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t len = sequence_length(text);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, len));
      text.remove_prefix(len);
    }
  }
  return out;
}

std::string utf8_prefix(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t n = 0; n < count && pos < text.size(); ++n) {
    const size_t len = sequence_length(text.substr(pos));
    pos += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace parlune::meeting::upload_support
