#pragma once
// Shared helpers of the compressor tests: fixtures made with sox and ffmpeg at
// test time, an Ogg page reader and decoding of parts with opusdec.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace testing_support {
namespace fs = std::filesystem;

using parlune::test::TempFolder;

// Runs a shell command; answers its exit status, its output and errors in `out` when given.
inline int sh(const std::string& command, std::string* out = nullptr) {
  return parlune::test::run_program({"sh", "-c", command + " 2>&1"}, out);
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Fixtures made once per test binary, in one folder removed at exit.
class Fixtures {
 public:
  static Fixtures& get() {
    static Fixtures f;
    return f;
  }
  // Makes `name` with `command`, in which {out} stands for the output path; reuses it afterwards.
  fs::path make(const std::string& name, const std::string& command) {
    auto it = made_.find(name);
    if (it != made_.end()) return it->second;
    fs::path out = dir_ / name;
    std::string cmd = command;
    for (size_t pos; (pos = cmd.find("{out}")) != std::string::npos;) cmd.replace(pos, 5, "'" + out.string() + "'");
    std::string log;
    int rc = sh(cmd, &log);
    EXPECT_EQ(rc, 0) << cmd << "\n" << log;
    made_[name] = out;
    return out;
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempFolder dir_{"parlune-fixtures"};
  std::map<std::string, fs::path> made_;
};

// A tone of `seconds` at `rate` Hz with `channels` channels, as a 16-bit WAV made by sox.
inline std::string sox_tone(uint32_t rate, int channels, const std::string& seconds, const std::string& extra = "") {
  return "sox -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -n -b 16 {out} synth " + seconds +
         " sine 440 " + extra + " vol 0.5";
}

struct OggPage {
  uint8_t flags = 0;
  int64_t granule = 0;
  uint32_t serial = 0;
  uint32_t sequence = 0;
  std::vector<std::string> packets;  // packets that end on this page
  bool continues_packet = false;     // the page ends inside a packet
};

// Reads every page of an Ogg file (no CRC check: opusinfo does that).
inline std::vector<OggPage> read_ogg_pages(const fs::path& path) {
  std::string data = read_file(path);
  std::vector<OggPage> pages;
  size_t pos = 0;
  std::string partial;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(data[at + i]);
    return v;
  };
  while (pos + 27 <= data.size()) {
    if (data.compare(pos, 4, "OggS") != 0) {
      ADD_FAILURE() << "no page at offset " << pos;
      break;
    }
    OggPage page;
    page.flags = static_cast<uint8_t>(data[pos + 5]);
    uint64_t g = 0;
    for (int i = 7; i >= 0; --i) g = (g << 8) | static_cast<uint8_t>(data[pos + 6 + i]);
    page.granule = static_cast<int64_t>(g);
    page.serial = u32(pos + 14);
    page.sequence = u32(pos + 18);
    size_t segments = static_cast<uint8_t>(data[pos + 26]);
    size_t body = pos + 27 + segments;
    size_t at = body;
    for (size_t s = 0; s < segments; ++s) {
      size_t lace = static_cast<uint8_t>(data[pos + 27 + s]);
      partial.append(data, at, lace);
      at += lace;
      if (lace < 255) {
        page.packets.push_back(partial);
        partial.clear();
      }
    }
    page.continues_packet = !partial.empty();
    pages.push_back(page);
    pos = at;
  }
  EXPECT_EQ(pos, data.size()) << "bytes after the last page";
  return pages;
}

// 16-bit samples of a WAV file's data chunk.
inline std::vector<int16_t> read_wav_samples(const fs::path& path) {
  std::string data = read_file(path);
  std::vector<int16_t> samples;
  size_t pos = 12;
  while (pos + 8 <= data.size()) {
    uint32_t size;
    std::memcpy(&size, data.data() + pos + 4, 4);
    if (data.compare(pos, 4, "data") == 0) {
      size_t n = std::min<size_t>(size, data.size() - pos - 8) / 2;
      samples.resize(n);
      std::memcpy(samples.data(), data.data() + pos + 8, n * 2);
      return samples;
    }
    pos += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk in " << path;
  return samples;
}

// Decodes a part with opusdec at 16 kHz; answers its samples.
inline std::vector<int16_t> opusdec_samples(const fs::path& part) {
  fs::path wav = part;
  wav += ".dec.wav";
  std::string log;
  int rc = sh("opusdec --quiet --rate 16000 '" + part.string() + "' '" + wav.string() + "'", &log);
  EXPECT_EQ(rc, 0) << log;
  auto samples = read_wav_samples(wav);
  fs::remove(wav);
  return samples;
}

inline double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  to = std::min(to, s.size());
  if (to <= from) return 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(to - from)) / 32768.0;
}

// 16 kHz samples that `frames` input frames at `rate` give: rounded, halves away from zero.
inline uint64_t expected_samples(uint64_t frames, uint32_t rate) {
  return static_cast<uint64_t>(std::llround(double(frames) * 16000.0 / rate));
}

}  // namespace testing_support
