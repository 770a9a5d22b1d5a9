// The dialog buttons the page hands over: two short texts, or nothing changes.
#include <gtest/gtest.h>

#include <string>

#include "lib/dialog_labels.h"

namespace parlune::lib {
namespace {

TEST(DialogLabels, TakesTwoShortTextsAndRefusesAnythingElse) {
  struct Case {
    const char* name;
    Json payload;
    bool taken;
  } cases[] = {
      {"both texts", Json{{"ok", "OK"}, {"cancel", "Abbrechen"}}, true},
      {"an underscore is a character", Json{{"ok", "_OK"}, {"cancel", "Cancel"}}, true},
      {"64 characters", Json{{"ok", std::string(64, 'x')}, {"cancel", "c"}}, true},
      {"65 characters", Json{{"ok", std::string(65, 'x')}, {"cancel", "c"}}, false},
      {"an empty text", Json{{"ok", ""}, {"cancel", "Cancel"}}, false},
      {"no cancel", Json{{"ok", "OK"}}, false},
      {"a number", Json{{"ok", 1}, {"cancel", "Cancel"}}, false},
      {"not an object", Json::array({"OK", "Cancel"}), false},
      {"null", Json(nullptr), false},
  };
  for (const auto& c : cases) {
    auto labels = read_dialog_labels(c.payload);
    ASSERT_EQ(labels.has_value(), c.taken) << c.name;
    if (!labels) continue;
    EXPECT_EQ(labels->ok, c.payload["ok"].get<std::string>()) << c.name;
    EXPECT_EQ(labels->cancel, c.payload["cancel"].get<std::string>()) << c.name;
    EXPECT_FALSE(labels->mnemonics) << c.name << ": the page's texts are shown as written";
  }
}

}  // namespace
}  // namespace parlune::lib
