#include "platform/fake/fake_audio.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace parlune::audio {

struct FakeAudioLayer::StreamState {
  std::string key;
  StreamConfig config;
  SampleFormat format;
  DataCallback on_data;
  ErrorCallback on_error;
  std::mutex callback_mutex;  // held while a callback runs; the stream's release takes it
  bool started = false;
  bool alive = true;
  uint64_t frames_delivered = 0;
  uint64_t started_at_ns = 0;
};

class FakeStream : public Stream {
 public:
  FakeStream(FakeAudioLayer& layer, std::shared_ptr<FakeAudioLayer::StreamState> state,
             const FakeAudioLayer::DeviceSpec& spec)
      : layer_(layer), state_(std::move(state)), hang_on_start_(spec.hang_on_start), hang_on_stop_(spec.hang_on_stop),
        start_error_(spec.start_error), on_start_(spec.on_start) {}
  ~FakeStream() override {
    if (hang_on_stop_) layer_.wait_hang();
    {
      std::lock_guard lock(state_->callback_mutex);
      state_->alive = false;
      state_->on_data = nullptr;
      state_->on_error = nullptr;
    }
    std::lock_guard lock(layer_.mutex_);
    auto& v = layer_.streams_;
    v.erase(std::remove(v.begin(), v.end(), state_), v.end());
  }
  Result<void> start() override {
    if (hang_on_start_) layer_.wait_hang();
    if (on_start_) on_start_();
    if (start_error_) return fail(*start_error_);
    std::lock_guard lock(state_->callback_mutex);
    state_->started = true;
    state_->started_at_ns = layer_.now_ns();
    return {};
  }

 private:
  FakeAudioLayer& layer_;
  std::shared_ptr<FakeAudioLayer::StreamState> state_;
  bool hang_on_start_;
  bool hang_on_stop_;
  std::optional<std::string> start_error_;
  std::function<void()> on_start_;
};

FakeAudioLayer::FakeAudioLayer() = default;
FakeAudioLayer::~FakeAudioLayer() { release_hangs(); }

void FakeAudioLayer::add_device(DeviceSpec spec) {
  std::lock_guard lock(mutex_);
  devices_.push_back(std::move(spec));
}
void FakeAudioLayer::remove_device(const std::string& key) {
  std::lock_guard lock(mutex_);
  devices_.erase(std::remove_if(devices_.begin(), devices_.end(), [&](const DeviceSpec& d) { return d.key == key; }),
                 devices_.end());
}
void FakeAudioLayer::set_default(Direction direction, std::optional<std::string> key) {
  std::lock_guard lock(mutex_);
  defaults_[direction] = std::move(key);
}
void FakeAudioLayer::set_enumeration_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  enumeration_error_ = std::move(error);
}
void FakeAudioLayer::script_raw(const std::string& key, uint64_t at_ns, std::vector<uint8_t> bytes, size_t samples) {
  std::lock_guard lock(mutex_);
  events_.push_back(Event{at_ns, seq_++, key, std::move(bytes), samples, std::nullopt});
}
void FakeAudioLayer::script_error(const std::string& key, uint64_t at_ns, std::string error) {
  std::lock_guard lock(mutex_);
  events_.push_back(Event{at_ns, seq_++, key, {}, 0, std::move(error)});
}
void FakeAudioLayer::set_generator(const std::string& key, Generator generator, uint32_t buffer_frames) {
  std::lock_guard lock(mutex_);
  generators_[key] = GeneratorSpec{std::move(generator), buffer_frames};
}

void FakeAudioLayer::wait_hang() {
  std::unique_lock lock(mutex_);
  hang_cv_.wait(lock, [&] { return hangs_released_; });
}
void FakeAudioLayer::release_hangs() {
  {
    std::lock_guard lock(mutex_);
    hangs_released_ = true;
  }
  hang_cv_.notify_all();
}

size_t FakeAudioLayer::live_streams() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}
std::vector<StreamConfig> FakeAudioLayer::built_configs() const {
  std::lock_guard lock(mutex_);
  return built_;
}

