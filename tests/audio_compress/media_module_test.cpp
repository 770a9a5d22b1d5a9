// The media module as the program loads it: libparlune-media.so from the program's own folder, the
// first time a file is decoded or a meeting converted. This test program is linked as the program
// is (with the loader, not FFmpeg) and has no module beside it; the cases with a module beside run
// media_module_probe, linked the same way, from a folder of their own.
#include "audio_compress/compress_driver.h"
#include "platform/media/aac_transcoder.h"
#include "platform/media/audio_reader.h"
#include "platform/media/media_module.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using namespace parlune;

std::string wav_fixture() { return Fixtures::get().make("tone-16k.wav", sox_tone(16'000, 1, "1.5")).string(); }

TEST(MediaModule, WithoutItFilesAndMeetingsFailAndSayWhy) {
  TempFolder dir("parlune-media");
  auto opened = media::open_audio_file(wav_fixture(), std::nullopt);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, media::OpenError::Open);
  EXPECT_NE(opened.error().text.find("the audio decoder could not be loaded"), std::string::npos) << opened.error().text;
  EXPECT_NE(opened.error().text.find(media::kMediaModuleFile), std::string::npos) << opened.error().text;

  std::atomic<bool> cancel{false};
  auto parts = audio_compress::compress_audio_to_opus_parts(wav_fixture(), dir.path() / "part", {}, cancel, nullptr);
  ASSERT_FALSE(parts);
  EXPECT_NE(parts.error().find("the audio decoder could not be loaded"), std::string::npos) << parts.error();

  const fs::path aac = dir.path() / "meeting.mp4";
  char error[media::AAC_ERROR_CAPACITY] = {};
  EXPECT_EQ(media::transcode_wav_to_aac(wav_fixture().c_str(), aac.c_str(), error, sizeof error),
            media::AAC_ENCODER_UNAVAILABLE);
  EXPECT_TRUE(std::string(error).starts_with("Loading the meeting audio encoder failed (")) << error;
  auto converted = media::run_aac_transcoder(wav_fixture(), aac);
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error(), error);
  EXPECT_FALSE(fs::exists(aac));
}

TEST(MediaModule, BesideTheProgramItIsLoadedAndAForeignOneRefused) {
  struct Case {
    const char* name;
    fs::path beside;
    int status;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"the built module", PARLUNE_MEDIA_MODULE_PATH, 0, {"frames 24000", "converted"}},
      {"a library that is not the module", PARLUNE_FOREIGN_LIBRARY_PATH, 1,
       {"error: the audio decoder could not be loaded (" + std::string(fs::temp_directory_path()), "is not the media module of this program)"}},
      {"nothing", "", 1, {"error: the audio decoder could not be loaded ("}},
  };
  for (const Case& c : cases) {
    TempFolder dir("parlune-media-copy");
    fs::copy_file(PARLUNE_MEDIA_MODULE_PROBE, dir.path() / "probe");
    if (!c.beside.empty()) fs::copy_file(c.beside, dir.path() / media::kMediaModuleFile);
    const fs::path aac = dir.path() / "meeting.mp4";
    std::string out;
    EXPECT_EQ(sh("'" + (dir.path() / "probe").string() + "' '" + wav_fixture() + "' '" + aac.string() + "'", &out), c.status)
        << c.name << "\n" << out;
    for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << c.name << ": " << line << "\n" << out;
    EXPECT_EQ(fs::exists(aac), c.status == 0) << c.name;
  }
}

}  // namespace
