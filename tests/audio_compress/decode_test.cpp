// Decoding through the whole compressor: formats, rates, channel counts, damaged and hostile files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "audio_compress/compress_driver.h"
#include "audio_compress/texts.h"
#include "../support/audio_compare.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
using namespace parlune::audio_compress;
using namespace testing_support;

const std::string kUnsupported = text::kUnsupportedFormat;

struct Compressed {
  parlune::Result<std::vector<FinishedPart>> parts;
  uint64_t samples = 0;  // 16 kHz samples over all parts
};

Compressed compress(const fs::path& source, const fs::path& base, std::optional<std::string> hint = std::nullopt) {
  CompressionOptions options;
  options.max_part_bytes = 45'000'000;
  options.extension_hint = std::move(hint);
  std::atomic<bool> cancel{false};
  Compressed c{compress_audio_to_opus_parts(source, base, options, cancel, nullptr), 0};
  if (c.parts) {
    for (const auto& p : *c.parts) c.samples += static_cast<uint64_t>(std::llround(p.seconds * 16000.0));
  }
  return c;
}

uint64_t wav_frames(const fs::path& wav) {
  std::string out;
  EXPECT_EQ(sh("soxi -s '" + wav.string() + "'", &out), 0) << out;
  return std::stoull(out);
}

// A 16-bit tone WAV made by sox; the source of the encoded fixtures.
fs::path tone_wav(uint32_t rate, int channels, const std::string& seconds) {
  std::string name = "tone-" + std::to_string(rate) + "-" + std::to_string(channels) + "-" + seconds + ".wav";
  return Fixtures::get().make(name, sox_tone(rate, channels, seconds));
}

fs::path encode(const fs::path& wav, const std::string& name, const std::string& codec_args) {
  return Fixtures::get().make(name, "ffmpeg -v error -y -i '" + wav.string() + "' " + codec_args + " {out}");
}

// Every format the compressor reads, at the rates and channel counts that matter: the number of
// 16 kHz samples is exactly what the input length gives (formats with gapless information included);
// codecs that pad to whole blocks without declaring it may add up to one block.
TEST(Decode, DurationsAcrossFormatsRatesAndChannels) {
  struct Case {
    uint32_t rate;
    int channels;
    const char* format;  // file extension
    const char* codec_args;
    uint64_t slack_frames;  // frames of block padding the container cannot declare
  } cases[] = {
      {8000, 1, "wav", nullptr, 0},
      {8000, 2, "mp3", "-c:a libmp3lame -b:a 32k", 0},
      {22050, 1, "mp3", "-c:a libmp3lame -b:a 48k", 0},
      {22050, 2, "wav", nullptr, 0},
      {44100, 1, "flac", "-c:a flac", 0},
      {44100, 2, "mp3", "-c:a libmp3lame -b:a 64k", 0},
      {44100, 2, "m4a", "-c:a aac -b:a 64k", 1024},
      {44100, 2, "alac.m4a", "-c:a alac", 0},
      {48000, 1, "ogg", "-c:a libvorbis", 0},
      {48000, 2, "opus", "-c:a libopus -b:a 32k", 0},
      {48000, 2, "webm", "-c:a libopus -b:a 32k", 0},
      {48000, 1, "mkv", "-c:a flac", 0},
      {48000, 2, "wav", nullptr, 0},
      {96000, 1, "wav", nullptr, 0},
      {96000, 2, "flac", "-c:a flac", 0},
      {16000, 1, "wav", nullptr, 0},
      {11111, 1, "wav", nullptr, 0},  // odd rate: the resampler tail must not be lost
      {11111, 2, "adpcm.wav", "-c:a adpcm_ima_wav", 2048},
      {1000, 1, "wav", nullptr, 0},
      {768000, 1, "wav", nullptr, 0},
  };
  TempFolder out;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " + c.format);
    fs::path wav = tone_wav(c.rate, c.channels, "2.345");
    fs::path source = c.codec_args ? encode(wav, "enc" + std::to_string(n) + "." + c.format, c.codec_args) : wav;
    const uint64_t frames = wav_frames(wav);
    const uint64_t expected = expected_samples(frames, c.rate);
    fs::path base = out.path() / ("c" + std::to_string(n++));
    auto result = compress(source, base);
    ASSERT_TRUE(result.parts) << result.parts.error();
    ASSERT_EQ(result.parts->size(), 1u);
    if (c.slack_frames == 0) {
      EXPECT_EQ(result.samples, expected);
    } else {
      EXPECT_GE(result.samples, expected);
      EXPECT_LE(result.samples, expected + expected_samples(c.slack_frames, c.rate));
    }
    // The part holds the audio, and a decoder returns exactly the samples it claims.
    auto decoded = opusdec_samples(result.parts->front().path);
    EXPECT_EQ(decoded.size(), result.samples);
    EXPECT_NEAR(rms(decoded, 1600, decoded.size() - 1600), 0.5 / std::sqrt(2.0), 0.08);
  }
}

