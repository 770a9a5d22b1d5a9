// Text insertion end to end on the private desktop: the real X11 services, the GTK paste target and
// xclip as the other programs.
#include <gtest/gtest.h>

#include <future>

#include "desktop_support.h"
#include "insertion/copy_text.h"
#include "insertion/insertion_target.h"
#include "insertion/insertion_texts.h"
#include "insertion/shortcut_release.h"
#include "insertion/text_insertion.h"
#include "platform/x11/x11_desktop.h"

using namespace desktop_test;
using namespace parlune;
using namespace parlune::platform;
namespace texts = insertion_text;

namespace {

const std::string kDictated = "Grüße — 😀 line1\nline2";

struct Desktop {
  X11Desktop x11 = open_x11_desktop().value();
  std::unique_ptr<WindowSystem>& windows = x11.windows;
  std::unique_ptr<KeyState>& keys = x11.keys;
  std::unique_ptr<KeyboardFactory>& keyboard = x11.keyboard;
  std::unique_ptr<Clipboard>& clipboard = x11.clipboard;
  InsertionGate gate;
  InsertionServices services{*windows, *keys, *keyboard, *clipboard, system_wait_clock(), gate};

  // The restore thread uses the services until it frees the gate.
  ~Desktop() { wait_for_gate(); }
  bool wait_for_gate() { return gate.acquire(std::chrono::milliseconds(8000)).has_value(); }
  bool active(std::uint64_t window) {
    return wait_until([&] { return windows->active_window() == window; });
  }
};

// A target remembered while it had the focus, then another window in front of it.
struct Scene {
  TempFolder scratch;
  Desktop d;
  PasteTarget target{scratch, "target"};
  std::optional<PasteTarget> front;
  InsertionTarget remembered;
  Scene() {
    EXPECT_TRUE(d.active(target.window));
    EXPECT_EQ(remember_insertion_target(remembered, *d.windows), Json(true));
    front.emplace(scratch, "front");
    EXPECT_TRUE(d.active(front->window));
  }
  Result<void> insert(const std::string& text) { return insert_text(text, copy_insertion_target(remembered), d.services); }
  // A slow target: stopped while the keys wait in its queue, going on after `stall`.
  Result<void> insert_into_stalled_target(const std::string& text, std::chrono::milliseconds stall) {
    kill(target.process.pid(), SIGSTOP);
    std::thread resume([&] {
      std::this_thread::sleep_for(stall);
      kill(target.process.pid(), SIGCONT);
    });
    auto result = insert(text);
    resume.join();
    return result;
  }
  bool target_shows(const std::string& text) {
    return wait_until([&] { return target.text() == text; });
  }
};

bool thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    if (read_file(task.path() / "comm") == name + "\n") return true;
  return false;
}

TEST(InsertionOnTheDesktop, PastesIntoTheBackgroundTargetAndPutsTheTextBack) {
  Scene s;
  Child previous = own_clipboard_with_xclip(s.scratch, "previous");
  ASSERT_TRUE(s.insert(kDictated));
  EXPECT_TRUE(wait_until([] { return thread_named("parlune-cliprst"); })) << "the restore waits on its own thread";
  EXPECT_TRUE(s.target_shows(kDictated)) << s.target.text();
  EXPECT_EQ(s.d.windows->active_window(), s.target.window);
  ASSERT_TRUE(s.d.wait_for_gate());
  EXPECT_EQ(clipboard_as(), "previous");
}

// A target that handles the paste late (stopped here while the keys wait in its queue) still gets
// the dictated text: the old content goes back only after the text was fetched.
TEST(InsertionOnTheDesktop, ASlowTargetPastesTheDictatedTextNotTheOldClipboard) {
  Scene s;
  Child previous = own_clipboard_with_xclip(s.scratch, "previous");
  auto result = s.insert_into_stalled_target(kDictated, 2500ms);
  EXPECT_TRUE(result) << result.error();
  EXPECT_TRUE(s.target_shows(kDictated)) << s.target.text();
  ASSERT_TRUE(s.d.wait_for_gate());
  EXPECT_EQ(clipboard_as(), "previous");
}

// A target that never pastes (hung here) is not reported as done: the page keeps the text and says
// so, and the old content is back when the answer comes.
TEST(InsertionOnTheDesktop, ATargetThatNeverPastesGetsTheFailureText) {
  Scene s;
  Child previous = own_clipboard_with_xclip(s.scratch, "previous");
  kill(s.target.process.pid(), SIGSTOP);
  auto result = s.insert(kDictated);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), texts::kPasteNotFetched);
  EXPECT_TRUE(s.d.gate.acquire(0ms)) << "nothing left to wait for";
  EXPECT_EQ(clipboard_as(), "previous");
  kill(s.target.process.pid(), SIGCONT);
}

