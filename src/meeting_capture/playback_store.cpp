/*
 * Turns a path and a transcription id into one kept audio file, and later answers for, deletes or
 * prunes such files. Paths given to the retain, delete and exists commands are resolved with
 * realpath and the resulting folder is compared with the expected one, so links and ".." are gone
 * before anything is decided. Retaining runs from checks to choosing a file, creating the folder,
 * moving the file in and resetting its modified time. That modified time is the only age record:
 * pruning reads it back from the file system, and no list of kept files is stored here.
 */
#include "meeting_capture/playback_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/paths.h"
#include "common/uuid.h"

namespace parlune::meeting {
namespace fs = std::filesystem;

namespace {

// A path from the page with a NUL byte names no file: the system would see only its first part.
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Every component of the path must exist, or realpath fails and its errno text is returned. With a
// null second argument realpath allocates the answer, so it is freed once copied into `out`.
Result<fs::path> canonicalize(const fs::path& path) {
  if (has_nul(path.native())) return fail(errno_text(EINVAL));
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail(errno_text(errno));
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// A path has no parent when it is empty or ends in the root.
bool has_parent(const fs::path& path) { return !path.empty() && path.has_relative_path(); }

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
size_t utf8_sequence_length(std::string_view s) {
  // `s` must not be empty; both callers loop only while text remains.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms, and 0x80 to 0xBF
  // because they only continue a sequence.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  // Only the second byte has a range that depends on the first. E0 80 80 is refused because 0x80
  // is below the 0xA0 set for E0, while E0 A0 80 passes with length 3.
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < low || b1 > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return length;
}

bool is_valid_utf8(std::string_view s) {
  while (!s.empty()) {
    size_t n = utf8_sequence_length(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// Path text for an answer: every ill-formed byte becomes U+FFFD.
std::string path_text(const fs::path& path) {
  std::string_view s = path.native();
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    size_t n = utf8_sequence_length(s);
    // Stepping one byte at a time lets a valid character right after a bad byte survive. A text
    // ending in the cut-off sequence E2 82 yields two U+FFFD, one for each byte.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = 1;
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out;
}

// The stem of a meeting's mixed recording named by `path`: the path's folder, canonicalised, must be
// the recovery folder itself and its extension exactly "wav"; the file itself need not exist.
// This must stay the same check as the recovery folder's own check of a mixed recording's path (the
// one that lets a meeting whose recording is already gone be deleted).
Result<std::string> recovery_recording_stem(const fs::path& canonical_recovery_folder, const fs::path& path) {
  if (!has_parent(path)) return fail(std::string(playback_text::INVALID_RECOVERY_PATH));
  // Only the folder is resolved, since realpath would fail on a recording that is gone. A bare
  // name such as "m1.wav" has an empty parent and fails here with the system's error.
  auto parent = canonicalize(path.parent_path());
  if (!parent) return std::unexpected(parent.error());
  if (*parent != canonical_recovery_folder || path.extension() != ".wav") {
    return fail(std::string(playback_text::OUTSIDE_RECOVERY_FOLDER));
  }
  std::string stem = path.stem().native();
  if (stem.empty() || !is_valid_utf8(stem)) return fail(std::string(playback_text::INVALID_RECOVERY_FILENAME));
  return stem;
}

// The size of the file at `path` (links followed), or nothing when its metadata cannot be read.
std::optional<uint64_t> size_of(const fs::path& path) {
  struct stat st {};
  // A stem may still hold a NUL byte, which is valid UTF-8, so the check is needed here too;
  // c_str() would otherwise name a shorter path.
  if (has_nul(path.native()) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// Sets the file's last-modified time to now; failures are ignored.
void touch_file_mtime(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  // The first entry is the access time, left as it is; the second is the modified time. Swapping
  // them would leave the age that pruning reads unchanged.
  const std::array<timespec, 2> times{timespec{0, UTIME_OMIT}, timespec{0, UTIME_NOW}};
  ::futimens(fd, times.data());
  ::close(fd);
}

// Copies from the current offset of `source` until read returns 0. A read interrupted by a signal
// is retried; any other failure ends the copy with the errno text. Both descriptors stay open for
// the caller to close.
Result<void> copy_into(int source, int target, const FileOps& ops) {
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    ssize_t n = ::read(source, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) return {};
    if (!ops.write_all(target, std::span<const char>(buffer.data(), static_cast<size_t>(n)))) {
      return fail(errno_text(errno));
    }
  }
}

}  // namespace

Result<fs::path> playback_folder(std::string_view identifier) {
  auto root = paths::app_data_folder(identifier);
  if (!root) return std::unexpected(root.error());
  return *root / PLAYBACK_FOLDER_NAME;
}

Result<fs::path> resolve_playback_path(const fs::path& folder, const fs::path& path) {
  auto canonical_folder = canonicalize(folder);
  if (!canonical_folder) return std::unexpected(canonical_folder.error());
  auto canonical = canonicalize(path);
  if (!canonical) return std::unexpected(canonical.error());
  // The parent must equal the folder exactly, so a file in a subfolder is refused, and so is a
  // link inside the folder whose target lies elsewhere.
  if (!has_parent(*canonical) || canonical->parent_path() != *canonical_folder) {
    return fail(std::string(playback_text::OUTSIDE_PLAYBACK_FOLDER));
  }
  return canonical;
}

std::optional<fs::path> pick_retainable_recording(const fs::path& recovery_folder, std::string_view stem) {
  fs::path aac = recovery_folder / (std::string(stem) + std::string(PLAYBACK_AAC_SUFFIX));
  // The lower limit is exclusive and the upper one inclusive. With an AAC file of 1,024 bytes and
  // a WAV of 6,291,456 the WAV is chosen; one more byte in the WAV and nothing is. The AAC file
  // has no upper limit.
  if (auto size = size_of(aac); size && *size > PLAYBACK_EMPTY_FILE_BYTES) return aac;
  fs::path wav = recovery_folder / (std::string(stem) + ".wav");
  if (auto size = size_of(wav); size && *size > PLAYBACK_EMPTY_FILE_BYTES && *size <= PLAYBACK_MAX_WAV_BYTES) {
    return wav;
  }
  return std::nullopt;
}

Result<void> move_file_replacing(const fs::path& from, const fs::path& to, const FileOps& ops) {
  if (ops.rename(from, to)) {
    ops.sync_dir(to.parent_path());
    return {};
  }
  // Any rename failure leads here, not just a move between file systems. If `from` is missing,
  // this open fails and gives the error.
  int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return fail(errno_text(errno));
  fs::path partial = to;
  partial += ".partial";
  // Built before the partial file is opened, so every return from here on passes through its
  // cleanup.
  PartialOutput output(partial, to, ops);
  int target = ops.open_write(partial, 0600);
  if (target < 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(source);
    return fail(errno_text(err));
  }
  auto copied = copy_into(source, target, ops);
  ::close(source);
  // The data is flushed before the commit, so the final name is not given to contents still
  // waiting to be written.
  if (copied && !ops.sync(target)) copied = fail(errno_text(errno));
  // close comes first in the condition so that it runs even after a failed copy; its error is
  // reported only when there is no earlier one.
  if (!ops.close(target) && copied) copied = fail(errno_text(errno));
  if (!copied) return copied;  // the partial copy goes with `output`
  if (auto committed = output.commit(); !committed) return committed;
  ::unlink(from.c_str());
  return {};
}

// Everything that can refuse the request comes before the first change on disk, so a bad id, a
// path outside the recovery folder or a missing recording leaves both folders as they were.
CommandResult retain_meeting_audio(const Result<fs::path>& recovery_folder, const Result<fs::path>& playback,
                                   std::string_view path, std::string_view transcription_id, const FileOps& ops) {
  auto id = uuid::parse(transcription_id);
  if (!id) return fail(std::string(playback_text::INVALID_TRANSCRIPTION_ID));
  if (!recovery_folder) return std::unexpected(recovery_folder.error());
  if (!playback) return std::unexpected(playback.error());
  auto canonical_recovery = canonicalize(*recovery_folder);
  if (!canonical_recovery) return std::unexpected(canonical_recovery.error());
  auto stem = recovery_recording_stem(*canonical_recovery, fs::path(path));
  if (!stem) return std::unexpected(stem.error());
  auto chosen = pick_retainable_recording(*canonical_recovery, *stem);
  if (!chosen) return fail(std::string(playback_text::NOTHING_TO_KEEP));
  if (auto made = paths::create_private_dirs(*playback); !made) return std::unexpected(made.error());
  // The name is built from the parsed id, and extension() gives only the last suffix:
  // "m1.v2.upload.mp4" becomes the id followed by ".mp4".
  fs::path target = *playback / (*id + chosen->extension().native());
  if (auto moved = move_file_replacing(*chosen, target, ops); !moved) return std::unexpected(moved.error());
  // A rename keeps the old modified time. Without this reset, a recording made more than ten
  // minutes ago could be pruned at once, before the caller has it in its `keep` list.
  touch_file_mtime(target);
  return Json(path_text(target));
}

CommandResult prune_playback_audio(const Result<fs::path>& playback, const std::vector<std::string>& keep) {
  return prune_playback_audio(playback, keep, std::chrono::system_clock::now());
}

CommandResult prune_playback_audio(const Result<fs::path>& playback, const std::vector<std::string>& keep,
                                   std::chrono::system_clock::time_point now) {
  if (!playback) return std::unexpected(playback.error());
  std::error_code ec;
  fs::directory_iterator entries(*playback, ec);
  // A folder that cannot be opened, such as one not created yet, counts as nothing to remove
  // rather than an error.
  if (ec) return Json(uint64_t{0});
  std::vector<fs::path> keep_set;
  for (const auto& entry : keep) {
    // Kept paths are resolved so they compare equal to the resolved listing below, however they
    // were spelled. Entries that do not resolve are dropped and protect nothing.
    if (auto canonical = canonicalize(entry)) keep_set.push_back(std::move(*canonical));
  }
  uint64_t removed = 0;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& listed = it->path();
    struct stat st {};
    if (::stat(listed.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A file dated after `now`, for instance following a clock change, is left alone whatever
    // `keep` says.
    if (modified > now) continue;
    const auto age = now - modified;
    // The cast drops fractions, so 599.9 seconds counts as 599 and the file stays; at exactly 600
    // it can go. This grace period comes before the `keep` check and so covers files the caller
    // does not know about yet.
    if (std::chrono::duration_cast<std::chrono::seconds>(age) < PLAYBACK_MIN_PRUNE_AGE) continue;
    // Compared without rounding: at exactly 31 days `keep` still decides, and any longer age
    // removes the file regardless.
    bool remove = age > PLAYBACK_MAX_AGE;
    if (!remove) {
      auto canonical = canonicalize(listed);
      const fs::path key = canonical ? *canonical : listed;
      remove = std::find(keep_set.begin(), keep_set.end(), key) == keep_set.end();
    }
    // Only successful unlinks are counted; a file that cannot be removed is passed over and the
    // loop goes on.
    if (remove && ::unlink(listed.c_str()) == 0) ++removed;
  }
  return Json(removed);
}

CommandResult delete_playback_audio(const Result<fs::path>& playback, std::string_view path) {
  struct stat st {};
  // Checked before the folder result, so a path that cannot be found answers null even when the
  // playback folder itself could not be determined.
  if (has_nul(path) || ::stat(std::string(path).c_str(), &st) != 0) return Json(nullptr);
  if (!playback) return std::unexpected(playback.error());
  auto canonical = resolve_playback_path(*playback, fs::path(path));
  if (!canonical) return std::unexpected(canonical.error());
  if (::unlink(canonical->c_str()) != 0) return fail(errno_text(errno));
  return Json(nullptr);
}

// Every failure on the way, from an unresolved folder to a path outside it, becomes false. A
// directory directly inside the folder passes the path check but fails S_ISREG.
CommandResult playback_audio_exists(const Result<fs::path>& playback, std::string_view path) {
  if (!playback) return Json(false);
  auto canonical = resolve_playback_path(*playback, fs::path(path));
  if (!canonical) return Json(false);
  struct stat st {};
  return Json(::stat(canonical->c_str(), &st) == 0 && S_ISREG(st.st_mode));
}

}  // namespace parlune::meeting
