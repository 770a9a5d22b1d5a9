// Compares two recordings by their loudness envelopes (10 ms RMS windows of mono PCM), the same
// measure as tests/support/audio_compare.ts: about 1 for the same speech arriving whole and in
// order, well below 0.5 for different speech or noise. Header-only, for tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace parlune::test {

inline constexpr int kAnalysisRate = 16000;

// Decodes any file ffmpeg reads to mono float samples at `rate`; empty when ffmpeg fails.
inline std::vector<float> decode_mono(const std::string& path, int rate = kAnalysisRate) {
  std::string bytes;
  std::vector<float> samples;
  if (run_program({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "f32le", "-ac", "1", "-ar", std::to_string(rate), "-"},
                  &bytes, /*keep_stderr=*/true) != 0) {
    return samples;
  }
  samples.resize(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

inline std::vector<double> rms_envelope(const std::vector<float>& samples, int rate = kAnalysisRate, double window_ms = 10) {
  const size_t size = std::max<size_t>(1, static_cast<size_t>(std::lround(rate * window_ms / 1000)));
  std::vector<double> out(samples.size() / size);
  for (size_t w = 0; w < out.size(); ++w) {
    double sum = 0;
    for (size_t i = w * size; i < (w + 1) * size; ++i) sum += double(samples[i]) * samples[i];
    out[w] = std::sqrt(sum / size);
  }
  return out;
}

struct Correlation {
  double correlation = 0;
  double lag_ms = 0;  // how much later the second recording's content starts
};

// Best normalised correlation over lags up to max_lag_ms, each lag compared over the windows both
// envelopes cover (at least half of the shorter one).
inline Correlation envelope_correlation(const std::vector<double>& a, const std::vector<double>& b,
                                        double max_lag_ms = 1500, double window_ms = 10) {
  const long max_lag = std::lround(max_lag_ms / window_ms);
  const long min_overlap = std::max<long>(1, long(std::min(a.size(), b.size())) / 2);
  Correlation best;
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    const long a_start = std::max(0L, -lag), b_start = std::max(0L, lag);
    const long n = std::min(long(a.size()) - a_start, long(b.size()) - b_start);
    if (n < min_overlap) continue;
    double ma = 0, mb = 0;
    for (long i = 0; i < n; ++i) { ma += a[a_start + i]; mb += b[b_start + i]; }
    ma /= n; mb /= n;
    double num = 0, da = 0, db = 0;
    for (long i = 0; i < n; ++i) {
      const double x = a[a_start + i] - ma, y = b[b_start + i] - mb;
      num += x * y; da += x * x; db += y * y;
    }
    const double r = (da == 0 || db == 0) ? 0 : num / std::sqrt(da * db);
    if (r > best.correlation) best = {r, lag * window_ms};
  }
  return best;
}

inline Correlation compare_recordings(const std::string& reference, const std::string& captured, double max_lag_ms = 1500) {
  return envelope_correlation(rms_envelope(decode_mono(reference)), rms_envelope(decode_mono(captured)), max_lag_ms);
}

}  // namespace parlune::test
