// The C++ envelope comparison agrees with the Node one: the same speech scores high, other speech
// and noise low.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/audio_compare.h"

namespace {

namespace fs = std::filesystem;

TEST(AudioCompare, TellsTheSameSpeechFromOtherAudio) {
  fs::path dir = fs::temp_directory_path() / ("parlune-audio-cpp-" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto speak = [&](const std::string& name, const std::string& text) {
    auto out = (dir / name).string();
    std::string cmd = "espeak-ng -v en-us -s 150 -w '" + out + "' '" + text + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return out;
  };
  auto speech = speak("speech.wav", "Hello world. This is a dictation test.");
  auto other = speak("other.wav", "Seven purple elephants are marching slowly across a frozen lake.");
  auto late = (dir / "late.wav").string();
  auto noise = (dir / "noise.wav").string();
  ASSERT_EQ(std::system(("sox '" + speech + "' '" + late + "' pad 0.25 0").c_str()), 0);
  ASSERT_EQ(std::system(("sox -n -r 22050 -c 1 '" + noise + "' synth 3 whitenoise vol 0.3").c_str()), 0);

  ASSERT_FALSE(parlune::test::decode_mono(speech).empty());
  EXPECT_TRUE(parlune::test::decode_mono((dir / "missing.wav").string()).empty());
  struct Case { std::string name, file; double min, max; };
  for (const auto& c : {Case{"same", speech, 0.99, 1.01}, Case{"delayed", late, 0.95, 1.01},
                        Case{"other speech", other, -1, 0.6}, Case{"noise", noise, -1, 0.3}}) {
    auto r = parlune::test::compare_recordings(speech, c.file);
    EXPECT_GE(r.correlation, c.min) << c.name;
    EXPECT_LE(r.correlation, c.max) << c.name;
    if (c.name == "delayed") {
      EXPECT_NEAR(r.lag_ms, 250, 20);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
