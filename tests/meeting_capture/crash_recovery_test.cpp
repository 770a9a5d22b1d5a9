// A recording process killed at each moment of a meeting's life, and recovery by a second process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/build_settings.h"
#include "meeting_capture/meeting_devices.h"
#include "meeting_capture/meeting_texts.h"
#include "platform/pulse/pulse_audio.h"
#include "meeting_capture/recovery.h"
#include "pulse_rig.h"
#include "support/child_process.h"
#include "support/wait_until.h"
#include "test_support.h"

namespace parlune::meeting {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

using testing::kUser;

// Runs the recorder with a crash point and answers whether it died by SIGKILL.
bool killed_at(const std::string& point, const fs::path& data, const char* mode, const char* seconds) {
  parlune::test::ChildOptions options;
  options.environment = parlune::test::environment_with("PARLUNE_CRASHPOINT", point);
  parlune::test::ChildProcess recorder({MEETING_RECORDER, data.string(), mode, seconds}, options);
  const int status = recorder.wait_status();
  return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::map<std::string, uint64_t> files(const fs::path& folder) {
  std::map<std::string, uint64_t> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) {
    auto name = e.path().filename().string();
    out[name.size() > 36 ? name.substr(36) : name] = testing::file_size(e.path());
  }
  return out;
}

struct Row {
  const char* point;
  const char* mode;
  const char* seconds;
  std::vector<std::string> files_after_kill;  // name endings after the meeting id
  std::vector<std::string> warnings;          // empty: nothing is recovered
  double min_seconds, max_seconds;
  std::vector<std::string> files_after_recovery;
};

TEST(CrashRecovery, EveryMomentOfAKillRecoversWhatItCan) {
  if (!build::kTestHooks) GTEST_SKIP() << "crash points exist in test builds only";
  const std::string kOk = text::kRecoveredWarning;
  Row rows[] = {
      {"sidecar1_before_rename", "fake", "1", {".json.tmp"}, {}, 0, 0, {".json.tmp"}},
      {"after_sidecar1", "fake", "1", {".json"}, {}, 0, 0, {".json"}},
      {"tracks_created", "fake", "1", {"-microphone.wav", "-system.wav", ".json"}, {}, 0, 0,
       {"-microphone.wav", "-system.wav", ".json"}},
      {"sidecar2_between_remove_and_rename", "fake", "1", {"-microphone.wav", "-system.wav", ".json", ".json.tmp"}, {}, 0, 0,
       {"-microphone.wav", "-system.wav", ".json", ".json.tmp"}},
      {"mid_recording_after_ms:1500", "fake-silent-system", "5", {"-microphone.wav", "-system.wav", ".json"},
       {text::kRecoveredComputerNoFrames, kOk}, 0.9, 1.55, {".json", ".sources.json", ".wav"}},
      {"mid_recording_after_ms:1500", "fake", "5", {"-microphone.wav", "-system.wav", ".json"}, {kOk}, 0.9, 1.55,
       {".json", ".sources.json", ".wav"}},
      {"mix_half", "fake", "1", {"-microphone.wav", "-system.wav", ".json", ".wav"}, {kOk}, 1.0, 1.0,
       {".json", ".sources.json", ".wav"}},
      {"mix_before_header", "fake", "1", {"-microphone.wav", "-system.wav", ".json", ".wav"}, {kOk}, 1.0, 1.0,
       {".json", ".sources.json", ".wav"}},
      {"after_mix_before_delete", "fake", "1", {"-microphone.wav", "-system.wav", ".json", ".sources.json", ".wav"},
       {kOk}, 1.0, 1.0, {"-microphone.wav", "-system.wav", ".json", ".sources.json", ".wav"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.point) + " " + row.mode);
    TempFolder data;
    fs::path folder = data.path() / "meeting-recovery";
    ASSERT_TRUE(killed_at(row.point, data.path(), row.mode, row.seconds));
    auto left = files(folder);
    std::vector<std::string> names;
    for (const auto& [name, size] : left) {
      names.push_back(name);
      if (name.ends_with(".wav")) {
        EXPECT_GE(size, 44u) << name << ": a track is never empty on disk";
      }
    }
    std::sort(names.begin(), names.end());
    auto expected = row.files_after_kill;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    MeetingCaptureManager manager;
    auto list = recover_interrupted_meetings(manager, AppDataFolder(data.path()), kUser);
    ASSERT_TRUE(list) << list.error();
    if (row.warnings.empty()) {
      EXPECT_EQ(*list, Json::array());
    } else {
      ASSERT_EQ(list->size(), 1u);
      const Json& capture = (*list)[0]["capture"];
      EXPECT_EQ(capture["warnings"], Json(row.warnings));
      double seconds = capture["durationSeconds"];
      EXPECT_GE(seconds, row.min_seconds);
      EXPECT_LE(seconds, row.max_seconds);
      EXPECT_EQ(capture["recordingTimeSource"], "capture");
      auto mix = testing::samples_after_header(capture["path"].get<std::string>());
      EXPECT_NEAR(mix.size() / 16000.0, seconds, 1e-9);
      EXPECT_GT(testing::tone_amplitude(mix, 0, mix.size() / 2, 440), 0.1) << "the microphone's tone survived";
      // A second run lists the same meeting from the mix the first one made, mixing nothing.
      auto mix_before = testing::read_bytes(capture["path"].get<std::string>());
      auto again = recover_interrupted_meetings(manager, AppDataFolder(data.path()), kUser);
      ASSERT_EQ(again->size(), 1u);
      for (const char* key : {"id", "path", "durationSeconds", "bytes", "recordingStartedAtEpochMs", "sourceActivity"}) {
        EXPECT_EQ((*again)[0]["capture"][key], capture[key]) << key;
      }
      EXPECT_EQ((*again)[0]["capture"]["warnings"], Json::array({kOk}));
      EXPECT_EQ(testing::read_bytes(capture["path"].get<std::string>()), mix_before);
    }
    names.clear();
    for (const auto& [name, size] : files(folder)) names.push_back(name);
    expected = row.files_after_recovery;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  }
}

// The sidecar a kill inside the second write leaves is the first one, whole: the meeting stays
// visible to recovery as soon as its tracks hold audio.
TEST(CrashRecovery, AKillInsideTheSecondSidecarWriteKeepsTheFirstSidecar) {
  if (!build::kTestHooks) GTEST_SKIP() << "crash points exist in test builds only";
  TempFolder data;
  ASSERT_TRUE(killed_at("sidecar2_between_remove_and_rename", data.path(), "fake", "1"));
  fs::path folder = data.path() / "meeting-recovery";
  std::optional<MeetingSidecar> sidecar;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".json") sidecar = parse_meeting_sidecar(testing::read_bytes(e.path()));
  }
  ASSERT_TRUE(sidecar);
  EXPECT_FALSE(sidecar->recording_started_at_epoch_ms);
  EXPECT_EQ(sidecar->microphone_name, "Microphone");
  // Audio that reached the track later is found through that sidecar.
  testing::write_bytes(sidecar->microphone_path, testing::track_file_bytes(std::vector<int16_t>(1600, 100), false));
  MeetingCaptureManager manager;
  auto list = recover_interrupted_meetings(manager, AppDataFolder(data.path()), kUser);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["capture"]["recordingTimeSource"], "recovery_manifest");
}