void FakeAudioLayer::advance_to(uint64_t ns) {
  for (;;) {
    Event event;
    std::vector<std::shared_ptr<StreamState>> targets;
    {
      std::lock_guard lock(mutex_);
      auto next = std::min_element(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
        return a.at_ns != b.at_ns ? a.at_ns < b.at_ns : a.seq < b.seq;
      });
      if (next == events_.end() || next->at_ns > ns) break;
      event = std::move(*next);
      events_.erase(next);
      for (auto& s : streams_) {
        if (s->key == event.key) targets.push_back(s);
      }
    }
    if (event.at_ns > clock_.load()) clock_.store(event.at_ns);
    for (auto& s : targets) {
      std::lock_guard lock(s->callback_mutex);
      if (!s->alive || !s->started) continue;
      if (event.error) {
        if (s->on_error) s->on_error(*event.error);
      } else if (s->on_data) {
        s->on_data(event.bytes.data(), event.samples, event.at_ns);
      }
    }
  }
  if (ns > clock_.load()) clock_.store(ns);
}

void FakeAudioLayer::run_generators(uint64_t duration_ns, double speed) {
  stop_run_.store(false);
  const uint64_t begin = clock_.load();
  const uint64_t until = begin + duration_ns;
  const auto real_begin = std::chrono::steady_clock::now();
  std::vector<uint8_t> buffer;
  while (!stop_run_.load()) {
    std::shared_ptr<StreamState> best;
    GeneratorSpec spec;
    uint64_t best_at = UINT64_MAX;
    {
      std::lock_guard lock(mutex_);
      for (auto& s : streams_) {
        auto g = generators_.find(s->key);
        if (g == generators_.end() || !s->started || s->config.sample_rate == 0) continue;
        uint64_t frames_after = s->frames_delivered + g->second.buffer_frames;
        uint64_t at = s->started_at_ns + frames_after * 1000000000ull / s->config.sample_rate;
        if (at < best_at) {
          best_at = at;
          best = s;
          spec = g->second;
        }
      }
    }
    if (!best || best_at > until) break;
    if (speed > 0) {
      auto due = real_begin + std::chrono::nanoseconds(static_cast<int64_t>((best_at - begin) / speed));
      std::this_thread::sleep_until(due);
    }
    if (best_at > clock_.load()) clock_.store(best_at);
    std::lock_guard lock(best->callback_mutex);
    if (!best->alive) continue;
    size_t channels = best->config.channels == 0 ? 1 : best->config.channels;
    buffer.clear();
    spec.generator(best->frames_delivered, spec.buffer_frames, buffer);
    best->frames_delivered += spec.buffer_frames;
    if (best->on_data) best->on_data(buffer.data(), spec.buffer_frames * channels, best_at);
  }
  if (until > clock_.load() && !stop_run_.load()) clock_.store(until);
}

Result<std::vector<Device>> FakeAudioLayer::devices() {
  std::lock_guard lock(mutex_);
  if (enumeration_error_) return fail(*enumeration_error_);
  std::vector<Device> out;
  for (const auto& d : devices_) out.push_back(Device{d.key, d.direction, d.name});
  return out;
}

std::optional<Device> FakeAudioLayer::default_device(Direction direction) {
  std::lock_guard lock(mutex_);
  auto it = defaults_.find(direction);
  if (it == defaults_.end() || !it->second) return std::nullopt;
  for (const auto& d : devices_) {
    if (d.key == *it->second) return Device{d.key, d.direction, d.name};
  }
  return std::nullopt;
}

Result<DefaultConfig> FakeAudioLayer::default_config(const Device& device) {
  std::lock_guard lock(mutex_);
  for (const auto& d : devices_) {
    if (d.key == device.key) return d.config;
  }
  return fail("The audio device is no longer available.");
}

Result<std::unique_ptr<Stream>> FakeAudioLayer::build_input_stream(const Device& device, const StreamConfig& config,
                                                                   SampleFormat format, DataCallback on_data,
                                                                   ErrorCallback on_error) {
  std::lock_guard lock(mutex_);
  auto spec = std::find_if(devices_.begin(), devices_.end(), [&](const DeviceSpec& d) { return d.key == device.key; });
  if (spec == devices_.end()) return fail("The audio device is no longer available.");
  if (spec->build_error) return fail(*spec->build_error);
  auto state = std::make_shared<StreamState>();
  state->key = device.key;
  state->config = config;
  state->format = format;
  state->on_data = std::move(on_data);
  state->on_error = std::move(on_error);
  streams_.push_back(state);
  built_.push_back(config);
  return std::unique_ptr<Stream>(
      std::make_unique<FakeStream>(*this, state, *spec));
}

}  // namespace parlune::audio
