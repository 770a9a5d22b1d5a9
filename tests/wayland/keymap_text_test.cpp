// The virtual keyboard's keymaps: every character of a text gets a key of its own on the first
// level, a text with more distinct characters than one keymap holds is split, and the text reaches
// the keys unchanged.
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <set>
#include <string>

#include "platform/wayland/keymap_text.h"

using namespace parlune::platform::wayland;

namespace {

TEST(WaylandKeymap, EachCharacterHasAKeyOfItsOwn) {
  struct Case {
    char32_t c;
    std::uint32_t keysym;
    const char* fault;
  } cases[] = {
      {U'a', 0x61, "ASCII is not its own keysym"},
      {U'ü', 0xfc, "Latin-1 is not its own keysym"},
      {U'\n', 0xff0d, "a line break is not Return"},
      {U'\t', 0xff09, "a tab is not the Tab key"},
      {U'€', 0x010020ac, "a character past Latin-1 is not a Unicode keysym"},
      {U'😀', 0x0101f600, "a character past the basic plane is cut"},
      {U'\u0301', 0x01000301, "a combining mark is not a keysym of its own"},
  };
  for (const auto& c : cases) EXPECT_EQ(keysym_for(c.c), c.keysym) << c.fault;
}

TEST(WaylandKeymap, TheKeymapNamesEveryKeyAndItsModifiers) {
  std::vector<std::uint32_t> extra = {0x010020ac, 0x0101f600};
  std::string text = keymap_text(extra);
  EXPECT_NE(text.find("<K37> = 37;"), std::string::npos);
  EXPECT_NE(text.find("key <K37> { [ 0xffe3 ] };"), std::string::npos) << "Control_L is not where a PC keyboard has it";
  EXPECT_NE(text.find("key <K9> { [ 0x10020ac ] };"), std::string::npos);
  EXPECT_NE(text.find("key <K10> { [ 0x101f600 ] };"), std::string::npos);
  EXPECT_NE(text.find("modifier_map Control { <K37> };"), std::string::npos);
  EXPECT_NE(text.find("modifier_map Shift { <K50> };"), std::string::npos);
  EXPECT_EQ(key_code_in(extra, 0xffe3), 29u) << "Control_L's evdev code is not KEY_LEFTCTRL";
  EXPECT_EQ(key_code_in(extra, 0x76), 47u) << "v's evdev code is not KEY_V";
  EXPECT_EQ(key_code_in(extra, 0x0101f600), 2u) << "an extra key's evdev code is off by one";
  EXPECT_EQ(key_code_in(extra, 0x61), std::nullopt);
}

TEST(WaylandKeymap, AFullKeymapGivesEveryKeyAKeycodeOfItsOwnInTheX11Range) {
  std::vector<std::uint32_t> extra;
  for (std::uint32_t i = 0; i + std::size(kBaseKeys) < kKeysPerKeymap; ++i) extra.push_back(0x01004e00 + i);
  std::set<std::uint32_t> codes;
  for (const auto& key : kBaseKeys) codes.insert(*key_code_in(extra, key.keysym));
  for (auto sym : extra) {
    auto code = key_code_in(extra, sym);
    ASSERT_TRUE(code);
    EXPECT_LE(*code + 8, 255u) << "a keycode past the X11 range";
    codes.insert(*code);
  }
  EXPECT_EQ(codes.size(), kKeysPerKeymap) << "two keys on one keycode";
}

TEST(WaylandKeymap, ALongTextIsSplitWhereItsCharactersNoLongerFitOneKeymap) {
  std::u32string text;
  for (char32_t c = 0x4e00; c < 0x4e00 + 600; ++c) text.push_back(c);
  text += U"\tv\n";
  auto chunks = typing_chunks(text);
  ASSERT_EQ(chunks.size(), 3u);
  std::u32string joined;
  for (const auto& chunk : chunks) {
    joined += chunk.text;
    EXPECT_LE(chunk.keysyms.size() + std::size(kBaseKeys), kKeysPerKeymap);
    std::set<std::uint32_t> unique(chunk.keysyms.begin(), chunk.keysyms.end());
    EXPECT_EQ(unique.size(), chunk.keysyms.size()) << "a keysym twice in one keymap";
    for (char32_t c : chunk.text) EXPECT_TRUE(key_code_in(chunk.keysyms, keysym_for(c))) << "a character without a key";
  }
  EXPECT_EQ(joined, text) << "the chunks do not add up to the text";
  EXPECT_EQ(chunks.back().keysyms.size(), 600u - 2 * 239) << "base keys (Tab, v, Return) took places of their own";
}

TEST(WaylandKeymap, Utf8IsDecodedAndBadBytesBecomeReplacementCharacters) {
  EXPECT_EQ(decode_utf8("Grüße 😀"), U"Grüße 😀");
  EXPECT_EQ(decode_utf8("a\xff" "b"), U"a\uFFFDb");
  EXPECT_EQ(decode_utf8("\xc3"), U"\uFFFD") << "a cut sequence read past the end";
  EXPECT_EQ(decode_utf8("\xc0\xaf"), U"\uFFFD\uFFFD") << "an overlong form accepted";
  EXPECT_EQ(decode_utf8("\xed\xa0\x80"), U"\uFFFD\uFFFD\uFFFD") << "a surrogate accepted";
}

// The keymaps as a client's xkbcommon compiles them. GTK 3's Wayland backend finds the keys of its
// key bindings (Shift+Insert, Ctrl+V, Backspace) only below the keymap's highest keycode: a base key
// on the highest one binds to nothing there, and its chord does nothing in a GTK field.
TEST(WaylandKeymap, EveryBaseKeyIsBelowTheHighestKeycodeAClientSees) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                     xkb_context_unref);
  ASSERT_TRUE(context);
  std::vector<std::uint32_t> full;
  for (std::uint32_t i = 0; i + std::size(kBaseKeys) < kKeysPerKeymap; ++i) full.push_back(0x01004e00 + i);
  struct Case {
    std::vector<std::uint32_t> extra;
    const char* name;
  } cases[] = {
      {{}, "the base keys alone"},
      {{0x010020ac, 0x0101f600}, "a text's two keys beside them"},
      {full, "a full keymap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = keymap_text(c.extra);
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    ASSERT_TRUE(keymap) << "the keymap does not compile";
    auto sym_at = [&](std::uint32_t keycode) -> std::uint32_t {
      const xkb_keysym_t* syms = nullptr;
      return xkb_keymap_key_get_syms_by_level(keymap.get(), keycode, 0, 0, &syms) == 1 ? syms[0] : 0;
    };
    for (const auto& key : kBaseKeys) {
      EXPECT_LT(key.keycode, xkb_keymap_max_keycode(keymap.get())) << "keysym " << std::hex << key.keysym;
      EXPECT_EQ(sym_at(key.keycode), key.keysym);
    }
    for (auto sym : c.extra) EXPECT_EQ(sym_at(*key_code_in(c.extra, sym) + 8), sym);
  }
}

}  // namespace
