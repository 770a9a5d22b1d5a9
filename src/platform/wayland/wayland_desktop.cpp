// One connection to the compositor, owned by a thread of its own: every request and every event
// handler runs there, and the other threads hand it tasks and wait for their answers. Content that a
// client reads from the clipboard travels through a pipe, read or written on the caller's side or on
// a writer thread, never on the connection's thread, so reading our own selection cannot deadlock.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <type_traits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/thread_name.h"
#include "platform/wayland/keymap_text.h"
#include "platform/wayland/wayland_desktop.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-data-control-unstable-v1-client.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace parlune::platform {
namespace {

namespace keymap = wayland;

constexpr const char* kConnectionLost = "The connection to the Wayland compositor was lost.";
constexpr const char* kNoVirtualKeyboard = "This Wayland desktop offers no virtual keyboard.";
constexpr const char* kNoDataControl = "This Wayland desktop does not share its clipboard with other programs.";
constexpr const char* kNoKeyForCode = "The virtual keyboard has no key for this code.";
constexpr const char* kKeymapFailed = "Could not hand the keymap to the Wayland compositor: {}";
constexpr const char* kNoToplevels = "This Wayland desktop does not let other programs activate its windows.";
constexpr const char* kToplevelClosed = "The window no longer exists.";

// Text formats in the order a read prefers them; all of them carry UTF-8.
constexpr const char* kTextMimes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"};
constexpr const char* kImageMime = "image/png";
// Keys sent between two waits for the compositor, so the connection's buffer never fills.
constexpr std::size_t kKeysPerRoundtrip = 64;

// Modifier masks of the keymaps of keymap_text.h.
constexpr std::uint32_t kShiftMask = 1u << 0;
constexpr std::uint32_t kControlMask = 1u << 2;
constexpr std::uint32_t kAltMask = 1u << 3;

std::uint32_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// The keysym of the key a virtual-key code names on our keymaps.
std::optional<std::uint32_t> keysym_of(std::uint32_t virtual_key) {
  switch (virtual_key) {
    case vk::kControl: return 0xffe3;
    case vk::kShift: return 0xffe1;
    case vk::kMenu: return 0xffe9;
    case vk::kInsert: return 0xff63;
    case vk::kV: return 0x76;
    case vk::kReturn: return 0xff0d;
    case vk::kBackspace: return 0xff08;
    default: return std::nullopt;
  }
}

std::uint32_t mask_of(std::uint32_t virtual_key) {
  if (virtual_key == vk::kControl) return kControlMask;
  if (virtual_key == vk::kShift) return kShiftMask;
  if (virtual_key == vk::kMenu) return kAltMask;
  return 0;
}

// A clipboard offer of another client (or of ours, as the compositor hands it back).
struct Offer {
  zwlr_data_control_offer_v1* proxy = nullptr;
  std::vector<std::string> mimes;
};

// Content this process put on the clipboard, and on the primary selection as well when asked.
struct OwnContent {
  zwlr_data_control_source_v1* source = nullptr;
  zwlr_data_control_source_v1* primary = nullptr;
  std::vector<std::string> mimes;
  std::shared_ptr<const std::string> bytes;
  bool cancelled = false;
  bool watched = false;
  int fetches = 0;
};

// A toplevel of the compositor's list: what its last complete batch of events said, and the batch
// under way.
struct Toplevel {
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  WaylandToplevel shown;
  WaylandToplevel pending;
  bool pending_activated = false;
  // When it last became activated (0: it is not); the latest of several activated ones counts.
  std::uint64_t activated_at = 0;
};

class Connection final : public WaylandDesktop, public KeyboardFactory, public Clipboard {
 public:
  ~Connection() override {
    stop();
    if (display_ != nullptr) wl_display_disconnect(display_);
    if (wake_ >= 0) close(wake_);
  }

