#pragma once
// The shortcuts by command line, for desktops whose own key bindings run a command where the
// program's shortcuts cannot be bound over every window:
//
//   parlune --shortcut push-to-talk --press     (on the key's press)
//   parlune --shortcut push-to-talk --release   (on its release)
//   parlune --shortcut hands-free               (starts or ends a hands-free dictation)
//   parlune --shortcut paste-last               (inserts the last dictation again)
//
// The launch hands its command line to the running program over the single-instance hand-over and
// ends; the running program gives the page the action as the shortcut's own press and release.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/key_grab.h"

namespace parlune::lib {

enum class ShortcutAction { PushToTalk, HandsFree, PasteLast };

// "push-to-talk", "hands-free", "paste-last": the names on the command line and in the page's event.
std::string_view action_name(ShortcutAction action);

struct ShortcutCommand {
  ShortcutAction action = ShortcutAction::PushToTalk;
  // Push-to-talk's --press or --release; the other two are a press.
  platform::ShortcutState state = platform::ShortcutState::Pressed;
  // When the launch that sent it started (clock ticks since boot): a press and a release started
  // moments apart may reach the running program in the other order. None when unknown.
  std::optional<std::uint64_t> started_at;
  friend bool operator==(const ShortcutCommand&, const ShortcutCommand&) = default;
};

// The option a launch adds to its command line for the running program: its start, in ticks.
inline constexpr std::string_view kStartedAtOption = "--shortcut-started-at=";

// The event the page gets for an action: {"action": "push-to-talk", "state": "Pressed"}.
inline constexpr std::string_view kShortcutActionEvent = "parlune://shortcut-action";
// The event the page gets when the desktop took a bound shortcut back: {"shortcut", "reason"}.
inline constexpr std::string_view kShortcutWithdrawnEvent = "parlune://shortcut-withdrawn";

// The shortcut command in `args` (the command line after the program's name): none when it names
// none (no --shortcut, --press or --release), or the sentence for one that is wrong: an unknown or
// missing action, a missing or misplaced --press or --release, or any other argument beside it.
Result<std::optional<ShortcutCommand>> parse_shortcut_command(const std::vector<std::string>& args);

// The arguments (argv[0] first) a launch with a shortcut command hands over: its own, with its
// start in ticks (`started_at`, when known) in place of any such option it was given.
std::vector<std::string> with_start_time(const std::vector<std::string>& args, std::optional<std::uint64_t> started_at);

// This process's start in clock ticks since boot (/proc/self/stat); none when it cannot be read.
std::optional<std::uint64_t> process_start_ticks();

// The running program's side: push-to-talk is held from a press to its release.
class ShortcutCommandRoad {
 public:
  struct Delivery {
    ShortcutAction action;
    platform::ShortcutState state;
    friend bool operator==(const Delivery&, const Delivery&) = default;
  };

  // What the page gets for a command, in order: push-to-talk's press and release as they come,
  // except a press while one is held, a press whose launch started no later than a release already
  // taken (that release overtook it), and a release with nothing held or older than the held
  // press; hands-free's press; paste-last's press and release.
  std::vector<Delivery> accept(const ShortcutCommand& command);

  bool push_to_talk_held();
  // Returns once push-to-talk is not held by a command (at once when it is not).
  void wait_released();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::optional<std::uint64_t> held_since_;
  std::optional<std::uint64_t> last_release_;
};

}  // namespace parlune::lib
