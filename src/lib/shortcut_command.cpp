#include "lib/shortcut_command.h"

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <iterator>

namespace parlune::lib {
namespace {

constexpr std::string_view kActions = "push-to-talk, hands-free or paste-last";

std::optional<ShortcutAction> action_named(std::string_view name) {
  for (auto action : {ShortcutAction::PushToTalk, ShortcutAction::HandsFree, ShortcutAction::PasteLast})
    if (action_name(action) == name) return action;
  return std::nullopt;
}

std::optional<std::uint64_t> parse_ticks(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view action_name(ShortcutAction action) {
  switch (action) {
    case ShortcutAction::PushToTalk: return "push-to-talk";
    case ShortcutAction::HandsFree: return "hands-free";
    case ShortcutAction::PasteLast: return "paste-last";
  }
  return "push-to-talk";
}

Result<std::optional<ShortcutCommand>> parse_shortcut_command(const std::vector<std::string>& args) {
  std::optional<std::string> action;
  bool shortcut = false;
  int presses = 0;
  int releases = 0;
  std::optional<std::uint64_t> started_at;
  std::vector<std::string> others;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--shortcut" || arg.starts_with("--shortcut=")) {
      if (shortcut) return fail("--shortcut is given twice.");
      shortcut = true;
      if (arg != "--shortcut") {
        action = std::string(arg.substr(std::string_view("--shortcut=").size()));
      } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
        action = args[++i];
      }
    } else if (arg == "--press") {
      ++presses;
    } else if (arg == "--release") {
      ++releases;
    } else if (arg.starts_with(kStartedAtOption) && parse_ticks(arg.substr(kStartedAtOption.size()))) {
      started_at = parse_ticks(arg.substr(kStartedAtOption.size()));
    } else {
      others.emplace_back(arg);
    }
  }
  if (!shortcut && presses == 0 && releases == 0 && !started_at) return std::nullopt;
  if (!shortcut) {
    if (presses + releases > 0)
      return fail(fmt::format("{} belongs to --shortcut push-to-talk.", presses > 0 ? "--press" : "--release"));
    return fail(fmt::format("--shortcut needs an action: {}.", kActions));
  }
  if (!action || action->empty()) return fail(fmt::format("--shortcut needs an action: {}.", kActions));
  auto named = action_named(*action);
  if (!named) return fail(fmt::format("Unknown shortcut action \"{}\": use {}.", *action, kActions));
  if (!others.empty()) return fail(fmt::format("Unexpected argument \"{}\" beside --shortcut.", others.front()));
  ShortcutCommand command{*named, platform::ShortcutState::Pressed, started_at};
  if (*named == ShortcutAction::PushToTalk) {
    if (presses + releases == 0) return fail("--shortcut push-to-talk needs --press or --release.");
    if (presses + releases > 1) return fail("--shortcut push-to-talk takes one of --press and --release, once.");
    if (releases == 1) command.state = platform::ShortcutState::Released;
  } else if (presses + releases > 0) {
    return fail(fmt::format("--shortcut {} takes no --press or --release.", *action));
  }
  return command;
}

std::vector<std::string> with_start_time(const std::vector<std::string>& args, std::optional<std::uint64_t> started_at) {
  std::vector<std::string> out;
  for (const auto& arg : args)
    if (!arg.starts_with(kStartedAtOption)) out.push_back(arg);
  if (started_at) out.push_back(fmt::format("{}{}", kStartedAtOption, *started_at));
  return out;
}

std::optional<std::uint64_t> process_start_ticks() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which is in parentheses and may hold anything: state is
  // the 3rd field and the start time the 22nd.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(stat).substr(close + 1);
  for (int field = 3; field <= 22; ++field) {
    auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    auto end = rest.find(' ');
    std::string_view value = rest.substr(0, end);
    if (field == 22) return parse_ticks(value);
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

std::vector<ShortcutCommandRoad::Delivery> ShortcutCommandRoad::accept(const ShortcutCommand& command) {
  using platform::ShortcutState;
  switch (command.action) {
    case ShortcutAction::HandsFree: return {{command.action, ShortcutState::Pressed}};
    case ShortcutAction::PasteLast:
      return {{command.action, ShortcutState::Pressed}, {command.action, ShortcutState::Released}};
    case ShortcutAction::PushToTalk: break;
  }
  std::lock_guard lock(mutex_);
  const auto& at = command.started_at;
  if (command.state == ShortcutState::Pressed) {
    if (held_) return {};
    if (at && last_release_ && *at <= *last_release_) return {};
    held_ = true;
    held_since_ = at;
    return {{command.action, ShortcutState::Pressed}};
  }
  if (at && (!last_release_ || *at > *last_release_)) last_release_ = at;
  if (!held_ || (at && held_since_ && *at < *held_since_)) return {};
  held_ = false;
  held_since_.reset();
  changed_.notify_all();
  return {{command.action, ShortcutState::Released}};
}

bool ShortcutCommandRoad::push_to_talk_held() {
  std::lock_guard lock(mutex_);
  return held_;
}

void ShortcutCommandRoad::wait_released() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !held_; });
}

}  // namespace parlune::lib
