// Mixing two tracks, the half-second source activity and its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "meeting_capture/mixing.h"
#include "meeting_capture/meeting_texts.h"
#include "meeting_capture/track_wav.h"
#include "test_support.h"

namespace parlune::meeting {
namespace {

using testing::TempFolder;

TEST(Activity, WindowsAreClassifiedByTheirLevels) {
  struct Case {
    double m, c;
    char bin;
  } cases[] = {{0.02, 0.004, 'm'}, {0.02, 0.006, 'b'}, {0.01, 0.001, '0'}, {0.004, 0.02, 's'},
               {0.015, 0.0, 'm'},  {0.0, 0.015, 's'},  {0.0149, 0.0149, '0'}, {0.5, 0.5, 'b'}};
  for (const auto& c : cases) EXPECT_EQ(classify_activity_window(c.m, c.c), c.bin) << c.m << " " << c.c;
}

struct Mixed {
  Result<MixOutcome> outcome;
  std::vector<int16_t> samples;
  std::optional<std::string> activity;
};

Mixed mix(const TempFolder& dir, const std::vector<int16_t>& mic, const std::vector<int16_t>& sys) {
  testing::write_bytes(dir / "m.wav", testing::track_file_bytes(mic));
  testing::write_bytes(dir / "s.wav", testing::track_file_bytes(sys));
  Mixed out{mix_meeting_tracks(dir / "m.wav", dir / "s.wav", dir / "out.wav"), {}, std::nullopt};
  out.samples = testing::samples_after_header(dir / "out.wav");
  if (std::filesystem::exists(dir / "out.sources.json")) out.activity = testing::read_bytes(dir / "out.sources.json");
  return out;
}

int16_t gain(int16_t a, int16_t b) {
  float v = 0.72f * (b / 32767.0f) + 0.72f * (a / 32767.0f);
  v = std::fmax(-1.0f, std::fmin(1.0f, v));
  return static_cast<int16_t>(std::round(v * 32767.0f));
}

TEST(Mix, SamplesCombineAsSpecifiedAtTheEdges) {
  struct Case {
    const char* name;
    std::vector<int16_t> mic, sys, expected;
  } cases[] = {
      {"both present are scaled by 0.72", {10000, -20000}, {5000, 3000}, {gain(10000, 5000), gain(-20000, 3000)}},
      {"the longer track passes at full level", {1000}, {2000, 3000, -4000}, {gain(1000, 2000), 3000, -4000}},
      {"full scale of one sign clamps to 32767", {32767}, {32767}, {32767}},
      {"full negative clamps to -32767", {-32768}, {-32768}, {-32767}},
      {"a lone -32768 is written as -32767", {}, {-32768}, {-32767}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    auto m = mix(dir, c.mic, c.sys);
    ASSERT_TRUE(m.outcome) << m.outcome.error();
    EXPECT_EQ(m.samples, c.expected);
    EXPECT_DOUBLE_EQ(m.outcome->seconds, c.expected.size() / 16000.0);
    EXPECT_EQ(m.outcome->bytes, 44 + 2 * c.expected.size());
    auto bytes = testing::read_bytes(dir / "out.wav");
    EXPECT_EQ(bytes, testing::track_file_bytes(c.expected)) << "the mix has the track format";
  }
}

// Tracks longer than the mix's blocks and the reader's buffer, of unequal lengths, and every 16-bit
// value passing through alone: each output sample follows the sample rule.
TEST(Mix, LongTracksOfUnequalLengthFollowTheRuleAtEverySample) {
  struct Case {
    const char* name;
    size_t mic, sys;
  } cases[] = {{"microphone longer", 70001, 40123}, {"computer audio longer", 8000, 98765}, {"equal", 24000, 24000}};
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<int16_t>(state >> 16);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> mic(c.mic), sys(c.sys);
    for (auto& v : mic) v = next();
    for (auto& v : sys) v = next();
    std::vector<int16_t> expected(std::max(c.mic, c.sys));
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i < c.mic && i < c.sys) {
        expected[i] = gain(mic[i], sys[i]);
      } else {
        const int16_t alone = i < c.mic ? mic[i] : sys[i];
        expected[i] = static_cast<int16_t>(std::round(std::fmax(-1.0f, alone / 32767.0f) * 32767.0f));
      }
    }
    TempFolder dir;
    auto m = mix(dir, mic, sys);
    ASSERT_TRUE(m.outcome) << m.outcome.error();
    EXPECT_EQ(m.samples, expected);
  }
  std::vector<int16_t> every(65536);
  for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<int16_t>(static_cast<int32_t>(i) - 32768);
  TempFolder dir;
  auto alone = mix(dir, {}, every);
  ASSERT_TRUE(alone.outcome) << alone.outcome.error();
  every[0] = -32767;  // -32768 is clamped
  EXPECT_EQ(alone.samples, every) << "a lone track passes unchanged";
}

