#include "audio_compress/ogg_opus_writer.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cerrno>
#include <cmath>

#include "audio_compress/texts.h"
#include "common/build_settings.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
using namespace parlune::audio_compress;
using namespace testing_support;

std::vector<float> tone(uint64_t n) {
  std::vector<float> s(n);
  for (uint64_t i = 0; i < n; ++i) s[i] = 0.4f * std::sin(2.0 * M_PI * 440.0 * double(i) / 16000.0);
  return s;
}

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

class WriterLayout : public ::testing::TestWithParam<uint64_t> {};

// Every page of a finished part: headers alone on their pages, fifty packets per audio page with the
// running granule position, the end-of-stream page with samples × 3 + pre-skip; decoders give back
// exactly the samples written.
TEST_P(WriterLayout, PagesGranulesAndHeaders) {
  const uint64_t n = GetParam();
  TempFolder dir;
  fs::path path = dir.path() / "p.partial.ogg";
  const uint32_t serial = kSerialBase + 7;
  auto opened = open_opus_part(path, 16000, serial);
  ASSERT_TRUE(opened) << opened.error();
  const uint64_t pre_skip = (*opened)->pre_skip();
  ASSERT_GT(pre_skip, 0u);
  ASSERT_EQ(pre_skip % 3, 0u);
  auto samples = tone(n);
  // Appended in uneven runs, so frames straddle calls.
  for (uint64_t i = 0; i < n;) {
    uint64_t run = std::min<uint64_t>(n - i, 1 + (i * 7919) % 701);
    ASSERT_TRUE(append_samples(**opened, std::span(samples.data() + i, run)));
    i += run;
  }
  auto finished = finish_opus_part(std::move(*opened));
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->path, path);
  EXPECT_EQ(finished->bytes, fs::file_size(path));
  EXPECT_DOUBLE_EQ(finished->seconds, double(n) / 16000.0);

  auto pages = read_ogg_pages(path);
  ASSERT_GE(pages.size(), 3u);
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].serial, serial) << "page " << i;
    EXPECT_EQ(pages[i].sequence, i) << "page " << i;
    EXPECT_FALSE(pages[i].continues_packet) << "page " << i;
    EXPECT_EQ(pages[i].flags & 0x01, 0) << "no page continues a packet, page " << i;
  }
  // Identification header.
  EXPECT_EQ(pages[0].flags, 0x02);
  EXPECT_EQ(pages[0].granule, 0);
  ASSERT_EQ(pages[0].packets.size(), 1u);
  std::string head("OpusHead\x01\x01", 10);
  head += char(pre_skip & 0xff);
  head += char(pre_skip >> 8);
  head += std::string("\x80\x3e\x00\x00\x00\x00\x00", 7);
  EXPECT_EQ(pages[0].packets[0], head);
  // Comment header.
  EXPECT_EQ(pages[1].flags, 0x00);
  EXPECT_EQ(pages[1].granule, 0);
  ASSERT_EQ(pages[1].packets.size(), 1u);
  const std::string& tags = pages[1].packets[0];
  const std::string vendor = std::string("Parlune ") + parlune::build::version() + " (libopus " + opus_get_version_string() + ")";
  ASSERT_EQ(tags.size(), 8 + 4 + vendor.size() + 4);
  EXPECT_EQ(tags.substr(0, 8), "OpusTags");
  EXPECT_EQ(le32(tags, 8), vendor.size());
  EXPECT_EQ(tags.substr(12, vendor.size()), vendor);
  EXPECT_EQ(le32(tags, 12 + vendor.size()), 0u);
  EXPECT_EQ(opus_vendor_string(), vendor);

  // Audio pages.
  const uint64_t target = 3 * n + pre_skip;
  const uint64_t packets = std::max<uint64_t>(n / 320 + 1, (target + 959) / 960);
  uint64_t seen = 0;
  for (size_t i = 2; i < pages.size(); ++i) {
    const bool last = i + 1 == pages.size();
    seen += pages[i].packets.size();
    if (!last) {
      EXPECT_EQ(pages[i].packets.size(), 50u) << "page " << i;
      EXPECT_EQ(pages[i].flags, 0x00) << "page " << i;
      EXPECT_EQ(pages[i].granule, int64_t(seen * 960)) << "page " << i;
    } else {
      EXPECT_EQ(pages[i].flags, 0x04);
      EXPECT_GE(pages[i].packets.size(), 1u);
      EXPECT_LE(pages[i].packets.size(), 50u);
      EXPECT_EQ(pages[i].granule, int64_t(target));
      EXPECT_LE(target, seen * 960);
    }
  }
  EXPECT_EQ(seen, packets);

  EXPECT_EQ(opusdec_samples(path).size(), n);
  std::string info;
  EXPECT_EQ(sh("opusinfo '" + path.string() + "'", &info), 0) << info;
  EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
  EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
}

INSTANTIATE_TEST_SUITE_P(SampleCounts, WriterLayout, ::testing::Values(0, 1, 319, 320, 16000, 16001, 48007));

