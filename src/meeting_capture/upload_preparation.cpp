/*
 * Turns a recorded WAV into a file suited for upload and answers its path, size and type as JSON.
 * A WAV within its limit is answered as it is; otherwise AAC is tried first and Opus second, and a
 * result beside the WAV is reused while it is not older than the recording. When neither works,
 * the WAV itself is answered if it fits the limit for optimized files. Encoding runs on the
 * blocking pool while the caller waits and holds that recording's lock.
 */
#include "meeting_capture/upload_preparation.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/log.h"
#include "common/runtime.h"
#include "common/safe_file.h"
#include "meeting_capture/upload_support.h"
#include "platform/media/aac_transcoder.h"

namespace fs = std::filesystem;

namespace parlune::meeting {

using upload_support::recording_error_text;
using upload_support::utf8_lossy;

Json MeetingUploadFile::to_json() const {
  Json out = Json::object();
  out["path"] = path;
  out["bytes"] = bytes;
  out["mimeType"] = mime_type;
  out["extension"] = extension;
  out["optimized"] = optimized;
  return out;
}

UploadPreparationSteps::UploadPreparationSteps() : aac(media::run_aac_transcoder) {}

namespace {

std::string system_text(const std::error_code& error) { return errno_text(error.value()); }

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

MeetingUploadFile answer_file(const fs::path& path, uint64_t bytes, std::string_view mime, std::string_view ext,
                              bool optimized) {
  return {utf8_lossy(path.string()), bytes, std::string(mime), std::string(ext), optimized};
}

// One lock per recording, so two preparations of the same WAV never write the same partial files.
std::shared_ptr<std::mutex> recording_lock(const fs::path& recording) {
  static std::mutex table_mutex;
  // Weak pointers let a lock disappear with its last user, and each call clears out expired
  // entries, so the table does not grow with every recording ever prepared.
  static std::map<std::string, std::weak_ptr<std::mutex>> table;
  std::lock_guard guard(table_mutex);
  for (auto it = table.begin(); it != table.end();) {
    it = it->second.expired() ? table.erase(it) : std::next(it);
  }
  auto& slot = table[recording.string()];
  // Looking up and creating happen under the table's mutex, so two callers cannot each make a lock
  // for the same path.
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    slot = lock;
  }
  return lock;
}

// Runs one encoding step on the blocking pool and waits for it. None when the task itself failed.
std::optional<Result<uint64_t>> on_blocking_pool(std::function<Result<uint64_t>()> step) {
  // An exception thrown by the step comes out of get(). It is kept apart from an ordinary encoding
  // error: the error lets AAC fall back to Opus, while an empty answer ends the preparation.
  auto future = TaskRuntime::global().blocking(std::move(step));
  try {
    return future.get();
  } catch (const std::exception& e) {
    logf("Meeting audio optimization task ended abnormally: {}", e.what());
  } catch (...) {
    logf("Meeting audio optimization task ended abnormally");
  }
  return std::nullopt;
}

}  // namespace

