// The address, offset and text rules of the meeting upload.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "audio_upload/audio_upload.h"
#include "audio_upload/signed_put.h"
#include "audio_upload/tus_upload.h"
#include "audio_upload/upload_addresses.h"
#include "audio_upload/upload_text_rules.h"
#include "common/json.h"

using namespace parlune;
using namespace parlune::upload;

namespace {

// Two different hosts on port 443, so an expected address shows which of them was used. A relative
// resume location, for instance, has to come out on the storage host. The flag for plain http
// keeps its default, under which http addresses are refused.
UploadSettings settings() {
  UploadSettings s;
  s.backend = {"api.example.test", 443};
  s.storage = {"store.example.test", 443};
  return s;
}

// Starts with a slash and carries no query, so a test can put any scheme, host and port in front
// and a token behind.
constexpr const char* kSign = "/storage/v1/object/upload/sign/transcription-audio/u/job.wav";

// The case table the page's address check passes too.
TEST(UploadUrls, UploadAndCompletionAddresses) {
  // The macro has to be a string literal, since it is joined to the path at compile time. The
  // table is then found whatever folder the test runs from.
  std::ifstream in(PARLUNE_SOURCE_DIR "/tests/cases/upload_addresses.json");
  ASSERT_TRUE(in) << "tests/cases/upload_addresses.json";
  const Json table = Json::parse(in);
  auto backend = address_host(table.at("backend").get<std::string>());
  ASSERT_TRUE(backend);
  // Only the backend comes from the table. The storage host stays the one from settings(), so a
  // table row must match one of these two to count as trusted.
  UploadSettings s = settings();
  s.backend = backend->host;
  // An empty list would skip the loop and pass without checking a single address.
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& c : table.at("cases")) {
    const std::string text = c.at("address").get<std::string>();
    const std::string word = c.at("kind").get<std::string>();
    const std::string outcome = c.at("outcome").get<std::string>();
    SCOPED_TRACE(text);
    // The choice below treats every word but "upload" as a completion, so a misspelt kind has to
    // stop here instead of being checked under the wrong rules.
    ASSERT_TRUE(word == "upload" || word == "completion");
    auto result = validate_upload_url(text, word == "upload" ? UploadUrlKind::upload : UploadUrlKind::completion, s);
    if (outcome == "ok") {
      ASSERT_TRUE(result) << result.error();
    } else if (outcome == "invalid") {
      ASSERT_FALSE(result);
      // The kind is part of the message: a malformed upload address gives "Invalid upload URL.",
      // while a well-formed one on another host gets the longer text below.
      EXPECT_EQ(result.error(), "Invalid " + word + " URL.");
    } else {
      // The last branch also catches unknown outcome words, so a typing error in the table fails
      // the test and isn't taken for a refusal.
      ASSERT_EQ(outcome, "untrusted");
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "Parlune refused an untrusted " + word + " URL.");
    }
  }
  // The query travels unchanged.
  EXPECT_EQ(*validate_upload_url(std::string("https://api.example.test") + kSign + "?token=a.b-c", UploadUrlKind::upload,
                                 settings()),
            std::string("https://api.example.test") + kSign + "?token=a.b-c");
}

#ifdef PARLUNE_TEST_HOOKS
// A test build whose backend is the fake on this computer over plain http: http is taken for that
// host and port only; a remote host over http stays refused, and https still works.
TEST(UploadUrls, PlainHttpOnlyForALoopbackTestBackend) {
  UploadSettings s;
  s.backend = {"127.0.0.1", 54321};
  s.storage = {"127.0.0.1", 54321};
  const std::string local = std::string("http://127.0.0.1:54321") + kSign;
  // Checked before the flag is set and again after it with the same address and settings, so the
  // flag alone explains the change from refused to accepted.
  EXPECT_FALSE(validate_upload_url(local, UploadUrlKind::upload, s)) << "not without the test setting";
  s.loopback_http = true;
  EXPECT_TRUE(validate_upload_url(local, UploadUrlKind::upload, s));
  EXPECT_TRUE(validate_upload_url("http://127.0.0.1:54321/functions/v1/submit-transcription", UploadUrlKind::completion, s));
  EXPECT_TRUE(validate_upload_url(std::string("https://127.0.0.1:54321") + kSign, UploadUrlKind::upload, s));
  // One port off (54322 against 54321) is enough for a refusal: the host alone doesn't make an
  // address match.
  EXPECT_FALSE(validate_upload_url(std::string("http://127.0.0.1:54322") + kSign, UploadUrlKind::upload, s));
  // A user name in front of the host is refused even though host and port both match.
  EXPECT_FALSE(validate_upload_url(std::string("http://user@127.0.0.1:54321") + kSign, UploadUrlKind::upload, s));
  EXPECT_TRUE(validate_resume_location("http://127.0.0.1:54321/storage/v1/upload/resumable/abc",
                                       "http://127.0.0.1:54321/storage/v1/upload/resumable", s));
  // The flag is still on, and port 80 is what http means when no port is written, so host and port
  // both match here. The refusal therefore rests on the host not being a loopback address.
  s.backend = {"api.example.test", 80};
  EXPECT_FALSE(validate_upload_url(std::string("http://api.example.test") + kSign, UploadUrlKind::upload, s));
}

