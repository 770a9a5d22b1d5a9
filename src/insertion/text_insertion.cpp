#include "insertion/text_insertion.h"

#include <memory>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "common/runtime.h"
#include "common/thread_name.h"
#include "insertion/insertion_texts.h"

namespace parlune {
namespace {

namespace vk = platform::vk;
using platform::Clipboard;
using platform::ClipboardContentId;
using platform::ClipboardError;

constexpr std::uint32_t kModifiers[] = {vk::kControl, vk::kMenu, vk::kShift, vk::kLeftSuper, vk::kRightSuper};

bool any_modifier_down(platform::KeyState& keys) {
  for (auto key : kModifiers)
    if (keys.key_down(key).value_or(false)) return true;
  return false;
}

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
  if (auto text = clipboard.read_text()) {
    snapshot.kind = ClipboardSnapshot::Kind::Text;
    snapshot.text = std::move(*text);
  } else if (auto image = clipboard.read_image()) {
    snapshot.kind = ClipboardSnapshot::Kind::Image;
    snapshot.image = std::move(*image);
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
  ClipboardContentId pasted;
  WaitClock::time_point pasted_at;
  InsertionServices* services;
};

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
  return write_with_retry(clock, [&] { return clipboard.write_text(text); });
}

Result<void> send_paste_chord(platform::KeyboardSimulator& simulator) {
  if (auto pressed = simulator.press(vk::kControl); !pressed) return pressed;
  Result<void> clicked = simulator.click(vk::kV);
  Result<void> released = simulator.release(vk::kControl);
  if (!clicked) return clicked;
  return released;
}

void restore_clipboard_later(std::string text, ClipboardSnapshot snapshot, InsertionGate::Guard guard,
                             ClipboardContentId pasted, WaitClock::time_point pasted_at, InsertionServices& services) {
  if (snapshot.kind == ClipboardSnapshot::Kind::Empty) return;  // the guard releases the gate
  WaitClock& clock = services.clock;
  Clipboard& clipboard = services.clipboard;
  auto earliest = pasted_at + CLIPBOARD_RESTORE_DELAY;
  if (auto now = clock.now(); now < earliest)
    clock.sleep_for(std::chrono::ceil<std::chrono::milliseconds>(earliest - now));
  // The target may not have fetched the text yet; putting the old content back now would make it
  // paste that instead.
  clipboard.wait_fetched(pasted, pasted_at, pasted_at + CLIPBOARD_FETCH_LIMIT);
  auto current = clipboard.read_text();
  if (!current || *current != text) return;
  if (snapshot.kind == ClipboardSnapshot::Kind::Text) {
    (void)write_with_retry(clock, [&] { return clipboard.write_text(snapshot.text); });
  } else if (snapshot.kind == ClipboardSnapshot::Kind::Image) {
    (void)write_with_retry(clock, [&] { return clipboard.write_image(snapshot.image); });
  }
  guard.release();
}

Result<void> insert_text(std::string text, std::optional<platform::WindowId> target, InsertionServices& services) {
  WaitClock& clock = services.clock;

  // 1. One insertion at a time.
  std::optional<InsertionGate::Guard> guard = services.gate.acquire(INSERTION_GATE_TIMEOUT);
  if (!guard) return fail(insertion_text::kGateBusy);

  // 2. The shortcut's modifiers must be up, or the paste would become another chord.
  auto modifier_deadline = clock.now() + MODIFIER_RELEASE_TIMEOUT;
  while (any_modifier_down(services.keys)) {
    if (clock.now() >= modifier_deadline) return fail(insertion_text::kModifiersHeld);
    clock.sleep_for(MODIFIER_POLL_INTERVAL);
  }

  // 3. The target.
  if (!target) return fail(insertion_text::kNoTarget);
  if (!services.windows.is_window(*target)) return fail(insertion_text::kTargetClosed);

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

  // 5. What the clipboard holds now.
  ClipboardSnapshot snapshot = take_snapshot(services.clipboard);

  // 6. Data that could not be put back: type instead and leave the clipboard alone.
  if (snapshot.kind == ClipboardSnapshot::Kind::Unsupported) {
    auto simulator = services.keyboard.create();
    if (!simulator) return fail(simulator.error());
    if (auto typed = (*simulator)->type(text); !typed) return typed;
    return {};
  }

  // 7. Paste.
  auto simulator = services.keyboard.create();
  if (!simulator) return fail(simulator.error());
  auto written = set_clipboard_text_with_retry(services.clipboard, clock, text);
  if (!written) return fail(written.error());

  // 8.
  clock.sleep_for(PASTE_DELAY);
  auto pasted_at = clock.now();  // a fetch from here on is the target's paste
  if (auto chord = send_paste_chord(**simulator); !chord) return chord;

  // 9. Put the previous content back later; the gate stays busy until then.
  auto task = std::make_shared<RestoreTask>(
      RestoreTask{std::move(text), std::move(snapshot), std::move(*guard), *written, pasted_at, &services});
  guard.reset();
  auto started = services.start_thread(kRestoreThreadName, [task] {
    restore_clipboard_later(std::move(task->text), std::move(task->snapshot), std::move(task->guard), task->pasted,
                            task->pasted_at, *task->services);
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