// A file that cannot be examined counts as not fresh, which leads to a new encoding rather than an
// error.
Freshness is_optimized_file_fresh(const fs::path& source, const fs::path& target) {
  struct stat target_info{}, source_info{};
  if (::stat(target.c_str(), &target_info) != 0) return {};
  const auto size = static_cast<uint64_t>(target_info.st_size);
  // A file this small is treated as holding no audio, whatever its time.
  if (size <= PREPARE_EMPTY_FILE_BYTES) return {};
  if (::stat(source.c_str(), &source_info) != 0) return {};
  const auto ns = [](const struct timespec& t) {
    // Seconds become nanoseconds in 128 bits, so the product cannot overflow.
    return static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  // Equal times count as fresh; only a recording changed after the encoding makes it stale.
  if (ns(target_info.st_mtim) < ns(source_info.st_mtim)) return {};
  return {true, size};
}

// Uses the real file length and not the header's data size, so a header whose sizes are still 0
// gives a duration too. It expects the samples to start at byte 44.
Result<double> meeting_wav_seconds(const fs::path& wav) {
  std::FILE* file = std::fopen(wav.c_str(), "rb");
  if (!file) return fail(errno_text(errno));
  unsigned char header[44];
  const size_t got = std::fread(header, 1, sizeof header, file);
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  if (got < sizeof header || size <= 44 || std::string_view(reinterpret_cast<char*>(header), 4) != "RIFF" ||
      std::string_view(reinterpret_cast<char*>(header) + 8, 4) != "WAVE") {
    return fail("Recovered meeting audio did not contain samples.");
  }
  // The byte rate, stored little-endian. At 32000 bytes per second a file of 320044 bytes lasts 10
  // seconds.
  const uint32_t byte_rate = header[28] | header[29] << 8 | header[30] << 16 | static_cast<uint32_t>(header[31]) << 24;
  if (byte_rate == 0) return fail("Recovered meeting audio did not contain samples.");
  return static_cast<double>(size - 44) / byte_rate;
}

Result<uint64_t> transcode_meeting_to_aac(const fs::path& wav, const fs::path& target,
                                          const MeetingAacTranscoder& transcoder) {
  fs::path partial = target;
  // The encoder writes under another name in the same folder, so an unfinished file never bears
  // the target's name. A target "a.mp4" is encoded as "a.partial.mp4".
  partial.replace_extension("partial.mp4");
  // An earlier run that was killed may have left one behind.
  remove_quietly(partial);
  PartialOutput output(partial, target);  // removes the partial file on every early return
  if (!transcoder) return fail("The AAC transcoder is not available.");
  if (auto done = transcoder(wav, partial); !done) return fail(done.error());
  std::error_code error;
  const uint64_t size = fs::file_size(partial, error);
  if (error) return fail(system_text(error));
  // Checked before the commit, so an empty result does not replace the target.
  if (size <= PREPARE_EMPTY_FILE_BYTES) return fail(std::string(prepare_text::EMPTY));
  if (auto committed = output.commit(); !committed) return fail(committed.error());
  return size;
}

Result<uint64_t> compress_meeting_to_opus(const fs::path& wav, const fs::path& target, std::string_view stem,
                                          const MeetingOpusCompressor& compressor) {
  MeetingOpusOptions options;
  options.extension_hint = "wav";
  options.max_part_bytes = PREPARE_OPUS_MAX_PART_BYTES;
  // Only a hint for the compressor: when the duration cannot be read the option keeps its default
  // and the work goes on.
  if (auto seconds = meeting_wav_seconds(wav)) options.expected_duration_seconds = *seconds;
  const fs::path base = wav.parent_path() / (std::string(stem) + std::string(OPUS_BASE_SUFFIX));
  if (!compressor) return fail("The Opus compressor is not available.");
  // The compressor expects a cancel flag; this one stays false, so the run is not cancelled from
  // here.
  const std::atomic<bool> cancel{false};
  auto parts = compressor(wav, base, options, cancel);
  if (!parts) return fail(parts.error());
  if (parts->empty()) return fail(std::string(prepare_text::NO_PART));
  const MeetingOpusPart& part = parts->front();
  if (part.bytes <= PREPARE_EMPTY_FILE_BYTES) {
    remove_quietly(part.path);
    return fail(std::string(prepare_text::EMPTY));
  }
  remove_quietly(target);
  std::error_code error;
  fs::rename(part.path, target, error);
  if (error) return fail(system_text(error));
  // The rename itself is recorded in the folder, so the folder is flushed for the new name to
  // survive a power loss.
  sync_directory(target.parent_path());
  return part.bytes;
}

CommandResult prepare_meeting_upload(const Result<fs::path>& recovery_folder, std::string_view path,
                                     const UploadPreparationSteps& steps) {
  auto resolved = upload_support::resolve_recovery_file(recovery_folder, path);
  if (!resolved) return fail(resolved.error());
  const fs::path wav = *resolved;
  if (wav.extension() != ".wav") return fail(std::string(prepare_text::NOT_A_RECORDING));

  std::error_code error;
  const uint64_t size = fs::file_size(wav, error);
  if (error) return fail(recording_error_text(error));
  const auto the_wav = [&] { return answer_file(wav, size, "audio/wav", "wav", false).to_json(); };
  // Answered before the name check and the lock, because no file is written on this path.
  if (size <= PREPARE_WAV_MAX_BYTES) return the_wav();

  const std::string stem = wav.stem().string();
  if (stem.empty() || !upload_support::utf8_valid(stem)) return fail(std::string(prepare_text::NO_STEM));

  // The pointer is declared before the guard, so the mutex is still alive when the guard releases
  // it. Freshness is checked under the lock, which lets a second caller reuse what the first has
  // just encoded.
  auto lock = recording_lock(wav);
  std::lock_guard guard(*lock);

  const fs::path aac_target = wav.parent_path() / (stem + std::string(AAC_UPLOAD_SUFFIX));
  std::optional<uint64_t> aac_size;
  if (auto fresh = is_optimized_file_fresh(wav, aac_target); fresh.fresh) {
    aac_size = fresh.bytes;
  } else {
    remove_quietly(aac_target);
    auto done = on_blocking_pool(
        [wav, aac_target, transcoder = steps.aac] { return transcode_meeting_to_aac(wav, aac_target, transcoder); });
    if (!done) return fail(std::string(prepare_text::TASK_FAILED));
    // Two layers: the outer one says whether the task ran, the inner one whether the encoding
    // worked.
    if (*done) {
      aac_size = **done;
    } else {
      remove_quietly(aac_target);
      logf("Native meeting compression failed, using Opus: {}", done->error());
    }
  }
  if (aac_size) {
    // The limit holds for a reused file as well as a new one.
    if (*aac_size <= PREPARE_OPTIMIZED_MAX_BYTES) {
      return answer_file(aac_target, *aac_size, "audio/mp4", "mp4", true).to_json();
    }
    remove_quietly(aac_target);
    logf("AAC meeting audio is {} bytes; using Opus instead.", *aac_size);
  }

  const fs::path opus_target = wav.parent_path() / (stem + std::string(OPUS_UPLOAD_SUFFIX));
  if (auto fresh = is_optimized_file_fresh(wav, opus_target); fresh.fresh) {
    return answer_file(opus_target, fresh.bytes, "audio/ogg", "ogg", true).to_json();
  }
  auto done = on_blocking_pool([wav, opus_target, stem, compressor = steps.opus] {
    return compress_meeting_to_opus(wav, opus_target, stem, compressor);
  });
  if (!done) return fail(std::string(prepare_text::TASK_FAILED));
  if (*done) return answer_file(opus_target, **done, "audio/ogg", "ogg", true).to_json();

  // Last resort: the failed output is removed and the original recording is offered, unless it is
  // itself too large, in which case the Opus error is reported.
  remove_quietly(opus_target);
  if (size > PREPARE_OPTIMIZED_MAX_BYTES) {
    return fail(std::string(prepare_text::OPTIMIZATION_FAILED) + done->error());
  }
  return the_wav();
}

}  // namespace parlune::meeting
