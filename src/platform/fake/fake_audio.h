#pragma once
// A deterministic audio layer for tests: scripted devices, buffers and errors on a virtual monotonic
// clock. Nothing is delivered until the test advances the clock (advance_to) or runs the generators
// (run_generators); delivery happens on the calling thread, in time order across all streams.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_layer.h"

namespace parlune::audio {

class FakeAudioLayer : public AudioLayer {
 public:
  struct DeviceSpec {
    std::string key;
    Direction direction = Direction::Input;
    std::optional<std::string> name;
    Result<DefaultConfig> config = DefaultConfig{1, 16000, SampleFormat::F32, std::nullopt};
    std::optional<std::string> build_error;
    std::optional<std::string> start_error;
    bool hang_on_start = false;  // start() waits until release_hangs()
    bool hang_on_stop = false;   // destroying the stream waits until release_hangs()
    std::function<void()> on_start;  // runs inside start(), before it answers
  };
  // Fills `out` with `frames` interleaved frames (in the device's format) that start at frame `first`.
  using Generator = std::function<void(uint64_t first, size_t frames, std::vector<uint8_t>& out)>;

  FakeAudioLayer();
  ~FakeAudioLayer() override;

  void add_device(DeviceSpec spec);
  void remove_device(const std::string& key);
  void set_default(Direction direction, std::optional<std::string> key);
  void set_enumeration_error(std::optional<std::string> error);

  // A buffer of `samples` raw values delivered at virtual time `at_ns` to the device's stream.
  void script_raw(const std::string& key, uint64_t at_ns, std::vector<uint8_t> bytes, size_t samples);
  template <typename T>
  void script(const std::string& key, uint64_t at_ns, const std::vector<T>& samples) {
    std::vector<uint8_t> bytes(samples.size() * sizeof(T));
    if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
    script_raw(key, at_ns, std::move(bytes), samples.size());
  }
  void script_error(const std::string& key, uint64_t at_ns, std::string error);
  // Continuous audio for long runs: buffers of `buffer_frames` frames at the device's rate.
  void set_generator(const std::string& key, Generator generator, uint32_t buffer_frames);

  void set_clock(uint64_t ns) { clock_.store(ns); }
  // Delivers every scripted event up to `ns` to the started streams, then sets the clock to `ns`.
  void advance_to(uint64_t ns);
  // Runs the generators of the started streams for `duration_ns` of virtual time, or until
  // stop_generators(); `speed` 1.0 keeps pace with real time, 0 runs as fast as possible.
  void run_generators(uint64_t duration_ns, double speed);
  void stop_generators() { stop_run_.store(true); }
  void release_hangs();

  // Streams built so far and the configurations they were built with.
  size_t live_streams() const;
  std::vector<StreamConfig> built_configs() const;

  Result<std::vector<Device>> devices() override;
  std::optional<Device> default_device(Direction direction) override;
  Result<DefaultConfig> default_config(const Device& device) override;
  Result<std::unique_ptr<Stream>> build_input_stream(const Device& device, const StreamConfig& config,
                                                     SampleFormat format, DataCallback on_data,
                                                     ErrorCallback on_error) override;
  uint64_t now_ns() override { return clock_.load(); }

  struct StreamState;

 private:
  struct Event {
    uint64_t at_ns;
    uint64_t seq;
    std::string key;
    std::vector<uint8_t> bytes;
    size_t samples = 0;
    std::optional<std::string> error;
  };
  struct GeneratorSpec {
    Generator generator;
    uint32_t buffer_frames;
  };
  void wait_hang();
  friend class FakeStream;

  mutable std::mutex mutex_;
  std::condition_variable hang_cv_;
  bool hangs_released_ = false;
  std::vector<DeviceSpec> devices_;
  std::map<Direction, std::optional<std::string>> defaults_;
  std::optional<std::string> enumeration_error_;
  std::vector<Event> events_;
  uint64_t seq_ = 0;
  std::map<std::string, GeneratorSpec> generators_;
  std::vector<std::shared_ptr<StreamState>> streams_;
  std::vector<StreamConfig> built_;
  std::atomic<uint64_t> clock_{0};
  std::atomic<bool> stop_run_{false};
};

}  // namespace parlune::audio
