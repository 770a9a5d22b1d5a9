/*
 * Records microphone and computer audio into two 16 kHz mono tracks and mixes them into one file.
 * run_meeting_capture resolves the devices, starts two writers and two streams, then waits on the
 * stop channel. Meanwhile the stream callbacks convert each buffer in on_meeting_audio and pass it
 * to a writer without blocking. Timestamps measured from one shared start keep the tracks aligned,
 * so lost audio becomes a gap and not a shift. On a stop the streams are released before the end
 * index is sent, and the writers are joined before the mix.
 */
#include "meeting_capture/capture_thread.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "meeting_capture/crash_point.h"
#include "meeting_capture/meeting_devices.h"
#include "meeting_capture/meeting_files.h"
#include "meeting_capture/meeting_texts.h"
#include "meeting_capture/track_wav.h"

namespace parlune::meeting {

using audio::Direction;
using audio::SampleFormat;

// Repeats collapse only while adjacent: a hundred refused buffers in a row leave one entry, but
// the text is added again once another warning has come between.
void CaptureWarnings::add_unless_last(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!list_.empty() && list_.back() == text) return;
  list_.push_back(text);
}
void CaptureWarnings::add_unless_present(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (std::find(list_.begin(), list_.end(), text) != list_.end()) return;
  list_.push_back(text);
}
void CaptureWarnings::add(const std::string& text) {
  std::lock_guard lock(mutex_);
  list_.push_back(text);
}
std::vector<std::string> CaptureWarnings::copy() const {
  std::lock_guard lock(mutex_);
  return list_;
}

// The accumulator gains 16000 per input and gives up input_rate per output, and the remainder
// carries over, so no drift builds up across buffers. At 44100 Hz the third input brings it to
// 48000; one averaged sample goes out and 3900 stays. Inputs that complete no output wait in sum
// and count for the next call.
void resample_to_16k(Resampler16k& r, float x, std::vector<int16_t>& out) {
  r.sum += x;
  r.count += 1;
  r.accumulator += TRACK_SAMPLE_RATE;
  if (r.accumulator < r.input_rate) return;
  float y = std::clamp(r.sum / static_cast<float>(r.count == 0 ? 1 : r.count), -1.0f, 1.0f);
  auto v = static_cast<int16_t>(std::clamp(std::round(y * 32767.0f), -32768.0f, 32767.0f));
  out.push_back(v);
  r.accumulator -= r.input_rate;
  r.sum = 0;
  r.count = 0;
  // At 8000 Hz one input brings 16000: the first output leaves 8000, and this loop repeats the
  // value once.
  while (r.accumulator >= r.input_rate) {
    out.push_back(v);
    r.accumulator -= r.input_rate;
  }
}

uint64_t timeline_index(double seconds) { return round_saturating_u64(seconds * 16000.0); }

// Gap and samples travel in one message. When it is refused, position stays put, so the next
// accepted buffer sees a larger gap that covers the lost audio. A buffer that would begin before
// position gets no gap and is simply appended.
template <typename T>
void on_meeting_audio(StreamTrackState& state, const T* data, size_t count, uint64_t captured_ns) {
  const size_t c = state.channels == 0 ? 1 : state.channels;
  const uint64_t rate = state.sample_rate == 0 ? 1 : state.sample_rate;
  const size_t frames = count / c;
  double elapsed = captured_ns >= state.start_ns ? static_cast<double>(captured_ns - state.start_ns) / 1e9
                                                 : -static_cast<double>(state.start_ns - captured_ns) / 1e9;
  // captured_ns belongs to the last frame, so the buffer's length is taken off to find its
  // beginning. For 480 frames at 48000 Hz captured at 1.01 s, t0 is 1.0 s and expected is 16000;
  // with position at 15840 the gap is 160.
  double t0 = elapsed - static_cast<double>(frames) / static_cast<double>(rate);
  uint64_t expected = timeline_index(std::max(t0, 0.0));
  uint64_t gap = expected > state.position ? expected - state.position : 0;

  TrackMessage message;
  message.gap = gap;
  message.samples.reserve(frames * 16000 / rate + 2);
  size_t i = 0;
  for (; i + c <= count; i += c) {
    float sum = 0;
    for (size_t k = 0; k < c; ++k) sum += sample_to_float(data[i + k]);
    resample_to_16k(state.resampler, sum / static_cast<float>(c), message.samples);
  }
  // A short last frame is averaged over the samples it has; dividing by c would make it too quiet.
  if (i < count) {
    float sum = 0;
    size_t n = count - i;
    for (; i < count; ++i) sum += sample_to_float(data[i]);
    resample_to_16k(state.resampler, sum / static_cast<float>(n), message.samples);
  }
  uint64_t produced = message.samples.size();
  switch (state.sender.try_send(std::move(message))) {
    case TrySend::Accepted:
      state.position += gap + produced;
      break;
    case TrySend::Full:
      state.warnings->add_unless_last(text::kWriterOverloaded);
      break;
    case TrySend::Disconnected:
      state.warnings->add_unless_last(text::kWriterGone);
      break;
  }
}

