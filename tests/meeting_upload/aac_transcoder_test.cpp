/*
 * Checks the conversion of a meeting WAV to AAC in an MP4 file, from small pure functions up to
 * whole runs. The first tests cover the choice of an encoder format, the wording of errors and the
 * clean-up of Windows paths. The others share a fixture that makes a short WAV with ffmpeg, so
 * ffmpeg and ffprobe must be available to run. They call both the interface with a character
 * buffer and the wrapper that returns a result, and expect a failed run to leave no output behind.
 */
#include "platform/media/aac_transcoder.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace parlune::media;

namespace {

// The lowest score wins. In the first row the mono 44.1 kHz entry scores 28,106,000 and the 48 kHz
// one 32,006,000, while the stereo entry gets 1,000,000,000 on top. That penalty outweighs the
// rate distances here, so a stereo source takes 48 kHz stereo over a mono entry at the target
// rate.
TEST(AacFormatChoice, ScoringTable) {
  struct Case {
    const char* why;
    std::vector<AacCandidate> candidates;
    uint32_t source_channels;
    // An index into `candidates`, or nothing when no entry is usable.
    std::optional<size_t> chosen;
  } cases[] = {
      {"nearest rate wins; stereo carries the channel penalty",
       {{44'100, 1, 12'000}, {48'000, 1, 12'000}, {44'100, 2, 12'000}}, 1, 0},
      {"equal scores: the earliest", {{22'050, 1, 6'000}, {22'050, 1, 6'000}}, 1, 0},
      {"the target itself beats a nearer byte rate elsewhere", {{16'000, 1, 8'000}, {16'000, 1, 6'000}}, 1, 1},
      {"a zero byte rate is never chosen, even alone", {{16'000, 1, 0}}, 1, std::nullopt},
      {"zero rate or channels skipped", {{0, 1, 6'000}, {16'000, 0, 6'000}, {8'000, 1, 6'000}}, 1, 2},
      {"a stereo source prefers stereo", {{16'000, 1, 6'000}, {48'000, 2, 24'000}}, 2, 1},
      {"no candidates", {}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_aac_candidate(c.candidates, c.source_channels), c.chosen) << c.why;
  }
  // Rate distance from 16000 times 1000, plus byte rate distance from 6000, plus the penalty for a
  // channel count that differs from the source: 44100 - 16000 = 28100 and 12000 - 6000 = 6000.
  EXPECT_EQ(score_aac_candidate({44'100, 2, 12'000}, 1), 28'100u * 1'000 + 6'000 + 1'000'000'000);
}

TEST(AacTranscoderText, FailureTexts) {
  // The explicit length carries the zero byte and the text after it into the string; a plain
  // literal would stop there by itself and test nothing. The message has to end at the first zero
  // byte.
  EXPECT_EQ(aac_failure_text(-1, std::string("Reading meeting audio failed (error 0xFFFFFFFF).\0junk", 54)),
            "Reading meeting audio failed (error 0xFFFFFFFF).");
  // An empty or blank buffer gives the code sentence with the result as a signed number.
  EXPECT_EQ(aac_failure_text(static_cast<int32_t>(0xC00D5212u), std::string(512, '\0')),
            "The meeting audio could not be optimized (code -1072868846).");
  EXPECT_EQ(aac_failure_text(-5, "  \t "), "The meeting audio could not be optimized (code -5).");
  // A message is kept as it is, untrimmed.
  EXPECT_EQ(aac_failure_text(-5, " x "), " x ");
}

// The network form needs a rule of its own: taking off just the short prefix would leave a path
// that begins with "UNC". Paths without the prefix come back unchanged.
TEST(AacTranscoderText, VerbatimPrefix) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(\\?\UNC\server\share\a.wav)", R"(\\server\share\a.wav)"},
      {R"(\\?\C:\Users\a.wav)", R"(C:\Users\a.wav)"},
      {"/home/u/a.wav", "/home/u/a.wav"},
      {R"(\\server\share)", R"(\\server\share)"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_verbatim_prefix(c.in), c.out) << c.in;
}

class AacTranscoderFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wav = dir / "m.wav";
    // A fatal failure in `SetUp` keeps the test body from running, so a missing ffmpeg shows up
    // here and not as a transcoder error.
    ASSERT_EQ(upload_test::run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                        "sine=frequency=300:sample_rate=16000:duration=3", "-ac", "1", "-c:a",
                                        "pcm_s16le", "-y", wav.string()}),
              0);
  }
  parlune::test::TempFolder temp{"parlune-aac"};
  // `dir` is initialised from `temp`, and members are set up in the order of their declaration, so
  // `temp` has to stay above it.
  fs::path dir = temp.path(), wav;
};

TEST_F(AacTranscoderFiles, PartialNameStillGivesAnMp4) {
  const fs::path out = dir / "m.v2.upload.partial.mp4";
  char error[AAC_ERROR_CAPACITY];
  // The buffer starts out full of text, so the empty string checked after the run proves that
  // success writes a terminator too.
  std::memset(error, 'x', sizeof error);
  ASSERT_EQ(transcode_wav_to_aac(wav.c_str(), out.c_str(), error, sizeof error), 0);
  EXPECT_EQ(error[0], '\0');
  std::string probe;
  ASSERT_EQ(upload_test::run_program({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of",
                                      "default=nw=1:nk=1", out.string()},
                                     &probe),
            0);
  // ffprobe reports a list of names for this container, so the test searches the text instead of
  // comparing it.
  EXPECT_NE(probe.find("mp4"), std::string::npos);
}

TEST_F(AacTranscoderFiles, FailuresNameTheirStageAndLeaveNoOutput) {
  upload_test::write_sparse(dir / "not-audio.wav", 4'000, "this is no audio at all");
  // Writing into a full device fails once data reaches it, after the output was opened.
  fs::create_symlink("/dev/full", dir / "full.mp4");
  struct Case {
    fs::path input, output;
    // Null where the test leaves the stage open: when a write to the full device fails depends on
    // when buffered data gets there.
    const char* stage;
  } cases[] = {
      {dir / "missing.wav", dir / "a.mp4", aac_stage::OPEN_INPUT},
      {dir / "not-audio.wav", dir / "b.mp4", aac_stage::OPEN_INPUT},
      {wav, dir / "no-such-folder" / "c.mp4", aac_stage::CREATE_OUTPUT},
      {wav, dir / "full.mp4", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto result = run_aac_transcoder(c.input, c.output);
    ASSERT_FALSE(result);
    if (c.stage) {
      EXPECT_TRUE(result.error().starts_with(std::string(c.stage) + " failed (error 0x")) << result.error();
    }
    EXPECT_TRUE(result.error().ends_with(").")) << result.error();
    // `symlink_status` looks at the link itself, so a link left behind counts as output whatever
    // it points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.output))) << "the output must be removed";
  }
  // Removing the output must take away the link and not the device behind it.
  EXPECT_TRUE(fs::exists("/dev/full"));
}

// The input is read only as a WAV: other formats behind a .wav name are refused at the open, and a
// list that names another file is not followed.
TEST_F(AacTranscoderFiles, OnlyAWavIsRead) {
  const fs::path list = dir / "list.wav";
  // The list names the valid WAV of the fixture in the same folder, so a reader that followed it
  // would succeed and the test would notice.
  const std::string concat = "ffconcat version 1.0\nfile m.wav\n";
  upload_test::write_sparse(list, concat.size(), concat);
  const fs::path flac = dir / "flac.wav";
  // Made from the same good recording, so the refusal must come from the format and not from
  // damaged audio.
  ASSERT_EQ(upload_test::run_program({"ffmpeg", "-v", "error", "-i", wav.string(), "-c:a", "flac", "-f", "flac", "-y",
                                      flac.string()}),
            0);
  struct Case {
    const char* why;
    fs::path input;
  } cases[] = {{"a concatenation list naming the meeting WAV", list}, {"FLAC audio named .wav", flac}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const fs::path out = dir / "out.mp4";
    auto result = run_aac_transcoder(c.input, out);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(std::string(aac_stage::OPEN_INPUT) + " failed")) << result.error();
    EXPECT_FALSE(fs::exists(out));
  }
}

// The return value alone has to report the failure when there is no buffer. A buffer of one byte
// has room for the terminator and nothing else, so the text is cut to an empty string.
TEST_F(AacTranscoderFiles, NoErrorBufferIsAllowed) {
  EXPECT_NE(transcode_wav_to_aac((dir / "missing.wav").c_str(), (dir / "x.mp4").c_str(), nullptr, 0), 0);
  char one[1] = {'x'};
  EXPECT_NE(transcode_wav_to_aac((dir / "missing.wav").c_str(), (dir / "x.mp4").c_str(), one, 1), 0);
  EXPECT_EQ(one[0], '\0');
}

}  // namespace
