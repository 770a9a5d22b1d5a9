/*
 * Copies the upload command's JSON arguments into a MeetingUploadRequest, six required strings
 * first and then two optional ones. The first argument the reader rejects ends the work with its
 * error, and no partly filled request is returned. The values are not examined here.
 */
#include "audio_upload/upload_request.h"

#include <string_view>
#include <utility>

#include "common/json_args.h"

namespace parlune::upload {

Result<MeetingUploadRequest> read_meeting_upload_request(const Json& args) {
  ArgReader reader("upload_meeting_audio", args);
  MeetingUploadRequest request;
  const auto take = [&](std::string_view key, std::string& into) -> Result<void> {
    auto value = reader.string(key);
    if (!value) return fail(value.error());
    into = std::move(*value);
    return {};
  };
  // Pairs each key with its field; the order of the list decides which error is reported when
  // several arguments are wrong.
  for (auto [key, field] : {std::pair<std::string_view, std::string*>{"path", &request.path},
                            {"uploadUrl", &request.upload_url},
                            {"completionUrl", &request.completion_url},
                            {"completionToken", &request.completion_token},
                            {"jobId", &request.job_id},
                            {"mimeType", &request.mime_type}}) {
    if (auto done = take(key, *field); !done) return fail(done.error());
  }
  // The test below looks for the reader's error; the value itself moves on into an optional field.
  auto token = reader.opt_string("uploadToken");
  if (!token) return fail(token.error());
  auto storage = reader.opt_string("storagePath");
  if (!storage) return fail(storage.error());
  request.upload_token = std::move(*token);
  request.storage_path = std::move(*storage);
  return request;
}

}  // namespace parlune::upload