TEST(Mix, ActivityHasOneBinPerHalfSecondAndALastPartialOne) {
  TempFolder dir;
  // 10 s: microphone speaks in the first second, computer audio from 5 s, both in the last second.
  std::vector<int16_t> mic(160000, 0), sys(160000, 0);
  for (size_t i = 0; i < 16000; ++i) mic[i] = 3000;
  for (size_t i = 80000; i < 160000; ++i) sys[i] = 3000;
  for (size_t i = 144000; i < 160000; ++i) mic[i] = 3000;
  auto m = mix(dir, mic, sys);
  ASSERT_TRUE(m.outcome);
  EXPECT_EQ(m.activity, R"({"version":1,"windowMs":500,"bins":"mm00000000ssssssssbb"})");
  // One sample more makes a 21st bin judged on that sample alone.
  TempFolder dir2;
  mic.push_back(3000);
  sys.push_back(0);
  auto m2 = mix(dir2, mic, sys);
  EXPECT_EQ(m2.activity, R"({"version":1,"windowMs":500,"bins":"mm00000000ssssssssbbm"})");
  auto read = read_source_activity(dir2 / "out.wav", m2.outcome->seconds);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bins, "mm00000000ssssssssbbm");
}

TEST(Mix, EmptyTracksFailAndWriteNoActivity) {
  TempFolder dir;
  auto m = mix(dir, {}, {});
  ASSERT_FALSE(m.outcome);
  EXPECT_EQ(m.outcome.error(), text::kNothingCaptured);
  EXPECT_FALSE(m.activity);
  EXPECT_EQ(testing::read_bytes(dir / "out.wav"), testing::track_file_bytes({}));
}

TEST(Mix, UnreadableInputsAndOutputsFailWithTheirText) {
  TempFolder dir;
  testing::write_bytes(dir / "m.wav", testing::track_file_bytes({1, 2}));
  testing::write_bytes(dir / "short.wav", testing::track_file_bytes({1, 2, 3}).substr(0, 48));  // announces 6 bytes, holds 4
  testing::write_bytes(dir / "junk.wav", "not a wav file at all, not at all....................");
  std::filesystem::create_symlink("/dev/full", dir / "full.wav");
  struct Case {
    std::string mic, sys, out, error;
  } cases[] = {
      {"m.wav", "absent.wav", "o.wav", "No such file or directory"},
      {"junk.wav", "m.wav", "o.wav", text::kNotWav},
      {"m.wav", "short.wav", "o.wav", text::kWavTruncated},
      {"m.wav", "m.wav", "full.wav", "No space left on device"},
  };
  for (const auto& c : cases) {
    auto outcome = mix_meeting_tracks(dir / c.mic, dir / c.sys, dir / c.out);
    ASSERT_FALSE(outcome) << c.mic << " " << c.sys;
    EXPECT_EQ(outcome.error(), c.error);
  }
}

