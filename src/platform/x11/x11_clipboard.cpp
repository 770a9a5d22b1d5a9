// The clipboard service. One thread owns an X connection and a small window: it reads the CLIPBOARD
// selection on request (with a time-out, incremental transfers included), takes ownership of
// content that this process puts on the clipboard, and serves it to other programs (TARGETS,
// UTF8_STRING, STRING, text/plain;charset=utf-8, image/png; large data incrementally). Callers on
// other threads hand their work to that thread and wait for its answer.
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
};

// The read in progress on the service thread.
struct Incoming {
  Atom property;
  bool answered = false, done = false, failed = false, incremental = false;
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

  Result<std::string> read_text() override {
    return call<Result<std::string>>([this]() -> Result<std::string> {
      if (auto own = owned()) {
        if (own->is_image) return fail("The clipboard holds no text.");
        return std::string(own->text->begin(), own->text->end());
      }
      // Some owners answer any target with their one format: the answer's type tells what came.
      for (Atom target : {utf8_, text_plain_, Atom(XA_STRING)}) {
        auto bytes = convert(target);
        if (bytes && bytes->format == 8 && bytes->type == target) {
          if (target == XA_STRING) return utf8_from_latin1(bytes->data);
          return std::string(bytes->data.begin(), bytes->data.end());
        }
        if (timed_out_) break;  // no answer: the other text formats would not get one either
      }
      return fail("The clipboard holds no text.");
    }, fail(lost_text()));
  }

  Result<ClipboardImage> read_image() override {
    return call<Result<ClipboardImage>>([this]() -> Result<ClipboardImage> {
      if (auto own = owned()) {
        if (!own->is_image) return fail("The clipboard holds no image.");
        return own->image;
      }
      auto bytes = convert(png_);
      if (!bytes || bytes->format != 8 || bytes->type != png_) return fail("The clipboard holds no image.");
      auto size = png_size(bytes->data);
      if (!size) return fail("The clipboard image could not be read.");
      return ClipboardImage{size->first, size->second, std::move(bytes->data)};
    }, fail(lost_text()));
  }

