#include "framework/media_output.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

#include "common/log.h"

namespace parlune::fw {

std::optional<std::string> alsa_default_pcm_type() {
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0 || !top) return std::nullopt;
  std::optional<std::string> type;
  snd_config_t* pcm = nullptr;
  if (snd_config_search_definition(top, "pcm", "default", &pcm) >= 0) {
    snd_config_t* node = nullptr;
    const char* text = nullptr;
    if (snd_config_search(pcm, "type", &node) >= 0 && snd_config_get_string(node, &text) >= 0 && text) type = text;
    snd_config_delete(pcm);
  }
  snd_config_unref(top);
  return type;
}

std::optional<std::string> media_sink_ranks(const std::optional<std::string>& default_type, const char* users) {
  if (!default_type || (*default_type != "pipewire" && *default_type != "pulse")) return std::nullopt;
  std::string ranks = "alsasink:MAX";
  if (users && *users) ranks += std::string(",") + users;
  return ranks;
}

void route_media_output() {
  std::optional<std::string> type = alsa_default_pcm_type();
  std::optional<std::string> ranks = media_sink_ranks(type, std::getenv("GST_PLUGIN_FEATURE_RANK"));
  if (!ranks) {
    logf("media output: the sound server's own sink (ALSA's default device is {})", type.value_or("undefined"));
    return;
  }
  setenv("GST_PLUGIN_FEATURE_RANK", ranks->c_str(), 1);
  logf("media output: ALSA's sink, through ALSA's default device ({})", *type);
}

}  // namespace parlune::fw
