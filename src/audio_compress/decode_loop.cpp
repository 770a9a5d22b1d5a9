/*
 * Pulls decoded blocks from the reader, mixes each to mono, resamples where needed and pushes the
 * samples into the part sink. At the end of the track it drains the resampler, pads the output to
 * its expected length and closes the last part. Errors and cancellation return at once and leave
 * open and finished parts in the sink for the caller to clean up.
 */
#include "audio_compress/decode_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "audio_compress/texts.h"

namespace parlune::audio_compress {

// Averages the channels of each frame: 0.5 and -0.25 become 0.125. `channels` must be at least 1,
// which decode_and_feed ensures.
void mix_to_mono(const float* interleaved, size_t frames, uint32_t channels, std::vector<float>& mono) {
  mono.clear();
  mono.reserve(frames);
  const float divisor = static_cast<float>(channels);
  for (size_t i = 0; i < frames; ++i) {
    const float* frame = interleaved + i * channels;
    float sum = 0.0f;
    for (uint32_t c = 0; c < channels; ++c) sum += frame[c];
    float mean = sum / divisor;
    // Needed before the clamp, which would let NaN through. Infinite values become silence too.
    if (!std::isfinite(mean)) mean = 0.0f;
    mono.push_back(std::clamp(mean, -1.0f, 1.0f));
  }
}

namespace {

void report_progress(ProgressReporter& progress, uint64_t decoded_frames, uint32_t sample_rate) {
  // Position in the source, not in the output: 96,000 frames at 48,000 Hz are 2 seconds.
  const double seconds = static_cast<double>(decoded_frames) / static_cast<double>(sample_rate);
  if (seconds - progress.last_reported < kProgressStepSeconds) return;
  progress.last_reported = seconds;
  if (!progress.events) return;
  try {
    Json payload;
    payload["id"] = progress.id;
    payload["seconds"] = seconds;
    progress.events->emit_all(kProgressEvent, payload);
  } catch (...) {
    // A failed emit does not stop the compression.
  }
}

Result<void> end_of_track(DecodeInputs& in) {
  MonoResampler& rs = in.resampler;
  if (rs.active()) {
    std::vector<float> tail;
    if (auto r = rs.finish(tail); !r) return fail(fmt::format(fmt::runtime(text::kResamplingFailed), r.error()));
    if (auto r = push_mono_samples(rs, tail, in.sink); !r) return r;
    // The resampler may give out a few samples fewer than the input implies: pad with silence.
    const uint64_t allowed = allowed_output_samples(rs.input_frames, rs.input_rate());
    std::vector<float> silence;
    while (rs.output_samples < allowed) {
      // Silence goes in blocks of at most 4096 samples, so a gap of 5000 takes 4096 and then 904.
      silence.assign(static_cast<size_t>(std::min<uint64_t>(allowed - rs.output_samples, 4096)), 0.0f);
      const uint64_t before = rs.output_samples;
      if (auto r = push_mono_samples(rs, silence, in.sink); !r) return r;
      // If a push adds nothing, the gap would never close and the loop would not end.
      if (rs.output_samples == before) break;
    }
  }
  PartSink& sink = in.sink;
  // Samples still waiting in the sink belong to the last part and must be written before it is
  // finished.
  if (!sink.pending.empty() && sink.current) {
    if (auto r = append_samples(*sink.current, sink.pending); !r) return r;
    sink.pending.clear();
  }
  std::unique_ptr<OpusPartWriter> part = std::move(sink.current);
  if (!part) return {};
  // A part without samples is deleted instead of listed. Its path is copied first because the
  // writer that owns it is released before the file is removed.
  if (part->samples() == 0) {
    std::filesystem::path path = part->path();
    part.reset();
    sink.ops->remove(path);
    return {};
  }
  auto finished = finish_opus_part(std::move(part));
  if (!finished) return fail(finished.error());
  sink.finished.push_back(std::move(*finished));
  return {};
}

}  // namespace

Result<void> decode_and_feed(DecodeInputs& in) {
  std::vector<float> resampled;
  for (;;) {
    // Checked once per block. Relaxed order is enough because the flag guards no other data.
    if (in.cancel.load(std::memory_order_relaxed)) return fail(text::kCancelled);
    media::ReadStep step = in.reader.next(in.block);
    switch (step.kind) {
      case media::ReadStep::Audio: break;
      case media::ReadStep::Skipped: continue;
      case media::ReadStep::End: return end_of_track(in);
      case media::ReadStep::ReadError: return fail(fmt::format(fmt::runtime(text::kReadFailed), step.text));
      case media::ReadStep::DecodeError: return fail(fmt::format(fmt::runtime(text::kDecodeFailed), step.text));
      case media::ReadStep::Unsupported: return fail(text::kUnsupportedFormat);
    }
    const media::DecodedBlock& block = in.block;
    // The resampler was built for the track's declared rate, so a change midway cannot be handled.
    if (block.sample_rate != in.sample_rate) return fail(text::kUnsupportedFormat);
    // A block that declares no channels is treated as mono, which also keeps the division below
    // from dividing by zero.
    const uint32_t channels = std::max<uint32_t>(block.channels, 1);
    if (block.frames == 0) continue;
    // Guards mix_to_mono against reading past the block: 2048 samples in 2 channels cover at most
    // 1024 frames. Dividing avoids the overflow that multiplying frames by channels could cause.
    if (block.samples.size() / channels < block.frames) return fail(text::kUnsupportedFormat);

    mix_to_mono(block.samples.data(), block.frames, channels, in.mono);
    // end_of_track derives the expected output length from this count, so it is kept even when no
    // resampling takes place.
    in.resampler.input_frames += in.mono.size();
    if (!in.resampler.active()) {
      if (auto r = push_mono_samples(in.resampler, in.mono, in.sink); !r) return r;
    } else {
      resampled.clear();
      if (auto r = in.resampler.feed(in.mono, resampled); !r) {
        return fail(fmt::format(fmt::runtime(text::kResamplingFailed), r.error()));
      }
      if (auto r = push_mono_samples(in.resampler, resampled, in.sink); !r) return r;
    }
    // Counted only after the samples were accepted; the driver takes a final count of 0 as no
    // readable audio.
    in.decoded_frames += block.frames;
    if (in.progress) report_progress(*in.progress, in.decoded_frames, in.sample_rate);
  }
}

}  // namespace parlune::audio_compress
