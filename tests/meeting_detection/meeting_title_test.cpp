/*
 * Checks how a window title is matched to a meeting provider, and on its own the normalisation
 * that trims, lower-cases and unifies dashes. Titles are compared after such a clean-up, and a
 * Meet prefix decides before a Teams suffix is looked at. Overlong titles are refused by a limit
 * counted in UTF-16 units, before trimming. The tests are tables, and each row names the mistake
 * it would catch, so a failure points to the rule that changed.
 */
#include "meeting_detection/meeting_title.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using namespace parlune::meeting_detection;

// `times` counts pieces and not bytes: 1015 copies of a two-byte letter add 2030 bytes.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct TitleCase {
  std::string title;
  std::string_view expected;  // empty: no meeting
  const char* catches;
};

TEST(MeetingTitle, RulesTable) {
  // An empty view stands for no meeting in the tables, and `value_or` below turns a missing
  // provider into the same value.
  const std::string_view none;
  // Many rows sit right at a length boundary. "Meet - " is trimmed to 6 bytes and so loses the
  // space its prefix needs. "Meet - abcde" has 12 bytes, as many as "Zoom Meeting", so length
  // alone must not pick the provider. " | Microsoft Teams" loses its first space, which leaves 17
  // bytes where the separator and the name need 18. For Teams the suffix is not enough: the rest
  // has to be a known word such as "call" or start with a phrase such as "call with ".
  const TitleCase cases[] = {
      // Google Meet
      {"Meet - abc-defg-hij", PROVIDER_GOOGLE_MEET, "plain Meet title"},
      {"Meet \u2013 abc-defg-hij", PROVIDER_GOOGLE_MEET, "EN DASH not made a hyphen"},
      {"Meet \u2014 abc-defg-hij", PROVIDER_GOOGLE_MEET, "EM DASH not made a hyphen"},
      {"Meet \u2012 abc-defg-hij", none, "other dashes made hyphens too"},
      {"Meet -", none, "a bare prefix counted as a meeting"},
      {"Meet - ", none, "trailing space not trimmed before the length test"},
      {"Meet - abcde", PROVIDER_GOOGLE_MEET, "the 12-byte Zoom rule tried before the Meet prefix"},
      {"MEET - X", PROVIDER_GOOGLE_MEET, "case kept"},
      {"meet-abc-defg", none, "prefix needs its spaces"},
      {"Meeting - notes", none, "Meet prefix matched inside a longer word"},
      {"Meet - x | Microsoft Teams", PROVIDER_GOOGLE_MEET, "rule order: Meet decides first"},
      // Zoom
      {"Zoom Meeting", PROVIDER_ZOOM, "exact Zoom title"},
      {"  ZOOM WEBINAR \t", PROVIDER_ZOOM, "trimming or lower-casing missing"},
      {"Zoom Meeting 40-Minutes", none, "prefix without its separator accepted"},
      {"Zoom Meeting - Participant ID: 12", PROVIDER_ZOOM, "Zoom prefix rule"},
      {"Zoom Webinar \u2013 Town hall", PROVIDER_ZOOM, "dash replacement before the Zoom prefix"},
      {"Zoom Meeting -", none, "prefix rule applied below 15 bytes"},
      {"Zoom Meetings", none, "near miss of the exact title"},
      {"Zoom", none, "short title"},
      {"Zoom Cloud Meetings", none, "the Zoom home window counted"},
      {"My Zoom Meeting", none, "match anywhere instead of at the start"},
      {"Zoom Meet\u0130ng", none, "simple instead of full lower-case mapping (\u0130 becomes i + U+0307)"},
      // Microsoft Teams
      {"Meeting with Anna | Microsoft Teams", PROVIDER_TEAMS, "prefix \"meeting \""},
      {"Call with Anna | Microsoft Teams", PROVIDER_TEAMS, "prefix \"call with \""},
      {"Meeting: Standup - Microsoft Teams", PROVIDER_TEAMS, "hyphen suffix or \"meeting: \""},
      {"Weekly sync \u2014 Microsoft Teams", none, "suffix alone taken as a meeting"},
      {"Meeting with Anna \u2013 Microsoft Teams", PROVIDER_TEAMS, "dash replacement before the suffix test"},
      {"Chat | Microsoft Teams", none, "any Teams window counted"},
      {"Calls | Microsoft Teams", none, "whole-word rest matched as a prefix"},
      {"Call | Microsoft Teams", PROVIDER_TEAMS, "whole rest \"call\""},
      {"Meeting | Microsoft Teams", PROVIDER_TEAMS, "whole rest \"meeting\""},
      {"Samtale | Microsoft Teams", PROVIDER_TEAMS, "whole rest \"samtale\""},
      {"M\u00f8te | Microsoft Teams", PROVIDER_TEAMS, "whole rest \"m\u00f8te\""},
      {"M\u00d8TE: Plan | MICROSOFT TEAMS", PROVIDER_TEAMS, "lower-casing only ASCII"},
      {"Samtale med Kari | Microsoft Teams", PROVIDER_TEAMS, "prefix \"samtale med \""},
      {"Call with | Microsoft Teams", none, "prefix matched without its trailing space"},
      {"Meeting with Anna |Microsoft Teams", none, "suffix without its separator"},
      {"Meeting with Anna | Microsoft Teams (work)", none, "suffix matched anywhere"},
      {"Microsoft Teams", none, "suffix without separator"},
      {" | Microsoft Teams", none, "17 bytes after trimming"},
      // White space and text encoding
      {"", none, "empty title"},
      {" \t\n ", none, "blank title"},
      {"\u3000\u00a0Zoom Meeting\u2029\u0085", PROVIDER_ZOOM, "trimming only ASCII white space"},
      {"\u200bZoom Meeting", none, "zero-width space (not White_Space) trimmed"},
      {"\xffZoom Meeting", none, "ill-formed byte dropped instead of replaced"},
      {"Zoom Meeting - \xc3", PROVIDER_ZOOM, "ill-formed tail rejects the title"},
  };
  for (const auto& c : cases) {
    auto provider = meeting_provider_for_title(c.title);
    EXPECT_EQ(provider.value_or(std::string_view{}), c.expected) << "title \"" << c.title << "\": " << c.catches;
  }
}