  Result<void> open(const std::string& name, const std::vector<std::string>& unbound) {
    unbound_ = unbound;
    display_ = wl_display_connect(name.c_str());
    if (display_ == nullptr) return fail("Could not connect to the Wayland compositor " + name + ": " + std::strerror(errno));
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return fail(std::string("Could not start the Wayland connection: ") + std::strerror(errno));
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener listener{
        [](void* self, wl_registry* r, std::uint32_t name, const char* interface, std::uint32_t version) {
          static_cast<Connection*>(self)->global(r, name, interface, version);
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry_, &listener, this);
    if (wl_display_roundtrip(display_) < 0) return fail(kConnectionLost);
    if (seat_ != nullptr && data_control_ != nullptr) {
      device_ = zwlr_data_control_manager_v1_get_data_device(data_control_, seat_);
      static const zwlr_data_control_device_v1_listener device_listener{
          [](void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
            static_cast<Connection*>(self)->data_offer(offer);
          },
          [](void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
            static_cast<Connection*>(self)->selection(offer);
          },
          [](void* self, zwlr_data_control_device_v1*) { static_cast<Connection*>(self)->device_finished(); },
          [](void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
            static_cast<Connection*>(self)->forget_offer(offer);
          }};
      zwlr_data_control_device_v1_add_listener(device_, &device_listener, this);
    }
    if (seat_ != nullptr && keyboard_manager_ != nullptr) {
      // The keyboard lives as long as the connection, its keymap in place before any key: a client
      // sees a keyboard of the seat from its start, and never a key before the keymap it needs.
      keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard_manager_, seat_);
      if (auto uploaded = upload_keymap({}); !uploaded) return uploaded;
    }
    if (wl_display_roundtrip(display_) < 0) return fail(kConnectionLost);
    thread_ = std::thread([this] {
      set_thread_name("parlune-wayland");
      loop();
    });
    return {};
  }

  // ---------------------------------------------------------------- WaylandDesktop
  WaylandGlobals globals() const override {
    std::lock_guard lock(toplevel_mutex_);
    return {seat_ != nullptr, keyboard_ != nullptr, device_ != nullptr, toplevel_manager_ != nullptr};
  }
  KeyboardFactory& keyboard() override { return *this; }
  Clipboard& clipboard() override { return *this; }

  std::optional<WaylandToplevel> activated_toplevel() override {
    std::lock_guard lock(toplevel_mutex_);
    const Toplevel* latest = nullptr;
    for (const auto& [handle, toplevel] : toplevels_)
      if (toplevel.activated_at != 0 && (latest == nullptr || toplevel.activated_at > latest->activated_at)) latest = &toplevel;
    if (latest == nullptr) return std::nullopt;
    return latest->shown;
  }

  std::optional<WaylandToplevel> toplevel(WindowId id) override {
    std::lock_guard lock(toplevel_mutex_);
    for (const auto& [handle, toplevel] : toplevels_)
      if (toplevel.shown.id == id) return toplevel.shown;
    return std::nullopt;
  }

  Result<void> activate_toplevel(WindowId id) override {
    auto asked = run([&]() -> Result<void> {
      if (toplevel_manager_ == nullptr || seat_ == nullptr) return fail(kNoToplevels);
      for (const auto& [handle, toplevel] : toplevels_) {
        if (toplevel.shown.id != id) continue;
        zwlr_foreign_toplevel_handle_v1_activate(handle, seat_);
        wl_display_flush(display_);
        return {};
      }
      return fail(kToplevelClosed);
    });
    return asked ? *asked : fail(kConnectionLost);
  }

  // ---------------------------------------------------------------- KeyboardFactory
  Result<std::unique_ptr<KeyboardSimulator>> create() override;

  Result<void> key(std::uint32_t virtual_key, bool down) {
    auto sym = keysym_of(virtual_key);
    if (!sym) return fail(kNoKeyForCode);
    auto done = run([&]() -> Result<void> {
      if (keyboard_ == nullptr) return fail(kNoVirtualKeyboard);
      auto code = keymap::key_code_in(extra_, *sym);
      if (!code) return fail(kNoKeyForCode);
      zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), *code,
                                  down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
      if (std::uint32_t mask = mask_of(virtual_key)) {
        modifiers_ = down ? (modifiers_ | mask) : (modifiers_ & ~mask);
        zwp_virtual_keyboard_v1_modifiers(keyboard_, modifiers_, 0, 0, 0);
      }
      if (wl_display_roundtrip(display_) < 0) return fail(kConnectionLost);
      return {};
    });
    return done ? *done : fail(kConnectionLost);
  }

