/*
 * Passes a recording to the converter under prefix-free paths and turns a nonzero result into one
 * error text.
 */
#include "platform/media/aac_transcoder.h"

#include <fmt/format.h>

namespace parlune::media {

std::string strip_verbatim_prefix(std::string_view path) {
  constexpr std::string_view unc = "\\\\?\\UNC\\";
  constexpr std::string_view verbatim = "\\\\?\\";
  // Tested first: the shorter prefix matches these paths too and would leave "UNC\server\share",
  // which no longer names a network share.
  if (path.starts_with(unc)) return "\\\\" + std::string(path.substr(unc.size()));
  if (path.starts_with(verbatim)) return std::string(path.substr(verbatim.size()));
  return std::string(path);
}

std::string aac_failure_text(int32_t result, std::string_view message) {
  // Without a NUL, `find` gives npos and `substr` keeps the whole buffer.
  const auto end = message.find('\0');
  std::string text(message.substr(0, end));
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  // Text made of whitespace alone counts as no message, so the fallback with the code is used.
  if (first != std::string::npos) return text;
  return fmt::format("The meeting audio could not be optimized (code {}).", result);
}

Result<void> run_aac_transcoder(const std::filesystem::path& wav, const std::filesystem::path& output) {
  const std::string input = strip_verbatim_prefix(wav.string());
  const std::string target = strip_verbatim_prefix(output.string());
  char buffer[AAC_ERROR_CAPACITY] = {};
  const int32_t result = transcode_wav_to_aac(input.c_str(), target.c_str(), buffer, sizeof buffer);
  if (result == 0) return {};
  return fail(aac_failure_text(result, std::string_view(buffer, sizeof buffer)));
}

}  // namespace parlune::media
