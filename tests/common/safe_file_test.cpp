/*
 * Checks that replacing a file either succeeds completely or leaves the old contents and no
 * temporary behind. FailingOps stands between write_file_atomic and the real file calls and breaks
 * one step at a time, while another test gets a real write error from /dev/full. The last test
 * covers PartialOutput, whose scope decides whether an output file is kept. Each test works in a
 * TempFolder of its own and reads the results back from disk.
 */
#include "common/safe_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "support/temp_folder.h"

namespace {
namespace fs = std::filesystem;
using parlune::FileOps;

using parlune::test::TempFolder;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fails one chosen step with a chosen errno.
struct FailingOps : FileOps {
  enum Step { Open, Write, Sync, Close, Rename } step;
  int err;
  FailingOps(Step s, int e) : step(s), err(e) {}
  int open_write(const fs::path& p, int mode) const override {
    // The comma operator sets errno first and then yields -1, so the caller sees the pair a failed
    // system call would leave.
    if (step == Open) return errno = err, -1;
    return FileOps::open_write(p, mode);
  }
  bool write_all(int fd, std::span<const char> d) const override {
    if (step == Write) {
      // Half the data really reaches the file, so the temporary exists with broken contents when
      // the error is reported. With "new contents", 12 bytes, 6 are written.
      FileOps::write_all(fd, d.first(d.size() / 2));  // a torn write
      return errno = err, false;
    }
    return FileOps::write_all(fd, d);
  }
  bool sync(int fd) const override { return step == Sync ? (errno = err, false) : FileOps::sync(fd); }
  bool close(int fd) const override {
    // The real close runs even when this step is the one to fail; otherwise the descriptor would
    // leak.
    bool ok = FileOps::close(fd);
    return step == Close ? (errno = err, false) : ok;
  }
  bool rename(const fs::path& a, const fs::path& b) const override {
    return step == Rename ? (errno = err, false) : FileOps::rename(a, b);
  }
};

TEST(SafeFile, ReplacesTargetAndLeavesNoTemporary) {
  TempFolder dir;
  auto target = dir.path() / "record.json";
  ASSERT_TRUE(parlune::write_file_atomic(target, "old"));
  ASSERT_TRUE(parlune::write_file_atomic(target, "{\"new\":true}"));
  EXPECT_EQ(read(target), "{\"new\":true}");
  EXPECT_FALSE(fs::exists(dir.path() / "record.json.tmp"));
}

TEST(SafeFile, AFailedStepKeepsTheOldFileAndRemovesTheTemporary) {
  struct Case {
    FailingOps::Step step;
    int err;
    const char* text;
  } cases[] = {
      {FailingOps::Open, EACCES, "Permission denied"},
      {FailingOps::Write, ENOSPC, "No space left on device"},
      {FailingOps::Sync, EIO, "Input/output error"},
      {FailingOps::Close, EIO, "Input/output error"},
      {FailingOps::Rename, EXDEV, "Invalid cross-device link"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    auto target = dir.path() / "m.json";
    auto temp = dir.path() / "m.json.tmp";
    ASSERT_TRUE(parlune::write_file_atomic(target, "old contents"));
    FailingOps ops(c.step, c.err);
    // The temporary's path is passed in so that the test knows where to look for leftovers.
    auto result = parlune::write_file_atomic(target, "new contents", temp, ops);
    ASSERT_FALSE(result) << c.step;
    // The error is the system's plain text for the errno that the failing step set.
    EXPECT_EQ(result.error(), c.text);
    EXPECT_EQ(read(target), "old contents") << c.step;
    EXPECT_FALSE(fs::exists(temp)) << c.step;
  }
}

TEST(SafeFile, DiskFullThroughDevFull) {
  TempFolder dir;
  auto target = dir.path() / "t.json";
  ASSERT_TRUE(parlune::write_file_atomic(target, "kept"));
  auto temp = dir.path() / "t.json.tmp";
  // Opening the temporary follows the link to /dev/full, a device that refuses writes with ENOSPC,
  // so the failure comes from the kernel and not from FailingOps.
  fs::create_symlink("/dev/full", temp);
  auto result = parlune::write_file_atomic(target, std::string(100000, 'x'), temp);
  ASSERT_FALSE(result);
  EXPECT_EQ(read(target), "kept");
  // symlink_status looks at the link itself, so a link left behind counts even if its target were
  // gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

TEST(SafeFile, PartialOutputRemovedUnlessCommitted) {
  TempFolder dir;
  auto partial = dir.path() / "a.partial.ogg";
  auto final_path = dir.path() / "a.ogg";
  {
    parlune::PartialOutput out(partial, final_path);
    // The unnamed stream closes at the end of the statement, so the data is on file before out
    // leaves its scope.
    std::ofstream(partial) << "half";
  }
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(final_path));
  {
    parlune::PartialOutput out(partial, final_path);
    std::ofstream(partial) << "whole";
    // Commit moves the file to its final name; without it, the end of the scope deletes the
    // partial file, as in the block above.
    ASSERT_TRUE(out.commit());
  }
  EXPECT_EQ(read(final_path), "whole");
  EXPECT_FALSE(fs::exists(partial));
}
}  // namespace
