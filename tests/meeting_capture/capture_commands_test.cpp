// Starting and stopping meeting recordings through the commands, with the fake audio layer.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <mutex>
#include <thread>

#include "meeting_capture/capture_commands.h"
#include "meeting_capture/capture_thread.h"
#include "meeting_capture/exit_hold.h"
#include "meeting_capture/meeting_texts.h"
#include "meeting_capture/track_wav.h"
#include "platform/fake/fake_audio.h"
#include "support/wait_until.h"
#include "test_support.h"

namespace parlune::meeting {
namespace {

namespace fs = std::filesystem;
using audio::DefaultConfig;
using audio::Direction;
using audio::FakeAudioLayer;
using audio::SampleFormat;
using testing::TempFolder;

using testing::kUser;
using testing::ms;
using testing::pcm;

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

bool wait_until_idle(MeetingCaptureManager& m) {
  return parlune::test::wait_until([&] { return m.live_threads() == 0; }, parlune::test::kHangCeiling,
                                   std::chrono::milliseconds(5));
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    layer = std::make_shared<FakeAudioLayer>();
    FakeAudioLayer::DeviceSpec mic{"mic", Direction::Input, "Desk Mic", DefaultConfig{1, 16000, SampleFormat::F32, std::nullopt}};
    FakeAudioLayer::DeviceSpec spk{"spk", Direction::Output, "Speaker", DefaultConfig{2, 48000, SampleFormat::I16, {{64, 65536}}}};
    customise(mic, spk);
    layer->add_device(mic);
    layer->add_device(spk);
    layer->set_default(Direction::Input, "mic");
    layer->set_default(Direction::Output, "spk");
    folder = data.path() / "meeting-recovery";
  }
  virtual void customise(FakeAudioLayer::DeviceSpec&, FakeAudioLayer::DeviceSpec&) {}
  void TearDown() override {
    layer->release_hangs();
    if (manager.session) (void)stop_meeting_capture(manager);
    EXPECT_TRUE(wait_until_idle(manager));
  }
  CommandResult start(std::string_view user = kUser, std::optional<std::string> mic = std::nullopt,
                      std::optional<std::string> sys = std::nullopt, CaptureTimings timings = {}) {
    return start_meeting_capture(manager, layer, AppDataFolder(data.path()), user, mic, sys, timings);
  }

