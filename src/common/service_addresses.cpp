#include "common/service_addresses.h"

#include <cstdlib>
#include <string_view>

#include "common/build_settings.h"
#include "common/json.h"

namespace parlune {
namespace {

#ifdef PARLUNE_TEST_HOOKS
std::string from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}
#else
std::string from_environment(const char*) { return {}; }
#endif

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string speech_url_override() { return without_trailing_slashes(from_environment("PARLUNE_TEST_SPEECH_URL")); }

}  // namespace

std::string backend_url() {
  std::string given = without_trailing_slashes(from_environment("PARLUNE_TEST_BACKEND_URL"));
  return given.empty() ? without_trailing_slashes(build::kBackendUrl) : given;
}

std::string speech_host() {
  std::string given = speech_url_override();
  if (given.empty()) return build::kSpeechHost;
  auto scheme = given.find("://");
  return scheme == std::string::npos ? given : given.substr(scheme + 3);
}

std::string page_address_script() {
  std::string backend = without_trailing_slashes(from_environment("PARLUNE_TEST_BACKEND_URL"));
  std::string speech = speech_url_override();
  std::string web_app = without_trailing_slashes(from_environment("PARLUNE_TEST_WEB_APP_URL"));
  std::string google = from_environment("PARLUNE_TEST_GOOGLE_CONSENT_HOST");
  std::string microsoft = from_environment("PARLUNE_TEST_MICROSOFT_LOGIN_HOST");
  if (backend.empty() && speech.empty() && web_app.empty() && google.empty() && microsoft.empty()) return {};
  Json config = Json::object();
  if (!backend.empty()) config["backendUrl"] = backend;
  if (!speech.empty()) config["sttUrl"] = speech;
  if (!web_app.empty()) config["webAppUrl"] = web_app;
  if (!google.empty()) config["googleConsentHost"] = google;
  if (!microsoft.empty()) config["microsoftLoginHost"] = microsoft;
  return "window.__PARLUNE_TEST_CONFIG__ = Object.freeze(" + config.dump() + ");";
}

}  // namespace parlune
