#include "platform/x11/key_grab.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// The XKB header names a structure member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "common/thread_name.h"
#include "platform/x11/accelerator.h"

namespace parlune::x11 {

namespace {

constexpr const char* kConnectionLost = "The connection to the X server was lost.";

struct Grab {
  xcb_keycode_t keycode;
  std::uint16_t modifiers;
};

struct Registration {
  std::uint32_t id = 0;
  std::string text;
  Accelerator accelerator;
  ShortcutCallback callback;
  std::vector<xcb_keycode_t> keycodes;  // every key that carries the main key's symbol
  std::uint16_t mask = 0;               // the X modifier mask the combination needs
  std::vector<Grab> grabs;              // what the server holds for us
  bool held = false;
};

template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

}  // namespace

struct KeyGrabService::Impl {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  xcb_key_symbols_t* symbols = nullptr;
  std::uint16_t alt_mask = XCB_MOD_MASK_1;
  std::uint16_t super_mask = XCB_MOD_MASK_4;
  std::uint16_t num_lock_mask = XCB_MOD_MASK_2;
  int wake_fd = -1;
  bool broken = false;

  // Touched only on the service thread.
  std::vector<std::shared_ptr<Registration>> registrations;
  std::uint32_t next_id = 1;

  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::thread thread;
  std::thread::id thread_id;

  ~Impl() {
    if (symbols) xcb_key_symbols_free(symbols);
    if (conn) xcb_disconnect(conn);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // Runs `work` on the service thread and waits for its result.
  template <typename F>
  auto run(F work) -> decltype(work()) {
    using R = decltype(work());
    if (std::this_thread::get_id() == thread_id) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto answer = task->get_future();
    {
      std::lock_guard lock(mutex);
      if (stopping) return fail("The shortcut service has stopped.");
      tasks.emplace_back([task] { (*task)(); });
    }
    wake();
    return answer.get();
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd, &one, sizeof one);
  }

  void sync() {
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  }

  bool lost() {
    if (!broken && xcb_connection_has_error(conn)) broken = true;
    return broken;
  }

