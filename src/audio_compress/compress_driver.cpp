/*
 * Drives one compression run: it opens the source, plans part length and bitrate, lets
 * decode_and_feed fill the part sink, then renames the finished parts and checks their sizes. The
 * sink is the shared state, since it names the part being written and collects the finished ones,
 * and the cleanup paths rely on it.
 */
#include "audio_compress/compress_driver.h"

#include <fmt/format.h>

#include <cmath>

#include "audio_compress/texts.h"
#include "platform/media/audio_reader.h"

namespace parlune::audio_compress {

CompressionPlan plan_compression(const CompressionOptions& options, double track_seconds) {
  CompressionPlan plan;
  // The longer of the two durations counts, so an unknown one given as 0 drops out.
  const double total = std::max(options.expected_duration_seconds, track_seconds);
  const bool has_parts = options.part_seconds && *options.part_seconds > 0.0;
  plan.split = has_parts && *options.part_seconds < total;
  if (has_parts) {
    const double samples = std::floor(*options.part_seconds * 16000.0);
    // The constant is 2^64, the first value uint64_t cannot hold; converting it would be
    // undefined. Ordinary lengths pass through: 600 seconds give 9,600,000 samples.
    plan.samples_per_part = samples >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(samples);
  }
  double d = plan.split ? *options.part_seconds : total;
  if (std::isnan(d)) d = 1.0;
  d = std::max(d, 1.0);
  if (std::isinf(d)) {
    plan.bitrate = kMaxBitrate;
  } else {
    // Spends nine tenths of the budget: 4,500,000 bytes over 600 seconds give 54,000 bits per
    // second before clamping. Raising a low result to the minimum can exceed the budget, which is
    // why the finished sizes are checked as well.
    const double x = std::floor(static_cast<double>(options.max_part_bytes) * 8.0 * 0.9 / d);
    plan.bitrate = static_cast<uint32_t>(std::clamp(x, static_cast<double>(kMinBitrate), static_cast<double>(kMaxBitrate)));
  }
  return plan;
}

Result<std::vector<FinishedPart>> compress_audio_to_opus_parts(const std::filesystem::path& source,
                                                               const std::filesystem::path& output_base,
                                                               const CompressionOptions& options,
                                                               const std::atomic<bool>& cancel,
                                                               ProgressReporter* progress, const FileOps& ops) {
  auto opened = media::open_audio_file(source, options.extension_hint);
  if (!opened) {
    if (opened.error().kind == media::OpenError::Open) {
      return fail(fmt::format(fmt::runtime(text::kOpenFailed), opened.error().text));
    }
    return fail(text::kUnsupportedFormat);
  }
  media::AudioReader& reader = **opened;
  const media::AudioTrack& track = reader.track();
  // A track with no frame count, or a count of zero, yields 0 and leaves the plan to the expected
  // duration.
  const double track_seconds =
      track.frames && *track.frames != 0 ? static_cast<double>(*track.frames) / track.sample_rate : 0.0;
  const CompressionPlan plan = plan_compression(options, track_seconds);

  auto resampler = make_import_resampler(track.sample_rate);
  if (!resampler) return fail(resampler.error());

  PartSink sink;
  sink.output_base = output_base;
  sink.bitrate = plan.bitrate;
  sink.samples_per_part = plan.samples_per_part;
  sink.ops = &ops;
  uint64_t decoded_frames = 0;
  media::DecodedBlock block;
  std::vector<float> mono;
  DecodeInputs inputs{cancel, reader, track.sample_rate, block, mono, *resampler, decoded_frames, sink, progress};

  auto remove_finished = [&] {
    for (const auto& part : sink.finished) ops.remove(part.path);
  };
  if (auto fed = decode_and_feed(inputs); !fed) {
    // The open writer is released before its file is deleted. The loop includes part_index itself,
    // which covers the part that was still being written.
    sink.current.reset();
    for (uint64_t i = 0; i <= sink.part_index; ++i) ops.remove(opus_part_partial_path(output_base, i));
    remove_finished();
    return fail(fed.error());
  }
  if (sink.finished.empty() || decoded_frames == 0) {
    remove_finished();
    return fail(text::kNoReadableAudio);
  }

  std::vector<FinishedPart> parts = std::move(sink.finished);
  for (size_t i = 0; i < parts.size(); ++i) {
    // Final names count from 1, so the part at index 0 becomes number 1. An older file of that
    // name is removed first.
    std::filesystem::path final_path = opus_part_final_path(output_base, i + 1);
    ops.remove(final_path);
    if (!ops.rename(parts[i].path, final_path)) return fail(errno_text(errno));
    // Keeps the list pointing at the renamed file, which the size check below may have to delete.
    parts[i].path = std::move(final_path);
  }
  for (const auto& part : parts) {
    // One oversized part fails the whole run and removes all the parts. The message uses decimal
    // megabytes: 26,500,000 bytes read as 26.5.
    if (part.bytes > options.max_part_bytes) {
      for (const auto& p : parts) ops.remove(p.path);
      return fail(fmt::format(fmt::runtime(text::kTooLarge), static_cast<double>(part.bytes) / 1'000'000.0));
    }
  }
  return parts;
}

}  // namespace parlune::audio_compress
