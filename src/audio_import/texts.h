/*
 * Holds the limits of staging and compression and the sentences handed to the page; the texts with
 * {} are formatted at run time, so their placeholders must fit the arguments at the call.
 */
#pragma once
// Constants and the texts the import commands answer, exactly as the page expects them.
#include <cstdint>

namespace parlune::audio_import {

inline constexpr const char* kImportFolderName = "audio-import";
inline constexpr int64_t kStaleImportSeconds = 86'400;
// An upper bound in bytes; import_compression_options uses it as it stands when the page names no
// limit.
inline constexpr uint64_t kAudioImportMaxPartBytes = 45'000'000;
inline constexpr double kImportPartMinSeconds = 60.0;
inline constexpr size_t kExtensionMaxChars = 8;
// With kDiscardWaitMs, the pauses of a discard add up to 20 x 100 ms, about two seconds.
inline constexpr int kDiscardAttempts = 20;
inline constexpr int kDiscardWaitMs = 100;

namespace text {
inline constexpr const char* kInvalidId = "Parlune refused an invalid import id.";
inline constexpr const char* kChunkDamaged = "The audio chunk was damaged in transfer. Try again.";
inline constexpr const char* kCopyMissing = "The copied audio file is missing. Choose the file again.";
// The first number is the staged length, the second the offset the page sent.
inline constexpr const char* kOutOfOrder = "The audio copy is out of order ({} != {}).";
inline constexpr const char* kPrepareFailed = "Could not prepare the audio file: {}";
inline constexpr const char* kCopyFailed = "Could not copy the audio file: {}";
inline constexpr const char* kRemoveNotYet = "Parlune could not remove the temporary audio copy yet.";
inline constexpr const char* kAlreadyCompressing =
    "Parlune is already compressing this audio file. Wait for it to finish, then try again.";
inline constexpr const char* kTaskFailed = "blocking task ended abnormally: {}";
}  // namespace text

}  // namespace parlune::audio_import
