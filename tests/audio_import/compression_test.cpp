/*
 * Runs the compression half of the audio import commands against real audio made by sox and
 * ffmpeg. The fixture stages a file in base64 chunks under a temporary root, starts a compression,
 * and checks the answer, the files left in the import's folder and the table of running
 * compressions. That table is shared by a run and a discard: the run enters its id at the start
 * and takes it out at the end, while a discard sets the flag of the entry it finds. Other cases
 * check option limits, the mapping of finished parts and the table itself without any audio.
 */
#include "audio_import/import_compression.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "../audio_compress/test_support.h"
#include "audio_import/texts.h"
#include "common/base64.h"

namespace {
namespace fs = std::filesystem;
using namespace parlune::audio_import;
using parlune::Json;
using testing_support::Fixtures;
using testing_support::read_file;
using testing_support::TempFolder;

// Records the payload of each progress event. Counting happens under the mutex, but waiters and
// the hook are called after it is released, so a hook may take locks of its own or block without
// holding up a reader of the list.
struct Events : parlune::EventSink {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Json> progress;
  std::function<void(size_t)> on_event;  // called with the number of events so far
  void emit_all(std::string_view name, const Json& payload) override {
    EXPECT_EQ(name, "audio-import-progress");
    // The count is copied while the lock is held, so the hook gets the number that belongs to its
    // own event even if another one is appended meanwhile.
    size_t n;
    {
      std::lock_guard lock(mutex);
      progress.push_back(payload);
      n = progress.size();
    }
    changed.notify_all();
    if (on_event) on_event(n);
  }
  void emit_to(std::string_view, std::string_view, const Json&) override { ADD_FAILURE() << "progress goes to all"; }
};

// Members are built in the order they are declared: the root path needs the folder, and the root
// needs the path. Destruction runs backwards, so the folder goes last. The root itself is not
// created here; beginning an import does that.
struct Compression : ::testing::Test {
  TempFolder dir{"parlune-import"};
  fs::path root_path = dir.path() / "audio-import";
  ImportRoot root = root_path;
  ImportCancels cancels;
  Events events;

  // Stages `file` through the commands, in chunks of 1 MB.
  std::string stage(const fs::path& file, std::string_view extension) {
    // EXPECT is used because ASSERT needs a function that returns void. The error text is only
    // evaluated when the check fails.
    auto id = begin_audio_import(root, extension);
    EXPECT_TRUE(id) << id.error();
    const std::string data = read_file(file);
    // The offset counts decoded bytes and must equal the length of the copy so far. As 1'000'000 =
    // 3 * 333'333 + 1, each full chunk ends in two padding signs and has to be decoded on its own.
    for (size_t at = 0; at < data.size(); at += 1'000'000) {
      auto n = append_audio_import_chunk(root, id->get<std::string>(), at,
                                         parlune::base64::encode(std::string_view(data).substr(at, 1'000'000)));
      EXPECT_TRUE(n) << n.error();
    }
    return id->get<std::string>();
  }

  // Blocks until the run has ended. The defaults stand for an unknown duration, no splitting by
  // time and the standard size limit.
  parlune::CommandResult compress(const std::string& id, double expected = 0, std::optional<double> part = std::nullopt,
                                  std::optional<uint64_t> max = std::nullopt) {
    return compress_audio_import_and_wait(root, id, expected, part, max, events, cancels);
  }

  // Directory iteration has no fixed order, so the names are sorted to make the comparison stable.
  std::vector<std::string> names(const std::string& id) {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(root_path / id)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }
};

TEST(ImportCompressionOptions, Normalisation) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first three columns go in, the last three are expected back. A negative or non-finite
  // duration becomes 0. A part length is kept from 60 seconds up, so 59.999 is dropped and 60.0
  // stays, and infinity and NaN are dropped too. The size limit is capped at 45'000'000, which is
  // also the default, while smaller values, even 0, pass unchanged.
  struct Case {
    double expected;
    std::optional<double> part;
    std::optional<uint64_t> max;
    double want_expected;
    std::optional<double> want_part;
    uint64_t want_max;
  } cases[] = {
      {12.5, 60.0, std::nullopt, 12.5, 60.0, 45'000'000},
      {0, 600.0, 45'000'000, 0, 600.0, 45'000'000},
      {-5, 59.9, 50'000'000, 0, std::nullopt, 45'000'000},
      {nan, 59.999, 1'000'000, 0, std::nullopt, 1'000'000},
      {inf, 0.0, 0, 0, std::nullopt, 0},
      {-inf, -60.0, UINT64_MAX, 0, std::nullopt, 45'000'000},
      {3.0, inf, 44'999'999, 3.0, std::nullopt, 44'999'999},
      {3.0, nan, std::nullopt, 3.0, std::nullopt, 45'000'000},
      {3.0, 1e9, std::nullopt, 3.0, 1e9, 45'000'000},
  };
  for (const auto& c : cases) {
    auto o = import_compression_options(c.expected, c.part, c.max, "mp3");
    EXPECT_EQ(o.expected_duration_seconds, c.want_expected) << c.expected;
    EXPECT_EQ(o.part_seconds, c.want_part) << (c.part ? *c.part : -1);
    EXPECT_EQ(o.max_part_bytes, c.want_max);
    EXPECT_EQ(o.extension_hint, "mp3");
  }
}

