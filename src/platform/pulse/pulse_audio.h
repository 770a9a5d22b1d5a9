#pragma once
// The audio layer on the sound server (libpulse with a threaded main loop). Microphones are the
// sources that are not monitors, playback devices are the sinks, and a stream on a playback device
// records its monitor source. Every wait on the server is bounded, so a missing or hung server never
// freezes the caller.
#include <chrono>

#include "platform/audio_layer.h"

namespace parlune::audio {

class PulseAudioLayer : public AudioLayer {
 public:
  // `server` as in PULSE_SERVER; nothing: the client's default (PULSE_SERVER, then the user's server).
  explicit PulseAudioLayer(std::chrono::milliseconds timeout = std::chrono::seconds(3),
                           std::optional<std::string> server = std::nullopt);

  Result<std::vector<Device>> devices() override;
  std::optional<Device> default_device(Direction direction) override;
  Result<DefaultConfig> default_config(const Device& device) override;
  Result<std::unique_ptr<Stream>> build_input_stream(const Device& device, const StreamConfig& config,
                                                     SampleFormat format, DataCallback on_data,
                                                     ErrorCallback on_error) override;
  uint64_t now_ns() override;
  static uint64_t clock_ns();

 private:
  std::chrono::milliseconds timeout_;
  std::optional<std::string> server_;
};

}  // namespace parlune::audio
