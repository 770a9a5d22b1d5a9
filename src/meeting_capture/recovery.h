#pragma once
// Recovery of meetings that an interrupted run left in the recovery folder: every sidecar of the user
// becomes a finished recording, mixed from its tracks when no finished mix exists.
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "meeting_capture/capture_manager.h"
#include "meeting_capture/meeting_files.h"

namespace parlune::meeting {

// The RecoveredMeeting records of `user`, newest first. Runs with the manager's lock held.
Result<std::vector<Json>> recover_meeting_files(const std::filesystem::path& folder, std::string_view user);

// The command: refuses while a capture thread lives; answers a JSON array.
CommandResult recover_interrupted_meetings(MeetingCaptureManager& manager, const AppDataFolder& app_data,
                                           std::string_view user_id);

}  // namespace parlune::meeting
