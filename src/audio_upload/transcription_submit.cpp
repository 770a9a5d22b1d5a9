/*
 * Posts the job id as JSON, with the token in a header, and maps the answer to success or one
 * error text. Nothing is retried here: a request without an answer and a refused one both go
 * straight back to the caller.
 */
#include "audio_upload/transcription_submit.h"

#include <fmt/format.h>

#include "audio_upload/upload_constants.h"
#include "audio_upload/upload_text_rules.h"
#include "common/json.h"

namespace parlune::upload {

Result<void> submit_transcription_job(HttpsClient& client, const std::string& url, const std::string& token,
                                      const std::string& job_id) {
  Json body = Json::object();
  body["jobId"] = job_id;
  const std::string text = body.dump();
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {"Content-Type: application/json", "x-parlune-job-token: " + token};
  request.memory_body = text;
  request.read_body = true;
  request.fresh_connection = true;
  auto answer = client.send(request);
  if (!answer) return fail(answer.error());
  if (is_2xx(answer->status)) return {};
  std::string code(upload_text::SUBMIT_FAILED_CODE);
  // With false as the last argument a body that is not JSON throws nothing; it gives a discarded
  // value, which fails is_object and leaves the default code in place.
  const Json parsed = Json::parse(answer->body, nullptr, false);
  if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string()) {
    code = parsed["error"].get<std::string>();
  }
  return fail(fmt::format(
      "Meeting transcription could not start ({}, {}). Your original recording is saved on this device; retry.",
      http_status_text(answer->status), code));
}

}  // namespace parlune::upload
