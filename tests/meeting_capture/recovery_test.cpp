// Recovery of interrupted meetings from fixtures of what a stopped or killed run leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/uuid.h"
#include "meeting_capture/meeting_texts.h"
#include "meeting_capture/mixing.h"
#include "meeting_capture/recovery.h"
#include "meeting_capture/track_wav.h"
#include "test_support.h"

namespace parlune::meeting {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

using testing::kUser;

// The shared stage for the tests below: `meeting()` writes a sidecar and returns a new id,
// `interrupted_track()` puts audio beside it under that id, and `recover()` runs recovery over the
// folder. GoogleTest builds a new fixture for each test, so meetings from one test never show up
// in another, but within a test they pile up from one `recover()` call to the next.
class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // Recovery is given only `data.path()` and finds this subfolder itself, so the name has to
    // match the one it looks for.
    folder = data.path() / "meeting-recovery";
    fs::create_directories(folder);
  }
  // A meeting's sidecar; `started` empty for one written before the devices ran.
  std::string meeting(uint64_t created, std::optional<uint64_t> started = 5000, std::string user = kUser) {
    std::string id = uuid::new_v4();
    auto names = meeting_file_names(folder, id);
    MeetingSidecar s{id, user, created, started, "Desk Mic", "Speaker", names.microphone.string(),
                     names.system.string(), names.output.string()};
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used in a
    // function that returns one.
    EXPECT_TRUE(write_meeting_sidecar(names.sidecar, s));
    return id;
  }
  // `suffix` carries its own dash or dot, as in "-microphone.wav" or ".json".
  fs::path file(const std::string& id, const char* suffix) const { return folder / (id + suffix); }
  // A track as a killed writer leaves it: zero sizes in the header, samples after it.
  void interrupted_track(const std::string& id, const char* suffix, const std::vector<int16_t>& samples) {
    testing::write_bytes(file(id, suffix), testing::track_file_bytes(samples, false));
  }
  // A failed recovery is recorded with its error text and gives a default `Json`, so the caller's
  // own checks still run. Tests that expect an error call `recover_interrupted_meetings` directly.
  Json recover(const std::string& user = kUser) {
    auto r = recover_interrupted_meetings(manager, AppDataFolder(data.path()), user);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // Declared before `manager` and so destroyed after it: the folder object outlives the manager
  // used on it.
  TempFolder data;
  fs::path folder;
  // One manager serves all recoveries of a test. Its count of live capture threads is what lets a
  // test pretend that a capture is running.
  MeetingCaptureManager manager;
};

// The microphone track holds 16000 samples, 1 s at 16 kHz, and the system track half of that. The
// mix is as long as the longer one: 44 header bytes + 32000 = 32044 bytes, ending at 5000 + 1000 =
// 6000 ms.
TEST_F(Recovery, AKilledRecordingIsRepairedMixedAndDescribed) {
  auto id = meeting(1000);
  interrupted_track(id, "-microphone.wav", std::vector<int16_t>(16000, 10000));
  interrupted_track(id, "-system.wav", std::vector<int16_t>(8000, -10000));
  auto list = recover();
  ASSERT_EQ(list.size(), 1u);
  const Json& m = list[0];
  std::string out = file(id, ".wav").string();
  // Comparing the dumped text pins the order of the keys and the form of the numbers as well as
  // the values. The bins hold one letter per 500 ms window: both tracks sound in the first ("b"),
  // only the microphone in the second ("m"). The peaks are 0.0 in a recovered meeting, however
  // loud its tracks.
  EXPECT_EQ(m.dump(), R"({"userId":")" + kUser + R"(","createdAtEpochMs":1000,"microphoneName":"Desk Mic",)"
                          R"("systemAudioName":"Speaker","capture":{"id":")" + id + R"(","path":")" + out +
                          R"(","durationSeconds":1.0,"bytes":32044,"mimeType":"audio/wav","warnings":[")" +
                          text::kRecoveredWarning +
                          R"("],"microphonePeak":0.0,"systemAudioPeak":0.0,"recordingStartedAtEpochMs":5000,)"
                          R"("recordingEndedAtEpochMs":6000,"recordingTimeSource":"capture",)"
                          R"("sourceActivity":{"version":1,"windowMs":500,"bins":"bm"}}})");
  EXPECT_FALSE(fs::exists(file(id, "-microphone.wav")));
  EXPECT_FALSE(fs::exists(file(id, "-system.wav")));
  EXPECT_TRUE(fs::exists(file(id, ".json"))) << "the sidecar stays";
  // The second run takes the finished mix as it is.
  auto again = recover();
  // The tracks are gone by now, so the equal answer, source activity included, has to come from
  // what the first run left on disk.
  EXPECT_EQ(again, list);
}

