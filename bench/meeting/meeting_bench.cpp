// Workloads of the meeting benchmarks; bench.mjs measures them beside sox.
//
//   meeting_bench capture SECONDS DATA_DIR   simulated capture (fake layer, time compressed)
//   meeting_bench tracks SECONDS DIR         two finished tracks of SECONDS (mic.wav, sys.wav)
//   meeting_bench mix MIC SYS OUT            one mix of two tracks
//   meeting_bench interrupted SECONDS DATA   a killed meeting of SECONDS (zero headers, a sidecar)
//   meeting_bench recover DATA               recovery of DATA's meetings
//
// Each prints one JSON line with its CPU seconds (all threads) and peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "meeting_capture/capture_commands.h"
#include "meeting_capture/mixing.h"
#include "meeting_capture/recovery.h"
#include "meeting_capture/track_wav.h"
#include "platform/fake/fake_audio.h"

using namespace parlune;
using namespace parlune::meeting;
using audio::DefaultConfig;
using audio::Direction;
using audio::FakeAudioLayer;
using audio::SampleFormat;

namespace {

const char* kUser = "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11";

Json usage(double wall) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  Json j = Json::object();
  j["cpuSeconds"] = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  j["wallSeconds"] = wall;
  j["peakRssKiB"] = ru.ru_maxrss;
  return j;
}

void write_track(const std::filesystem::path& path, uint64_t samples, double hz, bool finished) {
  auto writer = TrackWavWriter::create(path);
  if (!writer) {
    std::fprintf(stderr, "%s\n", writer.error().c_str());
    std::exit(1);
  }
  for (uint64_t i = 0; i < samples; ++i) {
    (void)writer->write_sample(static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000.0)));
  }
  if (finished) {
    (void)writer->finish();
  } else {
    // As a killed writer leaves it: samples on disk, sizes still zero.
    auto bytes = writer->data_bytes();
    (void)bytes;
    (void)writer->finish();
    FILE* f = std::fopen(path.c_str(), "r+b");
    uint32_t zero = 0;
    std::fseek(f, 4, SEEK_SET);
    std::fwrite(&zero, 4, 1, f);
    std::fseek(f, 40, SEEK_SET);
    std::fwrite(&zero, 4, 1, f);
    std::fclose(f);
  }
}

int capture(double seconds, const std::filesystem::path& data) {
  auto layer = std::make_shared<FakeAudioLayer>();
  layer->add_device({"mic", Direction::Input, "Mic", DefaultConfig{1, 48000, SampleFormat::F32, std::nullopt}});
  layer->add_device({"spk", Direction::Output, "Speaker", DefaultConfig{2, 48000, SampleFormat::I16, {{64, 65536}}}});
  layer->set_default(Direction::Input, "mic");
  layer->set_default(Direction::Output, "spk");
  layer->set_generator(
      "mic",
      [](uint64_t first, size_t frames, std::vector<uint8_t>& out) {
        out.resize(frames * 4);
        auto* f = reinterpret_cast<float*>(out.data());
        for (size_t i = 0; i < frames; ++i) f[i] = 0.3f * static_cast<float>(std::sin(0.0576 * static_cast<double>(first + i)));
      },
      2048);
  layer->set_generator(
      "spk",
      [](uint64_t first, size_t frames, std::vector<uint8_t>& out) {
        out.resize(frames * 4);
        auto* s = reinterpret_cast<int16_t*>(out.data());
        for (size_t i = 0; i < frames; ++i) {
          auto v = static_cast<int16_t>(9000 * std::sin(0.1309 * static_cast<double>(first + i)));
          s[2 * i] = s[2 * i + 1] = v;
        }
      },
      2048);
  MeetingCaptureManager manager;
  auto begin = std::chrono::steady_clock::now();
  auto started = start_meeting_capture(manager, layer, AppDataFolder(data), kUser, std::nullopt, std::nullopt);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  layer->run_generators(static_cast<uint64_t>(seconds * 1e9), 0);
  auto stopped = stop_meeting_capture(manager, CaptureTimings{CAPTURE_READY_TIMEOUT, std::chrono::hours(1)});
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (!stopped) {
    std::fprintf(stderr, "%s\n", stopped.error().c_str());
    return 1;
  }
  Json j = usage(wall);
  j["mixSeconds"] = (*stopped)["durationSeconds"];
  j["warnings"] = (*stopped)["warnings"];
  std::printf("%s\n", j.dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  auto begin = std::chrono::steady_clock::now();
  auto wall = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
  if (mode == "capture" && argc == 4) return capture(std::atof(argv[2]), argv[3]);
  if (mode == "tracks" && argc == 4) {
    auto samples = static_cast<uint64_t>(std::atof(argv[2]) * 16000);
    write_track(std::filesystem::path(argv[3]) / "mic.wav", samples, 440, true);
    write_track(std::filesystem::path(argv[3]) / "sys.wav", samples, 1000, true);
    return 0;
  }
  if (mode == "mix" && argc == 5) {
    auto mixed = mix_meeting_tracks(argv[2], argv[3], argv[4]);
    if (!mixed) return std::fprintf(stderr, "%s\n", mixed.error().c_str()), 1;
    std::printf("%s\n", usage(wall()).dump().c_str());
    return 0;
  }
  if (mode == "interrupted" && argc == 4) {
    auto folder = std::filesystem::path(argv[3]) / RECOVERY_FOLDER_NAME;
    std::filesystem::create_directories(folder);
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    auto names = meeting_file_names(folder, id);
    auto samples = static_cast<uint64_t>(std::atof(argv[2]) * 16000);
    write_track(names.microphone, samples, 440, false);
    write_track(names.system, samples, 1000, false);
    MeetingSidecar s{id, kUser, 1, 2, "Mic", "Speaker", names.microphone.string(), names.system.string(),
                     names.output.string()};
    return write_meeting_sidecar(names.sidecar, s) ? 0 : 1;
  }
  if (mode == "recover" && argc == 3) {
    auto list = recover_meeting_files(std::filesystem::path(argv[2]) / RECOVERY_FOLDER_NAME, kUser);
    if (!list || list->size() != 1) return std::fprintf(stderr, "recovery failed\n"), 1;
    Json j = usage(wall());
    j["recoveredSeconds"] = (*list)[0]["capture"]["durationSeconds"];
    std::printf("%s\n", j.dump().c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: see the head of meeting_bench.cpp\n");
  return 2;
}
