// Placement of delivered buffers on the meeting's timeline, the conversion to 16 kHz mono, and the
// warnings of the data and error callbacks, driven on the fake layer's virtual clock.
#include <gtest/gtest.h>

#include <cmath>

#include "meeting_capture/capture_thread.h"
#include "meeting_capture/meeting_texts.h"
#include "platform/fake/fake_audio.h"
#include "test_support.h"

namespace parlune::meeting {
namespace {

using testing::ms;
using testing::pcm;

// One stream's data callback with a writer queue that the test drains itself.
struct Timeline {
  // `channel` is set up before the body because `state` takes its sender. The parameter hides the
  // field of the same name, hence `this->`. The default start of 1000 ms leaves room below it on
  // the unsigned clock, so a buffer can begin before the capture start without wrapping.
  Timeline(uint16_t channels, uint32_t rate, uint64_t start_ns = 1000 * ms) : channel(make_channel<TrackMessage>(TRACK_CHANNEL_CAPACITY)) {
    clock.set_clock(start_ns);
    warnings = std::make_shared<CaptureWarnings>();
    state = std::make_unique<StreamTrackState>(channel.first, start_ns, channels, rate, warnings);
    this->start_ns = start_ns;
  }
  // Sets the clock to the moment of delivery, which is the end of the buffer and not its
  // beginning. The callback has to work back by the buffer's length: 160 samples at 16 kHz
  // delivered at 110 ms last 10 ms, so they belong at 100 ms, index 1600.
  template <typename T>
  void deliver(uint64_t after_start_ns, const std::vector<T>& samples) {
    clock.set_clock(start_ns + after_start_ns);
    on_meeting_audio(*state, samples.data(), samples.size(), clock.now_ns());
  }
  // Plays the writer's part by turning each message's gap into zeros and then appending its
  // samples. The result gathers in `track`, so a later call returns everything since the start,
  // not just what is new.
  std::vector<int16_t> drain() {
    for (;;) {
      // The zero wait ends the loop as soon as the queue is empty, while the sender is still
      // alive.
      auto [status, message] = channel.second.recv_for(std::chrono::milliseconds(0));
      if (status != RecvStatus::Value) break;
      track.insert(track.end(), message->gap, 0);
      track.insert(track.end(), message->samples.begin(), message->samples.end());
    }
    return track;
  }
  audio::FakeAudioLayer clock;
  std::pair<Sender<TrackMessage>, Receiver<TrackMessage>> channel;
  std::shared_ptr<CaptureWarnings> warnings;
  std::unique_ptr<StreamTrackState> state;
  std::vector<int16_t> track;
  uint64_t start_ns;
};

struct Delivery {
  uint64_t at;  // ns after the capture start; 0: right when its last frame was captured
  std::vector<float> samples;
};
struct TimelineCase {
  const char* name;
  uint16_t channels;
  uint32_t rate;
  std::vector<Delivery> deliveries;
  std::vector<int16_t> track;
};

std::vector<int16_t> concat(std::initializer_list<std::vector<int16_t>> parts) {
  std::vector<int16_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::vector<int16_t> repeat(int16_t v, size_t n) { return std::vector<int16_t>(n, v); }

TEST(Timeline, BuffersLandAtTheIndexOfTheirFirstFrame) {
  const float a = 0.5f, b = -0.25f, c = 0.125f;
  // In the first case 320 frames last 20 ms but arrive at 10 ms, so they would begin at -10 ms;
  // they go to index 0 and none is cut. In the pause case the second block begins at 100 ms, index
  // 1600, and 160 samples are already there, which leaves 1440 zeros. At 44.1 kHz an output spans
  // 2.75625 inputs, so the first is complete after three inputs and the second after six.
  TimelineCase cases[] = {
      {"a buffer that began before the capture start is placed at 0", 1, 16000,
       {{10 * ms, std::vector<float>(320, a)}}, repeat(pcm(a), 320)},
      {"a pause becomes silence and the resumed block sits at its clock position", 1, 16000,
       {{10 * ms, std::vector<float>(160, a)}, {110 * ms, std::vector<float>(160, b)}},
       concat({repeat(pcm(a), 160), repeat(0, 1440), repeat(pcm(b), 160)})},
      {"blocks ahead of the clock are appended, never cut", 1, 16000,
       {{10 * ms, std::vector<float>(320, a)}, {20 * ms, std::vector<float>(320, b)}},
       concat({repeat(pcm(a), 320), repeat(pcm(b), 320)})},
      {"48 kHz stereo: each sample averages three frame means", 2, 48000,
       {{0, {a, b, a, a, b, b, c, c, c, 0, 0, 0}}},
       {pcm((0.125f + 0.5f + -0.25f) / 3), pcm((0.125f + 0.0625f + 0.0f) / 3)}},
      // The first buffer yields no output yet; the second starts 2/48000 s in, which rounds to index 1.
      {"the resampler carries its state across buffers", 1, 48000,
       {{0, {a, a}}, {0, {a, b, b, b}}}, {0, pcm(a), pcm(b)}},
      {"44.1 kHz: 441 inputs give 160 outputs", 1, 44100, {{0, std::vector<float>(441, a)}}, repeat(pcm(a), 160)},
      {"44.1 kHz: an output averages the inputs since the previous one", 1, 44100,
       {{0, {a, a, a, b, b, c}}}, {pcm(a), pcm((b + b + c) / 3)}},
      {"8 kHz: each value is held for two samples", 1, 8000,
       {{0, {a, b, c}}}, {pcm(a), pcm(a), pcm(b), pcm(b), pcm(c), pcm(c)}},
      {"an odd-length buffer ends with a short frame", 2, 16000,
       {{0, {a, b, c, c, b}}}, {pcm((a + b) / 2), pcm(c), pcm(b)}},
      {"loud values are clamped", 1, 16000, {{0, {1.5f, -3.0f}}}, {32767, -32767}},
      {"zero channels and zero rate count as one", 0, 0, {{5000 * ms, {a}}}, {pcm(a)}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Timeline t(tc.channels, tc.rate);
    uint64_t frames = 0;
    for (const auto& d : tc.deliveries) {
      // Counts whole frames over all deliveries of the case so far, because a time of 0 means the
      // end of the latest buffer on a continuous capture. Zero channels are counted as one here
      // too, which also avoids dividing by zero.
      frames += d.samples.size() / (tc.channels == 0 ? 1 : tc.channels);
      // The division is skipped when a time is given, and the case with rate 0 relies on that. In
      // the case with two 48 kHz buffers, the second ends at frame 6, which gives 6 * 1000000000 /
      // 48000 = 125000 ns.
      t.deliver(d.at != 0 ? d.at : frames * 1000000000ull / tc.rate, d.samples);
    }
    auto track = t.drain();
    // At 16 kHz the four seconds before the block are 64000 samples, and the single input, lasting
    // one second, fills 16000 more.
    if (tc.rate == 0) {
      // One input at "1 Hz": t0 = 5 s - 1 s, so the block starts at 4 s, followed by repeats.
      ASSERT_EQ(track.size(), 64000u + 16000u);
      EXPECT_EQ(track[64000], pcm(a));
      continue;
    }
    EXPECT_EQ(track, tc.track);
    // The position includes gaps as well as samples, so it has to match the length of the rebuilt
    // track; otherwise the next gap would be measured from the wrong place.
    EXPECT_EQ(t.state->position, track.size());
    EXPECT_TRUE(t.warnings->copy().empty());
  }
}

// The formats do not share one divisor. 16-bit values are divided by 32767, so -32768 lands
// slightly below -1, while 32-bit values are divided by 2^31. Unsigned values are first moved down
// by their midpoint: (49152 - 32768) / 32768 = 0.5.
TEST(Timeline, EverySampleFormatConvertsToTheSameScale) {
  EXPECT_FLOAT_EQ(sample_to_float(int16_t{32767}), 1.0f);
  EXPECT_FLOAT_EQ(sample_to_float(int16_t{-32768}), -32768.0f / 32767.0f);
  EXPECT_FLOAT_EQ(sample_to_float(int32_t{INT32_MIN}), -1.0f);
  EXPECT_FLOAT_EQ(sample_to_float(int32_t{1 << 30}), 0.5f);
  EXPECT_FLOAT_EQ(sample_to_float(uint16_t{0}), -1.0f);
  EXPECT_FLOAT_EQ(sample_to_float(uint16_t{32768}), 0.0f);
  EXPECT_FLOAT_EQ(sample_to_float(uint16_t{49152}), 0.5f);
  EXPECT_FLOAT_EQ(sample_to_float(0.25f), 0.25f);
  // The same level in every format gives the same track.
  Timeline f(1, 16000), i16(1, 16000), i32(1, 16000), u16(1, 16000);
  // Two samples at 16 kHz last 2 / 16000 s = 125000 ns, so each block begins exactly at the
  // capture start and no gap comes before it.
  const uint64_t two_samples = 125000;
  f.deliver(two_samples, std::vector<float>{0.5f, -0.5f});
  i16.deliver(two_samples, std::vector<int16_t>{16384, -16384});
  i32.deliver(two_samples, std::vector<int32_t>{1 << 30, -(1 << 30)});
  u16.deliver(two_samples, std::vector<uint16_t>{49152, 16384});
  auto expected = f.drain();
  EXPECT_EQ(i32.drain(), expected);
  EXPECT_EQ(u16.drain(), expected);
  auto from_i16 = i16.drain();
  ASSERT_EQ(from_i16.size(), 2u);
  // 16384 / 32767 is about 0.500015 and not exactly 0.5, so this track may differ from the others
  // by one step after rounding.
  EXPECT_NEAR(from_i16[0], expected[0], 1);
}

TEST(Timeline, AFullQueueDropsTheBlockButKeepsTheTimeline) {
  Timeline t(1, 16000);
  // Each block of 160 samples lasts 10 ms and is delivered at its own end, so the blocks join
  // without gaps and fill the queue exactly, up to 640 ms.
  for (size_t i = 0; i < TRACK_CHANNEL_CAPACITY; ++i) t.deliver((i + 1) * 10 * ms, std::vector<float>(160, 0.5f));
  EXPECT_TRUE(t.warnings->copy().empty());
  t.deliver(650 * ms, std::vector<float>(160, 0.25f));  // dropped
  t.deliver(660 * ms, std::vector<float>(160, 0.25f));  // dropped, same warning
  EXPECT_EQ(t.warnings->copy(), std::vector<std::string>{text::kWriterOverloaded});
  // Makes room in the queue again. The samples taken out stay in `track`, so the indexes checked
  // below still count from the capture start.
  t.drain();
  t.deliver(670 * ms, std::vector<float>(160, -0.5f));
  auto track = t.drain();
  // There are 16 samples to a millisecond. The accepted block ends at 670 ms, and its gap has to
  // cover the two dropped blocks: 10240 + 320 + 160 = 10720 samples.
  ASSERT_EQ(track.size(), 670u * 16);
  EXPECT_EQ(track[640 * 16 - 1], pcm(0.5f));
  EXPECT_EQ(track[640 * 16], 0) << "the dropped span is silence";
  EXPECT_EQ(track[660 * 16 - 1], 0);
  EXPECT_EQ(track[660 * 16], pcm(-0.5f)) << "the next accepted block sits at its own time";
  // Another warning in between makes a later overload listed again.
  on_meeting_stream_error(*t.warnings, "Device hiccup");
  // The queue was emptied by the last drain, so one block more than its capacity makes just the
  // final one overflow.
  for (size_t i = 0; i < TRACK_CHANNEL_CAPACITY + 1; ++i) t.deliver(700 * ms + i * ms, std::vector<float>(16, 0.1f));
  EXPECT_EQ(t.warnings->copy(), (std::vector<std::string>{text::kWriterOverloaded, "Device hiccup", text::kWriterOverloaded}));
}

// A closed receiver has its own warning, different from that of a full queue. The position stays
// at 0 because no block was accepted.
TEST(Timeline, AStoppedWriterIsReportedOnce) {
  Timeline t(1, 16000);
  t.channel.second.close();
  t.deliver(10 * ms, std::vector<float>(160, 0.5f));
  t.deliver(20 * ms, std::vector<float>(160, 0.5f));
  EXPECT_EQ(t.warnings->copy(), std::vector<std::string>{text::kWriterGone});
  EXPECT_EQ(t.state->position, 0u);
}

// A stream error is not listed again even when another warning came in between, unlike the
// overload warning, which is compared with the last entry alone. Overrun and underrun texts are
// recognised in either letter case and share one explanation, listed once.
TEST(Timeline, StreamErrorsAreListedOnceAndOverrunsAreExplained) {
  CaptureWarnings w;
  on_meeting_stream_error(w, "Entity killed");
  w.add_unless_last(text::kWriterOverloaded);
  on_meeting_stream_error(w, "Entity killed");
  on_meeting_stream_error(w, "The sound server reported a Buffer Overrun.");
  on_meeting_stream_error(w, "buffer underrun on capture");
  EXPECT_EQ(w.copy(), (std::vector<std::string>{"Entity killed", text::kWriterOverloaded, text::kFellBehind}));
}

TEST(Timeline, StreamBuffersAre2048FramesWithinTheDevicesRange) {
  using audio::DefaultConfig;
  using audio::SampleFormat;
  struct Case {
    std::optional<std::pair<uint32_t, uint32_t>> range;
    // The wanted 2048 frames are moved to the nearest end of the device's range: a maximum of 1024
    // gives 1024 and a minimum of 4096 gives 4096. Without a known range the size is left unset.
    std::optional<uint32_t> frames;
  } cases[] = {{std::nullopt, std::nullopt}, {{{64, 65536}}, 2048}, {{{256, 1024}}, 1024}, {{{4096, 8192}}, 4096}};
  for (const auto& c : cases) {
    auto config = make_stream_config(DefaultConfig{2, 44100, SampleFormat::I16, c.range});
    EXPECT_EQ(config.buffer_frames, c.frames);
    EXPECT_EQ(config.channels, 2);
    EXPECT_EQ(config.sample_rate, 44100u);
  }
}

}  // namespace
}  // namespace parlune::meeting
