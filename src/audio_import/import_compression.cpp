/*
 * Runs the compression of one staged import and turns its outcome into the page's answer. A run
 * finds the import folder and its staged source, takes a cancel flag for the id, and passes
 * source, options and flag to the driver on the blocking pool. When the driver is back, the flag
 * is handed in and its state decides whether the parts are reported or deleted. The staged source
 * goes only after a successful run, so a failed run leaves it in place.
 */
#include "audio_import/import_compression.h"

#include <fmt/format.h>

#include <cmath>
#include <future>

#include "audio_compress/texts.h"
#include "audio_import/texts.h"
#include "common/safe_file.h"

namespace parlune::audio_import {
namespace fs = std::filesystem;
using audio_compress::FinishedPart;

namespace {

// Path text for the page: bytes that are not UTF-8 become U+FFFD.
std::string lossy_utf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    // The lead byte fixes the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte such
    // as 0x80 matches no case and gets 0, which marks it as bad.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
    for (size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (ok) {
      // Smallest code point allowed for each length. The bytes C0 80 decode to 0, below 0x80, so
      // this overlong form is refused, as are surrogates and values above 0x10FFFF.
      const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= min[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    }
    if (ok) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xef\xbf\xbd";
      // Skips a single byte, so a good character behind a broken one survives: C3 41 becomes
      // U+FFFD followed by "A".
      i += 1;
    }
  }
  return out;
}

}  // namespace

audio_compress::CompressionOptions import_compression_options(double expected_duration_seconds,
                                                              std::optional<double> part_seconds,
                                                              std::optional<uint64_t> max_part_bytes,
                                                              std::optional<std::string> extension_hint) {
  audio_compress::CompressionOptions o;
  // A wish that is not finite or is under 60 seconds is dropped, not raised: 59.9 leaves the
  // option at its default.
  if (part_seconds && std::isfinite(*part_seconds) && *part_seconds >= kImportPartMinSeconds) {
    o.part_seconds = part_seconds;
  }
  o.extension_hint = std::move(extension_hint);
  o.expected_duration_seconds =
      std::isfinite(expected_duration_seconds) && expected_duration_seconds > 0 ? expected_duration_seconds : 0.0;
  // The page can lower the limit but not raise it: 10,000,000 stays, 60,000,000 becomes
  // 45,000,000.
  o.max_part_bytes = max_part_bytes ? std::min(*max_part_bytes, kAudioImportMaxPartBytes) : kAudioImportMaxPartBytes;
  return o;
}

Json map_compressed_parts(const std::vector<FinishedPart>& parts) {
  Json list = Json::array();
  for (const auto& p : parts) {
    Json part;
    part["path"] = lossy_utf8(p.path.string());
    part["bytes"] = p.bytes;
    part["durationSeconds"] = p.seconds;
    part["mimeType"] = "audio/ogg";
    part["extension"] = "ogg";
    list.push_back(std::move(part));
  }
  return list;
}

CommandResult conclude_import_compression(Result<std::vector<FinishedPart>> outcome, bool cancelled,
                                          const fs::path& source) {
  if (cancelled) {
    // A failed outcome carries no part list, so there is nothing to remove for it here.
    if (outcome) {
      for (const auto& p : *outcome) default_file_ops().remove(p.path);
    }
    return fail(audio_compress::text::kCancelled);
  }
  if (!outcome) return fail(outcome.error());
  std::error_code ec;
  // A failed removal is ignored because the parts are already finished; a leftover source goes
  // when the import folder is discarded or swept.
  fs::remove(source, ec);
  return map_compressed_parts(*outcome);
}

void compress_audio_import(const ImportRoot& root, std::string id, double expected_duration_seconds,
                           std::optional<double> part_seconds, std::optional<uint64_t> max_part_bytes,
                           EventSink& events, ImportCancels& cancels, TaskRuntime& runtime,
                           std::function<void(CommandResult)> done) {
  auto dir = audio_import_dir(root, id);
  if (!dir) return done(fail(dir.error()));
  auto source = find_import_source(*dir);
  if (!source) return done(fail(source.error()));
  std::optional<std::string> hint;
  // extension() includes the dot, so "source.mp3" gives the hint "mp3", and a lone dot gives none.
  if (std::string ext = source->extension().string(); ext.size() > 1) hint = ext.substr(1);

  // One run per import at a time: a second run would write and delete the same parts.
  CancelFlag flag = cancels.start(id);
  if (!flag) return done(fail(text::kAlreadyCompressing));

  auto options = import_compression_options(expected_duration_seconds, part_seconds, max_part_bytes, std::move(hint));
  // is_compressed_import_part accepts names that begin with "compressed.part", so this base name
  // and that check have to change together.
  fs::path base = *dir / "compressed";
  // The task owns its strings, paths and callback, but holds events and cancels by reference: both
  // must outlive the run.
  runtime.spawn_blocking([id = std::move(id), source = *source, base = std::move(base), options = std::move(options),
                          flag, &events, &cancels, done = std::move(done)]() mutable {
    Result<std::vector<FinishedPart>> outcome;
    // An exception that escaped here would skip finish and done, and the caller would get no
    // answer.
    try {
      audio_compress::ProgressReporter progress{&events, id, 0.0};
      outcome = audio_compress::compress_audio_to_opus_parts(source, base, options, *flag, &progress);
    } catch (const std::exception& e) {
      outcome = fail(fmt::format(fmt::runtime(text::kTaskFailed), e.what()));
    } catch (...) {
      outcome = fail(fmt::format(fmt::runtime(text::kTaskFailed), "unknown error"));
    }
    // The flag is handed in before done is called, so a caller that reacts to the answer finds
    // this run already ended.
    const bool cancelled = cancels.finish(id, flag);
    done(conclude_import_compression(std::move(outcome), cancelled, source));
  });
}

CommandResult compress_audio_import_and_wait(const ImportRoot& root, std::string id, double expected_duration_seconds,
                                             std::optional<double> part_seconds,
                                             std::optional<uint64_t> max_part_bytes, EventSink& events,
                                             ImportCancels& cancels, TaskRuntime& runtime) {
  // std::function needs a copyable callable and std::promise can only be moved, hence the shared
  // pointer.
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto answer = promise->get_future();
  compress_audio_import(root, std::move(id), expected_duration_seconds, part_seconds, max_part_bytes, events, cancels,
                        runtime, [promise](CommandResult r) { promise->set_value(std::move(r)); });
  return answer.get();
}

}  // namespace parlune::audio_import