  std::size_t count_formats() override {
    return call<std::size_t>([this]() -> std::size_t {
      if (auto own = owned()) return own->is_image ? 1 : 3;
      if (owner() == None) return 0;
      auto list = convert(targets_);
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

  std::expected<ClipboardContentId, ClipboardError> write_text(std::string text) override {
    Content content;
    content.text = std::make_shared<const Bytes>(text.begin(), text.end());
    std::string latin1 = latin1_from_utf8(text);
    content.latin1 = std::make_shared<const Bytes>(latin1.begin(), latin1.end());
    return take_ownership(std::move(content));
  }

  std::expected<ClipboardContentId, ClipboardError> write_image(ClipboardImage image) override {
    Content content;
    content.is_image = true;
    content.png = std::make_shared<const Bytes>(image.pixels);
    content.image = std::move(image);
    return take_ownership(std::move(content));
  }

  bool wait_fetched(ClipboardContentId id, Clock::time_point since, Clock::time_point deadline) override {
    std::unique_lock lock(state_mutex_);
    auto fetched = [&] { return current_id_ == id && current_owned_ && last_fetch_ && *last_fetch_ >= since; };
    state_changed_.wait_until(lock, deadline, [&] { return current_id_ != id || !current_owned_ || fetched(); });
    return fetched();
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

  std::expected<ClipboardContentId, ClipboardError> take_ownership(Content content) {
    using R = std::expected<ClipboardContentId, ClipboardError>;
    R unavailable = std::unexpected(ClipboardError{false, lost_text()});
    return call<R>([this, content = std::move(content)]() mutable -> R {
      Display* d = c_->display();
      Time time = c_->server_time(window_);
      XSetSelectionOwner(d, clipboard_, window_, time);
      if (XGetSelectionOwner(d, clipboard_) != window_)
        return R(std::unexpected(ClipboardError{false, "Parlune could not take over the clipboard."}));
      content.id = ++next_id_;
      owned_time_ = time;
      content_ = std::move(content);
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
      last_fetch_.reset();
    }
    state_changed_.notify_all();
  }

  ::Window owner() {
    x11::ErrorTrap trap(c_->display());
    return XGetSelectionOwner(c_->display(), clipboard_);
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
        if (event.xselectionclear.selection == clipboard_ && event.xselectionclear.window == window_) lose_ownership();
        break;
      case SelectionNotify: on_selection_notify(event.xselection); break;
      case PropertyNotify: on_property(event.xproperty); break;
      default: break;
    }
  }

  // ---- reading another program's content
  std::optional<Converted> convert(Atom target) {
    Display* d = c_->display();
    if (c_->dead()) return std::nullopt;
    timed_out_ = false;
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
    auto deadline = Clock::now() + kReadTimeout;
    size_t progress = 0;
    while (!in.done && !c_->dead()) {
      pump_events();
      if (in.done) break;
      if (in.data.size() != progress) {
        progress = in.data.size();
        deadline = Clock::now() + kReadTimeout;  // a large transfer is moving
      }
      if (Clock::now() >= deadline) {
        in.failed = true;
        timed_out_ = true;
        unresponsive_owner_ = asked;
        unresponsive_since_ = Clock::now();
        break;
      }
      wait_for_activity(deadline);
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
      if (after == 0) break;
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
      in.type = None;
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

    const Content* own = request.selection == clipboard_ && request.owner == window_ ? owned() : nullptr;
    if (own != nullptr && (request.time == CurrentTime || request.time >= owned_time_)) {
      x11::ErrorTrap trap(d);
      if (request.target == targets_) {
        std::vector<Atom> list{targets_};
        if (own->is_image) {
          list.push_back(png_);
        } else {
          list.insert(list.end(), {utf8_, XA_STRING, text_plain_});
        }
        XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.xselection.property = property;
      } else {
        std::shared_ptr<const Bytes> data;
        Atom type = request.target;
        if (!own->is_image && (request.target == utf8_ || request.target == text_plain_)) data = own->text;
        if (!own->is_image && request.target == XA_STRING) data = own->latin1;
        if (own->is_image && request.target == png_) data = own->png;
        if (data) {
          if (data->size() > chunk_) {
            start_incremental(request.requestor, property, type, data, own->id);
          } else {
            XChangeProperty(d, request.requestor, property, type, 8, PropModeReplace, data->data(),
                            static_cast<int>(data->size()));
            mark_fetched(own->id);
          }
          reply.xselection.property = property;
        }
      }
      if (trap.failed()) reply.xselection.property = None;
    }
    x11::ErrorTrap trap(d);
    XSendEvent(d, request.requestor, False, NoEventMask, &reply);
    XFlush(d);
  }

  void start_incremental(::Window requestor, Atom property, Atom type, std::shared_ptr<const Bytes> data,
                         ClipboardContentId id) {
    Display* d = c_->display();
    XSelectInput(d, requestor, PropertyChangeMask);
    long size = static_cast<long>(data->size());
    XChangeProperty(d, requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
    outgoing_.push_back(Outgoing{requestor, property, type, std::move(data), 0, false, id, Clock::now()});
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
      mark_fetched(out.id);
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

  void mark_fetched(ClipboardContentId id) {
    std::lock_guard lock(state_mutex_);
    if (current_id_ == id && current_owned_) {
      last_fetch_ = Clock::now();
      state_changed_.notify_all();
    }
  }

  std::unique_ptr<x11::Connection> c_;
  ::Window window_ = 0;
  Atom clipboard_, targets_, utf8_, text_plain_, png_, incr_, transfer_;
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
  ClipboardContentId next_id_ = 0;
  Incoming* incoming_ = nullptr;
  bool timed_out_ = false;  // the last read got no answer in time
  ::Window unresponsive_owner_ = None;
  Clock::time_point unresponsive_since_{};
  std::list<Outgoing> outgoing_;

  // What waiters see.
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  ClipboardContentId current_id_ = 0;
  bool current_owned_ = false;
  std::optional<Clock::time_point> last_fetch_;  // when the current content was last fetched
};

}  // namespace

Result<std::unique_ptr<Clipboard>> open_x11_clipboard() {
  auto c = x11::Connection::open();
  if (!c) return std::unexpected(c.error());
  return std::unique_ptr<Clipboard>(new X11Clipboard(std::move(*c)));
}

}  // namespace parlune::platform