TEST(InsertionOnTheDesktop, PutsAnImageBackByteForByte) {
  Scene s;
  auto png = (s.scratch / "noise.png").string();
  shell_output("convert -seed 3 -size 500x400 xc:gray +noise Random " + png);
  std::string bytes = read_file(png);
  ASSERT_GT(bytes.size(), 300u * 1024);
  Child previous = own_clipboard_with_xclip(s.scratch, bytes, "image/png");
  ASSERT_TRUE(s.insert(kDictated));
  EXPECT_TRUE(s.target_shows(kDictated));
  ASSERT_TRUE(s.d.wait_for_gate());
  EXPECT_EQ(clipboard_as("image/png"), bytes);
}

TEST(InsertionOnTheDesktop, TypesWhenTheClipboardHoldsOnlyAnUnknownFormat) {
  Scene s;
  Child previous = own_clipboard_with_xclip(s.scratch, "opaque", "application/x-parlune-test");
  std::string mapping = shell_output("xmodmap -pke");
  ASSERT_TRUE(s.insert(kDictated));
  EXPECT_TRUE(s.target_shows(kDictated)) << s.target.text();
  EXPECT_TRUE(s.d.gate.acquire(0ms)) << "typing frees the gate when it ends";
  EXPECT_EQ(clipboard_as("application/x-parlune-test"), "opaque");
  EXPECT_TRUE(previous.running()) << "the owner never lost the clipboard";
  EXPECT_EQ(shell_output("xmodmap -pke"), mapping);
}

TEST(InsertionOnTheDesktop, WithoutAPreviousOwnerTheTextStaysAndNothingWaits) {
  Scene s;
  clear_clipboard(s.scratch);
  ASSERT_TRUE(s.insert(kDictated));
  EXPECT_TRUE(s.d.gate.acquire(200ms)) << "the next insertion is not held back";
  EXPECT_TRUE(s.target_shows(kDictated));
  EXPECT_EQ(clipboard_as(), kDictated);
}

TEST(InsertionOnTheDesktop, WhatTheUserCopiesDuringTheWaitIsKept) {
  Scene s;
  Child previous = own_clipboard_with_xclip(s.scratch, "previous");
  ASSERT_TRUE(s.insert(kDictated));
  EXPECT_TRUE(s.target_shows(kDictated));
  Child other = own_clipboard_with_xclip(s.scratch, "copied meanwhile");
  ASSERT_TRUE(s.d.wait_for_gate());
  EXPECT_EQ(clipboard_as(), "copied meanwhile");
}

TEST(InsertionOnTheDesktop, AHeldModifierFailsAfterTheWaitAndAReleasedOneGoesThrough) {
  Scene s;
  Child previous = own_clipboard_with_xclip(s.scratch, "previous");
  auto hand = s.d.keyboard->create().value();
  ASSERT_TRUE(hand->press(vk::kShift));
  auto start = std::chrono::steady_clock::now();
  auto held = s.insert(kDictated);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(hand->release(vk::kShift));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), texts::kModifiersHeld);
  EXPECT_GE(waited, 1500ms);
  EXPECT_EQ(s.target.text(), "");
  EXPECT_EQ(clipboard_as(), "previous");
  EXPECT_TRUE(previous.running());

  ASSERT_TRUE(hand->press(vk::kShift));
  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    (void)hand->release(vk::kShift);
  });
  auto released = s.insert(kDictated);
  releaser.join();
  EXPECT_TRUE(released) << released.error();
  EXPECT_TRUE(s.target_shows(kDictated));
}

TEST(InsertionOnTheDesktop, ATargetThatClosedIsReportedAndNothingIsTouched) {
  Scene s;
  Child previous = own_clipboard_with_xclip(s.scratch, "previous");
  s.target.process.stop();
  ASSERT_TRUE(wait_until([&] { return !s.d.windows->is_window(s.target.window); }));
  auto result = s.insert(kDictated);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), texts::kTargetClosed);
  EXPECT_EQ(s.d.windows->active_window(), s.front->window);
  EXPECT_EQ(clipboard_as(), "previous");
  EXPECT_TRUE(previous.running());
}

TEST(InsertionOnTheDesktop, TwoInsertionsBackToBackArriveInOrder) {
  Scene s;
  Child previous = own_clipboard_with_xclip(s.scratch, "previous");
  ASSERT_TRUE(s.insert("first "));
  auto second = std::async(std::launch::async, [&] { return s.insert("second"); });
  auto answer = second.get();
  EXPECT_TRUE(answer) << answer.error();
  EXPECT_TRUE(s.target_shows("first second")) << s.target.text();
  ASSERT_TRUE(s.d.wait_for_gate());
  EXPECT_EQ(clipboard_as(), "previous");
}

