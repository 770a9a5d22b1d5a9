// The decode loop and the part sink over a scripted reader, which stands for the decoding library
// where a real file cannot produce the case (packets of other tracks, library errors, a rate change).
#include "audio_compress/decode_loop.h"

#include <gtest/gtest.h>

#include <functional>

#include "audio_compress/texts.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
using namespace parlune::audio_compress;
using parlune::media::DecodedBlock;
using parlune::media::ReadStep;
using namespace testing_support;

struct Step {
  ReadStep::Kind kind = ReadStep::Audio;
  uint32_t rate = 16000;
  uint32_t channels = 1;
  size_t frames = 0;
  std::vector<float> frame;  // one frame's channel values, repeated; empty: 0.25 in every channel
  std::string text;
};

class ScriptedReader : public parlune::media::AudioReader {
 public:
  ScriptedReader(uint32_t rate, std::vector<Step> steps) : steps_(std::move(steps)) { track_.sample_rate = rate; }
  const parlune::media::AudioTrack& track() const override { return track_; }
  ReadStep next(DecodedBlock& block) override {
    ++calls;
    if (on_next) on_next(calls);
    if (at_ == steps_.size()) return {ReadStep::End, {}};
    const Step& s = steps_[at_++];
    if (s.kind != ReadStep::Audio) return {s.kind, s.text};
    block.sample_rate = s.rate;
    block.channels = s.channels;
    block.frames = s.frames;
    block.samples.resize(s.frames * s.channels);
    for (size_t i = 0; i < s.frames; ++i) {
      for (uint32_t c = 0; c < s.channels; ++c) block.samples[i * s.channels + c] = s.frame.empty() ? 0.25f : s.frame[c];
    }
    return {ReadStep::Audio, {}};
  }
  int calls = 0;
  std::function<void(int)> on_next;

 private:
  parlune::media::AudioTrack track_;
  std::vector<Step> steps_;
  size_t at_ = 0;
};

struct RecordingSink : parlune::EventSink {
  std::vector<parlune::Json> events;
  void emit_all(std::string_view name, const parlune::Json& payload) override {
    EXPECT_EQ(name, "audio-import-progress");
    events.push_back(payload);
  }
  void emit_to(std::string_view, std::string_view, const parlune::Json&) override { ADD_FAILURE() << "emit_to"; }
};

struct Run {
  parlune::Result<void> result;
  PartSink sink;
  uint64_t decoded_frames = 0;
  uint64_t output_samples = 0;
};

Run run_loop(ScriptedReader& reader, const fs::path& base, std::atomic<bool>& cancel,
             ProgressReporter* progress = nullptr, uint64_t samples_per_part = UINT64_MAX) {
  Run run;
  run.sink.output_base = base;
  run.sink.samples_per_part = samples_per_part;
  auto resampler = make_import_resampler(reader.track().sample_rate);
  EXPECT_TRUE(resampler);
  DecodedBlock block;
  std::vector<float> mono;
  DecodeInputs in{cancel,        reader,   reader.track().sample_rate, block, mono, *resampler, run.decoded_frames,
                  run.sink,      progress};
  run.result = decode_and_feed(in);
  run.output_samples = resampler->output_samples;
  return run;
}

Step audio(size_t frames, uint32_t channels = 1, uint32_t rate = 16000) {
  Step s;
  s.frames = frames;
  s.channels = channels;
  s.rate = rate;
  return s;
}
Step other(ReadStep::Kind kind, std::string text = {}) {
  Step s;
  s.kind = kind;
  s.text = std::move(text);
  return s;
}

// How the loop treats each kind of step of the library: dropped packets are skipped, errors end
// the loop with their texts, and the open part stays for the driver to remove.
TEST(DecodeLoop, LibraryOutcomes) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string error;  // empty: success
    uint64_t samples;   // samples in finished parts on success
  } cases[] = {
      {"packets of other tracks and damaged packets are skipped",
       {audio(4000), other(ReadStep::Skipped), audio(4000), other(ReadStep::Skipped), audio(1)}, "", 8001},
      {"empty blocks count nothing", {audio(0), audio(320), audio(0)}, "", 320},
      {"read error", {audio(4000), other(ReadStep::ReadError, "Input/output error")},
       "Could not read the audio file: Input/output error", 0},
      {"decode error", {audio(4000), other(ReadStep::DecodeError, "Function not implemented")},
       "Could not decode the audio file: Function not implemented", 0},
      {"stream turned into something else", {audio(4000), other(ReadStep::Unsupported)}, text::kUnsupportedFormat, 0},
      {"decoded rate differs from the track's", {audio(4000), audio(4000, 1, 22050)}, text::kUnsupportedFormat, 0},
      {"nothing at all", {}, "", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    ScriptedReader reader(16000, c.steps);
    std::atomic<bool> cancel{false};
    auto run = run_loop(reader, dir.path() / "compressed", cancel);
    if (c.error.empty()) {
      ASSERT_TRUE(run.result) << run.result.error();
      EXPECT_FALSE(run.sink.current);
      uint64_t samples = 0;
      for (const auto& p : run.sink.finished) samples += uint64_t(std::llround(p.seconds * 16000));
      EXPECT_EQ(samples, c.samples);
      if (c.samples == 0) {
        EXPECT_TRUE(fs::is_empty(dir.path())) << "an empty part is removed";
      }
    } else {
      ASSERT_FALSE(run.result);
      EXPECT_EQ(run.result.error(), c.error);
      EXPECT_TRUE(run.sink.current) << "the open part is left for the driver";
    }
  }
}

