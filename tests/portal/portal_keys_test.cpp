// What the portals are told: the trigger a shortcut asks for, and the keysyms the remote-desktop
// keyboard presses for the paste chords and for typed text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/portal/portal_keys.h"

using namespace parlune::platform;

namespace {

// Checks by table how accelerators become portal triggers, and how virtual keys and UTF-8 text
// become keysyms. Rows pair an input with its expected result, and the trigger and text rows also
// carry the message to print when the two differ. After the inputs that must convert come those
// that must be refused. Where a result is dereferenced, an ASSERT comes first, so a refused row
// ends its test, while a merely wrong value is reported and the loop goes on.
TEST(ShortcutTrigger, WritesTheAcceleratorInThePortalsNotation) {
  struct Case {
    const char* accelerator;
    const char* trigger;
    const char* fault;
  } cases[] = {
      {"CommandOrControl+Shift+Space", "CTRL+SHIFT+space", "the default push-to-talk asked for as another key"},
      {"CommandOrControl+Alt+V", "CTRL+ALT+v", "a letter asked for in upper case (XKB names it lower case)"},
      {"Shift+CommandOrControl+H", "CTRL+SHIFT+h", "modifiers not in the portals' order"},
      {"Super+F12", "LOGO+F12", "Super not the portals' LOGO, or an F key misnamed"},
      {"Alt+PageDown", "ALT+Next", "a named key given the page's name instead of XKB's"},
      {"CommandOrControl+Shift+!", "CTRL+SHIFT+exclam", "punctuation not named as XKB names it"},
      {"CommandOrControl+Shift++", "CTRL+SHIFT+plus", "the plus key taken for a separator"},
      {"Ctrl+7", "CTRL+7", "a digit misnamed"},
      {"Alt+é", "ALT+U00E9", "a Latin-1 letter without an XKB name of its own"},
  };
  for (const auto& c : cases) {
    auto trigger = portal::shortcut_trigger(c.accelerator);
    ASSERT_TRUE(trigger.has_value()) << c.accelerator << ": " << trigger.error();
    EXPECT_EQ(*trigger, c.trigger) << c.fault;
  }
  // No key follows the modifiers in the second and third entries. A final plus is a key only when
  // a separator already stands before it, as in "CommandOrControl+Shift++" above.
  for (const char* bad : {"", "Ctrl+", "Ctrl+Shift", "Hyper+A"}) {
    auto trigger = portal::shortcut_trigger(bad);
    EXPECT_FALSE(trigger.has_value()) << "\"" << bad << "\" passed to the desktop";
    if (!trigger) EXPECT_FALSE(trigger.error().empty());
  }
}

// Letter codes give the lower-case keysym, 'A' to 'a'; Shift is a key of its own with its own row.
TEST(PortalKeysyms, ThePasteChordsKeysAreTheirKeysyms) {
  struct Case {
    std::uint32_t virtual_key;
    std::uint32_t keysym;
  } cases[] = {
      {vk::kControl, 0xFFE3}, {vk::kShift, 0xFFE1}, {vk::kMenu, 0xFFE9}, {vk::kV, 'v'},
      {vk::kInsert, 0xFF63},  {vk::kReturn, 0xFF0D}, {'A', 'a'},         {'5', '5'},
      {vk::kF1, 0xFFBE},      {vk::kF24, 0xFFD5},    {vk::kSpace, ' '},   {vk::kLeftSuper, 0xFFEB},
  };
  // Compared without unwrapping: a result that holds no value equals no keysym, so a missing
  // mapping fails here too.
  for (const auto& c : cases) EXPECT_EQ(portal::keysym_for_virtual_key(c.virtual_key), c.keysym) << c.virtual_key;
  EXPECT_FALSE(portal::keysym_for_virtual_key(0xFF).has_value()) << "an unknown code pressed as some key";
}

// Code points up to 0xFF stand for themselves, while higher ones are added to 0x01000000: bytes D7
// A9 are U+05E9 and give 0x010005E9. Tab and line breaks are the exceptions, with \r\n counted
// once.
TEST(PortalKeysyms, TypedTextIsOneKeysymPerCharacter) {
  struct Case {
    std::string text;
    std::vector<std::uint32_t> keysyms;
    const char* fault;
  } cases[] = {
      {"Ab 1", {'A', 'b', ' ', '1'}, "ASCII not sent as its own keysyms"},
      {"Grüße", {'G', 'r', 0xFC, 0xDF, 'e'}, "Latin-1 sent as Unicode keysyms, or the first character lost"},
      {"e\xCC\x81", {'e', 0x01000301}, "a combining mark merged or dropped"},
      {"\xD7\xA9\xD7\x9C", {0x010005E9, 0x010005DC}, "right-to-left letters reordered"},
      {"\xF0\x9F\x8E\x89", {0x0101F389}, "an emoji outside the basic plane split in two"},
      {"a\tb\nc", {'a', 0xFF09, 'b', 0xFF0D, 'c'}, "tab or line break sent as control keysyms"},
      {"a\r\nb", {'a', 0xFF0D, 'b'}, "a Windows line break typed as two breaks"},
      {"a\rb", {'a', 0xFF0D, 'b'}, "a lone carriage return lost"},
      {"", {}, "an empty text typed something"},
  };
  for (const auto& c : cases) {
    auto keysyms = portal::keysyms_for_text(c.text);
    ASSERT_TRUE(keysyms.has_value()) << c.fault << ": " << keysyms.error();
    EXPECT_EQ(*keysyms, c.keysyms) << c.fault;
  }
  // One bad sequence refuses the whole text, even between valid letters. C0 AF would decode to
  // 0x2F, which fits in one byte, and ED A0 80 to U+D800. The first literal is split because \x01b
  // would be read as one hex escape.
  struct Bad {
    std::string text;
    const char* fault;
  } bad[] = {
      {"a\x01" "b", "a control character typed as some key"},
      {"\xC3", "a cut-off sequence read past the end"},
      {"\xC0\xAF", "an overlong sequence accepted"},
      {"\xED\xA0\x80", "a surrogate accepted"},
      {"\xFF", "a byte that starts no character accepted"},
  };
  for (const auto& b : bad) {
    auto keysyms = portal::keysyms_for_text(b.text);
    EXPECT_FALSE(keysyms.has_value()) << b.fault;
  }
}

}  // namespace