  TempFolder data;
  fs::path folder;
  std::shared_ptr<FakeAudioLayer> layer;
  MeetingCaptureManager manager;
};


TEST_F(Capture, ARecordingIsAlignedPaddedMixedAndDescribed) {
  auto started = start();
  ASSERT_TRUE(started) << started.error();
  const std::string id = (*started)["id"];
  EXPECT_EQ(started->dump(), R"({"id":")" + id + R"(","microphoneName":"Desk Mic","systemAudioName":"Speaker",)"
                                 R"("recordingStartedAtEpochMs":)" +
                                 std::to_string((*started)["recordingStartedAtEpochMs"].get<uint64_t>()) + "}");
  auto sidecar = parse_meeting_sidecar(testing::read_bytes(folder / (id + ".json")));
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(sidecar->microphone_name, "Desk Mic");
  EXPECT_EQ(sidecar->system_audio_name, "Speaker");
  EXPECT_EQ(sidecar->recording_started_at_epoch_ms, (*started)["recordingStartedAtEpochMs"].get<uint64_t>());
  EXPECT_EQ(sidecar->user_id, kUser);
  EXPECT_EQ(manager.live_threads(), 1u);

  // Microphone: 0.5 from 0.1 s to 0.3 s. Computer audio (48 kHz stereo 16-bit): -0.25 from 0.5 s to 0.6 s.
  layer->script("mic", 200 * ms, std::vector<float>(1600, 0.5f));
  layer->script("mic", 300 * ms, std::vector<float>(1600, 0.5f));
  layer->script("spk", 600 * ms, std::vector<int16_t>(9600, static_cast<int16_t>(-8192)));
  layer->script_error("spk", 650 * ms, "Entity killed");
  layer->script_error("spk", 660 * ms, "Entity killed");
  layer->advance_to(1000 * ms);
  auto stopped = stop_meeting_capture(manager);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(manager.live_threads(), 0u);

  auto mix = testing::samples_after_header(folder / (id + ".wav"));
  ASSERT_EQ(mix.size(), 16000u) << "both tracks end at the stop instant";
  EXPECT_EQ(mix[1599], 0);
  EXPECT_EQ(mix[1600], pcm(0.72f * 0.0f + 0.72f * (pcm(0.5f) / 32767.0f)));
  EXPECT_EQ(mix[4799], mix[1600]);
  EXPECT_EQ(mix[4800], 0);
  int16_t sys = pcm(-8192 / 32767.0f);
  EXPECT_EQ(mix[8000], pcm(0.72f * (sys / 32767.0f)));
  EXPECT_EQ(mix[9599], mix[8000]);
  EXPECT_EQ(mix[9600], 0);

  const Json& r = *stopped;
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "durationSeconds", "bytes", "mimeType", "warnings",
                                            "microphonePeak", "systemAudioPeak", "recordingStartedAtEpochMs",
                                            "recordingEndedAtEpochMs", "recordingTimeSource", "sourceActivity"}));
  EXPECT_EQ(r["id"], id);
  EXPECT_EQ(r["path"], (folder / (id + ".wav")).string());
  EXPECT_EQ(r["durationSeconds"], 1.0);
  EXPECT_EQ(r["bytes"], 44 + 32000);
  EXPECT_EQ(r["warnings"], Json::array({"Entity killed"}));
  EXPECT_FLOAT_EQ(r["microphonePeak"].get<float>(), pcm(0.5f) / 32767.0f);
  EXPECT_FLOAT_EQ(r["systemAudioPeak"].get<float>(), std::fabs(sys / 32767.0f));
  EXPECT_EQ(r["recordingEndedAtEpochMs"].get<uint64_t>(), r["recordingStartedAtEpochMs"].get<uint64_t>() + 1000);
  EXPECT_EQ(r["recordingTimeSource"], "capture");
  EXPECT_EQ(r["sourceActivity"], Json::parse(R"({"version":1,"windowMs":500,"bins":"ms"})"));
  EXPECT_EQ(files_in(folder), (std::set<std::string>{id + ".wav", id + ".json", id + ".sources.json"}));
  EXPECT_EQ(stop_meeting_capture(manager).error(), text::kNotRunning);
}

TEST_F(Capture, ATrackWithoutDataIsReportedAndASilentOneToo) {
  ASSERT_TRUE(start());
  layer->script("mic", 100 * ms, std::vector<float>(1600, 0.00001f));
  layer->advance_to(500 * ms);
  auto stopped = stop_meeting_capture(manager);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["warnings"],
            Json::array({text::kMicrophoneSilent, text::kComputerNoFrames}));
}

TEST_F(Capture, ChecksRunInOrderAndTheOwnerIsKeptAsSent) {
  EXPECT_EQ(start("not-a-uuid").error(), text::kInvalidOwner);
  EXPECT_FALSE(fs::exists(folder)) << "nothing is made for a refused owner";
  auto braced = start("{A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11}");
  ASSERT_TRUE(braced) << braced.error();
  EXPECT_EQ(start().error(), text::kPreviousFinishing) << "the running capture thread counts first";
  EXPECT_EQ(start("nope").error(), text::kInvalidOwner) << "the owner is checked before anything else";
  auto sidecar = parse_meeting_sidecar(testing::read_bytes(folder / ((*braced)["id"].get<std::string>() + ".json")));
  EXPECT_EQ(sidecar->user_id, "{A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11}");
  (void)stop_meeting_capture(manager);  // nothing was delivered, so the mix fails; only the ending matters
  ASSERT_TRUE(wait_until_idle(manager));
  // A stored session without a live thread is the only way to reach the next check.
  manager.session = CaptureSession{std::make_shared<StopChannel>(), {}};
  EXPECT_EQ(start().error(), text::kAlreadyRunning);
  manager.session.reset();
  manager.closing = true;
  EXPECT_EQ(start("urn:uuid:A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11").error(), text::kClosing);
  manager.closing = false;
  auto urn = start("urn:uuid:A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11");
  ASSERT_TRUE(urn) << urn.error();
}

