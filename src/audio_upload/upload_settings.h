#pragma once
// Where uploads may go: the backend host (upload and completion addresses) and the storage host (the
// resumable endpoint), and how the pauses between attempts are taken.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace parlune::upload {

struct UploadHost {
  std::string host;
  uint16_t port = 443;
};

struct UploadSettings {
  UploadHost backend;  // the only host of the upload and completion addresses
  UploadHost storage;  // the resumable endpoint's host
  // Pauses between attempts (a plain sleep when unset).
  std::function<void(std::chrono::milliseconds)> pause;
#ifdef PARLUNE_TEST_HOOKS
  // Test builds only: a PEM file of extra certificate authorities the client trusts.
  std::string test_ca_file;
  // Test builds only: the backend of the build is plain http on this computer (the fake backend),
  // so its addresses may be http too; every other check stays.
  bool loopback_http = false;
#endif
  // The backend host of the program's settings (service_addresses.h) and the default storage host,
  // port 443, real pauses.
  static UploadSettings defaults();
  // The backend of `backend_url` (its host and port; in test builds plain http on this computer is
  // taken as the fake backend), the default storage host, real pauses.
  static UploadSettings for_backend(std::string_view backend_url);
};

// Takes the pause through the settings, or sleeps.
void pause_for(const UploadSettings& settings, std::chrono::milliseconds pause);

}  // namespace parlune::upload
