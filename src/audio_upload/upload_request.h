#pragma once
// The arguments of the upload command.
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace parlune::upload {

struct MeetingUploadRequest {
  std::string path;
  std::string upload_url;
  std::string completion_url;
  std::string completion_token;
  std::string job_id;
  std::string mime_type;
  std::optional<std::string> upload_token;
  std::optional<std::string> storage_path;
};

// Reads the camelCase arguments with the bridge's error texts.
Result<MeetingUploadRequest> read_meeting_upload_request(const Json& args);

}  // namespace parlune::upload
