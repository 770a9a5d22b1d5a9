#pragma once
// The completion request that starts the transcription job: one JSON POST, exactly once.
#include <string>

#include "audio_upload/https_client.h"
#include "common/result.h"

namespace parlune::upload {

// Success, the client's text when no answer came, or "Meeting transcription could not start ({status},
// {code}). ..." with the answer's "error" member as the code ("submit_failed" without one).
Result<void> submit_transcription_job(HttpsClient& client, const std::string& url, const std::string& token,
                                      const std::string& job_id);

}  // namespace parlune::upload
