// Meeting capture through the private sound server of the test desktop.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "meeting_capture/capture_commands.h"
#include "meeting_capture/meeting_devices.h"
#include "meeting_capture/meeting_texts.h"
#include "platform/pulse/pulse_audio.h"
#include "pulse_rig.h"
#include "test_support.h"

namespace parlune::meeting {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::PulseModules;
using testing::TempFolder;

using testing::kUser;

#define REQUIRE_SOUND_SERVER() \
  if (!testing::have_sound_server()) GTEST_SKIP() << "needs the test desktop's sound server"

std::optional<std::string> id_named(const Json& list, const std::string& name) {
  for (const auto& d : list) {
    if (d["name"] == name) return d["id"].get<std::string>();
  }
  return std::nullopt;
}

TEST(PulseDevices, DevicesWithOneDescriptionDifferOnlyByIndex) {
  REQUIRE_SOUND_SERVER();
  PulseModules modules;
  modules.load("module-null-sink sink_name=twin_a sink_properties=device.description=Twin");
  modules.load("module-null-sink sink_name=twin_b sink_properties=device.description=Twin");
  audio::PulseAudioLayer layer;
  auto listed = list_meeting_audio_devices(layer);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> twins;
  for (const auto& d : (*listed)["outputs"]) {
    if (d["name"] == "Twin") twins.push_back(d["id"]);
    EXPECT_FALSE(d.contains("continuity"));
  }
  ASSERT_EQ(twins.size(), 2u) << listed->dump();
  EXPECT_NE(twins[0], twins[1]);
  auto index = [](const std::string& id) { return std::stoi(id.substr(7, id.rfind(':') - 7)); };
  EXPECT_EQ(twins[0], "output:" + std::to_string(index(twins[0])) + ":Twin");
  EXPECT_EQ(twins[1], "output:" + std::to_string(index(twins[1])) + ":Twin");
  EXPECT_EQ(id_named((*listed)["microphones"], "FakeMic").value_or(""), "input:0:FakeMic");
  EXPECT_TRUE((*listed)["outputs"][0]["isDefault"]) << "Speaker is the default sink: " << listed->dump();
  EXPECT_FALSE(id_named((*listed)["microphones"], "Monitor of Speaker")) << "monitors are not microphones";
  // The rate of the microphone's default configuration is the one the server gives the source.
  const auto rate = testing::source_rate("fakemic");
  ASSERT_TRUE(rate) << "pactl lists fakemic with its rate";
  EXPECT_EQ(find_input_device_by_label(layer, std::string(" fakemic ")), *rate);
}

TEST(PulseDevices, ListingAnswersWhenTheServerIsGoneOrSilent) {
  TempFolder dir;
  auto socket_path = dir / "native";
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);  // accepts connections and never says a word
  struct Case {
    std::string server;
    std::string error;
  } cases[] = {{"unix:" + (dir / "nobody").string(), "Connection refused"},
               {"unix:" + socket_path.string(), "The sound server did not answer in time."}};
  for (const auto& c : cases) {
    audio::PulseAudioLayer layer(std::chrono::milliseconds(1500), c.server);
    auto begin = std::chrono::steady_clock::now();
    auto listed = list_meeting_audio_devices(layer);
    auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(listed) << c.server;
    EXPECT_EQ(listed.error(), c.error);
    EXPECT_LT(took, std::chrono::seconds(60)) << "a missing server never freezes the caller";
    EXPECT_EQ(find_input_device_by_label(layer, std::nullopt), std::nullopt);
  }
  close(listener);
}

