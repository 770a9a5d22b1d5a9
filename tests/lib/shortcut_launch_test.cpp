// A later launch with a shortcut command, the real program against a running one on a session bus
// of the test's own: a wrong command line ends it at once with a clear line and hands nothing
// over; a right one is handed over with the launch's start and ends it with exit code 0.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "common/build_settings.h"
#include "lib/shortcut_command.h"
#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/temp_folder.h"

namespace parlune::lib {
namespace {

using platform::ShortcutState;
using Args = std::vector<std::string>;

[[maybe_unused]] auto* const bus_environment = ::testing::AddGlobalTestEnvironment(new parlune::test::PrivateBus);

// The program as a later launch finds it running: the application's name on the session bus,
// taking the command lines handed over and answering each with exit code 0.
class RunningProgram {
 public:
  RunningProgram() {
    std::promise<bool> registered;
    auto ready = registered.get_future();
    thread_ = std::thread([this, &registered] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      GApplication* app = g_application_new(build::kIdentifier, G_APPLICATION_HANDLES_COMMAND_LINE);
      g_signal_connect(app, "command-line", G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer data) -> int {
                         auto* self = static_cast<RunningProgram*>(data);
                         int argc = 0;
                         char** argv = g_application_command_line_get_arguments(line, &argc);
                         std::lock_guard lock(self->mutex_);
                         self->handed_.emplace_back(argv, argv + argc);
                         g_strfreev(argv);
                         return 0;
                       }),
                       this);
      bool ok = g_application_register(app, nullptr, nullptr) && !g_application_get_is_remote(app);
      loop_ = g_main_loop_new(context, FALSE);
      registered.set_value(ok);
      if (ok) g_main_loop_run(loop_);
      g_object_unref(app);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    registered_ = ready.get();
  }
  ~RunningProgram() {
    while (!loop_) std::this_thread::yield();
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool registered() const { return registered_; }
  std::vector<Args> handed() {
    std::lock_guard lock(mutex_);
    return handed_;
  }

 private:
  std::thread thread_;
  std::atomic<GMainLoop*> loop_{nullptr};
  bool registered_ = false;
  std::mutex mutex_;
  std::vector<Args> handed_;
};

struct Launch {
  int code = -1;
  std::string stderr_text;
};

// Runs the program with `args` to its end.
Launch launch(const Args& args) {
  parlune::test::TempFolder folder("parlune-shortcut-launch");
  Args argv{PARLUNE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  parlune::test::ChildOptions options;
  options.files = {{1, "/dev/null"}, {2, (folder.path() / "stderr").string()}};
  // The toolkit's accessibility bridge would have the private bus start a launcher of its own.
  options.environment = parlune::test::environment_with("NO_AT_BRIDGE", "1");
  parlune::test::ChildProcess child(argv, options);
  Launch out;
  out.code = child.wait();
  std::ifstream in(folder.path() / "stderr");
  out.stderr_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return out;
}

TEST(ShortcutLaunch, AWrongCommandEndsWithExitCode2AndOneLineWithoutHandingAnythingOver) {
  RunningProgram running;
  ASSERT_TRUE(running.registered());
  struct Case {
    Args args;
    std::string line;
  } cases[] = {
      {{"--shortcut", "talk"}, "parlune: Unknown shortcut action \"talk\": use push-to-talk, hands-free or paste-last.\n"},
      {{"--shortcut", "push-to-talk"}, "parlune: --shortcut push-to-talk needs --press or --release.\n"},
      {{"--shortcut"}, "parlune: --shortcut needs an action: push-to-talk, hands-free or paste-last.\n"},
  };
  for (const auto& c : cases) {
    auto ended = launch(c.args);
    EXPECT_EQ(ended.code, 2) << c.line;
    EXPECT_EQ(ended.stderr_text, c.line);
  }
  EXPECT_TRUE(running.handed().empty()) << "a wrong command line reached the running program";
}

TEST(ShortcutLaunch, ARightCommandIsHandedToTheRunningProgramWithTheLaunchsStart) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the launch opens the toolkit's display";
  RunningProgram running;
  ASSERT_TRUE(running.registered());
  auto ended = launch({"--shortcut", "push-to-talk", "--release"});
  EXPECT_EQ(ended.code, 0) << ended.stderr_text;
  auto handed = running.handed();
  ASSERT_EQ(handed.size(), 1u);
  ASSERT_EQ(handed[0].size(), 5u);
  EXPECT_EQ((Args(handed[0].begin() + 1, handed[0].begin() + 4)), (Args{"--shortcut", "push-to-talk", "--release"}));
  EXPECT_TRUE(std::regex_match(handed[0][4], std::regex("--shortcut-started-at=[0-9]+"))) << handed[0][4];
  auto command = parse_shortcut_command(Args(handed[0].begin() + 1, handed[0].end()));
  ASSERT_TRUE(command && *command);
  EXPECT_EQ((*command)->state, ShortcutState::Released);
}

}  // namespace
}  // namespace parlune::lib
