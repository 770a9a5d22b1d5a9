// Meeting file names, the recovery sidecar, the recording path check and the delete and reveal commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "meeting_capture/meeting_files.h"
#include "meeting_capture/meeting_texts.h"
#include "test_support.h"

namespace parlune::meeting {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Exercises the files of a meeting on a real temporary folder: writing and parsing the sidecar,
// removing a failed start, and checking, deleting and revealing recordings by path. Two ids of
// equal length name the files, one for the meeting acted on and one for a neighbour whose files
// must survive. The sidecar tests share one sample record, and the path tests share a fixture that
// lays out the recovery folder next to a foreign one. Failures are compared by their exact text,
// whether a fixed message or the system's wording for an errno.
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kOther = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The recording start stays unset, which is the state before the devices are ready and is written
// as null. The braces and capitals in the user id must come back unchanged.
MeetingSidecar sample_sidecar(const fs::path& folder) {
  auto names = meeting_file_names(folder, kId);
  MeetingSidecar s;
  s.id = kId;
  s.user_id = "{A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11}";
  s.created_at_epoch_ms = 1700000000123;
  s.microphone_name = "Microphone";
  s.system_audio_name = "Computer audio";
  s.microphone_path = names.microphone.string();
  s.system_path = names.system.string();
  s.output_path = names.output.string();
  return s;
}

TEST(Sidecar, IsCompactJsonWithTheKeysInOrderBeforeAndAfterReady) {
  TempFolder dir;
  auto s = sample_sidecar(dir.path());
  auto path = dir / (kId + ".json");
  ASSERT_TRUE(write_meeting_sidecar(path, s));
  std::string d = dir.path().string();
  // The whole text is compared, so a changed key order, an added space or a dropped null shows up
  // here.
  EXPECT_EQ(testing::read_bytes(path),
            R"({"id":")" + kId + R"(","userId":"{A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11}","createdAtEpochMs":1700000000123,)"
            R"("recordingStartedAtEpochMs":null,"microphoneName":"Microphone","systemAudioName":"Computer audio",)"
            R"("microphonePath":")" + d + "/" + kId + R"(-microphone.wav","systemPath":")" + d + "/" + kId +
                R"(-system.wav","outputPath":")" + d + "/" + kId + R"(.wav"})");
  // The second write goes to the same path and has to replace the first. The quotes in the new
  // name check that device names are escaped.
  s.recording_started_at_epoch_ms = 1700000000456;
  s.microphone_name = "Desk \"Mic\"";
  s.system_audio_name = "Speaker";
  ASSERT_TRUE(write_meeting_sidecar(path, s));
  auto text = testing::read_bytes(path);
  EXPECT_NE(text.find(R"("recordingStartedAtEpochMs":1700000000456,"microphoneName":"Desk \"Mic\"","systemAudioName":"Speaker")"),
            std::string::npos)
      << text;
  EXPECT_FALSE(fs::exists(dir / (kId + ".json.tmp")));
  auto parsed = parse_meeting_sidecar(text);
  ASSERT_TRUE(parsed);
  // Parsing and writing again gives the same bytes, so a sidecar loses nothing on the round trip.
  EXPECT_EQ(to_json(*parsed).dump(), text);
}

TEST(Sidecar, ParsingRefusesWhatIsNotASidecar) {
  TempFolder dir;
  Json good = to_json(sample_sidecar(dir.path()));
  // Each helper changes a copy, so every case differs from the good sidecar in one key.
  auto without = [&](const char* key) {
    Json j = good;
    j.erase(key);
    return j.dump();
  };
  auto with = [&](const char* key, Json value) {
    Json j = good;
    j[key] = value;
    return j.dump();
  };
  EXPECT_TRUE(parse_meeting_sidecar(without("recordingStartedAtEpochMs"))) << "an absent start is no start";
  EXPECT_TRUE(parse_meeting_sidecar(with("extra", 1))) << "unknown keys are ignored";
  // Besides missing keys, these cover a negative time, a number given as text, a fraction, a null
  // id, a repeated key, an array, cut-off text and trailing characters after a complete object.
  for (const auto& text : {without("userId"), without("outputPath"), with("createdAtEpochMs", -1),
                           with("createdAtEpochMs", "1"), with("recordingStartedAtEpochMs", 1.5), with("id", nullptr),
                           std::string(R"({"id":"a","id":"b"})"), std::string("[]"), std::string("{"),
                           good.dump() + "x"}) {
    EXPECT_FALSE(parse_meeting_sidecar(text)) << text;
  }
}

// A write that fails before the rename leaves the previous sidecar whole: there is never a moment
// without one.
TEST(Sidecar, AFailedRewriteKeepsThePreviousSidecar) {
  // Overrides just the rename, so the new content is still written by the real operations and the
  // failure comes at the last step. Setting errno matters, because the reported error is its text.
  struct FailingRename : FileOps {
    bool rename(const fs::path&, const fs::path&) const override {
      errno = EIO;
      return false;
    }
  } failing;
  TempFolder dir;
  auto path = dir / (kId + ".json");
  auto s = sample_sidecar(dir.path());
  ASSERT_TRUE(write_meeting_sidecar(path, s));
  auto before = testing::read_bytes(path);
  s.recording_started_at_epoch_ms = 5;
  auto written = write_meeting_sidecar(path, s, failing);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Input/output error");
  EXPECT_EQ(testing::read_bytes(path), before);
}

