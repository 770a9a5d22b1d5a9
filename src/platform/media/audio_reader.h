#pragma once
// Reading and decoding one audio track of a file. The decoding library stays behind this interface:
// callers see the chosen track, then one decoded block at a time as interleaved 32-bit floats.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlune::media {

// Limits of what the reader accepts; anything outside counts as an unsupported format.
inline constexpr uint32_t kMinSampleRate = 1'000;
inline constexpr uint32_t kMaxSampleRate = 768'000;
inline constexpr uint32_t kMaxChannels = 255;

struct OpenError {
  enum Kind {
    Open,         // the file itself could not be opened; `text` is the system's error text
    Unsupported,  // not a format, track or codec the reader handles
  } kind;
  std::string text;
};

struct AudioTrack {
  int id = 0;
  uint32_t sample_rate = 0;
  // Frames the container declares for the track, after removal of encoder delay and padding.
  std::optional<uint64_t> frames;
};

// One decoded block: `frames` × `channels` interleaved samples at the front of `samples`. Samples
// that are not finite numbers are delivered as 0. `samples` keeps its capacity between blocks.
struct DecodedBlock {
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  size_t frames = 0;
  std::vector<float> samples;
};

struct ReadStep {
  enum Kind {
    Audio,        // `block` holds the next decoded audio of the track (possibly 0 frames)
    Skipped,      // a damaged packet was dropped; reading goes on
    End,          // the track is over (end of the file, or a file cut short)
    ReadError,    // the file could not be read further; `text` is the library's text
    DecodeError,  // the decoder failed in a way that is not a damaged packet; `text` is its text
    Unsupported,  // the stream changed into something the reader does not handle
  } kind;
  std::string text;
};

class AudioReader {
 public:
  virtual ~AudioReader() = default;
  virtual const AudioTrack& track() const = 0;
  // Decodes the next piece of the track into `block`.
  virtual ReadStep next(DecodedBlock& block) = 0;
};

// Opens `path` and chooses its first audio track with a known sample rate and a decoder. `hint` is
// the file-name extension of the source ("mp3"), used by the format probe. Only local files of the
// allowed container formats are read; nothing else is ever opened on the file's behalf.
std::expected<std::unique_ptr<AudioReader>, OpenError> open_audio_file(const std::filesystem::path& path,
                                                                       const std::optional<std::string>& hint);

}  // namespace parlune::media