TEST_F(Capture, DeviceErrorsBeforeReadyLeaveNoFile) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioLayer&)> setup;
    std::optional<std::string> mic, sys;
    std::string error;
  } cases[] = {
      {"no playback device", [](FakeAudioLayer& l) { l.set_default(Direction::Output, std::nullopt); }, {}, {},
       "No playback device is available."},
      {"a stale microphone id", [](FakeAudioLayer&) {}, "input:0:Old Mic", {},
       "The selected microphone is no longer available. Refresh devices and choose another one."},
      {"enumeration fails", [](FakeAudioLayer& l) { l.set_enumeration_error("The sound server is gone."); }, {}, {},
       "The sound server is gone."},
      {"unsupported sample format",
       [](FakeAudioLayer& l) {
         l.remove_device("mic");
         l.add_device({"mic", Direction::Input, "Desk Mic", DefaultConfig{1, 48000, SampleFormat::I24, std::nullopt}});
       },
       {}, {}, "Unsupported audio sample format: I24"},
      {"configuration unreadable",
       [](FakeAudioLayer& l) {
         l.remove_device("spk");
         l.add_device({"spk", Direction::Output, "Speaker", Result<DefaultConfig>(fail("device busy"))});
       },
       {}, "output:0:Speaker", "Computer audio: device busy"},
      {"stream does not start",
       [](FakeAudioLayer& l) {
         l.remove_device("mic");
         FakeAudioLayer::DeviceSpec mic{"mic", Direction::Input, "Desk Mic", DefaultConfig{1, 16000, SampleFormat::F32, std::nullopt}};
         mic.start_error = "device in use";
         l.add_device(mic);
       },
       {}, {}, "Microphone: device in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.setup(*layer);
    auto answer = start(kUser, c.mic, c.sys);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(files_in(folder), std::set<std::string>{});
    EXPECT_EQ(manager.live_threads(), 0u);
    EXPECT_EQ(layer->live_streams(), 0u);
  }
}

class HangingStart : public Capture {
  void customise(FakeAudioLayer::DeviceSpec& mic, FakeAudioLayer::DeviceSpec&) override { mic.hang_on_start = true; }
};

TEST_F(HangingStart, DevicesThatNeverStartTimeOutAndTheFilesStay) {
  auto answer = start();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), text::kDevicesTooSlow);
  EXPECT_EQ(manager.live_threads(), 1u) << "the thread goes on alone";
  auto files = files_in(folder);
  ASSERT_EQ(files.size(), 3u);
  std::string id = files.begin()->substr(0, 36);
  EXPECT_EQ(files, (std::set<std::string>{id + "-microphone.wav", id + "-system.wav", id + ".json"}));
  EXPECT_EQ(start().error(), text::kPreviousFinishing);
  layer->release_hangs();
  ASSERT_TRUE(wait_until_idle(manager));
  EXPECT_TRUE(fs::exists(folder / (id + ".json"))) << "recovery can still find the meeting";
  auto again = start();
  EXPECT_TRUE(again) << "a new start works once the detached thread has ended";
}

// The second sidecar write fails (its temporary name is taken by a folder when the devices start).
class BlockedSidecar : public Capture {
  void customise(FakeAudioLayer::DeviceSpec& mic, FakeAudioLayer::DeviceSpec&) override {
    mic.on_start = [this] {
      for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ".json") fs::create_directory(sidecar_temp_path(e.path()));
      }
    };
  }
};