// The down-mix is the plain mean of the channels, clamped; a mean that is no number becomes 0.
TEST(DecodeLoop, MixToMono) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> frame;
    float mono;
  } cases[] = {
      {{0.5f}, 0.5f},
      {{0.5f, -0.5f}, 0.0f},
      {{0.9f, 0.3f, 0.0f}, 0.4f},
      {{1.5f, 1.0f}, 1.0f},   // float sources may exceed full scale
      {{-3.0f, 0.5f}, -1.0f},
      {{inf, -inf}, 0.0f},
      {{3.0e38f, 3.0e38f}, 0.0f},  // the sum overflows
      {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, (0.1f + 0.2f + 0.3f + 0.4f + 0.5f + 0.6f) / 6.0f},
  };
  for (const auto& c : cases) {
    std::vector<float> interleaved;
    for (int i = 0; i < 3; ++i) interleaved.insert(interleaved.end(), c.frame.begin(), c.frame.end());
    std::vector<float> mono{9.0f};  // emptied first
    mix_to_mono(interleaved.data(), 3, uint32_t(c.frame.size()), mono);
    ASSERT_EQ(mono.size(), 3u);
    for (float m : mono) EXPECT_FLOAT_EQ(m, c.mono) << c.frame.size() << " channels";
  }
}

// The cancel flag is looked at before every packet: setting it while a packet is read stops the
// loop at the next one.
TEST(DecodeLoop, CancelTakesEffectAtTheNextPacket) {
  TempFolder dir;
  std::vector<Step> steps(100, audio(1600));
  ScriptedReader reader(16000, steps);
  std::atomic<bool> cancel{false};
  reader.on_next = [&](int call) {
    if (call == 10) cancel = true;
  };
  auto run = run_loop(reader, dir.path() / "c", cancel);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "cancelled");
  EXPECT_EQ(reader.calls, 10);
  EXPECT_EQ(run.decoded_frames, 10u * 1600);
}

// Progress comes every five seconds of decoded source audio (source rate, frames before the
// down-mix), the first after five seconds; a sink that throws does not stop the run.
TEST(DecodeLoop, ProgressEveryFiveSecondsOfSource) {
  TempFolder dir;
  // 44.1 kHz stereo in blocks of 1.5 s: events at 6, 12 and 18 s (10.5 s is only 4.5 s after 6); 21 s.
  std::vector<Step> steps(14, audio(66150, 2, 44100));
  ScriptedReader reader(44100, steps);
  std::atomic<bool> cancel{false};
  RecordingSink events;
  ProgressReporter progress{&events, "{ABC}", 0.0};
  auto run = run_loop(reader, dir.path() / "c", cancel, &progress);
  ASSERT_TRUE(run.result) << run.result.error();
  ASSERT_EQ(events.events.size(), 3u);
  const double expected[] = {6.0, 12.0, 18.0};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events.events[i].dump(), parlune::Json({{"id", "{ABC}"}, {"seconds", expected[i]}}).dump());
  }
  EXPECT_EQ(run.output_samples, 21u * 16000);

  struct Throwing : parlune::EventSink {
    int calls = 0;
    void emit_all(std::string_view, const parlune::Json&) override {
      ++calls;
      throw std::runtime_error("window gone");
    }
    void emit_to(std::string_view, std::string_view, const parlune::Json&) override {}
  } throwing;
  ScriptedReader again(44100, steps);
  ProgressReporter p2{&throwing, "x", 0.0};
  auto run2 = run_loop(again, dir.path() / "d", cancel, &p2);
  EXPECT_TRUE(run2.result);
  EXPECT_EQ(throwing.calls, 3);
}