  void find_modifier_masks() {
    Reply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr));
    if (!mapping) return;
    const int per = mapping->keycodes_per_modifier;
    const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(mapping.get());
    std::uint16_t num = 0, alt = 0, super = 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int k = 0; k < per; ++k) {
        const xcb_keycode_t keycode = keys[modifier * per + k];
        if (keycode == 0) continue;
        for (int column = 0; column < 4; ++column) {
          const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, keycode, column);
          const auto bit = static_cast<std::uint16_t>(1u << modifier);
          if (sym == XK_Num_Lock) num |= bit;
          if (sym == XK_Alt_L || sym == XK_Alt_R) alt |= bit;
          if (sym == XK_Super_L || sym == XK_Super_R) super |= bit;
        }
      }
    }
    num_lock_mask = num;
    if (alt) alt_mask = alt & ~(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK);
    if (super) super_mask = super & ~(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK);
  }

  std::uint16_t mask_for(std::uint8_t modifiers) const {
    std::uint16_t mask = 0;
    if (modifiers & kShift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & kControl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kAlt) mask |= alt_mask;
    if (modifiers & kSuper) mask |= super_mask;
    return mask;
  }

  std::uint16_t relevant_mask() const {
    return XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | alt_mask | super_mask;
  }

  std::vector<std::uint16_t> lock_variants() const {
    std::vector<std::uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    if (num_lock_mask) {
      variants.push_back(num_lock_mask);
      variants.push_back(static_cast<std::uint16_t>(num_lock_mask | XCB_MOD_MASK_LOCK));
    }
    return variants;
  }

  void ungrab(Registration& r) {
    for (const Grab& g : r.grabs) xcb_ungrab_key(conn, g.keycode, root, g.modifiers);
    r.grabs.clear();
  }

  // Grabs the combination for every key carrying its symbol and every lock variant.
  Result<void> grab(Registration& r) {
    r.keycodes.clear();
    if (xcb_keycode_t* found = xcb_key_symbols_get_keycode(symbols, r.accelerator.keysym)) {
      for (xcb_keycode_t* k = found; *k != XCB_NO_SYMBOL; ++k) {
        if (std::find(r.keycodes.begin(), r.keycodes.end(), *k) == r.keycodes.end()) r.keycodes.push_back(*k);
      }
      std::free(found);
    }
    if (r.keycodes.empty()) return fail(fmt::format("The key of the shortcut \"{}\" is not on this keyboard.", r.text));
    r.mask = mask_for(r.accelerator.modifiers);

    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t keycode : r.keycodes) {
      for (std::uint16_t variant : lock_variants()) {
        const auto modifiers = static_cast<std::uint16_t>(r.mask | variant);
        cookies.push_back(xcb_grab_key_checked(conn, 0, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
        r.grabs.push_back({keycode, modifiers});
      }
    }
    bool taken = false;
    int other_error = 0;
    for (auto cookie : cookies) {
      if (xcb_generic_error_t* error = xcb_request_check(conn, cookie)) {
        if (error->error_code == XCB_ACCESS) taken = true;
        else other_error = error->error_code;
        std::free(error);
      }
    }
    if (lost()) return fail(kConnectionLost);
    if (taken || other_error) {
      // Releasing a combination held by someone else changes nothing, so every variant is released.
      ungrab(r);
      sync();
      if (taken) return fail(fmt::format("{} is already in use by another program.", r.text));
      return fail(fmt::format("The X server refused the shortcut {} (error {}).", r.text, other_error));
    }
    return {};
  }

  std::shared_ptr<Registration> find(const Accelerator& accelerator) const {
    for (const auto& r : registrations) {
      if (r->accelerator == accelerator) return r;
    }
    return nullptr;
  }

  Result<void> register_all(const std::vector<std::string>& texts, const ShortcutCallback& callback) {
    if (lost()) return fail(kConnectionLost);
    std::vector<std::shared_ptr<Registration>> added;
    auto roll_back = [&] {
      for (const auto& r : added) {
        ungrab(*r);
        std::erase(registrations, r);
      }
      sync();
    };
    for (const std::string& text : texts) {
      auto accelerator = parse_accelerator(text);
      if (!accelerator) {
        roll_back();
        return std::unexpected(accelerator.error());
      }
      if (find(*accelerator)) {
        roll_back();
        return fail(fmt::format("The shortcut {} is already registered.", text));
      }
      auto r = std::make_shared<Registration>();
      r->id = next_id++;
      r->text = text;
      r->accelerator = *accelerator;
      r->callback = callback;
      if (auto grabbed = grab(*r); !grabbed) {
        roll_back();
        return grabbed;
      }
      registrations.push_back(r);
      added.push_back(r);
    }
    return {};
  }

  Result<void> unregister_some(const std::vector<std::string>& texts) {
    std::vector<Accelerator> wanted;
    for (const std::string& text : texts) {
      auto accelerator = parse_accelerator(text);
      if (!accelerator) return std::unexpected(accelerator.error());
      wanted.push_back(*accelerator);
    }
    if (lost()) return fail(kConnectionLost);
    for (const Accelerator& accelerator : wanted) {
      if (auto r = find(accelerator)) {
        ungrab(*r);
        std::erase(registrations, r);
      }
    }
    sync();
    return {};
  }

  Result<void> unregister_everything() {
    if (lost()) return fail(kConnectionLost);
    for (const auto& r : registrations) ungrab(*r);
    registrations.clear();
    sync();
    return {};
  }

  // After a keyboard mapping change the keys may carry other symbols: every grab is made again.
  void regrab_all() {
    for (const auto& r : registrations) ungrab(*r);
    find_modifier_masks();
    for (const auto& r : registrations) {
      r->held = false;
      if (auto grabbed = grab(*r); !grabbed) logf("shortcut {} could not be grabbed again: {}", r->text, grabbed.error());
    }
    xcb_flush(conn);
  }

  void handle(xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7f;
    std::shared_ptr<Registration> target;
    ShortcutState state = ShortcutState::Pressed;
    if (type == XCB_KEY_PRESS) {
      auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
      if (key->event != root) return;
      const std::uint16_t modifiers = key->state & relevant_mask();
      for (const auto& r : registrations) {
        if (r->mask == modifiers && std::ranges::find(r->keycodes, key->detail) != r->keycodes.end()) {
          if (r->held) return;  // the key repeats while held
          r->held = true;
          target = r;
          break;
        }
      }
    } else if (type == XCB_KEY_RELEASE) {
      auto* key = reinterpret_cast<xcb_key_release_event_t*>(event);
      if (key->event != root) return;
      // The modifiers may already be up; the main key's release ends the press.
      for (const auto& r : registrations) {
        if (r->held && std::ranges::find(r->keycodes, key->detail) != r->keycodes.end()) {
          r->held = false;
          target = r;
          state = ShortcutState::Released;
          break;
        }
      }
    } else if (type == XCB_MAPPING_NOTIFY) {
      auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
      if (mapping->request == XCB_MAPPING_POINTER) return;
      xcb_refresh_keyboard_mapping(symbols, mapping);
      regrab_all();
    }
    if (!target || !target->callback) return;
    try {
      target->callback(ShortcutEvent{target->text, target->id, state});
    } catch (const std::exception& error) {
      logf("shortcut callback failed: {}", error.what());
    } catch (...) {
      logf("shortcut callback failed");
    }
  }

  void loop() {
    set_thread_name("parlune-keys");
    pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
      std::deque<std::function<void()>> batch;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        batch.swap(tasks);
        stop = stopping;
      }
      for (auto& task : batch) task();
      if (stop) break;
      if (!lost()) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn)) {
          handle(event);
          std::free(event);
        }
      }
      if (lost()) fds[0].fd = -1;
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = ::read(wake_fd, &count, sizeof count);
      }
    }
    // Calls that arrive from now on are refused; the last ones queued still get their answer.
    std::deque<std::function<void()>> rest;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      rest.swap(tasks);
    }
    for (auto& task : rest) task();
  }
};

