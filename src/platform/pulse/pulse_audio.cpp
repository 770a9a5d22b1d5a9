#include "platform/pulse/pulse_audio.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace parlune::audio {

namespace {

constexpr const char* kTimeoutText = "The sound server did not answer in time.";

// Wakes a thread that waits (without the main-loop lock) for something a callback reports.
struct Signal {
  std::mutex mutex;
  std::condition_variable cv;
  void notify() {
    { std::lock_guard lock(mutex); }
    cv.notify_all();
  }
  template <typename Pred>
  bool wait(std::chrono::milliseconds timeout, Pred pred) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, pred);
  }
};

// A main loop with its own thread and one context connected to the server.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  ~Connection() { close(); }

  Result<void> open(std::chrono::milliseconds timeout, const std::optional<std::string>& server) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return fail("Could not create the sound server main loop.");
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Parlune");
    if (!context_) {
      pa_threaded_mainloop_unlock(loop_);
      return fail("Could not create a sound server context.");
    }
    pa_context_set_state_callback(context_, &Connection::on_state, this);
    if (pa_context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      std::string error = pa_strerror(pa_context_errno(context_));
      pa_threaded_mainloop_unlock(loop_);
      return fail(error);
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_unlock(loop_);
      return fail("Could not start the sound server main loop.");
    }
    started_ = true;
    pa_threaded_mainloop_unlock(loop_);
    bool settled = signal.wait(timeout, [&] { return state_ == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state_.load()); });
    if (!settled) return fail(kTimeoutText);
    if (state_ != PA_CONTEXT_READY) {
      lock();
      std::string error = pa_strerror(pa_context_errno(context_));
      unlock();
      return fail(error);
    }
    return {};
  }

  void lock() { pa_threaded_mainloop_lock(loop_); }
  void unlock() { pa_threaded_mainloop_unlock(loop_); }
  pa_context* context() { return context_; }
  bool healthy() const { return PA_CONTEXT_IS_GOOD(state_.load()); }

  // Called with the lock held, before the connection is closed, to detach what runs on top of it.
  std::function<void()> before_close;
  // Called on the main-loop thread when the context fails after it was ready.
  std::function<void(const std::string&)> on_failure;

  void close() {
    if (!loop_) return;
    if (started_) pa_threaded_mainloop_lock(loop_);
    if (before_close) before_close();
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    if (started_) {
      pa_threaded_mainloop_unlock(loop_);
      pa_threaded_mainloop_stop(loop_);  // joins the loop's thread: no callback runs afterwards
    }
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

  Signal signal;

 private:
  static void on_state(pa_context* c, void* self_ptr) {
    auto* self = static_cast<Connection*>(self_ptr);
    auto state = pa_context_get_state(c);
    bool was_ready = self->state_ == PA_CONTEXT_READY;
    self->state_ = state;
    if (was_ready && !PA_CONTEXT_IS_GOOD(state) && self->on_failure) self->on_failure(pa_strerror(pa_context_errno(c)));
    self->signal.notify();
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
  std::atomic<pa_context_state_t> state_{PA_CONTEXT_UNCONNECTED};
};

struct SourceEntry {
  std::string name;
  std::optional<std::string> description;
  pa_sample_spec spec{};
  bool monitor = false;
};
struct SinkEntry {
  std::string name;
  std::optional<std::string> description;
  std::string monitor_source;
  pa_sample_spec spec{};
};
struct Snapshot {
  std::string default_source;
  std::string default_sink;
  std::vector<SourceEntry> sources;
  std::vector<SinkEntry> sinks;
};

struct Query {
  Snapshot snapshot;
  std::atomic<int> pending{3};
  std::atomic<bool> failed{false};
  Signal* signal = nullptr;
  void done() {
    --pending;
    signal->notify();
  }
};

Result<Snapshot> take_snapshot(std::chrono::milliseconds timeout, const std::optional<std::string>& server) {
  Connection connection;
  if (auto opened = connection.open(timeout, server); !opened) return std::unexpected(opened.error());
  auto query = std::make_shared<Query>();
  query->signal = &connection.signal;
  connection.lock();
  pa_operation* ops[3];
  ops[0] = pa_context_get_server_info(
      connection.context(),
      [](pa_context*, const pa_server_info* info, void* q_ptr) {
        auto* q = static_cast<Query*>(q_ptr);
        if (info) {
          q->snapshot.default_source = info->default_source_name ? info->default_source_name : "";
          q->snapshot.default_sink = info->default_sink_name ? info->default_sink_name : "";
        } else {
          q->failed = true;
        }
        q->done();
      },
      query.get());
  ops[1] = pa_context_get_source_info_list(
      connection.context(),
      [](pa_context*, const pa_source_info* info, int eol, void* q_ptr) {
        auto* q = static_cast<Query*>(q_ptr);
        if (eol != 0) {
          if (eol < 0) q->failed = true;
          q->done();
          return;
        }
        SourceEntry e;
        e.name = info->name ? info->name : "";
        if (info->description) e.description = info->description;
        e.spec = info->sample_spec;
        e.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        q->snapshot.sources.push_back(std::move(e));
      },
      query.get());
  ops[2] = pa_context_get_sink_info_list(
      connection.context(),
      [](pa_context*, const pa_sink_info* info, int eol, void* q_ptr) {
        auto* q = static_cast<Query*>(q_ptr);
        if (eol != 0) {
          if (eol < 0) q->failed = true;
          q->done();
          return;
        }
        SinkEntry e;
        e.name = info->name ? info->name : "";
        if (info->description) e.description = info->description;
        e.monitor_source = info->monitor_source_name ? info->monitor_source_name : "";
        e.spec = info->sample_spec;
        q->snapshot.sinks.push_back(std::move(e));
      },
      query.get());
  for (auto* op : ops) {
    if (!op) {
      std::string error = pa_strerror(pa_context_errno(connection.context()));
      // Answers of the operations that did start arrive on the loop thread until it is stopped.
      connection.before_close = [&] {
        for (auto* o : ops) {
          if (o) pa_operation_cancel(o);
        }
      };
      connection.unlock();
      connection.close();
      for (auto* o : ops) {
        if (o) pa_operation_unref(o);
      }
      return fail(error);
    }
  }
  connection.unlock();
  bool finished =
      connection.signal.wait(timeout, [&] { return query->pending == 0 || !connection.healthy(); });
  connection.before_close = [&] {
    for (auto* op : ops) {
      pa_operation_cancel(op);
      pa_operation_unref(op);
    }
  };
  std::string context_error;
  if (!connection.healthy()) {
    connection.lock();
    context_error = pa_strerror(pa_context_errno(connection.context()));
    connection.unlock();
  }
  connection.close();
  if (!finished) return fail(kTimeoutText);
  if (!context_error.empty() && query->pending != 0) return fail(context_error);
  if (query->failed) return fail("The sound server could not list its devices.");
  return std::move(query->snapshot);
}

// One look at the server serves the calls of one operation (a listing asks for both defaults and
// both directions): answers, failures included, are reused for half a second, so a hung server
// costs one time-out, not four.
Result<Snapshot> cached_snapshot(std::chrono::milliseconds timeout, const std::optional<std::string>& server) {
  static std::mutex mutex;
  static std::optional<Result<Snapshot>> last;
  static std::optional<std::string> last_server;
  static std::chrono::steady_clock::time_point taken;
  std::lock_guard lock(mutex);
  auto now = std::chrono::steady_clock::now();
  if (last && last_server == server && now - taken < std::chrono::milliseconds(500)) return *last;
  last = take_snapshot(timeout, server);
  last_server = server;
  taken = std::chrono::steady_clock::now();
  return *last;
}

SampleFormat layer_format(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_S16NE: return SampleFormat::I16;
    case PA_SAMPLE_S32NE: return SampleFormat::I32;
    default: return SampleFormat::F32;  // the server converts everything else to float
  }
}

