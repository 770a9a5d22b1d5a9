#include "meeting_capture/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/runtime.h"
#include "common/uuid.h"
#include "meeting_capture/meeting_texts.h"
#include "meeting_capture/mixing.h"
#include "meeting_capture/track_wav.h"

namespace parlune::meeting {

namespace fs = std::filesystem;

namespace {

struct Entry {
  uint64_t created = 0;
  Json record;
};

// What is at a meeting's file name: nothing, a regular file of its own of some size, or something
// else (a link, a folder, or a file another name shares), which recovery never touches.
struct FileState {
  bool exists = false;
  bool regular = false;
  uint64_t size = 0;
};
FileState look_at(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return {true, S_ISREG(st.st_mode) && st.st_nlink == 1, static_cast<uint64_t>(st.st_size)};
}

// A track holds audio when it has at least one byte after its header.
bool has_audio(const FileState& f) { return f.regular && f.size >= WAV_HEADER_BYTES + 1; }

// A finished mix: readable, with samples, and as long as its header says.
Result<WavDuration> finished_mix(const fs::path& out) {
  auto duration = read_wav_duration(out);
  if (!duration) return duration;
  auto info = read_wav_info(out);
  if (!info) return std::unexpected(info.error());
  if (duration->bytes < info->data_offset + info->data_bytes) return fail(text::kRecoveredNoSamples);
  return duration;
}

// Secures one meeting's audio; an error leaves the meeting out.
Result<Json> recover_one(const fs::path& folder, const MeetingSidecar& sidecar) {
  // Only the meeting's own names in this folder are used, whatever paths the sidecar holds.
  const auto names = meeting_file_names(folder, sidecar.id);
  const fs::path& out = names.output;
  const fs::path& mic = names.microphone;
  const fs::path& sys = names.system;
  auto out_state = look_at(out), mic_state = look_at(mic), sys_state = look_at(sys);
  for (const auto* f : {&out_state, &mic_state, &sys_state}) {
    if (f->exists && !f->regular) return fail(text::kNoRecoverableAudio);
  }
  if (auto activity = look_at(activity_path(out)); activity.exists && !activity.regular) {
    return fail(text::kNoRecoverableAudio);
  }

  std::vector<std::string> warnings;
  double seconds = 0;
  uint64_t bytes = 0;
  if (auto existing = out_state.exists ? finished_mix(out) : Result<WavDuration>(fail(""))) {
    seconds = existing->seconds;
    bytes = existing->bytes;
  } else {
    bool mic_audio = has_audio(mic_state), sys_audio = has_audio(sys_state);
    if (!mic_audio && !sys_audio) return fail(text::kNoRecoverableAudio);
    // A track shorter than its header counts as missing and is made again, empty.
    for (auto [path, state] : {std::pair{&mic, &mic_state}, std::pair{&sys, &sys_state}}) {
      auto made = state->exists && state->size >= WAV_HEADER_BYTES ? repair_wav_header(*path) : create_empty_track_wav(*path);
      if (!made) return std::unexpected(made.error());
    }
    if (!mic_audio) warnings.push_back(text::kRecoveredMicrophoneNoFrames);
    if (!sys_audio) warnings.push_back(text::kRecoveredComputerNoFrames);
    // The unfinished mix is replaced by a new file, not written into.
    ::unlink(out.c_str());
    auto mixed = mix_meeting_tracks(mic, sys, out);
    if (!mixed) return std::unexpected(mixed.error());
    seconds = mixed->seconds;
    bytes = mixed->bytes;
    ::unlink(mic.c_str());
    ::unlink(sys.c_str());
  }
  warnings.push_back(text::kRecoveredWarning);

  MeetingCaptureResult capture;
  capture.id = sidecar.id;
  capture.path = sidecar.output_path == path_text(out) ? sidecar.output_path : path_text(out);
  capture.duration_seconds = seconds;
  capture.bytes = bytes;
  capture.warnings = std::move(warnings);
  capture.recording_started_at_epoch_ms = sidecar.recording_started_at_epoch_ms.value_or(sidecar.created_at_epoch_ms);
  uint64_t duration_ms = round_saturating_u64(seconds * 1000.0);
  capture.recording_ended_at_epoch_ms =
      capture.recording_started_at_epoch_ms > UINT64_MAX - duration_ms ? UINT64_MAX
                                                                        : capture.recording_started_at_epoch_ms + duration_ms;
  capture.recording_time_source = sidecar.recording_started_at_epoch_ms ? "capture" : "recovery_manifest";
  capture.source_activity = read_source_activity(out, seconds);

  Json record = Json::object();
  record["userId"] = sidecar.user_id;
  record["createdAtEpochMs"] = sidecar.created_at_epoch_ms;
  record["microphoneName"] = sidecar.microphone_name;
  record["systemAudioName"] = sidecar.system_audio_name;
  record["capture"] = to_json(capture);
  return record;
}

// A sidecar's text: only a regular file of its own no larger than a sidecar can be, opened without
// waiting (a FIFO) and read no further than that size.
std::optional<std::string> read_sidecar_text(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > SIDECAR_MAX_BYTES) {
    return std::nullopt;
  }
  std::string text(SIDECAR_MAX_BYTES + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > SIDECAR_MAX_BYTES) return std::nullopt;  // grew while being read
  text.resize(got);
  return text;
}

}  // namespace

Result<std::vector<Json>> recover_meeting_files(const fs::path& folder, std::string_view user) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::vector<Json>{};
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(ec.message());
  std::vector<Entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension().native() != ".json") continue;
    auto text = read_sidecar_text(p);
    if (!text) continue;
    auto sidecar = parse_meeting_sidecar(*text);
    if (!sidecar || sidecar->user_id != user) continue;
    // The sidecar must name its own meeting: a UUID that is also its file's name.
    if (!uuid::parse(sidecar->id) || p.filename().native() != sidecar->id + ".json") continue;
    auto recovered = recover_one(folder, *sidecar);
    if (!recovered) continue;
    entries.push_back(Entry{sidecar->created_at_epoch_ms, std::move(*recovered)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.created < b.created; });
  std::reverse(entries.begin(), entries.end());
  std::vector<Json> out;
  for (auto& e : entries) out.push_back(std::move(e.record));
  return out;
}

CommandResult recover_interrupted_meetings(MeetingCaptureManager& manager, const AppDataFolder& app_data,
                                           std::string_view user_id) {
  if (!uuid::parse(user_id)) return fail(text::kInvalidOwner);
  auto folder = recovery_folder(app_data);
  if (!folder) return std::unexpected(folder.error());
  std::string user(user_id);
  auto worker = [&manager, folder = *folder, user]() -> Result<std::vector<Json>> {
    std::lock_guard lock(manager.mutex);
    if (manager.live_threads() != 0) return fail(text::kRecoveryBusy);
    return recover_meeting_files(folder, user);
  };
  Result<std::vector<Json>> result;
  try {
    result = TaskRuntime::global().blocking(worker).get();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!result) return std::unexpected(result.error());
  Json list = Json::array();
  for (auto& r : *result) list.push_back(std::move(r));
  return list;
}

}  // namespace parlune::meeting