// Speech (espeak-ng speaks at 22.05 kHz) keeps its length, its loud and quiet stretches and their
// timing.
TEST(Decode, SpeechKeepsLengthEnvelopeAndTiming) {
  fs::path wav = Fixtures::get().make("speech.wav", "espeak-ng -w {out} 'Parlune turns speech into text. It also "
                                                    "imports audio files.'");
  TempFolder out;
  auto result = compress(wav, out.path() / "s");
  ASSERT_TRUE(result.parts) << result.parts.error();
  EXPECT_EQ(result.samples, expected_samples(wav_frames(wav), 22050));
  auto match = parlune::test::compare_recordings(wav.string(), result.parts->front().path.string(), 200);
  EXPECT_GT(match.correlation, 0.95);
  EXPECT_EQ(match.lag_ms, 0.0);
}

// A file cut short decodes what can be read; a moov atom at the end of an M4A is found.
TEST(Decode, TruncatedFilesAndMoovAtEnd) {
  fs::path wav = tone_wav(44100, 2, "6");
  struct Case {
    const char* name;
    fs::path source;
    double keep;  // share of the file kept
  } cases[] = {
      {"mp3", encode(wav, "long.mp3", "-c:a libmp3lame -b:a 64k"), 0.5},
      {"flac", encode(wav, "long.flac", "-c:a flac"), 0.5},
      {"wav", wav, 0.5},
      {"m4a moov at end", encode(wav, "long.m4a", "-c:a aac -b:a 64k"), 1.0},
  };
  TempFolder out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path source = c.source;
    if (c.keep < 1.0) {
      source = out.path() / ("cut-" + c.source.filename().string());
      std::string data = read_file(c.source);
      write_file(source, data.substr(0, static_cast<size_t>(data.size() * c.keep)));
    } else {
      std::string data = read_file(source);
      ASSERT_LT(data.find("mdat"), data.find("moov")) << "fixture must have its moov at the end";
    }
    auto result = compress(source, out.path() / ("t-" + std::string(c.name)));
    ASSERT_TRUE(result.parts) << result.parts.error();
    const double seconds = double(result.samples) / 16000.0;
    EXPECT_GT(seconds, 6.0 * c.keep - 0.6);
    EXPECT_LT(seconds, 6.0 * c.keep + 0.1);
  }
}

// WAV files made byte by byte: formats sox would not write.
std::string wav_bytes(uint32_t rate, uint16_t channels, uint16_t format, uint16_t bits, const std::string& data) {
  auto u16 = [](uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
  auto u32 = [&](uint32_t v) { return u16(uint16_t(v & 0xffff)) + u16(uint16_t(v >> 16)); };
  uint16_t block = uint16_t(channels * bits / 8);
  std::string fmt = u16(format) + u16(channels) + u32(rate) + u32(rate * block) + u16(block) + u16(bits);
  std::string body = "WAVE" + std::string("fmt ") + u32(uint32_t(fmt.size())) + fmt + "data" +
                     u32(uint32_t(data.size())) + data;
  return "RIFF" + u32(uint32_t(body.size())) + body;
}

std::string float_samples(const std::vector<float>& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(float));
}

std::vector<float> float_tone(uint32_t rate, double seconds, int channels) {
  std::vector<float> s;
  for (size_t i = 0; i < size_t(rate * seconds); ++i) {
    for (int c = 0; c < channels; ++c) s.push_back(float(0.5 * std::sin(2 * M_PI * 440.0 * double(i) / rate)));
  }
  return s;
}

