#pragma once
// The private sound server of the test desktop: modules loaded for one test and unloaded after it,
// tones played at chosen moments, and fixtures written at test time.
#include <gtest/gtest.h>
#include <pthread.h>
#include <pulse/simple.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
// (steady clock, ns) at which that sample will be heard: the stream's own latency report says when
// the next written sample reaches the sink. Tones can so be placed at exact moments of the clock.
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
  void play(const std::string& sink) {
    // A player that falls behind leaves a gap and moves every later tone; on a busy machine it
    // runs at a real-time priority where the system allows it (as the sound server does).
    sched_param priority{};
    priority.sched_priority = 10;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    constexpr uint32_t kRate = 48000;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = kRate / 10 * 4;  // 100 ms: enough to play on through a busy machine
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = kRate / 100 * 4;  // 10 ms
    attr.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "parlune-test", PA_STREAM_PLAYBACK, sink.c_str(), "tones", &spec,
                                      nullptr, &attr, &error);
    if (!stream) return;
    std::vector<float> chunk(kRate / 100);  // 10 ms
    uint64_t next_heard = now_ns() + 100'000'000;
    while (running_) {
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = sound_(next_heard + i * 1'000'000'000ull / kRate);
      if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
      const pa_usec_t latency = pa_simple_get_latency(stream, &error);
      next_heard = now_ns() + latency * 1000;
      playing_ = true;
    }
    pa_simple_free(stream);
  }

  Sound sound_;
  std::atomic<bool> running_{true};
  std::atomic<bool> playing_{false};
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

}  // namespace parlune::meeting::testing