TEST_F(BlockedSidecar, AFailedSecondSidecarWriteStopsTheCaptureAndRemovesItsFiles) {
  auto answer = start();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not secure meeting recovery metadata: Is a directory");
  EXPECT_EQ(manager.live_threads(), 0u) << "the capture thread was stopped and joined";
  auto left = files_in(folder);
  ASSERT_EQ(left.size(), 1u) << "only the folder in the way remains";
  EXPECT_TRUE(left.begin()->ends_with(".json.tmp"));
}

class HangingStop : public Capture {
  void customise(FakeAudioLayer::DeviceSpec&, FakeAudioLayer::DeviceSpec& spk) override { spk.hang_on_stop = true; }
};

TEST_F(HangingStop, ASlowFinishAnswersInTimeAndEndsInTheBackground) {
  auto started = start();
  ASSERT_TRUE(started);
  std::string id = (*started)["id"];
  layer->script("mic", 100 * ms, std::vector<float>(1600, 0.5f));
  layer->advance_to(200 * ms);
  auto answer = stop_meeting_capture(manager, CaptureTimings{CAPTURE_READY_TIMEOUT, std::chrono::milliseconds(300)});
  EXPECT_EQ(answer.error(), text::kFinalizeSlow);
  EXPECT_FALSE(manager.session.has_value());
  EXPECT_EQ(start().error(), text::kPreviousFinishing);
  layer->release_hangs();
  ASSERT_TRUE(wait_until_idle(manager));
  EXPECT_TRUE(fs::exists(folder / (id + ".wav"))) << "the mix is written in the background";
  EXPECT_FALSE(fs::exists(folder / (id + "-microphone.wav")));
}

TEST_F(Capture, QuittingStopsTheRecordingAndExitsOnlyAfterTheMix) {
  auto started = start();
  ASSERT_TRUE(started);
  std::string id = (*started)["id"];
  layer->script("mic", 100 * ms, std::vector<float>(1600, 0.5f));
  layer->advance_to(200 * ms);
  manager.closing = true;
  std::vector<int> exits;
  bool mixed_before_exit = false;
  exit_capture_finaliser(manager, 3, [&](int code) {
    exits.push_back(code);
    mixed_before_exit = fs::exists(folder / (id + ".wav")) && manager.live_threads() == 0;
  });
  EXPECT_EQ(exits, std::vector<int>{3});
  EXPECT_TRUE(mixed_before_exit);
  EXPECT_EQ(start().error(), text::kClosing);
}

