/*
 * Converts bytes to Base64 text and back. Encoding takes three bytes at a time and pads the
 * remainder; decoding looks characters up in a reverse table built at compile time from the same
 * alphabet. `decode` sizes a buffer and leaves the checking to `decode_into`, which refuses bad
 * input with an empty optional.
 */
#include "common/base64.h"

#include <array>

namespace parlune::base64 {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a byte to its 6-bit value, or -1 outside the alphabet. '=' is also -1, which is how padding
// in a wrong place is refused.
constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();
}  // namespace

std::string encode(std::span<const uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  // One byte fills two characters, the second with four zero bits: "M" (0x4D) gives 19 and 16, so
  // "TQ==".
  if (rest == 1) {
    uint32_t v = bytes[i] << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::optional<size_t> decode_into(std::string_view text, std::span<uint8_t> out) {
  if (text.size() % 4 != 0) return std::nullopt;
  // The capacity counts padding too, so "TQ==" needs room for 3 bytes although it decodes to 1.
  if (out.size() < decoded_capacity(text)) return std::nullopt;
  size_t written = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last) {
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    int v[4];
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = kTable[static_cast<uint8_t>(text[i + k])];
      // `out` may already hold the bytes of earlier groups when decoding fails here.
      if (v[k] < 0) return std::nullopt;
    }
    if (pad == 0) {
      uint32_t n = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
      out[written++] = static_cast<uint8_t>(n >> 16);
      out[written++] = static_cast<uint8_t>(n >> 8);
      out[written++] = static_cast<uint8_t>(n);
    } else if (pad == 1) {
      if (v[2] & 3) return std::nullopt;
      uint32_t n = v[0] << 18 | v[1] << 12 | v[2] << 6;
      out[written++] = static_cast<uint8_t>(n >> 16);
      out[written++] = static_cast<uint8_t>(n >> 8);
    } else {
      // Bits that no output byte uses must be zero, so "TR==" (17 & 15 = 1) is refused while
      // "TQ==" decodes to "M".
      if (v[1] & 15) return std::nullopt;
      uint32_t n = v[0] << 18 | v[1] << 12;
      out[written++] = static_cast<uint8_t>(n >> 16);
    }
  }
  return written;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
  std::vector<uint8_t> out(decoded_capacity(text));
  auto n = decode_into(text, out);
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}
}  // namespace parlune::base64
