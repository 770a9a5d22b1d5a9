/*
 * Encodes 16 kHz mono samples with libopus and packs the packets into an Ogg stream.
 * open_opus_part() sets up the encoder, creates the file and writes the headers; append_samples()
 * encodes a frame whenever 320 samples are there; finish_opus_part() pads, ends the stream and
 * closes the file. Audio packets pass from write_opus_packet() through write_page_packet() into
 * libogg, and finished pages go on to BufferedFile. Samples are counted at 16 kHz but granule
 * positions at 48 kHz, hence the factor 3 in several places.
 */
#include "audio_compress/ogg_opus_writer.h"

#include <fmt/format.h>
#include <opus/opus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "audio_compress/texts.h"
#include "common/build_settings.h"

namespace parlune::audio_compress {
namespace {

// Large enough that a page is closed only when asked (or when 255 lacing values fill it).
constexpr int kFlushFill = 1 << 30;

std::string encoder_text(const char* call, int code) { return fmt::format("{}: {}", call, opus_strerror(code)); }

// Low byte first, as the Opus headers require: 312 (0x0138) becomes 0x38, 0x01.
void put_u16(std::vector<unsigned char>& out, uint16_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xff));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void put_u32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xff));
}

// The pre-skip is in 48 kHz units and must equal what finish_opus_part() adds to its target, or a
// decoder would trim the wrong number of samples.
std::vector<unsigned char> opus_head(uint16_t pre_skip) {
  std::vector<unsigned char> head;
  const char magic[] = "OpusHead";
  head.insert(head.end(), magic, magic + 8);
  head.push_back(1);  // version
  head.push_back(1);  // channels
  put_u16(head, pre_skip);
  put_u32(head, kOutputRate);
  put_u16(head, 0);  // output gain
  head.push_back(0);  // mapping family
  return head;
}

std::vector<unsigned char> opus_tags() {
  std::vector<unsigned char> tags;
  const char magic[] = "OpusTags";
  tags.insert(tags.end(), magic, magic + 8);
  std::string vendor = opus_vendor_string();
  put_u32(tags, static_cast<uint32_t>(vendor.size()));
  tags.insert(tags.end(), vendor.begin(), vendor.end());
  put_u32(tags, 0);  // no user comments
  return tags;
}

}  // namespace

std::string opus_vendor_string() {
  return fmt::format(fmt::runtime(kVendorTemplate), build::version(), opus_get_version_string());
}

Result<void> BufferedFile::flush() {
  if (used_ == 0) return {};
  if (!ops_->write_all(fd_, std::span(reinterpret_cast<const char*>(buffer_.data()), used_))) {
    int err = errno;
    // The buffer is emptied on failure too, so a later close does not try the same bytes again.
    used_ = 0;
    return fail(errno_text(err));
  }
  used_ = 0;
  return {};
}

Result<void> BufferedFile::write(std::span<const unsigned char> data) {
  // Flushing first keeps the bytes in order: with 8,000 held and 300 arriving, the 8,000 go out
  // and the 300 start a new buffer. Data of 8,192 bytes or more then bypasses the buffer.
  if (used_ + data.size() > buffer_.size()) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  if (data.size() >= buffer_.size()) {
    if (!ops_->write_all(fd_, std::span(reinterpret_cast<const char*>(data.data()), data.size()))) {
      return fail(errno_text(errno));
    }
    return {};
  }
  std::memcpy(buffer_.data() + used_, data.data(), data.size());
  used_ += data.size();
  return {};
}

Result<void> BufferedFile::close() {
  auto flushed = flush();
  bool closed = ops_->close(fd_);
  int err = errno;
  fd_ = -1;
  // A flush error came first and wins over a close error; the descriptor has been given up either
  // way.
  if (!flushed) return flushed;
  if (!closed) return fail(errno_text(err));
  return {};
}

void BufferedFile::close_quietly() {
  if (fd_ < 0) return;
  (void)flush();
  ops_->close(fd_);
  fd_ = -1;
}

OpusPartWriter::OpusPartWriter(std::filesystem::path path, uint32_t serial, OpusEncoder* encoder, const FileOps& ops)
    : path_(std::move(path)), serial_(serial), encoder_(encoder), ops_(&ops), packet_buffer_(kMaxPacketBytes, 0) {
  ogg_stream_init(&stream_, static_cast<int>(serial_));
}

