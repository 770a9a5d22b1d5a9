/*
 * Exercises prepare_meeting_upload, which picks or makes the file to upload for a recorded WAV,
 * inside a scratch recovery folder. A small recording is answered as it is; a larger one goes
 * through an AAC step, then an Opus step if AAC fails or its result has an unusable size, and last
 * the WAV itself if it is small enough. Fakes that write sparse files stand in for both encoders,
 * so a test sets the fixture's sizes and errors, calls prepare(), then checks the answer, the
 * recorded arguments and the files left behind. The last test runs the real transcoder and needs
 * the ffmpeg and ffprobe programs.
 */
#include "meeting_capture/upload_preparation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/temp_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace parlune;
using namespace parlune::meeting;
using upload_test::capture_stderr;
using upload_test::write_sparse;

namespace {

constexpr const char* kMissing = "The local recording file is missing. You can delete this recovery card.";
// Also the answer for notes.json, which lies inside the folder, and for a link there whose target
// lies elsewhere, so this text alone does not tell which check refused the path.
constexpr const char* kOutside = "Parlune refused an audio path outside its recovery folder.";

// A 44-byte header of a 16 kHz mono 16-bit WAV (sizes left as the writer would have them).
std::string wav_header() {
  // The size fields after RIFF and data are zero, so a duration has to come from the file's
  // length: 16,000 samples of 2 bytes make 32,000 bytes a second after the 44 header bytes.
  static const unsigned char h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                      16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0,
                                      2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  // The explicit length is needed because the array contains zero bytes, where a string built from
  // the pointer alone would end.
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

// Sets a file's modification time `seconds` away from now.
void set_mtime(const fs::path& path, int seconds) {
  struct timespec times[2];
  // Counting from the real clock keeps the offset comparable with the files the fake steps write
  // during the test, which get the current time.
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += seconds;
  times[1] = times[0];
  // A fatal assertion leaves only this helper; the calling test carries on after a failure here.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The fake steps capture `this` and read the fields at the moment they run, so a test may change a
// size or an error between two calls of prepare() without installing the steps again.
class UploadPreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = root / "meeting-recovery";
    fs::create_directories(folder);
    wav = folder / "0b9f3c1e-5d1a-4c1e-9a55-2f1f0c6b7a10.wav";
    stem = wav.stem().string();
    // The call is recorded before the error is looked at, so failed attempts count too. An error
    // returns before anything is written, which means a failing AAC step leaves no partial file of
    // its own.
    steps.aac = [this](const fs::path& in, const fs::path& out) -> Result<void> {
      ++aac_calls;
      aac_inputs.push_back(in);
      aac_outputs.push_back(out);
      if (aac_error) return fail(*aac_error);
      write_sparse(out, aac_bytes);
      return {};
    };
    // Keeps a copy of every argument for later checks, including the cancel flag's value at the
    // time of the call. It has three outcomes: the set error, success with an empty part list, or
    // one part of opus_bytes bytes.
    steps.opus = [this](const fs::path& source, const fs::path& base, const MeetingOpusOptions& options,
                        const std::atomic<bool>& cancel) -> Result<std::vector<MeetingOpusPart>> {
      ++opus_calls;
      opus_source = source;
      opus_base = base;
      opus_options = options;
      opus_cancelled = cancel.load();
      if (opus_error) return fail(*opus_error);
      if (opus_no_part) return std::vector<MeetingOpusPart>{};
      fs::path part = base;
      // += appends to the file name itself, where /= would add a folder level, so the part lies
      // beside the base path.
      part += ".part1.ogg";
      write_sparse(part, opus_bytes);
      return std::vector<MeetingOpusPart>{{part, opus_bytes, 12.5}};
    };
  }

  // The folder goes in as a Result because the function also accepts a failed folder lookup;
  // PathChecks passes such a failure directly.
  CommandResult prepare(const std::string& path) { return prepare_meeting_upload(Result<fs::path>(folder), path, steps); }
  CommandResult prepare() { return prepare(wav.string()); }
  fs::path sibling(std::string_view suffix) const { return folder / (stem + std::string(suffix)); }
  // Sorted because a directory iterator gives entries in no fixed order, and the tests compare the
  // whole list.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Has to be declared before `root`, which is initialised from it: members are built in
  // declaration order.
  parlune::test::TempFolder temp{"parlune-prep"};
  fs::path root = temp.path(), folder, wav;
  std::string stem;
  UploadPreparationSteps steps;
  int aac_calls = 0, opus_calls = 0;
  std::vector<fs::path> aac_inputs, aac_outputs;
  std::optional<std::string> aac_error, opus_error;
  uint64_t aac_bytes = 500'000, opus_bytes = 300'000;
  bool opus_no_part = false, opus_cancelled = false;
  fs::path opus_source, opus_base;
  MeetingOpusOptions opus_options;
};

// The limit is 6 MiB, 6 x 1,048,576 = 6,291,456 bytes, and a recording of exactly that size is
// still sent as WAV. One byte more runs the AAC step.
TEST_F(UploadPreparation, RecordingSizeDecidesWhetherItIsEncoded) {
  struct Case {
    uint64_t size;
    bool encoded;
  } cases[] = {{45, false}, {6'291'456, false}, {6'291'457, true}, {60'000'000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Without this, the AAC file of an earlier case could be reused and the step would not run.
    fs::remove(sibling(AAC_UPLOAD_SUFFIX));
    aac_calls = 0;
    write_sparse(wav, c.size, wav_header());
    auto answer = prepare();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(aac_calls, c.encoded ? 1 : 0);
    if (c.encoded) {
      // Comparing the dumped text covers the whole object, so an added or missing key fails as
      // well as a wrong value.
      EXPECT_EQ(answer->dump(), Json({{"path", sibling(AAC_UPLOAD_SUFFIX).string()},
                                      {"bytes", aac_bytes},
                                      {"mimeType", "audio/mp4"},
                                      {"extension", "mp4"},
                                      {"optimized", true}})
                                    .dump());
      EXPECT_EQ(aac_inputs.back(), wav);
      // The encoder gets the partial name while the answer carries the upload name, so the
      // finished file must be moved into place between the two.
      EXPECT_EQ(aac_outputs.back(), sibling(AAC_PARTIAL_SUFFIX));
    } else {
      EXPECT_EQ(answer->dump(), Json({{"path", wav.string()},
                                      {"bytes", c.size},
                                      {"mimeType", "audio/wav"},
                                      {"extension", "wav"},
                                      {"optimized", false}})
                                    .dump());
    }
  }
}

TEST_F(UploadPreparation, AacFileSizeBounds) {
  // 1,024 bytes counts as empty (falls to Opus); above 48,000,000 the file is dropped for Opus.
  struct Case {
    uint64_t aac_size;
    bool answered;
    const char* log;
  } cases[] = {
      {1'024, false,
       "[Parlune] Native meeting compression failed, using Opus: The optimized recording was empty. Your original "
       "audio is saved; retry.\n"},
      {1'025, true, ""},
      {48'000'000, true, ""},
      {48'000'001, false, "[Parlune] AAC meeting audio is 48000001 bytes; using Opus instead.\n"},
  };
  // 20,000,000 bytes is above the 6 MiB limit, so each case reaches the AAC step and only aac_size
  // varies.
  write_sparse(wav, 20'000'000, wav_header());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aac_size);
    // Both results go, since a fresh file of either kind would be answered without encoding.
    for (auto s : {AAC_UPLOAD_SUFFIX, OPUS_UPLOAD_SUFFIX}) fs::remove(sibling(s));
    aac_bytes = c.aac_size;
    CommandResult answer;
    const std::string log = capture_stderr([&] { answer = prepare(); });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(log, c.log);
    EXPECT_EQ((*answer)["mimeType"], c.answered ? "audio/mp4" : "audio/ogg");
    // A rejected AAC file must be gone and not merely unused, or a later call could pick it up as
    // an existing result.
    EXPECT_EQ(fs::exists(sibling(AAC_UPLOAD_SUFFIX)), c.answered);
    EXPECT_FALSE(fs::exists(sibling(AAC_PARTIAL_SUFFIX)));
  }
}

TEST_F(UploadPreparation, FreshOptimizedFileIsReusedAndANewerRecordingRebuildsIt) {
  write_sparse(wav, 7'000'000, wav_header());
  // Puts the recording 100 s into the past, so the AAC file written next is clearly newer and does
  // not depend on the clock's resolution.
  set_mtime(wav, -100);
  ASSERT_TRUE(prepare());
  ASSERT_EQ(aac_calls, 1);
  auto again = prepare();
  ASSERT_TRUE(again);
  EXPECT_EQ(aac_calls, 1) << "a fresh AAC file must not be encoded again";
  EXPECT_EQ((*again)["bytes"], aac_bytes);

  set_mtime(wav, +100);  // the recording changed after the AAC file was made
  // A different size shows that the second answer describes the new file and not the one from
  // before.
  aac_bytes = 600'000;
  auto rebuilt = prepare();
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(aac_calls, 2);
  EXPECT_EQ((*rebuilt)["bytes"], 600'000);

  // An existing file of 1,024 bytes counts as empty and is rebuilt.
  write_sparse(sibling(AAC_UPLOAD_SUFFIX), 1'024);
  // The recording's time is 100 s ahead, so +200 makes this file the newer one. Its age then gives
  // no reason to rebuild, and only the size of 1,024 bytes can cause the third encoding.
  set_mtime(sibling(AAC_UPLOAD_SUFFIX), +200);
  ASSERT_TRUE(prepare());
  EXPECT_EQ(aac_calls, 3);
}

// Follows one failed AAC attempt through to the answer: the reason is logged, Opus reads the
// original WAV, and its single part is renamed to the upload name.
TEST_F(UploadPreparation, AacFailureFallsBackToOpusWithItsOptions) {
  write_sparse(wav, 6'400'044, wav_header());  // 6,400,000 bytes of samples = 200 s
  aac_error = "Opening the local meeting audio failed (error 0xBEBBB1B7).";
  CommandResult answer;
  const std::string log = capture_stderr([&] { answer = prepare(); });
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(log, "[Parlune] Native meeting compression failed, using Opus: " + *aac_error + "\n");
  EXPECT_EQ(answer->dump(), Json({{"path", sibling(OPUS_UPLOAD_SUFFIX).string()},
                                  {"bytes", opus_bytes},
                                  {"mimeType", "audio/ogg"},
                                  {"extension", "ogg"},
                                  {"optimized", true}})
                                .dump());
  EXPECT_EQ(opus_source, wav);
  EXPECT_EQ(opus_base, sibling(OPUS_BASE_SUFFIX));
  EXPECT_FALSE(opus_options.part_seconds);
  EXPECT_EQ(opus_options.extension_hint, "wav");
  // (6,400,044 - 44) / 32,000 = 200 s, worked out from the file's length because the header's data
  // size is zero.
  EXPECT_DOUBLE_EQ(opus_options.expected_duration_seconds, 200.0);
  EXPECT_EQ(opus_options.max_part_bytes, 45'000'000u);
  EXPECT_FALSE(opus_cancelled);
  // Only the recording and the answered file remain: the driver's part was renamed.
  EXPECT_EQ(names(), (std::vector<std::string>{stem + ".v3.upload.ogg", stem + ".wav"}));

  // A fresh Ogg file is answered again whatever its size, without running the driver.
  write_sparse(sibling(OPUS_UPLOAD_SUFFIX), 60'000'000);
  auto reused = prepare();
  ASSERT_TRUE(reused);
  EXPECT_EQ(opus_calls, 1);
  EXPECT_EQ((*reused)["bytes"], 60'000'000);
}

// A recording whose header cannot be read is not refused: the expected duration becomes 0 and the
// Opus step still gets its turn.
TEST_F(UploadPreparation, UnreadableDurationStillRunsOpusWithZero) {
  write_sparse(wav, 7'000'000);  // no RIFF header
  aac_error = "broken";
  capture_stderr([&] { ASSERT_TRUE(prepare()); });
  EXPECT_EQ(opus_calls, 1);
  EXPECT_EQ(opus_options.expected_duration_seconds, 0.0);
}

// With both encoders failing, a WAV of up to 48,000,000 bytes is answered unoptimized. One byte
// more gives an error made of a fixed sentence followed by the Opus reason. An empty part list and
// a part of 1,024 bytes both count as an empty result, but with different wording.
TEST_F(UploadPreparation, OpusFailureAnswersTheWavOnlyUpTo48MB) {
  aac_error = "no encoder";
  struct Case {
    uint64_t size;
    std::optional<std::string> opus_error;
    bool no_part;
    uint64_t part_bytes;
    const char* expected_error;  // null: the WAV itself is answered
  } cases[] = {
      {48'000'000, "Compressed part is still larger than the limit.", false, 0, nullptr},
      {48'000'001, "Compressed part is still larger than the limit.", false, 0,
       "Audio optimization could not finish. Your original recording is saved on this device; retry. Compressed "
       "part is still larger than the limit."},
      {48'000'001, std::nullopt, true, 0,
       "Audio optimization could not finish. Your original recording is saved on this device; retry. The optimized "
       "recording was empty."},
      {48'000'001, std::nullopt, false, 1'024,
       "Audio optimization could not finish. Your original recording is saved on this device; retry. The optimized "
       "recording was empty. Your original audio is saved; retry."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    write_sparse(wav, c.size, wav_header());
    opus_error = c.opus_error;
    opus_no_part = c.no_part;
    opus_bytes = c.part_bytes;
    CommandResult answer;
    const std::string log = capture_stderr([&] { answer = prepare(); });
    EXPECT_EQ(log.find("larger than the limit"), std::string::npos) << "the Opus error is not written";
    if (c.expected_error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.expected_error);
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ((*answer)["mimeType"], "audio/wav");
      EXPECT_EQ((*answer)["optimized"], false);
      EXPECT_EQ((*answer)["bytes"], c.size);
    }
    // This also keeps the cases independent: as nothing but the WAV is left, no later case can
    // reuse an earlier result.
    EXPECT_EQ(names(), std::vector<std::string>{stem + ".wav"}) << "no partial or part file may remain";
  }
}

// Refused paths come in several kinds: an optimized file given in place of its recording, another
// file type, a path outside the folder written directly or through "..", a link that leads out,
// and a name that does not exist.
TEST_F(UploadPreparation, PathChecks) {
  write_sparse(wav, 7'000'000, wav_header());
  write_sparse(sibling(AAC_UPLOAD_SUFFIX), 5'000);
  write_sparse(folder / "notes.json", 10);
  write_sparse(root / "outside.wav", 10);
  // The link's own path lies inside the folder and ends in .wav, so only following it to its
  // target shows that it leads out.
  fs::create_symlink(root / "outside.wav", folder / "link.wav");
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {sibling(AAC_UPLOAD_SUFFIX), "Parlune can only prepare its original WAV recovery file."},
      {folder / "notes.json", kOutside},
      {root / "outside.wav", kOutside},
      {folder / ".." / "outside.wav", kOutside},
      {folder / "link.wav", kOutside},
      {folder / "missing.wav", kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = prepare(c.path.string());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(aac_calls, 0);
  // A missing recovery folder makes every path missing; an unknown data folder answers its own text.
  fs::remove_all(folder);
  EXPECT_EQ(prepare().error(), kMissing);
  // The failed lookup's text is passed on unchanged, before the path itself matters.
  EXPECT_EQ(prepare_meeting_upload(fail("no data folder"), wav.string(), steps).error(), "no data folder");
}

// Starts two calls for the same WAV on two threads. They must take turns, and the later one must
// find the finished AAC file and answer it without encoding.
TEST_F(UploadPreparation, TwoPreparationsOfOneRecordingRunOneAfterAnother) {
  write_sparse(wav, 7'000'000, wav_header());
  std::atomic<int> inside{0}, most{0};
  // Copied before steps.aac is replaced, and captured by value, so the wrapper calls the fixture's
  // fake and not itself.
  auto inner = steps.aac;
  steps.aac = [&, inner](const fs::path& in, const fs::path& out) {
    const int now = ++inside;
    most = std::max(most.load(), now);
    // Holds the step open long enough for an overlapping second call to be seen in `inside`.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto r = inner(in, out);
    --inside;
    return r;
  };
  // launch::async forces a separate thread; the default policy could put the work off until get()
  // and run the calls in turn.
  auto first = std::async(std::launch::async, [&] { return prepare(); });
  auto second = std::async(std::launch::async, [&] { return prepare(); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(aac_calls, 1) << "the second call reuses the first call's file";
  EXPECT_EQ(a->dump(), b->dump());
}

// An exception thrown by the step becomes an error answer. It does not count as an ordinary AAC
// failure: the fake Opus step would succeed here, so a fallback would have given an answer instead
// of TASK_FAILED.
TEST_F(UploadPreparation, AbortedEncodingTaskAnswersTheRuntimeText) {
  write_sparse(wav, 7'000'000, wav_header());
  steps.aac = [](const fs::path&, const fs::path&) -> Result<void> { throw std::runtime_error("boom"); };
  CommandResult answer;
  capture_stderr([&] { answer = prepare(); });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), prepare_text::TASK_FAILED);
}

// The real FFmpeg transcoder on a 10-minute recording.
TEST_F(UploadPreparation, TenMinuteRecordingBecomesMonoAacInMp4) {
  // 600 s x 32,000 bytes is about 19.2 MB, well above the 6 MiB limit, so the recording is
  // encoded.
  ASSERT_EQ(upload_test::run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=16000:duration=600", "-ac", "1", "-c:a",
                                      "pcm_s16le", "-y", wav.string()}),
            0);
  UploadPreparationSteps real;  // the FFmpeg transcoder; no Opus step is reached
  auto answer = prepare_meeting_upload(Result<fs::path>(folder), wav.string(), real);
  ASSERT_TRUE(answer) << answer.error();
  const fs::path mp4 = sibling(AAC_UPLOAD_SUFFIX);
  EXPECT_EQ((*answer)["path"], mp4.string());
  EXPECT_EQ((*answer)["mimeType"], "audio/mp4");
  EXPECT_EQ((*answer)["bytes"], fs::file_size(mp4));
  EXPECT_FALSE(fs::exists(sibling(AAC_PARTIAL_SUFFIX)));
  // About 48 kbit/s: 600 s make roughly 3.6 MB.
  EXPECT_GT(fs::file_size(mp4), 2'500'000u);
  EXPECT_LT(fs::file_size(mp4), 5'000'000u);

  std::string probe;
  ASSERT_EQ(upload_test::run_program({"ffprobe", "-v", "error", "-show_entries",
                                      "stream=codec_name,channels,sample_rate:format=format_name,duration", "-of",
                                      "json", mp4.string()},
                                     &probe),
            0);
  const Json info = Json::parse(probe);
  ASSERT_EQ(info["streams"].size(), 1u);
  EXPECT_EQ(info["streams"][0]["codec_name"], "aac");
  EXPECT_EQ(info["streams"][0]["channels"], 1);
  EXPECT_EQ(info["streams"][0]["sample_rate"], "16000");
  // ffprobe reports a comma-separated list of names for this container family, hence the search
  // instead of an exact match.
  EXPECT_NE(info["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
  // ffprobe writes the duration as a string. The tolerance of 0.1 s leaves room for the encoder's
  // padding, as AAC works in whole frames.
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 600.0, 0.1);
}

}  // namespace
