/*
 * Runs a thread that turns channel messages into one track file and sums up the level of the
 * samples. Each message is laid down in order: gap zeros, samples, then padding to a target
 * length. When the channel yields no more messages the file is finished and the totals become the
 * thread's result; a failed write closes the channel and abandons the file.
 */
#include "meeting_capture/track_writer.h"

#include <cmath>

#include "meeting_capture/track_wav.h"

namespace parlune::meeting {

namespace {

TrackOutcome run_track_writer(Receiver<TrackMessage>& receiver, TrackWavWriter& file) {
  TrackStats stats;
  uint64_t position = 0;
  auto failed = [&](std::string error) -> TrackOutcome {
    receiver.close();
    file.abandon();
    return fail(std::move(error));
  };
  while (auto message = receiver.recv()) {
    if (auto written = file.write_zeros(message->gap); !written) return failed(written.error());
    for (int16_t s : message->samples) {
      if (auto written = file.write_sample(s); !written) return failed(written.error());
      // Full scale is 32767, so the lowest sample, -32768, gives a peak slightly above 1.
      float x = static_cast<float>(s) / 32767.0f;
      double wide = x;
      stats.sum_squares += wide * wide;
      stats.peak = std::max(stats.peak, std::fabs(x));
    }
    stats.frames += message->samples.size();
    position += message->gap + message->samples.size();
    // pad_to counts from the start of the track: at position 1000 a target of 1600 adds 600 zeros,
    // and a target already reached adds none.
    if (message->pad_to && *message->pad_to > position) {
      if (auto written = file.write_zeros(*message->pad_to - position); !written) return failed(written.error());
      position = *message->pad_to;
    }
    // Caught up with the stream: what is buffered goes to the file, so a killed recording loses at
    // most the blocks still on their way, not the last 256 ms of the buffer.
    if (receiver.empty()) {
      if (auto written = file.write_out(); !written) return failed(written.error());
    }
  }
  if (auto finished = file.finish(); !finished) return fail(finished.error());
  return stats;
}

}  // namespace

Result<TrackWriterHandle> spawn_track_writer(const std::filesystem::path& path) {
  auto file = TrackWavWriter::create(path);
  if (!file) return std::unexpected(file.error());
  auto [sender, receiver] = make_channel<TrackMessage>(TRACK_CHANNEL_CAPACITY);
  // The thread's function shares ownership of the file and receiver, so both outlive this call.
  auto shared_file = std::make_shared<TrackWavWriter>(std::move(*file));
  auto shared_receiver = std::make_shared<Receiver<TrackMessage>>(std::move(receiver));
  auto thread = spawn_named<TrackOutcome>("parlune-mtrack", [shared_file, shared_receiver]() {
    return run_track_writer(*shared_receiver, *shared_file);
  });
  if (!thread) return std::unexpected(thread.error());
  return TrackWriterHandle{std::move(sender), std::move(*thread)};
}

}  // namespace parlune::meeting