// Files that are not audio, or not audio this program reads, get the format sentence and leave no
// output; cancelling sounds out; samples that are no numbers do not spoil the rest of the audio.
TEST(Decode, HostileAndOddInputs) {
  TempFolder dir;
  fs::path wav = tone_wav(44100, 1, "1");
  auto put = [&](const std::string& name, const std::string& data) {
    fs::path p = dir.path() / name;
    write_file(p, data);
    return p;
  };
  std::string random;
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) random += char((x = x * 1103515245 + 12345) >> 24);
  struct Case {
    const char* name;
    fs::path source;
    std::string error;
  } cases[] = {
      {"zero-length file", put("empty.mp3", ""), kUnsupported},
      {"random bytes", put("random.mp3", random), kUnsupported},
      {"HLS playlist naming a real file", put("list.m3u8", "#EXTM3U\n#EXTINF:1,\n" + wav.string() + "\n"),
       kUnsupported},
      {"concatenation script", put("list.ffconcat", "ffconcat version 1.0\nfile '" + wav.string() + "'\n"),
       kUnsupported},
      {"plain playlist", put("list.m3u", wav.string() + "\n"), kUnsupported},
      {"text file", put("notes.wav", "just some words, not audio at all\n"), kUnsupported},
      {"AIFF (not an allowed container)", Fixtures::get().make("tone.aiff", sox_tone(16000, 1, "1")), kUnsupported},
      {"rate below 1000 Hz", put("slow.wav", wav_bytes(999, 1, 3, 32, float_samples(float_tone(999, 1, 1)))),
       kUnsupported},
      {"rate above 768000 Hz",
       put("fast.wav", wav_bytes(800000, 1, 3, 32, float_samples(float_tone(800000, 0.1, 1)))), kUnsupported},
      {"1000 channels", put("wide.wav", wav_bytes(16000, 1000, 1, 16, std::string(1000 * 2 * 100, '\0'))),
       kUnsupported},
      {"no audio frames", put("nothing.wav", wav_bytes(16000, 1, 1, 16, "")), text::kNoReadableAudio},
      {"missing file", dir.path() / "gone.mp3", "Could not open the audio file: No such file or directory"},
  };
  // The library's own log stays silent: error output is caught while the cases run.
  fs::path log = dir.path() / "stderr.txt";
  int saved = dup(2);
  int capture = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(capture, 0);
  dup2(capture, 2);
  ::close(capture);
  struct Restore {
    int fd;
    ~Restore() {
      dup2(fd, 2);
      ::close(fd);
    }
  } restore{saved};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path base = dir.path() / "out";
    auto result = compress(c.source, base);
    ASSERT_FALSE(result.parts);
    EXPECT_EQ(result.parts.error(), c.error);
    for (const auto& e : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(e.path().string().find("out.part"), std::string::npos) << e.path();
    }
  }
  EXPECT_EQ(read_file(log), "");
}

TEST(Decode, OppositePhaseStereoIsSilence) {
  fs::path source = Fixtures::get().make(
      "antiphase.wav", "sox -n -r 44100 -c 2 -b 16 {out} synth 2 sine 440 vol 0.5 remix 1 1v-1");
  TempFolder out;
  auto result = compress(source, out.path() / "a");
  ASSERT_TRUE(result.parts) << result.parts.error();
  EXPECT_EQ(result.samples, 32000u);
  auto decoded = opusdec_samples(result.parts->front().path);
  EXPECT_LT(rms(decoded, 0, decoded.size()), 0.001);
}

// A float source with NaN and infinite samples: those become silence, the tone around them stays.
TEST(Decode, NonFiniteSamplesDoNotSpoilTheAudio) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto samples = float_tone(44100, 3, 2);
  for (size_t i = 4410; i < samples.size(); i += 9973) samples[i] = (i / 9973) % 2 ? nan : inf;
  samples[7] = -inf;
  samples[8] = 3.0e38f;  // with its neighbour 3e38 the sum overflows
  samples[9] = 3.0e38f;
  TempFolder dir;
  fs::path source = dir.path() / "nan.wav";
  write_file(source, wav_bytes(44100, 2, 3, 32, float_samples(samples)));
  auto result = compress(source, dir.path() / "n");
  ASSERT_TRUE(result.parts) << result.parts.error();
  EXPECT_EQ(result.samples, 48000u);
  auto decoded = opusdec_samples(result.parts->front().path);
  // A NaN that reached the resampler would spoil whole blocks around it: look at every 100 ms.
  for (size_t w = 1600; w + 3200 <= decoded.size(); w += 1600) {
    EXPECT_NEAR(rms(decoded, w, w + 1600), 0.5 / std::sqrt(2.0), 0.02) << "at sample " << w;
  }
}

}  // namespace