// A test build takes the backend's address at run time: the upload rules follow it, so an upload on
// the given port passes and one on the build's own port no longer does.
TEST(UploadUrls, BackendAddressGivenAtRunTime) {
  // Taken before the variable is set, because defaults() reads the environment when it is called.
  // It keeps the build's own port for the comparison at the end.
  const UploadSettings built = UploadSettings::defaults();
  ASSERT_EQ(setenv("PARLUNE_TEST_BACKEND_URL", "http://127.0.0.1:40123/", 1), 0);
  const UploadSettings s = UploadSettings::defaults();
  // Removed as soon as the settings are read, so later tests in the same process don't pick it up.
  // The checks below work from the values already held in s.
  unsetenv("PARLUNE_TEST_BACKEND_URL");
  EXPECT_EQ(s.backend.host, "127.0.0.1");
  EXPECT_EQ(s.backend.port, 40123);
  EXPECT_TRUE(s.loopback_http);
  EXPECT_TRUE(validate_upload_url(std::string("http://127.0.0.1:40123") + kSign, UploadUrlKind::upload, s));
  EXPECT_TRUE(validate_upload_url("http://127.0.0.1:40123/functions/v1/submit-transcription", UploadUrlKind::completion, s));
  // The same text is tried with both settings. It passes with the build's own, which shows that s
  // refuses it for its port and not for its form.
  const std::string at_build_port = fmt::format("http://{}:{}{}", built.backend.host, built.backend.port, kSign);
  EXPECT_FALSE(validate_upload_url(at_build_port, UploadUrlKind::upload, s));
  EXPECT_TRUE(validate_upload_url(at_build_port, UploadUrlKind::upload, built)) << "the build's address without the setting";
}
#endif

// A location is accepted as an absolute address or not at all. Surrounding spaces are dropped and
// a path with a leading slash is joined to the scheme and host of the creation address, so "
// /storage/v1/upload/resumable/abc " becomes the full address on store.example.test. The path must
// go on after "resumable" with a slash: "resumable/" passes, "resumable" and "resumableX/abc"
// don't. Parent steps are refused both plain and as %2E%2E, and "//evil.test/..." counts as
// another host, not as a path.
TEST(UploadUrls, ResumeLocations) {
  const std::string creation = "https://store.example.test/storage/v1/upload/resumable";
  struct Case {
    std::string location;
    std::optional<std::string> accepted;
  } cases[] = {
      {"https://store.example.test/storage/v1/upload/resumable/abc", "https://store.example.test/storage/v1/upload/resumable/abc"},
      {"https://api.example.test/storage/v1/upload/resumable/abc", "https://api.example.test/storage/v1/upload/resumable/abc"},
      {"/storage/v1/upload/resumable/abc", "https://store.example.test/storage/v1/upload/resumable/abc"},
      {"  /storage/v1/upload/resumable/abc ", "https://store.example.test/storage/v1/upload/resumable/abc"},
      {"https://store.example.test/storage/v1/upload/resumable/", "https://store.example.test/storage/v1/upload/resumable/"},
      {"https://store.example.test/storage/v1/upload/resumable", std::nullopt},
      {"https://store.example.test/storage/v1/upload/resumableX/abc", std::nullopt},
      {"http://store.example.test/storage/v1/upload/resumable/abc", std::nullopt},
      {"https://evil.test/storage/v1/upload/resumable/abc", std::nullopt},
      {"//evil.test/storage/v1/upload/resumable/abc", std::nullopt},
      {"https://store.example.test:444/storage/v1/upload/resumable/abc", std::nullopt},
      {"https://u:p@store.example.test/storage/v1/upload/resumable/abc", std::nullopt},
      {"https://store.example.test/storage/v1/other/abc", std::nullopt},
      {"/storage/v1/upload/resumable/../../../functions/v1/submit-transcription", std::nullopt},
      {"/storage/v1/upload/resumable/%2E%2E/x", std::nullopt},
      {"abc", std::nullopt},
      {"https://store.example.test/storage/v1/upload/resumable/a\x01", std::nullopt},
      {"https://store.example.test/storage/v1/upload/resumable/\xC3\xA9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    // Two empty optionals compare equal, so this one check covers both the accepted and the
    // refused rows.
    EXPECT_EQ(validate_resume_location(c.location, creation, settings()), c.accepted);
  }
}

// The largest 64-bit value, 18446744073709551615, is read exactly, and one more is refused instead
// of wrapping to 0. A single plus sign may lead ("+12" gives 12) but needs a digit after it.
// Unlike a resume location, the text isn't trimmed, so " 1" and "1 " are both refused.
TEST(UploadOffsets, OnlyWholeUnsignedNumbers) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  } cases[] = {
      {"0", 0},           {"+12", 12},         {"6291456", 6'291'456}, {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  {"", std::nullopt},     {"+", std::nullopt},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"-1", std::nullopt}, {"1e3", std::nullopt},
      {"0x10", std::nullopt}, {"++1", std::nullopt}, {"12abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_upload_offset(c.text), c.value) << c.text;
}

// The closing sentence is joined with one space, except after an empty text, where it stands alone
// without a leading space. In the 413 row the storage limit sentence goes between the server's
// words and the closing one.
TEST(UploadTexts, PutErrorsAndStatusTexts) {
  struct Case {
    const char* last;
    const char* error;
  } cases[] = {
      {"Meeting upload failed (503 Service Unavailable).",
       "Meeting upload failed (503 Service Unavailable). The original audio remains safe on this PC."},
      {"Meeting upload failed (413 Payload Too Large). The object exceeded the MAXIMUM size",
       "Meeting upload failed (413 Payload Too Large). The object exceeded the MAXIMUM size The file is larger than "
       "the current storage limit. The original audio remains safe on this PC."},
      {"Connection refused", "Connection refused The original audio remains safe on this PC."},
      {"", "The original audio remains safe on this PC."},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_put_error(c.last), c.error) << c.last;
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http_status_text(409), "409 Conflict");
  EXPECT_EQ(http_status_text(413), "413 Payload Too Large");
  // A code without a known reason phrase still yields a full text, so messages built from it keep
  // their form.
  EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
}

