#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/shell/autostart_entry.h"
#include "platform/shell/desktop_entry.h"
#include "platform/shell/url_opener.h"
#include "support/temp_folder.h"

namespace parlune::shell {
namespace {
namespace fs = std::filesystem;

TEST(UrlOpener, ChecksAddressesBeforeOpening) {
  std::vector<std::string> scope{"mailto:*", "tel:*", "http://*", "https://*"};
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/path?q=1", true},
      {"http://example.com", true},
      {"HTTPS://example.com/", true},
      {"mailto:someone@example.com", true},
      {"tel:+15550100", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://example.com/\nX-Injected: 1", false},
      {"https://example.com/\tx", false},
      {"https://exa\x7fmple.com/", false},
      {"ftp://example.com/", false},
      {"data:text/html,hi", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_openable_url(c.url, scope).has_value(), c.allowed) << c.url;
  EXPECT_EQ(*check_openable_url("HTTPS://example.com/A", scope), "https://example.com/A");
  EXPECT_EQ(check_openable_url("file:///etc/passwd", scope).error(), "Not allowed to open url file:///etc/passwd");
}

TEST(Autostart, ExecIsQuotedByTheDesktopEntryRules) {
  struct Case {
    std::vector<std::string> argv;
    const char* exec;
  } cases[] = {
      {{"/usr/bin/parlune"}, "/usr/bin/parlune"},
      {{"/opt/My Apps/parlune"}, "\"/opt/My Apps/parlune\""},
      {{"/opt/a\"b/parlune"}, "\"/opt/a\\\\\"b/parlune\""},
      {{"/opt/$HOME/p"}, "\"/opt/\\\\$HOME/p\""},
      {{"/opt/100%/p"}, "/opt/100%%/p"},
      {{"/opt/back\\slash"}, "\"/opt/back\\\\\\\\slash\""},
      {{"/usr/bin/parlune", "--flag", ""}, "/usr/bin/parlune --flag \"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec(c.argv), c.exec) << c.argv[0];
}

TEST(Autostart, WritesReportsAndRemovesItsEntry) {
  parlune::test::TempFolder folder{"parlune-autostart"};
  const fs::path& root = folder.path();
  setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  AutostartEntry entry{"app.parlune.test", "Parlune", {"/opt/My Apps/parlune"}};
  EXPECT_EQ(*entry.path(), root / "autostart" / "app.parlune.test.desktop");
  EXPECT_FALSE(*entry.is_enabled());
  ASSERT_TRUE(entry.enable());
  EXPECT_TRUE(*entry.is_enabled());
  std::stringstream text;
  text << std::ifstream(*entry.path()).rdbuf();
  EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.str().find("\nExec=\"/opt/My Apps/parlune\"\n"), std::string::npos);
  ASSERT_TRUE(entry.enable());  // again: still one entry
  ASSERT_TRUE(entry.disable());
  EXPECT_FALSE(*entry.is_enabled());
  EXPECT_TRUE(entry.disable());  // an absent entry is no error
  unsetenv("XDG_CONFIG_HOME");
}

std::string read_text(const fs::path& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// The packaged entry with only its Exec line changed to what the program's own quoting makes.
std::string expected_entry(const std::string& exec) {
  std::string packaged = read_text(PARLUNE_PACKAGED_ENTRY);
  size_t at = packaged.find("\nExec=parlune %u\n");
  EXPECT_NE(at, std::string::npos) << "the packaged entry starts `parlune %u`";
  return packaged.replace(at, std::string("\nExec=parlune %u\n").size(), "\nExec=" + exec + " %u\n");
}

TEST(DesktopEntry, IsThePackagedEntryWithTheProgramQuotedInItsExecLine) {
  struct Case {
    const char* program;
    const char* exec;  // a "%" left single would be read as a field code
  } cases[] = {
      {"/usr/bin/parlune", "/usr/bin/parlune"},
      {"/opt/100%/parlune", "/opt/100%%/parlune"},
      {"/opt/My Apps/parlune", "\"/opt/My Apps/parlune\""},
      {"/opt/50% off/par$lune", "\"/opt/50%% off/par\\\\$lune\""},
  };
  std::string packaged = read_text(PARLUNE_PACKAGED_ENTRY);
  for (const auto& c : cases) {
    auto entry = desktop_entry_for(packaged, c.program);
    ASSERT_TRUE(entry) << c.program;
    EXPECT_EQ(*entry, expected_entry(c.exec)) << c.program;
  }
  EXPECT_EQ(desktop_entry_for("[Desktop Entry]\nName=Parlune\n", "/usr/bin/parlune").error(),
            "the packaged desktop entry has no Exec line");
}

TEST(DesktopEntry, InstallScriptWritesTheEntryForAPathWithAPercentSign) {
  parlune::test::TempFolder folder{"parlune-entry"};
  const fs::path& root = folder.path();
  fs::path program = root / "100% sure" / "parlune";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\n";
  fs::permissions(program, fs::perms::owner_all);
  std::string command = "env HOME='" + root.string() + "' XDG_DATA_HOME='" + (root / "data").string() +
                        "' XDG_CONFIG_HOME='" + (root / "config").string() + "' PARLUNE_DESKTOP_ENTRY_TOOL='" +
                        PARLUNE_DESKTOP_ENTRY_TOOL + "' bash '" + PARLUNE_INSTALL_SCRIPT + "' '" + program.string() +
                        "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  fs::path written = root / "data" / "applications" / "app.parlune.desktop.desktop";
  ASSERT_TRUE(fs::exists(written));
  EXPECT_EQ(read_text(written), expected_entry("\"" + (root / "100%% sure" / "parlune").string() + "\""));
}

}  // namespace
}  // namespace parlune::shell
