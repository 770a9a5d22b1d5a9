#pragma once
// The media module, libparlune-media.so: FFmpeg's decoding of audio files (audio_reader.h) and the
// meeting audio's AAC conversion (transcode_wav_to_aac), in a library the program loads beside
// itself the first time it needs one of them. FFmpeg and the many libraries it brings are then not
// loaded, relocated and kept in memory by every start of the program, most of which never import a
// file or upload a meeting. The program's side is media_loader.cpp; test programs link the module's
// code directly (parlune_media in CMakeLists.txt).
#include <cstddef>
#include <cstdint>

#include "platform/media/audio_reader.h"

namespace parlune::media {

inline constexpr const char* kMediaModuleFile = "libparlune-media.so";
inline constexpr const char* kMediaModuleEntry = "parlune_media_module";
// Raised whenever the table or the types it passes change; a module of another layout is refused.
inline constexpr uint32_t kMediaModuleLayout = 1;

struct MediaModule {
  uint32_t layout;
  decltype(&open_audio_file) open_file;
  int32_t (*transcode)(const char* input, const char* output, char* error, size_t capacity);
};

}  // namespace parlune::media
