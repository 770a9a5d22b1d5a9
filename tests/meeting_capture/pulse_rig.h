#pragma once
// The private sound server of the test desktop: modules loaded for one test and unloaded after it,
// tones played at chosen moments, and fixtures written at test time.
#include <gtest/gtest.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace parlune::meeting::testing {

inline bool have_sound_server() { return std::getenv("PULSE_SERVER") != nullptr; }

inline std::string run_output(const std::string& command) {
  std::string out = parlune::test::shell_output(command);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The sample rate the server gives a source (each server has its own default), as pactl lists it.
inline std::optional<uint32_t> source_rate(const std::string& name) {
  auto rate = run_output("pactl list short sources | awk '$2 == \"" + name + "\" { sub(/Hz$/, \"\", $(NF - 1)); print $(NF - 1) }'");
  if (rate.empty() || rate.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(rate));
}

// Modules loaded through pactl; unloaded when the rig goes.
class PulseModules {
 public:
  ~PulseModules() {
    for (auto it = ids_.rbegin(); it != ids_.rend(); ++it) unload(*it);
  }
  std::string load(const std::string& args) {
    auto id = run_output("pactl load-module " + args);
    EXPECT_FALSE(id.empty()) << "pactl load-module " << args;
    ids_.push_back(id);
    return id;
  }
  void unload(const std::string& id) {
    run_output("pactl unload-module " + id + " 2>/dev/null");
    std::erase(ids_, id);
  }

 private:
  std::vector<std::string> ids_;
};

using Child = parlune::test::ChildProcess;

// A playback stream into one sink that plays, sample by sample, what `sound` gives for the moment
// (steady clock, ns) at which that sample will be heard. While the stream plays on without an
// underrun, sample n is heard n/rate after the first of the run; when that first one is heard
// comes from the stream's latency, taken from a fresh report of the server after every chunk: an
// interpolated latency (libpulse's estimate between reports) drifts on PipeWire by milliseconds a
// second while the audio plays on unbroken. Each report places the run's first sample; the median
// of the latest ones is kept, so that a stray report (PipeWire's come in whole quanta, some of
// them one or two quanta off) moves no tone, while a real change of the server's delay is
// followed within a fraction of a second. An underrun (the server played silence) begins a new
// run. Tones can so be placed at exact moments of the clock.
class TonePlayer {
 public:
  using Sound = std::function<float(uint64_t heard_ns)>;
  TonePlayer(const std::string& sink, Sound sound) : sound_(std::move(sound)) {
    thread_ = std::thread([this, sink] { play(sink); });
    for (int i = 0; i < 500 && !playing_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~TonePlayer() {
    running_ = false;
    thread_.join();
  }
  bool playing() const { return playing_; }

  static uint64_t now_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }

 private:
  static constexpr uint32_t kRate = 48000;
  static constexpr size_t kReports = 25;  // the latest 250 ms of reports
  static constexpr uint64_t kBufferSamples = kRate / 10;  // 100 ms: enough to play on through a busy machine
  static uint64_t span_ns(uint64_t samples) { return samples * 1'000'000'000ull / kRate; }

  void play(const std::string& sink) {
    // A player that falls behind leaves a gap; on a busy machine it (and the main loop's thread it
    // starts) runs at a real-time priority where the system allows it (as the sound server does).
    sched_param priority{};
    priority.sched_priority = 10;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "parlune-test");
    const auto changed = [](pa_context*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); };
    pa_context_set_state_callback(context, changed, loop);
    pa_threaded_mainloop_lock(loop);
    pa_stream* stream = nullptr;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 && pa_threaded_mainloop_start(loop) >= 0) {
      while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && pa_context_get_state(context) != PA_CONTEXT_READY) {
        pa_threaded_mainloop_wait(loop);
      }
      if (pa_context_get_state(context) == PA_CONTEXT_READY) stream = open(context, loop, sink);
    }
    if (stream) run(stream, loop);
    if (stream) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }

  // With the main loop locked: the playback stream once it is ready, else nothing.
  pa_stream* open(pa_context* context, pa_threaded_mainloop* loop, const std::string& sink) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = kBufferSamples * sizeof(float);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = kRate / 100 * 4;  // 10 ms
    attr.fragsize = static_cast<uint32_t>(-1);
    pa_stream* stream = pa_stream_new(context, "tones", &spec, nullptr);
    if (!stream) return nullptr;
    const auto signal = [](pa_stream*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); };
    pa_stream_set_state_callback(stream, signal, loop);
    pa_stream_set_latency_update_callback(stream, signal, loop);
    const auto writable = [](pa_stream*, size_t, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); };
    pa_stream_set_write_callback(stream, writable, loop);
    pa_stream_set_underflow_callback(stream, [](pa_stream*, void* self) { static_cast<TonePlayer*>(self)->underrun_ = true; }, this);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream, sink.c_str(), &attr, flags, nullptr, nullptr) >= 0) {
      while (pa_stream_get_state(stream) == PA_STREAM_CREATING) pa_threaded_mainloop_wait(loop);
      if (pa_stream_get_state(stream) == PA_STREAM_READY) return stream;
    }
    pa_stream_unref(stream);
    return nullptr;
  }

  // With the main loop locked: 10 ms chunks as the stream asks for them, until the player goes.
  void run(pa_stream* stream, pa_threaded_mainloop* loop) {
    std::vector<float> chunk(kRate / 100);
    std::optional<uint64_t> first_heard;  // when sample 0 of the run is heard
    uint64_t written = 0, run_start = 0;  // samples written in all; the first sample of the run
    std::deque<uint64_t> recent;          // where the latest reports place sample 0 of the run
    while (running_ && pa_stream_get_state(stream) == PA_STREAM_READY) {
      if (pa_stream_writable_size(stream) < chunk.size() * sizeof(float)) {
        pa_threaded_mainloop_wait(loop);
        continue;
      }
      const uint64_t next_heard = first_heard ? *first_heard + span_ns(written - run_start) : now_ns() + 100'000'000;
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = sound_(next_heard + span_ns(i));
      if (pa_stream_write(stream, chunk.data(), chunk.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
      written += chunk.size();
      if (underrun_.exchange(false)) {
        // The server ran dry and played silence: a new run begins, heard once the stream plays
        // again, which is about now (the loop fills the buffer at once). Its reports count once
        // it has filled the buffer: before that the stream waits to play and its latency says
        // nothing.
        recent.clear();
        run_start = written;
        first_heard = now_ns();
      }
      // A fresh report for each chunk: an interpolated one drifts.
      const auto answered = [](pa_stream*, int, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); };
      if (pa_operation* op = pa_stream_update_timing_info(stream, answered, loop)) {
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
        pa_operation_unref(op);
      }
      // Only a stream that plays says when its samples are heard.
      const pa_timing_info* timing = pa_stream_get_timing_info(stream);
      pa_usec_t latency = 0;
      int negative = 0;
      if (written - run_start < kBufferSamples || !timing || !timing->playing ||
          pa_stream_get_latency(stream, &latency, &negative) != 0 || negative) {
        continue;
      }
      const uint64_t reported = now_ns() + latency * 1000;  // when the next sample is heard
      const uint64_t span = span_ns(written - run_start);
      recent.push_back(reported > span ? reported - span : 0);
      if (recent.size() > kReports) recent.pop_front();
      std::vector<uint64_t> sorted(recent.begin(), recent.end());
      std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
      first_heard = sorted[sorted.size() / 2];
      playing_ = true;
    }
  }

  Sound sound_;
  std::atomic<bool> running_{true};
  std::atomic<bool> playing_{false};
  std::atomic<bool> underrun_{false};
  std::thread thread_;
};

