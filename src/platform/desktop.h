#pragma once
// The desktop services that text insertion and the insertion target use: window queries and
// activation, key state, a keyboard simulator and the clipboard. The X11 backend implements them
// (x11/x11_desktop.h); src/platform/fake has deterministic stand-ins for unit tests. Nothing here
// includes Xlib.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace parlune::platform {

// A top-level window. 0 is never a window.
using WindowId = std::uint64_t;

// On a Wayland session, when no X window has the focus: the focused surface of a native Wayland
// client that the compositor does not name. Never an X window id (those are 32-bit).
inline constexpr WindowId kFocusedWaylandSurface = ~WindowId{0};
// A native Wayland toplevel that the compositor names (its list of toplevels): kWaylandToplevels
// plus a number of its own, above every X window id.
inline constexpr WindowId kWaylandToplevels = WindowId{1} << 32;
// Whether the window is a native Wayland one (named or not), not an X window.
inline constexpr bool is_wayland_window(WindowId window) { return window >= kWaylandToplevels; }

// Virtual-key codes name the keys that are watched or pressed (the values of the Windows codes, so
// accelerators and key tables read the same everywhere).
namespace vk {
inline constexpr std::uint32_t kBackspace = 0x08;
inline constexpr std::uint32_t kReturn = 0x0D;
inline constexpr std::uint32_t kShift = 0x10;
inline constexpr std::uint32_t kControl = 0x11;
inline constexpr std::uint32_t kMenu = 0x12;  // Alt
inline constexpr std::uint32_t kSpace = 0x20;
inline constexpr std::uint32_t kPrior = 0x21;  // Page Up
inline constexpr std::uint32_t kNext = 0x22;   // Page Down
inline constexpr std::uint32_t kEnd = 0x23;
inline constexpr std::uint32_t kHome = 0x24;
inline constexpr std::uint32_t kLeft = 0x25;
inline constexpr std::uint32_t kUp = 0x26;
inline constexpr std::uint32_t kRight = 0x27;
inline constexpr std::uint32_t kDown = 0x28;
inline constexpr std::uint32_t kInsert = 0x2D;
inline constexpr std::uint32_t kDelete = 0x2E;
inline constexpr std::uint32_t kLeftSuper = 0x5B;
inline constexpr std::uint32_t kRightSuper = 0x5C;
inline constexpr std::uint32_t kF1 = 0x70;
inline constexpr std::uint32_t kF24 = 0x87;
inline constexpr std::uint32_t kV = 0x56;
}  // namespace vk

// Window type as the window manager sees it; docks (panels) and desktops belong to the shell.
enum class WindowType { Normal, Dock, Desktop, Other };

struct WindowSystem {
  virtual ~WindowSystem() = default;
  // The window that has the keyboard focus, as a top-level window; none when nothing has it.
  virtual std::optional<WindowId> active_window() = 0;
  // Whether the window still exists.
  virtual bool is_window(WindowId window) = 0;
  virtual std::string window_title(WindowId window) = 0;
  // The process that owns the window; none when it does not say.
  virtual std::optional<std::uint32_t> window_pid(WindowId window) = 0;
  // The window's class name (the class part of WM_CLASS); empty when it has none.
  virtual std::string window_class(WindowId window) = 0;
  virtual WindowType window_type(WindowId window) = 0;
  // The top-level windows of this process.
  virtual std::vector<WindowId> own_windows() = 0;
  // Asks for the window to become the active window. An error means the request could not be made;
  // success does not mean it has taken effect (poll active_window for that).
  virtual Result<void> activate(WindowId window) = 0;
};

// Key releases as the keyboard reports them, from the moment the watch was made.
struct KeyReleaseWatch {
  virtual ~KeyReleaseWatch() = default;
  // Returns once a key has been let go since the watch was made or since the last return, or when
  // `limit` has passed without one.
  virtual void wait(std::chrono::milliseconds limit) = 0;
};

