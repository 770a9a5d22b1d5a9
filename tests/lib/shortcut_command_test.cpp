// The shortcuts by command line: what `parlune --shortcut ...` accepts and refuses, and how the
// running program orders the presses and releases that later launches hand it.
#include <gtest/gtest.h>

#include <future>

#include "lib/shortcut_command.h"
#include "support/child_process.h"
#include "support/wait_until.h"

namespace parlune::lib {
namespace {

using platform::ShortcutState;
using Args = std::vector<std::string>;

TEST(ShortcutCommandLine, ReadsTheActionsAndRefusesWhatIsWrong) {
  using enum ShortcutAction;
  struct Case {
    Args args;
    std::optional<ShortcutCommand> command;  // none: no shortcut command at all
    std::string error;                       // or the sentence of a wrong one
  } cases[] = {
      {{}, std::nullopt, ""},
      {{"parlune://auth/callback?code=x", "--nothing"}, std::nullopt, ""},
      {{"--shortcut", "push-to-talk", "--press"}, ShortcutCommand{PushToTalk, ShortcutState::Pressed, {}}, ""},
      {{"--release", "--shortcut", "push-to-talk"}, ShortcutCommand{PushToTalk, ShortcutState::Released, {}}, ""},
      {{"--shortcut=hands-free"}, ShortcutCommand{HandsFree, ShortcutState::Pressed, {}}, ""},
      {{"--shortcut", "paste-last", "--shortcut-started-at=4711"}, ShortcutCommand{PasteLast, ShortcutState::Pressed, 4711},
       ""},
      {{"--shortcut"}, std::nullopt, "--shortcut needs an action: push-to-talk, hands-free or paste-last."},
      {{"--shortcut", "--press"}, std::nullopt, "--shortcut needs an action: push-to-talk, hands-free or paste-last."},
      {{"--shortcut", "talk"}, std::nullopt, "Unknown shortcut action \"talk\": use push-to-talk, hands-free or paste-last."},
      {{"--shortcut", "Push-To-Talk", "--press"}, std::nullopt,
       "Unknown shortcut action \"Push-To-Talk\": use push-to-talk, hands-free or paste-last."},
      {{"--shortcut", "push-to-talk"}, std::nullopt, "--shortcut push-to-talk needs --press or --release."},
      {{"--shortcut", "push-to-talk", "--press", "--release"}, std::nullopt,
       "--shortcut push-to-talk takes one of --press and --release, once."},
      {{"--shortcut", "hands-free", "--press"}, std::nullopt, "--shortcut hands-free takes no --press or --release."},
      {{"--release"}, std::nullopt, "--release belongs to --shortcut push-to-talk."},
      {{"--shortcut", "paste-last", "parlune://x"}, std::nullopt, "Unexpected argument \"parlune://x\" beside --shortcut."},
      {{"--shortcut", "hands-free", "--shortcut", "paste-last"}, std::nullopt, "--shortcut is given twice."},
      {{"--shortcut", "hands-free", "--shortcut-started-at=soon"}, std::nullopt,
       "Unexpected argument \"--shortcut-started-at=soon\" beside --shortcut."},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    auto parsed = parse_shortcut_command(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.has_value()) << shown;
      EXPECT_EQ(parsed.error(), c.error) << shown;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << shown << parsed.error();
    EXPECT_EQ(*parsed, c.command) << shown;
  }
}

TEST(ShortcutCommandLine, TheLaunchAddsItsOwnStartInPlaceOfAGivenOne) {
  EXPECT_EQ(with_start_time({"parlune", "--shortcut", "hands-free", "--shortcut-started-at=1"}, 99),
            (Args{"parlune", "--shortcut", "hands-free", "--shortcut-started-at=99"}));
  EXPECT_EQ(with_start_time({"parlune", "--shortcut", "hands-free"}, std::nullopt), (Args{"parlune", "--shortcut", "hands-free"}));
  auto mine = process_start_ticks();
  ASSERT_TRUE(mine.has_value()) << "this process's start is not read from /proc/self/stat";
  // a process started later starts no earlier
  std::string out;
  ASSERT_EQ(parlune::test::run_program({"/bin/sh", "-c", "cut -d')' -f2- /proc/self/stat | cut -d' ' -f21"}, &out), 0);
  EXPECT_GE(std::stoull(out), *mine);
}

TEST(ShortcutCommandRoad, HoldsPushToTalkFromPressToReleaseInTheOrderTheLaunchesStarted) {
  using enum ShortcutAction;
  using D = ShortcutCommandRoad::Delivery;
  const D press{PushToTalk, ShortcutState::Pressed};
  const D release{PushToTalk, ShortcutState::Released};
  auto ptt = [](ShortcutState state, std::optional<std::uint64_t> at) { return ShortcutCommand{PushToTalk, state, at}; };
  const auto P = ShortcutState::Pressed;
  const auto R = ShortcutState::Released;
  struct Case {
    const char* name;
    std::vector<ShortcutCommand> arriving;
    std::vector<D> delivered;
  } cases[] = {
      {"a hold", {ptt(P, 10), ptt(R, 20)}, {press, release}},
      {"launches of unknown start, in arrival order", {ptt(P, {}), ptt(R, {}), ptt(P, {})}, {press, release, press}},
      {"a release with nothing held changes nothing", {ptt(R, 5)}, {}},
      {"a repeated press while held is one press", {ptt(P, 10), ptt(P, 11), ptt(R, 20)}, {press, release}},
      {"a tap whose release overtook its press leaves nothing held", {ptt(R, 20), ptt(P, 10)}, {}},
      {"the same tick counts as overtaken", {ptt(R, 20), ptt(P, 20), ptt(P, 30)}, {press}},
      {"an older tap's late release does not end a newer hold",
       {ptt(P, 30), ptt(R, 20), ptt(R, 40)},
       {press, release}},
      {"hands-free and paste-last",
       {{HandsFree, P, 1}, {PasteLast, P, 2}},
       {{HandsFree, P}, {PasteLast, P}, {PasteLast, R}}},
  };
  for (const auto& c : cases) {
    ShortcutCommandRoad road;
    std::vector<D> delivered;
    for (const auto& command : c.arriving)
      for (const auto& d : road.accept(command)) delivered.push_back(d);
    EXPECT_EQ(delivered, c.delivered) << c.name;
  }
}

TEST(ShortcutCommandRoad, TheReleaseWaitEndsWithTheRelease) {
  ShortcutCommandRoad road;
  road.wait_released();  // nothing held: at once
  road.accept({ShortcutAction::PushToTalk, ShortcutState::Pressed, 1});
  EXPECT_TRUE(road.push_to_talk_held());
  auto waited = std::async(std::launch::async, [&] { road.wait_released(); });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "released before the release";
  road.accept({ShortcutAction::HandsFree, ShortcutState::Pressed, 2});
  road.accept({ShortcutAction::PushToTalk, ShortcutState::Released, 3});
  EXPECT_EQ(waited.wait_for(parlune::test::kHangCeiling), std::future_status::ready);
  EXPECT_FALSE(road.push_to_talk_held());
}

}  // namespace
}  // namespace parlune::lib
