/*
 * Names a meeting's files, reads and writes its JSON sidecar, and carries out the delete and
 * reveal commands. A meeting's files share one stem inside the recovery folder, so its companions
 * can be derived from the stem alone. Paths from the page go through resolve_recovery_path, which
 * compares canonical paths; deletion has a second route for a recording that can no longer be
 * found. The failure to determine the application data folder travels along inside AppDataFolder
 * and surfaces when recovery_folder is called.
 */
#include "meeting_capture/meeting_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <set>

#include "common/build_settings.h"
#include "common/paths.h"
#include "meeting_capture/crash_point.h"
#include "meeting_capture/meeting_texts.h"
#include "meeting_capture/mixing.h"

namespace parlune::meeting {

namespace fs = std::filesystem;

AppDataFolder default_app_data_folder() { return paths::app_data_folder(build::kIdentifier); }

// Only builds the path; the folder is not created, so canonical fails later when it does not
// exist.
Result<fs::path> recovery_folder(const AppDataFolder& app_data) {
  if (!app_data) return std::unexpected(app_data.error());
  return *app_data / RECOVERY_FOLDER_NAME;
}

// The id becomes the start of each file name unchanged, so it must be a bare name without
// separators. Id "abc" gives abc-microphone.wav, abc-system.wav, abc.wav and abc.json.
MeetingFileNames meeting_file_names(const fs::path& folder, std::string_view id) {
  std::string stem(id);
  return {folder / (stem + "-microphone.wav"), folder / (stem + "-system.wav"), folder / (stem + ".wav"),
          folder / (stem + ".json")};
}

uint64_t epoch_ms_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

Json to_json(const MeetingSidecar& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["userId"] = s.user_id;
  j["createdAtEpochMs"] = s.created_at_epoch_ms;
  // The key is written even without a start time, as null; parse_meeting_sidecar reads null and a
  // missing key alike.
  j["recordingStartedAtEpochMs"] = s.recording_started_at_epoch_ms ? Json(*s.recording_started_at_epoch_ms) : Json(nullptr);
  j["microphoneName"] = s.microphone_name;
  j["systemAudioName"] = s.system_audio_name;
  j["microphonePath"] = s.microphone_path;
  j["systemPath"] = s.system_path;
  j["outputPath"] = s.output_path;
  return j;
}

std::optional<MeetingSidecar> parse_meeting_sidecar(std::string_view text) {
  // A repeated key makes the text invalid, so there is no question of which of two values counts.
  auto strict = parse_json_without_repeated_keys(text);
  if (!strict || !strict->is_object()) return std::nullopt;
  const Json& j = *strict;
  MeetingSidecar s;
  // Takes a field only when it is present and a string; one miss rejects the sidecar, so callers
  // never see a half-filled one.
  auto text_field = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text_field("id", s.id) || !text_field("userId", s.user_id) || !text_field("microphoneName", s.microphone_name) ||
      !text_field("systemAudioName", s.system_audio_name) || !text_field("microphonePath", s.microphone_path) ||
      !text_field("systemPath", s.system_path) || !text_field("outputPath", s.output_path)) {
    return std::nullopt;
  }
  auto created = j.find("createdAtEpochMs");
  // Negative and fractional numbers are refused here, not converted.
  if (created == j.end() || !created->is_number_unsigned()) return std::nullopt;
  s.created_at_epoch_ms = created->get<uint64_t>();
  if (auto started = j.find("recordingStartedAtEpochMs"); started != j.end() && !started->is_null()) {
    if (!started->is_number_unsigned()) return std::nullopt;
    s.recording_started_at_epoch_ms = started->get<uint64_t>();
  }
  return s;
}

fs::path sidecar_temp_path(const fs::path& sidecar_path) {
  auto temp = sidecar_path;
  // Replaces the last extension: abc.json becomes abc.json.tmp, in the same folder, which the
  // rename over the sidecar needs in order to be atomic.
  temp.replace_extension(".json.tmp");
  return temp;
}

