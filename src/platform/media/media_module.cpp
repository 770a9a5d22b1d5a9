// The one symbol the media module exports: its table of entry points.
#include "platform/media/media_module.h"

#include "platform/media/aac_transcoder.h"

namespace {
const parlune::media::MediaModule kModule{parlune::media::kMediaModuleLayout, &parlune::media::open_audio_file,
                                          &parlune::media::transcode_wav_to_aac};
}  // namespace

extern "C" __attribute__((visibility("default"))) const parlune::media::MediaModule* parlune_media_module() {
  return &kModule;
}