// A successful run answers the parts in order, removes the staged copy and leaves no cancel entry.
TEST_F(Compression, AnswersPartsAndRemovesTheCopy) {
  fs::path wav = Fixtures::get().make("tone.wav", testing_support::sox_tone(22050, 2, "3"));
  std::string id = stage(wav, "WAV");
  // The tone has 22050 * 3 = 66150 frames, which is 48000 samples at 16 kHz, so the duration in
  // the answer is exactly 3.0.
  auto answer = compress(id, 3.0);
  ASSERT_TRUE(answer) << answer.error();
  const fs::path part = root_path / id / "compressed.part1.ogg";
  Json expected = Json::array({Json{{"path", part.string()},
                                    {"bytes", fs::file_size(part)},
                                    {"durationSeconds", 3.0},
                                    {"mimeType", "audio/ogg"},
                                    {"extension", "ogg"}}});
  // Comparing the dumped text also covers how the numbers are written, not only their values.
  EXPECT_EQ(answer->dump(), expected.dump());
  EXPECT_EQ(names(id), std::vector<std::string>{"compressed.part1.ogg"});
  EXPECT_EQ(cancels.size(), 0u);
  EXPECT_TRUE(is_compressed_import_part(root, fs::canonical(part)));
  // The copy is gone, so a second run has nothing to compress.
  EXPECT_EQ(compress(id).error(), text::kCopyMissing);
}

TEST_F(Compression, Refusals) {
  fs::path wav = Fixtures::get().make("tone.wav", testing_support::sox_tone(22050, 2, "3"));
  EXPECT_EQ(compress("../../etc").error(), text::kInvalidId);
  // With the root in place, what is missing for this well-formed id is the import's own folder.
  fs::create_directories(root_path);
  EXPECT_EQ(compress("3f2504e0-4f89-41d3-9a0c-0305e82c3301").error(), "No such file or directory");

  // Not audio: the driver's sentence; the staged copy stays for another try, no part is left.
  auto id = begin_audio_import(root, "mp3")->get<std::string>();
  // The bytes arrive as a normal chunk, since staging does not look at the content; only the
  // compression finds out that it is not audio.
  ASSERT_TRUE(append_audio_import_chunk(root, id, 0, parlune::base64::encode(std::string(5000, 'x'))));
  EXPECT_EQ(compress(id).error(), "Parlune cannot compress this audio format. Convert it to MP3 or M4A and try again.");
  EXPECT_EQ(names(id), std::vector<std::string>{"source.mp3"});
  EXPECT_EQ(cancels.size(), 0u);

  // A second run of an import that is being compressed is refused and leaves the first alone.
  std::string busy = stage(wav, "wav");
  // Entering the id by hand puts the table in the state of a running compression, so the refusal
  // does not depend on timing or a second thread.
  auto running = cancels.start(busy);
  ASSERT_TRUE(running);
  EXPECT_EQ(compress(busy).error(), text::kAlreadyCompressing);
  // The refused call must not take out an entry it did not make, or a later discard could no
  // longer reach the first run.
  EXPECT_TRUE(cancels.contains(busy));
  // Finishing with the flag from the start frees the id. The same import then compresses, which
  // also shows that the refusal left its staged copy in place.
  cancels.finish(busy, running);
  EXPECT_TRUE(compress(busy));
}

