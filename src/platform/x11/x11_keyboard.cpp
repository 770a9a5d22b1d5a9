// The keyboard simulator on XTest. Characters that the keymap does not carry are typed through
// spare (empty) keycodes that are remapped for the moment; the mapping is always put back.
//
// The simulators of one factory share one connection, kept open between insertions and used by one
// call at a time: opening a display and reading its mapping took longer than the key events of
// a paste. Before a simulator is handed out, the connection takes in the mapping changes the server
// announced meanwhile, so a layout switch between two insertions is followed.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include <initializer_list>
#include <map>
#include <mutex>
#include <thread>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_keymap.h"

namespace parlune::platform {
namespace {

using namespace std::chrono_literals;

// Clients read the new mapping when they see the mapping notification; give them that long.
constexpr auto kRemapSettle = 30ms;
// Before a remapped keycode is put back, the target must have translated the key events it got.
constexpr auto kRestoreSettle = 50ms;

// Decodes UTF-8; a malformed sequence gives U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    int length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
    char32_t cp = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    bool ok = length > 0 && i + length <= text.size();
    for (int k = 1; ok && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (ok && (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok && ((length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000))) ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

// The keysym that types a character; none for control characters that have no key.
KeySym keysym_for(char32_t cp) {
  if (cp == '\n' || cp == '\r') return XK_Return;
  if (cp == '\t') return XK_Tab;
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return NoSymbol;
  if (cp < 0x100) return cp;  // Latin-1 keysyms equal their code points
  return 0x01000000 | cp;
}

// The connection the simulators of one factory share; `mutex` is held by each call that uses it. A
// simulator keeps the connection it was made with: once that one is lost, its calls fail, and the
// factory opens another for the next simulator.
struct SharedConnection {
  std::mutex mutex;
  std::shared_ptr<x11::Connection> connection;
};

class X11Keyboard final : public KeyboardSimulator {
 public:
  X11Keyboard(std::shared_ptr<SharedConnection> shared, std::shared_ptr<x11::Connection> connection)
      : shared_(std::move(shared)), c_(std::move(connection)) {}

  Result<void> press(std::uint32_t key) override {
    std::lock_guard lock(shared_->mutex);
    return send_virtual(key, {true});
  }
  Result<void> release(std::uint32_t key) override {
    std::lock_guard lock(shared_->mutex);
    return send_virtual(key, {false});
  }
  // The key goes down and up in one message to the server, with no wait for an answer in between: a
  // key the server sees held for longer than its auto-repeat delay (660 ms by default) repeats, and a
  // slow answer from a busy server would turn one paste chord into several pastes.
  Result<void> click(std::uint32_t key) override {
    std::lock_guard lock(shared_->mutex);
    return send_virtual(key, {true, false});
  }

  Result<void> type(std::string_view text) override {
    std::lock_guard lock(shared_->mutex);
    if (c_->dead()) return fail(lost());
    std::vector<KeySym> syms;
    bool after_cr = false;
    for (char32_t cp : code_points(text)) {
      bool crlf = cp == '\n' && after_cr;  // "\r\n" is one line break
      after_cr = cp == '\r';
      if (crlf) continue;
      KeySym sym = keysym_for(cp);
      if (sym != NoSymbol) syms.push_back(sym);
    }
    keymap_.load(c_->display());
    CapsLockOff caps(c_->display());
    std::vector<KeyCode> spares = keymap_.spare_keycodes();
    size_t i = 0;
    while (i < syms.size()) {
      // One batch: keysyms of the keymap, and as many others as there are spare keycodes, each
      // other keysym on a keycode of its own so no pending key event changes its meaning.
      std::map<KeySym, KeyCode> remapped;
      size_t end = i;
      for (; end < syms.size(); ++end) {
        x11::KeyPosition position;
        if (keymap_.find(syms[end], position) || remapped.contains(syms[end])) continue;
        if (remapped.size() == spares.size()) break;
        remapped[syms[end]] = spares[remapped.size()];
      }
      if (end == i) return fail("The keyboard has no spare key to type this character.");
      Remap remap(*this, keymap_);
      for (auto [sym, code] : remapped)
        if (auto r = remap.map(code, sym); !r) return r;
      if (!remapped.empty()) {
        XSync(c_->display(), False);
        std::this_thread::sleep_for(kRemapSettle);
      }
      for (; i < end; ++i) {
        x11::KeyPosition position;
        if (auto it = remapped.find(syms[i]); it != remapped.end())
          position = x11::KeyPosition{it->second, false};
        else
          keymap_.find(syms[i], position);
        if (auto r = stroke(position); !r) return r;
      }
      XSync(c_->display(), False);
      if (!remapped.empty()) std::this_thread::sleep_for(kRestoreSettle);
    }
    if (c_->dead()) return fail(lost());
    return {};
  }

 private:
  // Puts the remapped keycodes back as they were when it goes, whatever happened meanwhile.
  class Remap {
   public:
    Remap(X11Keyboard& owner, const x11::Keymap& keymap) : owner_(owner), keymap_(keymap) {}
    ~Remap() {
      Display* d = owner_.c_->display();
      for (auto& [code, row] : saved_) XChangeKeyboardMapping(d, code, static_cast<int>(row.size()), row.data(), 1);
      if (!saved_.empty()) XSync(d, False);
    }
    Result<void> map(KeyCode code, KeySym sym) {
      std::vector<KeySym> original = keymap_.row(code);
      int width = keymap_.keysyms_per_keycode();
      if (original.empty() || width < 2) return fail("The keyboard mapping could not be read.");
      saved_[code] = original;
      std::vector<KeySym> row(static_cast<size_t>(width), NoSymbol);
      row[0] = sym;
      row[1] = sym;
      x11::ErrorTrap trap(owner_.c_->display());
      XChangeKeyboardMapping(owner_.c_->display(), code, width, row.data(), 1);
      if (trap.failed()) return fail("The keyboard mapping could not be changed to type a character.");
      return {};
    }

   private:
    X11Keyboard& owner_;
    const x11::Keymap& keymap_;
    std::map<KeyCode, std::vector<KeySym>> saved_;
  };

  // Caps Lock would turn the case of typed letters; it is off while typing and back on afterwards.
  class CapsLockOff {
   public:
    explicit CapsLockOff(Display* d) : display_(d) {
      XkbStateRec state{};
      if (XkbGetState(d, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask)) {
        was_on_ = true;
        XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
        XSync(d, False);
      }
    }
    ~CapsLockOff() {
      if (!was_on_) return;
      XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
      XSync(display_, False);
    }

   private:
    Display* display_;
    bool was_on_ = false;
  };

  static std::string lost() { return "The connection to the X display was lost."; }

  Result<void> stroke(x11::KeyPosition position) {
    Display* d = c_->display();
    KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    if (position.shift && shift == 0) return fail("The keyboard has no Shift key.");
    if (position.shift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, position.keycode, True, CurrentTime);
    XTestFakeKeyEvent(d, position.keycode, False, CurrentTime);
    if (position.shift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XFlush(d);
    if (c_->dead()) return fail(lost());
    return {};
  }

  // Sends the key's transitions (down is true) in order, then waits for the server's answer once.
  Result<void> send_virtual(std::uint32_t key, std::initializer_list<bool> transitions) {
    if (c_->dead()) return fail(lost());
    Display* d = c_->display();
    auto syms = x11::keysyms_for_virtual_key(key);
    KeyCode code = syms.empty() ? 0 : XKeysymToKeycode(d, syms.front());
    if (code == 0) return fail(fmt::format("The keyboard has no key for the virtual key 0x{:02X}.", key));
    x11::ErrorTrap trap(d);
    for (bool down : transitions) XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    if (trap.failed() || c_->dead()) return fail("The X server refused a simulated key press.");
    return {};
  }

  std::shared_ptr<SharedConnection> shared_;
  std::shared_ptr<x11::Connection> c_;
  x11::Keymap keymap_;  // read by type(), which needs the mapping of the moment
};

class X11KeyboardFactory final : public KeyboardFactory {
 public:
  Result<std::unique_ptr<KeyboardSimulator>> create() override {
    std::lock_guard lock(shared_->mutex);
    auto& connection = shared_->connection;
    if (connection && !connection->dead()) follow_mapping_changes(connection->display());
    if (!connection || connection->dead()) {
      connection.reset();
      auto c = x11::Connection::open();
      if (!c) return std::unexpected(c.error());
      int event_base = 0, error_base = 0, major = 0, minor = 0;
      if (!XTestQueryExtension((*c)->display(), &event_base, &error_base, &major, &minor))
        return fail("The X server does not offer simulated key presses (XTEST).");
      connection = std::move(*c);
    }
    return std::unique_ptr<KeyboardSimulator>(new X11Keyboard(shared_, connection));
  }

 private:
  // The server tells every client of a mapping change; the connection selects nothing else. Xlib
  // updates the keycodes it finds for a keysym as it reads those notifications.
  static void follow_mapping_changes(Display* d) {
    XSync(d, False);
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
  }

  std::shared_ptr<SharedConnection> shared_ = std::make_shared<SharedConnection>();
};

}  // namespace

std::unique_ptr<KeyboardFactory> x11_keyboard_factory() { return std::make_unique<X11KeyboardFactory>(); }

}  // namespace parlune::platform
