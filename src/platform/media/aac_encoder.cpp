// The conversion on FFmpeg, and the choice of its output format: part of the media module
// (media_module.h).
#include "platform/media/aac_transcoder.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace parlune::media {

namespace {

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

struct Failure {
  const char* stage = nullptr;
  int code = 0;
};

// Everything one conversion holds; released in the destructor on every path.
class Conversion {
 public:
  explicit Conversion(const char* output) : output_(output) {}
  ~Conversion() {
    av_packet_free(&packet_);
    av_frame_free(&decoded_);
    av_frame_free(&converted_);
    av_frame_free(&encoder_frame_);
    if (fifo_) av_audio_fifo_free(fifo_);
    swr_free(&resampler_);
    avcodec_free_context(&encoder_);
    avcodec_free_context(&decoder_);
    if (output_ctx_) {
      if (output_ctx_->pb) avio_closep(&output_ctx_->pb);
      avformat_free_context(output_ctx_);
    }
    avformat_close_input(&input_ctx_);
    avio_closep(&input_io_);  // our own I/O context, which closing the input leaves open
  }

  Failure run(const char* input);

 private:
  Failure open_input(const char* input);
  Failure open_output();
  Failure setup_encoder();
  Failure copy_audio();
  Failure convert_into_fifo(const AVFrame* frame);
  Failure encode_from_fifo(bool final);
  Failure encode_frame(const AVFrame* frame);

  const char* output_;
  AVIOContext* input_io_ = nullptr;
  AVFormatContext* input_ctx_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  int stream_index_ = -1;
  AVChannelLayout input_layout_{};
  AVFormatContext* output_ctx_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVStream* output_stream_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* decoded_ = nullptr;
  AVFrame* converted_ = nullptr;
  AVFrame* encoder_frame_ = nullptr;
  int64_t next_pts_ = 0;
};

Failure Conversion::run(const char* input) {
  packet_ = av_packet_alloc();
  decoded_ = av_frame_alloc();
  converted_ = av_frame_alloc();
  encoder_frame_ = av_frame_alloc();
  if (!packet_ || !decoded_ || !converted_ || !encoder_frame_) return {aac_stage::DECODER_SETUP, AVERROR(ENOMEM)};
  if (auto f = open_input(input); f.stage) return f;
  if (auto f = open_output(); f.stage) return f;
  if (auto f = setup_encoder(); f.stage) return f;
  if (int rc = avformat_write_header(output_ctx_, nullptr); rc < 0) return {aac_stage::BEGIN_WRITING, rc};
  if (auto f = copy_audio(); f.stage) return f;
  if (int rc = av_write_trailer(output_ctx_); rc < 0) return {aac_stage::FINALIZE, rc};
  if (int rc = avio_closep(&output_ctx_->pb); rc < 0) return {aac_stage::FINALIZE, rc};
  return {};
}

// The meeting WAV is read as a WAV and nothing else: only the "file" protocol for it, the WAV
// demuxer alone (a text that would probe as a playlist or a concatenation list is not followed),
// and no further files opened from inside it.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

Failure Conversion::open_input(const char* input) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int rc = avio_open2(&input_io_, input, AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return {aac_stage::OPEN_INPUT, rc};
  input_ctx_ = avformat_alloc_context();
  if (!input_ctx_) return {aac_stage::OPEN_INPUT, AVERROR(ENOMEM)};
  input_ctx_->pb = input_io_;
  input_ctx_->io_open = refuse_nested_open;
  av_dict_set(&options, "format_whitelist", "wav", 0);
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  rc = avformat_open_input(&input_ctx_, input, av_find_input_format("wav"), &options);
  av_dict_free(&options);
  if (rc < 0) return {aac_stage::OPEN_INPUT, rc};
  if (int rc = avformat_find_stream_info(input_ctx_, nullptr); rc < 0) return {aac_stage::OPEN_INPUT, rc};
  stream_index_ = av_find_best_stream(input_ctx_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream_index_ < 0) return {aac_stage::SELECT_STREAM, stream_index_};
  for (unsigned i = 0; i < input_ctx_->nb_streams; ++i) {
    if (static_cast<int>(i) != stream_index_) input_ctx_->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVCodecParameters* params = input_ctx_->streams[stream_index_]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(params->codec_id);
  if (!codec) return {aac_stage::DECODER_SETUP, AVERROR_DECODER_NOT_FOUND};
  decoder_ = avcodec_alloc_context3(codec);
  if (!decoder_) return {aac_stage::DECODER_SETUP, AVERROR(ENOMEM)};
  if (int rc = avcodec_parameters_to_context(decoder_, params); rc < 0) return {aac_stage::DECODER_SETUP, rc};
  if (int rc = avcodec_open2(decoder_, codec, nullptr); rc < 0) return {aac_stage::DECODER_SETUP, rc};
  // A channel count of 0 counts as one channel; a layout without an order gets the default one.
  int channels = decoder_->ch_layout.nb_channels > 0 ? decoder_->ch_layout.nb_channels : 1;
  if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_NATIVE && decoder_->ch_layout.nb_channels == channels) {
    av_channel_layout_copy(&input_layout_, &decoder_->ch_layout);
  } else {
    av_channel_layout_default(&input_layout_, channels);
  }
  return {};
}

Failure Conversion::open_output() {
  // The container is named, not taken from the file name, so the ".partial.mp4" name works.
  if (int rc = avformat_alloc_output_context2(&output_ctx_, nullptr, "mp4", output_); rc < 0 || !output_ctx_) {
    return {aac_stage::CREATE_OUTPUT, rc < 0 ? rc : AVERROR(ENOMEM)};
  }
  if (int rc = avio_open(&output_ctx_->pb, output_, AVIO_FLAG_WRITE); rc < 0) return {aac_stage::CREATE_OUTPUT, rc};
  return {};
}

Failure Conversion::setup_encoder() {
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) return {aac_stage::FIND_ENCODER, AVERROR_ENCODER_NOT_FOUND};
  const auto source_channels = static_cast<uint32_t>(input_layout_.nb_channels);
  std::vector<AacCandidate> candidates;
  if (codec->supported_samplerates) {
    for (const int* rate = codec->supported_samplerates; *rate != 0; ++rate) {
      for (uint32_t channels : {source_channels, source_channels == 1 ? 2u : 1u}) {
        for (uint32_t avg : AAC_AVG_BYTES_PER_SECOND_SET) {
          candidates.push_back({static_cast<uint32_t>(*rate), channels, avg});
        }
      }
    }
  }
  if (candidates.empty()) return {aac_stage::FIND_ENCODER, AVERROR_ENCODER_NOT_FOUND};
  auto chosen = choose_aac_candidate(candidates, source_channels);
  if (!chosen) return {aac_stage::FIND_FORMAT, AVERROR_ENCODER_NOT_FOUND};
  const AacCandidate format = candidates[*chosen];