namespace {
// Lets a test build die between the flushed temporary file and the rename over the sidecar.
struct CrashBeforeRename : FileOps {
  CrashBeforeRename(const FileOps& base, std::string_view point) : base(base), point(point) {}
  int open_write(const fs::path& p, int mode) const override { return base.open_write(p, mode); }
  bool write_all(int fd, std::span<const char> data) const override { return base.write_all(fd, data); }
  bool sync(int fd) const override { return base.sync(fd); }
  bool close(int fd) const override { return base.close(fd); }
  bool rename(const fs::path& from, const fs::path& to) const override {
    crash_point(point);
    return base.rename(from, to);
  }
  bool remove(const fs::path& p) const override { return base.remove(p); }
  bool sync_dir(const fs::path& dir) const override { return base.sync_dir(dir); }
  // Borrowed, so the wrapped operations must outlive this object; it lives for one
  // write_meeting_sidecar call.
  const FileOps& base;
  std::string_view point;
};
}  // namespace

Result<void> write_meeting_sidecar(const fs::path& sidecar_path, const MeetingSidecar& sidecar, const FileOps& ops) {
  // A sidecar without a start time and one with it have separate crash points, so a test can pick
  // which of the two writes dies.
  CrashBeforeRename crashing(ops, sidecar.recording_started_at_epoch_ms ? "sidecar2_between_remove_and_rename"
                                                                        : "sidecar1_before_rename");
  return write_file_atomic(sidecar_path, to_json(sidecar).dump(), sidecar_temp_path(sidecar_path), crashing);
}

void remove_meeting_files(const MeetingSidecar& sidecar, const fs::path& sidecar_path) {
  fs::path output(sidecar.output_path);
  // The result of unlink is ignored, because after a failed start some of these files may never
  // have been made.
  auto remove = [](const fs::path& p) { ::unlink(p.c_str()); };
  remove(activity_path(output));
  remove(activity_temp_path(output));
  remove(fs::path(sidecar.microphone_path));
  remove(fs::path(sidecar.system_path));
  remove(output);
  remove(sidecar_path);
  remove(sidecar_temp_path(sidecar_path));
}

std::string local_recording_missing(int err) {
  if (err == ENOENT) return text::kRecordingMissing;
  return errno_text(err);
}

namespace {

// Resolves links and dot segments, which requires the path to exist. The error number goes out
// separately so that resolve_recovery_path can choose its own text for a missing file.
Result<fs::path> canonical(const fs::path& p, int* err_out) {
  if (p.native().find('\0') != std::string::npos) {
    *err_out = EINVAL;
    return fail(errno_text(EINVAL));
  }
  char* resolved = ::realpath(p.empty() ? "" : p.c_str(), nullptr);
  if (!resolved) {
    *err_out = errno;
    return fail(errno_text(errno));
  }
  fs::path out(resolved);
  // realpath allocated this buffer with malloc, so free must release it.
  std::free(resolved);
  return out;
}

// Compares whole path components, not characters: /a/rec2/x.wav is not inside /a/rec. A folder
// counts as inside itself, which is why resolve_recovery_path tests equality separately.
bool inside(const fs::path& folder, const fs::path& candidate) {
  auto f = folder.begin();
  auto c = candidate.begin();
  for (; f != folder.end(); ++f, ++c) {
    if (c == candidate.end() || *f != *c) return false;
  }
  return true;
}

bool is_recording_name(const fs::path& p) {
  auto ext = p.extension().native();
  if (ext == ".wav") return true;
  if (ext != ".mp4" && ext != ".ogg") return false;
  auto stem = p.stem().native();
  // The stem must end in ".upload": abc.v2.upload.mp4 passes, while abc.v2.upload.partial.mp4 and
  // abc.v3.opus.part1.ogg do not.
  return stem.size() >= 7 && stem.compare(stem.size() - 7, 7, ".upload") == 0;
}

// False for an empty path and for a bare root such as "/".
bool has_parent(const fs::path& p) { return !p.empty() && p.has_relative_path(); }

bool valid_utf8(const std::string& s) { return path_text(fs::path(s)) == s; }

// Tries each known suffix and ignores the result, since a meeting seldom has all of them.
void remove_siblings(const fs::path& folder, const std::string& stem) {
  for (const char* suffix : MEETING_FILE_SUFFIXES) ::unlink((folder / (stem + suffix)).c_str());
}

}  // namespace

