#pragma once
// Conversion of the mono signal to 16 kHz. The resampler is fed exactly 1,024 input frames per call;
// the tail is given to it once, at the end. Its output is aligned with its input (no start-up delay
// to trim), and the part sink caps the number of output samples at what the input length implies.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"

namespace parlune::audio_compress {

class MonoResampler {
 public:
  MonoResampler(MonoResampler&&) noexcept;
  MonoResampler& operator=(MonoResampler&&) noexcept;
  ~MonoResampler();

  bool active() const { return engine_ != nullptr; }
  uint32_t input_rate() const { return input_rate_; }

  // Adds mono input frames; for each full chunk of 1,024 frames the resampled output is appended to
  // `out`. Errors are the resampler's own text.
  Result<void> feed(std::span<const float> mono, std::vector<float>& out);
  // Resamples what is left in the input buffer and drains the resampler into `out`.
  Result<void> finish(std::vector<float>& out);

  uint64_t samples_to_skip = 0;  // output samples still to drop at the start
  uint64_t input_frames = 0;     // mono frames produced by the down-mix so far
  uint64_t output_samples = 0;   // 16 kHz samples passed on so far

 private:
  friend Result<MonoResampler> make_import_resampler(uint32_t input_rate);
  struct Engine;
  MonoResampler(uint32_t input_rate, std::unique_ptr<Engine> engine);
  Result<void> process(const float* in, size_t frames, std::vector<float>& out);

  uint32_t input_rate_;
  std::unique_ptr<Engine> engine_;
  std::vector<float> input_;
};

// No resampler for a 16 kHz input; otherwise input rate -> 16 kHz. The error is
// "Could not prepare audio resampling: {}".
Result<MonoResampler> make_import_resampler(uint32_t input_rate);

// 16 kHz samples that `input_frames` frames at `input_rate` stand for, rounded half away from zero.
uint64_t allowed_output_samples(uint64_t input_frames, uint32_t input_rate);

}  // namespace parlune::audio_compress
