/*
 * Writes, reads and repairs WAV files, storing multi-byte values little-endian one byte at a time.
 * A writer starts in create, gathers samples in a buffer that goes to the file when full or on
 * request, and ends in finish or abandon, which fill in the two size fields that were 0 until
 * then. A reader walks the chunks to the sample data, then streams the announced samples through
 * its own buffer. Header repair works from the real file length instead, because a file whose
 * writer never ended still has zero sizes.
 */
#include "meeting_capture/track_wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "common/safe_file.h"
#include "meeting_capture/crash_point.h"
#include "meeting_capture/meeting_texts.h"

namespace parlune::meeting {

namespace {

void put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// The top byte is widened to unsigned before its shift, because 128 or more shifted by 24 does not
// fit an int. Bytes 44 AC 00 00 give 0xAC44, which is 44100.
uint32_t get_u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Callers build their message from errno, so nothing may change it between a false result and that
// read.
bool write_fully(int fd, const uint8_t* data, size_t size) {
  return default_file_ops().write_all(fd, std::span(reinterpret_cast<const char*>(data), size));
}

// Loops because one call may write less than asked. The descriptor's own position does not move,
// so header fields can be patched while samples are still being appended.
bool pwrite_fully(int fd, const uint8_t* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Only an interrupted call is repeated. A short count goes back to the caller as it is, and 0
// means the end of the file.
ssize_t read_some(int fd, uint8_t* data, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Must run before any call that can change errno, which is why paths that close a descriptor first
// save the value.
std::unexpected<std::string> sys_error() { return fail(errno_text(errno)); }

// Meeting files are opened without following a link, and only as a regular file that no other name
// shares: a hard link to a file elsewhere must never be read into a mix or written through.
int open_own_file(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  int err = 0;
  // The checks look at the open descriptor, not the path, so the file checked is the file used
  // even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else if (st.st_nlink != 1) {
    err = EMLINK;
  }
  if (err != 0) {
    ::close(fd);
    // Closing may overwrite errno, so the reason is put back for sys_error.
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

std::array<uint8_t, 44> track_wav_header(uint32_t data_bytes, bool finished) {
  std::array<uint8_t, 44> h{};
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size counts all that follows its own 8 bytes: 36 header bytes plus the samples. One
  // second of audio is 32000 bytes, so the field holds 32036. The sum must fit 32 bits, which
  // write_header checks before it calls this.
  put_u32(h.data() + 4, finished ? 36 + data_bytes : 0);
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  // A 16-byte format block follows: tag 1 for plain PCM, then one channel.
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, 1);
  put_u16(h.data() + 22, 1);
  put_u32(h.data() + 24, TRACK_SAMPLE_RATE);
  // Bytes per second, 16000 * 2 = 32000, then bytes per frame and bits per sample. These must
  // agree with each other, since players and meeting_wav_seconds rely on the byte rate.
  put_u32(h.data() + 28, TRACK_SAMPLE_RATE * 2);
  put_u16(h.data() + 32, 2);
  put_u16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, finished ? data_bytes : 0);
  return h;
}

// ---- writer

TrackWavWriter::TrackWavWriter(int fd, std::filesystem::path path)
    : fd_(fd), path_(std::move(path)), buffer_(WAV_WRITE_BUFFER_BYTES) {}

TrackWavWriter::TrackWavWriter(TrackWavWriter&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)),
      used_(other.used_),
      data_bytes_(other.data_bytes_) {
  // The new object now owns the descriptor. Without this the old one's destructor would close it
  // under the new writer.
  other.fd_ = -1;
}

// Only closes: buffered samples are dropped and the header sizes stay as they were, so finish or
// abandon has to come first.
TrackWavWriter::~TrackWavWriter() { close_fd(); }

void TrackWavWriter::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<TrackWavWriter> TrackWavWriter::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return sys_error();
  auto header = track_wav_header(0, false);
  if (!write_fully(fd, header.data(), header.size())) {
    int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  return TrackWavWriter(fd, path);
}

// data_bytes_ stays unchanged here because samples are counted on entering the buffer. That lets
// write_header subtract what is still waiting.
Result<void> TrackWavWriter::flush_buffer() {
  if (used_ == 0) return {};
  if (!write_fully(fd_, buffer_.data(), used_)) return sys_error();
  used_ = 0;
  return {};
}

// The count is in samples, not bytes. With 8000 of 8192 bytes used there is room for 96, so 200
// zeros go in as 96, then a flush, then 104.
Result<void> TrackWavWriter::write_zeros(uint64_t count) {
  while (count > 0) {
    if (used_ + 2 > buffer_.size()) {
      if (auto flushed = flush_buffer(); !flushed) return flushed;
    }
    size_t room = (buffer_.size() - used_) / 2;
    size_t n = count < room ? static_cast<size_t>(count) : room;
    std::memset(buffer_.data() + used_, 0, n * 2);
    used_ += n * 2;
    data_bytes_ += n * 2;
    count -= n;
  }
  return {};
}

Result<void> TrackWavWriter::write_samples(std::span<const int16_t> samples) {
  while (!samples.empty()) {
    if constexpr (std::endian::native == std::endian::little) {
      // A whole buffer's worth goes to the file as it is, without a copy.
      if (used_ == 0 && samples.size() * 2 >= buffer_.size()) {
        // Whole buffers only, counted in samples: 10000 samples are 20000 bytes, or two full
        // buffers, so 8192 are written directly and 1808 take the buffered way. The buffer must be
        // empty here, or earlier samples would land after these.
        const size_t n = buffer_.size() / 2 * (samples.size() * 2 / buffer_.size());
        if (!write_fully(fd_, reinterpret_cast<const uint8_t*>(samples.data()), n * 2)) return sys_error();
        data_bytes_ += n * 2;
        samples = samples.subspan(n);
        continue;
      }
    }
    if (used_ + 2 > buffer_.size()) {
      if (auto flushed = flush_buffer(); !flushed) return flushed;
    }
    const size_t n = std::min((buffer_.size() - used_) / 2, samples.size());
    uint8_t* at = buffer_.data() + used_;
    // Splitting by hand gives little-endian bytes on any machine.
    for (size_t i = 0; i < n; ++i) {
      auto u = static_cast<uint16_t>(samples[i]);
      at[2 * i] = static_cast<uint8_t>(u & 0xFF);
      at[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    used_ += n * 2;
    data_bytes_ += n * 2;
    samples = samples.subspan(n);
  }
  return {};
}

Result<void> TrackWavWriter::write_header() {
  // Only what left the buffer is announced.
  uint64_t on_disk = data_bytes_ - used_;
  // Leaves room for the 36 header bytes that the RIFF size adds to the data size in its 32-bit
  // field.
  if (on_disk > 0xFFFFFFFFull - 36) return fail("The WAV file grew beyond 4 GiB.");
  auto header = track_wav_header(static_cast<uint32_t>(on_disk));
  // Both size fields: RIFF size at 4, data size at 40.
  if (!pwrite_fully(fd_, header.data() + 4, 4, 4)) return sys_error();
  if (!pwrite_fully(fd_, header.data() + 40, 4, 40)) return sys_error();
  return {};
}

Result<void> TrackWavWriter::finish(bool durable, std::string_view crash_before_header) {
  auto result = [&]() -> Result<void> {
    if (auto flushed = flush_buffer(); !flushed) return flushed;
    // The samples must be on disk before the header can announce them. Without this flush a power
    // loss could keep the new sizes and lose the samples.
    if (durable && ::fdatasync(fd_) != 0) return sys_error();
    crash_point(crash_before_header);
    if (auto header = write_header(); !header) return header;
    if (durable && ::fdatasync(fd_) != 0) return sys_error();
    return {};
  }();
  // Cleared before closing so the destructor cannot close the same number again. The close happens
  // on failure too, but its own error is reported only when nothing failed earlier.
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0 && result) result = sys_error();
  if (result && durable) sync_directory(path_.parent_path());
  return result;
}

// Does nothing once the file is closed. Errors are dropped, since the caller already has the first
// failure to report.
void TrackWavWriter::abandon() {
  if (fd_ < 0) return;
  (void)flush_buffer();
  (void)write_header();
  close_fd();
}

// ---- reader

Result<WavInfo> read_wav_info_fd(int fd) {
  // The descriptor must stand at the start of the file. Later reads here use explicit offsets, so
  // the position stays at 12 afterwards.
  uint8_t riff[12];
  if (read_some(fd, riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return fail(text::kNotWav);
  }
  WavInfo info;
  bool have_fmt = false;
  uint64_t offset = 12;
  for (;;) {
    uint8_t chunk[8];
    if (::pread(fd, chunk, 8, static_cast<off_t>(offset)) != 8) return fail(text::kNotWav);
    uint32_t size = get_u32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16) return fail(text::kNotWav);
      uint8_t fmt[16];
      if (::pread(fd, fmt, 16, static_cast<off_t>(offset + 8)) != 16) return fail(text::kNotWav);
      uint16_t tag = get_u16(fmt);
      // 0xFFFE is the extensible form, whose first 16 bytes have the same layout as plain PCM.
      if (tag != 1 && tag != 0xFFFE) return fail(text::kNotPcmWav);
      info.channels = get_u16(fmt + 2);
      info.sample_rate = get_u32(fmt + 4);
      info.bits = get_u16(fmt + 14);
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // A data chunk ahead of the format would return rate, channels and bits as 0.
      if (!have_fmt) return fail(text::kNotWav);
      // Taken from the header as announced; a file that holds less is noticed only when its
      // samples are read.
      info.data_bytes = size;
      info.data_offset = offset + 8;
      return info;
    }
    // Chunks are padded to an even length: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
    offset += 8 + size + (size & 1);
  }
}

Result<WavInfo> read_wav_info(const std::filesystem::path& path) {
  int fd = open_own_file(path, O_RDONLY);
  if (fd < 0) return sys_error();
  auto info = read_wav_info_fd(fd);
  ::close(fd);
  return info;
}

TrackWavReader::TrackWavReader(int fd, uint64_t samples) : fd_(fd), samples_(samples), buffer_(65536) {}
TrackWavReader::TrackWavReader(TrackWavReader&& other) noexcept
    : fd_(other.fd_),
      samples_(other.samples_),
      consumed_(other.consumed_),
      buffer_(std::move(other.buffer_)),
      pos_(other.pos_),
      filled_(other.filled_) {
  other.fd_ = -1;
}
TrackWavReader::~TrackWavReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<TrackWavReader> TrackWavReader::open(const std::filesystem::path& path) {
  int fd = open_own_file(path, O_RDONLY);
  if (fd < 0) return sys_error();
  auto info = read_wav_info_fd(fd);
  if (!info) {
    ::close(fd);
    return std::unexpected(info.error());
  }
  if (info->bits != 16) {
    ::close(fd);
    return fail(text::kNotPcmWav);
  }
  // refill reads from the current position, which the header check left at 12, so it has to be
  // moved to the first sample.
  if (::lseek(fd, static_cast<off_t>(info->data_offset), SEEK_SET) < 0) {
    int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  // Two bytes make a sample; an odd last byte is left out.
  return TrackWavReader(fd, info->data_bytes / 2);
}

// Asking for 160 with 100 left gives 100, and at the end the answer is 0 without an error.
Result<size_t> TrackWavReader::read(std::span<int16_t> out) {
  const auto want = static_cast<size_t>(std::min<uint64_t>(out.size(), remaining()));
  size_t done = 0;
  while (done < want) {
    // After a successful refill at least one whole sample is buffered, so each pass makes
    // progress.
    if (pos_ + 2 > filled_) {
      if (auto refilled = refill(); !refilled) return std::unexpected(refilled.error());
    }
    const size_t n = std::min((filled_ - pos_) / 2, want - done);
    const uint8_t* at = buffer_.data() + pos_;
    for (size_t i = 0; i < n; ++i) {
      out[done + i] = static_cast<int16_t>(static_cast<uint16_t>(at[2 * i] | (at[2 * i + 1] << 8)));
    }
    pos_ += n * 2;
    consumed_ += n;
    done += n;
  }
  return want;
}

Result<void> TrackWavReader::refill() {
  // At most one byte is left over here, the first half of a sample split by an odd read. It moves
  // to the front so that its second half can follow.
  size_t keep = filled_ - pos_;
  std::memmove(buffer_.data(), buffer_.data() + pos_, keep);
  filled_ = keep;
  pos_ = 0;
  // Bytes of sample data not yet read: with 100 samples, 40 consumed and one byte kept, 60 * 2 - 1
  // = 119. This bound keeps chunks behind the samples from being read as audio.
  uint64_t left_in_file = (samples_ - consumed_) * 2 - keep;
  while (filled_ < 2) {
    size_t room = buffer_.size() - filled_;
    size_t want = left_in_file < room ? static_cast<size_t>(left_in_file) : room;
    // Calling next after the last sample also ends here, so callers watch remaining().
    if (want == 0) return fail(text::kWavTruncated);
    ssize_t n = read_some(fd_, buffer_.data() + filled_, want);
    if (n < 0) return sys_error();
    if (n == 0) return fail(text::kWavTruncated);
    filled_ += static_cast<size_t>(n);
    left_in_file -= static_cast<uint64_t>(n);
  }
  return {};
}

// ---- recovery helpers

Result<void> repair_wav_header(const std::filesystem::path& path) {
  int fd = open_own_file(path, O_WRONLY);
  if (fd < 0) return sys_error();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  auto size = static_cast<uint64_t>(st.st_size);
  // The length check comes first because the subtraction would wrap for a file under 8 bytes. Both
  // sizes assume the 44-byte header of track_wav_header: a file of 32044 bytes gets 32036 and
  // 32000.
  if (size < WAV_HEADER_BYTES || size - 8 > 0xFFFFFFFFull) {
    ::close(fd);
    return fail(size < WAV_HEADER_BYTES ? text::kTrackHeaderIncomplete : text::kTrackTooLarge);
  }
  uint8_t riff[4], data[4];
  put_u32(riff, static_cast<uint32_t>(size - 8));
  put_u32(data, static_cast<uint32_t>(size - 44));
  bool ok = pwrite_fully(fd, riff, 4, 4) && pwrite_fully(fd, data, 4, 40) && ::fdatasync(fd) == 0;
  // Saved before the close, which may change it.
  int err = errno;
  ::close(fd);
  if (!ok) return fail(errno_text(err));
  return {};
}

Result<void> create_empty_track_wav(const std::filesystem::path& path) {
  // A new file under the name, never a write into what was there (which may be a link elsewhere).
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sys_error();
  auto writer = TrackWavWriter::create(path);
  if (!writer) return std::unexpected(writer.error());
  return writer->finish();
}

Result<WavDuration> read_wav_duration(const std::filesystem::path& path) {
  auto info = read_wav_info(path);
  if (!info) return std::unexpected(info.error());
  // Zero values are replaced to avoid dividing by zero. For 96000 bytes of 16-bit mono at 16000 Hz
  // this gives 48000 samples and 3 seconds.
  uint64_t bytes_per_sample = info->bits / 8 == 0 ? 1 : info->bits / 8;
  uint64_t samples = info->data_bytes / bytes_per_sample;
  uint64_t frames = info->channels == 0 ? 0 : samples / info->channels;
  double seconds = static_cast<double>(frames) / static_cast<double>(info->sample_rate == 0 ? 1 : info->sample_rate);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return sys_error();
  auto size = static_cast<uint64_t>(st.st_size);
  // A header-only file is refused, and so is one that announces no samples. The size returned
  // includes the header.
  if (size < WAV_HEADER_BYTES + 1 || !(seconds > 0)) return fail(text::kRecoveredNoSamples);
  return WavDuration{seconds, size};
}

}  // namespace parlune::meeting
