// The program's side of the media module: loads libparlune-media.so from the program's own folder on
// the first call and passes each call on to it. Without a usable module, files cannot be opened and
// meetings cannot be converted, each with an error that says why; nothing else changes.
#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/log.h"
#include "platform/media/aac_transcoder.h"
#include "platform/media/media_module.h"

namespace parlune::media {

namespace {

struct Loaded {
  const MediaModule* module = nullptr;
  std::string error;
};

Loaded load() {
  Loaded loaded;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    loaded.error = fmt::format("the program's own path cannot be read: {}", ec.message());
    return loaded;
  }
  const std::filesystem::path file = self.parent_path() / kMediaModuleFile;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    loaded.error = why ? why : file.string();
    return loaded;
  }
  using Entry = const MediaModule* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, kMediaModuleEntry));
  const MediaModule* module = entry ? entry() : nullptr;
  if (!module || module->layout != kMediaModuleLayout) {
    loaded.error = fmt::format("{} is not the media module of this program", file.string());
    dlclose(handle);
    return loaded;
  }
  loaded.module = module;  // loaded for the rest of the process
  return loaded;
}

const Loaded& module() {
  static const Loaded loaded = [] {
    Loaded once = load();
    if (!once.module) logf("The media module could not be loaded: {}", once.error);
    return once;
  }();
  return loaded;
}

}  // namespace

std::expected<std::unique_ptr<AudioReader>, OpenError> open_audio_file(const std::filesystem::path& path,
                                                                       const std::optional<std::string>& hint) {
  const Loaded& loaded = module();
  if (!loaded.module) {
    return std::unexpected(OpenError{OpenError::Open, fmt::format("the audio decoder could not be loaded ({})", loaded.error)});
  }
  return loaded.module->open_file(path, hint);
}

int32_t transcode_wav_to_aac(const char* input, const char* output, char* error, size_t capacity) {
  const Loaded& loaded = module();
  if (!loaded.module) {
    if (error && capacity > 0) {
      std::snprintf(error, capacity, "%s failed (%s).", aac_stage::LOAD_ENCODER, loaded.error.c_str());
    }
    return AAC_ENCODER_UNAVAILABLE;
  }
  return loaded.module->transcode(input, output, error, capacity);
}

}  // namespace parlune::media
