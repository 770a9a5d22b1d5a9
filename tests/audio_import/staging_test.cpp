/*
 * Covers the staging half of the audio import commands: begin makes a private folder with an empty
 * copy, append adds base64 chunks to it, and discard removes the folder. An append must name the
 * current length of the copy as its offset, so the length acts as the state that keeps chunks in
 * order, even between threads. The tests call the commands as a client would and then look at the
 * files on disk. Others cover the sweep of old imports, retries of the removal and the rule for
 * which paths count as compressed parts.
 */
#include "audio_import/import_staging.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <random>
#include <thread>

#include "../audio_compress/test_support.h"
#include "audio_import/texts.h"
#include "common/base64.h"
#include "common/uuid.h"

namespace {
namespace fs = std::filesystem;
using namespace parlune::audio_import;
using parlune::Json;
using testing_support::read_file;
using testing_support::TempFolder;

// A well-formed id that no test here begins, for calls on an import that never existed.
const std::string kValidId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

std::string b64(std::string_view bytes) { return parlune::base64::encode(bytes); }

// Uses lstat, so a link would be judged itself and not its target. The mask drops the file type
// but keeps the setuid, setgid and sticky bits, so comparing with 0700 also fails on one of those.
// If the call fails, the zeroed struct gives mode 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

struct Staging : ::testing::Test {
  TempFolder dir{"parlune-import"};
  // None of the folders below the temporary one exist yet, so the first begin has to make the
  // missing parents as well.
  fs::path root_path = dir.path() / "share" / "app" / "audio-import";
  ImportRoot root = root_path;

