#pragma once
// The capture thread's body: microphone and computer audio recorded into two tracks on one timeline
// (sample i of either track is the audio i/16000 s after the capture started), padded to one end and
// mixed when the recording stops.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "meeting_capture/capture_session.h"
#include "meeting_capture/channel.h"
#include "meeting_capture/mixing.h"
#include "meeting_capture/track_writer.h"
#include "platform/audio_layer.h"

namespace parlune::meeting {

inline constexpr uint32_t STREAM_BUFFER_FRAMES = 2048;
// How long a stop waits for the audio captured up to its instant to arrive from the streams.
inline constexpr uint64_t STOP_DRAIN_LIMIT_NS = 1'500'000'000;

struct CaptureReady {
  std::string microphone_name;
  std::string system_audio_name;
  uint64_t recording_started_at_epoch_ms = 0;
};
// What the ready channel carries: the report of running devices, or the error that ended the start.
using ReadyMessage = std::variant<CaptureReady, std::string>;

// Warnings of one meeting, shared by the capture thread and the stream callbacks.
class CaptureWarnings {
 public:
  // Data callbacks: skipped when the last entry is the same text.
  void add_unless_last(const std::string& text);
  // Stream errors: skipped when any entry is the same text.
  void add_unless_present(const std::string& text);
  void add(const std::string& text);
  std::vector<std::string> copy() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> list_;
};

// Conversion to 16 kHz by averaging the inputs since the previous output.
struct Resampler16k {
  explicit Resampler16k(uint32_t rate) : input_rate(rate == 0 ? 1 : rate) {}
  uint64_t accumulator = 0;
  uint32_t input_rate = 1;
  float sum = 0;
  uint32_t count = 0;
};
// Appends zero or more samples for one mono value. Below 16 kHz an input yields several outputs; the
// extra ones repeat the value (zeros would halve the level and mirror the spectrum).
void resample_to_16k(Resampler16k& r, float x, std::vector<int16_t>& out);

// What a stream's data callback owns.
struct StreamTrackState {
  StreamTrackState(Sender<TrackMessage> sender, uint64_t start_ns, uint16_t channels, uint32_t rate,
                   std::shared_ptr<CaptureWarnings> warnings)
      : sender(std::move(sender)), start_ns(start_ns), channels(channels), sample_rate(rate), resampler(rate),
        warnings(std::move(warnings)) {}
  Sender<TrackMessage> sender;
  uint64_t start_ns;
  uint16_t channels;
  uint32_t sample_rate;
  uint64_t position = 0;
  Resampler16k resampler;
  std::shared_ptr<CaptureWarnings> warnings;
};

// The data callbacks' conversions of one sample to a float.
inline float sample_to_float(float s) { return s; }
inline float sample_to_float(int16_t s) { return static_cast<float>(s) / 32767.0f; }
inline float sample_to_float(int32_t s) { return static_cast<float>(s) * (1.0f / 2147483648.0f); }
inline float sample_to_float(uint16_t s) { return static_cast<float>(static_cast<int32_t>(s) - 32768) * (1.0f / 32768.0f); }

// Places one delivered buffer of `count` interleaved samples, whose last frame was captured at
// `captured_ns`, on the timeline and hands it to the writer.
template <typename T>
void on_meeting_audio(StreamTrackState& state, const T* data, size_t count, uint64_t captured_ns);

void on_meeting_stream_error(CaptureWarnings& warnings, const std::string& error);

audio::StreamConfig make_stream_config(const audio::DefaultConfig& config);

// Seconds since `start_ns` on the layer's clock turned into a 16 kHz index (round half away from zero,
// saturating).
uint64_t timeline_index(double seconds);

struct CaptureRequest {
  std::string id;
  std::optional<std::string> microphone_id;
  std::optional<std::string> system_audio_id;
  std::filesystem::path microphone_path;
  std::filesystem::path system_path;
  std::filesystem::path output_path;
};

Result<MeetingCaptureResult> run_meeting_capture(audio::AudioLayer& layer, const CaptureRequest& request,
                                                 Sender<ReadyMessage> ready, StopReceiver stop);

}  // namespace parlune::meeting