// Whether a key is held down now. None: this keyboard has no key for the code, so it cannot be watched.
struct KeyState {
  virtual ~KeyState() = default;
  virtual std::optional<bool> key_down(std::uint32_t virtual_key) = 0;
  // A watch of key releases beginning now; none where the keyboard does not report them, and the
  // caller asks key_down again and again instead.
  virtual std::unique_ptr<KeyReleaseWatch> watch_releases() { return nullptr; }
  // Whether any of the keys is down; a key this keyboard does not have counts as up.
  virtual bool any_down(std::span<const std::uint32_t> virtual_keys) {
    for (auto key : virtual_keys)
      if (key_down(key).value_or(false)) return true;
    return false;
  }
};

// Simulated key strokes. Errors carry the simulator's own sentence.
struct KeyboardSimulator {
  virtual ~KeyboardSimulator() = default;
  virtual Result<void> press(std::uint32_t virtual_key) = 0;
  virtual Result<void> release(std::uint32_t virtual_key) = 0;
  virtual Result<void> click(std::uint32_t virtual_key) = 0;
  // Types any UTF-8 text as key strokes.
  virtual Result<void> type(std::string_view text) = 0;
};

struct KeyboardFactory {
  virtual ~KeyboardFactory() = default;
  // A simulator with default settings.
  virtual Result<std::unique_ptr<KeyboardSimulator>> create() = 0;
};

// An image on the clipboard: the encoded bytes exactly as they were read (PNG), and its size.
struct ClipboardImage {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const ClipboardImage&) const = default;
};

struct ClipboardError {
  // Another program holds the clipboard; trying again shortly may succeed.
  bool occupied = false;
  std::string text;
  // A read stopped at its size or time limit: the content is too large to keep.
  bool too_large = false;
};
inline std::ostream& operator<<(std::ostream& out, const ClipboardError& e) { return out << e.text; }

template <typename T>
using ClipboardRead = std::expected<T, ClipboardError>;

// A read of another program's content keeps at most this many bytes and takes at most this long in
// all, however the owner delivers it.
inline constexpr std::size_t kClipboardReadLimit = 64 * 1024 * 1024;
inline constexpr auto kClipboardReadTime = std::chrono::milliseconds(3000);

// Identifies one piece of content that this process put on the clipboard.
using ClipboardContentId = std::uint64_t;

// What became of a paste chord sent to a window.
enum class PasteFetch {
  Fetched,     // a window of the target's client fetched the content
  NotFetched,  // the target handled the chord without fetching anything
  NoAnswer,    // the target neither fetched nor showed that it handled the chord in time
};

struct Clipboard {
  virtual ~Clipboard() = default;
  virtual ClipboardRead<std::string> read_text() = 0;
  virtual ClipboardRead<ClipboardImage> read_image() = 0;
  // How many formats the clipboard offers; 0 when it holds nothing.
  virtual std::size_t count_formats() = 0;
  // Puts the text on the clipboard. With `primary`, the PRIMARY selection (what terminals paste on
  // Shift+Insert) offers the same text; a later write without it gives PRIMARY up.
  virtual std::expected<ClipboardContentId, ClipboardError> write_text(std::string text, bool primary) = 0;
  virtual std::expected<ClipboardContentId, ClipboardError> write_image(ClipboardImage image) = 0;
  // Before a paste chord goes to `target`: from now on, fetches of the content `id` by the target's
  // client (a window of the same X client or of the same process) are counted; fetches by anyone
  // else, such as a clipboard manager copying every new content, are not.
  virtual void watch_paste(ClipboardContentId id, WindowId target) = 0;
  // After the chord: answers Fetched once the target fetched the content; NotFetched once the target
  // showed that it handled the chord without fetching (it answered a ping sent after the chord, or
  // cannot be pinged, and `settle` passed since); NoAnswer at `deadline` or as soon as the content
  // is no longer ours. A target that asked which formats there are is waited for until `deadline`.
  virtual PasteFetch wait_pasted(ClipboardContentId id, std::chrono::milliseconds settle,
                                 std::chrono::steady_clock::time_point deadline) = 0;
  // Hands the content this process owns to the clipboard manager (the SAVE_TARGETS convention), so
  // that it outlives the process. False when nothing is owned, there is no manager, or it did not
  // take the content within `limit`.
  virtual bool hand_over(std::chrono::milliseconds limit) = 0;
};

}  // namespace parlune::platform
