/*
 * Checks how typed values are read from a command's JSON arguments and what the caller is told
 * when one doesn't fit. A reader is built from a command name and the arguments, and its errors
 * quote that name along with the key. Required and optional reads differ only in how they treat an
 * absent or null value.
 */
#include "common/json_args.h"

#include <gtest/gtest.h>

namespace {
using parlune::ArgReader;
using parlune::Json;

TEST(JsonArgs, ReadsTypedArguments) {
  Json args = Json::parse(R"({"text":"hé","flag":true,"n":18446744073709551615,"x":1.5,"i":3,
                              "list":["a","b"],"labels":{"open":"Open"},"none":null})");
  ArgReader r("cmd", args);
  EXPECT_EQ(r.string("text").value(), "hé");
  EXPECT_TRUE(r.boolean("flag").value());
  // The largest 64-bit value must arrive exactly, which a detour through a double would not allow.
  EXPECT_EQ(r.u64("n").value(), UINT64_MAX);
  EXPECT_EQ(r.u64("i").value(), 3u);
  EXPECT_DOUBLE_EQ(r.f64("x").value(), 1.5);
  // An integer is accepted where a floating-point number is asked for, but 2.5 is refused as a u64
  // in the error test.
  EXPECT_DOUBLE_EQ(r.f64("i").value(), 3.0);
  EXPECT_EQ(r.strings("list").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.object("labels").value()["open"], "Open");
  EXPECT_FALSE(r.opt_string("none").value());
  EXPECT_FALSE(r.opt_string("absent").value());
  EXPECT_FALSE(r.opt_u64("none").value());
  // The first value() opens the result, the second the optional inside it.
  EXPECT_EQ(r.opt_f64("x").value().value(), 1.5);
}

// A template, because the readers return results of different types while the error is text in all
// of them.
template <typename T>
std::string error_of(const parlune::Result<T>& r) {
  return r ? std::string("<no error>") : r.error();
}

TEST(JsonArgs, ErrorsNameKeyCommandAndReaderText) {
  // A null under a required key gets the same message as a missing key, not one about its type. In
  // a list, the first unfitting element is named, here the integer 1.
  Json args = Json::parse(R"({"neg":-1,"frac":2.5,"s":"x","list":["a",1],"b":"true","nul":null})");
  ArgReader r("append_audio_import_chunk", args);
  const std::string prefix = "invalid args `";
  std::pair<std::string, std::string> cases[] = {
      {error_of(r.u64("missing")),
       "missing` for command `append_audio_import_chunk`: command append_audio_import_chunk missing required key missing"},
      {error_of(r.u64("neg")), "neg` for command `append_audio_import_chunk`: invalid type: integer `-1`, expected u64"},
      {error_of(r.u64("frac")),
       "frac` for command `append_audio_import_chunk`: invalid type: floating point `2.5`, expected u64"},
      {error_of(r.opt_u64("s")), "s` for command `append_audio_import_chunk`: invalid type: string \"x\", expected u64"},
      {error_of(r.strings("list")),
       "list` for command `append_audio_import_chunk`: invalid type: integer `1`, expected a string"},
      {error_of(r.boolean("b")),
       "b` for command `append_audio_import_chunk`: invalid type: string \"true\", expected a boolean"},
      {error_of(r.string("nul")),
       "nul` for command `append_audio_import_chunk`: command append_audio_import_chunk missing required key nul"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, prefix + expected);
}

// An array has no keys, so a required read fails and an optional one succeeds with no value.
TEST(JsonArgs, NonObjectArgumentsCountAsMissing) {
  Json args = Json::array();
  ArgReader r("copy_text", args);
  EXPECT_FALSE(r.string("text"));
  EXPECT_FALSE(r.opt_string("text").value());
}
}  // namespace
