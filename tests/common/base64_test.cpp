/*
 * Pins down Base64 in both directions with known pairs, malformed texts, random bytes and a buffer
 * that is too small. Decoding is tested both into a new container and into memory supplied by the
 * caller, and a refusal shows as an empty result.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace {
namespace b64 = parlune::base64;

// Makes a refusal comparable as text and keeps it apart from an empty input, which decodes
// successfully to "".
std::string decoded_text(std::string_view in) {
  auto out = b64::decode(in);
  return out ? std::string(out->begin(), out->end()) : "<refused>";
}

TEST(Base64, KnownVectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) {
    EXPECT_EQ(b64::encode(std::string_view(c.plain)), c.encoded);
    EXPECT_EQ(decoded_text(c.encoded), c.plain);
  }
}

// In "Zh==" the h stands for 100001, and its last four bits belong to no byte. They must be zero,
// as in "Zg==".
TEST(Base64, StrictDecodingRefuses) {
  const char* cases[] = {
      "Zg",        // missing padding
      "Zg=",       // short padding
      "Zm9v\n",    // whitespace
      "Zm 9v",     // inner space
      "Zm9v====",  // padding alone
      "Z===",      // one data character
      "Zh==",      // non-zero unused bits
      "Zm9=",      // non-zero unused bits with one pad
      "Zg==Zm9v",  // padding in the middle
      "Zm9-",      // URL-safe alphabet
      "Zm9_",
      "Zm9v\x80\x80\x80\x80",
  };
  for (const char* c : cases) EXPECT_EQ(decoded_text(c), "<refused>") << c;
}

TEST(Base64, RoundTripsRandomBytesIntoCallerBuffer) {
  // A fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  for (size_t len : {0u, 1u, 2u, 3u, 4u, 1000u, 3145728u}) {
    std::vector<uint8_t> bytes(len);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    std::string text = b64::encode(bytes);
    std::vector<uint8_t> out(b64::decoded_capacity(text));
    auto n = b64::decode_into(text, out);
    ASSERT_TRUE(n);
    // The capacity may exceed the decoded length when there is padding, so the buffer is cut to
    // the count returned.
    out.resize(*n);
    EXPECT_EQ(out, bytes) << len;
  }
}

TEST(Base64, RefusesTooSmallBuffer) {
  std::vector<uint8_t> out(2);
  EXPECT_FALSE(b64::decode_into("Zm9v", out));
}
}  // namespace
