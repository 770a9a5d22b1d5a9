/*
 * Builds the settings that name the permitted hosts and supplies the pause used between attempts.
 */
#include "audio_upload/upload_settings.h"

#include <thread>

#include "audio_upload/upload_addresses.h"
#include "audio_upload/upload_constants.h"
#include "common/service_addresses.h"

namespace parlune::upload {

UploadSettings UploadSettings::for_backend(std::string_view backend_url) {
  UploadSettings settings;
  // Stays in place when backend_url cannot be parsed or has no host: settings are still returned,
  // and addresses on other hosts then fail the host check.
  settings.backend.host = "localhost";
  if (auto parsed = address_host(backend_url)) {
    settings.backend = parsed->host;
#ifdef PARLUNE_TEST_HOOKS
    settings.loopback_http = parsed->loopback_http;
#endif
  }
  // Only the host is set; the port keeps its default of 443.
  settings.storage.host = std::string(UPLOAD_DEFAULT_STORAGE_HOST);
  settings.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return settings;
}

UploadSettings UploadSettings::defaults() { return for_backend(backend_url()); }

void pause_for(const UploadSettings& settings, std::chrono::milliseconds pause) {
  // Settings built by hand may leave pause empty, and calling an empty std::function would throw.
  if (settings.pause) {
    settings.pause(pause);
  } else {
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace parlune::upload
