// Texts a page may post to the command bridge: every one that names an id gets an answer, and none
// of them can take the program down.
#include <gtest/gtest.h>

#include "framework/bridge_message.h"

using namespace parlune;
using namespace parlune::fw;

namespace {

// Writes all openers and then all closers, so nested(2) is "[[]]". With object openers the
// innermost value is missing, but such text is refused for its depth long before that point is
// reached.
std::string nested(size_t depth, std::string_view open = "[", std::string_view close = "]") {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(BridgeMessage, ReadsACallAndRefusesTheRestWithTheIdWhenThereIsOne) {
  // For a call, answered_id is the id that was read; for a refusal, it is the id the error goes
  // back to. "deep but allowed" has 100 arrays inside two objects, 102 levels and under the limit
  // of 128. In "id after the args" the limit is passed first and id 16 is still found. An empty
  // error_part matches any message, as an empty string is found at position 0.
  struct Case {
    const char* name;
    std::string text;
    std::optional<uint64_t> answered_id;  // none: a call (if `call`) or nobody to answer
    bool call;
    const char* error_part;
  } cases[] = {
      {"a call", R"({"id":7,"cmd":"copy_text","args":{"text":"x"}})", 7, true, ""},
      {"a call without args", R"({"id":8,"cmd":"get_runtime_capabilities"})", 8, true, ""},
      {"lone high surrogate", R"({"id":9,"cmd":"copy_text","args":{"text":"\ud800"}})", 9, false, "surrogate"},
      {"lone low surrogate", R"({"id":10,"cmd":"copy_text","args":{"text":"a\udc00b"}})", 10, false, "surrogate"},
      {"reversed pair", R"({"id":11,"cmd":"copy_text","args":{"text":"\udc00\ud800"}})", 11, false, "surrogate"},
      {"invalid UTF-8", "{\"id\":12,\"cmd\":\"copy_text\",\"args\":{\"text\":\"\xed\xa0\x80\"}}", 12, false, "UTF-8"},
      {"deep args", "{\"id\":13,\"cmd\":\"copy_text\",\"args\":{\"text\":" + nested(100000) + "}}", 13, false,
       "nested deeper than 128"},
      {"deep objects", "{\"id\":14,\"cmd\":\"x\",\"args\":" + nested(5000, "{\"a\":", "}") + "}", 14, false,
       "nested deeper"},
      {"deep but allowed", "{\"id\":15,\"cmd\":\"x\",\"args\":{\"a\":" + nested(100) + "}}", 15, true, ""},
      {"id after the args", "{\"args\":" + nested(200) + ",\"cmd\":\"x\",\"id\":16}", 16, false, "nested"},
      {"truncated", R"({"id":17,"cmd":"copy_text","args":{"text":"abc)", 17, false, "parse error"},
      {"command not a string", R"({"id":18,"cmd":7})", 18, false, "command name"},
      {"no command", R"({"id":19})", 19, false, "command name"},
      {"brackets inside strings do not count", "{\"id\":20,\"cmd\":\"x\",\"args\":{\"t\":\"" + nested(500) + "\"}}",
       20, true, ""},
      {"an id key inside args is not the id", R"({"cmd":"x","args":{"id":5},"id":21,"junk":)", 21, false, ""},
      {"no id", R"({"cmd":"copy_text","args":{}})", std::nullopt, false, "no id"},
      {"id zero", R"({"id":0,"cmd":"copy_text"})", std::nullopt, false, "no id"},
      {"string id", R"({"id":"5","cmd":"copy_text"})", std::nullopt, false, "no id"},
      {"negative id", R"({"id":-5,"cmd":"copy_text"})", std::nullopt, false, "no id"},
      {"not an object", R"([1,2,3])", std::nullopt, false, "not a JSON object"},
      {"empty", "", std::nullopt, false, "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_bridge_message(c.text);
    if (c.call) {
      ASSERT_TRUE(read) << read.error().error;
      // An optional equals a plain number only when it holds that number, so a row without an id
      // could not pass here.
      EXPECT_EQ(read->id, c.answered_id);
      continue;
    }
    ASSERT_FALSE(read);
    // Zero, negative and string ids count as no id, so the result is nullopt and nobody can be
    // answered.
    EXPECT_EQ(read.error().id, c.answered_id);
    EXPECT_EQ(read.error().error.rfind("invalid message: ", 0), 0u) << read.error().error;
    EXPECT_NE(read.error().error.find(c.error_part), std::string::npos) << read.error().error;
    // "last read" is the phrase with which the JSON library's own parse errors introduce a piece
    // of the input.
    EXPECT_EQ(read.error().error.find("last read"), std::string::npos) << "the message is not quoted back";
  }
}

TEST(BridgeMessage, AHugeMessageIsRefusedAndAHugeStringIsNot) {
  // 3 * 1024 * 1024 = 3,145,728 characters, still under the limit for a whole message.
  std::string text(3 * 1024 * 1024, 'a');
  auto chunk = read_bridge_message(R"({"id":1,"cmd":"append_audio_import_chunk","args":{"data":")" + text + "\"}}");
  ASSERT_TRUE(chunk);
  // get_ref gives the stored string without copying its 3 MiB, and throws if the value is not a
  // string.
  EXPECT_EQ(chunk->args["data"].get_ref<const std::string&>().size(), text.size());
  // One byte over the limit. The nine characters put in below replace nine spaces, so the size
  // stays the same.
  std::string huge(kMaxMessageBytes + 1, ' ');
  huge.replace(0, 9, R"({"id":2, )");
  auto refused = read_bridge_message(huge);
  ASSERT_FALSE(refused);
  // The id is found although the message is too large, so the caller gets a refusal instead of
  // waiting for an answer.
  EXPECT_EQ(refused.error().id, 2u);
}

}  // namespace