// A plain kill -9 of a real recording, early and late. Tones play into a microphone and into the
// playback device the whole time; each track on disk must then hold what was heard from the
// recording's start to the kill, less at most the blocks still on their way (300 ms), and the
// recovered meeting is those tracks as the kill left them. (Where on the timeline the audio lands is
// the subject of the tone tests in pulse_capture_test.cpp.)
TEST(CrashRecovery, AKilledRealRecordingRecoversItsAudio) {
  if (!testing::have_sound_server()) GTEST_SKIP() << "needs the test desktop's sound server";
  testing::PulseModules modules;
  modules.load("module-null-sink sink_name=killfeed rate=48000 channels=1 sink_properties=device.description=KillFeed");
  modules.load("module-remap-source master=killfeed.monitor source_name=killmic channels=1 "
               "source_properties=device.description=KillMic");
  modules.load("module-null-sink sink_name=killspk rate=48000 channels=2 sink_properties=device.description=KillSpeaker");
  // Low-latency readers keep each monitor's blocks a few milliseconds long.
  testing::Child feed_pacer({"parec", "--device=killfeed.monitor", "--latency-msec=5", "--raw", "/dev/null"});
  testing::Child speaker_pacer({"parec", "--device=killspk.monitor", "--latency-msec=5", "--raw", "/dev/null"});
  // A steady tone, by the sample: its phase runs on whatever the moment estimates say.
  auto tone = [](double hz) {
    return [hz, n = uint64_t{0}](uint64_t) mutable {
      return static_cast<float>(0.3 * std::sin(2 * M_PI * hz * static_cast<double>(n++ % 48000) / 48000.0));
    };
  };
  testing::TonePlayer mic_player("killfeed", tone(440));
  testing::TonePlayer speaker_player("killspk", tone(1000));
  ASSERT_TRUE(mic_player.playing() && speaker_player.playing());
  audio::PulseAudioLayer layer;
  auto listed = list_meeting_audio_devices(layer);
  ASSERT_TRUE(listed) << listed.error();
  std::string mic, sys;
  for (const auto& d : (*listed)["microphones"]) {
    if (d["name"] == "KillMic") mic = d["id"];
  }
  for (const auto& d : (*listed)["outputs"]) {
    if (d["name"] == "KillSpeaker") sys = d["id"];
  }
  ASSERT_FALSE(mic.empty() || sys.empty()) << listed->dump();
  auto epoch_ms = [] {
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };

  for (double kill_after : {1.0, 10.0}) {
    SCOPED_TRACE("killed " + std::to_string(kill_after) + " s after the start");
    TempFolder data;
    testing::Child recorder({MEETING_RECORDER, data.path().string(), "pulse", "60", mic, sys});
    std::string marker;
    ASSERT_TRUE(parlune::test::wait_until([&] {
      marker = testing::read_bytes(data / "recording");
      return !marker.empty() && marker.back() == '}';
    })) << "the recording started";
    const int64_t started_ms = Json::parse(marker)["recordingStartedAtEpochMs"].get<int64_t>();
    std::this_thread::sleep_for(std::chrono::duration<double>(kill_after));
    // Read before the kill: however late this thread runs after it, the recording heard at least this.
    const double heard = static_cast<double>(epoch_ms() - started_ms) / 1000.0;
    kill(recorder.pid(), SIGKILL);
    recorder.wait();

    // The tracks as the kill left them: every sample up to the last block that had arrived.
    const fs::path folder = data / "meeting-recovery";
    size_t tracks = 0;
    uint64_t longest = 0;  // samples
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (!name.ends_with("-microphone.wav") && !name.ends_with("-system.wav")) continue;
      ++tracks;
      const uint64_t samples = (testing::file_size(e.path()) - 44) / 2;
      longest = std::max(longest, samples);
      EXPECT_GE(static_cast<double>(samples) / 16000.0, heard - 0.3) << name << " after " << heard << " s heard";
    }
    EXPECT_EQ(tracks, 2u);

    MeetingCaptureManager manager;
    auto list = recover_interrupted_meetings(manager, AppDataFolder(data.path()), kUser);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    const Json& capture = (*list)[0]["capture"];
    EXPECT_EQ(capture["recordingTimeSource"], "capture");
    EXPECT_EQ(capture["recordingStartedAtEpochMs"], started_ms);
    // The mix is both tracks as they were, the shorter one padded to the longer.
    auto mix = testing::samples_after_header(capture["path"].get<std::string>());
    EXPECT_EQ(mix.size(), longest);
    EXPECT_NEAR(capture["durationSeconds"].get<double>(), static_cast<double>(longest) / 16000.0, 1e-9);
    const size_t a = mix.size() / 2, b = mix.size() * 9 / 10;
    ASSERT_GT(b, a + 1600);
    EXPECT_GT(testing::steady_tone_amplitude(mix, a, b, 440), 0.05) << "the microphone";
    EXPECT_GT(testing::steady_tone_amplitude(mix, a, b, 1000), 0.05) << "the computer audio";
    EXPECT_LT(testing::tone_amplitude(mix, a, b, 1234), 0.01) << "a tone nobody played";
  }
}

}  // namespace
}  // namespace parlune::meeting
