// Decodes a file and converts it to AAC as the program does, through the media module beside it:
//   media_module_probe WAV OUTPUT
// prints "frames N" and "converted" or the error text of the step that failed.
#include <cstdio>

#include "platform/media/aac_transcoder.h"
#include "platform/media/audio_reader.h"

int main(int argc, char** argv) {
  using namespace parlune::media;
  if (argc != 3) return 2;
  auto opened = open_audio_file(argv[1], std::nullopt);
  if (!opened) {
    std::printf("error: %s\n", opened.error().text.c_str());
    return 1;
  }
  size_t frames = 0;
  DecodedBlock block;
  for (ReadStep step = (*opened)->next(block); step.kind == ReadStep::Audio; step = (*opened)->next(block)) {
    frames += block.frames;
  }
  std::printf("frames %zu\n", frames);
  auto converted = run_aac_transcoder(argv[1], argv[2]);
  if (!converted) {
    std::printf("error: %s\n", converted.error().c_str());
    return 1;
  }
  std::printf("converted\n");
  return 0;
}
