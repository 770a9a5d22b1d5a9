#include "insertion/shortcut_release.h"

#include <charconv>
#include <climits>

#include "common/runtime.h"

namespace parlune {
namespace {

// The length of the white-space character (Unicode White_Space) that `text` starts with, or 0.
size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  if (b(0) == ' ' || (b(0) >= 0x09 && b(0) <= 0x0D)) return 1;
  if (b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (b(0) == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

size_t trailing_space(std::string_view s) {
  for (size_t length = 1; length <= 3 && length <= s.size(); ++length)
    if (leading_space(s.substr(s.size() - length)) == length) return length;
  return 0;
}

std::string_view trim(std::string_view s) {
  while (size_t n = leading_space(s)) s.remove_prefix(n);
  while (size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

// A signed 32-bit decimal: an optional sign, then digits only.
std::optional<std::int32_t> parse_i32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  else if (s.size() > 1 && s.front() == '-' && s[1] == '-') return std::nullopt;
  if (s.empty() || (s.front() == '-' && s.size() == 1)) return std::nullopt;
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

struct NamedKey {
  std::string_view name;
  std::uint32_t key;
};
constexpr NamedKey kNamedKeys[] = {
    {"Up", platform::vk::kUp},         {"End", platform::vk::kEnd},          {"Home", platform::vk::kHome},
    {"Left", platform::vk::kLeft},     {"Down", platform::vk::kDown},        {"Space", platform::vk::kSpace},
    {"Right", platform::vk::kRight},   {"Enter", platform::vk::kReturn},     {"PageUp", platform::vk::kPrior},
    {"Insert", platform::vk::kInsert}, {"Delete", platform::vk::kDelete},    {"PageDown", platform::vk::kNext},
    {"Backspace", platform::vk::kBackspace},
};

}  // namespace

std::optional<std::uint32_t> parse_shortcut_main_key(std::string_view shortcut) {
  auto plus = shortcut.rfind('+');
  std::string_view piece = trim(plus == std::string_view::npos ? shortcut : shortcut.substr(plus + 1));
  if (piece.empty()) return std::nullopt;
  if (piece.size() == 1) {
    char c = piece[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<std::uint32_t>(c);
    return std::nullopt;
  }
  if (piece.front() == 'F') {
    if (auto n = parse_i32(piece.substr(1)); n && *n >= 1 && *n <= 24)
      return platform::vk::kF1 + static_cast<std::uint32_t>(*n - 1);
  }
  for (const auto& named : kNamedKeys)
    if (piece == named.name) return named.key;
  return std::nullopt;
}

bool wait_for_key_release(std::string_view shortcut, platform::KeyState& keys, WaitClock& clock) {
  auto key = parse_shortcut_main_key(shortcut);
  if (!key) return false;
  // A key this keyboard does not have cannot be watched.
  if (!keys.key_down(*key).has_value()) return false;
  // Watched from before the first wait, so a release in it is not missed.
  auto releases = keys.watch_releases();
  clock.sleep_for(SHORTCUT_FIRST_WAIT);
  // Once the key can no longer be read (the display went away) it counts as released.
  while (keys.key_down(*key).value_or(false)) {
    if (releases) {
      releases->wait(SHORTCUT_WATCH_RECHECK);
    } else {
      clock.sleep_for(SHORTCUT_POLL_INTERVAL);
    }
  }
  return true;
}

CommandResult wait_for_shortcut_release(std::string shortcut, platform::KeyState& keys) {
  try {
    auto done = TaskRuntime::global().blocking(
        [shortcut = std::move(shortcut), &keys] { return wait_for_key_release(shortcut, keys, system_wait_clock()); });
    return Json(done.get());
  } catch (...) {
    return Json(false);
  }
}

}  // namespace parlune