// The template's body is in this source file, so a new sample type needs an instantiation here and
// a case in build_meeting_input_stream.
template void on_meeting_audio<float>(StreamTrackState&, const float*, size_t, uint64_t);
template void on_meeting_audio<int16_t>(StreamTrackState&, const int16_t*, size_t, uint64_t);
template void on_meeting_audio<int32_t>(StreamTrackState&, const int32_t*, size_t, uint64_t);
template void on_meeting_audio<uint16_t>(StreamTrackState&, const uint16_t*, size_t, uint64_t);

void on_meeting_stream_error(CaptureWarnings& warnings, const std::string& error) {
  std::string lower = error;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  bool behind = lower.find("buffer underrun") != std::string::npos || lower.find("buffer overrun") != std::string::npos;
  warnings.add_unless_present(behind ? std::string(text::kFellBehind) : error);
}

// Asks for 2048 frames, moved into the device's range: 256 to 1024 gives 1024. A reversed range
// would break the precondition of std::clamp, so its first value is taken.
audio::StreamConfig make_stream_config(const audio::DefaultConfig& config) {
  audio::StreamConfig out{config.channels, config.sample_rate, std::nullopt};
  if (config.buffer_range) {
    auto [lo, hi] = *config.buffer_range;
    out.buffer_frames = lo <= hi ? std::clamp(STREAM_BUFFER_FRAMES, lo, hi) : lo;
  }
  return out;
}

namespace {

// Each stream has its own position and resampler; only the warnings are shared. The data
// callback's shared_ptr keeps the state, and the sender in it, alive.
Result<std::unique_ptr<audio::Stream>> build_meeting_input_stream(audio::AudioLayer& layer, const audio::Device& device,
                                                                  const audio::DefaultConfig& defaults,
                                                                  uint64_t start_ns, Sender<TrackMessage> sender,
                                                                  std::shared_ptr<CaptureWarnings> warnings) {
  auto config = make_stream_config(defaults);
  auto state = std::make_shared<StreamTrackState>(std::move(sender), start_ns, config.channels, config.sample_rate,
                                                  warnings);
  audio::DataCallback on_data;
  switch (defaults.format) {
    case SampleFormat::F32:
      on_data = [state](const void* d, size_t n, uint64_t at) {
        on_meeting_audio(*state, static_cast<const float*>(d), n, at);
      };
      break;
    case SampleFormat::I16:
      on_data = [state](const void* d, size_t n, uint64_t at) {
        on_meeting_audio(*state, static_cast<const int16_t*>(d), n, at);
      };
      break;
    case SampleFormat::I32:
      on_data = [state](const void* d, size_t n, uint64_t at) {
        on_meeting_audio(*state, static_cast<const int32_t*>(d), n, at);
      };
      break;
    case SampleFormat::U16:
      on_data = [state](const void* d, size_t n, uint64_t at) {
        on_meeting_audio(*state, static_cast<const uint16_t*>(d), n, at);
      };
      break;
    default:
      return fail(fmt::format(fmt::runtime(text::kUnsupportedFormat), audio::short_name(defaults.format)));
  }
  auto on_error = [warnings](const std::string& e) { on_meeting_stream_error(*warnings, e); };
  return layer.build_input_stream(device, config, defaults.format, std::move(on_data), std::move(on_error));
}

double seconds_since(audio::AudioLayer& layer, uint64_t start_ns) {
  return static_cast<double>(layer.now_ns() - start_ns) / 1e9;
}

// Writers that end with the capture's early failures finish their files before the thread returns.
struct Writers {
  // A writer's channel closes only when its last sender is gone, so the sender is dropped before
  // the join. The streams hold copies, which is why they must be released earlier still.
  std::optional<TrackWriterHandle> mic, sys;
  ~Writers() {
    for (auto* w : {&mic, &sys}) {
      if (*w) {
        (*w)->sender.reset();
        (*w)->thread.join();
      }
    }
  }
};

}  // namespace

