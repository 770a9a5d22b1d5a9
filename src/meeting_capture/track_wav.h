#pragma once
// The meeting track format: WAV, one 44-byte header, 16000 Hz, mono, signed 16-bit PCM. Tracks, the
// mixed recording and the empty tracks of recovery all use it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace parlune::meeting {

inline constexpr uint32_t TRACK_SAMPLE_RATE = 16000;
inline constexpr uint64_t WAV_HEADER_BYTES = 44;
inline constexpr size_t WAV_WRITE_BUFFER_BYTES = 8192;

// The canonical header announcing `data_bytes` of samples; a header of a file still being written
// (`finished` false) has both size fields 0.
std::array<uint8_t, 44> track_wav_header(uint32_t data_bytes, bool finished = true);

// Writes a track in place: the header (sizes 0) goes to the file at creation, samples pass through an
// 8 KiB buffer, and finishing writes the buffered samples first and the header sizes last, so the
// file on disk never announces samples it does not hold.
class TrackWavWriter {
 public:
  // Creates (or replaces) the file and writes the zero-size header.
  static Result<TrackWavWriter> create(const std::filesystem::path& path);
  TrackWavWriter(TrackWavWriter&& other) noexcept;
  TrackWavWriter& operator=(TrackWavWriter&&) = delete;
  ~TrackWavWriter();

  Result<void> write_sample(int16_t sample) {
    if (used_ + 2 > buffer_.size()) {
      if (auto flushed = flush_buffer(); !flushed) return flushed;
    }
    auto u = static_cast<uint16_t>(sample);
    buffer_[used_++] = static_cast<uint8_t>(u & 0xFF);
    buffer_[used_++] = static_cast<uint8_t>(u >> 8);
    data_bytes_ += 2;
    return {};
  }
  Result<void> write_zeros(uint64_t count);
  // Appends the samples in order, as write_sample does one by one.
  Result<void> write_samples(std::span<const int16_t> samples);

  uint64_t data_bytes() const { return data_bytes_; }
  // Hands the buffered samples to the file now (no flush to disk), so a process that is killed
  // keeps them.
  Result<void> write_out() { return flush_buffer(); }

  // Writes out the buffer, then the header sizes. With `durable` the file's data and then its folder
  // are flushed to disk. `crash_before_header` names a test crash point between the two writes.
  Result<void> finish(bool durable = false, std::string_view crash_before_header = {});
  // A best-effort header update after a failure; the file is closed afterwards.
  void abandon();

 private:
  TrackWavWriter(int fd, std::filesystem::path path);
  Result<void> flush_buffer();
  Result<void> write_header();
  void close_fd();

  int fd_ = -1;
  std::filesystem::path path_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  uint64_t data_bytes_ = 0;
};

// Streams the 16-bit samples of a PCM WAV file, as many as its header's data size announces.
class TrackWavReader {
 public:
  static Result<TrackWavReader> open(const std::filesystem::path& path);
  TrackWavReader(TrackWavReader&& other) noexcept;
  TrackWavReader& operator=(TrackWavReader&&) = delete;
  ~TrackWavReader();

  uint64_t samples() const { return samples_; }
  uint64_t remaining() const { return samples_ - consumed_; }
  // The next sample; an error when the file ends before its announced size.
  Result<int16_t> next() {
    if (pos_ + 2 > filled_) {
      if (auto refilled = refill(); !refilled) return std::unexpected(refilled.error());
    }
    auto lo = buffer_[pos_], hi = buffer_[pos_ + 1];
    pos_ += 2;
    ++consumed_;
    return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  }
  // The next samples, as many as fit into `out` and are left; an error when the file ends before
  // its announced size. Answers how many were read.
  Result<size_t> read(std::span<int16_t> out);

 private:
  TrackWavReader(int fd, uint64_t samples);
  Result<void> refill();
  int fd_ = -1;
  uint64_t samples_ = 0;
  uint64_t consumed_ = 0;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t filled_ = 0;
};

// What a WAV header says: rate, channels, bits and the data size in bytes.
struct WavInfo {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  uint64_t data_bytes = 0;
  uint64_t data_offset = 0;
};
Result<WavInfo> read_wav_info(const std::filesystem::path& path);

// Recovery helpers for tracks whose writer never finished.
Result<void> repair_wav_header(const std::filesystem::path& path);
Result<void> create_empty_track_wav(const std::filesystem::path& path);

struct WavDuration {
  double seconds = 0;
  uint64_t bytes = 0;
};
// The duration a WAV file announces and its size; fails when it holds no samples.
Result<WavDuration> read_wav_duration(const std::filesystem::path& path);

}  // namespace parlune::meeting