// A FIFO in place of the staged copy would block an ordinary open until a writer comes; the
// commands answer at once and a discard then removes the import.
TEST_F(Compression, AFifoInPlaceOfTheCopyIsRefusedAtOnce) {
  auto id = begin_audio_import(root, "mp3")->get<std::string>();
  const fs::path copy = root_path / id / "source.mp3";
  fs::remove(copy);
  ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0);
  // The call runs on another thread so that a blocked open shows up as a timeout here.
  auto compressed = std::async(std::launch::async, [&] { return compress(id); });
  ASSERT_EQ(compressed.wait_for(std::chrono::seconds(1)), std::future_status::ready) << "the open waits for a writer";
  // The system part of the message is the text of EINVAL.
  EXPECT_EQ(compressed.get().error(), "Could not open the audio file: Invalid argument");
  auto appended = std::async(std::launch::async, [&] {
    return append_audio_import_chunk(root, id, 0, parlune::base64::encode("abc"));
  });
  ASSERT_EQ(appended.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_FALSE(appended.get());
  EXPECT_EQ(cancels.size(), 0u);
  EXPECT_EQ(*discard_audio_import(root, id, cancels), Json(nullptr));
  EXPECT_FALSE(fs::exists(root_path / id));
}

// A discard against the end of a run, in both orders of their locked steps, and then racing: the
// discard stops the run exactly when it found it, so a run whose parts a discard removes never
// answers success, and a discard that found nothing leaves a finished run alone.
TEST(ImportCancelTable, ADiscardEitherStopsTheRunOrFindsItFinished) {
  const std::string id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  // Traced for the first case: start makes the entry, cancel finds it and sets the flag, and
  // finish answers true and removes it. In the second, finish answers false and removes the entry,
  // so cancel finds nothing and answers false.
  struct Case {
    const char* why;
    bool discard_first;
  } cases[] = {{"the discard comes before the run's end", true}, {"the run ends before the discard", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ImportCancels cancels;
    auto flag = cancels.start(id);
    ASSERT_TRUE(flag);
    bool found = false, cancelled = false;
    if (c.discard_first) found = cancels.cancel(id);
    cancelled = cancels.finish(id, flag);
    if (!c.discard_first) found = cancels.cancel(id);
    EXPECT_EQ(found, c.discard_first);
    EXPECT_EQ(cancelled, c.discard_first);
    EXPECT_FALSE(cancels.contains(id));
  }
  // Each round uses a fresh table. Both threads count themselves in and spin until the counter
  // reaches 2, so cancel and finish start as close together as possible. Either order is fine, but
  // the two answers must agree.
  for (int round = 0; round < 500; ++round) {
    ImportCancels cancels;
    auto flag = cancels.start(id);
    std::atomic<int> ready{0};
    bool found = false, cancelled = false;
    std::thread discard([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      found = cancels.cancel(id);
    });
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    cancelled = cancels.finish(id, flag);
    // The join comes before the comparison because the other thread writes a plain bool; joining
    // makes that write visible here.
    discard.join();
    ASSERT_EQ(found, cancelled) << "round " << round;
  }
}

// The answer once the driver has returned: a set flag answers "cancelled" even when the driver
// succeeded, or failed because the discard removed files under it.
TEST_F(Compression, ConcludingARun) {
  fs::create_directories(root_path);
  using Parts = std::vector<parlune::audio_compress::FinishedPart>;
  // Only plain success removes the source. In the third case the driver reports an error of its
  // own, yet the flag takes precedence and the answer is the cancellation.
  struct Case {
    const char* name;
    bool driver_ok;
    std::string driver_error;
    bool cancelled;
    std::string answer_error;  // empty: the parts
    bool source_left;
  } cases[] = {
      {"success", true, "", false, "", false},
      {"success, then discarded", true, "", true, "cancelled", true},
      {"a file vanished under the discard", false, "No such file or directory", true, "cancelled", true},
      {"the driver's own failure", false, "The audio file contained no readable audio.", false,
       "The audio file contained no readable audio.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = root_path / "source.mp3";
    const fs::path part = root_path / "compressed.part1.ogg";
    // Both files are written anew for each case, since an earlier case may have removed them.
    testing_support::write_file(source, "x");
    testing_support::write_file(part, "ogg");
    // The part is given as path, byte count and seconds; 3 is the length of the text just written.
    parlune::Result<Parts> outcome = Parts{{part, 3, 1.5}};
    if (!c.driver_ok) outcome = parlune::fail(c.driver_error);
    auto answer = conclude_import_compression(outcome, c.cancelled, source);
    if (c.answer_error.empty()) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->dump(), map_compressed_parts(*outcome).dump());
      EXPECT_TRUE(fs::exists(part));
    } else {
      EXPECT_EQ(answer.error(), c.answer_error);
      // Parts are checked only when the driver succeeded, because a failed outcome carries no list
      // of parts to remove.
      if (c.cancelled && c.driver_ok) {
        EXPECT_FALSE(fs::exists(part)) << "parts of a discarded import go";
      }
    }
    EXPECT_EQ(fs::exists(source), c.source_left);
  }
}

