#pragma once
// Deterministic stand-ins for the desktop services, for unit tests of insertion and of the
// shortcut wait: a virtual clock, scripted windows, keys, keyboard and clipboard. Each records what
// was done to it in one shared log so a test can compare the order of steps.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/wait_clock.h"
#include "platform/desktop.h"

namespace parlune::fake {

using namespace std::chrono_literals;

struct EventLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Time passes only when someone sleeps. Hooks run when the virtual time reaches them.
class FakeWaitClock final : public WaitClock {
 public:
  time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      now_ += duration;
      slept_ += duration;
      for (auto it = hooks_.begin(); it != hooks_.end() && it->first <= now_;) {
        due.push_back(std::move(it->second));
        it = hooks_.erase(it);
      }
    }
    for (auto& hook : due) hook();
  }
  // Runs `hook` once the virtual time is `after` past now.
  void at(std::chrono::milliseconds after, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hooks_.emplace(now_ + after, std::move(hook));
  }
  std::chrono::milliseconds slept() {
    std::lock_guard lock(mutex_);
    return slept_;
  }
  std::chrono::milliseconds elapsed_since(time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
  }

 private:
  std::mutex mutex_;
  time_point now_{std::chrono::hours(1)};
  std::chrono::milliseconds slept_{0};
  std::multimap<time_point, std::function<void()>> hooks_;
};

struct FakeWindow {
  std::string title;
  std::optional<std::uint32_t> pid;
  std::string klass;
  platform::WindowType type = platform::WindowType::Normal;
};

class FakeWindowSystem final : public platform::WindowSystem {
 public:
  explicit FakeWindowSystem(EventLog* log = nullptr) : log_(log) {}
  std::map<platform::WindowId, FakeWindow> windows;
  std::optional<platform::WindowId> active;
  // activate(): refused with this text when set; otherwise the window becomes active after this
  // many further active_window() polls (never when negative).
  std::optional<std::string> refuse_activation;
  int polls_until_active = 0;
  int activations = 0;
  std::vector<platform::WindowId> own;  // this process's windows

  std::optional<platform::WindowId> active_window() override {
    std::lock_guard lock(mutex_);
    if (pending_ && polls_left_-- == 0) {
      active = pending_;
      pending_.reset();
    }
    return active;
  }
  bool is_window(platform::WindowId w) override { return windows.contains(w); }
  std::string window_title(platform::WindowId w) override { return find(w).title; }
  std::optional<std::uint32_t> window_pid(platform::WindowId w) override { return find(w).pid; }
  std::string window_class(platform::WindowId w) override { return find(w).klass; }
  platform::WindowType window_type(platform::WindowId w) override { return find(w).type; }
  std::vector<platform::WindowId> own_windows() override { return own; }
  Result<void> activate(platform::WindowId w) override {
    std::lock_guard lock(mutex_);
    ++activations;
    if (log_) log_->add(fmt::format("activate {}", w));
    if (refuse_activation) return fail(*refuse_activation);
    if (polls_until_active >= 0) {
      pending_ = w;
      polls_left_ = polls_until_active;
    }
    return {};
  }

 private:
  FakeWindow find(platform::WindowId w) {
    auto it = windows.find(w);
    return it == windows.end() ? FakeWindow{} : it->second;
  }
  std::mutex mutex_;
  EventLog* log_;
  std::optional<platform::WindowId> pending_;
  int polls_left_ = 0;
};

class FakeKeyState final : public platform::KeyState {
 public:
  std::set<std::uint32_t> down;
  std::set<std::uint32_t> missing;  // keys this keyboard does not have
  int queries = 0;
  std::optional<bool> key_down(std::uint32_t key) override {
    std::lock_guard lock(mutex_);
    ++queries;
    if (missing.contains(key)) return std::nullopt;
    return down.contains(key);
  }
  void set(std::uint32_t key, bool is_down) {
    std::lock_guard lock(mutex_);
    if (is_down) down.insert(key);
    else down.erase(key);
  }

 private:
  std::mutex mutex_;
};

// Each key event is logged as "press 0x11", "click 0x56", "release 0x11" or "type <text>". A step
// named in `failures` answers that error instead (after being logged).
struct FakeKeyboardScript {
  std::optional<std::string> create_failure;
  std::map<std::string, std::string> failures;
};

class FakeKeyboard final : public platform::KeyboardSimulator {
 public:
  FakeKeyboard(EventLog& log, FakeKeyboardScript& script) : log_(log), script_(script) {}
  Result<void> press(std::uint32_t k) override { return step(fmt::format("press 0x{:02X}", k)); }
  Result<void> release(std::uint32_t k) override { return step(fmt::format("release 0x{:02X}", k)); }
  Result<void> click(std::uint32_t k) override { return step(fmt::format("click 0x{:02X}", k)); }
  Result<void> type(std::string_view text) override { return step(fmt::format("type {}", text)); }

