// The exit while the main page holds a dictation whose recording is not saved yet: it waits for
// the page's word, tells the page once, and goes ahead with the first request's code.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "lib/dictation_exit_hold.h"

namespace parlune::lib {
namespace {

using namespace std::chrono_literals;

// Only a hang reaches this.
constexpr auto kCeiling = 60s;

struct Exits {
  std::promise<int> asked;
  std::future<int> code = asked.get_future();
  int told = 0;
  std::function<void()> tell() {
    return [this] { ++told; };
  }
  std::function<void(int)> request() {
    return [this](int c) { asked.set_value(c); };
  }
};

const Json kUnsaved{{"unsaved", true}};
const Json kSaved{{"unsaved", false}};

TEST(DictationExitHold, PassesWhenNoDictationIsUnsaved) {
  DictationExitHold hold;
  Exits exits;
  EXPECT_FALSE(hold.hold(0, exits.tell(), exits.request()));
  hold.take_page_word(kUnsaved);
  hold.take_page_word(kSaved);
  EXPECT_FALSE(hold.hold(0, exits.tell(), exits.request()));
  EXPECT_EQ(exits.told, 0);
}

TEST(DictationExitHold, WaitsForThePageSayingTheRecordingIsSavedThenExitsWithTheFirstCode) {
  DictationExitHold hold(kCeiling);
  hold.take_page_word(kUnsaved);
  Exits exits;
  ASSERT_TRUE(hold.hold(3, exits.tell(), exits.request()));
  // a second request (the tray's quit after the session's end) waits too and tells nothing more
  Exits later;
  EXPECT_TRUE(hold.hold(std::nullopt, later.tell(), later.request()));
  EXPECT_EQ(exits.told + later.told, 1);
  EXPECT_EQ(exits.code.wait_for(50ms), std::future_status::timeout);
  hold.take_page_word(kSaved);
  ASSERT_EQ(exits.code.wait_for(kCeiling), std::future_status::ready);
  EXPECT_EQ(exits.code.get(), 3);
  // the request the waiter made passes, even if the page began another dictation meanwhile
  hold.take_page_word(kUnsaved);
  EXPECT_FALSE(hold.hold(3, later.tell(), later.request()));
}

TEST(DictationExitHold, ExitsAfterTheBoundWhenThePageNeverAnswers) {
  DictationExitHold hold(20ms);
  hold.take_page_word(kUnsaved);
  Exits exits;
  ASSERT_TRUE(hold.hold(std::nullopt, exits.tell(), exits.request()));
  ASSERT_EQ(exits.code.wait_for(kCeiling), std::future_status::ready);
  EXPECT_EQ(exits.code.get(), 0);
}

TEST(DictationExitHold, TakesOnlyABooleanWord) {
  for (const Json& word : {Json(nullptr), Json::array({true}), Json{{"unsaved", 1}}, Json{{"unsaved", "true"}}, Json::object()}) {
    DictationExitHold hold;
    hold.take_page_word(word);
    Exits exits;
    EXPECT_FALSE(hold.hold(0, exits.tell(), exits.request())) << word.dump();
  }
}

}  // namespace
}  // namespace parlune::lib
