// Reading the accelerator texts the page writes into X key symbols and modifiers.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/x11/accelerator.h"

namespace parlune::x11 {
namespace {

struct Parsed {
  const char* text;
  std::uint8_t modifiers;
  std::uint32_t keysym;
  const char* fault;  // what a failure of this row would mean
};

TEST(Accelerator, ReadsThePagesForms) {
  const Parsed cases[] = {
      {"CommandOrControl+Shift+Space", kControl | kShift, XK_space, "the default push-to-talk"},
      {"CommandOrControl+Alt+V", kControl | kAlt, XK_v, "letters grab the unshifted symbol"},
      {"CommandOrControl+Shift+H", kControl | kShift, XK_h, "hands-free default"},
      {"CommandOrControl+Alt+Left", kControl | kAlt, XK_Left, "arrow keys in their short names"},
      {"Alt+F5", kAlt, XK_F5, "function keys"},
      {"Shift+F24", kShift, XK_F24, "the last function key"},
      {"CommandOrControl+Shift+!", kControl | kShift, XK_exclam, "a shifted character stays itself"},
      {"CommandOrControl+Shift++", kControl | kShift, XK_plus, "the plus key after the separator"},
      {"Alt+7", kAlt, XK_7, "digits"},
      {"Control+PageDown", kControl, XK_Next, "Control is the same modifier as CommandOrControl"},
      {"Ctrl+Enter", kControl, XK_Return, "short modifier name, Enter"},
      {"Alt+Backspace", kAlt, XK_BackSpace, "Backspace"},
      {"Shift+Delete", kShift, XK_Delete, "Delete"},
      {"Alt+Ä", kAlt, XK_Adiaeresis, "Latin-1 characters"},
      {"Alt+€", kAlt, 0x010020AC, "other characters as Unicode symbols"},
      {"Super+Shift+D", kSuper | kShift, XK_d, "the Windows key"},
      {"shift+commandorcontrol+space", kControl | kShift, XK_space, "names in any case, modifiers in any order"},
      {"Space", 0, XK_space, "a key without modifiers"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.fault);
    auto parsed = parse_accelerator(row.text);
    ASSERT_TRUE(parsed.has_value()) << row.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, row.modifiers) << row.text;
    EXPECT_EQ(parsed->keysym, row.keysym) << row.text;
  }
}

struct Refused {
  const char* text;
  const char* message;
};

TEST(Accelerator, RefusesWithASentence) {
  const Refused cases[] = {
      {"", "The shortcut is empty."},
      {"CommandOrControl+Shift", "The shortcut \"CommandOrControl+Shift\" has no main key, only modifiers."},
      {"CommandOrControl+", "The shortcut \"CommandOrControl+\" has no main key."},
      {"+Space", "The shortcut \"+Space\" has an empty part."},
      {"CommandOrControl++Space", "The shortcut \"CommandOrControl++Space\" has an empty part."},
      {"A+Space", "\"A\" in the shortcut \"A+Space\" is not a modifier key (Ctrl, Alt, Shift or Super)."},
      {"Alt+F25", "The shortcut \"Alt+F25\" names a key Parlune cannot watch: \"F25\"."},
      {"Alt+F0", "The shortcut \"Alt+F0\" names a key Parlune cannot watch: \"F0\"."},
      {"Alt+F05", "The shortcut \"Alt+F05\" names a key Parlune cannot watch: \"F05\"."},
      {"Alt+Foo", "The shortcut \"Alt+Foo\" names a key Parlune cannot watch: \"Foo\"."},
  };
  for (const auto& row : cases) {
    auto parsed = parse_accelerator(row.text);
    ASSERT_FALSE(parsed.has_value()) << row.text;
    EXPECT_EQ(parsed.error(), row.message) << row.text;
  }
}

}  // namespace
}  // namespace parlune::x11