 private:
  Result<void> step(std::string line) {
    log_.add(line);
    if (auto it = script_.failures.find(line); it != script_.failures.end()) return fail(it->second);
    return {};
  }
  EventLog& log_;
  FakeKeyboardScript& script_;
};

class FakeKeyboardFactory final : public platform::KeyboardFactory {
 public:
  FakeKeyboardFactory(EventLog& log) : log_(log) {}
  FakeKeyboardScript script;
  Result<std::unique_ptr<platform::KeyboardSimulator>> create() override {
    log_.add("create keyboard");
    if (script.create_failure) return fail(*script.create_failure);
    return std::unique_ptr<platform::KeyboardSimulator>(new FakeKeyboard(log_, script));
  }

 private:
  EventLog& log_;
};

// A clipboard that holds text, an image, formats it cannot read, or nothing.
class FakeClipboard final : public platform::Clipboard {
 public:
  explicit FakeClipboard(EventLog& log) : log_(log) {}
  enum class Holds { Nothing, Text, Image, Other };
  Holds holds = Holds::Nothing;
  std::string text;
  platform::ClipboardImage image;
  bool reads_fail = false;      // another program keeps it locked: every read fails
  int occupied_writes = 0;      // this many writes answer "occupied" first
  std::optional<std::string> write_failure;  // every write fails with this (not occupied)
  platform::PasteFetch paste = platform::PasteFetch::Fetched;  // what wait_pasted answers
  std::function<void()> on_wait_pasted;
  std::optional<platform::WindowId> watched;  // the target of the last watch_paste
  std::chrono::milliseconds paste_settle{0};
  std::chrono::steady_clock::time_point paste_deadline{};
  bool primary = false;         // the last text write also offered PRIMARY
  bool handed_over = false;
  std::vector<std::string> writes;

  bool too_large = false;       // reads stop at the size limit

  platform::ClipboardRead<std::string> read_text() override {
    std::lock_guard lock(mutex_);
    if (too_large && holds != Holds::Nothing) return std::unexpected(platform::ClipboardError{false, "too large", true});
    if (reads_fail || holds != Holds::Text) return std::unexpected(platform::ClipboardError{false, "no text"});
    return text;
  }
  platform::ClipboardRead<platform::ClipboardImage> read_image() override {
    std::lock_guard lock(mutex_);
    if (too_large && holds != Holds::Nothing) return std::unexpected(platform::ClipboardError{false, "too large", true});
    if (reads_fail || holds != Holds::Image) return std::unexpected(platform::ClipboardError{false, "no image"});
    return image;
  }
  std::size_t count_formats() override {
    std::lock_guard lock(mutex_);
    return holds == Holds::Nothing ? 0 : 2;
  }
  std::expected<platform::ClipboardContentId, platform::ClipboardError> write_text(std::string t, bool with_primary) override {
    std::lock_guard lock(mutex_);
    log_.add((with_primary ? "write text and primary " : "write text ") + t);
    primary = with_primary;
    if (auto e = write_error()) return std::unexpected(*e);
    holds = Holds::Text;
    text = t;
    writes.push_back(t);
    return ++id_;
  }
  std::expected<platform::ClipboardContentId, platform::ClipboardError> write_image(platform::ClipboardImage i) override {
    std::lock_guard lock(mutex_);
    log_.add(fmt::format("write image {}x{}", i.width, i.height));
    if (auto e = write_error()) return std::unexpected(*e);
    holds = Holds::Image;
    image = std::move(i);
    writes.push_back("<image>");
    return ++id_;
  }
  void watch_paste(platform::ClipboardContentId id, platform::WindowId target) override {
    log_.add(fmt::format("watch paste {}", id));
    watched = target;
  }
  platform::PasteFetch wait_pasted(platform::ClipboardContentId id, std::chrono::milliseconds settle,
                                   std::chrono::steady_clock::time_point deadline) override {
    log_.add(fmt::format("wait pasted {}", id));
    paste_settle = settle;
    paste_deadline = deadline;
    if (on_wait_pasted) on_wait_pasted();
    return paste;
  }
  bool hand_over(std::chrono::milliseconds) override {
    log_.add("hand over");
    handed_over = true;
    return true;
  }
  // Another program copies text.
  void copy_elsewhere(std::string t) {
    std::lock_guard lock(mutex_);
    holds = Holds::Text;
    text = std::move(t);
  }

 private:
  std::optional<platform::ClipboardError> write_error() {
    if (occupied_writes > 0) {
      --occupied_writes;
      return platform::ClipboardError{true, "The clipboard is held open by another program."};
    }
    if (write_failure) return platform::ClipboardError{false, *write_failure};
    return std::nullopt;
  }
  std::mutex mutex_;
  EventLog& log_;
  platform::ClipboardContentId id_ = 0;
};

}  // namespace parlune::fake
