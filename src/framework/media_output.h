#pragma once
// Where the web view's media player sends its sound.
//
// The player (GStreamer, in the web process) takes the highest ranked audio sink, PulseAudio's
// pulsesink. On PipeWire's PulseAudio service that sink's clock can jump to a huge value when its
// stream is uncorked after a seek's flush and a position query comes before the server's next timing
// answer (libpulse's interpolated stream time); libpulse and GStreamer keep the time monotonic, so
// the position stays there for good and the recording never ends. ALSA's sink takes its clock from
// ALSA's device instead; where ALSA's default device is the sound server's own plugin (PipeWire's,
// or PulseAudio's), it reaches the same server and plays on after every seek.
#include <optional>
#include <string>
#include <string_view>

namespace parlune::fw {

// The type of ALSA's default playback device ("pipewire", "pulse", "hw", ...), resolved through
// ALSA's configuration (ALSA_CONFIG_PATH and the system's files); nothing when it has none.
std::optional<std::string> alsa_default_pcm_type();

// The value for GST_PLUGIN_FEATURE_RANK that ranks ALSA's sink first when `default_type` names a
// sound server's plugin, followed by the user's own value (`users`, which GStreamer lets win);
// nothing when the player should keep its own choice.
std::optional<std::string> media_sink_ranks(const std::optional<std::string>& default_type, const char* users);

// Sets that value in this process's environment, which the web processes inherit. Called before the
// first web process starts.
void route_media_output();

}  // namespace parlune::fw