Result<fs::path> resolve_recovery_path(const AppDataFolder& app_data, std::string_view path) {
  auto folder = recovery_folder(app_data);
  if (!folder) return folder;
  // A C string would end at the NUL, so the path checked would differ from the text received.
  if (path.find('\0') != std::string_view::npos) return fail(text::kOutsideFolder);
  int err = 0;
  auto canonical_folder = canonical(*folder, &err);
  if (!canonical_folder) return fail(local_recording_missing(err));
  auto candidate = canonical(fs::path(std::string(path)), &err);
  if (!candidate) return fail(local_recording_missing(err));
  // The tests run on the canonical path, so a link inside the folder that leads outside is
  // refused.
  if (!inside(*canonical_folder, *candidate) || *candidate == *canonical_folder || !is_recording_name(*candidate)) {
    return fail(text::kOutsideFolder);
  }
  return candidate;
}

CommandResult delete_meeting_audio(const AppDataFolder& app_data, std::string_view path_arg) {
  if (path_arg.find('\0') != std::string_view::npos) return fail(text::kOutsideFolder);
  fs::path path{std::string(path_arg)};
  struct stat st {};
  // Any stat failure, not just a missing file, leads to the route below, which can still clear
  // companions after the audio is gone.
  if (::stat(path.c_str(), &st) == 0) {
    auto resolved = resolve_recovery_path(app_data, path_arg);
    if (!resolved) return std::unexpected(resolved.error());
    if (!has_parent(*resolved)) return fail(text::kInvalidRecoveryPath);
    fs::path folder = resolved->parent_path();
    std::string stem = resolved->stem().native();
    if (stem.empty() || !valid_utf8(stem)) return fail(text::kInvalidRecoveryFilename);
    // The recording goes first; if that fails, its sidecar and tracks stay in place.
    if (::unlink(resolved->c_str()) != 0) return fail(errno_text(errno));
    remove_siblings(folder, stem);
    return nullptr;
  }
  auto folder = recovery_folder(app_data);
  if (!folder) return std::unexpected(folder.error());
  int err = 0;
  auto canonical_folder = canonical(*folder, &err);
  if (!canonical_folder) return std::unexpected(canonical_folder.error());
  if (!has_parent(path)) return fail(text::kInvalidRecoveryPath);
  // The file itself cannot be resolved here, so its parent is resolved instead and must be the
  // recovery folder exactly, not a folder beneath it.
  auto canonical_parent = canonical(path.parent_path(), &err);
  if (!canonical_parent) return std::unexpected(canonical_parent.error());
  if (*canonical_parent != *canonical_folder) return fail(text::kOutsideFolder);
  if (path.extension().native() != ".wav") return fail(text::kOutsideFolder);
  std::string stem = path.stem().native();
  // Builds the names on the canonical folder, not on the path as given. Companions that do not
  // exist are no error, so repeating the deletion succeeds.
  remove_siblings(*canonical_folder, stem);
  return nullptr;
}

CommandResult reveal_meeting_audio(const AppDataFolder& app_data, std::string_view path, const RevealFile& reveal) {
  auto resolved = resolve_recovery_path(app_data, path);
  if (!resolved) return std::unexpected(resolved.error());
  if (auto shown = reveal(*resolved); !shown) return std::unexpected(shown.error());
  return nullptr;
}

}  // namespace parlune::meeting
