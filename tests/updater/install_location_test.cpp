/*
 * Checks how a program path is recognised as an installed copy, where the install root and its
 * launcher lie, and how desktop entries naming a version folder are rewritten to name the launcher
 * below `current`. Tests that need real files and links build a small install tree in a temporary
 * folder, while the others compare literal paths and texts. The install root comes from
 * environment variables, so tests that change those must put them back or unset them before they
 * return, because the setting holds for the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/shell/autostart_entry.h"
#include "support/temp_folder.h"
#include "updater/install_location.h"

namespace parlune::updater {
namespace {
namespace fs = std::filesystem;

// An output stream does not create missing folders, so the parents come first. The file gets no
// execute permission; these tests look at paths and never start it.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n";
}

// Reads in binary so the comparison covers the exact bytes. The temporary stream lives until the
// end of the full expression, so its buffer is still open while it is copied.
std::string read_text(const fs::path& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// An install tree: versions/0.4.33 and versions/0.4.34.partial, `current` -> versions/0.4.33.
fs::path make_install(const fs::path& root) {
  touch(root / "versions" / "0.4.33" / "parlune-desktop");
  touch(root / "versions" / "0.4.34.partial" / "parlune-desktop");
  // The relative target is resolved from the folder holding the link, so `current` still leads to
  // versions/0.4.33 when the tree is reached by another path, such as linked-data below.
  fs::create_directory_symlink("versions/0.4.33", root / "current");
  return root;
}

TEST(InstallLocation, TellsAnInstalledCopyFromOneRunningElsewhere) {
  test::TempFolder folder{"parlune-install"};
  fs::path root = make_install(folder.path() / "data" / "app.parlune.test" / "app");
  touch(folder.path() / "build" / "parlune");
  // Gives the same tree a second path, so a plain text comparison of the program path with `root`
  // would not match.
  fs::create_directory_symlink(folder.path() / "data", folder.path() / "linked-data");
  struct Case {
    fs::path exe;
    const char* version;  // nullptr: not an installed copy
  } cases[] = {
      {root / "versions/0.4.33/parlune-desktop", "0.4.33"},
      {root / "current/parlune-desktop", "0.4.33"},  // started through the link
      {folder.path() / "linked-data/app.parlune.test/app/versions/0.4.33/parlune-desktop", "0.4.33"},
      {root / "versions/0.4.34.partial/parlune-desktop", nullptr},  // an unpack in progress
      {root / "versions/0.4.33", nullptr},                          // the folder, not a program in it
      {root / "versions/../elsewhere/parlune-desktop", nullptr},
      {root / "parlune-desktop", nullptr},
      {folder.path() / "build/parlune", nullptr},
      {"/usr/bin/parlune", nullptr},
  };
  for (const auto& c : cases) {
    auto copy = installed_copy_at(c.exe, root);
    if (!c.version) {
      EXPECT_FALSE(copy) << c.exe;
      continue;
    }
    // An assertion that ends the test, since the lines below dereference the result.
    ASSERT_TRUE(copy) << c.exe;
    EXPECT_EQ(copy->version, c.version) << c.exe;
    // The folder is expected below `root` as the caller spelled it, even when the program was
    // named through a link: current/parlune-desktop and the linked-data path both give
    // root/versions/0.4.33.
    EXPECT_EQ(copy->version_dir, root / "versions" / c.version) << c.exe;
  }
  // without the `current` link nothing there counts as an install
  fs::remove(root / "current");
  // Removing the link leaves its target alone, so the same program file that counted as installed
  // in the first case is still there; the link is the only difference.
  EXPECT_FALSE(installed_copy_at(root / "versions/0.4.33/parlune-desktop", root));
}

TEST(InstallLocation, InstallRootFollowsTheDataHome) {
  // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_DATA_HOME", "/tmp/parlune-data", 1);
  EXPECT_EQ(*install_root("app.parlune.test"), fs::path("/tmp/parlune-data/app.parlune.test/app"));
  EXPECT_EQ(launcher_of("/tmp/parlune-data/app.parlune.test/app"), fs::path("/tmp/parlune-data/app.parlune.test/app/current/parlune"));
  setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
  setenv("HOME", "/tmp/parlune-home", 1);
  // A relative XDG_DATA_HOME is passed over, so the root falls back to .local/share below HOME.
  EXPECT_EQ(*install_root("app.parlune.test"), fs::path("/tmp/parlune-home/.local/share/app.parlune.test/app"));
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", home.c_str(), 1);
}

// Each path holds something the quoting must carry through: spaces, a double quote, a dollar sign,
// a percent sign, a backslash or a backtick. The " %u" added after the quoted program must come
// back as `rest`, leading space included, which shows that reading stops exactly where the program
// ends.
TEST(InstallLocation, ExecProgramReadsBackWhatTheQuotingWrote) {
  for (const char* program : {"/usr/bin/parlune", "/opt/My Apps/parlune", "/opt/a\"b/p", "/opt/$HOME/p", "/opt/100%/p",
                              "/opt/back\\slash/p", "/opt/50% off/par`lune"}) {
    auto read = shell::desktop_exec_program(shell::desktop_exec({program}) + " %u");
    ASSERT_TRUE(read) << program;
    EXPECT_EQ(read->program, program);
    EXPECT_EQ(read->rest, " %u") << program;
  }
  EXPECT_FALSE(shell::desktop_exec_program("\"/opt/unclosed %u"));
  EXPECT_FALSE(shell::desktop_exec_program(""));
}

TEST(InstallLocation, EntriesNamingAVersionFolderAreRepointedAtTheLauncher) {
  const fs::path root = "/home/a user/.local/share/app.parlune.test/app";
  // Quoted because the root holds a space; the rewritten Exec line must carry the quotes too.
  const std::string launcher = "\"/home/a user/.local/share/app.parlune.test/app/current/parlune\"";
  struct Case {
    std::string entry;
    std::optional<std::string> repointed;
  } cases[] = {
      {"[Desktop Entry]\nName=Parlune\nExec=\"/home/a user/.local/share/app.parlune.test/app/versions/0.4.33/parlune-desktop\"\nTerminal=false\n",
       "[Desktop Entry]\nName=Parlune\nExec=" + launcher + "\nTerminal=false\n"},
      {"[Desktop Entry]\nExec=\"/home/a user/.local/share/app.parlune.test/app/versions/0.4.33/parlune\" %u\nMimeType=x-scheme-handler/parlune;",
       "[Desktop Entry]\nExec=" + launcher + " %u\nMimeType=x-scheme-handler/parlune;"},
      // already the launcher, another install, a system path: left as they are
      {"[Desktop Entry]\nExec=" + launcher + " %u\n", std::nullopt},
      {"[Desktop Entry]\nExec=\"/home/a user/.local/share/other/app/versions/0.4.33/parlune\"\n", std::nullopt},
      {"[Desktop Entry]\nExec=/usr/bin/parlune %u\n", std::nullopt},
      {"[Desktop Entry]\nExec=\"/home/a user/.local/share/app.parlune.test/app/versions\"\n", std::nullopt},
      {"[Desktop Entry]\nName=Parlune\n", std::nullopt},
  };
  // The whole text is compared, so everything outside the program must survive: the second entry
  // keeps its " %u" and still ends without a newline. No value means there is nothing to rewrite,
  // which includes an entry naming the versions folder itself.
  for (const auto& c : cases) EXPECT_EQ(repointed_entry(c.entry, root), c.repointed) << c.entry;
}

TEST(InstallLocation, StartRewritesTheUsersEntriesThatNameAVersionFolder) {
  test::TempFolder folder{"parlune-entries"};
  setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
  fs::path root = make_install(folder.path() / "data" / "app.parlune.test" / "app");
  fs::path autostart = folder.path() / "config/autostart/app.parlune.test.desktop";
  fs::path links = folder.path() / "data/applications/app.parlune.test.desktop";
  fs::path other = folder.path() / "data/applications/other.desktop";
  // The old entries name parlune-desktop in a version folder, while the rewritten ones name
  // current/parlune, so both the folder and the program name change.
  std::string old_exec = "Exec=" + shell::desktop_exec({(root / "versions/0.4.33/parlune-desktop").string()});
  for (const auto& [path, text] : {std::pair{autostart, "[Desktop Entry]\n" + old_exec + "\n"},
                                   std::pair{links, "[Desktop Entry]\n" + old_exec + " %u\n"},
                                   std::pair{other, "[Desktop Entry]\n" + old_exec + "\n"}}) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // Gets only the application id, so the install root and both entry folders have to be found
  // through the two variables set above.
  repoint_entries("app.parlune.test");
  std::string exec = "Exec=" + shell::desktop_exec({(root / "current/parlune").string()});
  EXPECT_EQ(read_text(autostart), "[Desktop Entry]\n" + exec + "\n");
  EXPECT_EQ(read_text(links), "[Desktop Entry]\n" + exec + " %u\n");
  // This entry names the same versioned program as the others, so its Exec line alone would
  // qualify; it is left alone because its file is not named after the application id.
  EXPECT_EQ(read_text(other), "[Desktop Entry]\n" + old_exec + "\n");  // not the program's
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace parlune::updater
