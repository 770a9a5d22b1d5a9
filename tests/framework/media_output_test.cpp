#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "framework/media_output.h"

#include "support/temp_folder.h"

namespace parlune::fw {
namespace {

// ALSA's default device as the system's configuration defines it: the sound server's plugins
// (directly or through an alias) send the media player to ALSA's sink; a sound card, or no default
// at all, keeps the player's own choice.
TEST(MediaOutput, AlsaSinkOnlyWhenAlsaReachesTheSoundServer) {
  struct Case {
    const char* config;
    std::optional<std::string> type;
    std::optional<std::string> ranks;
  } cases[] = {
      {"pcm.!default { type pipewire }\n", "pipewire", "alsasink:MAX"},
      {"pcm.!default { type pulse }\n", "pulse", "alsasink:MAX"},
      {"pcm.server { type pipewire }\npcm.!default \"server\"\n", "pipewire", "alsasink:MAX"},
      {"pcm.!default { type hw card 0 }\n", "hw", std::nullopt},
      {"defaults.pcm.card 0\n", std::nullopt, std::nullopt},
  };
  test::TempFolder folder;
  const char* before = std::getenv("ALSA_CONFIG_PATH");
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    auto file = folder.path() / ("alsa-" + std::to_string(n++) + ".conf");
    std::ofstream(file) << c.config;
    setenv("ALSA_CONFIG_PATH", file.c_str(), 1);
    snd_config_update_free_global();
    auto type = alsa_default_pcm_type();
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(media_sink_ranks(type, nullptr), c.ranks);
  }
  if (saved) setenv("ALSA_CONFIG_PATH", saved->c_str(), 1); else unsetenv("ALSA_CONFIG_PATH");
  snd_config_update_free_global();
}

// The user's own ranks follow the program's, so GStreamer lets them win.
TEST(MediaOutput, UsersRanksComeLast) {
  EXPECT_EQ(media_sink_ranks("pipewire", "pulsesink:MAX"), "alsasink:MAX,pulsesink:MAX");
  EXPECT_EQ(media_sink_ranks("pipewire", ""), "alsasink:MAX");
  EXPECT_EQ(media_sink_ranks("hw", "pulsesink:MAX"), std::nullopt);
}

}  // namespace
}  // namespace parlune::fw
