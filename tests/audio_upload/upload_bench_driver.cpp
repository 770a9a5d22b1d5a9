// Runs one meeting upload against the upload test peers; used by bench/upload/run.sh.
// upload_bench_driver RECOVERY_FOLDER FILE BACKEND_PORT STORAGE_PORT CA_FILE put|tus TUS_TOKEN
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio_upload/audio_upload.h"
#include "audio_upload/curl_https_client.h"

using namespace parlune;
using namespace parlune::upload;

// Exits with 2 on a wrong argument count, 1 when the upload fails, with its error text on stderr,
// and 0 on success, so a calling script can tell the three apart.
int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s RECOVERY FILE BACKEND_PORT STORAGE_PORT CA put|tus TOKEN\n", argv[0]);
    return 2;
  }
  init_upload_client();
  const std::string backend = argv[3];
  UploadSettings settings;
  settings.backend = {"localhost", static_cast<uint16_t>(std::atoi(argv[3]))};
  settings.storage = {"127.0.0.1", static_cast<uint16_t>(std::atoi(argv[4]))};
  settings.test_ca_file = argv[5];
  // Retries do not wait here, so pauses between attempts add nothing to the measured time.
  settings.pause = [](std::chrono::milliseconds) {};
  MeetingUploadRequest request;
  request.path = argv[2];
  request.upload_url = "https://localhost:" + backend + "/storage/v1/object/upload/sign/transcription-audio/bench.wav?token=t";
  request.completion_url = "https://localhost:" + backend + "/functions/v1/submit-transcription";
  request.completion_token = "bench";
  request.job_id = "bench";
  request.mime_type = "audio/wav";
  // The resumable route needs both the token and the storage path. Any word other than tus leaves
  // both unset, and the file goes by the signed PUT, whatever its size.
  if (std::string(argv[6]) == "tus") {
    request.upload_token = argv[7];
    request.storage_path = "bench/bench.wav";
  }
  auto answer = upload_meeting_audio(Result<std::filesystem::path>(std::filesystem::path(argv[1])), request, settings, {});
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().c_str());
    return 1;
  }
  return 0;
}