  encoder_ = avcodec_alloc_context3(codec);
  if (!encoder_) return {aac_stage::ENCODER_SETUP, AVERROR(ENOMEM)};
  encoder_->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  encoder_->sample_rate = static_cast<int>(format.sample_rate);
  av_channel_layout_default(&encoder_->ch_layout, static_cast<int>(format.channels));
  encoder_->bit_rate = static_cast<int64_t>(format.avg_bytes_per_second) * 8;
  encoder_->time_base = AVRational{1, encoder_->sample_rate};
  if (output_ctx_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int rc = avcodec_open2(encoder_, codec, nullptr); rc < 0) return {aac_stage::CONNECT_ENCODER, rc};

  output_stream_ = avformat_new_stream(output_ctx_, nullptr);
  if (!output_stream_) return {aac_stage::ADD_STREAM, AVERROR(ENOMEM)};
  if (int rc = avcodec_parameters_from_context(output_stream_->codecpar, encoder_); rc < 0) {
    return {aac_stage::ADD_STREAM, rc};
  }
  output_stream_->time_base = encoder_->time_base;

  if (int rc = swr_alloc_set_opts2(&resampler_, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate,
                                   &input_layout_, decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr);
      rc < 0) {
    return {aac_stage::DECODE_SETUP, rc};
  }
  if (int rc = swr_init(resampler_); rc < 0) return {aac_stage::DECODE_SETUP, rc};
  const int frame_size = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
  fifo_ = av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, frame_size * 4);
  if (!fifo_) return {aac_stage::DECODE_SETUP, AVERROR(ENOMEM)};
  return {};
}

Failure Conversion::copy_audio() {
  bool input_done = false;
  while (!input_done) {
    int rc = av_read_frame(input_ctx_, packet_);
    if (rc == AVERROR_EOF) {
      input_done = true;
      rc = avcodec_send_packet(decoder_, nullptr);
    } else if (rc < 0) {
      return {aac_stage::READ, rc};
    } else if (packet_->stream_index != stream_index_) {
      av_packet_unref(packet_);
      continue;
    } else {
      rc = avcodec_send_packet(decoder_, packet_);
      av_packet_unref(packet_);
    }
    if (rc < 0 && rc != AVERROR_EOF) return {aac_stage::READ, rc};
    while (true) {
      rc = avcodec_receive_frame(decoder_, decoded_);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc < 0) return {aac_stage::READ, rc};
      auto f = convert_into_fifo(decoded_);
      av_frame_unref(decoded_);
      if (f.stage) return f;
      if (auto e = encode_from_fifo(false); e.stage) return e;
    }
  }
  // What the resampler still holds, then the last (short) frame, then the encoder's own delay.
  if (auto f = convert_into_fifo(nullptr); f.stage) return f;
  if (auto f = encode_from_fifo(true); f.stage) return f;
  return encode_frame(nullptr);
}

