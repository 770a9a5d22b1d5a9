// The restart after an update: the program that starts, the arguments it gets, and the way back to
// the previous version when the new launcher cannot be started. The exec runs in a forked child.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bundles.h"
#include "common/relaunch.h"
#include "keys.h"
#include "support/temp_folder.h"
#include "updater/install_tree.h"

namespace fs = std::filesystem;
using namespace parlune;
using namespace parlune::updater;
using namespace parlune::updater_test;

namespace {

// A launcher that writes its version, argv[0] and its arguments, one a line, to $RELAUNCH_OUT.
Entry recording_launcher(const std::string& version) {
  return Entry{"parlune",
               "#!/bin/sh\n{ echo \"Parlune " + version + "\"; echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done; } > \"$RELAUNCH_OUT\"\n",
               AE_IFREG, 0755, ""};
}

void add(const fs::path& root, const std::string& version) {
  const fs::path bundle = root.parent_path() / (version + ".tar.gz");
  write_bundle(bundle, {recording_launcher(version)});
  ASSERT_TRUE(InstallTree(root).add_version(bundle, version, nullptr));
}

// Runs the relaunch in a child as the end of the program's run does, and answers what the started
// program wrote.
std::string relaunch_in_child(const fs::path& out, const std::string& program, const std::vector<std::string>& argv,
                              const std::function<void()>& on_failure, const std::string& fallback) {
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv("RELAUNCH_OUT", out.c_str(), 1);
    exec_relaunch(program, relaunch_arguments(argv, {"parlune"}, program), on_failure, fallback);
    _exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? read_text(out) : "exit status " + std::to_string(status);
}

const std::vector<std::string> kArgs = {"/home/u/.local/share/app/versions/0.4.33/parlune-desktop", "--minimized",
                                        "parlune://auth/callback?code=secret", "notes.txt", "PARLUNE:other",
                                        "https://parlune.app/x"};

TEST(Relaunch, StartsTheCurrentLauncherWithoutTheDeepLinks) {
  test::TempFolder temp("parlune-relaunch");
  const fs::path root = temp.path() / "app";
  fs::create_directories(root / "versions");
  add(root, "0.4.33");
  add(root, "0.4.34");
  InstallTree tree(root);
  ASSERT_TRUE(tree.switch_current("0.4.34"));
  const std::string launcher = tree.current_launcher().string();
  EXPECT_EQ(relaunch_in_child(temp.path() / "out", launcher, kArgs, nullptr, "/nonexistent/fallback"),
            "Parlune 0.4.34\n" + launcher + "\n--minimized\nnotes.txt\nhttps://parlune.app/x\n");
  EXPECT_EQ(tree.current_version(), "0.4.34");
}

TEST(Relaunch, ANewLauncherThatCannotStartPutsCurrentBackAndStartsThePreviousVersion) {
  test::TempFolder temp("parlune-relaunch");
  const fs::path root = temp.path() / "app";
  fs::create_directories(root / "versions");
  add(root, "0.4.33");
  add(root, "0.4.34");
  InstallTree tree(root);
  ASSERT_TRUE(tree.switch_current("0.4.34"));
  fs::remove(root / "versions" / "0.4.34" / "parlune");
  const std::string launcher = tree.current_launcher().string();
  // The fallback is the same launcher path, which `current` then resolves to the old version.
  EXPECT_EQ(relaunch_in_child(temp.path() / "out", launcher, kArgs,
                              [&] { (void)InstallTree(root).switch_current("0.4.33"); }, launcher),
            "Parlune 0.4.33\n" + launcher + "\n--minimized\nnotes.txt\nhttps://parlune.app/x\n");
  EXPECT_EQ(tree.current_version(), "0.4.33");
}

}  // namespace