// A 16-bit WAV of `channels` interleaved channels at `rate`.
inline void write_pcm_wav(const std::filesystem::path& path, const std::vector<float>& interleaved, uint16_t channels,
                          uint32_t rate) {
  FILE* f = std::fopen(path.c_str(), "wb");
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  uint32_t data = static_cast<uint32_t>(interleaved.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(data);
  for (float x : interleaved) {
    auto s = static_cast<int16_t>(std::lround(std::fmax(-1.0f, std::fmin(1.0f, x)) * 32767.0f));
    std::fwrite(&s, 2, 1, f);
  }
  std::fclose(f);
}

// Amplitude of the frequency `hz` in 16 kHz samples (Goertzel over the given span).
inline double tone_amplitude(const std::vector<int16_t>& s, size_t begin, size_t end, double hz) {
  double w = 2 * M_PI * hz / 16000.0, c = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (size_t i = begin; i < end; ++i) {
    double s0 = s[i] / 32767.0 + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2 * std::sqrt(std::fmax(power, 0)) / static_cast<double>(end - begin);
}

// The tone's amplitude through most of [begin, end): the median of its 100 ms windows. A cycle the
// sound server dropped on a starved machine shifts the tone's phase, and over a long stretch such
// shifts cancel out a tone that is there all the time; a tone missing from half the windows still
// reads as missing.
inline double steady_tone_amplitude(const std::vector<int16_t>& s, size_t begin, size_t end, double hz) {
  constexpr size_t kWindow = 1600;
  std::vector<double> each;
  for (size_t at = begin; at + kWindow <= end; at += kWindow) each.push_back(tone_amplitude(s, at, at + kWindow, hz));
  if (each.empty()) return tone_amplitude(s, begin, end, hz);
  std::nth_element(each.begin(), each.begin() + static_cast<std::ptrdiff_t>(each.size() / 2), each.end());
  return each[each.size() / 2];
}

}  // namespace parlune::meeting::testing