  // Answers an empty id on failure, because EXPECT records the error but lets the test go on.
  std::string begin(std::string_view ext = "mp3") {
    auto id = begin_audio_import(root, ext);
    EXPECT_TRUE(id) << id.error();
    return id ? id->get<std::string>() : "";
  }
};

TEST_F(Staging, BeginMakesPrivateFolderAndEmptyCopy) {
  std::string id = begin("MP3");
  EXPECT_EQ(id.size(), 36u);
  auto parsed = parlune::uuid::parse(id);
  ASSERT_TRUE(parsed);
  // Parsing answers the normal form of the id, so equality shows that begin already hands it out
  // in that form.
  EXPECT_EQ(*parsed, id) << "lower-case hyphenated";
  // Index 14 follows eight digits, a hyphen, four digits and another hyphen: 8 + 1 + 4 + 1 = 14.
  // The version digit stands there.
  EXPECT_EQ(id[14], '4') << "version 4";
  const fs::path source = root_path / id / "source.mp3";
  ASSERT_TRUE(fs::exists(source));
  EXPECT_EQ(fs::file_size(source), 0u);
  EXPECT_EQ(mode_of(root_path), 0700u);
  EXPECT_EQ(mode_of(root_path.parent_path()), 0700u) << "missing parents are private too";
  EXPECT_EQ(mode_of(root_path / id), 0700u);
  EXPECT_EQ(mode_of(source), 0600u);
  EXPECT_NE(begin(), id);
}

TEST_F(Staging, ExtensionRule) {
  // Only ASCII letters and digits are kept, up to eight of them. Sanitizing keeps the case, while
  // the file name is lower-cased, and an empty result gives the name source.audio. For example,
  // ../../etc/passwd loses its dots and slashes, leaving etcpasswd with nine letters, which is cut
  // to etcpassw.
  struct Case {
    std::string extension;
    std::string kept;      // sanitize_import_extension
    std::string filename;  // of the staged copy
  } cases[] = {
      {"MP3", "MP3", "source.mp3"},
      {".m4a", "m4a", "source.m4a"},
      {"ogg-opus", "oggopus", "source.oggopus"},
      {"abcdefghijk", "abcdefgh", "source.abcdefgh"},
      {"mp3\xc3\xa9", "mp3", "source.mp3"},
      {"", "", "source.audio"},
      {".", "", "source.audio"},
      {"\xc3\xa9\xc3\xa8", "", "source.audio"},
      {"../../etc/passwd", "etcpassw", "source.etcpassw"},
      {"a/b\\c d\x01", "abcd", "source.abcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(sanitize_import_extension(c.extension), c.kept);
    std::string id = begin(c.extension);
    std::vector<std::string> names;
    // Listing the whole folder, rather than looking for one name, also shows that nothing else was
    // created in it.
    for (const auto& e : fs::directory_iterator(root_path / id)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{c.filename});
  }
}

// The path resolver's failure wins over everything else, for every command.
TEST_F(Staging, UnresolvedRoot) {
  // The ids below are malformed on purpose: the answer must still be the root's failure, so the
  // root is checked before the id.
  ImportRoot none = parlune::fail("could not determine the home directory");
  EXPECT_EQ(begin_audio_import(none, "mp3").error(), "could not determine the home directory");
  EXPECT_EQ(append_audio_import_chunk(none, "not an id", 0, "").error(), "could not determine the home directory");
  EXPECT_EQ(discard_audio_import(none, "not an id").error(), "could not determine the home directory");
  EXPECT_FALSE(is_compressed_import_part(none, "/x/compressed.part1.ogg"));
  // A root that cannot be created answers the system's text.
  testing_support::write_file(dir.path() / "file", "x");
  // A plain file stands where a parent folder is needed, which makes the creation fail with
  // ENOTDIR.
  EXPECT_EQ(begin_audio_import(ImportRoot(dir.path() / "file" / "audio-import"), "mp3").error(), "Not a directory");
}

// Ids are parsed as UUIDs before any path is made; accepted forms name the folder as received.
TEST_F(Staging, ImportIds) {
  const std::string gone = "No such file or directory";  // valid id, no such import folder
  // The first four ids are the same UUID in upper case, in braces, as a URN and without hyphens;
  // all of them pass the parser. The rest must be stopped there, including a valid id followed by
  // a path or by a single space.
  struct Case {
    std::string id;
    std::string error;
  } cases[] = {
      {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", gone},
      {"{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", gone},
      {"urn:uuid:3f2504e0-4f89-41d3-9a0c-0305e82c3301", gone},
      {"3f2504e04f8941d39a0c0305e82c3301", gone},
      {"..", text::kInvalidId},
      {"../../../etc", text::kInvalidId},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301/../x", text::kInvalidId},
      {"/tmp", text::kInvalidId},
      {"", text::kInvalidId},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330", text::kInvalidId},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301 ", text::kInvalidId},
  };
  fs::create_directories(root_path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The chunk is valid base64, so the error can only come from the id or the missing folder.
    EXPECT_EQ(append_audio_import_chunk(root, c.id, 0, "AAAA").error(), c.error);
    auto discarded = discard_audio_import(root, c.id);
    // Discarding an import that is not there counts as success, while a malformed id is still an
    // error.
    if (c.error == gone) {
      EXPECT_TRUE(discarded);
    } else {
      EXPECT_EQ(discarded.error(), c.error);
    }
  }
  // The folder looked for is named by the text as received.
  const std::string upper = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  // The folder is made by hand because begin hands out lower-case ids. If append rewrote the id to
  // lower case, it would miss this folder on a case-sensitive file system.
  fs::create_directories(root_path / upper);
  testing_support::write_file(root_path / upper / "source.wav", "");
  auto appended = append_audio_import_chunk(root, upper, 0, b64("abc"));
  ASSERT_TRUE(appended) << appended.error();
  EXPECT_EQ(read_file(root_path / upper / "source.wav"), "abc");
}

TEST_F(Staging, SevenMegabytesInThreeChunks) {
  std::string id = begin("wav");
  std::string file(7'000'000, '\0');
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (auto& c : file) c = static_cast<char>(rng());
  // The chunks hold 2'999'999, 3'000'002 and 999'999 bytes. The first two leave a remainder of 2
  // when divided by 3 and end in one padding sign; the last divides evenly and has none.
  const size_t cuts[] = {0, 2'999'999, 6'000'001, 7'000'000};  // odd sizes: padded base64
  for (int i = 0; i < 3; ++i) {
    auto n = append_audio_import_chunk(root, id, cuts[i], b64(std::string_view(file).substr(cuts[i], cuts[i + 1] - cuts[i])));
    ASSERT_TRUE(n) << n.error();
    // The answer is the new length of the copy, which is the offset to send with the next chunk.
    EXPECT_EQ(*n, Json(cuts[i + 1]));
  }
  // Compared inside EXPECT_TRUE so that a failure does not print seven megabytes.
  EXPECT_TRUE(read_file(root_path / id / "source.wav") == file);
}

// Chunks that come early, late or twice are refused with both lengths and change nothing.
TEST_F(Staging, OffsetsOutOfOrder) {
  std::string id = begin("mp3");
  const fs::path source = root_path / id / "source.mp3";
  ASSERT_EQ(*append_audio_import_chunk(root, id, 0, b64("hello")), Json(5));
  // The message gives the length of the copy first and the offset received second. The largest
  // offset must be refused like the others and printed in full as an unsigned number.
  struct Case {
    uint64_t offset;
    std::string error;
  } cases[] = {
      {0, "The audio copy is out of order (5 != 0)."},   // the same chunk again
      {4, "The audio copy is out of order (5 != 4)."},
      {6, "The audio copy is out of order (5 != 6)."},   // a chunk that came early
      {UINT64_MAX, "The audio copy is out of order (5 != 18446744073709551615)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(append_audio_import_chunk(root, id, c.offset, b64("again")).error(), c.error);
    EXPECT_EQ(read_file(source), "hello");
  }
  EXPECT_EQ(*append_audio_import_chunk(root, id, 5, ""), Json(5)) << "an empty chunk at the end";
  // The refused chunks left the length at 5, so the six bytes of the next one bring it to 11.
  EXPECT_EQ(*append_audio_import_chunk(root, id, 5, b64(" world")), Json(11));
  EXPECT_EQ(read_file(source), "hello world");
}

// Damaged base64 is refused before anything else is looked at, even a bad id.
TEST_F(Staging, DamagedChunks) {
  std::string id = begin("mp3");
  // The damage includes line breaks, spaces, missing or extra padding, the URL-safe alphabet and
  // data after the padding. aGVsbG9= differs from the encoding of hello, aGVsbG8=, only in the two
  // unused low bits of its last digit; a lenient decoder would accept it. The last literal is
  // split because A is a hex digit and would otherwise join the escape before it.
  for (std::string data : {"aGVsbG8=\n", "aGVs\nbG8=", "aGVsbG8", "aGVsbG8==", "a-_sbG8=", "aGVsbG9=", " aGVsbG8=",
                           "aGVs=G8=", "aGVsbG8=AAAA", "====", "\xc3\xa9" "AAA"}) {
    SCOPED_TRACE(data);
    EXPECT_EQ(append_audio_import_chunk(root, id, 0, data).error(), text::kChunkDamaged);
    EXPECT_EQ(append_audio_import_chunk(root, "../bad", 0, data).error(), text::kChunkDamaged);
  }
  EXPECT_EQ(fs::file_size(root_path / id / "source.mp3"), 0u);
}

TEST_F(Staging, MissingCopy) {
  std::string id = begin("mp3");
  fs::remove(root_path / id / "source.mp3");
  // A compressed part lies in the folder, so the lookup has to tell the staged copy from other
  // files and not take whatever it finds.
  testing_support::write_file(root_path / id / "compressed.part1.ogg", "x");
  EXPECT_EQ(append_audio_import_chunk(root, id, 0, "").error(), text::kCopyMissing);
  EXPECT_EQ(find_import_source(root_path / id).error(), text::kCopyMissing);
}

// Many calls with the same offset at once: exactly one appends its chunk.
TEST_F(Staging, ConcurrentAppendsAtOneOffset) {
  // Eight threads wait for one flag and then append at offset 0 together. Checking the length and
  // writing must be one locked step: otherwise two threads could both see an empty copy and both
  // write. The refusals all name 200000, so no thread sees a half-written chunk.
  for (int round = 0; round < 10; ++round) {
    std::string id = begin("bin");
    const std::string chunk = b64(std::string(200'000, char('a' + round)));
    std::atomic<int> ok{0}, refused{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        auto r = append_audio_import_chunk(root, id, 0, chunk);
        if (r) {
          ++ok;
        } else {
          EXPECT_EQ(r.error(), "The audio copy is out of order (200000 != 0).");
          ++refused;
        }
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(refused, 7);
    EXPECT_EQ(fs::file_size(root_path / id / "source.bin"), 200'000u);
  }
}

TEST_F(Staging, Discard) {
  ImportCancels cancels;
  std::string id = begin("mp3");
  testing_support::write_file(root_path / id / "compressed.part1.partial.ogg", "x");
  // Only the table entry exists here and no compression is running, so whatever happens to the
  // flag and the entry is the work of the discard.
  auto flag = cancels.start(id);
  ASSERT_TRUE(flag);
  EXPECT_EQ(*discard_audio_import(root, id, cancels), Json(nullptr));
  EXPECT_FALSE(fs::exists(root_path / id));
  EXPECT_TRUE(*flag) << "a running compression is told to stop";
  EXPECT_TRUE(cancels.contains(id)) << "the entry stays for the compression to remove";
  EXPECT_EQ(*discard_audio_import(root, id, cancels), Json(nullptr)) << "twice";
  EXPECT_EQ(*discard_audio_import(root, kValidId, cancels), Json(nullptr)) << "never begun";
}

// Removal is tried up to 20 times, 100 ms apart.
TEST_F(Staging, DiscardRetries) {
  // With 1000 failures the remover never succeeds within the 20 attempts. In the last case it
  // deletes the folder but still reports failure, so the discard must look at the disk itself to
  // end successfully after one attempt.
  struct Case {
    const char* name;
    int failures;         // removal attempts that fail before one succeeds
    bool vanishes;        // the folder disappears after the first failed attempt
    bool ok;
    int attempts;
  } cases[] = {
      {"fails three times, then succeeds", 3, false, true, 4},
      {"always fails", 1000, false, false, 20},
      {"fails, but the folder went away", 1000, true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = begin("mp3");
    int attempts = 0;
    // Takes the place of the real removal. The attempt is counted first, so three failures mean
    // that the fourth call removes the tree.
    TreeRemover remover = [&](const fs::path& p) {
      ++attempts;
      if (attempts > c.failures) return remove_tree(p);
      if (c.vanishes) remove_tree(p);
      return false;
    };
    ImportCancels cancels;
    auto started = std::chrono::steady_clock::now();
    auto r = discard_audio_import(root, id, cancels, remover);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(attempts, c.attempts);
    if (c.ok) {
      EXPECT_EQ(*r, Json(nullptr));
    } else {
      EXPECT_EQ(r.error(), text::kRemoveNotYet);
      EXPECT_TRUE(fs::exists(root_path / id));
      // Two full seconds require a pause after each of the 20 attempts, the last one included;
      // pauses only between attempts would add up to 1900 ms.
      EXPECT_GE(waited, std::chrono::milliseconds(20 * 100));
      remove_tree(root_path / id);
    }
  }
}

// Sets access and modification time alike, splitting the nanoseconds since the epoch into whole
// seconds and the rest. Links are not followed, so a link gets the time itself and its target
// keeps its own.
void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST_F(Staging, StaleSweep) {
  using namespace std::chrono;
  // The sweep takes the time as an argument, so a fixed value makes the ages exact to the
  // millisecond.
  const auto now = system_clock::time_point(seconds(1'800'000'000));
  fs::create_directories(root_path);
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside / "keep");
  // A folder must be older than 86'400 seconds to go: exactly a day stays, one millisecond more is
  // removed. A time in the future gives a negative age and stays. Plain files and links stay
  // however old they are.
  struct Case {
    std::string name;
    enum Kind { Folder, File, Link } kind;
    system_clock::duration age;
    bool removed;
  } cases[] = {
      {"exactly a day", Case::Folder, seconds(86'400), false},
      {"a day and a millisecond", Case::Folder, seconds(86'400) + milliseconds(1), true},
      {"a week", Case::Folder, hours(24 * 7), true},
      {"an hour", Case::Folder, hours(1), false},
      {"in the future", Case::Folder, -hours(48), false},
      {"old plain file", Case::File, hours(48), false},
      {"old link to a folder", Case::Link, hours(48), false},
  };
  for (const auto& c : cases) {
    fs::path p = root_path / c.name;
    if (c.kind == Case::Folder) {
      fs::create_directories(p / "inner");
      testing_support::write_file(p / "inner" / "source.mp3", "x");
    } else if (c.kind == Case::File) {
      testing_support::write_file(p, "x");
    } else {
      // The target is made old as well, so a sweep that judged the link by its target would take
      // it for a stale folder.
      set_mtime(outside, now - hours(48));
      fs::create_directory_symlink(outside, p);
    }
    // The time is set last, because creating entries inside a folder updates its modification
    // time.
    set_mtime(p, now - c.age);
  }
  sweep_stale_imports(root_path, now);
  for (const auto& c : cases) {
    // The status is read without following links, so this asks whether the entry itself is still
    // there.
    EXPECT_EQ(!fs::exists(fs::symlink_status(root_path / c.name)), c.removed) << c.name;
  }
  EXPECT_TRUE(fs::exists(outside / "keep")) << "a link's target is never deleted";
  sweep_stale_imports(dir.path() / "no such root", now);  // nothing to list: nothing happens
}

// begin_audio_import sweeps with the real clock.
TEST_F(Staging, BeginSweeps) {
  std::string old_id = begin("mp3");
  // 25 hours is a full hour past the limit, so the time the test takes cannot change the outcome.
  set_mtime(root_path / old_id, std::chrono::system_clock::now() - std::chrono::hours(25));
  std::string new_id = begin("mp3");
  EXPECT_FALSE(fs::exists(root_path / old_id));
  EXPECT_TRUE(fs::exists(root_path / new_id));
}

TEST_F(Staging, CompressedPartTest) {
  EXPECT_FALSE(is_compressed_import_part(root, "/anything/compressed.part1.ogg")) << "no root yet";
  std::string id = begin("mp3");
  // The root is resolved after begin has created it, since canonical fails on a path that does not
  // exist. The cases then hold no links from the temporary folder's own path.
  const fs::path real = fs::canonical(root_path);
  // None of the listed parts is created, so an accepted path need not exist. The name must match
  // from start to end and in case. The folder audio-import-other begins with the same text as the
  // root, so comparing plain string prefixes would wrongly accept it; whole path components have
  // to match.
  struct Case {
    fs::path path;
    bool accepted;
  } cases[] = {
      {real / id / "compressed.part2.ogg", true},
      {real / id / "compressed.part1.ogg", true},
      {real / "compressed.part1.ogg", true},  // anywhere below the root
      {real / id / "compressed.part2.partial.ogg", false},
      {real / id / "compressed.part2.OGG", false},
      {real / id / "compressed.part2.ogg.mp3", false},
      {real / id / "source.mp3", false},
      {real / id / "other.ogg", false},
      {real / id / "xcompressed.part1.ogg", false},
      {real, false},
      {real.parent_path() / "audio-import-other" / "compressed.part1.ogg", false},
      {real.parent_path() / "compressed.part1.ogg", false},
      {"/tmp/compressed.part1.ogg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_compressed_import_part(root, c.path), c.accepted) << c.path;
}

}  // namespace