  Result<void> type(std::string_view text) {
    std::u32string points = keymap::decode_utf8(text);
    for (const auto& chunk : keymap::typing_chunks(points)) {
      auto typed = run([&]() -> Result<void> {
        if (keyboard_ == nullptr) return fail(kNoVirtualKeyboard);
        if (auto uploaded = upload_keymap(chunk.keysyms); !uploaded) return uploaded;
        std::size_t sent = 0;
        for (char32_t c : chunk.text) {
          auto code = keymap::key_code_in(extra_, keymap::keysym_for(c));
          if (!code) return fail(kNoKeyForCode);
          zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), *code, WL_KEYBOARD_KEY_STATE_PRESSED);
          zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), *code, WL_KEYBOARD_KEY_STATE_RELEASED);
          if (++sent % kKeysPerRoundtrip == 0 && wl_display_roundtrip(display_) < 0) return fail(kConnectionLost);
        }
        if (wl_display_roundtrip(display_) < 0) return fail(kConnectionLost);
        return {};
      });
      if (!typed) return fail(kConnectionLost);
      if (!*typed) return *typed;
    }
    // The seat keeps the keymap of its last active keyboard (XWayland takes it over too): the base
    // keys go back, so that the next key strokes, ours or the X11 ones, find the usual keymap.
    auto restored = run([&]() -> Result<void> { return upload_keymap({}); });
    if (!restored) return fail(kConnectionLost);
    return *restored;
  }

  // ---------------------------------------------------------------- Clipboard
  ClipboardRead<std::string> read_text() override {
    auto bytes = read_offered([](const std::vector<std::string>& mimes) -> std::optional<std::string> {
      for (const char* want : kTextMimes)
        if (std::find(mimes.begin(), mimes.end(), want) != mimes.end()) return std::string(want);
      return std::nullopt;
    });
    return bytes;
  }

  ClipboardRead<ClipboardImage> read_image() override {
    auto bytes = read_offered([](const std::vector<std::string>& mimes) -> std::optional<std::string> {
      if (std::find(mimes.begin(), mimes.end(), kImageMime) != mimes.end()) return std::string(kImageMime);
      return std::nullopt;
    });
    if (!bytes) return std::unexpected(bytes.error());
    ClipboardImage image;
    // PNG's header carries the size: width and height, big-endian, at bytes 16 and 20.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
    if (bytes->size() < 24 || std::memcmp(p + 1, "PNG", 3) != 0)
      return std::unexpected(ClipboardError{false, "The clipboard's image is not a PNG image.", false});
    image.width = (std::uint64_t{p[16]} << 24) | (p[17] << 16) | (p[18] << 8) | p[19];
    image.height = (std::uint64_t{p[20]} << 24) | (p[21] << 16) | (p[22] << 8) | p[23];
    image.pixels.assign(p, p + bytes->size());
    return image;
  }

  std::size_t count_formats() override {
    return run([&]() -> std::size_t { return selection_ ? selection_->mimes.size() : 0; }).value_or(0);
  }

  std::expected<ClipboardContentId, ClipboardError> write_text(std::string text, bool primary) override {
    return own(std::make_shared<const std::string>(std::move(text)),
               {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"}, primary);
  }

  std::expected<ClipboardContentId, ClipboardError> write_image(ClipboardImage image) override {
    return own(std::make_shared<const std::string>(image.pixels.begin(), image.pixels.end()), {kImageMime}, false);
  }

  void watch_paste(ClipboardContentId id, WindowId) override {
    std::lock_guard lock(content_mutex_);
    if (auto found = contents_.find(id); found != contents_.end()) {
      found->second.watched = true;
      found->second.fetches = 0;
    }
  }

  // A Wayland client cannot be pinged from here, and the compositor does not say who fetched: any
  // fetch after the chord counts, and a target that takes nothing is waited for until `deadline`.
  PasteFetch wait_pasted(ClipboardContentId id, std::chrono::milliseconds,
                         std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(content_mutex_);
    for (;;) {
      auto found = contents_.find(id);
      if (found == contents_.end() || found->second.cancelled) return PasteFetch::NoAnswer;
      if (found->second.fetches > 0) return PasteFetch::Fetched;
      if (content_changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        found = contents_.find(id);
        return found != contents_.end() && found->second.fetches > 0 ? PasteFetch::Fetched : PasteFetch::NoAnswer;
      }
    }
  }

  // Wayland has no clipboard-manager hand-over convention.
  bool hand_over(std::chrono::milliseconds) override { return false; }

 private:
  // ---------------------------------------------------------------- the connection's thread
  // Runs the task on the connection's thread and answers its result; none once the connection is
  // gone (lost, or being closed).
  template <typename F>
  auto run(F task) -> std::optional<decltype(task())> {
    using T = decltype(task());
    if (std::this_thread::get_id() == thread_.get_id()) return task();
    auto promise = std::make_shared<std::promise<std::optional<T>>>();
    auto answer = promise->get_future();
    {
      std::lock_guard lock(task_mutex_);
      if (stopping_ || dead_) return std::nullopt;
      tasks_.push_back([promise, task = std::move(task)]() mutable { promise->set_value(task()); });
    }
    std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    return answer.get();
  }

  void loop() {
    int fd = wl_display_get_fd(display_);
    for (;;) {
      while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
      wl_display_flush(display_);
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
      int ready = poll(fds, 2, -1);
      if (ready > 0 && (fds[0].revents & POLLIN)) {
        if (wl_display_read_events(display_) < 0) lose();
      } else {
        wl_display_cancel_read(display_);
      }
      if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP))) lose();
      if (wl_display_dispatch_pending(display_) < 0) lose();
      std::uint64_t count = 0;
      (void)!read(wake_, &count, sizeof count);
      std::deque<std::function<void()>> due;
      bool stop_now = false;
      {
        std::lock_guard lock(task_mutex_);
        due.swap(tasks_);
        stop_now = stopping_ || dead_;
      }
      for (auto& task : due) task();
      if (stop_now) return;
    }
  }

  void lose() {
    std::lock_guard lock(task_mutex_);
    dead_ = true;
  }

  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(task_mutex_);
      stopping_ = true;
    }
    std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    thread_.join();
  }

  void global(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    if (std::find(unbound_.begin(), unbound_.end(), interface) != unbound_.end()) return;
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && seat_ == nullptr) {
      seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
      keyboard_manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
      data_control_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, std::min<std::uint32_t>(version, 2)));
      data_control_version_ = std::min<std::uint32_t>(version, 2);
    } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && toplevel_manager_ == nullptr) {
      auto* manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
      static const zwlr_foreign_toplevel_manager_v1_listener listener{
          [](void* self, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
            static_cast<Connection*>(self)->toplevel_created(handle);
          },
          [](void* self, zwlr_foreign_toplevel_manager_v1* m) { static_cast<Connection*>(self)->toplevels_finished(m); }};
      zwlr_foreign_toplevel_manager_v1_add_listener(manager, &listener, this);
      std::lock_guard lock(toplevel_mutex_);
      toplevel_manager_ = manager;
    }
  }

  // ---------------------------------------------------------------- the toplevel list
  // Events of a toplevel change its pending state; done makes it the one shown.
  void toplevel_created(zwlr_foreign_toplevel_handle_v1* handle) {
    {
      std::lock_guard lock(toplevel_mutex_);
      Toplevel& toplevel = toplevels_[handle];
      toplevel.handle = handle;
      toplevel.pending.id = toplevel.shown.id = kWaylandToplevels + ++last_toplevel_;
    }
    static const zwlr_foreign_toplevel_handle_v1_listener listener{
        [](void* self, zwlr_foreign_toplevel_handle_v1* h, const char* title) {
          static_cast<Connection*>(self)->with_pending(h, [&](Toplevel& t) { t.pending.title = title; });
        },
        [](void* self, zwlr_foreign_toplevel_handle_v1* h, const char* app_id) {
          static_cast<Connection*>(self)->with_pending(h, [&](Toplevel& t) { t.pending.app_id = app_id; });
        },
        [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        [](void* self, zwlr_foreign_toplevel_handle_v1* h, wl_array* states) {
          bool activated = false;
          for (std::size_t at = 0; at + sizeof(std::uint32_t) <= states->size; at += sizeof(std::uint32_t)) {
            std::uint32_t state = 0;
            std::memcpy(&state, static_cast<const char*>(states->data) + at, sizeof state);
            if (state == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
          }
          static_cast<Connection*>(self)->with_pending(h, [&](Toplevel& t) { t.pending_activated = activated; });
        },
        [](void* self, zwlr_foreign_toplevel_handle_v1* h) {
          auto* c = static_cast<Connection*>(self);
          c->with_pending(h, [&](Toplevel& t) {
            t.shown = t.pending;
            if (!t.pending_activated) t.activated_at = 0;
            else if (t.activated_at == 0) t.activated_at = ++c->last_activation_;
          });
        },
        [](void* self, zwlr_foreign_toplevel_handle_v1* h) { static_cast<Connection*>(self)->toplevel_closed(h); },
        [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}};
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, this);
  }

  template <typename F>
  void with_pending(zwlr_foreign_toplevel_handle_v1* handle, F change) {
    std::lock_guard lock(toplevel_mutex_);
    if (auto found = toplevels_.find(handle); found != toplevels_.end()) change(found->second);
  }

  void toplevel_closed(zwlr_foreign_toplevel_handle_v1* handle) {
    {
      std::lock_guard lock(toplevel_mutex_);
      toplevels_.erase(handle);
    }
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
  }

  // The compositor stopped the list: no toplevel is known any more.
  void toplevels_finished(zwlr_foreign_toplevel_manager_v1* manager) {
    std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> gone;
    {
      std::lock_guard lock(toplevel_mutex_);
      gone.swap(toplevels_);
      toplevel_manager_ = nullptr;
    }
    for (auto& [handle, toplevel] : gone) zwlr_foreign_toplevel_handle_v1_destroy(handle);
    zwlr_foreign_toplevel_manager_v1_destroy(manager);
  }

  // Uploads the base keys and `extra`, and waits until the compositor made it the seat's keymap:
  // the empty modifiers event makes our keyboard the seat's active one, which hands the keymap to
  // the focused client before any key of ours.
  Result<void> upload_keymap(const std::vector<std::uint32_t>& extra) {
    std::string text = keymap::keymap_text(extra);
    int fd = memfd_create("parlune-keymap", MFD_CLOEXEC);
    if (fd < 0) return fail(fmt::format(kKeymapFailed, std::strerror(errno)));
    std::size_t size = text.size() + 1;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || pwrite(fd, text.c_str(), size, 0) != static_cast<ssize_t>(size)) {
      std::string why = std::strerror(errno);
      close(fd);
      return fail(fmt::format(kKeymapFailed, why));
    }
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
    close(fd);
    extra_ = extra;
    zwp_virtual_keyboard_v1_modifiers(keyboard_, modifiers_, 0, 0, 0);
    if (wl_display_roundtrip(display_) < 0) return fail(kConnectionLost);
    return {};
  }

  void data_offer(zwlr_data_control_offer_v1* proxy) {
    auto offer = std::make_unique<Offer>();
    offer->proxy = proxy;
    static const zwlr_data_control_offer_v1_listener listener{
        [](void* data, zwlr_data_control_offer_v1*, const char* mime) {
          static_cast<Offer*>(data)->mimes.emplace_back(mime);
        }};
    zwlr_data_control_offer_v1_add_listener(proxy, &listener, offer.get());
    pending_offers_[proxy] = std::move(offer);
  }

  void selection(zwlr_data_control_offer_v1* proxy) {
    if (selection_) zwlr_data_control_offer_v1_destroy(selection_->proxy);
    selection_.reset();
    if (proxy == nullptr) return;
    auto found = pending_offers_.find(proxy);
    if (found == pending_offers_.end()) return;
    selection_ = std::move(found->second);
    pending_offers_.erase(found);
  }

  // Offers for the primary selection are not used.
  void forget_offer(zwlr_data_control_offer_v1* proxy) {
    if (proxy == nullptr) return;
    if (auto found = pending_offers_.find(proxy); found != pending_offers_.end()) pending_offers_.erase(found);
    zwlr_data_control_offer_v1_destroy(proxy);
  }

  void device_finished() {
    if (selection_) zwlr_data_control_offer_v1_destroy(selection_->proxy);
    selection_.reset();
    zwlr_data_control_device_v1_destroy(device_);
    device_ = nullptr;
  }

  // Reads the current selection in the format `pick` chooses, through a pipe read on this thread.
  ClipboardRead<std::string> read_offered(std::function<std::optional<std::string>(const std::vector<std::string>&)> pick) {
    struct Asked {
      int fd = -1;
      ClipboardError error;
    };
    Asked asked = run([&]() -> Asked {
      if (device_ == nullptr) return {-1, {false, kNoDataControl, false}};
      if (!selection_) return {-1, {false, "The clipboard is empty.", false}};
      auto mime = pick(selection_->mimes);
      if (!mime) return {-1, {false, "The clipboard holds no content of this kind.", false}};
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) return {-1, {false, std::strerror(errno), false}};
      zwlr_data_control_offer_v1_receive(selection_->proxy, mime->c_str(), ends[1]);
      close(ends[1]);
      wl_display_flush(display_);
      return {ends[0], {}};
    }).value_or(Asked{-1, {false, kConnectionLost, false}});
    if (asked.fd < 0) return std::unexpected(asked.error);
    std::string bytes;
    auto deadline = std::chrono::steady_clock::now() + kClipboardReadTime;
    char buffer[65536];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{asked.fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
        close(asked.fd);
        return std::unexpected(ClipboardError{false, "The clipboard's owner did not deliver its content in time.", true});
      }
      ssize_t got = read(asked.fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
      if (bytes.size() > kClipboardReadLimit) {
        close(asked.fd);
        return std::unexpected(ClipboardError{false, "The clipboard's content is too large to keep.", true});
      }
    }
    close(asked.fd);
    return bytes;
  }

  // Puts the content on the clipboard and, with `primary`, on the primary selection too, through a
  // source of its own (a source serves one selection). Without it, a primary selection of ours from
  // before is given up, as on X11.
  std::expected<ClipboardContentId, ClipboardError> own(std::shared_ptr<const std::string> bytes,
                                                         std::vector<std::string> mimes, bool primary) {
    struct Owned {
      ClipboardContentId id = 0;
      ClipboardError error;
    };
    Owned owned = run([&]() -> Owned {
      if (device_ == nullptr) return {0, {false, kNoDataControl, false}};
      auto make_source = [&] {
        auto* source = zwlr_data_control_manager_v1_create_data_source(data_control_);
        for (const auto& mime : mimes) zwlr_data_control_source_v1_offer(source, mime.c_str());
        static const zwlr_data_control_source_v1_listener listener{
            [](void* self, zwlr_data_control_source_v1* s, const char* mime, int fd) {
              static_cast<Connection*>(self)->send(s, mime, fd);
            },
            [](void* self, zwlr_data_control_source_v1* s) { static_cast<Connection*>(self)->cancelled(s); }};
        zwlr_data_control_source_v1_add_listener(source, &listener, this);
        return source;
      };
      auto* source = make_source();
      zwlr_data_control_source_v1* primary_source =
          primary && data_control_version_ >= 2 ? make_source() : nullptr;
      ClipboardContentId id = ++last_id_;
      {
        std::lock_guard lock(content_mutex_);
        contents_[id] = OwnContent{source, primary_source, mimes, bytes};
      }
      zwlr_data_control_device_v1_set_selection(device_, source);
      if (primary_source != nullptr) {
        zwlr_data_control_device_v1_set_primary_selection(device_, primary_source);
        primary_owned_ = primary_source;
      } else if (primary_owned_ != nullptr) {
        zwlr_data_control_device_v1_set_primary_selection(device_, nullptr);
        primary_owned_ = nullptr;
      }
      if (wl_display_roundtrip(display_) < 0) return {0, {false, kConnectionLost, false}};
      return {id, {}};
    }).value_or(Owned{0, {false, kConnectionLost, false}});
    if (owned.id == 0) return std::unexpected(owned.error);
    return owned.id;
  }

  // A client fetches our content, from the clipboard or the primary selection: it is written on a
  // thread of its own, so a slow reader holds up nothing here.
  void send(zwlr_data_control_source_v1* source, const char* mime, int fd) {
    std::shared_ptr<const std::string> bytes;
    {
      std::lock_guard lock(content_mutex_);
      for (auto& [id, content] : contents_) {
        if (content.source != source && content.primary != source) continue;
        if (std::find(content.mimes.begin(), content.mimes.end(), mime) != content.mimes.end()) bytes = content.bytes;
        if (content.watched) ++content.fetches;
      }
    }
    content_changed_.notify_all();
    if (!bytes) {
      close(fd);
      return;
    }
    std::thread([fd, bytes] {
      std::size_t done = 0;
      while (done < bytes->size()) {
        ssize_t put = write(fd, bytes->data() + done, bytes->size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
      close(fd);
    }).detach();
  }

  // Another client took the selection (or we replaced our content). A content whose clipboard source
  // went is no longer ours; it is kept while a paste of it is still waited for or its primary source
  // still serves, and forgotten at a later cancel.
  void cancelled(zwlr_data_control_source_v1* source) {
    if (source == primary_owned_) primary_owned_ = nullptr;
    {
      std::lock_guard lock(content_mutex_);
      for (auto it = contents_.begin(); it != contents_.end();) {
        OwnContent& content = it->second;
        if (content.source == source) content.cancelled = true;
        if (content.primary == source) content.primary = nullptr;
        bool ended = content.cancelled && content.primary == nullptr;
        bool this_one = content.source == source;
        if (ended && (!this_one || !content.watched)) {
          it = contents_.erase(it);
          continue;
        }
        ++it;
      }
    }
    zwlr_data_control_source_v1_destroy(source);
    content_changed_.notify_all();
  }

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboard_manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  zwlr_data_control_manager_v1* data_control_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  std::uint32_t data_control_version_ = 0;
  zwlr_data_control_source_v1* primary_owned_ = nullptr;  // our source that is the primary selection
  std::vector<std::string> unbound_;

  mutable std::mutex toplevel_mutex_;
  zwlr_foreign_toplevel_manager_v1* toplevel_manager_ = nullptr;
  std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> toplevels_;
  std::uint64_t last_toplevel_ = 0;
  std::uint64_t last_activation_ = 0;
  std::vector<std::uint32_t> extra_;  // the keymap's keys after the base ones
  std::uint32_t modifiers_ = 0;
  std::map<zwlr_data_control_offer_v1*, std::unique_ptr<Offer>> pending_offers_;
  std::unique_ptr<Offer> selection_;
  ClipboardContentId last_id_ = 0;

  std::mutex content_mutex_;
  std::condition_variable content_changed_;
  std::map<ClipboardContentId, OwnContent> contents_;

  int wake_ = -1;
  std::mutex task_mutex_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  bool dead_ = false;
  std::thread thread_;
};

class VirtualKeyboard final : public KeyboardSimulator {
 public:
  explicit VirtualKeyboard(Connection& c) : c_(c) {}
  Result<void> press(std::uint32_t virtual_key) override { return c_.key(virtual_key, true); }
  Result<void> release(std::uint32_t virtual_key) override { return c_.key(virtual_key, false); }
  Result<void> click(std::uint32_t virtual_key) override {
    if (auto down = press(virtual_key); !down) return down;
    return release(virtual_key);
  }
  Result<void> type(std::string_view text) override { return c_.type(text); }

 private:
  Connection& c_;
};

Result<std::unique_ptr<KeyboardSimulator>> Connection::create() {
  if (keyboard_ == nullptr) return fail(kNoVirtualKeyboard);
  return std::unique_ptr<KeyboardSimulator>(std::make_unique<VirtualKeyboard>(*this));
}

}  // namespace

Result<std::unique_ptr<WaylandDesktop>> open_wayland_desktop(const std::string& display,
                                                             const std::vector<std::string>& unbound) {
  auto connection = std::make_unique<Connection>();
  if (auto opened = connection->open(display, unbound); !opened) return std::unexpected(opened.error());
  return std::unique_ptr<WaylandDesktop>(std::move(connection));
}

}  // namespace parlune::platform
