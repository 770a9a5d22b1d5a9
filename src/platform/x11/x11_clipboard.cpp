// The clipboard service. One thread owns an X connection and a small window: it reads the CLIPBOARD
// selection on request (within size and time limits, incremental transfers included), takes
// ownership of content that this process puts on the clipboard (and on PRIMARY, for terminals), and
// serves it to other programs (TARGETS, TIMESTAMP, MULTIPLE, UTF8_STRING, TEXT, STRING,
// text/plain;charset=utf-8, image/png; large data incrementally). It tells which client fetched a
// pasted text, pings the paste target, and hands its content to the clipboard manager at exit.
// Callers on other threads hand their work to that thread and wait for its answer.
#include <X11/Xatom.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "common/runtime.h"
#include "common/thread_name.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_desktop.h"

// After Xlib (from x11_connection.h), whose types it uses.
#include <sys/types.h>
#include <X11/extensions/XRes.h>

namespace parlune::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// How long another program may take to answer one read (between two pieces of a large one).
constexpr auto kReadTimeout = 1s;
// An owner that let a read time out is not asked again for this long, so one snapshot of the
// clipboard waits for it once, not once per format.
constexpr auto kUnresponsiveOwnerPause = 3s;
// An incremental transfer to another program that stops asking for pieces is dropped after this.
constexpr auto kSendTimeout = 5s;

std::string latin1_from_utf8(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    int length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 1;
    char32_t cp = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    for (int k = 1; k < length && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
    i += length;
  }
  return out;
}