TEST(MeetingFiles, RemovingAFailedStartTakesEveryFileOfThatMeetingOnly) {
  TempFolder dir;
  auto s = sample_sidecar(dir.path());
  auto sidecar = dir / (kId + ".json");
  // These seven endings cover tracks, mix, sidecar, activity file and the temporary files a broken
  // write can leave.
  for (const char* suffix : {"-microphone.wav", "-system.wav", ".wav", ".json", ".json.tmp", ".sources.json", ".sources.tmp"}) {
    testing::write_bytes(dir / (kId + suffix), "x");
    testing::write_bytes(dir / (kOther + suffix), "x");
  }
  remove_meeting_files(s, sidecar);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().substr(0, kOther.size()), kOther) << entry.path();
  }
  // The loop above would also pass on an empty folder. The count of 7 proves that the neighbour
  // kept all its files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 7);
}

class RecoveryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name has to match the one the code under test looks for inside the app data
    // folder, or the tests would see a missing folder.
    folder = data.path() / "meeting-recovery";
    fs::create_directories(folder / "sub");
    fs::create_directories(outside.path());
  }
  fs::path make(const fs::path& p) {
    testing::write_bytes(p, "data");
    return p;
  }
  TempFolder data, outside;
  fs::path folder;
  AppDataFolder app() const { return data.path(); }
};

TEST_F(RecoveryFolder, PathsAreAcceptedOnlyForRecordingsInsideTheFolder) {
  auto wav = make(folder / (kId + ".wav"));
  make(folder / (kId + ".v2.upload.mp4"));
  make(folder / (kId + ".v3.upload.ogg"));
  make(folder / (kId + ".upload.mp4"));
  make(folder / "sub" / "x.wav");
  make(folder / (kId + ".json"));
  make(folder / (kId + ".v3.opus.part1.ogg"));
  make(folder / (kId + ".WAV"));
  make(folder / (kId + ".mp4"));
  auto foreign = make(outside.path() / "secret.wav");
  // Three links test that the target decides and not the place of the link: one leads out of the
  // folder, one leads in from outside, and one is a directory link leading out.
  fs::create_symlink(foreign, folder / "link.wav");
  fs::create_symlink(wav, outside.path() / "into.wav");
  fs::create_symlink(outside.path(), folder / "door");
  const std::string f = folder.string();
  // Acceptance depends on the resolved path and a case-sensitive ending. So into.wav is accepted
  // from outside, as it resolves to the recording, while link.wav is refused although it lies
  // inside. In the last case the length of 7 keeps the zero byte in the string; without it the
  // path would end at /x.
  struct Case {
    std::string path;
    std::string answer;  // the canonical path, or the error
  } cases[] = {
      {f + "/" + kId + ".wav", f + "/" + kId + ".wav"},
      {f + "/" + kId + ".v2.upload.mp4", f + "/" + kId + ".v2.upload.mp4"},
      {f + "/" + kId + ".v3.upload.ogg", f + "/" + kId + ".v3.upload.ogg"},
      {f + "/" + kId + ".upload.mp4", f + "/" + kId + ".upload.mp4"},
      {f + "/sub/x.wav", f + "/sub/x.wav"},
      {f + "/sub/../" + kId + ".wav", f + "/" + kId + ".wav"},
      {(outside.path() / "into.wav").string(), f + "/" + kId + ".wav"},
      {f + "/" + kId + ".json", text::kOutsideFolder},
      {f + "/" + kId + ".v3.opus.part1.ogg", text::kOutsideFolder},
      {f + "/" + kId + ".WAV", text::kOutsideFolder},
      {f + "/" + kId + ".mp4", text::kOutsideFolder},
      {foreign.string(), text::kOutsideFolder},
      {f + "/../../" + outside.path().filename().string() + "/secret.wav", text::kOutsideFolder},
      {f + "/link.wav", text::kOutsideFolder},
      {f + "/door/secret.wav", text::kOutsideFolder},
      {f + "/gone.wav", text::kRecordingMissing},
      {f + std::string("/x\0.wav", 7), text::kOutsideFolder},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_recovery_path(app(), c.path);
    EXPECT_EQ(resolved ? resolved->string() : resolved.error(), c.answer) << c.path;
  }
  TempFolder empty;
  auto none = resolve_recovery_path(AppDataFolder(empty.path()), f + "/" + kId + ".wav");
  EXPECT_EQ(none.error(), text::kRecordingMissing) << "no recovery folder at all";
  // When the app data folder itself is unknown, its own error comes back before the path is looked
  // at.
  auto no_app = resolve_recovery_path(AppDataFolder(std::unexpected(std::string("no home"))), "/x.wav");
  EXPECT_EQ(no_app.error(), "no home");
}

