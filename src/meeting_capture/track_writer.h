#pragma once
// One writer thread per meeting track: it receives aligned blocks of 16 kHz samples through a bounded
// channel and is the only code that touches the track's file while the meeting is recorded.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/result.h"
#include "meeting_capture/channel.h"
#include "meeting_capture/join_handle.h"

namespace parlune::meeting {

inline constexpr size_t TRACK_CHANNEL_CAPACITY = 64;

struct TrackMessage {
  uint64_t gap = 0;                // zero samples before `samples`
  std::vector<int16_t> samples;    // one callback's worth, already at 16 kHz
  std::optional<uint64_t> pad_to;  // extend the track with zeros up to this length
};

struct TrackStats {
  uint64_t frames = 0;  // samples that arrived in `samples`; gap and padding zeros are not counted
  double sum_squares = 0;
  float peak = 0;
};

using TrackOutcome = Result<TrackStats>;

struct TrackWriterHandle {
  Sender<TrackMessage> sender;
  JoinHandle<TrackOutcome> thread;
};

// Creates the track file (its header is on disk at once) and starts its writer thread.
Result<TrackWriterHandle> spawn_track_writer(const std::filesystem::path& path);

}  // namespace parlune::meeting