// The bytes ff and fe are not valid UTF-8. Each one is replaced by U+FFFD, encoded as ef bf bd, so
// two bad bytes give two replacement characters and the answer can still be dumped as JSON.
TEST(CompressedParts, PathTextIsValidUtf8) {
  parlune::audio_compress::FinishedPart part{fs::path("/tmp/bad\xff\xfe/compressed.part1.ogg"), 10, 0.5};
  Json parts = map_compressed_parts({part});
  EXPECT_EQ(parts[0]["path"], "/tmp/bad\xef\xbf\xbd\xef\xbf\xbd/compressed.part1.ogg");
  EXPECT_NO_THROW(parts.dump());
}

// A 20-minute MP3 through the command: progress at least five seconds of audio apart and valid
// parts; then a discard after the second progress event stops a new run promptly and leaves nothing.
TEST_F(Compression, TwentyMinutesWithProgressThenDiscard) {
  // At 32 kbit/s, 1200 seconds come to about 4.8 MB, so staging takes five chunks.
  fs::path mp3 = Fixtures::get().make(
      "twenty.mp3", "sox -r 16000 -c 1 -n -t wav - synth 1200 sine 300-3000 vol 0.3 | "
                    "ffmpeg -v error -y -f wav -i - -c:a libmp3lame -b:a 32k {out}");
  std::string id = stage(mp3, "mp3");
  auto answer = compress(id, 1200.0, 600.0);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 2u);
  double total = 0;
  for (const auto& part : *answer) {
    total += part["durationSeconds"].get<double>();
    EXPECT_EQ(part["bytes"].get<uint64_t>(), fs::file_size(part["path"].get<std::string>()));
    std::string info;
    EXPECT_EQ(testing_support::sh("opusinfo '" + part["path"].get<std::string>() + "'", &info), 0) << info;
  }
  // The sum has a small tolerance because MP3 encoding pads the audio at its ends. The first part
  // is cut at the limit and must be exactly 600 seconds.
  EXPECT_NEAR(total, 1200.0, 0.05);
  EXPECT_EQ((*answer)[0]["durationSeconds"], 600.0);
  // Events at least five seconds apart allow at most 1200 / 5 = 240 of them, so 200 leaves room
  // for wider steps.
  ASSERT_GE(events.progress.size(), 200u);
  double last = 0;
  // The list is read without the mutex, which relies on no event arriving after the waiting call
  // has returned. As the last position starts at 0, the first event must also be at least five
  // seconds in.
  for (const auto& e : events.progress) {
    EXPECT_EQ(e["id"], id);
    const double s = e["seconds"].get<double>();
    EXPECT_GE(s - last, 5.0);
    last = s;
  }
  EXPECT_GT(last, 1190.0);

  // Again, discarded after the second event.
  events.progress.clear();
  std::string second = stage(mp3, "mp3");
  std::mutex m;
  std::condition_variable cv;
  bool have_two = false;
  events.on_event = [&](size_t n) {
    if (n == 2) {
      std::lock_guard lock(m);
      have_two = true;
      cv.notify_all();
    }
  };
  std::promise<parlune::CommandResult> result;
  // This form reports through a callback, which lets the test discard the import while the run is
  // still going. The promise carries the result back to this thread.
  compress_audio_import(root, second, 1200.0, std::nullopt, std::nullopt, events, cancels, parlune::TaskRuntime::global(),
                        [&](parlune::CommandResult r) { result.set_value(std::move(r)); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return have_two; }));
  }
  // The discard sets the run's flag and removes its folder. The run may then fail on a vanished
  // file, but it must still answer that it was cancelled.
  auto discarded = discard_audio_import(root, second, cancels);
  EXPECT_TRUE(discarded) << discarded.error();
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  auto cancelled = future.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "cancelled");
  EXPECT_FALSE(fs::exists(root_path / second));
  // One more event may slip out between the second one and the moment the run notices the flag.
  EXPECT_LE(events.progress.size(), 3u);
  EXPECT_EQ(cancels.size(), 0u);
  EXPECT_TRUE(fs::exists(root_path / id)) << "the other import is untouched";
}

}  // namespace