// Packets that libogg has not yet put on a page are discarded here; only page bytes already in the
// file buffer still get written. file_ is null when opening failed early or when
// finish_opus_part() has taken it.
OpusPartWriter::~OpusPartWriter() {
  if (file_) file_->close_quietly();
  ogg_stream_clear(&stream_);
  if (encoder_) opus_encoder_destroy(encoder_);
}

// Hands one packet to libogg, which copies it, so the caller may reuse its buffer at once. Without
// either end flag the packet just waits in the stream; with one, all that waits is written out as
// pages. packet_no_ counts the two header packets as well, while packets_ counts audio only.
Result<void> OpusPartWriter::write_page_packet(std::span<const unsigned char> packet, bool end_of_page,
                                               bool end_of_stream, int64_t granule) {
  ogg_packet op{};
  op.packet = const_cast<unsigned char*>(packet.data());
  op.bytes = static_cast<long>(packet.size());
  op.b_o_s = packet_no_ == 0 ? 1 : 0;
  op.e_o_s = end_of_stream ? 1 : 0;
  op.granulepos = granule;
  op.packetno = packet_no_++;
  if (ogg_stream_packetin(&stream_, &op) != 0) return fail(errno_text(ENOMEM));
  if (!end_of_page && !end_of_stream) return {};
  ogg_page page;
  while (ogg_stream_flush_fill(&stream_, &page, kFlushFill) != 0) {
    // The page points into memory owned by the stream, so header and body must be written before
    // the next libogg call.
    if (auto r = file_->write(std::span(page.header, static_cast<size_t>(page.header_len))); !r) return r;
    if (auto r = file_->write(std::span(page.body, static_cast<size_t>(page.body_len))); !r) return r;
  }
  return {};
}

// Encodes the whole of frame_, so callers must have filled or padded it to 320 samples. Without an
// explicit granule the position is the running total including this packet: the 50th gets 50 * 960
// = 48,000 and closes a page.
Result<void> OpusPartWriter::write_opus_packet(EndMode mode, std::optional<uint64_t> granule) {
  int n = opus_encode_float(encoder_, frame_.data(), static_cast<int>(frame_fill_), packet_buffer_.data(),
                            static_cast<opus_int32>(packet_buffer_.size()));
  if (n < 0) return fail(fmt::format(fmt::runtime(text::kEncodingFailed), encoder_text("opus_encode_float", n)));
  ++packets_;
  const uint64_t position = granule ? *granule : packets_ * kGranulePerPacket;
  const bool end_of_stream = mode == EndMode::EndOfStream;
  const bool end_of_page = mode == EndMode::Automatic && packets_ % kPacketsPerPage == 0;
  auto written = write_page_packet(std::span(packet_buffer_.data(), static_cast<size_t>(n)), end_of_page,
                                   end_of_stream, static_cast<int64_t>(position));
  if (!written) return fail(fmt::format(fmt::runtime(text::kWriteFailed), written.error()));
  frame_fill_ = 0;
  return {};
}

