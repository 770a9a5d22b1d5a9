#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/shell/autostart_entry.h"
#include "platform/shell/url_opener.h"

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
  char tmpl[] = "/tmp/parlune-autostart-XXXXXX";
  fs::path root = mkdtemp(tmpl);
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
  fs::remove_all(root);
}

}  // namespace
}  // namespace parlune::shell
