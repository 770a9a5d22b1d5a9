/*
 * Checks that parse turns the accepted spellings of a UUID into one lower-case hyphenated form and
 * refuses other text, paths included. Ids from new_v4 are then fed back through parse, which ties
 * the two functions together.
 */
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace {
using parlune::uuid::parse;

constexpr const char* kCanonical = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(Uuid, AcceptsEveryStandardForm) {
  const char* forms[] = {
      "0f8fad5b-d9cb-469f-a165-70867728950e",
      "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "0f8fad5bd9cb469fa16570867728950e",
      "{0f8fad5b-d9cb-469f-a165-70867728950e}",
      "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
      "URN:UUID:0F8FAD5B-d9cb-469f-a165-70867728950e",
      "urn:uuid:0f8fad5bd9cb469fa16570867728950e",
  };
  for (const char* form : forms) {
    auto parsed = parse(form);
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(*parsed, kCanonical) << form;
  }
}

TEST(Uuid, RefusesEverythingElse) {
  // The elements are std::string because two of them hold a NUL that a plain C string would end
  // at. The first has 36 good characters plus a NUL, 37 in all; the second has the right length of
  // 36 with a NUL in place of a digit.
  const std::string cases[] = {
      "",
      "../x",
      "a/b",
      "../../../../etc/passwd",
      std::string("0f8fad5b-d9cb-469f-a165-70867728950e\0", 37),
      std::string("0f8fad5b-d9cb-469f-a165-7086772\0950e", 36),
      "0f8fad5b-d9cb-469f-a165-70867728950e0",       // too long
      "0f8fad5b-d9cb-469f-a165-70867728950",         // too short
      "0f8fad5b-d9cb-469f-a165-70867728950g",        // right length, non-hex
      "0f8fad5bd9cb469fa16570867728950z",
      "0f8fad5b_d9cb_469f_a165_70867728950e",        // wrong separators
      "0f8fad5-bd9cb-469f-a165-70867728950e",        // hyphens misplaced
      "{0f8fad5b-d9cb-469f-a165-70867728950e",       // unbalanced brace
      "(0f8fad5b-d9cb-469f-a165-70867728950e)",
      " 0f8fad5b-d9cb-469f-a165-70867728950e",
      "urn:uuid:{0f8fad5b-d9cb-469f-a165-70867728950e}",
      "..\\0f8fad5b-d9cb-469f-a165-70867728950e",
      std::string(4096, 'a'),
  };
  for (const auto& text : cases) EXPECT_FALSE(parse(text)) << text;
}

TEST(Uuid, NewIdsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = parlune::uuid::new_v4();
    // A fresh id must already be in canonical form, since parse has to return it unchanged.
    ASSERT_EQ(parse(id).value_or(""), id);
    // With hyphens at 8, 13, 18 and 23, index 14 opens the third group, which holds the version,
    // and index 19 opens the fourth, whose top two bits are 10: hence 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}
}  // namespace
