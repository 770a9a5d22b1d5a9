#pragma once
// The compression of a staged import into Ogg Opus parts: the page's wishes normalised, a cancel
// flag that a discard can set, the compression on the blocking pool with progress events, and the
// answer as a list of CompressedAudioPart records.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_compress/compress_driver.h"
#include "audio_import/import_cancels.h"
#include "audio_import/import_staging.h"
#include "common/events.h"
#include "common/result.h"
#include "common/runtime.h"

namespace parlune::audio_import {

// What the driver is given for the page's arguments.
audio_compress::CompressionOptions import_compression_options(double expected_duration_seconds,
                                                              std::optional<double> part_seconds,
                                                              std::optional<uint64_t> max_part_bytes,
                                                              std::optional<std::string> extension_hint);

// The parts as the page receives them: {path, bytes, durationSeconds, mimeType, extension}.
Json map_compressed_parts(const std::vector<audio_compress::FinishedPart>& parts);

// The answer of a run once the driver has returned. A set cancel flag answers "cancelled" whatever
// the driver answered (the discard may have removed files under it); finished parts of a cancelled
// run are removed. On success the staged copy is removed.
CommandResult conclude_import_compression(Result<std::vector<audio_compress::FinishedPart>> outcome,
                                          bool cancelled, const std::filesystem::path& source);

// Starts the compression of import `id` and answers through `done`, called once, from the blocking
// thread that ran the compression (or at once when the run cannot start). Never blocks the caller.
void compress_audio_import(const ImportRoot& root, std::string id, double expected_duration_seconds,
                           std::optional<double> part_seconds, std::optional<uint64_t> max_part_bytes,
                           EventSink& events, ImportCancels& cancels, TaskRuntime& runtime,
                           std::function<void(CommandResult)> done);

// The same, waiting for the answer.
CommandResult compress_audio_import_and_wait(const ImportRoot& root, std::string id, double expected_duration_seconds,
                                             std::optional<double> part_seconds,
                                             std::optional<uint64_t> max_part_bytes, EventSink& events,
                                             ImportCancels& cancels = audio_import_cancels(),
                                             TaskRuntime& runtime = TaskRuntime::global());

}  // namespace parlune::audio_import