Failure Conversion::convert_into_fifo(const AVFrame* frame) {
  const int in_samples = frame ? frame->nb_samples : 0;
  const int capacity = swr_get_out_samples(resampler_, in_samples);
  if (capacity < 0) return {aac_stage::ENCODE, capacity};
  if (capacity == 0) return {};
  av_frame_unref(converted_);
  converted_->format = encoder_->sample_fmt;
  converted_->nb_samples = capacity;
  converted_->sample_rate = encoder_->sample_rate;
  if (int rc = av_channel_layout_copy(&converted_->ch_layout, &encoder_->ch_layout); rc < 0) return {aac_stage::ENCODE, rc};
  if (int rc = av_frame_get_buffer(converted_, 0); rc < 0) return {aac_stage::ENCODE, rc};
  const int produced = swr_convert(resampler_, converted_->data, capacity,
                                   frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, in_samples);
  if (produced < 0) return {aac_stage::ENCODE, produced};
  if (produced > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted_->data), produced) < produced) {
    return {aac_stage::ENCODE, AVERROR(ENOMEM)};
  }
  return {};
}

Failure Conversion::encode_from_fifo(bool final) {
  const int frame_size = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
  while (av_audio_fifo_size(fifo_) >= frame_size || (final && av_audio_fifo_size(fifo_) > 0)) {
    const int count = std::min(frame_size, av_audio_fifo_size(fifo_));
    av_frame_unref(encoder_frame_);
    encoder_frame_->format = encoder_->sample_fmt;
    encoder_frame_->nb_samples = count;
    encoder_frame_->sample_rate = encoder_->sample_rate;
    if (int rc = av_channel_layout_copy(&encoder_frame_->ch_layout, &encoder_->ch_layout); rc < 0) {
      return {aac_stage::ENCODE, rc};
    }
    if (int rc = av_frame_get_buffer(encoder_frame_, 0); rc < 0) return {aac_stage::ENCODE, rc};
    if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(encoder_frame_->data), count) < count) {
      return {aac_stage::ENCODE, AVERROR_BUG};
    }
    encoder_frame_->pts = next_pts_;
    next_pts_ += count;
    if (auto f = encode_frame(encoder_frame_); f.stage) return f;
  }
  return {};
}

// Sends one frame (null: the end) and writes every packet the encoder gives back.
Failure Conversion::encode_frame(const AVFrame* frame) {
  if (int rc = avcodec_send_frame(encoder_, frame); rc < 0) return {aac_stage::ENCODE, rc};
  while (true) {
    int rc = avcodec_receive_packet(encoder_, packet_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
    if (rc < 0) return {aac_stage::ENCODE, rc};
    av_packet_rescale_ts(packet_, encoder_->time_base, output_stream_->time_base);
    packet_->stream_index = output_stream_->index;
    rc = av_interleaved_write_frame(output_ctx_, packet_);
    av_packet_unref(packet_);
    if (rc < 0) return {aac_stage::ENCODE, rc};
  }
}

}  // namespace

uint64_t score_aac_candidate(const AacCandidate& candidate, uint32_t source_channels) {
  uint64_t score = distance(candidate.sample_rate, AAC_TARGET_SAMPLE_RATE) * AAC_RATE_DISTANCE_WEIGHT +
                   distance(candidate.avg_bytes_per_second, AAC_TARGET_AVG_BYTES_PER_SECOND);
  if (candidate.channels != source_channels) score += AAC_CHANNEL_PENALTY;
  return score;
}

std::optional<size_t> choose_aac_candidate(const std::vector<AacCandidate>& candidates, uint32_t source_channels) {
  std::optional<size_t> best;
  uint64_t best_score = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    if (c.sample_rate == 0 || c.channels == 0 || c.avg_bytes_per_second == 0) continue;
    const uint64_t score = score_aac_candidate(c, source_channels);
    if (!best || score < best_score) {
      best = i;
      best_score = score;
    }
  }
  return best;
}

int32_t transcode_wav_to_aac(const char* input, const char* output, char* error, size_t capacity) {
  Failure failure;
  {
    Conversion conversion(output);
    failure = conversion.run(input);
  }  // the writer is closed before the output is removed
  if (!failure.stage) {
    if (error && capacity > 0) error[0] = '\0';
    return 0;
  }
  if (error && capacity > 0) {
    std::snprintf(error, capacity, "%s failed (error 0x%08X).", failure.stage, static_cast<uint32_t>(failure.code));
  }
  ::unlink(output);
  return failure.code != 0 ? failure.code : AVERROR_UNKNOWN;
}

}  // namespace parlune::media
