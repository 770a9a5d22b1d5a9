#pragma once
// One Ogg Opus file of 16 kHz mono audio: identification and comment headers, then 20 ms packets,
// fifty to a page, and an end-of-stream page whose granule position lets a decoder return exactly
// the samples that were appended.
#include <ogg/ogg.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/safe_file.h"

struct OpusEncoder;

namespace parlune::audio_compress {

struct FinishedPart {
  std::filesystem::path path;
  uint64_t bytes = 0;
  double seconds = 0.0;
};

// A file written through an 8 KiB buffer.
class BufferedFile {
 public:
  BufferedFile(int fd, const FileOps& ops) : fd_(fd), ops_(&ops) {}
  Result<void> write(std::span<const unsigned char> data);
  Result<void> flush();
  // Writes out the buffer and closes the file; the file is closed afterwards in every case.
  Result<void> close();
  // The same, ignoring errors.
  void close_quietly();
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_;
  const FileOps* ops_;
  std::array<unsigned char, 8192> buffer_{};
  size_t used_ = 0;
};

// The state of one part file while it is written. Dropping an unfinished writer writes out what is
// buffered, closes the file (which stays on disk without an end-of-stream page) and destroys the
// encoder.
class OpusPartWriter {
 public:
  OpusPartWriter(const OpusPartWriter&) = delete;
  OpusPartWriter& operator=(const OpusPartWriter&) = delete;
  ~OpusPartWriter();

  uint64_t samples() const { return samples_; }
  uint64_t packets() const { return packets_; }
  uint64_t pre_skip() const { return pre_skip_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  enum class EndMode { Automatic, EndOfStream };
  OpusPartWriter(std::filesystem::path path, uint32_t serial, OpusEncoder* encoder, const FileOps& ops);
  Result<void> write_page_packet(std::span<const unsigned char> packet, bool end_of_page, bool end_of_stream,
                                 int64_t granule);
  Result<void> write_opus_packet(EndMode mode, std::optional<uint64_t> granule);

  friend Result<std::unique_ptr<OpusPartWriter>> open_opus_part(const std::filesystem::path&, uint32_t, uint32_t,
                                                                const FileOps&);
  friend Result<void> append_samples(OpusPartWriter&, std::span<const float>);
  friend Result<FinishedPart> finish_opus_part(std::unique_ptr<OpusPartWriter>);

  std::filesystem::path path_;
  uint32_t serial_;
  OpusEncoder* encoder_;
  const FileOps* ops_;
  std::unique_ptr<BufferedFile> file_;
  ogg_stream_state stream_{};
  int64_t packet_no_ = 0;
  std::array<float, 320> frame_{};
  size_t frame_fill_ = 0;
  std::vector<unsigned char> packet_buffer_;
  uint64_t pre_skip_ = 0;
  uint64_t samples_ = 0;
  uint64_t packets_ = 0;
};

// Creates the file at `path` (truncating it) and writes both header pages.
Result<std::unique_ptr<OpusPartWriter>> open_opus_part(const std::filesystem::path& path, uint32_t bitrate,
                                                       uint32_t serial, const FileOps& ops = default_file_ops());

// Appends samples; every 320 samples become one packet. On an error the rest is not appended.
Result<void> append_samples(OpusPartWriter& writer, std::span<const float> samples);

// Pads and ends the stream, writes out and closes the file and reads back its size. On an error the
// writer is dropped and the file stays for the caller to remove.
Result<FinishedPart> finish_opus_part(std::unique_ptr<OpusPartWriter> writer);

// The text placed in every part's comment header.
std::string opus_vendor_string();

}  // namespace parlune::audio_compress