Result<std::unique_ptr<KeyGrabService>> KeyGrabService::start(const std::string& display_name) {
  auto impl = std::make_unique<Impl>();
  int screen_number = 0;
  impl->conn = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number);
  if (xcb_connection_has_error(impl->conn)) {
    return fail(fmt::format("Could not connect to the X display {}.", display_name.empty() ? "of this session" : display_name));
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return fail("The X display has no screen.");
  impl->root = screens.data->root;
  impl->symbols = xcb_key_symbols_alloc(impl->conn);
  if (!impl->symbols) return fail("Could not read the keyboard mapping of the X display.");
  impl->find_modifier_masks();

  // With detectable auto-repeat a held key sends repeated presses and one release at the end, instead
  // of a release and a press for every repeat.
  bool detectable = false;
  Reply<xcb_xkb_use_extension_reply_t> xkb(xcb_xkb_use_extension_reply(
      impl->conn, xcb_xkb_use_extension(impl->conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
  if (xkb && xkb->supported) {
    const auto flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    Reply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        impl->conn, xcb_xkb_per_client_flags(impl->conn, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
    detectable = flags && (flags->supported & flag) && (flags->value & flag);
  }
  if (!detectable) log_line("detectable key auto-repeat is not available; held shortcuts may repeat");

  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return fail("Could not create the shortcut service's wake-up descriptor.");
  Impl* raw = impl.get();
  std::promise<std::thread::id> started;
  auto started_id = started.get_future();
  impl->thread = std::thread([raw, &started] {
    started.set_value(std::this_thread::get_id());
    try {
      raw->loop();
    } catch (const std::exception& error) {
      logf("shortcut service stopped: {}", error.what());
    } catch (...) {
      log_line("shortcut service stopped");
    }
  });
  impl->thread_id = started_id.get();
  return std::unique_ptr<KeyGrabService>(new KeyGrabService(std::move(impl)));
}

KeyGrabService::KeyGrabService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

KeyGrabService::~KeyGrabService() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->tasks.emplace_back([impl = impl_.get()] {
      if (!impl->lost()) (void)impl->unregister_everything();
    });
    impl_->stopping = true;
  }
  impl_->wake();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<void> KeyGrabService::register_shortcuts(const std::vector<std::string>& accelerators, ShortcutCallback callback) {
  return impl_->run([&]() -> Result<void> { return impl_->register_all(accelerators, callback); });
}

Result<void> KeyGrabService::unregister(const std::vector<std::string>& accelerators) {
  return impl_->run([&]() -> Result<void> { return impl_->unregister_some(accelerators); });
}

Result<void> KeyGrabService::unregister_all() {
  return impl_->run([&]() -> Result<void> { return impl_->unregister_everything(); });
}

Result<bool> KeyGrabService::is_registered(const std::string& accelerator) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return std::unexpected(parsed.error());
  return impl_->run([&]() -> Result<bool> { return impl_->find(*parsed) != nullptr; });
}

}  // namespace parlune::x11
