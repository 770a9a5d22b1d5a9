#include "meeting_capture/playback_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/temp_folder.h"

namespace {
namespace fs = std::filesystem;
using namespace parlune::meeting;
using parlune::Json;
using parlune::Result;
using Clock = std::chrono::system_clock;
namespace text = playback_text;

constexpr const char* MEETING = "0b7e4c2a-93f1-4d55-8a0e-2f6c1d9b3a47";
constexpr const char* TRANSCRIPTION = "5F0C2B9E8D7A4E1B9C3D2A1F0E9D8C7B";  // upper case, no hyphens
constexpr const char* KEPT_STEM = "5f0c2b9e-8d7a-4e1b-9c3d-2a1f0e9d8c7b";

using parlune::test::TempFolder;

// A file of `size` bytes whose content tells where it came from; sizes above 1 MiB are sparse.
void write_file(const fs::path& path, uint64_t size, char fill = 'a') {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string head(std::min<uint64_t>(size, 1 << 20), fill);
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  out.close();
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

std::string head_of(const fs::path& path, size_t n = 16) {
  std::ifstream in(path, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

void set_mtime(const fs::path& path, Clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

Clock::time_point mtime_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                       std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

std::string strerror_text(int err) { return std::strerror(err); }

// The application data folder with its two sub-folders.
struct Store {
  TempFolder root;
  fs::path recovery = root.path() / "meeting-recovery";
  fs::path playback = root.path() / "playback";
  Store() { fs::create_directories(recovery); }
  fs::path recording(const std::string& suffix = ".wav") const { return recovery / (MEETING + suffix); }
  fs::path kept(const char* ext) const { return playback / (std::string(KEPT_STEM) + "." + ext); }
  parlune::CommandResult retain(const std::string& path, const std::string& id = TRANSCRIPTION,
                                const parlune::FileOps& ops = parlune::default_file_ops()) const {
    return retain_meeting_audio(recovery, playback, path, id, ops);
  }
};

TEST(PlaybackStore, RetainChoosesTheFileToKeep) {
  constexpr uint64_t none = UINT64_MAX;
  struct Case {
    uint64_t aac, wav, ogg;
    const char* kept;  // extension kept, or nullptr for the refusal
    const char* catches;
  } cases[] = {
      {1'024, 2'000'000, none, "wav", "a 1,024-byte AAC file counted as usable"},
      {1'025, 2'000'000, none, "mp4", "AAC file not preferred over the WAV"},
      {1'025, none, none, "mp4", "the given WAV required to exist"},
      {60'000'000, 2'000'000, none, "mp4", "the WAV's size limit applied to the AAC file"},
      {none, 6'291'456, none, "wav", "a WAV of exactly 6 MiB refused"},
      {none, 6'291'457, none, nullptr, "a WAV above 6 MiB kept"},
      {none, 1'025, none, "wav", "lower WAV bound off by one"},
      {none, 1'024, none, nullptr, "an empty WAV kept"},
      {1'024, 7'000'000, 500'000, nullptr, "the Opus upload file kept"},
      {none, none, none, nullptr, "nothing there answered as success"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.catches);
    Store store;
    const auto long_ago = Clock::now() - std::chrono::hours(24 * 40);
    const fs::path aac = store.recording(".v2.upload.mp4");
    const fs::path wav = store.recording(".wav");
    const fs::path ogg = store.recording(".v3.upload.ogg");
    for (auto [path, size, fill] : {std::tuple{aac, c.aac, 'm'}, std::tuple{wav, c.wav, 'w'}, std::tuple{ogg, c.ogg, 'o'}}) {
      if (size == none) continue;
      write_file(path, size, fill);
      set_mtime(path, long_ago);
    }
    const auto before = Clock::now() - std::chrono::seconds(1);
    auto answer = store.retain(wav.string());
    if (!c.kept) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), text::NOTHING_TO_KEEP);
      EXPECT_FALSE(fs::exists(store.playback)) << "the playback folder made for nothing";
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const fs::path kept = store.kept(c.kept);
    EXPECT_EQ(*answer, Json(kept.string()));
    const bool took_aac = std::string_view(c.kept) == "mp4";
    EXPECT_EQ(fs::file_size(kept), took_aac ? c.aac : c.wav);
    EXPECT_EQ(head_of(kept, 1), took_aac ? "m" : "w");
    EXPECT_FALSE(fs::exists(took_aac ? aac : wav)) << "the kept file was copied, not moved";
    if (c.wav != none && took_aac) {
      EXPECT_TRUE(fs::exists(wav)) << "the recording went too";
    }
    EXPECT_GE(mtime_of(kept), before) << "the kept file keeps the recording's old time";
    // A kept file is safe from a prune that comes right after, even when the page does not list it.
    auto pruned = prune_playback_audio(store.playback, {});
    ASSERT_TRUE(pruned.has_value());
    EXPECT_EQ(*pruned, Json(0));
    EXPECT_TRUE(fs::exists(kept));
  }
}

TEST(PlaybackStore, RetainReplacesTheFileKeptBefore) {
  Store store;
  fs::create_directories(store.playback);
  write_file(store.kept("wav"), 5'000, 'x');
  write_file(store.recording(), 3'000, 'w');
  auto answer = store.retain(store.recording().string(), "{5f0c2b9e-8d7a-4e1b-9c3d-2a1f0e9d8c7b}");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(fs::file_size(store.kept("wav")), 3'000u);
  EXPECT_EQ(head_of(store.kept("wav"), 1), "w");
}

TEST(PlaybackStore, RetainRefusals) {
  Store store;
  write_file(store.recording(), 3'000);
  fs::create_directories(store.recovery / "sub");
  write_file(store.recovery / "sub" / (std::string(MEETING) + ".wav"), 3'000);
  TempFolder other;
  write_file(other.path() / (std::string(MEETING) + ".wav"), 3'000);
  write_file(store.recovery / "\xff\xfe.wav", 3'000);
  fs::create_symlink(store.recovery, store.root.path() / "link");
  const std::string good = store.recording().string();
  const std::string no_such = strerror_text(ENOENT);
  struct Case {
    std::string path;
    std::string id;
    std::string_view error;  // empty: kept
    const char* catches;
  } cases[] = {
      {good, "not-a-uuid", text::INVALID_TRANSCRIPTION_ID, "id not checked"},
      {"/etc/passwd", "5f0c2b9e-8d7a-4e1b-9c3d", text::INVALID_TRANSCRIPTION_ID, "id checked after the path"},
      {(store.recovery / (std::string(MEETING) + ".WAV")).string(), TRANSCRIPTION, text::OUTSIDE_RECOVERY_FOLDER, "extension compared without case"},
      {store.recording(".wav.mp4").string(), TRANSCRIPTION, text::OUTSIDE_RECOVERY_FOLDER, "any extension accepted"},
      {(store.recovery / "sub" / (std::string(MEETING) + ".wav")).string(), TRANSCRIPTION, text::OUTSIDE_RECOVERY_FOLDER, "sub-folder accepted"},
      {(other.path() / (std::string(MEETING) + ".wav")).string(), TRANSCRIPTION, text::OUTSIDE_RECOVERY_FOLDER, "any folder accepted"},
      {(store.recovery / ".." / ".." / other.path().filename() / (std::string(MEETING) + ".wav")).string(), TRANSCRIPTION, text::OUTSIDE_RECOVERY_FOLDER, "path compared as text"},
      {"", TRANSCRIPTION, text::INVALID_RECOVERY_PATH, "empty path"},
      {"/", TRANSCRIPTION, text::INVALID_RECOVERY_PATH, "root as a path"},
      {(store.root.path() / "missing" / "x.wav").string(), TRANSCRIPTION, no_such, "missing folder answered as refusal"},
      {std::string(MEETING) + ".wav", TRANSCRIPTION, no_such, "relative name resolved against the recovery folder"},
      {(store.recovery / "\xff\xfe.wav").string(), TRANSCRIPTION, text::INVALID_RECOVERY_FILENAME, "ill-formed stem accepted"},
      {(store.recovery / "other.wav").string(), TRANSCRIPTION, text::NOTHING_TO_KEEP, "another meeting's file kept"},
      {(store.recovery / "sub" / ".." / (std::string(MEETING) + ".wav")).string(), TRANSCRIPTION, {}, "parent not canonicalised"},
  };
  for (const auto& c : cases) {
    auto answer = store.retain(c.path, c.id);
    if (c.error.empty()) {
      ASSERT_TRUE(answer.has_value()) << c.catches << ": " << answer.error();
      EXPECT_EQ(*answer, Json(store.kept("wav").string())) << c.catches;
      continue;
    }
    ASSERT_FALSE(answer.has_value()) << c.catches;
    EXPECT_EQ(answer.error(), c.error) << c.catches;
    EXPECT_TRUE(fs::exists(store.recording())) << c.catches;
    EXPECT_FALSE(fs::exists(store.playback)) << c.catches;
  }
  // Through a link to the recovery folder, the same file.
  write_file(store.recording(), 3'000);
  auto linked = store.retain((store.root.path() / "link" / (std::string(MEETING) + ".wav")).string());
  ASSERT_TRUE(linked.has_value()) << linked.error();
}

TEST(PlaybackStore, RetainFolderErrors) {
  Store store;
  write_file(store.recording(), 3'000);
  const Result<fs::path> unknown = parlune::fail("could not determine the home directory");
  const std::string path = store.recording().string();
  EXPECT_EQ(retain_meeting_audio(unknown, store.playback, path, TRANSCRIPTION).error(), "could not determine the home directory");
  EXPECT_EQ(retain_meeting_audio(store.recovery, unknown, path, TRANSCRIPTION).error(), "could not determine the home directory");
  EXPECT_EQ(retain_meeting_audio(unknown, unknown, path, "bad").error(), text::INVALID_TRANSCRIPTION_ID);
  EXPECT_EQ(retain_meeting_audio(store.root.path() / "absent", store.playback, path, TRANSCRIPTION).error(), strerror_text(ENOENT));
  // A file where the playback folder should be.
  write_file(store.playback, 10);
  EXPECT_EQ(store.retain(path).error(), strerror_text(ENOTDIR));
  EXPECT_TRUE(fs::exists(store.recording()));
}

// The playback folder on another file system: the rename fails and the copy takes over.
TEST(PlaybackStore, RetainAcrossFileSystems) {
  Store store;
  TempFolder shm("parlune-playback", "/dev/shm");
  struct stat a {}, b {};
  ASSERT_EQ(::stat(store.recovery.c_str(), &a), 0);
  ASSERT_EQ(::stat(shm.path().c_str(), &b), 0);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system as " << store.recovery;
  fs::create_symlink(shm.path(), store.playback);
  write_file(shm.path() / (std::string(KEPT_STEM) + ".mp4"), 9'000, 'x');
  write_file(store.recording(".v2.upload.mp4"), 2'000'000, 'm');
  set_mtime(store.recording(".v2.upload.mp4"), Clock::now() - std::chrono::hours(24 * 40));
  const auto before = Clock::now() - std::chrono::seconds(1);
  auto answer = store.retain(store.recording().string());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, Json(store.kept("mp4").string()));
  const fs::path kept = shm.path() / (std::string(KEPT_STEM) + ".mp4");
  EXPECT_EQ(fs::file_size(kept), 2'000'000u);
  EXPECT_EQ(head_of(kept, 4), "mmmm");
  EXPECT_GE(mtime_of(kept), before);
  EXPECT_FALSE(fs::exists(store.recording(".v2.upload.mp4")));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(shm.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{kept.filename().string()}) << "a temporary copy was left behind";
}

// File operations whose rename fails first (as across file systems) and then one chosen step.
struct CopyFault : parlune::FileOps {
  enum Step { Nothing, Open, Write, Sync, Commit } step;
  int err;
  mutable int renames = 0;
  CopyFault(Step s, int e) : step(s), err(e) {}
  int open_write(const fs::path& p, int mode) const override {
    if (step == Open) return errno = err, -1;
    return FileOps::open_write(p, mode);
  }
  bool write_all(int fd, std::span<const char> d) const override {
    if (step == Write) {
      FileOps::write_all(fd, d.first(d.size() / 2));
      return errno = err, false;
    }
    return FileOps::write_all(fd, d);
  }
  bool sync(int fd) const override { return step == Sync ? (errno = err, false) : FileOps::sync(fd); }
  bool rename(const fs::path& a, const fs::path& b) const override {
    if (renames++ == 0) return errno = EXDEV, false;
    return step == Commit ? (errno = err, false) : FileOps::rename(a, b);
  }
};

TEST(PlaybackStore, FailedCopyLeavesTheKeptFileAndTheRecording) {
  struct Case {
    CopyFault::Step step;
    int err;
    const char* catches;
  } cases[] = {
      {CopyFault::Open, EACCES, "open failure of the copy"},
      {CopyFault::Write, ENOSPC, "a torn copy under the final name"},
      {CopyFault::Sync, EIO, "copy not flushed before it is renamed into place"},
      {CopyFault::Commit, EACCES, "failed rename of the finished copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.catches);
    Store store;
    fs::create_directories(store.playback);
    write_file(store.kept("wav"), 5'000, 'x');
    write_file(store.recording(), 200'000, 'w');
    CopyFault ops(c.step, c.err);
    auto answer = store.retain(store.recording().string(), TRANSCRIPTION, ops);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), strerror_text(c.err));
    EXPECT_EQ(fs::file_size(store.recording()), 200'000u);
    EXPECT_EQ(fs::file_size(store.kept("wav")), 5'000u);
    EXPECT_EQ(head_of(store.kept("wav"), 1), "x");
    EXPECT_EQ(std::distance(fs::directory_iterator(store.playback), fs::directory_iterator()), 1) << "partial copy left";
  }
  // Without a fault the copy path gives the whole file.
  Store store;
  write_file(store.recording(), 200'000, 'w');
  CopyFault ops(CopyFault::Nothing, 0);
  ASSERT_TRUE(store.retain(store.recording().string(), TRANSCRIPTION, ops).has_value());
  EXPECT_EQ(ops.renames, 2);
  EXPECT_EQ(fs::file_size(store.kept("wav")), 200'000u);
  EXPECT_FALSE(fs::exists(store.recording()));
}

TEST(PlaybackStore, PruneRules) {
  using std::chrono::seconds;
  using std::chrono::milliseconds;
  Store store;
  TempFolder elsewhere;
  fs::create_directories(store.playback);
  const auto now = Clock::time_point(seconds(1'800'000'000));
  struct Case {
    const char* name;
    Clock::duration age;
    const char* keep_as;  // how the page lists it: nullptr (not), "plain", "dotted", "linked"
    bool removed;
    const char* catches;
  } cases[] = {
      {"a.wav", seconds(599), nullptr, false, "removed inside the first 10 minutes"},
      {"b.wav", seconds(599) + milliseconds(999), nullptr, false, "age compared with its fraction at 600 s"},
      {"c.wav", seconds(600), nullptr, true, "unlisted file kept at 10 minutes"},
      {"d.mp4", seconds(700), "plain", false, "listed file removed"},
      {"e.mp4", seconds(700), "dotted", false, "listed path compared as text"},
      {"f.mp4", seconds(700), "linked", false, "listed link not resolved"},
      {"g.wav", seconds(2'678'400), "plain", false, "listed file removed at exactly 31 days"},
      {"h.wav", seconds(2'678'400) + milliseconds(500), "plain", true, "31-day limit compared in whole seconds"},
      {"i.wav", seconds(2'678'401), "plain", true, "listed file kept after 31 days"},
      {"j.wav", -seconds(100), nullptr, false, "future time treated as old"},
      {"k.txt", seconds(5'000'000), nullptr, true, "other names spared"},
  };
  std::vector<std::string> keep = {(store.playback / "gone.wav").string(), (elsewhere.path() / "x.wav").string()};
  for (const auto& c : cases) {
    const fs::path path = store.playback / c.name;
    write_file(path, 2'000);
    set_mtime(path, now - c.age);
    if (!c.keep_as) continue;
    const std::string how = c.keep_as;
    if (how == "plain") keep.push_back(path.string());
    if (how == "dotted") keep.push_back((store.playback / ".." / "playback" / "." / c.name).string());
    if (how == "linked") {
      fs::create_symlink(path, elsewhere.path() / c.name);
      keep.push_back((elsewhere.path() / c.name).string());
    }
  }
  write_file(elsewhere.path() / "x.wav", 2'000);
  fs::create_directories(store.playback / "old-folder");
  write_file(store.playback / "old-folder" / "inner.wav", 2'000);
  set_mtime(store.playback / "old-folder" / "inner.wav", now - seconds(5'000'000));
  set_mtime(store.playback / "old-folder", now - seconds(5'000'000));

  auto answer = prune_playback_audio(store.playback, keep, now);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  uint64_t expected = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(!fs::exists(store.playback / c.name), c.removed) << c.name << ": " << c.catches;
    expected += c.removed;
  }
  EXPECT_EQ(*answer, Json(expected));
  EXPECT_TRUE(fs::exists(store.playback / "old-folder" / "inner.wav")) << "a folder was pruned";
  EXPECT_TRUE(fs::exists(elsewhere.path() / "x.wav")) << "a listed file outside the folder was touched";
  EXPECT_TRUE(fs::is_symlink(elsewhere.path() / "f.mp4"));

  // No folder yet, and no data folder at all.
  EXPECT_EQ(*prune_playback_audio(store.root.path() / "absent", {}, now), Json(0));
  EXPECT_EQ(prune_playback_audio(parlune::fail("no home"), {}, now).error(), "no home");
}

TEST(PlaybackStore, DeleteAndExists) {
  Store store;
  TempFolder other;
  fs::create_directories(store.playback / "sub");
  write_file(store.playback / "kept.wav", 2'000);
  write_file(store.playback / "sub" / "inner.wav", 2'000);
  write_file(other.path() / "outside.wav", 2'000);
  fs::create_directories(store.playback / "folder.wav");
  fs::create_symlink(other.path() / "outside.wav", store.playback / "link.wav");
  fs::create_symlink(store.playback / "kept.wav", other.path() / "to-kept.wav");
  const Result<fs::path> unknown = parlune::fail("no home");
  const std::string outside = std::string(text::OUTSIDE_PLAYBACK_FOLDER);
  struct Case {
    fs::path path;
    bool exists;
    std::optional<std::string> delete_error;  // nothing: null
    const char* catches;
  } cases[] = {
      {store.playback / "missing.wav", false, std::nullopt, "a missing file is an error"},
      {other.path() / "missing.wav", false, std::nullopt, "a missing outside path refused instead of null"},
      {other.path() / "outside.wav", false, outside, "file outside the folder deleted"},
      {store.playback / "sub" / "inner.wav", false, outside, "sub-folder counted as the folder"},
      {store.playback / "link.wav", false, outside, "link out of the folder followed"},
      {store.playback, false, outside, "the folder itself"},
      {store.playback / "folder.wav", false, strerror_text(EISDIR), "a folder removed as a kept file"},
      {"", false, std::nullopt, "empty path"},
      {(store.playback / "kept.wav").string() + std::string("\0x", 2), false, std::nullopt, "path cut at a NUL byte"},
      {other.path() / "to-kept.wav", true, std::nullopt, "link into the folder not resolved"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*playback_audio_exists(store.playback, c.path.string()), Json(c.exists)) << c.catches;
    auto deleted = delete_playback_audio(store.playback, c.path.string());
    if (c.delete_error) {
      ASSERT_FALSE(deleted.has_value()) << c.catches;
      EXPECT_EQ(deleted.error(), *c.delete_error) << c.catches;
    } else {
      ASSERT_TRUE(deleted.has_value()) << c.catches << ": " << deleted.error();
      EXPECT_EQ(*deleted, Json(nullptr)) << c.catches;
    }
  }
  EXPECT_TRUE(fs::exists(other.path() / "outside.wav"));
  EXPECT_TRUE(fs::exists(store.playback / "sub" / "inner.wav"));
  EXPECT_FALSE(fs::exists(store.playback / "kept.wav")) << "deleted through the link into the folder";

  write_file(store.playback / "kept.wav", 2'000);
  const std::string kept = (store.playback / "kept.wav").string();
  EXPECT_EQ(*playback_audio_exists(store.playback, kept), Json(true));
  EXPECT_EQ(*playback_audio_exists(store.playback, (store.playback / "sub" / ".." / "kept.wav").string()), Json(true));
  EXPECT_EQ(*playback_audio_exists(unknown, kept), Json(false));
  EXPECT_EQ(*playback_audio_exists(store.root.path() / "absent", kept), Json(false));
  EXPECT_EQ(delete_playback_audio(unknown, kept).error(), "no home");
  EXPECT_EQ(delete_playback_audio(store.root.path() / "absent", kept).error(), strerror_text(ENOENT));
  EXPECT_EQ(*delete_playback_audio(unknown, (store.playback / "missing.wav").string()), Json(nullptr));
  ASSERT_TRUE(delete_playback_audio(store.playback, kept).has_value());
  EXPECT_FALSE(fs::exists(store.playback / "kept.wav"));
}

TEST(PlaybackStore, FolderOfTheDataFolder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  auto folder = playback_folder("app.parlune.test");
  if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, fs::path("/srv/data/app.parlune.test/playback"));
  EXPECT_FALSE(fs::exists("/srv/data/app.parlune.test"));
}

}  // namespace
