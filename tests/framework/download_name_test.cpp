// Names and places of saved downloads: what the page suggests cannot leave the download folder or
// replace a file there, and stays a name the file system takes.
#include <gtest/gtest.h>

#include <set>

#include "framework/download_name.h"

using namespace parlune::fw;

// Separators and control characters become hyphens, then dots and spaces are stripped from the
// front. "../../.bashrc" turns into "..-..-.bashrc" and then "-..-.bashrc". A name with nothing
// left becomes "download", and letters outside ASCII pass unchanged.
TEST(DownloadName, KeepsTheNameInsideTheFolder) {
  struct Case {
    const char* suggested;
    std::string expected;
  } cases[] = {
      {"Budget- -Q3- review.md", "Budget- -Q3- review.md"},
      {"../../.bashrc", "-..-.bashrc"},
      {"/etc/passwd", "-etc-passwd"},
      {"a\\b.md", "a-b.md"},
      {"tab\there\x7f.md", "tab-here-.md"},
      {"..", "download"},
      {" . ", "download"},
      {"", "download"},
      {".hidden.md", "hidden.md"},
      {"trailing  ", "trailing"},
      {"Ünïcødé 会议.md", "Ünïcødé 会议.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(safe_download_name(c.suggested), c.expected);
  }
}

TEST(DownloadName, CutsLongNamesAtACharacterKeepingTheExtension) {
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "会";  // 300 bytes
  std::string name = safe_download_name(cjk + ".md");
  EXPECT_LE(name.size(), kMaxFileNameBytes);
  // The limit is 255 bytes. ".md" takes 3 and leaves 252, which is exactly 84 characters of 3
  // bytes, so none is split.
  EXPECT_EQ(name, std::string(cjk, 0, 252) + ".md");
  std::string very = safe_download_name("x." + std::string(400, 'e'));
  // Here the extension alone is over the limit, so it cannot be kept whole and the result fills
  // the limit exactly.
  EXPECT_EQ(very.size(), kMaxFileNameBytes);
}

TEST(DownloadName, NeverTakesAnExistingFile) {
  std::set<std::string> present = {"/dl/notes.md", "/dl/notes (1).md", "/dl/README", "/dl/Parlune CON.txt.md"};
  // Stands in for the disk and sees later changes to present, because it captures the set by
  // reference.
  auto taken = [&](const std::filesystem::path& p) { return present.contains(p.string()); };
  EXPECT_EQ(free_download_path("/dl", "fresh.md", taken), "/dl/fresh.md");
  // "notes (1).md" is taken as well, so the count goes on to 2.
  EXPECT_EQ(free_download_path("/dl", "notes.md", taken), "/dl/notes (2).md");
  EXPECT_EQ(free_download_path("/dl", "README", taken), "/dl/README (1)");
  // The number goes before the last dot only, so ".txt" remains part of the stem.
  EXPECT_EQ(free_download_path("/dl", "Parlune CON.txt.md", taken), "/dl/Parlune CON.txt (1).md");
  // The name is cleaned before the search, so the result stays in /dl.
  EXPECT_EQ(free_download_path("/dl", "../notes.md", taken), "/dl/-notes.md");

  std::string stem(260, 'a');
  std::string first = safe_download_name(stem + ".md");
  // Marks the shortened name as taken, which forces a numbered one.
  present.insert("/dl/" + first);
  std::filesystem::path second = free_download_path("/dl", stem + ".md", taken).value();
  // The stem gives way to the number: 248 + 4 for " (1)" + 3 for ".md" = 255.
  EXPECT_EQ(second.filename().string(), std::string(248, 'a') + " (1).md");
  EXPECT_EQ(second.filename().string().size(), kMaxFileNameBytes);

  // a folder where every check fails ends the search instead of looping
  EXPECT_EQ(free_download_path("/dl", "x.md", [](const std::filesystem::path&) { return true; }), std::nullopt);
}
