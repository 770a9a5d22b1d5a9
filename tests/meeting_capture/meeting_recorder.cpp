// Records one meeting into a data folder and stops it after a while; the crash tests run it with a
// crash point chosen (PARLUNE_CRASHPOINT) or kill it themselves, then recover what it left.
//
//   meeting_recorder DATA_DIR fake|fake-silent-system|pulse SECONDS [MICROPHONE_ID [COMPUTER_AUDIO_ID]]
//
// It writes DATA_DIR/recording once the recording runs, and prints the stop command's answer.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "meeting_capture/capture_commands.h"
#include "platform/fake/fake_audio.h"
#include "platform/pulse/pulse_audio.h"

using namespace parlune;
using namespace parlune::meeting;
using audio::DefaultConfig;
using audio::Direction;
using audio::FakeAudioLayer;
using audio::SampleFormat;

namespace {

std::shared_ptr<FakeAudioLayer> fake_layer(bool system_audio) {
  auto layer = std::make_shared<FakeAudioLayer>();
  layer->add_device({"mic", Direction::Input, "Fake Mic", DefaultConfig{1, 16000, SampleFormat::F32, std::nullopt}});
  layer->add_device({"spk", Direction::Output, "Fake Speaker", DefaultConfig{2, 48000, SampleFormat::I16, std::nullopt}});
  layer->set_default(Direction::Input, "mic");
  layer->set_default(Direction::Output, "spk");
  layer->set_generator(
      "mic",
      [](uint64_t first, size_t frames, std::vector<uint8_t>& out) {
        out.resize(frames * 4);
        auto* f = reinterpret_cast<float*>(out.data());
        for (size_t i = 0; i < frames; ++i) f[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * (first + i) / 16000.0));
      },
      320);
  if (system_audio) {
    layer->set_generator(
        "spk",
        [](uint64_t first, size_t frames, std::vector<uint8_t>& out) {
          out.resize(frames * 4);
          auto* s = reinterpret_cast<int16_t*>(out.data());
          for (size_t i = 0; i < frames; ++i) {
            auto v = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 1000 * (first + i) / 48000.0));
            s[2 * i] = s[2 * i + 1] = v;
          }
        },
        960);
  }
  return layer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr,
                 "usage: meeting_recorder DATA_DIR fake|fake-silent-system|pulse SECONDS [MICROPHONE_ID "
                 "[COMPUTER_AUDIO_ID]]\n");
    return 2;
  }
  std::filesystem::path data = argv[1];
  std::string mode = argv[2];
  double seconds = std::atof(argv[3]);
  std::shared_ptr<audio::AudioLayer> layer;
  std::shared_ptr<FakeAudioLayer> fake;
  if (mode == "pulse") {
    layer = std::make_shared<audio::PulseAudioLayer>();
  } else {
    fake = fake_layer(mode != "fake-silent-system");
    layer = fake;
  }
  MeetingCaptureManager manager;
  auto started = start_meeting_capture(manager, layer, AppDataFolder(data), "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
                                       argc >= 5 ? std::optional<std::string>(argv[4]) : std::nullopt,
                                       argc == 6 ? std::optional<std::string>(argv[5]) : std::nullopt);
  if (!started) {
    std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
    return 3;
  }
  std::ofstream(data / "recording") << started->dump();
  if (fake) {
    fake->run_generators(static_cast<uint64_t>(seconds * 1e9), 1.0);
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  auto stopped = stop_meeting_capture(manager);
  if (!stopped) {
    std::fprintf(stderr, "stop failed: %s\n", stopped.error().c_str());
    return 4;
  }
  std::printf("%s\n", stopped->dump().c_str());
  return 0;
}