// Names are relative to the folder and sorted by the set, so two listings compare equal whatever
// order the disk returns.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) names.insert(fs::relative(e.path(), dir).string());
  }
  return names;
}

TEST_F(RecoveryFolder, DeletingRemovesExactlyTheMeetingsFiles) {
  // Refills the folder before each route, since the one before has removed files. The notes file
  // starts with the meeting's id but has an ending that is not a meeting suffix, so deleting by id
  // prefix would wrongly take it.
  auto fill = [&] {
    for (const std::string& stem : {kId, kOther}) {
      make(folder / (stem + ".wav"));
      for (const char* suffix : MEETING_FILE_SUFFIXES) make(folder / (stem + suffix));
    }
    make(folder / (kId + ".notes.txt"));
  };
  std::set<std::string> others;
  fill();
  for (const auto& name : listing(folder)) {
    if (name.rfind(kOther, 0) == 0 || name == kId + ".notes.txt") others.insert(name);
  }
  // Route A: the recording exists.
  ASSERT_EQ(delete_meeting_audio(app(), (folder / (kId + ".wav")).string()), Json(nullptr));
  EXPECT_EQ(listing(folder), others);
  // Route B: the recording is already gone; the rest still goes.
  fill();
  fs::remove(folder / (kId + ".wav"));
  ASSERT_EQ(delete_meeting_audio(app(), (folder / (kId + ".wav")).string()), Json(nullptr));
  EXPECT_EQ(listing(folder), others);
  // An upload file takes only itself and the files named after its own stem.
  fill();
  // The stem here is the id plus .v2.upload, so the recording and its sidecar do not belong to it
  // and stay.
  ASSERT_EQ(delete_meeting_audio(app(), (folder / (kId + ".v2.upload.mp4")).string()), Json(nullptr));
  auto left = listing(folder);
  EXPECT_FALSE(left.count(kId + ".v2.upload.mp4"));
  EXPECT_TRUE(left.count(kId + ".wav"));
  EXPECT_TRUE(left.count(kId + ".json"));
}

TEST_F(RecoveryFolder, DeletingRefusesPathsElsewhere) {
  auto foreign = make(outside.path() / "secret.wav");
  make(outside.path() / "secret.json");
  const std::string f = folder.string();
  // A missing file cannot be resolved itself, so its place decides: one in sub is refused although
  // an existing recording there is accepted. With the parent missing too, the system's error comes
  // through.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {foreign.string(), text::kOutsideFolder},
      {f + "/sub/gone.wav", text::kOutsideFolder},
      {f + "/" + kId + ".mp4", text::kOutsideFolder},
      {(outside.path() / "gone.wav").string(), text::kOutsideFolder},
      {f + "/nofolder/gone.wav", "No such file or directory"},
      {"", text::kInvalidRecoveryPath},
      {"/", text::kOutsideFolder},
  };
  for (const auto& c : cases) {
    auto answer = delete_meeting_audio(app(), c.path);
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(answer.error(), c.error) << c.path;
  }
  EXPECT_TRUE(fs::exists(foreign));
  // It shares its stem with the refused recording, so it would go too if companions were removed
  // before the path was checked.
  EXPECT_TRUE(fs::exists(outside.path() / "secret.json"));
}

TEST_F(RecoveryFolder, RevealShowsOnlyCanonicalRecordings) {
  auto wav = make(folder / (kId + ".wav"));
  auto foreign = make(outside.path() / "secret.wav");
  std::vector<fs::path> shown;
  RevealFile reveal = [&](const fs::path& p) -> Result<void> {
    shown.push_back(p);
    return {};
  };
  EXPECT_EQ(reveal_meeting_audio(app(), (folder / "sub" / ".." / (kId + ".wav")).string(), reveal), Json(nullptr));
  EXPECT_EQ(reveal_meeting_audio(app(), foreign.string(), reveal).error(), text::kOutsideFolder);
  // One entry proves two things: the callback got the path with sub/.. resolved, and it was not
  // called for the refused file.
  ASSERT_EQ(shown, std::vector<fs::path>{wav});
  RevealFile broken = [](const fs::path&) -> Result<void> { return fail("No such file or directory"); };
  EXPECT_EQ(reveal_meeting_audio(app(), wav.string(), broken).error(), "No such file or directory");
}

// ENOENT alone gets the special text; the other codes keep the system's wording, so a permission
// problem is not reported as a missing recording.
TEST(MeetingFiles, MissingFilesGetTheRecoveryCardText) {
  EXPECT_EQ(local_recording_missing(ENOENT), text::kRecordingMissing);
  EXPECT_EQ(local_recording_missing(EACCES), "Permission denied");
  EXPECT_EQ(local_recording_missing(ENOTDIR), "Not a directory");
}

}  // namespace
}  // namespace parlune::meeting
