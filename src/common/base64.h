#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlune::base64 {
std::string encode(std::span<const uint8_t> bytes);
inline std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Upper bound of the decoded size of `text`.
inline size_t decoded_capacity(std::string_view text) { return text.size() / 4 * 3; }

// Strict decoding of the standard alphabet with padding: the length is a multiple of 4, no
// whitespace, '=' only as one or two final characters, and unused bits of the last group are zero.
// Writes into `out` (at least decoded_capacity bytes) and answers the decoded length.
std::optional<size_t> decode_into(std::string_view text, std::span<uint8_t> out);
std::optional<std::vector<uint8_t>> decode(std::string_view text);
}  // namespace parlune::base64