// One stereo sink carries both sides: its left channel is remapped into a microphone, and the sink
// itself is the playback device. A click at 2.000 s on both channels must land at one instant.
TEST(PulseCapture, MicrophoneAndComputerAudioAreMixedOnOneTimeline) {
  REQUIRE_SOUND_SERVER();
  PulseModules modules;
  modules.load("module-null-sink sink_name=rig channels=2 rate=48000 sink_properties=device.description=Rig");
  modules.load("module-remap-source master=rig.monitor source_name=rigmic channels=1 master_channel_map=front-left "
               "channel_map=mono source_properties=device.description=RigMic");
  TempFolder dir;
  const uint32_t rate = 48000;
  std::vector<float> fixture(rate * 5 * 2);
  for (size_t i = 0; i < rate * 5; ++i) {
    double t = static_cast<double>(i) / rate;
    bool click = t >= 2.0 && t < 2.030;  // 30 ms
    fixture[2 * i] = click ? 0.9f : static_cast<float>(0.2 * std::sin(2 * M_PI * 440 * t));
    fixture[2 * i + 1] = click ? 0.9f : static_cast<float>(0.2 * std::sin(2 * M_PI * 1500 * t));
  }
  testing::write_pcm_wav(dir / "fixture.wav", fixture, 2, rate);

  auto layer = std::make_shared<audio::PulseAudioLayer>();
  auto listed = list_meeting_audio_devices(*layer);
  ASSERT_TRUE(listed) << listed.error();
  auto mic = id_named((*listed)["microphones"], "RigMic");
  auto sys = id_named((*listed)["outputs"], "Rig");
  ASSERT_TRUE(mic && sys) << listed->dump();

  // The remapped microphone receives the monitor in the monitor's own blocks; a low-latency reader
  // on the monitor keeps those blocks (and so the rig's own delay) a few milliseconds long.
  Child pacer({"parec", "--device=rig.monitor", "--latency-msec=5", "--raw", "/dev/null"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  MeetingCaptureManager manager;
  auto started = start_meeting_capture(manager, layer, AppDataFolder(dir.path()), kUser, mic, sys);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["microphoneName"], "RigMic");
  EXPECT_EQ((*started)["systemAudioName"], "Rig");
  // The timeline's zero in milliseconds since the epoch, and when the player ran.
  const auto epoch_ms = [] {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
  };
  const double zero_ms = (*started)["recordingStartedAtEpochMs"].get<double>();
  const double spawned = (epoch_ms() - zero_ms) / 1000.0;
  Child player({"paplay", "--device=rig", (dir / "fixture.wav").string()});
  EXPECT_EQ(player.wait(), 0);
  const double played = (epoch_ms() - zero_ms) / 1000.0;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto stopped = stop_meeting_capture(manager);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(manager.live_threads(), 0u);

  auto mix = testing::samples_after_header((*stopped)["path"].get<std::string>());
  ASSERT_GT(mix.size(), 16000u * 5);
  EXPECT_NEAR((*stopped)["durationSeconds"].get<double>(), mix.size() / 16000.0, 1e-9);
  // The 30 ms click: its two sides overlap (only then does the mix reach full scale), so they lie
  // less than 30 ms apart, and the loud span is at most 30 ms plus that offset.
  size_t first_click = 0, last_click = 0;
  int peak = 0;
  for (size_t i = 0; i < mix.size(); ++i) {
    if (std::abs(mix[i]) > 16384) {
      if (first_click == 0) first_click = i;
      last_click = i;
    }
    peak = std::max(peak, std::abs(static_cast<int>(mix[i])));
  }
  ASSERT_GT(first_click, 16000u) << "the click was recorded";
  EXPECT_LT(last_click - first_click, 960u) << "both sides of the click are aligned within 30 ms";
  EXPECT_GT(peak, 30000) << "the click comes from both sides at once";
  // The click is 2 s into the file and 3 s before its end: it was heard no sooner than 2 s after
  // the player was started and no later than 3 s before the player was done.
  EXPECT_GT(first_click / 16000.0, spawned + 2.0 - 0.03) << "the click sits at its time after the start";
  EXPECT_LT(first_click / 16000.0, played - 3.0 + 0.03) << "the click sits at its time after the start";
  // The tones: the microphone's 440 Hz (the computer audio carries it too, at half level, so its
  // phase may weaken the sum but never cancel it) and the played file's 1500 Hz.
  size_t a = first_click + 4000, b = a + 16000;
  ASSERT_LT(b, mix.size());
  EXPECT_GT(testing::tone_amplitude(mix, a, b, 440), 0.05) << "microphone tone";
  EXPECT_GT(testing::tone_amplitude(mix, a, b, 1500), 0.05) << "played file";
  EXPECT_LT(testing::tone_amplitude(mix, a, b, 3000), 0.01) << "a frequency nobody played";
  EXPECT_NE((*stopped)["sourceActivity"], nullptr);
}

// Numbered tones of distinct pitch, played into a microphone and into the playback device at known
// moments of the clock: one 0.2 s after the start command answered, one in the middle, one 0.5 s
// before the stop. In the mix each begins at its moment after the recording's start (the zero of
// the timeline), on both tracks, and the last one is there.
TEST(PulseCapture, TonesLandAtTheirMomentsOnBothTracksUpToTheStop) {
  REQUIRE_SOUND_SERVER();
  PulseModules modules;
  modules.load("module-null-sink sink_name=tonefeed rate=48000 channels=1 sink_properties=device.description=ToneFeed");
  modules.load("module-remap-source master=tonefeed.monitor source_name=tonemic channels=1 "
               "source_properties=device.description=ToneMic");
  modules.load("module-null-sink sink_name=tonespk rate=48000 channels=2 sink_properties=device.description=ToneSpeaker");
  // Low-latency readers keep each monitor's blocks a few milliseconds long.
  Child feed_pacer({"parec", "--device=tonefeed.monitor", "--latency-msec=5", "--raw", "/dev/null"});
  Child speaker_pacer({"parec", "--device=tonespk.monitor", "--latency-msec=5", "--raw", "/dev/null"});

  struct Tone {
    int number;
    double after_answer;  // seconds after the start command answered
    double mic_hz, speaker_hz;
  };
  const Tone tones[] = {{1, 0.2, 500, 1400}, {2, 1.5, 800, 1700}, {3, 2.5, 1100, 2000}};
  const double stop_after_answer = 3.0, tone_seconds = 0.2;
  std::atomic<uint64_t> answered_ns{0};
  auto sound = [&](bool mic) {
    return [&, mic](uint64_t heard) -> float {
      const uint64_t zero = answered_ns.load();
      if (zero == 0 || heard < zero) return 0.0f;
      const double t = static_cast<double>(heard - zero) / 1e9;
      for (const auto& tone : tones) {
        if (t >= tone.after_answer && t < tone.after_answer + tone_seconds) {
          return static_cast<float>(0.3 * std::sin(2 * M_PI * (mic ? tone.mic_hz : tone.speaker_hz) * (t - tone.after_answer)));
        }
      }
      return 0.0f;
    };
  };
  testing::TonePlayer mic_player("tonefeed", sound(true));
  testing::TonePlayer speaker_player("tonespk", sound(false));
  ASSERT_TRUE(mic_player.playing() && speaker_player.playing());

  TempFolder dir;
  auto layer = std::make_shared<audio::PulseAudioLayer>();
  auto listed = list_meeting_audio_devices(*layer);
  ASSERT_TRUE(listed) << listed.error();
  auto mic = id_named((*listed)["microphones"], "ToneMic");
  auto sys = id_named((*listed)["outputs"], "ToneSpeaker");
  ASSERT_TRUE(mic && sys) << listed->dump();
  MeetingCaptureManager manager;
  auto started = start_meeting_capture(manager, layer, AppDataFolder(dir.path()), kUser, mic, sys);
  const uint64_t answer = testing::TonePlayer::now_ns();
  answered_ns = answer;
  ASSERT_TRUE(started) << started.error();
  // The timeline's zero on this clock, from the wall-clock start the answer names. The two clocks
  // are read as a pair with nothing between them (the closest of a few tries: a pair this thread
  // was preempted inside would move every expected moment).
  int64_t wall_now = 0;
  uint64_t steady_now = 0, pair_spread = UINT64_MAX;
  for (int i = 0; i < 50; ++i) {
    const uint64_t before = testing::TonePlayer::now_ns();
    const int64_t wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const uint64_t after = testing::TonePlayer::now_ns();
    if (after - before < pair_spread) {
      pair_spread = after - before;
      wall_now = wall;
      steady_now = before + (after - before) / 2;
    }
  }
  const int64_t since_start_ms = wall_now - (*started)["recordingStartedAtEpochMs"].get<int64_t>();
  const double zero_before_answer = (static_cast<double>(since_start_ms) * 1e6 - static_cast<double>(steady_now - answer)) / 1e9;
  std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
      std::chrono::nanoseconds(answer + static_cast<uint64_t>(stop_after_answer * 1e9))));
  auto stopped = stop_meeting_capture(manager);
  ASSERT_TRUE(stopped) << stopped.error();
  auto mix = testing::samples_after_header((*stopped)["path"].get<std::string>());

  // A tone begins where a 20 ms window first holds half of its level (the window then straddles
  // the onset by half).
  auto onset = [&](double hz, double from, double to) -> std::optional<double> {
    const size_t window = 320;
    const auto a = static_cast<size_t>(std::max(0.0, from) * 16000), b = std::min(mix.size(), static_cast<size_t>(to * 16000));
    double full = 0;
    for (size_t s = a; s + window <= b; s += 16) full = std::max(full, testing::tone_amplitude(mix, s, s + window, hz));
    if (full < 0.05) return std::nullopt;
    for (size_t s = a; s + window <= b; s += 8) {
      if (testing::tone_amplitude(mix, s, s + window, hz) >= full / 2) return (s + window / 2.0) / 16000.0;
    }
    return std::nullopt;
  };
  for (const auto& tone : tones) {
    const double expected = zero_before_answer + tone.after_answer;
    for (auto [track, hz] : {std::pair{"microphone", tone.mic_hz}, std::pair{"computer audio", tone.speaker_hz}}) {
      SCOPED_TRACE(std::string("tone ") + std::to_string(tone.number) + " on the " + track);
      auto at = onset(hz, expected - 1.0, expected + 1.0);
      ASSERT_TRUE(at) << "the tone is in the mix (" << mix.size() / 16000.0 << " s)";
      std::printf("tone %d on the %s: %+.1f ms from its moment\n", tone.number, track, (*at - expected) * 1000);
      EXPECT_NEAR(*at, expected, 0.030);
    }
  }
}