// A carriage return or line feed would end the header and let the rest be read as a new one, so
// either alone is refused, as are the control characters \x7F and \x1B. Tabs, bytes above 0x7F and
// the empty value pass.
TEST(UploadTexts, HeaderValues) {
  struct Case {
    const char* value;
    bool safe;
  } cases[] = {
      {"audio/wav", true}, {"a\tb", true}, {"caf\xC3\xA9", true}, {"", true},
      {"audio/wav\r\nX-Evil: 1", false}, {"a\nb", false}, {"a\rb", false}, {"\x7F", false}, {"\x1B[0m", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_header_value(c.value), c.safe) << c.value;
  // Needs the explicit length of 3. The table holds C strings, where this value would end at the
  // zero byte and be checked as a plain "a".
  EXPECT_FALSE(is_safe_header_value(std::string("a\0b", 3)));
}

}  // namespace

namespace {

TEST(UploadArguments, CamelCaseKeysAndOptionalCredentials) {
  // A complete request. The cases further down copy it and change what they test, so a refusal can
  // be traced to that change.
  Json args = {{"path", "/p.wav"},         {"uploadUrl", "https://u"}, {"completionUrl", "https://c"},
               {"completionToken", "ct"},  {"jobId", "j"},             {"mimeType", "audio/wav"},
               {"uploadToken", "ut"},      {"storagePath", "u/p.wav"}};
  auto full = read_meeting_upload_request(args);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->path, "/p.wav");
  EXPECT_EQ(full->upload_url, "https://u");
  EXPECT_EQ(full->completion_url, "https://c");
  EXPECT_EQ(full->completion_token, "ct");
  EXPECT_EQ(full->job_id, "j");
  EXPECT_EQ(full->mime_type, "audio/wav");
  EXPECT_EQ(full->upload_token, "ut");
  EXPECT_EQ(full->storage_path, "u/p.wav");

  // For the two optional credentials, an explicit null and an absent key mean the same: the
  // request is read and the field stays empty.
  Json without = args;
  without["uploadToken"] = nullptr;
  without.erase("storagePath");
  auto optional = read_meeting_upload_request(without);
  ASSERT_TRUE(optional);
  EXPECT_FALSE(optional->upload_token);
  EXPECT_FALSE(optional->storage_path);

  for (const char* key : {"path", "uploadUrl", "completionUrl", "completionToken", "jobId", "mimeType"}) {
    Json missing = args;
    missing.erase(key);
    auto refused = read_meeting_upload_request(missing);
    ASSERT_FALSE(refused) << key;
    // The message has to contain the missing key, so that the caller can tell which of the six
    // required arguments was left out.
    EXPECT_NE(refused.error().find(key), std::string::npos) << refused.error();
  }
  // Optional doesn't mean lenient: a number where text belongs refuses the whole request and isn't
  // treated as absent.
  Json mistyped = args;
  mistyped["storagePath"] = 5;
  EXPECT_FALSE(read_meeting_upload_request(mistyped));
}

}  // namespace