Result<std::unique_ptr<OpusPartWriter>> open_opus_part(const std::filesystem::path& path, uint32_t bitrate,
                                                       uint32_t serial, const FileOps& ops) {
  int err = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(kOutputRate, 1, OPUS_APPLICATION_VOIP, &err);
  if (!encoder || err != OPUS_OK) {
    if (encoder) opus_encoder_destroy(encoder);
    return fail(fmt::format(fmt::runtime(text::kEncoderStart), encoder_text("opus_encoder_create", err)));
  }
  // From here the writer owns the encoder, so the early returns below release it through the
  // destructor.
  std::unique_ptr<OpusPartWriter> writer(new OpusPartWriter(path, serial, encoder, ops));

  if (int e = opus_encoder_ctl(encoder, OPUS_SET_BITRATE(static_cast<opus_int32>(bitrate))); e != OPUS_OK) {
    return fail(encoder_text("opus_encoder_ctl(OPUS_SET_BITRATE)", e));
  }
  if (int e = opus_encoder_ctl(encoder, OPUS_SET_VBR(1)); e != OPUS_OK) {
    return fail(encoder_text("opus_encoder_ctl(OPUS_SET_VBR)", e));
  }
  if (int e = opus_encoder_ctl(encoder, OPUS_SET_VBR_CONSTRAINT(1)); e != OPUS_OK) {
    return fail(encoder_text("opus_encoder_ctl(OPUS_SET_VBR_CONSTRAINT)", e));
  }
  if (int e = opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(kComplexity)); e != OPUS_OK) {
    return fail(encoder_text("opus_encoder_ctl(OPUS_SET_COMPLEXITY)", e));
  }
  opus_int32 lookahead = 0;
  if (int e = opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead)); e != OPUS_OK) {
    return fail(encoder_text("opus_encoder_ctl(OPUS_GET_LOOKAHEAD)", e));
  }
  // The lookahead is counted in 16 kHz samples; a value of 104 would become 312.
  writer->pre_skip_ = static_cast<uint64_t>(std::max<opus_int32>(lookahead, 0)) * 3;

  // The file is created only after the encoder is set up, so a failure above leaves the disk
  // untouched.
  int fd = ops.open_write(path, 0600);
  if (fd < 0) return fail(fmt::format(fmt::runtime(text::kWriteFailed), errno_text(errno)));
  writer->file_ = std::make_unique<BufferedFile>(fd, ops);

  auto head = opus_head(static_cast<uint16_t>(writer->pre_skip_ & 0xffff));
  // Ending the page after each header keeps both apart from the audio, which then starts on a page
  // of its own.
  if (auto r = writer->write_page_packet(head, true, false, 0); !r) return fail(r.error());
  auto tags = opus_tags();
  if (auto r = writer->write_page_packet(tags, true, false, 0); !r) return fail(r.error());
  return writer;
}

// With an empty frame, 500 samples give one packet and leave 180 in frame_ for the next call or
// for the padding in finish_opus_part().
Result<void> append_samples(OpusPartWriter& writer, std::span<const float> samples) {
  size_t i = 0;
  while (i < samples.size()) {
    size_t take = std::min(samples.size() - i, writer.frame_.size() - writer.frame_fill_);
    std::copy_n(samples.data() + i, take, writer.frame_.data() + writer.frame_fill_);
    writer.frame_fill_ += take;
    writer.samples_ += take;
    i += take;
    if (writer.frame_fill_ == writer.frame_.size()) {
      if (auto r = writer.write_opus_packet(OpusPartWriter::EndMode::Automatic, std::nullopt); !r) return r;
    }
  }
  return {};
}

// Adds silence until the packets cover the samples plus the pre-skip, then ends the stream at
// exactly that position. With 16,300 samples and a pre-skip of 312 the target is 49,212: 50
// packets are out, the padded 51st reaches only 48,960, so a silent 52nd ends the stream with
// granule 49,212. An empty part still gets one silent packet.
Result<FinishedPart> finish_opus_part(std::unique_ptr<OpusPartWriter> writer) {
  const uint64_t target = writer->samples_ * 3 + writer->pre_skip_;
  for (;;) {
    std::fill(writer->frame_.begin() + static_cast<long>(writer->frame_fill_), writer->frame_.end(), 0.0f);
    writer->frame_fill_ = writer->frame_.size();
    if ((writer->packets_ + 1) * kGranulePerPacket >= target) {
      if (auto r = writer->write_opus_packet(OpusPartWriter::EndMode::EndOfStream, target); !r) return fail(r.error());
      break;
    }
    if (auto r = writer->write_opus_packet(OpusPartWriter::EndMode::Automatic, std::nullopt); !r) {
      return fail(r.error());
    }
  }
  // Closing must come before the size is read, since the last pages may still be in the buffer.
  std::unique_ptr<BufferedFile> file = std::move(writer->file_);
  if (auto closed = file->close(); !closed) {
    return fail(fmt::format(fmt::runtime(text::kWriteFailed), closed.error()));
  }
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(writer->path_, ec);
  if (ec) return fail(ec.message());
  return FinishedPart{writer->path_, static_cast<uint64_t>(size), static_cast<double>(writer->samples_) / 16000.0};
}

}  // namespace parlune::audio_compress
