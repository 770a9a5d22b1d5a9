/*
 * Collects mono samples into whole chunks and runs them through a one-channel soxr stream to 16
 * kHz. make_import_resampler() builds the object, feed() buffers input and passes on full chunks,
 * and finish() sends the short remainder and drains the stream; both go through process(). A 16
 * kHz input gets no engine, and process() uses the engine without a check, so callers must look at
 * active() first. finish() has to come last, since it tells soxr that the input has ended.
 */
#include "audio_compress/mono_resampler.h"

#include <fmt/format.h>
#include <soxr.h>

#include <cmath>
#include <limits>

#include "audio_compress/texts.h"

namespace parlune::audio_compress {

struct MonoResampler::Engine {
  soxr_t soxr = nullptr;
  std::vector<float> scratch;
  ~Engine() {
    if (soxr) soxr_delete(soxr);
  }
};

MonoResampler::MonoResampler(uint32_t input_rate, std::unique_ptr<Engine> engine)
    : input_rate_(input_rate), engine_(std::move(engine)) {
  input_.reserve(2 * kResamplerChunkFrames);
}
// The moves and the destructor are defaulted here, not in the header, because deleting through the
// unique_ptr needs the complete Engine type.
MonoResampler::MonoResampler(MonoResampler&&) noexcept = default;
MonoResampler& MonoResampler::operator=(MonoResampler&&) noexcept = default;
MonoResampler::~MonoResampler() = default;

uint64_t allowed_output_samples(uint64_t input_frames, uint32_t input_rate) {
  if (input_rate == 0) return 0;
  // For example, 1,000 frames at 44,100 Hz come to 362.8 and give 363.
  double allowed = std::round(static_cast<double>(input_frames) * 16000.0 / static_cast<double>(input_rate));
  if (!(allowed > 0.0)) return 0;
  // The bound is 2^64; converting a double that large to uint64_t is undefined, so the result
  // saturates.
  if (allowed >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(allowed);
}

Result<MonoResampler> make_import_resampler(uint32_t input_rate) {
  if (input_rate == kOutputRate) return MonoResampler(input_rate, nullptr);
  if (input_rate == 0) return fail(fmt::format(fmt::runtime(text::kResamplerSetup), "invalid input rate 0"));
  auto engine = std::make_unique<MonoResampler::Engine>();
  soxr_error_t err = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  engine->soxr = soxr_create(input_rate, kOutputRate, 1, &err, &io, &quality, &runtime);
  if (err || !engine->soxr) {
    return fail(fmt::format(fmt::runtime(text::kResamplerSetup), err ? err : "could not create the resampler"));
  }
  // Room for the output of one chunk, with slack for what the resampler holds back.
  engine->scratch.resize(static_cast<size_t>(
      std::ceil(static_cast<double>(kResamplerChunkFrames) * kOutputRate / input_rate)) + 1024);
  return MonoResampler(input_rate, std::move(engine));
}

Result<void> MonoResampler::process(const float* in, size_t frames, std::vector<float>& out) {
  auto& scratch = engine_->scratch;
  // A null input tells the resampler that the input has ended: it then gives out what it holds.
  const bool draining = in == nullptr;
  for (;;) {
    size_t used = 0;
    size_t produced = 0;
    soxr_error_t err = soxr_process(engine_->soxr, in, frames, &used, scratch.data(), scratch.size(), &produced);
    if (err) return fail(err);
    out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<long>(produced));
    if (draining) {
      if (produced == 0) return {};
      continue;
    }
    in += used;
    frames -= used;
    // A completely filled scratch may mean that more output is waiting, so the loop goes round
    // again even with no frames left. `in` is still non-null then, so that extra call does not end
    // the stream.
    if (frames == 0 && produced < scratch.size()) return {};
  }
}

Result<void> MonoResampler::feed(std::span<const float> mono, std::vector<float>& out) {
  input_.insert(input_.end(), mono.begin(), mono.end());
  size_t start = 0;
  while (input_.size() - start >= kResamplerChunkFrames) {
    if (auto r = process(input_.data() + start, kResamplerChunkFrames, out); !r) return r;
    start += kResamplerChunkFrames;
  }
  // Fewer than 1,024 frames stay for the next call: 700 held plus 1,500 new make two chunks and
  // leave 152.
  if (start > 0) input_.erase(input_.begin(), input_.begin() + static_cast<long>(start));
  return {};
}

Result<void> MonoResampler::finish(std::vector<float>& out) {
  if (!input_.empty()) {
    if (auto r = process(input_.data(), input_.size(), out); !r) return r;
    input_.clear();
  }
  return process(nullptr, 0, out);
}

}  // namespace parlune::audio_compress
