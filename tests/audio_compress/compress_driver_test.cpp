/*
 * Tests the compression driver on generated tones, from the sizing plan to the files left in the
 * output folder. Most driver tests go through run(), which calls the driver with a fixed base name
 * and then lists the folder, so that leftovers count as much as the returned parts. Faults enter
 * through a FileOps subclass that counts calls, cancellation and progress through event sinks.
 * Lengths are given in samples at 16 kHz, which makes part boundaries exact.
 */
#include "audio_compress/compress_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "audio_compress/texts.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
using namespace parlune::audio_compress;
using namespace testing_support;

TEST(CompressionPlanTest, SizingRules) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::optional<double> part_seconds;
    // The plan takes the longer of this estimate and `track`, the length passed separately to
    // plan_compression.
    double expected;
    double track;
    uint64_t budget;
    // True only when the part length is above zero and shorter than the audio: 600 s parts split
    // 3,600 s, but not 600 s.
    bool split;
    // Part seconds times 16,000, rounded down: 60.00001 s gives 960,000.16 and so 960,000.
    // UINT64_MAX stands for no limit.
    uint64_t per_part;
    // The finite rows follow 90% of the budget in bits over the seconds, held between 8,000 and
    // 24,000. For 45,000,000 bytes and 27,000 s that is 324,000,000 / 27,000 = 12,000; with a
    // split, the seconds are those of one part.
    uint32_t bitrate;
  } cases[] = {
      {"up to 13,500 s fits 24 kbit/s", std::nullopt, 13500, 0, 45'000'000, false, UINT64_MAX, 24000},
      {"27,000 s halves it", std::nullopt, 27000, 0, 45'000'000, false, UINT64_MAX, 12000},
      {"40,500 s reaches the floor", std::nullopt, 0, 40500, 45'000'000, false, UINT64_MAX, 8000},
      {"beyond stays at the floor", std::nullopt, 90000, 0, 45'000'000, false, UINT64_MAX, 8000},
      {"unknown duration counts as one second", std::nullopt, 0, 0, 45'000'000, false, UINT64_MAX, 24000},
      {"the longer of estimate and track", std::nullopt, 100, 27000, 45'000'000, false, UINT64_MAX, 12000},
      {"split: bitrate from the part length", 600.0, 3600, 0, 1'000'000, true, 9'600'000, 12000},
      {"no split: bitrate from the total, budget still set", 600.0, 300, 0, 1'000'000, false, 9'600'000, 24000},
      {"part as long as the audio: no split", 600.0, 600, 0, 1'000'000, false, 9'600'000, 12000},
      {"part of zero seconds means none", 0.0, 3600, 0, 1'000'000, false, UINT64_MAX, 8000},
      {"infinite part: unlimited samples", inf, 3600, 0, 1'000'000, false, UINT64_MAX, 8000},
      {"huge part saturates", 1e300, 3600, 0, 1'000'000, false, UINT64_MAX, 8000},
      {"infinite duration gives the ceiling", std::nullopt, inf, 0, 1'000, false, UINT64_MAX, 24000},
      {"fractional samples per part are dropped", 60.00001, 100, 0, 45'000'000, true, 960'000, 24000},
      {"zero budget", std::nullopt, 100, 0, 0, false, UINT64_MAX, 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompressionOptions o;
    o.part_seconds = c.part_seconds;
    o.expected_duration_seconds = c.expected;
    o.max_part_bytes = c.budget;
    auto plan = plan_compression(o, c.track);
    EXPECT_EQ(plan.split, c.split);
    EXPECT_EQ(plan.samples_per_part, c.per_part);
    EXPECT_EQ(plan.bitrate, c.bitrate);
  }
}

// A 16 kHz tone of exactly `samples` samples (no resampling between source and parts).
fs::path tone16k(uint64_t samples) {
  // The "s" suffix makes sox count samples instead of seconds, and the count in the name keeps
  // tones of different lengths apart.
  return Fixtures::get().make("t16k-" + std::to_string(samples) + ".wav",
                              sox_tone(16000, 1, std::to_string(samples) + "s"));
}

struct Outcome {
  parlune::Result<std::vector<FinishedPart>> parts;
  std::vector<std::string> files;  // names in the output folder afterwards, sorted
};

// Directory order is unspecified, so sorting is what lets the tests compare whole lists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Lists the folder after success and failure alike. A zero budget is replaced by 45,000,000 bytes,
// so a table row can leave it at 0, but a real zero budget cannot be tested through here.
Outcome run(const fs::path& source, const fs::path& dir, CompressionOptions o,
            const parlune::FileOps& ops = parlune::default_file_ops(), std::atomic<bool>* cancel = nullptr,
            ProgressReporter* progress = nullptr) {
  // The driver takes the flag by reference, so callers without one get this local, which outlives
  // the call.
  std::atomic<bool> never{false};
  if (o.max_part_bytes == 0) o.max_part_bytes = 45'000'000;
  Outcome out{compress_audio_to_opus_parts(source, dir / "compressed", o, cancel ? *cancel : never, progress, ops), {}};
  out.files = names_in(dir);
  return out;
}

// Parts end after their budget; a tail of up to two seconds joins the last part.
TEST(CompressDriver, PartsAndRollover) {
  struct Case {
    const char* name;
    uint64_t samples;
    std::optional<double> part_seconds;
    // Samples expected in each part, adding up to the source. At 992,000 the remainder over
    // 960,000 is 32,000, exactly two seconds, and stays; at 1,000,000 it is 40,000 and opens a
    // second part.
    std::vector<uint64_t> parts;
  } cases[] = {
      {"61 s with 60 s parts: one part", 976'000, 60.0, {976'000}},
      {"62 s: the tail of exactly two seconds stays", 992'000, 60.0, {992'000}},
      {"62.5 s: two parts", 1'000'000, 60.0, {960'000, 40'000}},
      {"exactly one part long", 960'000, 60.0, {960'000}},
      {"three parts", 2'000'000, 60.0, {960'000, 960'000, 80'000}},
      {"no part length: one part", 2'000'000, std::nullopt, {2'000'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    CompressionOptions o;
    o.part_seconds = c.part_seconds;
    auto out = run(tone16k(c.samples), dir.path(), o);
    ASSERT_TRUE(out.parts) << out.parts.error();
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(out.parts->size(), c.parts.size());
    std::vector<std::string> expected_files;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      const auto& part = (*out.parts)[i];
      std::string name = "compressed.part" + std::to_string(i + 1) + ".ogg";
      expected_files.push_back(name);
      EXPECT_EQ(part.path, dir.path() / name);
      EXPECT_EQ(part.bytes, fs::file_size(part.path));
      EXPECT_DOUBLE_EQ(part.seconds, double(c.parts[i]) / 16000.0);
      auto pages = read_ogg_pages(part.path);
      // Serial numbers count from zero while file names count from one, so part1 carries the bare
      // base value.
      EXPECT_EQ(pages.front().serial, 0x504C0000u + i);
      const std::string& head = pages.front().packets.front();
      // The Opus header stores the pre-skip as 16 bits, low byte first; the casts keep a byte
      // above 127 from turning negative.
      const int64_t pre_skip = uint8_t(head[10]) | (uint8_t(head[11]) << 8);
      // Opus granules count at 48 kHz, three for each 16 kHz sample: 976,000 samples end at
      // 2,928,000 plus the pre-skip. An exact match shows that padding in the last packet is not
      // counted as audio.
      EXPECT_EQ(pages.back().granule, int64_t(c.parts[i] * 3) + pre_skip);
    }
    // Sorted as text like names_in does; from ten parts on, "part10" would come before "part2".
    std::sort(expected_files.begin(), expected_files.end());
    // Comparing the full list also shows that no ".partial.ogg" file remains.
    EXPECT_EQ(out.files, expected_files);
  }
}

// File operations with one injected fault.
struct FaultOps : parlune::FileOps {
  // Selects the one operation that fails. The counters tell the parts apart by order of calls, so
  // a new object is needed for each run.
  enum Fault { None, OpenSecondPart, WriteInSecondPart, RenameSecondPart, PartGrowsOnClose } fault;
  explicit FaultOps(Fault f) : fault(f) {}
  // Mutable because the overridden operations are const.
  mutable int opens = 0;
  // Stays -1 until the second file is opened, so writes to the first part do not match it.
  mutable int second_fd = -1;
  mutable int renames = 0;
  int open_write(const fs::path& p, int mode) const override {
    ++opens;
    // The comma sets errno before -1 is returned, as a failing system call would; the expected
    // error text is made from it.
    if (fault == OpenSecondPart && opens == 2) return errno = EACCES, -1;
    int fd = FileOps::open_write(p, mode);
    if (opens == 2) second_fd = fd;
    return fd;
  }
  bool write_all(int fd, std::span<const char> d) const override {
    if (fault == WriteInSecondPart && fd == second_fd) return errno = ENOSPC, false;
    return FileOps::write_all(fd, d);
  }
  bool close(int fd) const override {
    // A sparse extension: the file system then reports 45.1 MB for the part.
    if (fault == PartGrowsOnClose && ftruncate(fd, 45'100'000) != 0) return false;
    return FileOps::close(fd);
  }
  bool rename(const fs::path& from, const fs::path& to) const override {
    // The count advances only under this fault, since && stops at the first false operand. The
    // first renaming goes through and the second fails.
    if (fault == RenameSecondPart && ++renames == 2) return errno = EROFS, false;
    return FileOps::rename(from, to);
  }
};

// Every failure leaves no part behind, except a failed final renaming, which deletes nothing.
TEST(CompressDriver, FailuresLeaveNoPart) {
  struct Case {
    const char* name;
    FaultOps::Fault fault;
    uint64_t samples;
    // Zero selects run()'s default. With 20,000 bytes a 60 s part would need 2,400 bit/s, is held
    // at 8,000 and comes to roughly 60,000 bytes, which is over the budget and reported as 0.1 MB.
    uint64_t budget;
    std::string error;
    // In the renaming case part 3 already exists under its partial name when part 2 fails, which
    // shows that renaming starts only after all parts are written.
    std::vector<std::string> files;  // left in the folder
  } cases[] = {
      {"second part cannot be created", FaultOps::OpenSecondPart, 2'000'000, 0,
       "Could not write the compressed audio: Permission denied", {}},
      {"disk full in the second part", FaultOps::WriteInSecondPart, 2'000'000, 0,
       "Could not write the compressed audio: No space left on device", {}},
      {"part over the budget", FaultOps::PartGrowsOnClose, 16'000, 45'000'000,
       "The compressed audio is still too large to upload (45.1 MB).", {}},
      {"real part over a small budget", FaultOps::None, 2'000'000, 20'000,
       "The compressed audio is still too large to upload (0.1 MB).", {}},
      {"renaming the second part fails", FaultOps::RenameSecondPart, 2'000'000, 0, "Read-only file system",
       {"compressed.part1.ogg", "compressed.part2.partial.ogg", "compressed.part3.partial.ogg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    CompressionOptions o;
    o.part_seconds = 60.0;
    o.max_part_bytes = c.budget;
    FaultOps ops(c.fault);
    auto out = run(tone16k(c.samples), dir.path(), o, ops);
    ASSERT_FALSE(out.parts);
    EXPECT_EQ(out.parts.error(), c.error);
    EXPECT_EQ(out.files, c.files);
  }
}

// Raises the cancel flag from inside the first progress event, which fixes the moment of
// cancellation without a second thread or a timer. `flag` must be set before the run.
struct CancellingSink : parlune::EventSink {
  std::atomic<bool>* flag;
  std::vector<double> seconds;
  void emit_all(std::string_view, const parlune::Json& payload) override {
    seconds.push_back(payload["seconds"].get<double>());
    *flag = true;
  }
  void emit_to(std::string_view, std::string_view, const parlune::Json&) override {}
};

// A cancellation before the start or during decoding answers "cancelled" and removes every part,
// finished ones included.
TEST(CompressDriver, CancelRemovesEveryPart) {
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "before the start" : "while decoding");
    TempFolder dir;
    CompressionOptions o;
    o.part_seconds = 1.0;  // the driver takes any part length; ten parts here
    std::atomic<bool> cancel{before};
    CancellingSink events;
    events.flag = &cancel;
    ProgressReporter progress{&events, "id", 0.0};
    // The ten-second tone reaches its first event about halfway, when parts of one second have
    // already been finished, so the cleanup has more than the open part to remove.
    auto out = run(tone16k(160'000), dir.path(), o, parlune::default_file_ops(), &cancel, &progress);
    ASSERT_FALSE(out.parts);
    EXPECT_EQ(out.parts.error(), "cancelled");
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(out.files.empty()) << out.files.front();
    // One event at most: the flag it raises ends the run before another five seconds are decoded.
    EXPECT_EQ(events.seconds.size(), before ? 0u : 1u);
  }
}

// Progress events come at least five seconds of source apart, the first after five seconds.
TEST(CompressDriver, ProgressOfAnImport) {
  struct Recording : parlune::EventSink {
    std::vector<parlune::Json> events;
    void emit_all(std::string_view name, const parlune::Json& payload) override {
      EXPECT_EQ(name, "audio-import-progress");
      events.push_back(payload);
    }
    void emit_to(std::string_view, std::string_view, const parlune::Json&) override {}
  } events;
  TempFolder dir;
  // A 44.1 kHz stereo source needs resampling and mixing, so seconds counted on the wrong side of
  // either would show in the events.
  fs::path wav = Fixtures::get().make("progress.wav", sox_tone(44100, 2, "23"));
  ProgressReporter progress{&events, "3F2504E0-4F89-11D3-9A0C-0305E82C3301", 0.0};
  auto out = run(wav, dir.path(), {}, parlune::default_file_ops(), nullptr, &progress);
  ASSERT_TRUE(out.parts) << out.parts.error();
  // Follows from the gaps checked below: four gaps under 5.5 s end before 22 s and so fit in 23 s,
  // while five of at least 5 s would need 25 s.
  ASSERT_EQ(events.events.size(), 4u);
  double last = 0;
  for (const auto& e : events.events) {
    EXPECT_EQ(e.begin().key(), "id");
    EXPECT_EQ(e["id"], "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    double s = e["seconds"].get<double>();
    EXPECT_GE(s - last, 5.0);
    // Events wait for the end of a decoded block, so each may come a little late; half a second is
    // the allowance.
    EXPECT_LT(s - last, 5.5);
    last = s;
  }
}

// A second run for the same base replaces the earlier final part of each number.
TEST(CompressDriver, SecondRunReplacesFinalParts) {
  TempFolder dir;
  CompressionOptions o;
  o.part_seconds = 60.0;
  auto first = run(tone16k(2'000'000), dir.path(), o);
  ASSERT_TRUE(first.parts);
  // Taken now, because the second run writes to the same name.
  const auto old_size = fs::file_size(dir.path() / "compressed.part1.ogg");
  auto second = run(tone16k(16'000), dir.path(), o);
  ASSERT_TRUE(second.parts);
  ASSERT_EQ(second.parts->size(), 1u);
  // A 60 s part gives way to one of 1 s, so an equal size would mean the old file is still there.
  EXPECT_NE(fs::file_size(dir.path() / "compressed.part1.ogg"), old_size);
  EXPECT_EQ(second.parts->front().bytes, fs::file_size(dir.path() / "compressed.part1.ogg"));
  // Decoding the file confirms that it holds exactly the second tone, with nothing of the first
  // run left behind it.
  EXPECT_EQ(opusdec_samples(dir.path() / "compressed.part1.ogg").size(), 16'000u);
}

}  // namespace