// The decoded audio is the audio written, not just the right length.
TEST(OggOpusWriter, DecodedAudioFollowsTheInput) {
  TempFolder dir;
  fs::path path = dir.path() / "p.ogg";
  auto writer = open_opus_part(path, 24000, kSerialBase);
  ASSERT_TRUE(writer);
  std::vector<float> input(32000, 0.0f);
  auto t = tone(16000);
  std::copy(t.begin(), t.end(), input.begin() + 16000);  // 1 s silence, then 1 s tone
  ASSERT_TRUE(append_samples(**writer, input));
  auto finished = finish_opus_part(std::move(*writer));
  ASSERT_TRUE(finished);
  auto out = opusdec_samples(path);
  ASSERT_EQ(out.size(), 32000u);
  EXPECT_LT(rms(out, 0, 15000), 0.01);
  EXPECT_NEAR(rms(out, 17000, 31000), 0.4 / std::sqrt(2.0), 0.06);
}

TEST(OggOpusWriter, BitrateLimitsAreAccepted) {
  TempFolder dir;
  for (uint32_t bitrate : {8000u, 24000u}) {
    fs::path path = dir.path() / ("b" + std::to_string(bitrate) + ".ogg");
    auto writer = open_opus_part(path, bitrate, kSerialBase);
    ASSERT_TRUE(writer) << bitrate << ": " << writer.error();
    auto t = tone(16000 * 4);
    ASSERT_TRUE(append_samples(**writer, t));
    auto finished = finish_opus_part(std::move(*writer));
    ASSERT_TRUE(finished);
    // Four seconds: the file size follows the bitrate (headers aside).
    EXPECT_LT(finished->bytes, bitrate / 8 * 4 * 1.5 + 1000) << bitrate;
  }
}

// File operations that fail from a chosen call on.
struct FailingOps : parlune::FileOps {
  enum Step { Open, Write, Close } step;
  int fail_at;  // number of the write call that fails (from 1)
  mutable int writes = 0;
  FailingOps(Step s, int at = 1) : step(s), fail_at(at) {}
  int open_write(const fs::path& p, int mode) const override {
    if (step == Open) return errno = EACCES, -1;
    return FileOps::open_write(p, mode);
  }
  bool write_all(int fd, std::span<const char> d) const override {
    if (step == Write && ++writes >= fail_at) return errno = ENOSPC, false;
    return FileOps::write_all(fd, d);
  }
  bool close(int fd) const override {
    if (step == Close) {
      FileOps::close(fd);
      return errno = EIO, false;
    }
    return FileOps::close(fd);
  }
};

// Each file failure gives its text; the writer never deletes the file it created.
TEST(OggOpusWriter, FileFailures) {
  struct Case {
    const char* name;
    FailingOps ops;
    uint64_t samples;
    const char* open_error;    // expected from open_opus_part, or null
    const char* append_error;  // expected from append_samples, or null
    const char* finish_error;  // expected from finish_opus_part, or null
  } cases[] = {
      {"cannot create", FailingOps(FailingOps::Open), 0, "Could not write the compressed audio: Permission denied",
       nullptr, nullptr},
      // The header pages fit the 8 KiB buffer: the first write is the final write-out.
      {"disk full at the end", FailingOps(FailingOps::Write, 1), 320 * 10, nullptr, nullptr,
       "Could not write the compressed audio: No space left on device"},
      // A long part overflows the buffer while packets are written.
      {"disk full while writing", FailingOps(FailingOps::Write, 1), 16000 * 120, nullptr,
       "Could not write the compressed audio: No space left on device", nullptr},
      {"close fails", FailingOps(FailingOps::Close), 320, nullptr, nullptr,
       "Could not write the compressed audio: Input/output error"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    fs::path path = dir.path() / "p.partial.ogg";
    auto writer = open_opus_part(path, 16000, kSerialBase, c.ops);
    if (c.open_error) {
      ASSERT_FALSE(writer);
      EXPECT_EQ(writer.error(), c.open_error);
      EXPECT_FALSE(fs::exists(path));
      continue;
    }
    ASSERT_TRUE(writer) << writer.error();
    auto t = tone(c.samples);
    auto appended = append_samples(**writer, t);
    if (c.append_error) {
      ASSERT_FALSE(appended);
      EXPECT_EQ(appended.error(), c.append_error);
      writer->reset();
      EXPECT_TRUE(fs::exists(path));
      continue;
    }
    ASSERT_TRUE(appended) << appended.error();
    auto finished = finish_opus_part(std::move(*writer));
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), c.finish_error);
    EXPECT_TRUE(fs::exists(path));
  }
}

// A writer dropped before it is finished leaves its pages so far on disk, without an end of stream.
TEST(OggOpusWriter, DroppedWriterLeavesUnfinishedFile) {
  TempFolder dir;
  fs::path path = dir.path() / "p.partial.ogg";
  {
    auto writer = open_opus_part(path, 16000, kSerialBase);
    ASSERT_TRUE(writer);
    auto t = tone(16000 * 3);
    ASSERT_TRUE(append_samples(**writer, t));
  }
  auto pages = read_ogg_pages(path);
  ASSERT_EQ(pages.size(), 5u);  // two headers and three full seconds
  for (const auto& p : pages) EXPECT_EQ(p.flags & 0x04, 0);
}

}  // namespace
