// The Parlune side of bench/meeting-capture: one meeting recorded from the sound server's real
// devices (the default source and the default sink's monitor) for SECONDS of wall time, then stopped,
// which finishes both tracks and mixes them, as the program's start and stop commands do.
//
//   meeting_capture_driver SECONDS DATA_DIR
//
// Prints one JSON line: CPU seconds of all threads, wall seconds, peak resident memory, the
// recorded duration and the warnings of the stop.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "meeting_capture/capture_commands.h"
#include "platform/pulse/pulse_audio.h"

using namespace parlune;
using namespace parlune::meeting;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: meeting_capture_driver SECONDS DATA_DIR\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  auto layer = std::make_shared<audio::PulseAudioLayer>();
  MeetingCaptureManager manager;
  auto begin = std::chrono::steady_clock::now();
  auto started = start_meeting_capture(manager, layer, AppDataFolder(argv[2]), "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
                                       std::nullopt, std::nullopt);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  std::this_thread::sleep_until(begin + std::chrono::duration<double>(seconds));
  auto stopped = stop_meeting_capture(manager);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (!stopped) {
    std::fprintf(stderr, "%s\n", stopped.error().c_str());
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  Json out = Json::object();
  out["cpuSeconds"] = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  out["wallSeconds"] = wall;
  out["peakRssKiB"] = ru.ru_maxrss;
  out["durationSeconds"] = (*stopped)["durationSeconds"];
  out["warnings"] = (*stopped)["warnings"];
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
