#pragma once
// The program's HTTPS client: one libcurl handle per upload call, so its requests share connections;
// the connect and whole-request time-outs of the upload, TLS peers verified, no redirects followed.
#include <memory>

#include "audio_upload/https_client.h"
#include "audio_upload/upload_settings.h"

namespace parlune::upload {

// Initialises the HTTPS library once per process; the start-up calls it before any thread uploads.
void init_upload_client();

// A new client, or none when the library cannot make one.
std::unique_ptr<HttpsClient> make_curl_https_client(const UploadSettings& settings);

}  // namespace parlune::upload
