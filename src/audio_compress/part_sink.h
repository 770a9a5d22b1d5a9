#pragma once
// The output side of the compressor: trims the resampler's start-up delay, caps the output at the
// length the input implies, and fills Ogg Opus parts up to a sample budget each. A new part starts
// only when more than two seconds wait beyond a full part; a shorter tail goes into the last part.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "audio_compress/mono_resampler.h"
#include "audio_compress/ogg_opus_writer.h"
#include "audio_compress/texts.h"
#include "common/result.h"
#include "common/safe_file.h"

namespace parlune::audio_compress {

struct PartSink {
  std::unique_ptr<OpusPartWriter> current;
  std::filesystem::path output_base;
  uint64_t part_index = 0;
  uint32_t bitrate = kMaxBitrate;
  uint64_t samples_per_part = UINT64_MAX;
  std::vector<float> pending;
  uint64_t rollover_threshold = kPartRolloverPendingSamples;
  std::vector<FinishedPart> finished;
  const FileOps* ops = &default_file_ops();
};

// The name of a part while it is written: the base text followed by ".part{index + 1}.partial.ogg".
std::filesystem::path opus_part_partial_path(const std::filesystem::path& base, uint64_t index);
// The final name of part number `number` (from 1): the base text followed by ".part{number}.ogg".
std::filesystem::path opus_part_final_path(const std::filesystem::path& base, uint64_t number);

uint32_t part_serial(uint64_t index);

// Takes a run of 16 kHz samples.
Result<void> push_mono_samples(MonoResampler& state, std::span<const float> samples, PartSink& sink);

}  // namespace parlune::audio_compress