// The exit requests of a quit: the first one that finds a recording alive is held and starts the one
// finaliser; a second is held too and its code dropped; once the recording is secured the exit is
// asked for again with the first code, and that request passes.
TEST_F(Capture, ExitRequestsWaitForTheRecordingAndExitOnceWithTheFirstCode) {
  auto started = start();
  ASSERT_TRUE(started);
  std::string id = (*started)["id"];
  layer->script("mic", 100 * ms, std::vector<float>(1600, 0.5f));
  layer->advance_to(200 * ms);
  std::mutex mutex;
  std::vector<int> exits;
  bool mixed_before_exit = false;
  std::promise<void> asked_again;
  auto request_exit = [&](int code) {
    std::lock_guard lock(mutex);
    exits.push_back(code);
    mixed_before_exit = fs::exists(folder / (id + ".wav")) && manager.live_threads() == 0;
    if (exits.size() == 1) asked_again.set_value();
  };
  EXPECT_TRUE(hold_exit_for_capture(manager, 3, request_exit));
  EXPECT_TRUE(manager.closing);
  EXPECT_TRUE(hold_exit_for_capture(manager, 9, request_exit));
  ASSERT_EQ(asked_again.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(hold_exit_for_capture(manager, 0, request_exit)) << "no capture thread is left";
  std::lock_guard lock(mutex);
  EXPECT_EQ(exits, std::vector<int>{3});
  EXPECT_TRUE(mixed_before_exit);
  EXPECT_EQ(start().error(), text::kClosing);
}

TEST(ExitHold, AnExitWithoutARecordingPassesAndStillSetsClosing) {
  MeetingCaptureManager manager;
  EXPECT_FALSE(hold_exit_for_capture(manager, std::nullopt, [](int) { ADD_FAILURE() << "no finaliser"; }));
  EXPECT_TRUE(manager.closing);
}

TEST_F(HangingStop, QuittingWhileAStopIsStillFinishingWaitsForIt) {
  auto started = start();
  ASSERT_TRUE(started);
  std::string id = (*started)["id"];
  layer->script("mic", 100 * ms, std::vector<float>(1600, 0.5f));
  layer->advance_to(200 * ms);
  EXPECT_EQ(stop_meeting_capture(manager, CaptureTimings{CAPTURE_READY_TIMEOUT, std::chrono::milliseconds(100)}).error(),
            text::kFinalizeSlow);
  std::thread unblock([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    layer->release_hangs();
  });
  std::vector<int> exits;
  bool mixed_before_exit = false;
  exit_capture_finaliser(manager, std::nullopt, [&](int code) {
    exits.push_back(code);
    mixed_before_exit = fs::exists(folder / (id + ".wav")) && manager.live_threads() == 0;
  });
  unblock.join();
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_TRUE(mixed_before_exit);
}

// The capture thread's own endings, driven directly.
struct DirectCapture {
  explicit DirectCapture(const fs::path& dir, std::shared_ptr<FakeAudioLayer> layer)
      : layer(std::move(layer)),
        request{"m", std::nullopt, std::nullopt, dir / "m-microphone.wav", dir / "m-system.wav", dir / "m.wav"} {}
  std::shared_ptr<FakeAudioLayer> layer;
  CaptureRequest request;
  std::optional<Result<MeetingCaptureResult>> outcome;
  std::thread thread;
  void run(std::shared_ptr<StopChannel>& stop) {
    auto [ready, ready_rx] = make_channel<ReadyMessage>(1);
    thread = std::thread([this, ready = std::move(ready), receiver = stop->receiver()]() mutable {
      outcome = run_meeting_capture(*layer, request, std::move(ready), receiver);
    });
    auto [status, message] = ready_rx.recv_for(std::chrono::seconds(5));
    ASSERT_EQ(status, RecvStatus::Value);
  }
};

TEST_F(Capture, AClosedStopChannelEndsWithoutAMixButWithFinishedTracks) {
  TempFolder dir;
  DirectCapture capture(dir.path(), layer);
  auto stop = std::make_shared<StopChannel>();
  capture.run(stop);
  layer->script("mic", 100 * ms, std::vector<float>(1600, 0.5f));
  layer->advance_to(100 * ms);
  stop.reset();
  capture.thread.join();
  ASSERT_FALSE(*capture.outcome);
  EXPECT_EQ(capture.outcome->error(), text::kCaptureStoppedUnexpectedly);
  EXPECT_FALSE(fs::exists(capture.request.output_path));
  auto mic = testing::read_bytes(capture.request.microphone_path);
  ASSERT_EQ(mic.size(), 44u + 3200u);
  EXPECT_EQ(testing::u32_at(mic, 40), 3200u) << "the writer finished its file";
  EXPECT_EQ(testing::read_bytes(capture.request.system_path), testing::track_file_bytes({}));
}

TEST_F(Capture, AFailedMixKeepsBothTracks) {
  TempFolder dir;
  DirectCapture capture(dir.path(), layer);
  fs::create_symlink("/dev/full", capture.request.output_path);
  auto stop = std::make_shared<StopChannel>();
  capture.run(stop);
  layer->script("mic", 100 * ms, std::vector<float>(1600, 0.5f));
  layer->advance_to(100 * ms);
  stop->send();
  capture.thread.join();
  ASSERT_FALSE(*capture.outcome);
  EXPECT_EQ(capture.outcome->error(), "No space left on device");
  EXPECT_EQ(testing::file_size(capture.request.microphone_path), 44u + 3200u);
  EXPECT_EQ(testing::file_size(capture.request.system_path), 44u + 3200u);
}

}  // namespace
}  // namespace parlune::meeting