std::string utf8_from_latin1(const Bytes& bytes) {
  std::string out;
  for (auto b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// Width and height from a PNG header; none when the bytes are not a PNG.
std::optional<std::pair<std::uint64_t, std::uint64_t>> png_size(const Bytes& png) {
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (png.size() < 24 || !std::equal(signature, signature + 8, png.begin())) return std::nullopt;
  if (png[12] != 'I' || png[13] != 'H' || png[14] != 'D' || png[15] != 'R') return std::nullopt;
  auto be32 = [&](size_t at) {
    return (std::uint64_t{png[at]} << 24) | (std::uint64_t{png[at + 1]} << 16) | (std::uint64_t{png[at + 2]} << 8) |
           std::uint64_t{png[at + 3]};
  };
  return std::make_pair(be32(16), be32(20));
}

// What this process put on the clipboard.
struct Content {
  ClipboardContentId id = 0;
  bool is_image = false;
  std::shared_ptr<const Bytes> text;  // UTF-8
  std::shared_ptr<const Bytes> latin1;
  std::shared_ptr<const Bytes> png;
  ClipboardImage image;
};

// One incremental transfer to another program.
struct Outgoing {
  ::Window requestor;
  Atom property;
  Atom type;
  std::shared_ptr<const Bytes> data;
  size_t offset = 0;
  bool finished = false;  // the closing empty piece has been written
  ClipboardContentId id;
  Clock::time_point last_activity;
  bool by_target = false;  // the requestor is the watched paste target's client
};

// An X client, as the server knows it: the base of its resource ids and its process (0 unknown).
struct ClientId {
  XID base = 0;
  std::uint32_t pid = 0;
  bool operator==(const ClientId&) const = default;
};

// The paste being watched: which content, whose fetches count, and what the target did so far.
struct PasteWatch {
  ClipboardContentId id = 0;
  ::Window target = 0;
  std::optional<ClientId> client;  // none: the server cannot say, so every fetch counts
  bool pingable = false;
  // A native Wayland window pastes through the compositor's own X client, which cannot be asked
  // whether the chord was handled: only a fetch or the deadline ends the wait.
  bool until_fetch = false;
  long ping_time = 0;
  bool asked = false;    // the target asked for the formats: a paste is under way
  bool fetched = false;  // the target fetched the content
  std::optional<Clock::time_point> pong_at;
};

// The read in progress on the service thread.
struct Incoming {
  Atom property;
  bool answered = false, done = false, failed = false, incremental = false;
  size_t announced = 0;  // the size an incremental transfer announced (a lower bound)
  Atom type = None;
  int format = 0;
  Bytes data;
};

class X11Clipboard final : public Clipboard {
 public:
  explicit X11Clipboard(std::unique_ptr<x11::Connection> c) : c_(std::move(c)) {
    Display* d = c_->display();
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(d, c_->root(), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &attributes);
    clipboard_ = c_->atom("CLIPBOARD");
    targets_ = c_->atom("TARGETS");
    utf8_ = c_->atom("UTF8_STRING");
    text_plain_ = c_->atom("text/plain;charset=utf-8");
    png_ = c_->atom("image/png");
    incr_ = c_->atom("INCR");
    transfer_ = c_->atom("_PARLUNE_CLIPBOARD");
    text_ = c_->atom("TEXT");
    timestamp_ = c_->atom("TIMESTAMP");
    multiple_ = c_->atom("MULTIPLE");
    atom_pair_ = c_->atom("ATOM_PAIR");
    manager_ = c_->atom("CLIPBOARD_MANAGER");
    save_targets_ = c_->atom("SAVE_TARGETS");
    save_property_ = c_->atom("_PARLUNE_SAVE_TARGETS");
    wm_protocols_ = c_->atom("WM_PROTOCOLS");
    ping_ = c_->atom("_NET_WM_PING");
    int event_base = 0, error_base = 0;
    has_xres_ = XResQueryExtension(d, &event_base, &error_base);
    long max_request = XExtendedMaxRequestSize(d);
    if (max_request == 0) max_request = XMaxRequestSize(d);
    chunk_ = static_cast<size_t>(std::min<long>(max_request, XMaxRequestSize(d)) * 4 - 256);
    XFlush(d);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    finished_ = finished_promise_.get_future();
    TaskRuntime::global().spawn_blocking([this] { loop(); });
  }

  ~X11Clipboard() override {
    {
      std::lock_guard lock(queue_mutex_);
      stopping_ = true;
    }
    signal();
    finished_.wait();
    if (!c_->dead()) XDestroyWindow(c_->display(), window_);
    close(wake_);
  }

  ClipboardRead<std::string> read_text() override {
    using R = ClipboardRead<std::string>;
    return call<R>([this]() -> R {
      if (auto own = owned()) {
        if (own->is_image) return refused("The clipboard holds no text.");
        return std::string(own->text->begin(), own->text->end());
      }
      // One time limit for the whole read, whichever formats are tried.
      auto deadline = Clock::now() + kClipboardReadTime;
      // Some owners answer any target with their one format: the answer's type tells what came.
      for (Atom target : {utf8_, text_plain_, Atom(XA_STRING)}) {
        auto bytes = convert(target, deadline);
        if (too_large_) return too_large();
        if (bytes && bytes->format == 8 && bytes->type == target) {
          if (target == XA_STRING) return utf8_from_latin1(bytes->data);
          return std::string(bytes->data.begin(), bytes->data.end());
        }
        if (timed_out_) break;  // no answer: the other text formats would not get one either
      }
      return refused("The clipboard holds no text.");
    }, refused(lost_text()));
  }

  ClipboardRead<ClipboardImage> read_image() override {
    using R = ClipboardRead<ClipboardImage>;
    return call<R>([this]() -> R {
      if (auto own = owned()) {
        if (!own->is_image) return refused("The clipboard holds no image.");
        return own->image;
      }
      auto bytes = convert(png_, Clock::now() + kClipboardReadTime);
      if (too_large_) return too_large();
      if (!bytes || bytes->format != 8 || bytes->type != png_) return refused("The clipboard holds no image.");
      auto size = png_size(bytes->data);
      if (!size) return refused("The clipboard image could not be read.");
      return ClipboardImage{size->first, size->second, std::move(bytes->data)};
    }, refused(lost_text()));
  }

  std::size_t count_formats() override {
    return call<std::size_t>([this]() -> std::size_t {
      if (auto own = owned()) return own->is_image ? 1 : 3;
      if (owner() == None) return 0;
      auto list = convert(targets_, Clock::now() + kReadTimeout);
      // An owner that does not list its formats still holds something.
      if (!list || list->format != 32 || list->type != XA_ATOM) return 1;
      size_t count = 0;
      const char* meta[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
                            "INSERT_PROPERTY"};
      for (size_t i = 0; i + sizeof(long) <= list->data.size(); i += sizeof(long)) {
        Atom atom = *reinterpret_cast<const unsigned long*>(list->data.data() + i);
        bool is_meta = false;
        for (const char* name : meta) is_meta = is_meta || atom == c_->atom(name);
        if (!is_meta && atom != None) ++count;
      }
      return count;
    }, std::size_t{0});
  }

  std::expected<ClipboardContentId, ClipboardError> write_text(std::string text, bool primary) override {
    Content content;
    content.text = std::make_shared<const Bytes>(text.begin(), text.end());
    std::string latin1 = latin1_from_utf8(text);
    content.latin1 = std::make_shared<const Bytes>(latin1.begin(), latin1.end());
    return take_ownership(std::move(content), primary);
  }

  std::expected<ClipboardContentId, ClipboardError> write_image(ClipboardImage image) override {
    Content content;
    content.is_image = true;
    content.png = std::make_shared<const Bytes>(image.pixels);
    content.image = std::move(image);
    return take_ownership(std::move(content), false);
  }

  void watch_paste(ClipboardContentId id, WindowId target) override {
    call<bool>([this, id, target] {
      PasteWatch watch;
      watch.id = id;
      if (is_wayland_window(target)) {
        watch.until_fetch = true;
      } else {
        watch.target = static_cast<::Window>(target);
        watch.client = client_of(watch.target);
        watch.pingable = supports_ping(watch.target);
      }
      std::lock_guard lock(state_mutex_);
      watch_ = watch;
      return true;
    }, false);
  }

  PasteFetch wait_pasted(ClipboardContentId id, std::chrono::milliseconds settle, Clock::time_point deadline) override {
    // The ping goes out after the chord's key events: a target answers it only once it has handled them.
    call<bool>([this, id] { return send_ping(id); }, false);
    auto sent = Clock::now();
    PasteFetch outcome = PasteFetch::NoAnswer;
    {
      std::unique_lock lock(state_mutex_);
      for (;;) {
        if (!watch_ || watch_->id != id || current_id_ != id || !current_owned_) break;
        if (watch_->fetched) {
          outcome = PasteFetch::Fetched;
          break;
        }
        auto now = Clock::now();
        if (now >= deadline) break;
        auto wake = deadline;
        if (!watch_->asked && !watch_->until_fetch) {
          std::optional<Clock::time_point> handled;
          if (watch_->pong_at) handled = *watch_->pong_at + settle;
          else if (!watch_->pingable) handled = sent + settle;
          if (handled && now >= *handled) {
            outcome = PasteFetch::NotFetched;
            break;
          }
          if (handled) wake = std::min(wake, *handled);
        }
        state_changed_.wait_until(lock, wake);
      }
    }
    call<bool>([this] { return end_watch(); }, false);
    return outcome;
  }

  bool hand_over(std::chrono::milliseconds limit) override {
    return call<bool>([this, limit] { return save_to_manager(Clock::now() + limit); }, false);
  }

 private:
  struct Converted {
    Atom type = None;
    int format = 0;
    Bytes data;
  };

  // ---- hand-over to the service thread
  // Runs `f` on the service thread and answers its result; `unavailable` once the service is gone.
  template <typename R, typename F>
  R call(F f, R unavailable) {
    if (std::this_thread::get_id() == thread_id_.load()) return f();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    {
      std::lock_guard lock(queue_mutex_);
      if (stopping_ || c_->dead()) return unavailable;
      queue_.push_back([promise, f = std::move(f)]() mutable { promise->set_value(f()); });
    }
    signal();
    return future.get();
  }

  static std::string lost_text() { return "The clipboard is not available: the connection to the X display was lost."; }
  static std::unexpected<ClipboardError> refused(std::string text) {
    return std::unexpected(ClipboardError{false, std::move(text)});
  }
  static std::unexpected<ClipboardError> too_large() {
    return std::unexpected(ClipboardError{false, "The clipboard content is too large to keep.", true});
  }

  std::expected<ClipboardContentId, ClipboardError> take_ownership(Content content, bool primary) {
    using R = std::expected<ClipboardContentId, ClipboardError>;
    R unavailable = std::unexpected(ClipboardError{false, lost_text()});
    return call<R>([this, content = std::move(content), primary]() mutable -> R {
      Display* d = c_->display();
      Time time = c_->server_time(window_);
      XSetSelectionOwner(d, clipboard_, window_, time);
      if (XGetSelectionOwner(d, clipboard_) != window_)
        return R(std::unexpected(ClipboardError{false, "Parlune could not take over the clipboard."}));
      content.id = ++next_id_;
      owned_time_ = time;
      content_ = std::move(content);
      if (primary) {
        XSetSelectionOwner(d, XA_PRIMARY, window_, time);
        if (XGetSelectionOwner(d, XA_PRIMARY) == window_) {
          primary_ = content_;
          primary_time_ = time;
        }
      } else if (primary_) {
        primary_.reset();
        if (selection_owner(XA_PRIMARY) == window_) XSetSelectionOwner(d, XA_PRIMARY, None, time);
      }
      publish(content_->id, true);
      return R(content_->id);
    }, unavailable);
  }

  void signal() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
  }

  void publish(ClipboardContentId id, bool owned) {
    {
      std::lock_guard lock(state_mutex_);
      current_id_ = id;
      current_owned_ = owned;
    }
    state_changed_.notify_all();
  }

  ::Window owner() { return selection_owner(clipboard_); }
  ::Window selection_owner(Atom selection) {
    x11::ErrorTrap trap(c_->display());
    return XGetSelectionOwner(c_->display(), selection);
  }

  // The content this process owns, when the server still names our window as the owner.
  const Content* owned() {
    if (!content_) return nullptr;
    if (owner() != window_) {
      lose_ownership();
      return nullptr;
    }
    return &*content_;
  }

  void lose_ownership() {
    if (!content_) return;
    content_.reset();
    publish(current_id_, false);
  }

  // ---- the service thread
  void loop() {
    set_thread_name("parlune-clip");
    thread_id_ = std::this_thread::get_id();
    while (true) {
      {
        std::lock_guard lock(queue_mutex_);
        if (stopping_) break;
      }
      pump_events();
      run_queue();
      if (c_->dead()) {
        lose_ownership();
        fail_queue();
      }
      wait_for_activity(Clock::now() + 1s);
    }
    fail_queue();
    finished_promise_.set_value();
  }

  void run_queue() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(queue_mutex_);
      work.swap(queue_);
    }
    for (auto& task : work) {
      run_guarded(task, "clipboard request");
      pump_events();
    }
  }

  // Answers whatever is still queued when the connection is gone or the service stops.
  void fail_queue() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(queue_mutex_);
      stopping_ = stopping_ || c_->dead();
      work.swap(queue_);
    }
    for (auto& task : work) run_guarded(task, "clipboard request");
  }

  void wait_for_activity(Clock::time_point until) {
    if (c_->dead()) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd fds[2] = {{ConnectionNumber(c_->display()), POLLIN, 0}, {wake_, POLLIN, 0}};
    if (XPending(c_->display()) > 0) return;
    poll(fds, 2, static_cast<int>(left));
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] auto n = read(wake_, &count, sizeof count);
    }
  }

  void pump_events() {
    Display* d = c_->display();
    while (!c_->dead() && XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      handle(event);
    }
    drop_stalled_transfers();
  }

  void handle(XEvent& event) {
    switch (event.type) {
      case SelectionRequest: serve(event.xselectionrequest); break;
      case SelectionClear:
        if (event.xselectionclear.window != window_) break;
        if (event.xselectionclear.selection == clipboard_) lose_ownership();
        if (event.xselectionclear.selection == XA_PRIMARY) primary_.reset();
        break;
      case SelectionNotify:
        if (event.xselection.selection == manager_) {
          if (saving_ && event.xselection.requestor == window_) saving_ = event.xselection.property != None ? 1 : 0;
          break;
        }
        on_selection_notify(event.xselection);
        break;
      case ClientMessage: on_client_message(event.xclient); break;
      case PropertyNotify: on_property(event.xproperty); break;
      default: break;
    }
  }

  // ---- reading another program's content
  // Reads the CLIPBOARD as `target`. Gives up when the owner is silent for kReadTimeout, at
  // `deadline` however busy the transfer is, and once more than kClipboardReadLimit bytes came
  // (too_large_ then says so).
  std::optional<Converted> convert(Atom target, Clock::time_point deadline) {
    Display* d = c_->display();
    if (c_->dead()) return std::nullopt;
    timed_out_ = false;
    too_large_ = false;
    ::Window asked = owner();
    if (asked != None && asked == unresponsive_owner_ && Clock::now() - unresponsive_since_ < kUnresponsiveOwnerPause) {
      timed_out_ = true;
      return std::nullopt;
    }
    Incoming in{transfer_};
    incoming_ = &in;
    XDeleteProperty(d, window_, transfer_);
    XConvertSelection(d, clipboard_, target, transfer_, window_, CurrentTime);
    XFlush(d);
    auto silence = Clock::now() + kReadTimeout;
    size_t progress = 0;
    while (!in.done && !c_->dead()) {
      pump_events();
      if (in.done) break;
      if (in.data.size() > kClipboardReadLimit || in.announced > kClipboardReadLimit) {
        in.failed = true;
        too_large_ = true;
        break;
      }
      if (in.data.size() != progress) {
        progress = in.data.size();
        silence = Clock::now() + kReadTimeout;  // a large transfer is moving
      }
      if (Clock::now() >= deadline && in.incremental) {
        in.failed = true;  // still streaming at the time limit
        too_large_ = true;
        break;
      }
      if (Clock::now() >= std::min(silence, deadline)) {
        in.failed = true;
        timed_out_ = true;
        unresponsive_owner_ = asked;
        unresponsive_since_ = Clock::now();
        break;
      }
      wait_for_activity(std::min(silence, deadline));
    }
    incoming_ = nullptr;
    XDeleteProperty(d, window_, transfer_);
    if (in.failed || !in.done) return std::nullopt;
    return Converted{in.type, in.format, std::move(in.data)};
  }

  // Reads a whole property of our window; deletes it when `remove`.
  bool read_own_property(Atom& type, int& format, Bytes& out, bool remove) {
    Display* d = c_->display();
    long offset = 0;
    out.clear();
    while (true) {
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      x11::ErrorTrap trap(d);
      int status = XGetWindowProperty(d, window_, transfer_, offset, 1 << 18, False, AnyPropertyType, &type, &format,
                                      &count, &after, &data);
      if (status != Success || trap.failed()) {
        if (data != nullptr) XFree(data);
        return false;
      }
      size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
      if (data != nullptr) {
        out.insert(out.end(), data, data + count * unit);
        XFree(data);
      }
      if (after == 0 || out.size() > kClipboardReadLimit) break;  // past the limit: the caller stops
      offset += static_cast<long>(format == 32 ? count : count * unit / 4);
    }
    if (remove) XDeleteProperty(d, window_, transfer_);
    XFlush(d);
    return true;
  }

  void on_selection_notify(const XSelectionEvent& event) {
    if (incoming_ == nullptr || event.requestor != window_ || event.selection != clipboard_) return;
    Incoming& in = *incoming_;
    if (in.answered) return;
    in.answered = true;
    if (event.property == None) {
      in.failed = in.done = true;
      return;
    }
    Bytes bytes;
    if (!read_own_property(in.type, in.format, bytes, true)) {
      in.failed = in.done = true;
      return;
    }
    if (in.type == incr_) {
      in.incremental = true;  // pieces follow, each announced by a new value of the property
      if (bytes.size() >= sizeof(long)) in.announced = *reinterpret_cast<const unsigned long*>(bytes.data());
      in.type = None;
      return;
    }
    if (bytes.size() > kClipboardReadLimit) {
      in.failed = in.done = true;
      too_large_ = true;
      return;
    }
    in.data = std::move(bytes);
    in.done = true;
  }

  void on_property(const XPropertyEvent& event) {
    if (event.window == window_) {
      if (incoming_ == nullptr || !incoming_->incremental || event.atom != transfer_ || event.state != PropertyNewValue)
        return;
      Incoming& in = *incoming_;
      Atom type = None;
      int format = 0;
      Bytes piece;
      if (!read_own_property(type, format, piece, true)) {
        in.failed = in.done = true;
        return;
      }
      if (piece.empty()) {
        in.done = true;
        return;
      }
      in.type = type;
      in.format = format;
      in.data.insert(in.data.end(), piece.begin(), piece.end());
      return;
    }
    if (event.state != PropertyDelete) return;
    for (auto& out : outgoing_) {
      if (out.requestor == event.window && out.property == event.atom) {
        send_piece(out);
        break;
      }
    }
    outgoing_.remove_if([](const Outgoing& o) { return o.finished; });
  }

  // ---- serving our content
  void serve(const XSelectionRequestEvent& request) {
    Display* d = c_->display();
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    Atom property = request.property == None ? request.target : request.property;
    reply.xselection.property = None;

    const Content* own = nullptr;
    Time since = owned_time_;
    if (request.owner == window_ && request.selection == clipboard_) own = owned();
    if (request.owner == window_ && request.selection == XA_PRIMARY && primary_) {
      own = &*primary_;
      since = primary_time_;
    }
    if (own != nullptr && (request.time == CurrentTime || request.time >= since)) {
      bool by_target = from_watched_target(request.requestor, own->id);
      x11::ErrorTrap trap(d);
      bool answered = false;
      if (request.target == multiple_) {
        answered = serve_multiple(request.requestor, property, *own, since, by_target);
      } else {
        answered = put(request.requestor, property, request.target, *own, since, by_target);
      }
      if (answered) reply.xselection.property = property;
      if (trap.failed()) reply.xselection.property = None;
    }
    x11::ErrorTrap trap(d);
    XSendEvent(d, request.requestor, False, NoEventMask, &reply);
    XFlush(d);
  }

  // Writes the content as `target` into the requestor's property; false for a target we do not offer.
  bool put(::Window requestor, Atom property, Atom target, const Content& own, Time since, bool by_target) {
    Display* d = c_->display();
    if (target == targets_) {
      std::vector<Atom> list{targets_, timestamp_, multiple_};
      if (own.is_image) {
        list.push_back(png_);
      } else {
        list.insert(list.end(), {utf8_, text_, XA_STRING, text_plain_});
      }
      XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      if (by_target) note_target(own.id, false);
      return true;
    }
    if (target == timestamp_) {
      long time = static_cast<long>(since);
      XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&time),
                      1);
      return true;
    }
    std::shared_ptr<const Bytes> data;
    Atom type = target;
    if (!own.is_image && (target == utf8_ || target == text_plain_)) data = own.text;
    if (!own.is_image && target == text_) {
      data = own.text;
      type = utf8_;  // TEXT asks for any text encoding: UTF-8 it is
    }
    if (!own.is_image && target == XA_STRING) data = own.latin1;
    if (own.is_image && target == png_) data = own.png;
    if (!data) return false;
    if (data->size() > chunk_) {
      start_incremental(requestor, property, type, data, own.id, by_target);
    } else {
      XChangeProperty(d, requestor, property, type, 8, PropModeReplace, data->data(), static_cast<int>(data->size()));
      mark_fetched(own.id, by_target);
    }
    return true;
  }

  // MULTIPLE: the requestor's property holds (target, property) pairs; each is answered in turn, and a
  // pair we cannot answer gets None as its target.
  bool serve_multiple(::Window requestor, Atom property, const Content& own, Time since, bool by_target) {
    Display* d = c_->display();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(d, requestor, property, 0, 1 << 16, False, AnyPropertyType, &type, &format, &count, &after,
                           &raw) != Success ||
        raw == nullptr || format != 32) {
      if (raw != nullptr) XFree(raw);
      return false;
    }
    std::vector<Atom> pairs(reinterpret_cast<Atom*>(raw), reinterpret_cast<Atom*>(raw) + count);
    XFree(raw);
    for (size_t k = 0; k + 1 < pairs.size(); k += 2) {
      if (pairs[k] == multiple_ || !put(requestor, pairs[k + 1], pairs[k], own, since, by_target)) pairs[k] = None;
    }
    XChangeProperty(d, requestor, property, atom_pair_, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    return true;
  }

  // ---- the paste target
  // The client that owns a window, through the X-Resource extension; none when it cannot say.
  std::optional<ClientId> client_of(::Window window) {
    if (!has_xres_ || window == None) return std::nullopt;
    Display* d = c_->display();
    x11::ErrorTrap trap(d);
    XResClientIdSpec spec{window, XRES_CLIENT_ID_XID_MASK | XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(d, 1, &spec, &count, &values) != Success || trap.failed()) return std::nullopt;
    ClientId id;
    bool found = false;
    for (long k = 0; k < count; ++k) {
      if (XResGetClientIdType(&values[k]) == XRES_CLIENT_ID_XID) {
        id.base = values[k].spec.client;
        found = true;
      } else if (XResGetClientIdType(&values[k]) == XRES_CLIENT_ID_PID) {
        auto pid = XResGetClientPid(&values[k]);
        if (pid > 0) id.pid = static_cast<std::uint32_t>(pid);
      }
    }
    XResClientIdsDestroy(count, values);
    if (!found) return std::nullopt;
    return id;
  }

  bool supports_ping(::Window window) {
    auto protocols = x11::read_property32(*c_, window, wm_protocols_, XA_ATOM);
    return std::find(protocols.begin(), protocols.end(), ping_) != protocols.end();
  }

  // Whether a request comes from the client (or the process) of the watched paste target.
  bool from_watched_target(::Window requestor, ClipboardContentId id) {
    PasteWatch watch;
    {
      std::lock_guard lock(state_mutex_);
      if (!watch_ || watch_->id != id) return false;
      watch = *watch_;
    }
    if (!watch.client) return true;
    auto client = client_of(requestor);
    if (!client) return false;
    return client->base == watch.client->base || (client->pid != 0 && client->pid == watch.client->pid);
  }

  void note_target(ClipboardContentId id, bool fetched) {
    std::lock_guard lock(state_mutex_);
    if (!watch_ || watch_->id != id) return;
    watch_->asked = true;
    if (fetched) watch_->fetched = true;
    state_changed_.notify_all();
  }

  bool send_ping(ClipboardContentId id) {
    PasteWatch watch;
    {
      std::lock_guard lock(state_mutex_);
      if (!watch_ || watch_->id != id || !watch_->pingable) return false;
      watch = *watch_;
    }
    Display* d = c_->display();
    Time time = c_->server_time(window_);
    {
      std::lock_guard lock(state_mutex_);
      if (watch_ && watch_->id == id) watch_->ping_time = static_cast<long>(time);
    }
    x11::ErrorTrap trap(d);
    // The answer goes to the root window.
    XSelectInput(d, c_->root(), SubstructureNotifyMask);
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = watch.target;
    ping.xclient.message_type = wm_protocols_;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(ping_);
    ping.xclient.data.l[1] = static_cast<long>(time);
    ping.xclient.data.l[2] = static_cast<long>(watch.target);
    XSendEvent(d, watch.target, False, NoEventMask, &ping);
    XFlush(d);
    return !trap.failed();
  }

  void on_client_message(const XClientMessageEvent& event) {
    if (event.message_type != wm_protocols_ || event.format != 32 || static_cast<Atom>(event.data.l[0]) != ping_) return;
    std::lock_guard lock(state_mutex_);
    if (!watch_ || watch_->ping_time == 0 || event.data.l[1] != watch_->ping_time ||
        static_cast<::Window>(event.data.l[2]) != watch_->target)
      return;
    if (!watch_->pong_at) watch_->pong_at = Clock::now();
    state_changed_.notify_all();
  }

  bool end_watch() {
    {
      std::lock_guard lock(state_mutex_);
      watch_.reset();
    }
    x11::ErrorTrap trap(c_->display());
    XSelectInput(c_->display(), c_->root(), NoEventMask);
    XFlush(c_->display());
    return true;
  }

  // ---- the clipboard manager
  bool save_to_manager(Clock::time_point deadline) {
    const Content* own = owned();
    if (own == nullptr || selection_owner(manager_) == None) return false;
    Display* d = c_->display();
    std::vector<Atom> targets = own->is_image ? std::vector<Atom>{png_} : std::vector<Atom>{utf8_, XA_STRING, text_plain_};
    XChangeProperty(d, window_, save_property_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(targets.data()), static_cast<int>(targets.size()));
    saving_ = -1;
    XConvertSelection(d, manager_, save_targets_, save_property_, window_, c_->server_time(window_));
    XFlush(d);
    // The manager fetches the content meanwhile: the requests are served while waiting.
    while (saving_ < 0 && !c_->dead() && Clock::now() < deadline) {
      pump_events();
      if (saving_ >= 0) break;
      wait_for_activity(deadline);
    }
    bool saved = saving_ == 1;
    saving_ = 0;
    XDeleteProperty(d, window_, save_property_);
    return saved;
  }

  void start_incremental(::Window requestor, Atom property, Atom type, std::shared_ptr<const Bytes> data,
                         ClipboardContentId id, bool by_target) {
    Display* d = c_->display();
    XSelectInput(d, requestor, PropertyChangeMask);
    long size = static_cast<long>(data->size());
    XChangeProperty(d, requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
    outgoing_.push_back(Outgoing{requestor, property, type, std::move(data), 0, false, id, Clock::now(), by_target});
  }

  void send_piece(Outgoing& out) {
    Display* d = c_->display();
    x11::ErrorTrap trap(d);
    size_t left = out.data->size() - out.offset;
    size_t n = std::min(left, chunk_);
    XChangeProperty(d, out.requestor, out.property, out.type, 8, PropModeReplace, out.data->data() + out.offset,
                    static_cast<int>(n));
    out.offset += n;
    out.last_activity = Clock::now();
    if (n == 0) {
      out.finished = true;
      mark_fetched(out.id, out.by_target);
      bool more = false;
      for (auto& other : outgoing_) more = more || (&other != &out && other.requestor == out.requestor && !other.finished);
      if (!more) XSelectInput(d, out.requestor, NoEventMask);
    }
    if (trap.failed()) out.finished = true;
  }

  void drop_stalled_transfers() {
    auto now = Clock::now();
    outgoing_.remove_if([&](const Outgoing& o) { return o.finished || now - o.last_activity > kSendTimeout; });
  }

  void mark_fetched(ClipboardContentId id, bool by_target) {
    if (by_target) note_target(id, true);
  }

  std::unique_ptr<x11::Connection> c_;
  ::Window window_ = 0;
  Atom clipboard_, targets_, utf8_, text_plain_, png_, incr_, transfer_, text_, timestamp_, multiple_, atom_pair_,
      manager_, save_targets_, save_property_, wm_protocols_, ping_;
  bool has_xres_ = false;
  size_t chunk_ = 0;
  int wake_ = -1;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::promise<void> finished_promise_;
  std::future<void> finished_;
  std::atomic<std::thread::id> thread_id_{};

  // Service-thread state.
  std::optional<Content> content_;
  Time owned_time_ = 0;
  std::optional<Content> primary_;  // what PRIMARY offers while we own it
  Time primary_time_ = 0;
  int saving_ = 0;  // while handing over to the manager: -1 waiting, 1 taken, 0 refused
  ClipboardContentId next_id_ = 0;
  Incoming* incoming_ = nullptr;
  bool timed_out_ = false;  // the last read got no answer in time
  bool too_large_ = false;  // the last read went past the size or time limit
  ::Window unresponsive_owner_ = None;
  Clock::time_point unresponsive_since_{};
  std::list<Outgoing> outgoing_;

  // What waiters see.
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  ClipboardContentId current_id_ = 0;
  bool current_owned_ = false;
  std::optional<PasteWatch> watch_;
};

}  // namespace

Result<std::unique_ptr<Clipboard>> open_x11_clipboard() {
  auto c = x11::Connection::open();
  if (!c) return std::unexpected(c.error());
  return std::unique_ptr<Clipboard>(new X11Clipboard(std::move(*c)));
}

}  // namespace parlune::platform