TEST(PulseCapture, APlaybackDeviceUnpluggedMidwayBecomesAWarningAndSilence) {
  REQUIRE_SOUND_SERVER();
  PulseModules modules;
  auto module = modules.load("module-null-sink sink_name=unplugged sink_properties=device.description=Unplugged");
  TempFolder dir;
  auto layer = std::make_shared<audio::PulseAudioLayer>();
  auto listed = list_meeting_audio_devices(*layer);
  ASSERT_TRUE(listed);
  auto sys = id_named((*listed)["outputs"], "Unplugged");
  ASSERT_TRUE(sys);
  MeetingCaptureManager manager;
  const auto before_start = std::chrono::steady_clock::now();
  auto started = start_meeting_capture(manager, layer, AppDataFolder(dir.path()), kUser, std::nullopt, sys);
  ASSERT_TRUE(started) << started.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  modules.unload(module);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  auto stopped = stop_meeting_capture(manager);
  const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - before_start).count();
  ASSERT_TRUE(stopped) << stopped.error();
  auto warnings = (*stopped)["warnings"];
  bool layer_text = false;
  for (const auto& w : warnings) {
    if (w != text::kComputerSilent && w != text::kMicrophoneSilent && w != text::kComputerNoFrames &&
        w != text::kMicrophoneNoFrames) {
      layer_text = true;
    }
  }
  EXPECT_TRUE(layer_text) << warnings.dump();
  double seconds = (*stopped)["durationSeconds"];
  EXPECT_GE(seconds, 1.5) << "the recording goes on to the stop";
  // The timeline is placed from the sound server's timing reports, which may put the first
  // fragment up to a server cycle (about 21 ms at 1024 frames of 48 kHz) ahead of the moment the
  // capture was asked for: a busy two-core run measured 1.70663 s against a span of 1.70562 s.
  constexpr double kOneServerCycle = 0.025;
  EXPECT_LE(seconds, span + kOneServerCycle) << "no longer than from the start to the stop";
}

}  // namespace
}  // namespace parlune::meeting
