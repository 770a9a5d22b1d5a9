#pragma once
// The commands that begin and end a meeting recording.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "meeting_capture/capture_manager.h"
#include "meeting_capture/meeting_files.h"
#include "platform/audio_layer.h"

namespace parlune::meeting {

inline constexpr std::chrono::milliseconds CAPTURE_READY_TIMEOUT{12000};
inline constexpr std::chrono::milliseconds CAPTURE_STOP_TIMEOUT{20000};

// The waits of the two commands; tests of the slow paths shorten them.
struct CaptureTimings {
  std::chrono::milliseconds ready_timeout = CAPTURE_READY_TIMEOUT;
  std::chrono::milliseconds stop_timeout = CAPTURE_STOP_TIMEOUT;
};

// Answers {"id", "microphoneName", "systemAudioName", "recordingStartedAtEpochMs"}. Holds the
// manager's lock for its whole run, including the wait for the devices.
CommandResult start_meeting_capture(MeetingCaptureManager& manager, std::shared_ptr<audio::AudioLayer> layer,
                                    const AppDataFolder& app_data, std::string_view user_id,
                                    const std::optional<std::string>& microphone_id,
                                    const std::optional<std::string>& system_audio_id,
                                    const CaptureTimings& timings = {});

// Answers the finished recording's description, waiting at most the stop time-out for it.
CommandResult stop_meeting_capture(MeetingCaptureManager& manager, const CaptureTimings& timings = {});

// Waits for a capture thread and answers its outcome.
CaptureOutcome join_capture_thread(CaptureJoinHandle& handle);

}  // namespace parlune::meeting