// Parts fill up to their budget; up to 32,000 further samples stay pending and join the last part,
// more start a new part that takes all of them.
TEST(PartSink, RolloverRule) {
  struct Case {
    const char* name;
    std::vector<size_t> runs;  // sizes of the runs pushed
    uint64_t per_part;
    std::vector<uint64_t> parts;  // samples per finished part
  } cases[] = {
      {"tail of exactly the threshold stays", {10000, 32000}, 10000, {42000}},
      {"one more starts a new part", {10000, 32001}, 10000, {10000, 32001}},
      {"pending gathers over runs", {10000, 20000, 12000, 5}, 10000, {10000, 32005}},
      {"a new part takes more than its budget", {100, 40000}, 100, {100, 40000}},
      {"runs split at the budget", {25000}, 10000, {25000}},
      {"everything pending goes to the new part", {10000, 40000, 10000, 40000}, 40000, {40000, 60000}},
      {"unlimited", {100000, 100000}, UINT64_MAX, {200000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    PartSink sink;
    sink.output_base = dir.path() / "compressed";
    sink.samples_per_part = c.per_part;
    auto rs = make_import_resampler(16000);
    ASSERT_TRUE(rs);
    for (size_t n : c.runs) {
      std::vector<float> run(n, 0.1f);
      rs->input_frames += n;
      ASSERT_TRUE(push_mono_samples(*rs, run, sink));
    }
    // End of track: pending samples join the open part, which is then finished.
    if (!sink.pending.empty()) {
      ASSERT_TRUE(append_samples(*sink.current, sink.pending));
      sink.pending.clear();
    }
    auto last = finish_opus_part(std::move(sink.current));
    ASSERT_TRUE(last);
    sink.finished.push_back(*last);
    std::vector<uint64_t> got;
    for (const auto& p : sink.finished) got.push_back(uint64_t(std::llround(p.seconds * 16000)));
    EXPECT_EQ(got, c.parts);
    for (size_t i = 0; i < sink.finished.size(); ++i) {
      EXPECT_EQ(sink.finished[i].path, dir.path() / ("compressed.part" + std::to_string(i + 1) + ".partial.ogg"));
      EXPECT_EQ(read_ogg_pages(sink.finished[i].path).front().serial, 0x504C0000u + i);
    }
  }
}

// The sink never passes on more samples than the input length implies, and drops the start-up
// delay first.
TEST(PartSink, LengthCapAndStartDelay) {
  TempFolder dir;
  PartSink sink;
  sink.output_base = dir.path() / "c";
  auto rs = make_import_resampler(44100);
  ASSERT_TRUE(rs);
  rs->samples_to_skip = 100;
  rs->input_frames = 44100;  // allows 16,000
  std::vector<float> run(20000, 0.1f);
  ASSERT_TRUE(push_mono_samples(*rs, run, sink));
  EXPECT_EQ(rs->samples_to_skip, 0u);
  EXPECT_EQ(rs->output_samples, 16000u);
  EXPECT_EQ(sink.current->samples(), 16000u);
  ASSERT_TRUE(push_mono_samples(*rs, run, sink));
  EXPECT_EQ(sink.current->samples(), 16000u);
  rs->input_frames = 44100 + 3;  // 1.088 more samples: rounds to 1
  ASSERT_TRUE(push_mono_samples(*rs, run, sink));
  EXPECT_EQ(sink.current->samples(), 16001u);
}

TEST(PartSink, AllowedSamplesRounding) {
  struct Case {
    uint64_t frames;
    uint32_t rate;
    uint64_t allowed;
  } cases[] = {
      {0, 44100, 0},          {1, 44100, 0},          {2, 44100, 1},  // 0.7256 rounds up
      {44100, 44100, 16000},  {26055, 11111, 37520},  {3, 48000, 1},  // 1.0
      {441, 88200, 80},       {3, 96000, 1},         // 0.5 rounds away from zero
      {1, 32000, 1},          {UINT64_MAX, 1000, UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_output_samples(c.frames, c.rate), c.allowed) << c.frames << "@" << c.rate;
}

// The resampler's output is aligned with its input: a click keeps its time at every rate.
TEST(MonoResamplerTest, ClickKeepsItsTime) {
  for (uint32_t rate : {1000u, 8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 11111u, 768000u}) {
    SCOPED_TRACE(rate);
    auto rs = make_import_resampler(rate);
    ASSERT_TRUE(rs) << rs.error();
    ASSERT_TRUE(rs->active());
    std::vector<float> input(rate, 0.0f);  // one second
    const size_t click = rate / 2 + rate / 7;
    input[click] = 1.0f;
    std::vector<float> out;
    for (size_t i = 0; i < input.size();) {
      size_t n = std::min<size_t>(input.size() - i, 777);
      ASSERT_TRUE(rs->feed(std::span(input.data() + i, n), out));
      i += n;
    }
    ASSERT_TRUE(rs->finish(out));
    EXPECT_NEAR(double(out.size()), 16000.0, 1.0);
    size_t peak = 0;
    for (size_t i = 1; i < out.size(); ++i) {
      if (std::abs(out[i]) > std::abs(out[peak])) peak = i;
    }
    EXPECT_NEAR(double(peak), double(click) * 16000.0 / rate, 1.5);
  }
  auto none = make_import_resampler(16000);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->active());
  EXPECT_EQ(none->samples_to_skip, 0u);
}

}  // namespace
