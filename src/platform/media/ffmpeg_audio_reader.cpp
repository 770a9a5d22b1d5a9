// The audio reader over FFmpeg (libavformat and libavcodec).
//
// The file is opened by us and handed to the demuxer through our own I/O context, so the library
// never opens a path or address itself: nested opens (playlists, references to other files) are
// refused, only the "file" protocol is allowed for anything the library might derive, and only the
// container formats listed in kAllowedFormats are demuxed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include "common/safe_file.h"
#include "platform/media/audio_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

namespace parlune::media {
namespace {

// Demuxer names: MP3, raw AAC, MP4/M4A (AAC, ALAC), FLAC, Ogg (Vorbis, Opus, FLAC), Matroska/WebM and
// WAV (PCM, ADPCM and the other codecs a WAV may carry).
constexpr const char* kAllowedFormats = "mp3,aac,mov,flac,ogg,matroska,wav";
constexpr int kReadAheadBytes = 65'536;

// Both settings are global to the library, so one run per process is enough, even when several
// threads open files at once.
void silence_library_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback([](void*, int, const char*, va_list) {});
  });
}

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(err, buf, sizeof buf) < 0) return "error " + std::to_string(err);
  return buf;
}

// Read callback of the I/O context; `opaque` points at the reader's `fd_`. A read interrupted by a
// signal is repeated, so it does not end the stream.
int read_file(void* opaque, uint8_t* buf, int size) {
  int fd = *static_cast<int*>(opaque);
  ssize_t n;
  do {
    n = ::read(fd, buf, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return AVERROR(errno);
  // The library expects the end of the file as AVERROR_EOF, not as a count of 0.
  if (n == 0) return AVERROR_EOF;
  return static_cast<int>(n);
}

int64_t seek_file(void* opaque, int64_t offset, int whence) {
  int fd = *static_cast<int*>(opaque);
  // A size query, not a seek: it answers the file's length and leaves the read position alone.
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  // AVSEEK_FORCE is a library flag that `lseek` does not know, so it is removed to leave a plain
  // SEEK_* value.
  off_t pos = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  if (pos < 0) return AVERROR(errno);
  return pos;
}

int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Errors that cost one packet and not the whole track; `next` reports them as Skipped and the
// caller may go on.
bool is_skippable_decode_error(int err) { return err == AVERROR_INVALIDDATA || err == AVERROR(EIO); }

// Has no general definition, so a sample type without its own specialization cannot be linked.
// Integer types are divided by half their range, which puts full scale at -1.0.
template <typename T>
float to_float(T v);
// Unsigned samples are centred on 128: 0 gives -1.0, 128 gives 0.0 and 255 gives about 0.992.
template <>
float to_float(uint8_t v) { return (static_cast<int>(v) - 128) / 128.0f; }
template <>
float to_float(int16_t v) { return v / 32768.0f; }
// Divided as double because a float cannot hold every 32-bit integer; rounding happens once, at
// the end, so the largest value becomes exactly 1.0.
template <>
float to_float(int32_t v) { return static_cast<float>(v / 2147483648.0); }
template <>
float to_float(int64_t v) { return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0); }
template <>
float to_float(float v) { return std::isfinite(v) ? v : 0.0f; }
template <>
float to_float(double v) {
  // Narrowed before the test: 1e300 is finite as a double but becomes infinite as a float, and
  // must come out as 0 as well.
  float f = static_cast<float>(v);
  return std::isfinite(f) ? f : 0.0f;
}

// `out` must have room for nb_samples × channels floats. Planes are reached through
// `extended_data` because the frame's `data` array holds just eight pointers, too few for a planar
// frame with more channels.
template <typename T>
void copy_interleaved(const AVFrame& frame, int channels, bool planar, float* out) {
  const size_t frames = static_cast<size_t>(frame.nb_samples);
  if (planar) {
    for (int c = 0; c < channels; ++c) {
      const T* in = reinterpret_cast<const T*>(frame.extended_data[c]);
      // Sample i of channel c lands at i * channels + c: in stereo, sample 3 of the right channel
      // (c = 1) goes to index 7.
      for (size_t i = 0; i < frames; ++i) out[i * channels + c] = to_float(in[i]);
    }
  } else {
    const T* in = reinterpret_cast<const T*>(frame.extended_data[0]);
    const size_t n = frames * static_cast<size_t>(channels);
    for (size_t i = 0; i < n; ++i) out[i] = to_float(in[i]);
  }
}

class FfmpegAudioReader final : public AudioReader {
 public:
  // Also cleans up after an `open` that stopped halfway, so members may still be null. The demuxer
  // goes before the I/O context it reads through, and the descriptor goes last.
  ~FfmpegAudioReader() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    if (format_) avformat_close_input(&format_);
    if (io_) {
      // Closing the demuxer does not free an I/O context supplied from outside. The buffer is
      // taken from the context because the library may have replaced the one allocated in `open`.
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // To be called once, on a fresh object. Failures of the file itself give Open with the system's
  // text, later ones give Unsupported. An early return frees nothing that a member already holds;
  // the destructor does that.
  std::expected<void, OpenError> open(const std::filesystem::path& path, const std::optional<std::string>& hint) {
    auto unsupported = [] { return std::unexpected(OpenError{OpenError::Unsupported, {}}); };
    // Opened without waiting (a FIFO would block the open until a writer comes), then only a
    // regular file is read.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return std::unexpected(OpenError{OpenError::Open, errno_text(errno)});
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(OpenError{OpenError::Open, errno_text(errno)});
    if (!S_ISREG(st.st_mode)) {
      // A directory can be opened read-only without an error, so it is recognized here and gets
      // its usual error text.
      return std::unexpected(OpenError{OpenError::Open, errno_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)});
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);

    // Allocated with the library's own allocator because the I/O context takes the buffer over and
    // may free or replace it.
    auto* buffer = static_cast<uint8_t*>(av_malloc(kReadAheadBytes));
    if (!buffer) return unsupported();
    // Read-only, hence the 0 and the null write callback. The context keeps the address of `fd_`,
    // so the reader must not move in memory while it lives.
    io_ = avio_alloc_context(buffer, kReadAheadBytes, 0, &fd_, read_file, nullptr, seek_file);
    if (!io_) {
      // No context took the buffer over, so it still has to be freed here.
      av_free(buffer);
      return unsupported();
    }
    format_ = avformat_alloc_context();
    if (!format_) return unsupported();
    format_->pb = io_;
    // Set before the input is opened, since reading the headers can already make a demuxer ask for
    // another file.
    format_->io_open = refuse_nested_open;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kAllowedFormats, 0);
    // The name only serves the probe: its extension is the hint.
    std::string probe_name = hint && !hint->empty() ? "source." + *hint : "";
    // Because `pb` is set, the name is not opened; a hint of "mp3" just makes it "source.mp3".
    int err = avformat_open_input(&format_, probe_name.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0) {
      format_ = nullptr;  // freed by avformat_open_input
      return unsupported();
    }
    avformat_find_stream_info(format_, nullptr);  // a failure leaves what the headers told

    AVStream* chosen = nullptr;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      AVStream* s = format_->streams[i];
      if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s->codecpar->codec_id != AV_CODEC_ID_NONE &&
          s->codecpar->sample_rate > 0) {
        chosen = s;
        break;
      }
    }
    if (!chosen) return unsupported();
    const AVCodecParameters* par = chosen->codecpar;
    // A channel count of 0 passes, as the container may not state one; `take_frame` checks the
    // real count on each frame.
    if (par->sample_rate < static_cast<int>(kMinSampleRate) || par->sample_rate > static_cast<int>(kMaxSampleRate) ||
        par->ch_layout.nb_channels < 0 || par->ch_layout.nb_channels > static_cast<int>(kMaxChannels)) {
      return unsupported();
    }
    // Lets the demuxer drop packets of the other streams, such as cover art or video, instead of
    // handing them to `next`.
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      if (format_->streams[i] != chosen) format_->streams[i]->discard = AVDISCARD_ALL;
    }

    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec || codec->type != AVMEDIA_TYPE_AUDIO) return unsupported();
    decoder_ = avcodec_alloc_context3(codec);
    if (!decoder_ || avcodec_parameters_to_context(decoder_, par) < 0) return unsupported();
    decoder_->thread_count = 1;
    // Gives the decoder the unit of the packets' timestamps, which come in the stream's time base.
    decoder_->pkt_timebase = chosen->time_base;
    if (avcodec_open2(decoder_, codec, nullptr) < 0) return unsupported();
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) return unsupported();

    stream_index_ = chosen->index;
    track_.id = chosen->index;
    track_.sample_rate = static_cast<uint32_t>(par->sample_rate);
    if (chosen->duration != AV_NOPTS_VALUE && chosen->duration > 0 && chosen->time_base.num > 0 &&
        chosen->time_base.den > 0) {
      // Converts from the stream's time base to sample frames: a duration of 90,000 in units of
      // 1/90,000 s is one second, or 44,100 frames at 44.1 kHz. Without a usable duration `frames`
      // stays empty.
      int64_t frames = av_rescale_q(chosen->duration, chosen->time_base, AVRational{1, par->sample_rate});
      if (frames > 0) track_.frames = static_cast<uint64_t>(frames);
    }
    return {};
  }

  const AudioTrack& track() const override { return track_; }

  // Takes what the decoder holds before reading another packet, since one packet can yield several
  // frames or none. `block.frames` starts at 0, so a step other than Audio leaves an empty block.
  // Once End is returned, further calls return End again.
  ReadStep next(DecodedBlock& block) override {
    block.frames = 0;
    for (;;) {
      if (decoder_has_output_) {
        int err = avcodec_receive_frame(decoder_, frame_);
        if (err == 0) {
          // The samples are copied into `block`, so the frame can be released before returning.
          ReadStep step = take_frame(block);
          av_frame_unref(frame_);
          return step;
        }
        decoder_has_output_ = false;
        // The decoder answers this once it has been drained completely.
        if (err == AVERROR_EOF) return {ReadStep::End, {}};
        if (err != AVERROR(EAGAIN)) {
          if (is_skippable_decode_error(err)) return {ReadStep::Skipped, {}};
          return {ReadStep::DecodeError, av_text(err)};
        }
        if (draining_) return {ReadStep::End, {}};
      }
      if (draining_) return {ReadStep::End, {}};

      int err = av_read_frame(format_, packet_);
      if (err == AVERROR_EOF) {
        // End of the file: let the decoder give out what it still holds.
        draining_ = true;
        // A null packet switches the decoder to draining. If it refuses, the flag stays false and
        // the next round ends the track.
        decoder_has_output_ = avcodec_send_packet(decoder_, nullptr) == 0;
        continue;
      }
      if (err < 0) return {ReadStep::ReadError, av_text(err)};
      // Still checked despite the discard setting, because a demuxer may add streams after the
      // file was opened.
      if (packet_->stream_index != stream_index_) {
        av_packet_unref(packet_);
        return {ReadStep::Skipped, {}};
      }
      err = avcodec_send_packet(decoder_, packet_);
      // The decoder keeps its own reference to data it still needs, so the packet can be released
      // whatever the result.
      av_packet_unref(packet_);
      if (err == 0 || err == AVERROR(EAGAIN)) {
        decoder_has_output_ = true;
        continue;
      }
      if (is_skippable_decode_error(err)) return {ReadStep::Skipped, {}};
      return {ReadStep::DecodeError, av_text(err)};
    }
  }

 private:
  ReadStep take_frame(DecodedBlock& block) {
    // Format values come from the frame and not from `track_`, because rate and channel count can
    // change within a stream.
    const int channels = frame_->ch_layout.nb_channels;
    if (channels <= 0 || channels > static_cast<int>(kMaxChannels) || frame_->sample_rate <= 0 ||
        frame_->nb_samples < 0) {
      return {ReadStep::Unsupported, {}};
    }
    block.sample_rate = static_cast<uint32_t>(frame_->sample_rate);
    block.channels = static_cast<uint32_t>(channels);
    block.frames = static_cast<size_t>(frame_->nb_samples);
    const size_t needed = block.frames * static_cast<size_t>(channels);
    // Grows but never shrinks: after 1,152 stereo frames (2,304 floats), a block of 576 fills the
    // first 1,152 and leaves old samples behind them. Readers must go by frames × channels, not by
    // the vector's size.
    if (block.samples.size() < needed) block.samples.resize(needed);
    if (needed == 0) return {ReadStep::Audio, {}};

    auto fmt = static_cast<AVSampleFormat>(frame_->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    float* out = block.samples.data();
    // The packed equivalent lets planar and interleaved variants share a case; `planar` carries
    // the difference.
    switch (av_get_packed_sample_fmt(fmt)) {
      case AV_SAMPLE_FMT_U8: copy_interleaved<uint8_t>(*frame_, channels, planar, out); break;
      case AV_SAMPLE_FMT_S16: copy_interleaved<int16_t>(*frame_, channels, planar, out); break;
      case AV_SAMPLE_FMT_S32: copy_interleaved<int32_t>(*frame_, channels, planar, out); break;
      case AV_SAMPLE_FMT_S64: copy_interleaved<int64_t>(*frame_, channels, planar, out); break;
      case AV_SAMPLE_FMT_FLT: copy_interleaved<float>(*frame_, channels, planar, out); break;
      case AV_SAMPLE_FMT_DBL: copy_interleaved<double>(*frame_, channels, planar, out); break;
      // The count was already set above and is reset, so that nobody reads samples that were not
      // written.
      default: block.frames = 0; return {ReadStep::Unsupported, {}};
    }
    return {ReadStep::Audio, {}};
  }

  // Read by the callbacks through its address, so it must stay open as long as `io_` is in use.
  int fd_ = -1;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_index_ = -1;
  // True while the decoder may have frames to give; `next` then asks it before reading the file.
  bool decoder_has_output_ = false;
  // Set at the end of the file and never cleared; no packet is read after that.
  bool draining_ = false;
  AudioTrack track_;
};

}  // namespace

std::expected<std::unique_ptr<AudioReader>, OpenError> open_audio_file(const std::filesystem::path& path,
                                                                       const std::optional<std::string>& hint) {
  // Comes before any other library call, so that opening a file cannot print messages.
  silence_library_log();
  auto reader = std::make_unique<FfmpegAudioReader>();
  // On failure the reader is destroyed here, which releases whatever `open` had acquired.
  if (auto opened = reader->open(path, hint); !opened) return std::unexpected(opened.error());
  return reader;
}

}  // namespace parlune::media