// "Meet - " takes 7 units, so 1015 letters reach the limit of 1022 and one more goes over it. 508
// emoji make 7 + 1016 = 1023 units although they are just 515 code points. The last row has 3 + 7
// + 1013 = 1023 units and is refused, even though trimming would bring it down to 1020.
TEST(MeetingTitle, LengthLimitCountsUtf16Units) {
  const TitleCase cases[] = {
      {"Meet - " + repeat("a", 1015), PROVIDER_GOOGLE_MEET, "1022 units, the longest title read"},
      {"Meet - " + repeat("a", 1016), {}, "1023 units (possibly cut) accepted"},
      {"Meet - " + repeat("a", 5000), {}, "very long title accepted"},
      // Each U+1F600 is two units and four bytes: 7 + 1014 + 1 = 1022 units.
      {"Meet - " + repeat("\U0001F600", 507) + "a", PROVIDER_GOOGLE_MEET, "units counted as bytes"},
      {"Meet - " + repeat("\U0001F600", 508), {}, "code points counted instead of units"},
      // U+00E9 is one unit and two bytes: 1022 units, 2037 bytes.
      {"Meet - " + repeat("\u00e9", 1015), PROVIDER_GOOGLE_MEET, "UTF-8 bytes counted against the limit"},
      {"   Meet - " + repeat("a", 1013), {}, "limit applied after trimming"},
  };
  for (const auto& c : cases) {
    auto provider = meeting_provider_for_title(c.title);
    // Prints the size instead of the title, since these titles run to thousands of bytes.
    EXPECT_EQ(provider.value_or(std::string_view{}), c.expected) << "title of " << c.title.size() << " bytes: " << c.catches;
  }
}

// The input is UTF-16 and the result UTF-8. Full lower-casing can change the length, as one letter
// may become two code points, and it can depend on position: a capital sigma at the end of a word
// gets its final form. Half of a surrogate pair has no UTF-8 form, so it becomes U+FFFD and the
// rest of the title is kept.
TEST(MeetingTitle, Normalization) {
  struct Case {
    std::u16string title;
    std::string normalized;
    const char* catches;
  } cases[] = {
      {u"  Zoom\u2013MEETING\u2014x \u3000", "zoom-meeting-x", "trim, lower case and dashes"},
      {u"Zoom Meet\u0130ng", "zoom meeti\u0307ng", "full lower-case mapping"},
      {u"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", "final sigma of the full mapping"},
      {u"Meet - \xd800x", "meet - \ufffdx", "unpaired lead surrogate kept"},
      {u"\xdc00 Meet", "\ufffd meet", "unpaired trail surrogate kept"},
      {u"\U00010400 Meet", "\U00010428 meet", "supplementary letter not lower-cased as a pair"},
      {u"", "", "empty title"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_title(c.title), c.normalized) << c.catches;
}

}  // namespace
