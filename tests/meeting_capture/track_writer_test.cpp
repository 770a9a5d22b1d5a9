// The track format, the in-place track writer and its thread.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "meeting_capture/track_wav.h"
#include "meeting_capture/track_writer.h"
#include "test_support.h"

namespace parlune::meeting {
namespace {

using testing::TempFolder;

// The loop variable must be unsigned: as a signed char, a byte of 0x80 or more would be negative
// and index outside `digits`.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Both size fields of the running header are zero. The finished one announces its 6 data bytes
// and, near the front, 36 + 6 = 42 for what follows that field.
TEST(TrackWav, HeaderBytesAreTheCanonicalFormat) {
  auto running = track_wav_header(0, false);
  auto finished = track_wav_header(6);
  EXPECT_EQ(hex(std::string(running.begin(), running.end())),
            "52494646" "00000000" "57415645" "666d7420" "10000000" "0100" "0100" "803e0000" "007d0000" "0200"
            "1000" "64617461" "00000000");
  EXPECT_EQ(hex(std::string(finished.begin(), finished.end())),
            "52494646" "2a000000" "57415645" "666d7420" "10000000" "0100" "0100" "803e0000" "007d0000" "0200"
            "1000" "64617461" "06000000");
}

TEST(TrackWav, HeaderReachesTheFileAtCreationAndSizesComeLast) {
  TempFolder dir;
  auto path = dir / "t.wav";
  auto writer = TrackWavWriter::create(path);
  ASSERT_TRUE(writer) << writer.error();
  // A kill right now would leave a well-formed header, not an empty file.
  EXPECT_EQ(testing::read_bytes(path), testing::track_file_bytes({}, false));
  // 100 samples are 200 bytes, far below the size of the buffer, so none of them reaches the file
  // before `finish`.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(writer->write_sample(static_cast<int16_t>(i)));
  EXPECT_EQ(testing::file_size(path), 44u) << "samples stay in the 8 KiB buffer while recording";
  ASSERT_TRUE(writer->finish());
  std::vector<int16_t> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = static_cast<int16_t>(i);
  // Comparing the whole file shows that `finish` both wrote out the buffered samples and replaced
  // the zero sizes in the header.
  EXPECT_EQ(testing::read_bytes(path), testing::track_file_bytes(expected));
}

// Opening the link to the full device succeeds and the first write to it fails. Getting that error
// from `spawn_track_writer` itself shows that the header is written before the call returns, so
// the caller need not join a thread to learn of it.
TEST(TrackWav, CreationErrorsAreTheSystemsText) {
  TempFolder dir;
  auto full = dir / "full.wav";
  std::filesystem::create_symlink("/dev/full", full);
  struct Case {
    std::filesystem::path path;
    std::string error;
  } cases[] = {{dir / "missing" / "t.wav", "No such file or directory"}, {full, "No space left on device"}};
  for (const auto& c : cases) {
    auto writer = spawn_track_writer(c.path);
    ASSERT_FALSE(writer) << c.path;
    EXPECT_EQ(writer.error(), c.error);
  }
}

// `frames` counts received samples without gaps or padding, while `track` includes both. `peak`
// and `sum_squares` are taken over the samples divided by 32767.
struct WriterCase {
  const char* name;
  std::vector<TrackMessage> messages;
  std::vector<int16_t> track;
  uint64_t frames;
  float peak;
  double sum_squares;
};

TEST(TrackWriter, MessagesBecomeTheTrackAndItsStatistics) {
  const float full = 32768.0f / 32767.0f;
  // A message holds a gap, samples and an optional total length to pad to. That last number is not
  // an amount to add: after a gap of 1 and one sample, a length of 4 adds two zeros, and after
  // three samples a length of 2 changes nothing.
  WriterCase cases[] = {
      {"an empty message changes nothing", {{0, {}, std::nullopt}}, {}, 0, 0, 0},
      {"gap then samples", {{2, {100, -100}, std::nullopt}}, {0, 0, 100, -100}, 2, 100 / 32767.0f,
       2 * double(100 / 32767.0f) * double(100 / 32767.0f)},
      {"padding only", {{0, {}, 5}}, {0, 0, 0, 0, 0}, 0, 0, 0},
      {"padding never shortens", {{0, {1, 2, 3}, std::nullopt}, {0, {}, 2}}, {1, 2, 3}, 3, 3 / 32767.0f,
       double(1 / 32767.0f) * double(1 / 32767.0f) + double(2 / 32767.0f) * double(2 / 32767.0f) +
           double(3 / 32767.0f) * double(3 / 32767.0f)},
      {"padding extends after samples", {{1, {7}, std::nullopt}, {0, {}, 4}}, {0, 7, 0, 0}, 1, 7 / 32767.0f,
       double(7 / 32767.0f) * double(7 / 32767.0f)},
      {"a full negative sample peaks above one", {{0, {-32768}, std::nullopt}}, {-32768}, 1, full,
       double(full) * double(full)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    auto handle = spawn_track_writer(dir / "t.wav");
    ASSERT_TRUE(handle);
    for (auto& m : c.messages) ASSERT_TRUE(handle->sender.send(m));
    // The writer runs until its channel closes, so the sender has to go before the join; with a
    // live sender the join would keep waiting.
    handle->sender.reset();
    auto outcome = handle->thread.join();
    // The outer level tells whether the thread could be joined with a result, the inner one
    // whether the writing succeeded.
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->frames, c.frames);
    EXPECT_FLOAT_EQ((*outcome)->peak, c.peak);
    EXPECT_DOUBLE_EQ((*outcome)->sum_squares, c.sum_squares);
    EXPECT_EQ(testing::read_bytes(dir / "t.wav"), testing::track_file_bytes(c.track));
  }
}

TEST(TrackWriter, TheChannelHoldsSixtyFourMessagesAndStaysOpenWhileASenderLives) {
  auto [sender, receiver] = make_channel<TrackMessage>(TRACK_CHANNEL_CAPACITY);
  for (size_t i = 0; i < TRACK_CHANNEL_CAPACITY; ++i) ASSERT_EQ(sender.try_send({}), TrySend::Accepted);
  EXPECT_EQ(sender.try_send({}), TrySend::Full);
  auto copy = sender;
  sender.reset();
  // The queue has to be empty first, otherwise `recv_for` would return a waiting message instead
  // of showing whether the channel is open.
  for (size_t i = 0; i < TRACK_CHANNEL_CAPACITY; ++i) ASSERT_TRUE(receiver.recv());
  auto [status, value] = receiver.recv_for(std::chrono::milliseconds(20));
  EXPECT_EQ(status, RecvStatus::Timeout) << "a copy of the sender keeps the channel open";
  copy.reset();
  EXPECT_EQ(receiver.recv_for(std::chrono::milliseconds(20)).first, RecvStatus::Closed);
}

// A write error (the file size limit) ends the writer: later sends fail at once, the file keeps a
// consistent header for what reached it.
TEST(TrackWriter, AWriteFailureDisconnectsTheSenders) {
  TempFolder dir;
  auto path = dir / "t.wav";
  // The size limit and the ignored signal apply to a whole process, so they are set in a child and
  // leave the other tests alone. The exit code tells the parent which step went wrong.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal ends the process. Once it is ignored, the write fails with an
    // ordinary error that the writer can report.
    signal(SIGXFSZ, SIG_IGN);
    // Leaves room for the header and one full 8 KiB buffer, while the 10000 samples sent below
    // need 20000 bytes.
    rlimit limit{44 + 8192, 44 + 8192};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto handle = spawn_track_writer(path);
    // `_exit` leaves without running exit handlers or flushing the output buffers copied from the
    // parent, which could otherwise print twice.
    if (!handle) _exit(10);
    if (!handle->sender.send(TrackMessage{0, std::vector<int16_t>(10000, 5), std::nullopt})) _exit(11);
    // The join comes before the sends below, so the writer has surely ended by the time they are
    // tried.
    auto outcome = handle->thread.join();
    if (!outcome || *outcome) _exit(12);
    if ((*outcome).error() != "File too large") _exit(13);
    if (handle->sender.try_send({}) != TrySend::Disconnected) _exit(14);
    if (handle->sender.send(TrackMessage{0, {}, 10})) _exit(15);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto bytes = testing::read_bytes(path);
  // The sizes must describe the 8192 bytes that reached the file, not the 20000 that were sent.
  // Rewriting the header is still possible under the limit, since it does not make the file
  // longer.
  ASSERT_EQ(bytes.size(), 44u + 8192u);
  EXPECT_EQ(testing::u32_at(bytes, 40), 8192u);
  EXPECT_EQ(testing::u32_at(bytes, 4), 36u + 8192u);
}

}  // namespace
}  // namespace parlune::meeting
