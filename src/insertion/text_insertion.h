#pragma once
// Putting dictated text into the remembered window: paste through the clipboard (saved before and
// put back afterwards), or type it when the clipboard holds data that is neither text nor an image.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "insertion/insertion_gate.h"
#include "insertion/insertion_target.h"
#include "platform/wait_clock.h"
#include "platform/desktop.h"

namespace parlune {

using namespace std::chrono_literals;

inline constexpr auto INSERTION_GATE_TIMEOUT = std::chrono::milliseconds(3000);
inline constexpr auto MODIFIER_RELEASE_TIMEOUT = std::chrono::milliseconds(1500);
inline constexpr auto MODIFIER_POLL_INTERVAL = std::chrono::milliseconds(8);
inline constexpr auto FOCUS_RESTORE_TIMEOUT = std::chrono::milliseconds(350);
inline constexpr auto FOCUS_POLL_INTERVAL = std::chrono::milliseconds(8);
inline constexpr auto FOCUS_SETTLE_DELAY = std::chrono::milliseconds(35);
inline constexpr auto CLIPBOARD_RETRY_DEADLINE = std::chrono::milliseconds(300);
inline constexpr auto CLIPBOARD_RETRY_INTERVAL = std::chrono::milliseconds(15);
inline constexpr auto PASTE_DELAY = std::chrono::milliseconds(20);
inline constexpr auto CLIPBOARD_RESTORE_DELAY = std::chrono::milliseconds(1500);
// On X11 the target fetches the pasted text only when it handles the paste. The insertion waits for
// that fetch, never longer than this after the chord; a target that shows it handled the chord
// without fetching is given this much more before the text is typed instead.
inline constexpr auto PASTE_FETCH_LIMIT = std::chrono::milliseconds(5000);
inline constexpr auto PASTE_SETTLE = std::chrono::milliseconds(300);
inline constexpr const char* kRestoreThreadName = "parlune-cliprst";  // 15 bytes at most on Linux

// The clipboard's content before an insertion.
struct ClipboardSnapshot {
  // TooLarge: the content went past the read limits; it cannot be put back, so it is not kept and
  // the insertion pastes as over an empty clipboard.
  enum class Kind { Text, Image, Empty, Unsupported, TooLarge };
  Kind kind = Kind::Empty;
  std::string text;
  platform::ClipboardImage image;
};

// Starts a detached thread with that name running the task; an error when it cannot be started
// (the task is then destroyed without running).
using ThreadStarter = std::function<Result<void>(const char* name, std::function<void()> task)>;
Result<void> start_detached_thread(const char* name, std::function<void()> task);

// What an insertion works with. Everything it refers to must outlive the restore thread, that is
// until the gate has been released.
struct InsertionServices {
  platform::WindowSystem& windows;
  platform::KeyState& keys;
  platform::KeyboardFactory& keyboard;
  platform::Clipboard& clipboard;
  WaitClock& clock;
  InsertionGate& gate;
  ThreadStarter start_thread = start_detached_thread;
};

// The command: copies the remembered window and runs insert_text on the blocking pool.
CommandResult inject_text(std::string text, InsertionTarget& target, InsertionServices& services);

// The blocking body.
Result<void> insert_text(std::string text, std::optional<platform::WindowId> target, InsertionServices& services);

Result<platform::ClipboardContentId> set_clipboard_text_with_retry(platform::Clipboard& clipboard, WaitClock& clock,
                                                                  const std::string& text);

// The keys that paste in a window, told by its class (the app id of a native Wayland window): Ctrl+V,
// or a terminal's own chord.
enum class PasteChord { CtrlV, CtrlShiftV, ShiftInsert };
PasteChord paste_chord_for(std::string_view window_class);
// The same for a window: a native Wayland window that nothing names may be a terminal, where Ctrl+V
// types a control character, so it gets Shift+Insert, which with the text on both the clipboard and
// the primary selection pastes it in text fields and in terminals alike.
PasteChord paste_chord_for_window(platform::WindowSystem& windows, platform::WindowId window);
Result<void> send_paste_chord(platform::KeyboardSimulator& simulator, PasteChord chord);

// At `restore_at`, puts the snapshot back if the clipboard still holds `text`; then the guard goes.
void restore_clipboard_later(std::string text, ClipboardSnapshot snapshot, InsertionGate::Guard guard,
                             WaitClock::time_point restore_at, InsertionServices& services);

}  // namespace parlune