// A terminal whose shell writes every byte it receives to a file: xterm, or xfce4-terminal (VTE).
struct Terminal {
  std::filesystem::path out;
  Child process;
  std::uint64_t window = 0;
  Terminal(const TempFolder& scratch, const std::string& program) : out(scratch / (program + ".out")) {
    std::string shell = "stty raw -echo; exec cat > " + out.string();
    if (program == "xterm")
      process = Child({"env", "LANG=C.UTF-8", "xterm", "-u8", "-e", "sh", "-c", shell}, quiet());
    else
      process = Child({"env", "LANG=C.UTF-8", program, "--disable-server", "-x", "sh", "-c", shell}, quiet());
    // Ready once the shell is in raw mode and cat has its file.
    wait_until([&] { return std::filesystem::exists(out); });
    wait_until([&] {
      std::string id = shell_output("xdotool search --onlyvisible --pid " + std::to_string(process.pid()) + " 2>/dev/null");
      if (id.empty()) return false;
      window = std::stoull(id.substr(0, id.find('\n')));
      return true;
    }, 20s);
  }
  std::string text() const { return read_file(out); }
};

// The same dictation into a GTK field and into the two kinds of terminal: each gets exactly the
// text, and the clipboard is as it was afterwards.
TEST(InsertionOnTheDesktop, LandsInAGtkFieldAndInTerminals) {
  const std::string text = "Grüße — 😀 line1";
  for (const char* kind : {"gtk", "xterm", "xfce4-terminal"}) {
    SCOPED_TRACE(kind);
    TempFolder scratch;
    Desktop d;
    std::optional<PasteTarget> field;
    std::optional<Terminal> terminal;
    std::uint64_t window = 0;
    if (std::string(kind) == "gtk") {
      field.emplace(scratch, "field");
      window = field->window;
    } else {
      terminal.emplace(scratch, kind);
      window = terminal->window;
    }
    ASSERT_NE(window, 0u);
    shell_output("xdotool windowactivate --sync " + std::to_string(window));
    ASSERT_TRUE(d.active(window));
    InsertionTarget remembered;
    EXPECT_EQ(remember_insertion_target(remembered, *d.windows), Json(true));
    PasteTarget front(scratch, "front");
    ASSERT_TRUE(d.active(front.window));
    Child previous = own_clipboard_with_xclip(scratch, "previous");
    auto result = insert_text(text, copy_insertion_target(remembered), d.services);
    EXPECT_TRUE(result) << result.error();
    auto got = [&] { return field ? field->text() : terminal->text(); };
    EXPECT_TRUE(wait_until([&] { return got() == text; })) << got();
    ASSERT_TRUE(d.wait_for_gate());
    EXPECT_EQ(got(), text) << "exactly once";
    EXPECT_EQ(clipboard_as(), "previous");
  }
}

#ifdef CLIPBOARD_MANAGER_PATH
// A clipboard manager copies every new content as it appears (here a moment after the chord): that
// fetch is not the target's paste, so a slow target still pastes the dictated text; and at exit the
// manager takes the content over, so the user's clipboard outlives the program.
TEST(InsertionOnTheDesktop, AClipboardManagerNeitherHurriesTheRestoreNorLosesTheContentAtExit) {
  Scene s;
  auto log = s.scratch / "manager.log";
  Child manager({CLIPBOARD_MANAGER_PATH, "--log", log.string(), "--fetch-delay-ms", "100"}, quiet());
  ASSERT_TRUE(wait_until([&] { return read_file(log).find("ready") != std::string::npos; }));
  Child previous = own_clipboard_with_xclip(s.scratch, "previous");
  auto result = s.insert_into_stalled_target(kDictated, 2500ms);
  EXPECT_TRUE(result) << result.error();
  EXPECT_TRUE(s.target_shows(kDictated)) << s.target.text();
  EXPECT_NE(read_file(log).find("fetched " + std::to_string(kDictated.size())), std::string::npos)
      << "the manager did copy the dictated text: " << read_file(log);
  ASSERT_TRUE(s.d.wait_for_gate());
  EXPECT_EQ(clipboard_as(), "previous");

  // The program's last content, handed over before it goes.
  previous.stop();
  const std::string last = "the last copied text ✓";
  ASSERT_TRUE(copy_text(last, *s.d.clipboard));
  EXPECT_TRUE(s.d.clipboard->hand_over(5s));
  EXPECT_NE(read_file(log).find("saved " + last), std::string::npos) << read_file(log);
  s.d.clipboard.reset();  // the service ends with the program
  EXPECT_TRUE(wait_until([&] { return clipboard_as() == last; })) << clipboard_as();
}
#endif

TEST(ShortcutReleaseOnTheDesktop, AnswersOnlyAfterTheKeyIsLetGo) {
  Desktop d;
  auto hand = d.keyboard->create().value();
  ASSERT_TRUE(hand->press(vk::kSpace));
  auto wait = std::async(std::launch::async,
                         [&] { return wait_for_shortcut_release("CommandOrControl+Shift+Space", *d.keys); });
  EXPECT_EQ(wait.wait_for(400ms), std::future_status::timeout) << "pending while the key is held";
  ASSERT_TRUE(hand->release(vk::kSpace));
  ASSERT_EQ(wait.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(wait.get(), Json(true));
}

}  // namespace