std::optional<pa_sample_format_t> pulse_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
  }
}

const std::string kInputPrefix = "source:";
const std::string kOutputPrefix = "sink:";

class PulseStream : public Stream {
 public:
  PulseStream(DataCallback on_data, ErrorCallback on_error)
      : on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseStream() override {
    connection_.before_close = [this] {
      if (stream_) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
      releasing_ = true;
    };
    connection_.close();
  }

  Result<void> open(const std::string& source, const StreamConfig& config, pa_sample_format_t format,
                    std::chrono::milliseconds timeout, const std::optional<std::string>& server) {
    timeout_ = timeout;
    connection_.on_failure = [this](const std::string& error) {
      if (!releasing_ && on_error_) on_error_(error);
    };
    if (auto opened = connection_.open(timeout, server); !opened) return opened;
    pa_sample_spec spec{format, config.sample_rate, static_cast<uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) return fail("The audio device reported an invalid sample format.");
    frame_bytes_ = pa_frame_size(&spec);
    rate_ = spec.rate == 0 ? 1 : spec.rate;
    sample_bytes_ = pa_sample_size(&spec);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(config.buffer_frames.value_or(2048) * frame_bytes_);
    connection_.lock();
    stream_ = pa_stream_new(connection_.context(), "Parlune meeting", &spec, nullptr);
    if (!stream_) {
      std::string error = pa_strerror(pa_context_errno(connection_.context()));
      connection_.unlock();
      return fail(error);
    }
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_stream_set_overflow_callback(stream_, &PulseStream::on_overflow, this);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      std::string error = pa_strerror(pa_context_errno(connection_.context()));
      connection_.unlock();
      return fail(error);
    }
    connection_.unlock();
    bool settled = connection_.signal.wait(timeout, [&] {
      auto s = state_.load();
      return s == PA_STREAM_READY || s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED;
    });
    if (!settled) return fail(kTimeoutText);
    if (state_ != PA_STREAM_READY) {
      connection_.lock();
      std::string error = pa_strerror(pa_context_errno(connection_.context()));
      connection_.unlock();
      return fail(error);
    }
    ready_ = true;
    return {};
  }

  Result<void> start() override {
    std::atomic<int> answer{-1};
    connection_.lock();
    anchor_ns_ = PulseAudioLayer::clock_ns();
    frames_total_ = 0;
    placed_ = false;
    first_seen_ns_ = 0;
    timing_asked_ = timing_answered_ = false;
    checking_ = false;
    report_count_ = 0;
    connection_.unlock();
    connection_.lock();
    struct Ctx {
      std::atomic<int>* answer;
      Signal* signal;
    };
    auto* ctx = new Ctx{&answer, &connection_.signal};
    pa_operation* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* p) {
          auto* c = static_cast<Ctx*>(p);
          c->answer->store(success ? 1 : 0);
          c->signal->notify();
        },
        ctx);
    if (!op) {
      std::string error = pa_strerror(pa_context_errno(connection_.context()));
      connection_.unlock();
      delete ctx;
      return fail(error);
    }
    connection_.unlock();
    bool answered = connection_.signal.wait(timeout_, [&] { return answer.load() >= 0 || !connection_.healthy(); });
    connection_.lock();
    if (answer.load() < 0) pa_operation_cancel(op);
    pa_operation_unref(op);
    std::string error = pa_strerror(pa_context_errno(connection_.context()));
    connection_.unlock();
    // The callback cannot run any more once the operation is cancelled or answered.
    delete ctx;
    if (!answered) return fail(kTimeoutText);
    if (answer.load() != 1) return fail(error);
    // Running means delivering: a busy server can take a second or more before the first audio
    // arrives, and a recording shown as started must already hear. A source that stays silent
    // (nothing to deliver) does not fail the start.
    connection_.signal.wait(timeout_, [&] { return placed_.load() || !connection_.healthy(); });
    return {};
  }

  void drain_until(uint64_t until_ns, uint64_t deadline_ns) override {
    for (;;) {
      if (delivered_until_ns_.load() >= until_ns || !connection_.healthy()) return;
      auto s = state_.load();
      if (s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED) return;
      const uint64_t now = PulseAudioLayer::clock_ns();
      if (now >= deadline_ns) return;
      // Woken by every delivery; the step bounds a wait on a stream that has gone quiet.
      const auto step = std::chrono::nanoseconds(std::min<uint64_t>(deadline_ns - now, 50'000'000));
      connection_.signal.wait(std::chrono::duration_cast<std::chrono::milliseconds>(step) + std::chrono::milliseconds(1),
                              [&] { return delivered_until_ns_.load() >= until_ns; });
    }
  }

 private:
  static void on_state(pa_stream* s, void* self_ptr) {
    auto* self = static_cast<PulseStream*>(self_ptr);
    auto state = pa_stream_get_state(s);
    self->state_ = state;
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->ready_ && !self->releasing_ &&
        self->on_error_) {
      self->on_error_(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
    }
    self->connection_.signal.notify();
  }

  static void on_read(pa_stream* s, size_t, void* self_ptr) {
    auto* self = static_cast<PulseStream*>(self_ptr);
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // The first fragment stays in the stream until the run can be placed.
      if (!self->placed_ && !self->ready_to_place(s, bytes)) return;
      self->deliver(s, static_cast<const uint8_t*>(data), bytes);  // a hole (no data) only moves time on
      pa_stream_drop(s);
    }
  }

  // Whether the first fragment (`bytes` long) can be placed now. The timing report the stream holds
  // when its audio begins was taken before that audio, so a fresh one is asked for; its answer
  // carries the server's own clock, which places the run however late this process handles the
  // fragment or the answer. Until it comes the fragment waits (later ones queue behind it).
  bool ready_to_place(pa_stream* s, size_t bytes) {
    if (first_seen_ns_ == 0) first_seen_ns_ = PulseAudioLayer::clock_ns();
    if (timing_covers(s, bytes) || timing_answered_) return true;
    if (timing_asked_) return false;
    timing_asked_ = true;
    pa_operation* op = pa_stream_update_timing_info(
        s,
        [](pa_stream* stream, int, void* p) {
          auto* self = static_cast<PulseStream*>(p);
          self->timing_answered_ = true;
          on_read(stream, 0, self);
        },
        this);
    if (!op) return true;
    pa_operation_unref(op);
    return false;
  }

  // Hands one fragment on with the capture time of its last frame. The first fragment is placed
  // where it was heard, not at the start: by the server's own timing (its first frame was captured
  // `latency` before now) once a timing report counts it, else when it was first seen (a source may
  // begin to deliver well after the stream was started, a second or more on a busy server). From
  // there a record stream delivers an unbroken run of frames, so frame k was captured k/rate after
  // the first, however late the server hands it over, and never later than its delivery. Holes
  // count as frames. After an overrun, whose loss is not counted, the run is placed again from the
  // server's latency report.
  void deliver(pa_stream* s, const uint8_t* data, size_t bytes) {
    uint64_t frames = bytes / frame_bytes_;
    if (!placed_) {
      // Without a timing report that covers this fragment, its last frame was captured when it
      // was first seen.
      const uint64_t seen = first_seen_ns_ != 0 ? first_seen_ns_ : PulseAudioLayer::clock_ns();
      uint64_t first = seen - std::min<uint64_t>(seen, frames * 1000000000ull / rate_);
      if (timing_covers(s, bytes)) {
        if (auto reported = reported_capture_ns(s)) first = *reported;
      }
      anchor_ns_ = std::max(anchor_ns_, first);
      placed_ = true;
    } else if (reanchor_.exchange(false)) {
      if (auto reported = reported_capture_ns(s)) {
        uint64_t counted = frames_total_ * 1000000000ull / rate_;
        if (*reported > counted && *reported - counted > anchor_ns_) anchor_ns_ = *reported - counted;
      }
    }
    frames_total_ += frames;
    uint64_t last = anchor_ns_ + frames_total_ * 1000000000ull / rate_;
    // Nothing is captured in the future: a source that runs ahead of the clock moves the run back.
    if (uint64_t now = PulseAudioLayer::clock_ns(); last > now) {
      anchor_ns_ -= std::min(anchor_ns_, last - now);
      last = now;
    }
    if (data && on_data_) on_data_(data, bytes / sample_bytes_, last);
    delivered_until_ns_.store(last);
    connection_.signal.notify();
    ask_for_check(s);
  }

  // A fresh timing report after each fragment checks the run's placement against the server's
  // count of what it captured: a server that stalls (PipeWire's graph missing its cycles on a busy
  // machine) loses that span from the stream without a hole or an overrun, and every frame after it
  // would otherwise sit too early by the lost time.
  void ask_for_check(pa_stream* s) {
    if (checking_) return;
    pa_operation* op = pa_stream_update_timing_info(
        s, [](pa_stream* stream, int success, void* p) { static_cast<PulseStream*>(p)->check_placement(stream, success); },
        this);
    if (!op) return;
    checking_ = true;
    pa_operation_unref(op);
  }

  // Where the report just received places frame 0 of the run: the frame at the server's write
  // index was captured `source_usec` (and the transport) before the server's timestamp, and the
  // frames up to the next one to read (frames_total_, holes counted) come before it. A report is
  // never early but may be late (PipeWire counts what it wrote as of its last cycle, up to a quantum
  // before the report), so the earliest of the last few reports is taken: when even that one puts
  // the run later than it sits, the server has lost the difference, and the run moves there (the
  // track gets silence for the lost span).
  void check_placement(pa_stream* s, int success) {
    checking_ = false;
    const pa_timing_info* t = pa_stream_get_timing_info(s);
    if (!success || !placed_ || !t || t->write_index_corrupt || t->read_index_corrupt || t->write_index < t->read_index) {
      return;
    }
    const uint64_t now = PulseAudioLayer::clock_ns();
    const int64_t wall_now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    const int64_t stamp_us = static_cast<int64_t>(t->timestamp.tv_sec) * 1'000'000 + t->timestamp.tv_usec;
    const uint64_t age = static_cast<uint64_t>(std::max<int64_t>(0, wall_now_us - stamp_us)) * 1000;
    const uint64_t queued =
        static_cast<uint64_t>(t->write_index - t->read_index) / frame_bytes_ * 1'000'000'000ull / rate_;
    const uint64_t before = age + queued + (static_cast<uint64_t>(t->source_usec) + t->transport_usec) * 1000 +
                            frames_total_ * 1'000'000'000ull / rate_;
    if (before >= now) return;
    reports_[report_count_++ % reports_.size()] = now - before;
    if (report_count_ < reports_.size()) return;
    const uint64_t earliest = *std::min_element(reports_.begin(), reports_.end());
    if (earliest > anchor_ns_ + kLostSpanNs) anchor_ns_ = earliest;
  }

  // Whether the server's last timing report already counts the fragment being read: the report
  // taken when the stream started (before any audio) makes the latency of the first fragments
  // meaningless.
  static bool timing_covers(pa_stream* s, size_t bytes) {
    const pa_timing_info* t = pa_stream_get_timing_info(s);
    return t && !t->write_index_corrupt && !t->read_index_corrupt &&
           t->write_index >= t->read_index + static_cast<int64_t>(bytes);
  }

  // When the server says the oldest unread frame was captured: `latency` ago; nothing while the
  // server has not reported its timing yet.
  std::optional<uint64_t> reported_capture_ns(pa_stream* s) const {
    uint64_t now = PulseAudioLayer::clock_ns();
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(s, &latency, &negative) != 0) return std::nullopt;
    if (negative) return now;
    uint64_t age = static_cast<uint64_t>(latency) * 1000;
    return now > age ? now - age : 0;
  }

  static void on_overflow(pa_stream*, void* self_ptr) {
    auto* self = static_cast<PulseStream*>(self_ptr);
    self->reanchor_ = true;
    if (self->on_error_ && !self->releasing_) self->on_error_("The sound server reported a buffer overrun.");
  }

  DataCallback on_data_;
  ErrorCallback on_error_;
  Connection connection_;
  pa_stream* stream_ = nullptr;
  std::atomic<pa_stream_state_t> state_{PA_STREAM_UNCONNECTED};
  std::atomic<bool> ready_{false};
  std::atomic<bool> releasing_{false};
  size_t frame_bytes_ = 1;
  size_t sample_bytes_ = 1;
  uint64_t rate_ = 1;
  uint64_t anchor_ns_ = 0;     // capture time of the stream's first frame
  uint64_t frames_total_ = 0;  // frames delivered (and holes) since the start
  std::atomic<bool> placed_{false};  // the first fragment has been placed
  uint64_t first_seen_ns_ = 0;       // when the first fragment was first seen
  bool timing_asked_ = false;        // a timing report was asked for to place the first fragment
  bool timing_answered_ = false;     // and it came
  std::atomic<bool> reanchor_{false};
  // The placement check: the latest reports' placements of frame 0, and a report asked for.
  static constexpr uint64_t kLostSpanNs = 10'000'000;  // a lost span shorter than this is left alone
  std::array<uint64_t, 8> reports_{};
  size_t report_count_ = 0;
  bool checking_ = false;
  std::atomic<uint64_t> delivered_until_ns_{0};  // capture time of the last frame handed over
  std::chrono::milliseconds timeout_{3000};
};

}  // namespace

