#pragma once
// Where the backend platform and the speech-to-text service are. A release build uses the addresses
// it was built with. A test build takes them at run time from PARLUNE_TEST_BACKEND_URL
// ("http://127.0.0.1:40123") and PARLUNE_TEST_SPEECH_URL ("ws://127.0.0.1:40124") when they are set,
// so each test run can serve its fake services on ports of its own; the page gets the same addresses
// through page_address_script(), and with PARLUNE_TEST_WEB_APP_URL the web app's address whose
// pages it opens in the browser; PARLUNE_TEST_GOOGLE_CONSENT_HOST and
// PARLUNE_TEST_MICROSOFT_LOGIN_HOST name other calendar sign-in hosts.
#include <string>

namespace parlune {

// The backend's base address, without a trailing "/".
std::string backend_url();
// The speech service's host and port, without a scheme ("stt.parlune.app", "127.0.0.1:40124").
std::string speech_host();
// Test builds with addresses given at run time: a script that hands them to the page before its own
// scripts run. Empty otherwise.
std::string page_address_script();

}  // namespace parlune
