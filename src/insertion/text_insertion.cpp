#include "insertion/text_insertion.h"

#include <memory>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "common/runtime.h"
#include "common/thread_name.h"
#include "insertion/insertion_texts.h"
#include "insertion/insertion_trace.h"

namespace parlune {
namespace {

namespace vk = platform::vk;
using platform::Clipboard;
using platform::ClipboardContentId;
using platform::ClipboardError;

constexpr std::uint32_t kModifiers[] = {vk::kControl, vk::kMenu, vk::kShift, vk::kLeftSuper, vk::kRightSuper};

bool any_modifier_down(platform::KeyState& keys) { return keys.any_down(kModifiers); }

// Writes with the retry rule: while another program holds the clipboard, try again every 15 ms until
// 300 ms have passed since the first try; other failures end at once.
template <typename Write>
Result<ClipboardContentId> write_with_retry(WaitClock& clock, Write write) {
  auto deadline = clock.now() + CLIPBOARD_RETRY_DEADLINE;
  for (;;) {
    std::expected<ClipboardContentId, ClipboardError> written = write();
    if (written) return *written;
    if (!written.error().occupied || clock.now() >= deadline) return fail(written.error().text);
    clock.sleep_for(CLIPBOARD_RETRY_INTERVAL);
  }
}

ClipboardSnapshot take_snapshot(Clipboard& clipboard) {
  ClipboardSnapshot snapshot;
  auto text = clipboard.read_text();
  std::optional<platform::ClipboardRead<platform::ClipboardImage>> image;
  if (!text && !text.error().too_large) image = clipboard.read_image();
  if (text) {
    snapshot.kind = ClipboardSnapshot::Kind::Text;
    snapshot.text = std::move(*text);
  } else if (image && *image) {
    snapshot.kind = ClipboardSnapshot::Kind::Image;
    snapshot.image = std::move(**image);
  } else if (text.error().too_large || (image && image->error().too_large)) {
    snapshot.kind = ClipboardSnapshot::Kind::TooLarge;
  } else {
    snapshot.kind = clipboard.count_formats() == 0 ? ClipboardSnapshot::Kind::Empty : ClipboardSnapshot::Kind::Unsupported;
  }
  return snapshot;
}

// The restore step as a task that owns what it needs; destroying it unrun releases the gate.
struct RestoreTask {
  std::string text;
  ClipboardSnapshot snapshot;
  InsertionGate::Guard guard;
  WaitClock::time_point restore_at;
  InsertionServices* services;
};

// Terminals do not paste on Ctrl+V (it types a control character there). The xterm family pastes
// PRIMARY on Shift+Insert; most others paste the clipboard on Ctrl+Shift+V. Matched on the class of
// an X window or the app id of a native Wayland one, as its program names it, without regard to case.
struct TerminalClass {
  std::string_view name;
  PasteChord chord;
};
constexpr TerminalClass kTerminalClasses[] = {
    {"xterm", PasteChord::ShiftInsert},
    {"uxterm", PasteChord::ShiftInsert},
    {"urxvt", PasteChord::ShiftInsert},
    {"rxvt", PasteChord::ShiftInsert},
    {"st-256color", PasteChord::ShiftInsert},
    {"st", PasteChord::ShiftInsert},
    {"emacs", PasteChord::ShiftInsert},
    {"gnome-terminal", PasteChord::CtrlShiftV},
    {"gnome-terminal-server", PasteChord::CtrlShiftV},
    {"xfce4-terminal", PasteChord::CtrlShiftV},
    {"mate-terminal", PasteChord::CtrlShiftV},
    {"lxterminal", PasteChord::CtrlShiftV},
    {"tilix", PasteChord::CtrlShiftV},
    {"terminator", PasteChord::CtrlShiftV},
    {"sakura", PasteChord::CtrlShiftV},
    {"guake", PasteChord::CtrlShiftV},
    {"tilda", PasteChord::CtrlShiftV},
    {"roxterm", PasteChord::CtrlShiftV},
    {"kgx", PasteChord::CtrlShiftV},
    {"konsole", PasteChord::CtrlShiftV},
    {"qterminal", PasteChord::CtrlShiftV},
    {"terminology", PasteChord::CtrlShiftV},
    {"kitty", PasteChord::CtrlShiftV},
    {"alacritty", PasteChord::CtrlShiftV},
    {"wezterm", PasteChord::CtrlShiftV},
    {"org.wezfurlong.wezterm", PasteChord::CtrlShiftV},
    {"foot", PasteChord::CtrlShiftV},
    {"footclient", PasteChord::CtrlShiftV},
    {"terminal", PasteChord::CtrlShiftV},  // the shell's own terminal in several desktops
    // the app ids of native Wayland terminals, where they differ from their X11 class
    {"org.gnome.Terminal", PasteChord::CtrlShiftV},
    {"org.gnome.Console", PasteChord::CtrlShiftV},
    {"org.gnome.Ptyxis", PasteChord::CtrlShiftV},
    {"org.kde.konsole", PasteChord::CtrlShiftV},
    {"org.kde.yakuake", PasteChord::CtrlShiftV},
    {"com.gexperts.Tilix", PasteChord::CtrlShiftV},
    {"com.mitchellh.ghostty", PasteChord::CtrlShiftV},
};

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Result<void> start_detached_thread(const char* name, std::function<void()> task) {
  try {
    std::thread([name = std::string(name), task = std::move(task)] {
      set_thread_name(name);
      run_guarded(task, name.c_str());
    }).detach();
    return {};
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
}

Result<ClipboardContentId> set_clipboard_text_with_retry(Clipboard& clipboard, WaitClock& clock, const std::string& text) {
  return write_with_retry(clock, [&] { return clipboard.write_text(text, false); });
}

PasteChord paste_chord_for(std::string_view window_class) {
  for (const auto& terminal : kTerminalClasses)
    if (same_letters(window_class, terminal.name)) return terminal.chord;
  return PasteChord::CtrlV;
}

PasteChord paste_chord_for_window(platform::WindowSystem& windows, platform::WindowId window) {
  if (window == platform::kFocusedWaylandSurface) return PasteChord::ShiftInsert;
  return paste_chord_for(windows.window_class(window));
}

Result<void> send_paste_chord(platform::KeyboardSimulator& simulator, PasteChord chord) {
  // The modifiers are pressed in order and always released, last first, once pressed.
  std::vector<std::uint32_t> held;
  std::uint32_t key = vk::kV;
  if (chord == PasteChord::CtrlV || chord == PasteChord::CtrlShiftV) held.push_back(vk::kControl);
  if (chord == PasteChord::CtrlShiftV || chord == PasteChord::ShiftInsert) held.push_back(vk::kShift);
  if (chord == PasteChord::ShiftInsert) key = vk::kInsert;
  Result<void> outcome;
  size_t pressed = 0;
  for (; pressed < held.size(); ++pressed) {
    if (auto down = simulator.press(held[pressed]); !down) {
      outcome = down;
      break;
    }
  }
  if (pressed == held.size()) outcome = simulator.click(key);
  while (pressed > 0) {
    Result<void> released = simulator.release(held[--pressed]);
    if (outcome && !released) outcome = released;
  }
  return outcome;
}

void restore_clipboard_later(std::string text, ClipboardSnapshot snapshot, InsertionGate::Guard guard,
                             WaitClock::time_point restore_at, InsertionServices& services) {
  // Nothing to put back: the guard releases the gate.
  if (snapshot.kind == ClipboardSnapshot::Kind::Empty || snapshot.kind == ClipboardSnapshot::Kind::TooLarge) return;
  WaitClock& clock = services.clock;
  Clipboard& clipboard = services.clipboard;
  if (auto now = clock.now(); now < restore_at)
    clock.sleep_for(std::chrono::ceil<std::chrono::milliseconds>(restore_at - now));
  auto current = clipboard.read_text();
  if (!current || *current != text) return;
  if (snapshot.kind == ClipboardSnapshot::Kind::Text) {
    (void)write_with_retry(clock, [&] { return clipboard.write_text(snapshot.text, false); });
  } else if (snapshot.kind == ClipboardSnapshot::Kind::Image) {
    (void)write_with_retry(clock, [&] { return clipboard.write_image(snapshot.image); });
  }
  guard.release();
}

Result<void> insert_text(std::string text, std::optional<platform::WindowId> target, InsertionServices& services) {
  WaitClock& clock = services.clock;
  InsertionTrace trace;

  // 1. One insertion at a time.
  std::optional<InsertionGate::Guard> guard = services.gate.acquire(INSERTION_GATE_TIMEOUT);
  if (!guard) return fail(insertion_text::kGateBusy);
  trace.mark("gate");

  // 2. The shortcut's modifiers must be up, or the paste would become another chord.
  auto modifier_deadline = clock.now() + MODIFIER_RELEASE_TIMEOUT;
  while (any_modifier_down(services.keys)) {
    if (clock.now() >= modifier_deadline) return fail(insertion_text::kModifiersHeld);
    clock.sleep_for(MODIFIER_POLL_INTERVAL);
  }
  trace.mark("modifiers");

  // 3. The target.
  if (!target) return fail(insertion_text::kNoTarget);
  if (!services.windows.is_window(*target)) return fail(insertion_text::kTargetClosed);
  trace.mark("target");

  // 4. Focus.
  if (services.windows.active_window() != target) {
    if (!services.windows.activate(*target)) return fail(insertion_text::kFocusRefused);
    auto focus_deadline = clock.now() + FOCUS_RESTORE_TIMEOUT;
    for (;;) {
      if (services.windows.active_window() == target) {
        clock.sleep_for(FOCUS_SETTLE_DELAY);
        break;
      }
      if (clock.now() >= focus_deadline) return fail(insertion_text::kFocusNotRestored);
      clock.sleep_for(FOCUS_POLL_INTERVAL);
    }
  }
  trace.mark("focus");

  // 5. What the clipboard holds now.
  ClipboardSnapshot snapshot = take_snapshot(services.clipboard);
  trace.mark("snapshot");

  // 6. Data that could not be put back: type instead and leave the clipboard alone.
  if (snapshot.kind == ClipboardSnapshot::Kind::Unsupported) {
    auto simulator = services.keyboard.create();
    if (!simulator) return fail(simulator.error());
    if (auto typed = (*simulator)->type(text); !typed) return typed;
    return {};
  }

  // 7. Paste, with the chord the target understands; terminals get the text on PRIMARY as well.
  auto simulator = services.keyboard.create();
  if (!simulator) return fail(simulator.error());
  PasteChord chord = paste_chord_for_window(services.windows, *target);
  trace.mark("keyboard and class");
  bool primary = chord != PasteChord::CtrlV;
  auto written = write_with_retry(clock, [&] { return services.clipboard.write_text(text, primary); });
  if (!written) return fail(written.error());
  trace.mark("written");

  // 8.
  clock.sleep_for(PASTE_DELAY);
  trace.mark("pause");
  services.clipboard.watch_paste(*written, *target);  // from here on, the target's fetch is its paste
  trace.mark("watch");
  auto pasted_at = clock.now();
  if (auto sent = send_paste_chord(**simulator, chord); !sent) return sent;
  trace.mark("chord");

  // 9. Did the target take it? Only a fetch by the target's own client counts.
  auto fetch = services.clipboard.wait_pasted(*written, PASTE_SETTLE, pasted_at + PASTE_FETCH_LIMIT);
  trace.mark("fetched");
  switch (fetch) {
    case platform::PasteFetch::Fetched:
      break;
    case platform::PasteFetch::NotFetched: {
      // It handled the chord and took nothing (a terminal we do not know, a field that does not
      // paste): type the text instead, then put the old content back.
      Result<void> typed = (*simulator)->type(text);
      restore_clipboard_later(text, std::move(snapshot), std::move(*guard), clock.now(), services);
      return typed;
    }
    case platform::PasteFetch::NoAnswer:
      // Nothing fetched it: the page keeps the text and says so. The old content goes back now.
      restore_clipboard_later(text, std::move(snapshot), std::move(*guard), clock.now(), services);
      return fail(insertion_text::kPasteNotFetched);
  }

  // 10. Put the previous content back later; the gate stays busy until then.
  auto task = std::make_shared<RestoreTask>(RestoreTask{std::move(text), std::move(snapshot), std::move(*guard),
                                                        pasted_at + CLIPBOARD_RESTORE_DELAY, &services});
  guard.reset();
  auto started = services.start_thread(kRestoreThreadName, [task] {
    restore_clipboard_later(std::move(task->text), std::move(task->snapshot), std::move(task->guard),
                            task->restore_at, *task->services);
  });
  if (!started) logf(insertion_text::kRestoreNotScheduled, started.error());
  return {};
}

CommandResult inject_text(std::string text, InsertionTarget& target, InsertionServices& services) {
  std::optional<platform::WindowId> copy = copy_insertion_target(target);
  try {
    auto done = TaskRuntime::global().blocking(
        [text = std::move(text), copy, &services]() mutable { return insert_text(std::move(text), copy, services); });
    Result<void> result = done.get();
    if (!result) return fail(result.error());
    return Json(nullptr);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("The insertion task ended abnormally.");
  }
}

}  // namespace parlune