PulseAudioLayer::PulseAudioLayer(std::chrono::milliseconds timeout, std::optional<std::string> server)
    : timeout_(timeout), server_(std::move(server)) {}

uint64_t PulseAudioLayer::now_ns() { return clock_ns(); }

uint64_t PulseAudioLayer::clock_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

Result<std::vector<Device>> PulseAudioLayer::devices() {
  auto snapshot = cached_snapshot(timeout_, server_);
  if (!snapshot) return std::unexpected(snapshot.error());
  std::vector<Device> out;
  for (const auto& s : snapshot->sources) {
    if (!s.monitor) out.push_back(Device{kInputPrefix + s.name, Direction::Input, s.description});
  }
  for (const auto& s : snapshot->sinks) out.push_back(Device{kOutputPrefix + s.name, Direction::Output, s.description});
  return out;
}

std::optional<Device> PulseAudioLayer::default_device(Direction direction) {
  auto snapshot = cached_snapshot(timeout_, server_);
  if (!snapshot) return std::nullopt;
  if (direction == Direction::Input) {
    for (const auto& s : snapshot->sources) {
      if (!s.monitor && s.name == snapshot->default_source) return Device{kInputPrefix + s.name, direction, s.description};
    }
  } else {
    for (const auto& s : snapshot->sinks) {
      if (s.name == snapshot->default_sink) return Device{kOutputPrefix + s.name, direction, s.description};
    }
  }
  return std::nullopt;
}

