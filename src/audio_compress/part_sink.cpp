/*
 * Passes resampled audio into a sequence of Opus part files. push_mono_samples() drops the samples
 * still to skip, cuts the run to what the input length allows, and fills the current part, opening
 * it on first need. Once that part is full, samples collect in `pending` until there are enough to
 * justify another part. The caller must raise input_frames before pushing, because the cap is
 * worked out from it and samples beyond the cap are lost, not held back.
 */
#include "audio_compress/part_sink.h"

#include <algorithm>

namespace parlune::audio_compress {

std::filesystem::path opus_part_partial_path(const std::filesystem::path& base, uint64_t index) {
  std::filesystem::path p = base;
  p += ".part" + std::to_string(index + 1) + ".partial.ogg";
  return p;
}

// Takes a number from 1, while opus_part_partial_path() takes an index from 0: index 0 and number
// 1 are the same part.
std::filesystem::path opus_part_final_path(const std::filesystem::path& base, uint64_t number) {
  std::filesystem::path p = base;
  p += ".part" + std::to_string(number) + ".ogg";
  return p;
}

uint32_t part_serial(uint64_t index) { return kSerialBase + static_cast<uint32_t>(index); }

namespace {
Result<void> open_current(PartSink& sink) {
  auto opened = open_opus_part(opus_part_partial_path(sink.output_base, sink.part_index), sink.bitrate,
                               part_serial(sink.part_index), *sink.ops);
  if (!opened) return fail(opened.error());
  sink.current = std::move(*opened);
  return {};
}
}  // namespace

Result<void> push_mono_samples(MonoResampler& state, std::span<const float> samples, PartSink& sink) {
  if (state.samples_to_skip > 0) {
    uint64_t m = std::min<uint64_t>(state.samples_to_skip, samples.size());
    samples = samples.subspan(static_cast<size_t>(m));
    state.samples_to_skip -= m;
  }
  const uint64_t allowed = allowed_output_samples(state.input_frames, state.input_rate());
  // If 4,800 frames at 48 kHz came in, 1,600 samples are allowed; with 1,590 already passed on, a
  // run of 20 is cut to 10.
  const uint64_t room = state.output_samples >= allowed ? 0 : allowed - state.output_samples;
  const uint64_t take = std::min<uint64_t>(samples.size(), room);
  state.output_samples += take;
  if (take == 0) return {};
  samples = samples.first(static_cast<size_t>(take));

  while (!samples.empty()) {
    if (!sink.current) {
      if (auto r = open_current(sink); !r) return r;
    }
    const uint64_t in_part = sink.current->samples();
    if (in_part < sink.samples_per_part) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(sink.samples_per_part - in_part, samples.size()));
      if (auto r = append_samples(*sink.current, samples.first(n)); !r) return r;
      samples = samples.subspan(n);
      continue;
    }
    sink.pending.insert(sink.pending.end(), samples.begin(), samples.end());
    samples = {};
    // Exactly at the threshold the samples keep waiting, and they are still in `pending` when the
    // call returns.
    if (sink.pending.size() > sink.rollover_threshold) {
      auto finished = finish_opus_part(std::move(sink.current));
      if (!finished) return fail(finished.error());
      sink.finished.push_back(std::move(*finished));
      // open_current() takes both the file name and the stream serial from part_index, so it must
      // be raised first.
      sink.part_index += 1;
      if (auto r = open_current(sink); !r) return r;
      if (auto r = append_samples(*sink.current, sink.pending); !r) {
        // Dropping the writer closes the new part, whose file stays on disk under the partial name
        // for part_index.
        sink.current.reset();
        return r;
      }
      sink.pending.clear();
    }
  }
  return {};
}

}  // namespace parlune::audio_compress