// Blocks the calling thread for the whole recording. Errors come back as the return value; this
// function sends only the success report through ready.
Result<MeetingCaptureResult> run_meeting_capture(audio::AudioLayer& layer, const CaptureRequest& request,
                                                 Sender<ReadyMessage> ready, StopReceiver stop) {
  auto all = layer.devices();
  if (!all) return std::unexpected(all.error());
  auto mic_device = resolve_meeting_device(devices_of(*all, Direction::Input), request.microphone_id,
                                           layer.default_device(Direction::Input), "input", text::kMicrophoneLabel);
  if (!mic_device) return std::unexpected(mic_device.error());
  all = layer.devices();
  if (!all) return std::unexpected(all.error());
  auto sys_device = resolve_meeting_device(devices_of(*all, Direction::Output), request.system_audio_id,
                                           layer.default_device(Direction::Output), "output", text::kPlaybackLabel);
  if (!sys_device) return std::unexpected(sys_device.error());

  std::string mic_name = mic_device->name.value_or(text::kDefaultMicrophoneName);
  std::string sys_name = sys_device->name.value_or(text::kDefaultSystemName);

  auto mic_config = layer.default_config(*mic_device);
  if (!mic_config) return fail(fmt::format(fmt::runtime(text::kMicrophonePrefix), mic_config.error()));
  auto sys_config = layer.default_config(*sys_device);
  if (!sys_config) return fail(fmt::format(fmt::runtime(text::kComputerAudioPrefix), sys_config.error()));

  // Streams are declared after the writers so they are released first on every early return.
  Writers writers;
  auto mic_writer = spawn_track_writer(request.microphone_path);
  if (!mic_writer) return std::unexpected(mic_writer.error());
  writers.mic = std::move(*mic_writer);
  auto sys_writer = spawn_track_writer(request.system_path);
  if (!sys_writer) return std::unexpected(sys_writer.error());
  writers.sys = std::move(*sys_writer);
  crash_point("tracks_created");

  auto warnings = std::make_shared<CaptureWarnings>();
  // Both streams count from this instant, taken before they are built, so start-up delay becomes a
  // gap at the head of the track: a first buffer beginning 0.2 s later lands at index 3200.
  const uint64_t start_ns = layer.now_ns();
  const uint64_t started_ms = epoch_ms_now();

  auto mic_stream = build_meeting_input_stream(layer, *mic_device, *mic_config, start_ns, writers.mic->sender, warnings);
  if (!mic_stream) return std::unexpected(mic_stream.error());
  auto sys_stream = build_meeting_input_stream(layer, *sys_device, *sys_config, start_ns, writers.sys->sender, warnings);
  if (!sys_stream) return std::unexpected(sys_stream.error());
  if (auto started = (*mic_stream)->start(); !started) {
    return fail(fmt::format(fmt::runtime(text::kMicrophonePrefix), started.error()));
  }
  if (auto started = (*sys_stream)->start(); !started) {
    return fail(fmt::format(fmt::runtime(text::kComputerAudioPrefix), started.error()));
  }

  (void)ready.try_send(CaptureReady{mic_name, sys_name, started_ms});
  // Dropped now, not at the end of the recording, so that this share no longer keeps the ready
  // channel open.
  ready.reset();

  StopWait waited;
  if (auto delay = crash_point_delay_ms("mid_recording_after_ms")) {
    waited = stop.wait_for(std::chrono::milliseconds(*delay));
    if (waited == StopWait::Timeout) crash_point("mid_recording_after_ms:" + std::to_string(*delay));
    if (waited == StopWait::Timeout) waited = stop.wait();
  } else {
    waited = stop.wait();
  }
  // The tracks end at the stop instant. What the streams captured up to it is still on its way
  // through the sound server: each stream gets until a shared deadline to hand it over before it is
  // released (the padding below fills whatever did not come).
  const uint64_t stop_ns = layer.now_ns();
  if (waited == StopWait::Stopped) {
    // The streams are drained one after the other, so the deadline is absolute; a separate 1.5 s
    // limit each could add up to 3 s.
    const uint64_t deadline = stop_ns + STOP_DRAIN_LIMIT_NS;
    (*mic_stream)->drain_until(stop_ns, deadline);
    (*sys_stream)->drain_until(stop_ns, deadline);
  }
  // Releasing a stream returns only when none of its callbacks can run any more.
  mic_stream->reset();
  sys_stream->reset();
  if (waited != StopWait::Stopped) return fail(text::kCaptureStoppedUnexpectedly);

  // Both tracks get the same end index, 40000 after 2.5 s. The waiting send is used because a full
  // queue must not lose this message, and with the streams released no callback can queue audio
  // behind it.
  const uint64_t end = timeline_index(static_cast<double>(stop_ns - start_ns) / 1e9);
  (void)writers.mic->sender.send(TrackMessage{0, {}, end});
  (void)writers.sys->sender.send(TrackMessage{0, {}, end});
  writers.mic->sender.reset();
  writers.sys->sender.reset();

  // The outer layer of an outcome fails when the join gave no result, the inner one carries the
  // writer's own error. Each handle is emptied before these checks, so an early return cannot join
  // its thread twice.
  auto mic_outcome = writers.mic->thread.join();
  writers.mic.reset();
  if (!mic_outcome) return fail(text::kMicrophoneWriterStopped);
  if (!*mic_outcome) return std::unexpected(mic_outcome->error());
  auto sys_outcome = writers.sys->thread.join();
  writers.sys.reset();
  if (!sys_outcome) return fail(text::kComputerWriterStopped);
  if (!*sys_outcome) return std::unexpected(sys_outcome->error());
  const TrackStats& mic_stats = **mic_outcome;
  const TrackStats& sys_stats = **sys_outcome;

  // The frame count is tested first because the mean divides by it. Silence needs both a low peak
  // and a low RMS: 0.0004 with an RMS of 0.0002 gives no warning.
  for (auto [stats, no_frames, silent] : {std::tuple{&mic_stats, text::kMicrophoneNoFrames, text::kMicrophoneSilent},
                                          std::tuple{&sys_stats, text::kComputerNoFrames, text::kComputerSilent}}) {
    if (stats->frames == 0) {
      warnings->add(no_frames);
    } else if (stats->peak < 0.0005f &&
               std::sqrt(stats->sum_squares / static_cast<double>(stats->frames)) < 0.0001) {
      warnings->add(silent);
    }
  }

  // The deletion below is reached only after a successful mix; on a failure this function leaves
  // the track files in place.
  auto mixed = mix_meeting_tracks(request.microphone_path, request.system_path, request.output_path);
  if (!mixed) return std::unexpected(mixed.error());
  crash_point("after_mix_before_delete");
  ::unlink(request.microphone_path.c_str());
  ::unlink(request.system_path.c_str());

  double e2 = seconds_since(layer, start_ns);
  MeetingCaptureResult result;
  result.id = request.id;
  result.path = path_text(request.output_path);
  // Limited to the elapsed time plus one second, then raised to at least 0.1, so a mix of 0.04 s
  // is reported as 0.1.
  result.duration_seconds = std::max(std::min(mixed->seconds, e2 + 1.0), 0.1);
  result.bytes = mixed->bytes;
  result.warnings = warnings->copy();
  result.microphone_peak = mic_stats.peak;
  result.system_audio_peak = sys_stats.peak;
  result.recording_started_at_epoch_ms = started_ms;
  // The end time comes from the mixed length, not the limited duration, and saturates instead of
  // wrapping round.
  uint64_t duration_ms = round_saturating_u64(1000.0 * mixed->seconds);
  result.recording_ended_at_epoch_ms =
      started_ms > std::numeric_limits<uint64_t>::max() - duration_ms ? std::numeric_limits<uint64_t>::max()
                                                                       : started_ms + duration_ms;
  result.recording_time_source = "capture";
  result.source_activity = read_source_activity(request.output_path, mixed->seconds);
  return result;
}

}  // namespace parlune::meeting