namespace {
struct Located {
  std::string record_source;
  pa_sample_spec spec;
};
Result<Located> locate(const Device& device, std::chrono::milliseconds timeout,
                       const std::optional<std::string>& server) {
  auto snapshot = cached_snapshot(timeout, server);
  if (!snapshot) return std::unexpected(snapshot.error());
  if (device.key.starts_with(kInputPrefix)) {
    auto name = device.key.substr(kInputPrefix.size());
    for (const auto& s : snapshot->sources) {
      if (s.name == name) return Located{s.name, s.spec};
    }
  } else if (device.key.starts_with(kOutputPrefix)) {
    auto name = device.key.substr(kOutputPrefix.size());
    for (const auto& s : snapshot->sinks) {
      if (s.name == name) return Located{s.monitor_source, s.spec};
    }
  }
  return fail("The audio device is no longer available.");
}
}  // namespace

Result<DefaultConfig> PulseAudioLayer::default_config(const Device& device) {
  auto found = locate(device, timeout_, server_);
  if (!found) return std::unexpected(found.error());
  return DefaultConfig{found->spec.channels, found->spec.rate, layer_format(found->spec.format),
                       std::pair<uint32_t, uint32_t>{64, 65536}};
}

Result<std::unique_ptr<Stream>> PulseAudioLayer::build_input_stream(const Device& device, const StreamConfig& config,
                                                                    SampleFormat format, DataCallback on_data,
                                                                    ErrorCallback on_error) {
  auto pa_format = pulse_format(format);
  if (!pa_format) return fail("The sound server cannot record in this sample format.");
  auto found = locate(device, timeout_, server_);
  if (!found) return std::unexpected(found.error());
  auto stream = std::make_unique<PulseStream>(std::move(on_data), std::move(on_error));
  if (auto opened = stream->open(found->record_source, config, *pa_format, timeout_, server_); !opened) {
    return std::unexpected(opened.error());
  }
  return std::unique_ptr<Stream>(std::move(stream));
}

}  // namespace parlune::audio