TEST_F(Recovery, TracksAreJudgedBySizeAndShortOnesCountAsMissing) {
  struct Case {
    const char* name;
    // `nullopt` writes no file, while an empty string writes a file of zero bytes; the last two
    // cases differ in this.
    std::optional<std::string> mic, sys;  // file contents; nothing: no file
    std::vector<std::string> warnings;    // nothing recovered when empty
    double seconds;
  };
  auto with = [](std::vector<int16_t> s) { return testing::track_file_bytes(s, false); };
  // A track of 44 bytes is a bare header and counts as missing. One byte more counts as audio: in
  // the 45-byte case the system track draws no warning, yet half a sample adds no frame, so the
  // length stays 4 / 16000 s. The "RIFF" string is built with an explicit length because the
  // constructor would otherwise stop at the first zero byte.
  Case cases[] = {
      {"only the computer audio exists", std::nullopt, with({1, 2, 3}),
       {text::kRecoveredMicrophoneNoFrames, text::kRecoveredWarning}, 3 / 16000.0},
      {"a 44-byte track counts as silent but is mixed", with({}), with(std::vector<int16_t>(10, 7)),
       {text::kRecoveredMicrophoneNoFrames, text::kRecoveredWarning}, 10 / 16000.0},
      {"45 bytes hold audio", with(std::vector<int16_t>(4, 9)), with({}).substr(0, 44) + "x",
       {text::kRecoveredWarning}, 4 / 16000.0},
      {"a track shorter than a header does not sink the other one", std::string("RIFF\0\0", 6),
       with(std::vector<int16_t>(100, 5)), {text::kRecoveredMicrophoneNoFrames, text::kRecoveredWarning}, 100 / 16000.0},
      {"no audio anywhere", with({}), std::string(), {}, 0},
      {"no tracks at all", std::nullopt, std::nullopt, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = uuid::new_v4();  // each case is the only meeting of its owner
    auto id = meeting(1, 5000, user);
    if (c.mic) testing::write_bytes(file(id, "-microphone.wav"), *c.mic);
    if (c.sys) testing::write_bytes(file(id, "-system.wav"), *c.sys);
    auto list = recover(user);
    if (c.warnings.empty()) {
      // With nothing to recover the answer is an empty list, not an error, and no empty mix is
      // left behind.
      EXPECT_EQ(list, Json::array());
      EXPECT_FALSE(fs::exists(file(id, ".wav")));
      continue;
    }
    ASSERT_EQ(list.size(), 1u);
    // Arrays compare in order, so the warning about the microphone has to come before the general
    // one.
    EXPECT_EQ(list[0]["capture"]["warnings"], Json(c.warnings));
    EXPECT_DOUBLE_EQ(list[0]["capture"]["durationSeconds"].get<double>(), c.seconds);
  }
}

// The lengths tell which path was taken. The finished mix has 1600 samples (0.1 s), while its
// leftover track has only 50. The truncated mix holds 1000 of its 3200 samples, so 0.2 s and 6400
// data bytes can only come from mixing the tracks again.
TEST_F(Recovery, AFinishedMixIsTakenAsItIsAndATruncatedOneIsMixedAgain) {
  auto finished = meeting(1);
  testing::write_bytes(file(finished, ".wav"), testing::track_file_bytes(std::vector<int16_t>(1600, 3)));
  interrupted_track(finished, "-microphone.wav", std::vector<int16_t>(50, 1));
  auto truncated = meeting(2);
  interrupted_track(truncated, "-microphone.wav", std::vector<int16_t>(3200, 100));
  interrupted_track(truncated, "-system.wav", std::vector<int16_t>(3200, 100));
  // The header was written before the tail: it announces 3200 samples, the file holds 1000.
  testing::write_bytes(file(truncated, ".wav"), testing::track_file_bytes(std::vector<int16_t>(3200, 1)).substr(0, 44 + 2000));
  auto list = recover();
  ASSERT_EQ(list.size(), 2u);
  // The list is newest first, so the meeting created at 1 comes after the one created at 2.
  EXPECT_EQ(list[1]["capture"]["id"], finished);
  EXPECT_EQ(list[1]["capture"]["durationSeconds"], 0.1);
  EXPECT_EQ(list[1]["capture"]["warnings"], Json::array({text::kRecoveredWarning}));
  EXPECT_TRUE(fs::exists(file(finished, "-microphone.wav"))) << "tracks beside a finished mix stay";
  EXPECT_EQ(list[0]["capture"]["id"], truncated);
  EXPECT_EQ(list[0]["capture"]["durationSeconds"], 0.2);
  EXPECT_EQ(testing::file_size(file(truncated, ".wav")), 44u + 6400u);
}

TEST_F(Recovery, TheRecordingTimeComesFromTheSidecarAndDurationsRound) {
  // Without a start time the creation time stands in for it: 160 samples are 10 ms, so the
  // recording runs from 7000 to 7010.
  auto early = meeting(7000, std::nullopt);
  interrupted_track(early, "-microphone.wav", std::vector<int16_t>(160, 1));
  auto odd = meeting(8000, 100000);
  // 123456 frames at 10 kHz: 12.3456 s, which ends 12346 ms after the start.
  auto header = track_wav_header(246912);
  std::string wav(reinterpret_cast<const char*>(header.data()), 44);
  // Bytes 24 to 27 of a WAV header hold the sample rate, lowest byte first: 0x2710 is 10000. The
  // duration must therefore be worked out from the file's own rate; at 16 kHz the same 123456
  // frames would last 7.716 s.
  wav[24] = 0x10, wav[25] = 0x27, wav[26] = 0, wav[27] = 0;
  // The samples have to be there in full, since a mix shorter than its header announces is taken
  // for a truncated one.
  wav += std::string(246912, '\0');
  testing::write_bytes(file(odd, ".wav"), wav);
  auto list = recover();
  ASSERT_EQ(list.size(), 2u);
  const Json& a = list[0]["capture"];
  EXPECT_EQ(a["id"], odd);
  EXPECT_DOUBLE_EQ(a["durationSeconds"].get<double>(), 12.3456);
  // 12345.6 ms rounds up to 12346; cutting off the fraction would give 112345.
  EXPECT_EQ(a["recordingEndedAtEpochMs"], 112346);
  EXPECT_EQ(a["recordingTimeSource"], "capture");
  const Json& b = list[1]["capture"];
  EXPECT_EQ(b["recordingTimeSource"], "recovery_manifest");
  EXPECT_EQ(b["recordingStartedAtEpochMs"], 7000);
  EXPECT_EQ(b["recordingEndedAtEpochMs"], 7010);
}

TEST_F(Recovery, OnlyTheUsersValidSidecarsCountNewestFirst) {
  std::vector<std::string> ids;
  // Created neither in rising nor in falling order, so the expected order can't come about without
  // sorting.
  for (uint64_t created : {1000, 3000, 2000}) {
    ids.push_back(meeting(created));
    interrupted_track(ids.back(), "-microphone.wav", std::vector<int16_t>(16, 1));
  }
  // This meeting and the next are newer than the user's own, so either would head the list if it
  // were counted.
  auto stranger = meeting(4000, 1, "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  interrupted_track(stranger, "-microphone.wav", std::vector<int16_t>(16, 1));
  auto shouting = meeting(5000, 1, "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11");
  interrupted_track(shouting, "-microphone.wav", std::vector<int16_t>(16, 1));
  testing::write_bytes(folder / "damaged.json", "{\"id\":");
  // A complete sidecar under a temporary name: if it were read, the first meeting could turn up
  // twice.
  testing::write_bytes(folder / (ids[0] + ".json.tmp"), testing::read_bytes(file(ids[0], ".json")));
  auto list = recover();
  std::vector<uint64_t> order;
  for (const auto& m : list) order.push_back(m["createdAtEpochMs"]);
  EXPECT_EQ(order, (std::vector<uint64_t>{3000, 2000, 1000}));
  EXPECT_TRUE(fs::exists(file(stranger, "-microphone.wav"))) << "another user's meeting is never touched";
  EXPECT_FALSE(fs::exists(file(stranger, ".wav")));
  // A malformed owner is an error, whereas a data folder without any recovery folder, below, is
  // simply an empty list.
  EXPECT_EQ(recover_interrupted_meetings(manager, AppDataFolder(data.path()), "nope").error(), text::kInvalidOwner);
  TempFolder empty;
  EXPECT_EQ(*recover_interrupted_meetings(manager, AppDataFolder(empty.path()), kUser), Json::array());
}

// Recovery runs while it holds the capture lock, so it reads nothing larger than a sidecar can be
// (a valid sidecar padded past that size counts as none) and never waits on a FIFO.
TEST_F(Recovery, OversizedSidecarsAndFifosAreLeftUnread) {
  // Spaces after the closing brace leave the JSON valid, so size alone decides whether the sidecar
  // is read. The limit itself is still accepted; one byte more is not.
  auto pad_to = [&](const std::string& id, uint64_t size) {
    std::string text = testing::read_bytes(file(id, ".json"));
    text.resize(size, ' ');
    testing::write_bytes(file(id, ".json"), text);
  };
  auto largest = meeting(1000);
  interrupted_track(largest, "-microphone.wav", std::vector<int16_t>(16, 1));
  pad_to(largest, SIDECAR_MAX_BYTES);
  auto oversized = meeting(2000);
  interrupted_track(oversized, "-microphone.wav", std::vector<int16_t>(16, 1));
  pad_to(oversized, SIDECAR_MAX_BYTES + 1);
  const std::string fifo = uuid::new_v4();
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // recovery that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo(file(fifo, ".json").c_str(), 0600), 0);
  auto list = recover();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["capture"]["id"], largest);
  EXPECT_TRUE(fs::exists(file(oversized, "-microphone.wav"))) << "the unread meeting's files stay";
  EXPECT_FALSE(fs::exists(file(oversized, ".wav")));
}

TEST_F(Recovery, ARunningCaptureMakesRecoveryWaitAndChangesNothing) {
  auto id = meeting(1);
  interrupted_track(id, "-microphone.wav", std::vector<int16_t>(16, 1));
  // Stands in for a running capture: recovery reads this count and answers busy while it is above
  // zero.
  manager.live_capture_threads->fetch_add(1);
  auto answer = recover_interrupted_meetings(manager, AppDataFolder(data.path()), kUser);
  EXPECT_EQ(answer.error(), text::kRecoveryBusy);
  EXPECT_FALSE(fs::exists(file(id, ".wav")));
  // Offset 40 is the size of the data chunk. It is still zero, so the header wasn't repaired
  // before recovery gave up.
  EXPECT_EQ(testing::u32_at(testing::read_bytes(file(id, "-microphone.wav")), 40), 0u);
  manager.live_capture_threads->fetch_sub(1);
}

// A sidecar copied or edited to name files elsewhere can never make recovery write or delete them.
TEST_F(Recovery, ASidecarPointingOutsideTheFolderChangesNothingOutside) {
  TempFolder outside;
  auto victim_wav = outside / "victim.wav";
  auto victim_track = outside / "victim-track.wav";
  // Zero sizes in the header make this file look like one in need of repair, so a repair through
  // the wrong path would change its bytes.
  std::string victim_bytes = testing::track_file_bytes(std::vector<int16_t>(100, 4), false);
  testing::write_bytes(victim_wav, "precious");
  testing::write_bytes(victim_track, victim_bytes);
  auto id = meeting(1);
  // Only the paths are altered; id, owner and times stay valid, so the sidecar isn't turned away
  // for another reason.
  MeetingSidecar tampered = *parse_meeting_sidecar(testing::read_bytes(file(id, ".json")));
  tampered.output_path = victim_wav.string();
  tampered.microphone_path = victim_track.string();
  tampered.system_path = victim_track.string();
  ASSERT_TRUE(write_meeting_sidecar(file(id, ".json"), tampered));
  // A second sidecar under another name claiming the same meeting, and links planted in the folder.
  auto linked = meeting(2);
  fs::create_symlink(victim_track, file(linked, "-microphone.wav"));
  fs::create_symlink(victim_wav, file(linked, ".wav"));
  fs::copy_file(file(id, ".json"), folder / "copy.json");
  auto list = recover();
  EXPECT_EQ(list, Json::array()) << "nothing of their own to recover";
  EXPECT_EQ(testing::read_bytes(victim_wav), "precious");
  EXPECT_EQ(testing::read_bytes(victim_track), victim_bytes);
  // With audio of its own the tampered meeting is recovered from its own files and names its own mix.
  interrupted_track(id, "-microphone.wav", std::vector<int16_t>(16, 1));
  // The copied sidecar is still in the folder, so a single result also shows that the meeting
  // isn't counted twice.
  list = recover();
  ASSERT_EQ(list.size(), 1u);
  // The path is built from the folder and the id, not taken from the sidecar's `output_path`.
  EXPECT_EQ(list[0]["capture"]["path"], file(id, ".wav").string());
  EXPECT_EQ(testing::read_bytes(victim_wav), "precious");
  EXPECT_EQ(testing::read_bytes(victim_track), victim_bytes);
}

// A meeting file that is a hard link to a file elsewhere passes for a regular file by its name; its
// link count gives it away, and recovery neither repairs, mixes nor replaces through it.
TEST_F(Recovery, AHardLinkedFileIsNeverWrittenThrough) {
  struct Case {
    const char* why;
    const char* linked;  // the meeting file that is the link
  } cases[] = {{"microphone track", "-microphone.wav"}, {"computer-audio track", "-system.wav"}, {"mix", ".wav"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder outside;
    const fs::path victim = outside / "victim.wav";
    const std::string victim_bytes = testing::track_file_bytes(std::vector<int16_t>(4000, 7), false);
    testing::write_bytes(victim, victim_bytes);
    const size_t checksum = std::hash<std::string>{}(victim_bytes);
    auto id = meeting(1);
    interrupted_track(id, "-microphone.wav", std::vector<int16_t>(16000, 100));
    interrupted_track(id, "-system.wav", std::vector<int16_t>(16000, -100));
    // The name has to be free first, as a hard link can't be created over an existing file.
    fs::remove(file(id, c.linked));
    fs::create_hard_link(victim, file(id, c.linked));
    // One linked file rules out the whole meeting, even though its other tracks are its own and
    // hold audio.
    EXPECT_EQ(recover(), Json::array()) << "no file of its own to work on";
    EXPECT_EQ(std::hash<std::string>{}(testing::read_bytes(victim)), checksum);
    EXPECT_TRUE(fs::exists(file(id, c.linked)));
    // Every round uses the same owner and folder, so without its sidecar this meeting no longer
    // takes part in the next round.
    fs::remove(file(id, ".json"));
  }
  // The WAV routines themselves refuse a shared file, and making a file anew replaces the name only.
  TempFolder outside;
  const fs::path victim = outside / "victim.wav";
  const std::string victim_bytes = testing::track_file_bytes(std::vector<int16_t>(100, 7), false);
  testing::write_bytes(victim, victim_bytes);
  fs::create_hard_link(victim, folder / "linked.wav");
  EXPECT_FALSE(repair_wav_header(folder / "linked.wav"));
  EXPECT_FALSE(read_wav_duration(folder / "linked.wav"));
  EXPECT_FALSE(mix_meeting_tracks(folder / "linked.wav", folder / "linked.wav", folder / "out.wav"));
  // A new file takes over the name while the old content lives on under the other one. That is why
  // the link count drops to 1 and the victim keeps its 244 bytes; truncating in place would have
  // emptied both names.
  EXPECT_TRUE(create_empty_track_wav(folder / "linked.wav"));
  EXPECT_EQ(testing::read_bytes(victim), victim_bytes);
  EXPECT_EQ(fs::hard_link_count(folder / "linked.wav"), 1u);
  EXPECT_EQ(fs::file_size(folder / "linked.wav"), WAV_HEADER_BYTES);
}

}  // namespace
}  // namespace parlune::meeting
