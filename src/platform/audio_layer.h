#pragma once
// The audio input and output layer: devices, their default capture configuration, capture streams
// (a stream on a playback device records what it plays) and the monotonic clock the streams keep
// time by. Backends: pulse/ (the sound server) and fake/ (scripted, with a virtual clock).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace parlune::audio {

enum class Direction { Input, Output };

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

inline std::string_view short_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U24: return "U24";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

struct Device {
  std::string key;  // the layer's own handle (stable while the device exists)
  Direction direction = Direction::Input;
  std::optional<std::string> name;  // the description; nothing when it cannot be read
};

struct DefaultConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
  std::optional<std::pair<uint32_t, uint32_t>> buffer_range;  // frames the device supports, when known
};

struct StreamConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  std::optional<uint32_t> buffer_frames;  // nothing: the layer's default
};

// One delivered buffer: `samples` interleaved values in the stream's sample format, and the moment
// (on the layer's clock) at which its last frame was captured: the delivery time less the time the
// data waited inside the sound system.
using DataCallback = std::function<void(const void* data, size_t samples, uint64_t captured_ns)>;
using ErrorCallback = std::function<void(const std::string& error)>;

class Stream {
 public:
  // Destroying a stream stops it; no callback runs once the destructor has returned.
  virtual ~Stream() = default;
  virtual Result<void> start() = 0;
  // Waits until the stream has handed over what it captured up to `until_ns`, or until `deadline_ns`
  // (both on the layer's clock), or until it can deliver nothing more. A layer that delivers at once
  // has nothing to wait for.
  virtual void drain_until(uint64_t until_ns, uint64_t deadline_ns) {
    (void)until_ns;
    (void)deadline_ns;
  }
};

class AudioLayer {
 public:
  virtual ~AudioLayer() = default;
  // Every active device of both directions, in the layer's enumeration order.
  virtual Result<std::vector<Device>> devices() = 0;
  virtual std::optional<Device> default_device(Direction direction) = 0;
  virtual Result<DefaultConfig> default_config(const Device& device) = 0;
  // A capture stream, not yet started; on a playback device it records what the device plays.
  virtual Result<std::unique_ptr<Stream>> build_input_stream(const Device& device, const StreamConfig& config,
                                                             SampleFormat format, DataCallback on_data,
                                                             ErrorCallback on_error) = 0;
  // Monotonic clock in nanoseconds.
  virtual uint64_t now_ns() = 0;
};

}  // namespace parlune::audio