TEST(Activity, StoredFilesAreReadOnlyWhenConsistent) {
  struct Case {
    const char* name;
    std::string body;
    double duration;
    bool accepted;
  } cases[] = {
      {"valid", R"({"version":1,"windowMs":500,"bins":"0bms"})", 2.0, true},
      {"other keys are ignored", R"({"x":[1],"version":1,"windowMs":500,"bins":"0"})", 0.5, true},
      {"white space around", " {\"version\":1,\"windowMs\":500,\"bins\":\"00\"}\n", 1.0, true},
      {"22 bins for 10 s", R"({"version":1,"windowMs":500,"bins":")" + std::string(22, 'm') + "\"}", 10.0, true},
      {"23 bins for 10 s", R"({"version":1,"windowMs":500,"bins":")" + std::string(23, 'm') + "\"}", 10.0, false},
      {"version 2", R"({"version":2,"windowMs":500,"bins":"0"})", 0.5, false},
      {"window 250", R"({"version":1,"windowMs":250,"bins":"0"})", 0.5, false},
      {"a foreign bin code", R"({"version":1,"windowMs":500,"bins":"0x"})", 1.0, false},
      {"no bins", R"({"version":1,"windowMs":500,"bins":""})", 0.0, false},
      {"missing key", R"({"version":1,"bins":"0"})", 0.5, false},
      {"repeated key", R"({"version":1,"version":1,"windowMs":500,"bins":"0"})", 0.5, false},
      {"version as text", R"({"version":"1","windowMs":500,"bins":"0"})", 0.5, false},
      {"version as float", R"({"version":1.0,"windowMs":500,"bins":"0"})", 0.5, false},
      {"trailing text", R"({"version":1,"windowMs":500,"bins":"0"} x)", 0.5, false},
      {"not an object", R"(["0"])", 0.5, false},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    testing::write_bytes(dir / "m.sources.json", c.body);
    EXPECT_EQ(read_source_activity(dir / "m.wav", c.duration).has_value(), c.accepted) << c.name;
  }
  TempFolder dir;
  EXPECT_FALSE(read_source_activity(dir / "m.wav", 1.0)) << "no file";
  std::string big = R"({"version":1,"windowMs":500,"bins":"0"})" + std::string(173001, ' ');
  testing::write_bytes(dir / "m.sources.json", big);
  EXPECT_FALSE(read_source_activity(dir / "m.wav", 0.5)) << "173001 bytes or more are refused";
}

TEST(CaptureResult, JsonKeepsTheKeyOrderAndShortFloats) {
  MeetingCaptureResult r;
  r.id = "abc";
  r.path = "/x/abc.wav";
  r.duration_seconds = 1.5;
  r.bytes = 48044;
  r.warnings = {"w1"};
  r.microphone_peak = 0.1f;
  r.system_audio_peak = 0;
  r.recording_started_at_epoch_ms = 1000;
  r.recording_ended_at_epoch_ms = 2500;
  r.source_activity = SourceActivity{1, 500, "mm0"};
  EXPECT_EQ(to_json(r).dump(),
            R"({"id":"abc","path":"/x/abc.wav","durationSeconds":1.5,"bytes":48044,"mimeType":"audio/wav",)"
            R"("warnings":["w1"],"microphonePeak":0.1,"systemAudioPeak":0.0,"recordingStartedAtEpochMs":1000,)"
            R"("recordingEndedAtEpochMs":2500,"recordingTimeSource":"capture",)"
            R"("sourceActivity":{"version":1,"windowMs":500,"bins":"mm0"}})");
  r.source_activity.reset();
  EXPECT_TRUE(to_json(r)["sourceActivity"].is_null());
}

// GTK takes the user's locale at start; with a comma as the decimal mark the peaks must still come out.
TEST(CaptureResult, PeaksKeepTheirValueUnderACommaDecimalLocale) {
  const char* locales = std::getenv("PARLUNE_TEST_LOCPATH");
  ASSERT_NE(locales, nullptr) << "the test environment generates de_DE.UTF-8 and names its folder here";
  ::setenv("LOCPATH", locales, 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "no de_DE.UTF-8 under " << locales;
  ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
  MeetingCaptureResult r;
  r.microphone_peak = 0.25f;
  r.system_audio_peak = 0.1f;
  const Json j = to_json(r);
  const std::string text = j.dump();
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(j["microphonePeak"].get<double>(), 0.25);
  EXPECT_EQ(j["systemAudioPeak"].get<double>(), 0.1);
  EXPECT_NE(text.find(R"("microphonePeak":0.25,"systemAudioPeak":0.1,)"), std::string::npos) << text;
}

TEST(CaptureResult, RoundingSaturates) {
  EXPECT_EQ(round_saturating_u64(12345.6), 12346u);
  EXPECT_EQ(round_saturating_u64(2.5), 3u);
  EXPECT_EQ(round_saturating_u64(-4.0), 0u);
  EXPECT_EQ(round_saturating_u64(std::nan("")), 0u);
  EXPECT_EQ(round_saturating_u64(1e30), UINT64_MAX);
}

}  // namespace
}  // namespace parlune::meeting
