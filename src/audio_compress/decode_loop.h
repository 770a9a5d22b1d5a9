#pragma once
// The inner engine of the compressor: reads the track packet by packet, mixes every frame down to
// one mono sample, converts to 16 kHz and hands the result to the part sink. It looks at the cancel
// flag before every packet and, for imports, reports progress every five seconds of decoded audio.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_compress/mono_resampler.h"
#include "audio_compress/part_sink.h"
#include "common/events.h"
#include "common/result.h"
#include "platform/media/audio_reader.h"

namespace parlune::audio_compress {

// Emits "audio-import-progress" with the import id and the decoded position.
struct ProgressReporter {
  EventSink* events = nullptr;
  std::string id;
  double last_reported = 0.0;
};

struct DecodeInputs {
  const std::atomic<bool>& cancel;
  media::AudioReader& reader;
  uint32_t sample_rate;
  media::DecodedBlock& block;
  std::vector<float>& mono;
  MonoResampler& resampler;
  uint64_t& decoded_frames;
  PartSink& sink;
  ProgressReporter* progress;  // null when no progress is reported
};

// Runs to the end of the track. On success every sample is in a finished part and no part is open;
// on an error the open part and the finished parts stay in the sink for the caller to remove.
Result<void> decode_and_feed(DecodeInputs& in);

// Mean of each frame's channels, clamped to [-1, 1]; a mean that is not a finite number becomes 0.
void mix_to_mono(const float* interleaved, size_t frames, uint32_t channels, std::vector<float>& mono);

}  // namespace parlune::audio_compress
