// Insertion target, text insertion and the shortcut wait on the deterministic fakes: every release
// path of the gate, the clipboard outcomes, the chord, and the accelerator parser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "insertion/copy_text.h"
#include "insertion/insertion_target.h"
#include "insertion/insertion_texts.h"
#include "insertion/shortcut_release.h"
#include "insertion/text_insertion.h"
#include "platform/fake/x11_fakes.h"

using namespace parlune;
using namespace parlune::fake;
using platform::WindowType;
namespace vk = platform::vk;
namespace texts = insertion_text;

namespace {

constexpr platform::WindowId kEditor = 0x400001;
constexpr platform::WindowId kOther = 0x500001;

bool gate_free(InsertionGate& gate) { return gate.acquire(0ms).has_value(); }

bool logged(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

// ---------------------------------------------------------------- accelerator parser

TEST(ShortcutParser, FindsTheMainKeyOfAnAccelerator) {
  struct Case {
    const char* shortcut;
    std::optional<std::uint32_t> key;
  } cases[] = {
      {"CommandOrControl+Shift+Space", 0x20},
      {"CommandOrControl+Alt+V", 0x56},
      {"CommandOrControl+Alt+v", 0x56},
      {"Ctrl+7", 0x37},
      {"Alt+F5", 0x74},
      {"Alt+F05", 0x74},
      {"Alt+F1", 0x70},
      {"Alt+F24", 0x87},
      {"Alt+F+5", 0x35},  // the last piece is "5"
      {"Alt+F0", std::nullopt},
      {"Alt+F25", std::nullopt},
      {"Alt+F-1", std::nullopt},
      {"Alt+F99999999999", std::nullopt},
      {"Alt+Fx", std::nullopt},
      {"Alt+F", 0x46},  // one byte: the letter F
      {"Ctrl+ Space ", 0x20},
      {"Ctrl+\u3000Space\u00A0", 0x20},  // Unicode white space is trimmed too
      {"Ctrl+", std::nullopt},
      {"", std::nullopt},
      {"Ctrl+space", std::nullopt},
      {"Ctrl+f5", std::nullopt},
      {"Ctrl+Tab", std::nullopt},
      {"Ctrl+Escape", std::nullopt},
      {"Ctrl+-", std::nullopt},
      {"Ctrl+ü", std::nullopt},
      {"Space", 0x20},
      {"Alt+Up", 0x26}, {"Alt+Down", 0x28}, {"Alt+Left", 0x25}, {"Alt+Right", 0x27},
      {"Alt+Home", 0x24}, {"Alt+End", 0x23}, {"Alt+PageUp", 0x21}, {"Alt+PageDown", 0x22},
      {"Alt+Insert", 0x2D}, {"Alt+Delete", 0x2E}, {"Alt+Enter", 0x0D}, {"Alt+Backspace", 0x08},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_shortcut_main_key(c.shortcut), c.key) << '"' << c.shortcut << '"';
}

TEST(ShortcutWait, WaitsFirstThenPollsUntilTheKeyIsUp) {
  struct Case {
    const char* name;
    const char* shortcut;
    std::optional<std::chrono::milliseconds> release_after;  // none: never down
    bool missing_key;
    bool answer;
    std::chrono::milliseconds min_wait, max_wait;
  } cases[] = {
      {"no key to watch", "Ctrl+Tab", std::nullopt, false, false, 0ms, 0ms},
      {"key the keyboard lacks", "Ctrl+F24", std::nullopt, true, false, 0ms, 0ms},
      {"already up", "Ctrl+Space", std::nullopt, false, true, 35ms, 35ms},
      {"held 500 ms", "Ctrl+Space", 500ms, false, true, 500ms, 500ms + 12ms},
      {"held ten minutes", "Ctrl+Space", 600000ms, false, true, 600000ms, 600000ms + 12ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWaitClock clock;
    FakeKeyState keys;
    auto key = parse_shortcut_main_key(c.shortcut).value_or(0);
    if (c.missing_key) keys.missing.insert(key);
    if (c.release_after) {
      keys.set(key, true);
      clock.at(*c.release_after, [&] { keys.set(key, false); });
    }
    EXPECT_EQ(wait_for_key_release(c.shortcut, keys, clock), c.answer);
    EXPECT_GE(clock.slept(), c.min_wait);
    EXPECT_LE(clock.slept(), c.max_wait);
  }
}

TEST(ShortcutWait, TheCommandAnswersThroughTheBlockingPool) {
  FakeKeyState keys;
  EXPECT_EQ(wait_for_shortcut_release("Ctrl+Space", keys), Json(true));
  EXPECT_EQ(wait_for_shortcut_release("Ctrl+", keys), Json(false));
}

// ---------------------------------------------------------------- insertion target

TEST(InsertionTargetRules, RememberTakesAnyWindowFollowOnlyEligibleOnes) {
  const auto me = static_cast<std::uint32_t>(getpid());
  struct Case {
    const char* name;
    std::optional<FakeWindow> active;  // none: no active window
    bool eligible;
  } cases[] = {
      {"no active window", std::nullopt, false},
      {"text editor", FakeWindow{"notes", 4242, "Gedit"}, true},
      {"our own window", FakeWindow{"Parlune", me, "Parlune"}, false},
      {"a panel", FakeWindow{"panel", 77, "Tint2", WindowType::Dock}, false},
      {"the desktop", FakeWindow{"desktop", 78, "Pcmanfm", WindowType::Desktop}, false},
      {"a shell class", FakeWindow{"", 79, "Shell_TrayWnd"}, false},
      {"a shell class in other letter case", FakeWindow{"", 79, "progman"}, true},
      {"no process id and no class", FakeWindow{"", std::nullopt, ""}, true},
      {"a dialog", FakeWindow{"Save", 4242, "Gedit", WindowType::Other}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindowSystem windows;
    windows.windows[kOther] = FakeWindow{"other", 5, "Other"};
    if (c.active) {
      windows.windows[kEditor] = *c.active;
      windows.active = kEditor;
    }
    const std::optional<platform::WindowId> active = c.active ? std::optional(kEditor) : std::nullopt;

    InsertionTarget target;
    target.window = kOther;
    EXPECT_EQ(remember_insertion_target(target, windows), Json(c.active.has_value()));
    EXPECT_EQ(copy_insertion_target(target), active) << "remember stores whatever is active";

    for (bool reset : {false, true}) {
      SCOPED_TRACE(reset ? "reset" : "keep");
      target.window = kOther;
      bool expected_answer = c.eligible || !reset;
      auto expected_stored = c.eligible ? active : (reset ? std::nullopt : std::optional(kOther));
      EXPECT_EQ(follow_insertion_target(reset, target, windows), Json(expected_answer));
      EXPECT_EQ(copy_insertion_target(target), expected_stored);
      // Nothing stored and not eligible: the answer says so.
      target.window.reset();
      EXPECT_EQ(follow_insertion_target(reset, target, windows), Json(c.eligible));
    }
  }
}

// ---------------------------------------------------------------- text insertion

// An insertion's world: an editor that is the remembered target, and a second window in front.
struct World {
  EventLog log;
  FakeWaitClock clock;
  FakeWindowSystem windows{&log};
  FakeKeyState keys;
  FakeKeyboardFactory keyboard{log};
  FakeClipboard clipboard{log};
  InsertionGate gate;
  std::optional<std::string> thread_failure;  // the restore thread cannot be started
  std::vector<std::string> thread_names;
  InsertionServices services{windows, keys, keyboard, clipboard, clock, gate,
                             [this](const char* name, std::function<void()> task) -> Result<void> {
                               thread_names.push_back(name);
                               if (thread_failure) return fail(*thread_failure);
                               task();  // runs at once, so the outcome is known on return
                               return {};
                             }};
  World() {
    windows.windows[kEditor] = FakeWindow{"notes", 4242, "Gedit"};
    windows.windows[kOther] = FakeWindow{"browser", 4343, "Browser"};
    windows.active = kOther;
    clipboard.holds = FakeClipboard::Holds::Text;
    clipboard.text = "previous";
  }
  Result<void> insert(const std::string& text = "dictated") { return insert_text(text, kEditor, services); }
};

TEST(TextInsertion, PastesIntoTheRememberedWindowAndRestoresTheClipboard) {
  World w;
  auto start = w.clock.now();
  ASSERT_TRUE(w.insert());
  auto log = w.log.all();
  std::vector<std::string> expected{
      "activate 4194305", "create keyboard", "write text dictated", "watch paste 1", "press 0x11", "click 0x56",
      "release 0x11",     "wait pasted 1",   "write text previous",
  };
  EXPECT_EQ(log, expected);
  EXPECT_EQ(w.clipboard.text, "previous");
  EXPECT_EQ(w.thread_names, std::vector<std::string>{"parlune-cliprst"});
  EXPECT_TRUE(gate_free(w.gate));
  // 35 ms settle after the focus came back, 20 ms before the chord, 1.5 s before the restore.
  EXPECT_GE(w.clock.elapsed_since(start), 35ms + 20ms + 1500ms);
  EXPECT_EQ(w.clipboard.watched, kEditor) << "only the target's fetches count";
  EXPECT_EQ(w.clipboard.paste_deadline - start, 35ms + 20ms + 5000ms) << "the wait for the fetch ends 5 s after the paste";
  EXPECT_EQ(w.clipboard.paste_settle, 300ms);
  EXPECT_FALSE(w.clipboard.primary) << "an ordinary window pastes the clipboard";
}

TEST(TextInsertion, ATargetAlreadyInFrontIsNeitherActivatedNorWaitedFor) {
  World w;
  w.windows.active = kEditor;
  w.clipboard.holds = FakeClipboard::Holds::Nothing;
  ASSERT_TRUE(w.insert());
  EXPECT_EQ(w.windows.activations, 0);
  EXPECT_EQ(w.clock.slept(), 20ms) << "only the pause before the chord";
}

TEST(TextInsertion, RestoresWhatTheClipboardHeldOrLeavesIt) {
  struct Case {
    const char* name;
    FakeClipboard::Holds holds;
    bool reads_fail;
    bool copy_during_wait;  // another program copies "other" while the restore waits
    std::string final_text;
    bool image_restored;
    bool typed;
    bool too_large = false;  // the read stops at its limit
  } cases[] = {
      {"text", FakeClipboard::Holds::Text, false, false, "previous", false, false},
      {"image", FakeClipboard::Holds::Image, false, false, "", true, false},
      {"empty", FakeClipboard::Holds::Nothing, false, false, "dictated", false, false},
      {"user copied meanwhile", FakeClipboard::Holds::Text, false, true, "other", false, false},
      {"unreadable formats", FakeClipboard::Holds::Other, false, false, "", false, true},
      {"locked by another program", FakeClipboard::Holds::Text, true, false, "previous", false, true},
      {"too large to keep", FakeClipboard::Holds::Text, false, false, "dictated", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.clipboard.holds = c.holds;
    w.clipboard.reads_fail = c.reads_fail;
    w.clipboard.too_large = c.too_large;
    w.clipboard.image = platform::ClipboardImage{2, 1, {0x89, 'P', 'N', 'G', 1, 2, 3}};
    if (c.copy_during_wait) w.clipboard.on_wait_pasted = [&] { w.clipboard.copy_elsewhere("other"); };
    ASSERT_TRUE(w.insert());
    w.clipboard.reads_fail = false;
    w.clipboard.too_large = false;
    auto log = w.log.all();
    EXPECT_EQ(logged(log, "type dictated"), c.typed);
    EXPECT_EQ(logged(log, "write text dictated"), !c.typed);
    if (!c.final_text.empty()) {
      EXPECT_EQ(w.clipboard.read_text(), c.final_text);
    }
    EXPECT_EQ(logged(log, "write image 2x1"), c.image_restored);
    if (c.image_restored) {
      EXPECT_EQ(w.clipboard.image.pixels, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 1, 2, 3}));
    }
    if (c.typed) {
      EXPECT_TRUE(w.clipboard.writes.empty()) << "the typing path never writes the clipboard";
    }
    if (c.holds == FakeClipboard::Holds::Nothing || c.too_large) {
      EXPECT_FALSE(logged(log, "write text previous")) << "nothing to put back";
    }
    EXPECT_TRUE(gate_free(w.gate));
  }
}

TEST(TextInsertion, EveryFailureAnswersItsTextReleasesTheGateAndSparesTheClipboard) {
  struct Case {
    const char* name;
    std::function<void(World&)> arrange;
    std::optional<platform::WindowId> target;
    std::string error;
    std::string clipboard_after;
    bool activated;
  } cases[] = {
      {"a modifier stays down", [](World& w) { w.keys.set(vk::kRightSuper, true); }, kEditor, texts::kModifiersHeld,
       "previous", false},
      {"no remembered window", [](World&) {}, std::nullopt, texts::kNoTarget, "previous", false},
      {"the window closed", [](World& w) { w.windows.windows.erase(kEditor); }, kEditor, texts::kTargetClosed,
       "previous", false},
      {"activation refused", [](World& w) { w.windows.refuse_activation = "refused"; }, kEditor, texts::kFocusRefused,
       "previous", true},
      {"focus never arrives", [](World& w) { w.windows.polls_until_active = -1; }, kEditor, texts::kFocusNotRestored,
       "previous", true},
      {"no keyboard simulator", [](World& w) { w.keyboard.script.create_failure = "no XTEST"; }, kEditor, "no XTEST",
       "previous", true},
      {"clipboard write fails", [](World& w) { w.clipboard.write_failure = "cannot own"; }, kEditor, "cannot own",
       "previous", true},
      {"clipboard occupied beyond 300 ms", [](World& w) { w.clipboard.occupied_writes = 1000; }, kEditor,
       "The clipboard is held open by another program.", "previous", true},
      {"the V key fails", [](World& w) { w.keyboard.script.failures["click 0x56"] = "V failed"; }, kEditor,
       "V failed", "dictated", true},
      {"Control fails", [](World& w) { w.keyboard.script.failures["press 0x11"] = "Control failed"; }, kEditor,
       "Control failed", "dictated", true},
      {"Control release fails", [](World& w) { w.keyboard.script.failures["release 0x11"] = "release failed"; },
       kEditor, "release failed", "dictated", true},
      {"typing fails",
       [](World& w) {
         w.clipboard.holds = FakeClipboard::Holds::Other;
         w.keyboard.script.failures["type dictated"] = "typing failed";
       },
       kEditor, "typing failed", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.arrange(w);
    auto result = insert_text("dictated", c.target, w.services);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(gate_free(w.gate));
    if (!c.clipboard_after.empty()) {
      EXPECT_EQ(w.clipboard.text, c.clipboard_after);
    }
    EXPECT_EQ(w.windows.activations > 0, c.activated);
    EXPECT_TRUE(w.thread_names.empty()) << "no restore after a failure";
  }
}

TEST(TextInsertion, WaitsForTheModifiersAndTheFocusWithinTheirLimits) {
  {
    World w;
    w.keys.set(vk::kShift, true);
    auto start = w.clock.now();
    EXPECT_EQ(w.insert().error(), texts::kModifiersHeld);
    EXPECT_GE(w.clock.elapsed_since(start), 1500ms);
    EXPECT_LE(w.clock.elapsed_since(start), 1508ms);
  }
  {
    World w;
    w.keys.set(vk::kControl, true);
    w.clock.at(300ms, [&] { w.keys.set(vk::kControl, false); });
    EXPECT_TRUE(w.insert());
  }
  {
    World w;
    w.windows.polls_until_active = -1;
    auto start = w.clock.now();
    EXPECT_EQ(w.insert().error(), texts::kFocusNotRestored);
    EXPECT_GE(w.clock.elapsed_since(start), 350ms);
    EXPECT_LE(w.clock.elapsed_since(start), 358ms);
  }
  {
    World w;
    w.windows.polls_until_active = 5;
    EXPECT_TRUE(w.insert()) << "focus that arrives after a few polls";
  }
}

TEST(TextInsertion, ChordReleasesItsModifiersOnEveryPathAfterTheyWerePressed) {
  struct Case {
    PasteChord chord;
    const char* failing;
    std::vector<std::string> sent;
    std::optional<std::string> error;
  } cases[] = {
      {PasteChord::CtrlV, "", {"press 0x11", "click 0x56", "release 0x11"}, std::nullopt},
      {PasteChord::CtrlV, "press 0x11", {"press 0x11"}, "press 0x11 failed"},
      {PasteChord::CtrlV, "click 0x56", {"press 0x11", "click 0x56", "release 0x11"}, "click 0x56 failed"},
      {PasteChord::CtrlV, "release 0x11", {"press 0x11", "click 0x56", "release 0x11"}, "release 0x11 failed"},
      {PasteChord::ShiftInsert, "", {"press 0x10", "click 0x2D", "release 0x10"}, std::nullopt},
      {PasteChord::CtrlShiftV, "", {"press 0x11", "press 0x10", "click 0x56", "release 0x10", "release 0x11"},
       std::nullopt},
      {PasteChord::CtrlShiftV, "press 0x10", {"press 0x11", "press 0x10", "release 0x11"}, "press 0x10 failed"},
      {PasteChord::CtrlShiftV, "release 0x10", {"press 0x11", "press 0x10", "click 0x56", "release 0x10", "release 0x11"},
       "release 0x10 failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + " chord " + std::to_string(static_cast<int>(c.chord)));
    EventLog log;
    FakeKeyboardScript script;
    if (*c.failing) script.failures[c.failing] = std::string(c.failing) + " failed";
    FakeKeyboard keyboard(log, script);
    auto result = send_paste_chord(keyboard, c.chord);
    EXPECT_EQ(log.all(), c.sent);
    EXPECT_EQ(result.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error);
    }
  }
  // Both the V key and the release fail: the V key's error is the answer.
  EventLog log;
  FakeKeyboardScript script;
  script.failures = {{"click 0x56", "V failed"}, {"release 0x11", "release failed"}};
  FakeKeyboard keyboard(log, script);
  EXPECT_EQ(send_paste_chord(keyboard, PasteChord::CtrlV).error(), "V failed");
}

TEST(TextInsertion, TerminalsGetTheirOwnChordAndTheTextOnPrimaryToo) {
  struct Case {
    const char* klass;
    PasteChord chord;
  } cases[] = {
      {"XTerm", PasteChord::ShiftInsert},        {"URxvt", PasteChord::ShiftInsert},
      {"Emacs", PasteChord::ShiftInsert},        {"Xfce4-terminal", PasteChord::CtrlShiftV},
      {"Gnome-terminal", PasteChord::CtrlShiftV}, {"kitty", PasteChord::CtrlShiftV},
      {"konsole", PasteChord::CtrlShiftV},       {"Gedit", PasteChord::CtrlV},
      {"firefox", PasteChord::CtrlV},            {"", PasteChord::CtrlV},
      {"XTerminal", PasteChord::CtrlV},  // whole names only
      // native Wayland terminals, told by their app id
      {"foot", PasteChord::CtrlShiftV},          {"org.gnome.Terminal", PasteChord::CtrlShiftV},
      {"org.kde.konsole", PasteChord::CtrlShiftV}, {"com.gexperts.Tilix", PasteChord::CtrlShiftV},
      {"org.gnome.TextEditor", PasteChord::CtrlV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.klass);
    EXPECT_EQ(paste_chord_for(c.klass), c.chord);
    World w;
    w.windows.windows[kEditor].klass = c.klass;
    ASSERT_TRUE(w.insert());
    EXPECT_EQ(logged(w.log.all(), "write text and primary dictated"), c.chord != PasteChord::CtrlV);
    EXPECT_EQ(logged(w.log.all(), "click 0x2D"), c.chord == PasteChord::ShiftInsert);
  }
  // A native Wayland window that the compositor does not name may be a terminal: Ctrl+V would type
  // a control character there, Shift+Insert with the text on both selections pastes everywhere.
  World w;
  w.windows.windows[platform::kFocusedWaylandSurface] = FakeWindow{"", std::nullopt, ""};
  w.windows.active = platform::kFocusedWaylandSurface;
  ASSERT_TRUE(insert_text("dictated", platform::kFocusedWaylandSurface, w.services));
  EXPECT_TRUE(logged(w.log.all(), "write text and primary dictated"));
  EXPECT_TRUE(logged(w.log.all(), "click 0x2D"));
  EXPECT_FALSE(logged(w.log.all(), "click 0x56"));
}

// What the target did with the chord decides the answer: its fetch is success; a target that handled
// the chord without fetching gets the text typed; one that showed no sign of it gets the failure
// text, never a success. The old content comes back in every case.
TEST(TextInsertion, APasteNothingFetchedIsTypedOrReportedNeverTakenForSuccess) {
  struct Case {
    const char* name;
    platform::PasteFetch outcome;
    std::optional<std::string> error;
    bool typed;
    bool restore_thread;
  } cases[] = {
      {"fetched", platform::PasteFetch::Fetched, std::nullopt, false, true},
      {"handled without fetching", platform::PasteFetch::NotFetched, std::nullopt, true, false},
      {"no answer", platform::PasteFetch::NoAnswer, std::string(texts::kPasteNotFetched), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.clipboard.paste = c.outcome;
    auto start = w.clock.now();
    auto result = w.insert();
    EXPECT_EQ(result.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error);
    }
    auto log = w.log.all();
    EXPECT_EQ(logged(log, "type dictated"), c.typed);
    EXPECT_EQ(w.clipboard.text, "previous");
    EXPECT_EQ(!w.thread_names.empty(), c.restore_thread);
    if (!c.restore_thread) {
      EXPECT_LT(w.clock.elapsed_since(start), 1500ms) << "nothing to wait for before the old content goes back";
    }
    EXPECT_TRUE(gate_free(w.gate));
  }
  // Typing fails after an unfetched paste: its error is the answer, and the clipboard is put back.
  World w;
  w.clipboard.paste = platform::PasteFetch::NotFetched;
  w.keyboard.script.failures["type dictated"] = "typing failed";
  EXPECT_EQ(w.insert().error(), "typing failed");
  EXPECT_EQ(w.clipboard.text, "previous");
  EXPECT_TRUE(gate_free(w.gate));
}

TEST(TextInsertion, ClipboardWriteRetriesOnlyWhileOccupied) {
  struct Case {
    int occupied;
    bool ok;
    std::chrono::milliseconds slept;
  } cases[] = {{0, true, 0ms}, {3, true, 45ms}, {20, true, 300ms}, {21, false, 300ms}, {1000, false, 300ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.occupied);
    EventLog log;
    FakeWaitClock clock;
    FakeClipboard clipboard(log);
    clipboard.occupied_writes = c.occupied;
    EXPECT_EQ(set_clipboard_text_with_retry(clipboard, clock, "x").has_value(), c.ok);
    EXPECT_EQ(clock.slept(), c.slept);
  }
}

TEST(TextInsertion, ARestoreThreadThatCannotStartStillAnswersSuccessAndFreesTheGate) {
  World w;
  w.thread_failure = "Resource temporarily unavailable";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(w.insert());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Parlune could not schedule clipboard restoration: Resource temporarily unavailable"),
            std::string::npos)
      << err;
  EXPECT_TRUE(gate_free(w.gate));
  EXPECT_EQ(w.clipboard.text, "dictated");
}

TEST(TextInsertion, TheGateLetsOneInsertionRunAndTimesOutTheNext) {
  InsertionGate gate;
  auto held = gate.acquire(0ms);
  ASSERT_TRUE(held);
  EXPECT_FALSE(gate.acquire(50ms)) << "busy for the whole wait";
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    held->release();
  });
  auto next = gate.acquire(2000ms);
  EXPECT_TRUE(next) << "a release wakes the waiter";
  releaser.join();
  held->release();  // a second release of the same guard does nothing
  EXPECT_FALSE(gate.acquire(0ms)) << "still held by the waiter";
  next.reset();
  EXPECT_TRUE(gate_free(gate));

  // The whole insertion: a gate that stays busy for 3 s.
  World w;
  auto busy = w.gate.acquire(0ms);
  EXPECT_EQ(w.insert().error(), texts::kGateBusy);
  EXPECT_TRUE(w.log.all().empty()) << "nothing else happened";
}

TEST(TextInsertion, InjectTextCopiesTheTargetAndAnswersNull) {
  World w;
  InsertionTarget target;
  EXPECT_EQ(inject_text("dictated", target, w.services), CommandResult(fail(texts::kNoTarget)));
  target.window = kEditor;
  EXPECT_EQ(inject_text("dictated", target, w.services), CommandResult(Json(nullptr)));
  EXPECT_EQ(copy_insertion_target(target), kEditor) << "an insertion never clears the target";
}

TEST(TextInsertion, PendingShortcutWaitsNeverHoldBackAnInsertion) {
  FakeKeyState held;
  held.set(vk::kSpace, true);
  std::vector<std::future<CommandResult>> waits;
  for (int i = 0; i < 12; ++i)
    waits.push_back(std::async(std::launch::async, [&] { return wait_for_shortcut_release("Ctrl+Space", held); }));
  World w;
  InsertionTarget target;
  target.window = kEditor;
  auto insertion = std::async(std::launch::async, [&] { return inject_text("dictated", target, w.services); });
  ASSERT_EQ(insertion.wait_for(5s), std::future_status::ready) << "the blocking pool grew for the insertion";
  EXPECT_EQ(insertion.get(), CommandResult(Json(nullptr)));
  for (auto& wait : waits) EXPECT_EQ(wait.wait_for(0s), std::future_status::timeout);
  held.set(vk::kSpace, false);
  for (auto& wait : waits) EXPECT_EQ(wait.get(), CommandResult(Json(true)));
}

TEST(CopyText, WritesOnceWithoutRetry) {
  EventLog log;
  FakeClipboard clipboard(log);
  EXPECT_EQ(copy_text("hello", clipboard), CommandResult(Json(nullptr)));
  EXPECT_EQ(clipboard.text, "hello");
  clipboard.occupied_writes = 1;
  EXPECT_EQ(copy_text("again", clipboard), CommandResult(fail("The clipboard is held open by another program.")));
  EXPECT_EQ(clipboard.text, "hello");
  EXPECT_EQ(log.all().size(), 2u) << "one write per call";
}

}  // namespace
