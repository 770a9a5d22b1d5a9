// The meeting upload against real peers on 127.0.0.1 over TLS: a backend that takes the signed PUT and
// the completion, two tus servers (@tus/server with @tus/file-store) and a fault proxy in front of
// them (tools/upload-rigs/rig.mjs), trusted through a certificate authority made for the run.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "common/base64.h"
#include "audio_upload/audio_upload.h"
#include "audio_upload/curl_https_client.h"
#include "../meeting_upload/test_support.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;
using namespace parlune;
using namespace parlune::upload;
using upload_test::capture_stderr;

namespace {

// run() searches the log and the error text for these three values, so each must be a text that
// could not turn up there by chance. The last one is also handed to the rig as the signature its
// storage accepts.
constexpr const char* kSignedSecret = "SIGNEDSECRET42";
constexpr const char* kJobToken = "job-token-SECRET77";
constexpr const char* kTusToken = "tus-signature-SECRET99";
// 6 MiB, or 6 * 1,048,576 bytes. It is both the largest file that still goes by PUT and the body
// length expected of each full PATCH.
constexpr uint64_t kPeerChunk = 6'291'456;
// 12,682,912 bytes: two full chunks and a last one of 100,000, so a transfer without faults takes
// exactly three PATCH requests.
constexpr uint64_t kThreeChunks = 2 * kPeerChunk + 100'000;

// The order of the members matters: dir is initialised from temp, and since members are destroyed
// in reverse, process goes before the folder that holds its certificate, store and logs. A control
// port of 0 means that the rig never reported its ports.
struct Rig {
  parlune::test::TempFolder temp{"parlune-upload-rig"};
  fs::path dir = temp.path();
  parlune::test::ChildProcess process;
  int backend = 0, storage = 0, control = 0;
};
// Shared by the whole suite, because starting the peers is slow compared with a test. It is set in
// SetUpTestSuite and null again after TearDownTestSuite; tests stay independent because run()
// resets the peers first.
Rig* rig = nullptr;

// curl may deliver one body in several calls, so the data is appended. Returning any other number
// than the bytes received would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Plain HTTP to the rig's control port.
Json control(const std::string& path, const Json& body = nullptr) {
  CURL* h = curl_easy_init();
  std::string out;
  const std::string url = "http://127.0.0.1:" + std::to_string(rig->control) + path;
  const std::string text = body.is_null() ? std::string() : body.dump();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // A null body leaves the request a GET; setting this option turns it into a POST. curl keeps the
  // pointer and does not copy the text, so text must stay alive until the transfer has run.
  if (!body.is_null()) curl_easy_setopt(h, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) throw std::runtime_error("control request failed");
  return Json::parse(out);
}

std::string sha256_of(const fs::path& path) {
  std::string out;
  upload_test::run_program({"sha256sum", path.string()}, &out);
  // sha256sum prints the 64 hex digits first and the file name after them; the name is cut off
  // here.
  return out.substr(0, 64);
}

// Fills the file from a seeded generator, so the same size and seed give the same bytes. Random
// content makes a lost, repeated or swapped chunk change the hash, which a file of zeros would not
// show.
void write_random(const fs::path& path, uint64_t size, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<uint64_t> block(1 << 16);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  for (uint64_t left = size; left > 0;) {
    for (auto& v : block) v = gen();
    // The block holds 65,536 words, or 524,288 bytes, and the last write is cut to what is left.
    // For 12,682,912 bytes that is 24 full blocks and then 100,000 bytes.
    const size_t n = std::min<uint64_t>(left, block.size() * 8);
    std::fwrite(block.data(), 1, n, f);
    left -= n;
  }
  std::fclose(f);
}

std::vector<std::string> header_names(const Json& headers) {
  std::vector<std::string> names;
  // The peers record headers as an array of name and value pairs, which keeps the order and the
  // spelling in which they were sent.
  for (const auto& pair : headers) names.push_back(pair[0].get<std::string>());
  return names;
}
// Only the recorded name is lowered before the comparison, so callers must pass name in lower
// case. The first match wins, and nullopt means that the header was not sent.
std::optional<std::string> header(const Json& headers, std::string_view name) {
  for (const auto& pair : headers) {
    std::string n = pair[0];
    std::transform(n.begin(), n.end(), n.begin(), ::tolower);
    if (n == name) return pair[1].get<std::string>();
  }
  return std::nullopt;
}
// The given names in the order they were sent (others left out).
std::vector<std::string> ordered(const Json& headers, const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  for (const auto& name : header_names(headers)) {
    // The comparison is case-sensitive and keeps repeats, so a test that compares the result with
    // its full list checks spelling, order and that no wanted header was sent twice.
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) out.push_back(name);
  }
  return out;
}

// Everything one upload call left behind: its answer, what it wrote to stderr, the peers' own
// record, and the pauses it asked for in milliseconds.
struct Outcome {
  CommandResult answer;
  std::string log;
  Json record;  // what the peers saw
  std::vector<long> pauses;
  // Filters one peer's requests by method and keeps the order of the record. The side must be a
  // key of the record: backend for the signed PUT and the completion, proxy for the resumable
  // requests.
  std::vector<Json> requests(const char* side, const char* method) const {
    std::vector<Json> out;
    for (const auto& r : record[side]) {
      if (r["method"] == method) out.push_back(r);
    }
    return out;
  }
  size_t count(const char* side, const char* method) const { return requests(side, method).size(); }
};

class UploadPeers : public ::testing::Test {
 protected:
  // The steps build on each other: the certificate must exist before the rig is started with it,
  // and the ports are known once the rig has written them. A failed assertion leaves this function
  // early with control still at 0, which SetUp then reports for each test.
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    init_upload_client();
    rig = new Rig;
    const fs::path key = rig->dir / "key.pem", cert = rig->dir / "cert.pem";
    ASSERT_EQ(upload_test::run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
                                        cert.string(), "-days", "2", "-subj", "/CN=localhost", "-addext",
                                        "subjectAltName=DNS:localhost,IP:127.0.0.1"}),
              0);
    fs::create_directories(rig->dir / "store");
    const fs::path script = fs::path(PARLUNE_SOURCE_DIR) / "tools" / "upload-rigs" / "rig.mjs";
    const fs::path ready = rig->dir / "ready.json";
    parlune::test::ChildOptions options;
    // The rig's standard output goes to ready.json, where its ports are read from, and its
    // standard error to rig.log, which is printed if the start fails.
    options.files = {{1, ready.string()}, {2, (rig->dir / "rig.log").string()}};
    rig->process = parlune::test::ChildProcess({"node", script.string(), "--cert", cert.string(), "--key", key.string(),
                                                "--store", (rig->dir / "store").string(), "--token", kTusToken},
                                               options);
    ASSERT_TRUE(rig->process.started());
    // The file may be seen while it is still being written. A line break shows that the line with
    // the ports is complete and can be parsed.
    parlune::test::wait_until(
        [] { return upload_test::read_file(rig->dir / "ready.json").find('\n') != std::string::npos; },
        parlune::test::kHangCeiling, std::chrono::milliseconds(50));
    // If the wait ran out, the ports stay 0 and the assertion below fails with the rig's log
    // instead of a parse error.
    if (const std::string text = upload_test::read_file(ready); text.find('\n') != std::string::npos) {
      const Json ports = Json::parse(text);
      rig->backend = ports["backend"];
      rig->storage = ports["storage"];
      rig->control = ports["control"];
    }
    ASSERT_NE(rig->control, 0) << upload_test::read_file(rig->dir / "rig.log");
  }
  static void TearDownTestSuite() {
    delete rig;
    rig = nullptr;
  }

  // Gives each test its own recovery folder and a valid request for a file of 1,000 bytes. Both
  // resumable credentials are filled in, so it is the size alone that keeps this request on the
  // PUT route; tests change just the field they are about.
  void SetUp() override {
    ASSERT_NE(rig->control, 0);
    folder = root / "meeting-recovery";
    fs::create_directories(folder);
    request.path = (folder / "0b9f3c1e-5d1a-4c1e-9a55-2f1f0c6b7a10.wav").string();
    request.upload_url = "https://localhost:" + std::to_string(rig->backend) +
                         "/storage/v1/object/upload/sign/transcription-audio/u/job.wav?token=" + kSignedSecret;
    request.completion_url = "https://localhost:" + std::to_string(rig->backend) + "/functions/v1/submit-transcription";
    request.completion_token = kJobToken;
    request.job_id = "job-123";
    request.mime_type = "audio/wav";
    request.upload_token = kTusToken;
    request.storage_path = "u/job.wav";
    upload_test::write_sparse(request.path, 1'000, "small recording");
  }
  // The pause callback keeps the pointer, so the vector must outlive the upload call. run() passes
  // the one in its own Outcome and uses the settings within that call.
  UploadSettings settings(std::vector<long>* pauses) const {
    UploadSettings s;
    s.backend = {"localhost", static_cast<uint16_t>(rig->backend)};
    s.storage = {"127.0.0.1", static_cast<uint16_t>(rig->storage)};
    s.test_ca_file = (rig->dir / "cert.pem").string();
    s.pause = [pauses](std::chrono::milliseconds ms) {
      pauses->push_back(static_cast<long>(ms.count()));
      // Long enough for the store to settle after a cut connection; the real lengths are recorded.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    return s;
  }

  // Plays one upload against the peers. The reset comes first, so that request counts, scripted
  // answers and stored uploads start afresh even when a test calls this several times; the record
  // is fetched after the upload has returned. The checks for secrets apply to every scenario,
  // successful or not.
  Outcome run(const Json& script, const CompressedPartCheck& import_check = {}) {
    control("/reset", script);
    Outcome r;
    r.log = capture_stderr([&] {
      r.answer = upload_meeting_audio(Result<fs::path>(folder), request, settings(&r.pauses), import_check);
    });
    r.record = control("/log");
    // No signed address, token or upload location ever reaches the log or an error text.
    for (const std::string& text : {r.log, r.answer ? std::string() : r.answer.error()}) {
      for (const char* secret : {kSignedSecret, kJobToken, kTusToken, "/storage/v1/upload/resumable/",
                                 "/storage/v1/object/upload/sign"}) {
        // An expectation and not an assertion, so one leak does not hide another, and the caller
        // still gets its Outcome.
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in: " << text;
      }
    }
    return r;
  }

  // The file arrived whole by PUT (and not by tus), or by tus (and not by PUT); then one completion.
  void expect_route(const Outcome& r, const char* route, const fs::path& file) {
    // A failed assertion leaves just this helper, not the test that called it. The error and the
    // log are printed here because the checks below need a successful answer.
    ASSERT_TRUE(r.answer) << r.answer.error() << "\n" << r.log;
    const std::string sha = sha256_of(file);
    if (std::string_view(route) == "put") {
      const auto puts = r.requests("backend", "PUT");
      ASSERT_GE(puts.size(), 1u);
      // Earlier PUTs may have been refused or cut by the script, so the last one is the one that
      // must hold the whole file.
      EXPECT_EQ(puts.back()["bytes"], fs::file_size(file));
      EXPECT_EQ(puts.back()["sha256"], sha);
    } else {
      EXPECT_EQ(r.count("backend", "PUT"), 0u);
      bool found = false;
      for (const auto& u : r.record["uploads"]) {
        // One upload must have both the full length and the right hash. Length alone would accept
        // chunks stored in the wrong order.
        if (u["offset"] == fs::file_size(file) && u["sha256"] == sha) found = true;
      }
      EXPECT_TRUE(found) << r.record["uploads"].dump();
    }
    EXPECT_EQ(r.count("backend", "POST"), 1u);
  }

  // Uses the size as the seed, so a test gets the same content in each run, and points the request
  // at the new file. The hash is taken later from the file itself, so a test may resize it in
  // between.
  fs::path big_file(uint64_t size) {
    const fs::path path = folder / "5a1e2f3c-0000-4000-8000-00000000b16f.wav";
    write_random(path, size, size);
    request.path = path.string();
    return path;
  }

  parlune::test::TempFolder temp{"parlune-upload"};
  fs::path root = temp.path(), folder;
  MeetingUploadRequest request;
};

TEST_F(UploadPeers, SmallFileGoesByOnePutThenOneCompletion) {
  Outcome r = run(Json::object());
  expect_route(r, "put", request.path);
  // Success carries no value: the answer is a JSON null.
  EXPECT_TRUE(r.answer->is_null());
  const Json put = r.requests("backend", "PUT")[0];
  EXPECT_EQ(ordered(put["headers"], {"Content-Type", "Content-Length", "Cache-Control", "x-upsert"}),
            (std::vector<std::string>{"Content-Type", "Content-Length", "Cache-Control", "x-upsert"}));
  EXPECT_EQ(header(put["headers"], "content-type"), "audio/wav");
  EXPECT_EQ(header(put["headers"], "content-length"), "1000");
  EXPECT_EQ(header(put["headers"], "cache-control"), "no-cache");
  EXPECT_EQ(header(put["headers"], "x-upsert"), "true");
  // curl can add this header by itself to an upload and then hold the body back until the server
  // replies, which would delay each PUT.
  EXPECT_FALSE(header(put["headers"], "expect")) << "no 100-continue wait";
  EXPECT_EQ(put["url"].get<std::string>().find("?token=" + std::string(kSignedSecret)) != std::string::npos, true);

  const Json done = r.requests("backend", "POST")[0];
  EXPECT_EQ(done["url"], "/functions/v1/submit-transcription");
  EXPECT_EQ(ordered(done["headers"], {"Content-Type", "x-parlune-job-token"}),
            (std::vector<std::string>{"Content-Type", "x-parlune-job-token"}));
  EXPECT_EQ(header(done["headers"], "content-type"), "application/json");
  EXPECT_EQ(header(done["headers"], "x-parlune-job-token"), kJobToken);
  EXPECT_EQ(done["body"], R"({"jobId":"job-123"})");
  // The request does carry a token and a storage path, so this shows that a small file does not
  // even try the resumable route.
  EXPECT_EQ(r.record["proxy"].size(), 0u);
}

// Statuses 408, 429 and the 5xx ones used here are retried, up to three attempts with pauses of
// 1,000 and 3,000 ms; 400, 403 and 413 end the upload at once. The error names the status of the
// last answer, followed by its trimmed body.
TEST_F(UploadPeers, PutAnswersAndRetries) {
  const std::string safe = " The original audio remains safe on this PC.";
  std::string accents;
  // Each character takes two bytes in UTF-8, so the two ways of counting differ: 300 characters
  // are 600 bytes, while a cut at 300 bytes would leave 150 of them.
  for (int i = 0; i < 40'000; ++i) accents += "\xC3\xA9";  // 80 KB of "é"
  std::string first300;
  for (int i = 0; i < 300; ++i) first300 += "\xC3\xA9";
  struct Case {
    const char* why;
    Json put;
    // The number of PUTs the backend must see. There is one pause fewer than attempts, as no pause
    // follows the last one.
    size_t attempts;
    std::vector<long> pauses;
    std::optional<std::string> error;  // none: success
  } cases[] = {
      {"503 three times", Json::array({{{"status", 503}}, {{"status", 503}}, {{"status", 503}}}), 3, {1000, 3000},
       "Meeting upload failed (503 Service Unavailable)." + safe},
      {"503 then success", Json::array({{{"status", 503}}}), 2, {1000}, std::nullopt},
      {"429 and 408 are retried", Json::array({{{"status", 429}}, {{"status", 408}}}), 3, {1000, 3000}, std::nullopt},
      {"400 is not retried", Json::array({{{"status", 400}, {"body", "bad request body \n"}}}), 1, {},
       "Meeting upload failed (400 Bad Request). bad request body" + safe},
      {"413 naming the maximum", Json::array({{{"status", 413}, {"body", "The object exceeded the Maximum allowed size"}}}),
       1, {},
       "Meeting upload failed (413 Payload Too Large). The object exceeded the Maximum allowed size The file is "
       "larger than the current storage limit." + safe},
      {"empty bodies", Json::array({{{"status", 500}}, {{"status", 502}}, {{"status", 504}}}), 3, {1000, 3000},
       "Meeting upload failed (504 Gateway Timeout)." + safe},
      {"a long body is cut to 300 characters", Json::array({{{"status", 403}, {"body", accents}}}), 1, {},
       "Meeting upload failed (403 Forbidden). " + first300 + safe},
      {"an answer cut in its body counts as none", Json::array({{{"kind", "close-mid-body"}}}), 2, {1000}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each scripted entry answers one PUT, and once the list is used up the backend accepts. With
    // a single 503, the second PUT therefore succeeds.
    Outcome r = run({{"put", c.put}});
    EXPECT_EQ(r.count("backend", "PUT"), c.attempts);
    EXPECT_EQ(r.pauses, c.pauses);
    if (c.error) {
      ASSERT_FALSE(r.answer);
      EXPECT_EQ(r.answer.error(), *c.error);
      EXPECT_EQ(r.count("backend", "POST"), 0u) << "no completion after a failed upload";
    } else {
      expect_route(r, "put", request.path);
    }
  }
}

TEST_F(UploadPeers, PutWithoutAnyAnswer) {
  Outcome r = run({{"put", Json::array({{{"kind", "close"}}, {{"kind", "close"}}, {{"kind", "close"}}})}});
  ASSERT_FALSE(r.answer);
  // A closed connection is retried like a 503: three attempts, and then the upload gives up
  // without a completion.
  EXPECT_EQ(r.count("backend", "PUT"), 3u);
  EXPECT_EQ(r.count("backend", "POST"), 0u);
  EXPECT_TRUE(r.answer.error().ends_with(". The original audio remains safe on this PC.") ||
              r.answer.error().ends_with(" The original audio remains safe on this PC."))
      << r.answer.error();
  EXPECT_FALSE(r.answer.error().starts_with(" The original")) << "the client's own text comes first";
  EXPECT_EQ(r.answer.error().find("localhost:" + std::to_string(rig->backend) + "/storage"), std::string::npos);
}

TEST_F(UploadPeers, ZeroByteFile) {
  // An empty recording is not refused: it takes the normal route, with a PUT of length 0 followed
  // by the completion.
  upload_test::write_sparse(request.path, 0);
  Outcome r = run(Json::object());
  expect_route(r, "put", request.path);
  EXPECT_EQ(header(r.requests("backend", "PUT")[0]["headers"], "content-length"), "0");
}

// The code in the error text comes from the error field of a JSON answer if it is a string, such
// as job_taken. A number in that field or a body that is not JSON gives submit_failed.
TEST_F(UploadPeers, CompletionAnswers) {
  struct Case {
    Json completion;
    std::string error;
  } cases[] = {
      {Json::array({{{"status", 409}, {"body", R"({"error":"job_taken"})"}, {"type", "application/json"}}}),
       "Meeting transcription could not start (409 Conflict, job_taken). Your original recording is saved on this "
       "device; retry."},
      {Json::array({{{"status", 409}, {"body", R"({"error":5})"}}}),
       "Meeting transcription could not start (409 Conflict, submit_failed). Your original recording is saved on this "
       "device; retry."},
      {Json::array({{{"status", 500}, {"body", "<html>oops</html>"}}}),
       "Meeting transcription could not start (500 Internal Server Error, submit_failed). Your original recording is "
       "saved on this device; retry."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Outcome r = run({{"completion", c.completion}});
    ASSERT_FALSE(r.answer);
    EXPECT_EQ(r.answer.error(), c.error);
    EXPECT_EQ(r.count("backend", "PUT"), 1u);
    // Even a 500 is not retried here, unlike for the PUT: the completion is sent once, and the
    // stored file is not sent again.
    EXPECT_EQ(r.count("backend", "POST"), 1u);
  }
  // Without an answer: the client's text, one attempt (not even the client's own resend on a reused
  // connection), and the upload is not repeated.
  Outcome r = run({{"completion", Json::array({{{"kind", "close"}}})}});
  ASSERT_FALSE(r.answer);
  EXPECT_FALSE(r.answer.error().empty());
  EXPECT_EQ(r.count("backend", "PUT"), 1u);
  EXPECT_EQ(r.count("backend", "POST"), 1u);
}

// Each case spoils one field of a valid request. The refusal must come before any network traffic,
// so the error text and an empty record on both peers are checked together.
TEST_F(UploadPeers, RefusedRequestsSendNothing) {
  const std::string invalid = "Parlune refused an invalid upload request.";
  struct Case {
    std::function<void(MeetingUploadRequest&)> change;
    std::string error;
  } cases[] = {
      {[](auto& q) { q.mime_type = "audio/wav\r\nX-Evil: 1"; }, invalid},
      {[](auto& q) { q.completion_token = "abc\ndef"; }, invalid},
      {[](auto& q) { q.upload_url = "https://localhost:1/storage/v1/object/upload/sign/x"; },
       "Parlune refused an untrusted upload URL."},
      {[](auto& q) { q.completion_url = "nonsense"; }, "Invalid completion URL."},
      {[&](auto& q) { q.path = (root / "elsewhere.wav").string(); },
       "Parlune refused an audio path outside its recovery folder."},
      {[&](auto& q) { q.path = (folder / "gone.wav").string(); },
       "The local recording file is missing. You can delete this recovery card."},
  };
  // This file has to exist, so that it is refused for where it lies and not for being missing. The
  // file gone.wav is the opposite case: inside the folder, but never created.
  upload_test::write_sparse(root / "elsewhere.wav", 10);
  const MeetingUploadRequest original = request;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // The changes are made to the fixture's own request, so it is restored first; otherwise the
    // faults of earlier cases would add up.
    request = original;
    c.change(request);
    Outcome r = run(Json::object());
    ASSERT_FALSE(r.answer);
    EXPECT_EQ(r.answer.error(), c.error);
    EXPECT_EQ(r.record["backend"].size() + r.record["proxy"].size(), 0u);
  }
}

TEST_F(UploadPeers, FinishedImportPartsAreAccepted) {
  const fs::path part = root / "audio-import" / "compressed.part1.ogg";
  fs::create_directories(part.parent_path());
  upload_test::write_sparse(part, 2'000, "OggS");
  // The extra dot names the same file in another spelling. The check must be asked about the path
  // without it, or a comparison of paths could be misled by how the caller wrote it.
  request.path = (root / "audio-import" / "." / "compressed.part1.ogg").string();
  request.mime_type = "audio/ogg";
  std::vector<fs::path> asked;
  // The part lies outside the recovery folder, which would be refused without this check. Its yes
  // is what lets the file through, and asked shows that it was consulted exactly once.
  Outcome r = run(Json::object(), [&](const fs::path& p) {
    asked.push_back(p);
    return p.filename() == "compressed.part1.ogg";
  });
  expect_route(r, "put", part);
  EXPECT_EQ(asked, std::vector<fs::path>{part}) << "the check gets the canonical path";
}

// The route depends on the size and on both credentials: 6,291,456 bytes go by PUT and 6,291,457
// by tus. A missing or malformed token or storage path is no error; the file then goes by PUT,
// without any resumable request.
TEST_F(UploadPeers, ResumableCredentialsDecideTheRoute) {
  const fs::path file = big_file(kPeerChunk + 1);
  const MeetingUploadRequest original = request;
  struct Case {
    const char* why;
    uint64_t size;
    std::function<void(MeetingUploadRequest&)> change;
    const char* route;
  } cases[] = {
      {"one byte over 6 MiB", kPeerChunk + 1, [](auto&) {}, "tus"},
      {"exactly 6 MiB", kPeerChunk, [](auto&) {}, "put"},
      {"no storage path", kPeerChunk + 1, [](auto& q) { q.storage_path.reset(); }, "put"},
      {"no upload token", kPeerChunk + 1, [](auto& q) { q.upload_token.reset(); }, "put"},
      {"storage path with ..", kPeerChunk + 1, [](auto& q) { q.storage_path = "u/../x.wav"; }, "put"},
      {"storage path from /", kPeerChunk + 1, [](auto& q) { q.storage_path = "/u/x.wav"; }, "put"},
      {"empty storage path", kPeerChunk + 1, [](auto& q) { q.storage_path = ""; }, "put"},
      {"storage path of 1,025 bytes", kPeerChunk + 1, [](auto& q) { q.storage_path = std::string(1025, 'a'); }, "put"},
      {"upload token of 8,193 bytes", kPeerChunk + 1, [](auto& q) { q.upload_token = std::string(8193, 'a'); }, "put"},
      {"upload token with a line break", kPeerChunk + 1, [](auto& q) { q.upload_token = "a\r\nb"; }, "put"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ::truncate(file.c_str(), static_cast<off_t>(c.size));
    request = original;
    c.change(request);
    Outcome r = run(Json::object());
    // The exact 6 MiB case cuts off the last byte, and the next case grows the file again with a
    // zero. The hash is therefore taken from the file as it is now and not from what big_file
    // wrote.
    expect_route(r, c.route, file);
    if (std::string_view(c.route) == "put") {
      EXPECT_EQ(r.record["proxy"].size(), 0u) << "no resumable request may be sent";
    }
  }
}

TEST_F(UploadPeers, TwentyMegabytesArriveWholeByTus) {
  const fs::path file = big_file(20'000'000);
  // The server may name the new upload by a full address or by a path alone, and both must lead to
  // the same transfer.
  for (bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative Location" : "absolute Location");
    Outcome r = run({{"relative", relative}});
    expect_route(r, "tus", file);
    const auto creation = r.requests("proxy", "POST");
    ASSERT_EQ(creation.size(), 1u);
    EXPECT_EQ(creation[0]["url"], "/storage/v1/upload/resumable");
    EXPECT_EQ(ordered(creation[0]["headers"], {"Tus-Resumable", "Upload-Length", "Upload-Metadata", "x-signature", "x-upsert"}),
              (std::vector<std::string>{"Tus-Resumable", "Upload-Length", "Upload-Metadata", "x-signature", "x-upsert"}));
    EXPECT_EQ(header(creation[0]["headers"], "upload-length"), "20000000");
    // Each entry is a key, a space and the value in base64, and entries are joined by commas. The
    // comparison is with the whole text, so a changed order of the keys fails too.
    EXPECT_EQ(header(creation[0]["headers"], "upload-metadata"),
              "bucketName " + base64::encode("transcription-audio") + ",objectName " + base64::encode("u/job.wav") +
                  ",contentType " + base64::encode("audio/wav") + ",cacheControl " + base64::encode("3600"));
    std::vector<uint64_t> bodies;
    for (const auto& p : r.requests("proxy", "PATCH")) {
      bodies.push_back(p["bytes"]);
      EXPECT_EQ(ordered(p["headers"], {"Tus-Resumable", "Upload-Offset", "Content-Type", "x-signature"}),
                (std::vector<std::string>{"Tus-Resumable", "Upload-Offset", "Content-Type", "x-signature"}));
      EXPECT_EQ(header(p["headers"], "content-type"), "application/offset+octet-stream");
    }
    // Three full chunks make 18,874,368 bytes, which leaves 1,125,632 for the fourth. The order of
    // the bodies counts as well.
    EXPECT_EQ(bodies, (std::vector<uint64_t>{kPeerChunk, kPeerChunk, kPeerChunk, 20'000'000 - 3 * kPeerChunk}));
    const Json& stored = r.record["uploads"][0];
    EXPECT_EQ(stored["metadata"]["bucketName"], "transcription-audio");
    EXPECT_EQ(stored["metadata"]["objectName"], "u/job.wav");
    EXPECT_EQ(stored["metadata"]["contentType"], "audio/wav");
    EXPECT_EQ(stored["metadata"]["cacheControl"], "3600");
  }
}

// Each case injects faults between the client and a real tus server. Failures that can be resumed
// cost a pause, a HEAD and perhaps another PATCH; an offset or a Location that cannot be right
// ends the resumable attempt, and the whole file goes by PUT. Either way the file must arrive
// intact with one completion.
TEST_F(UploadPeers, ResumableFaults) {
  const fs::path file = big_file(kThreeChunks);
  const std::string size = std::to_string(kThreeChunks);
  const std::string beyond = std::to_string(kThreeChunks + 1);
  // The storage's real address, so that the bad Locations below differ from a good one in a single
  // point: the host, the scheme or the path.
  const std::string store = "127.0.0.1:" + std::to_string(rig->storage);
  // Builds one rule for the proxy: the action hits the nth request of that method, counted from 1.
  // The keys of extra are merged in as the action's own parameters.
  auto fault = [](const char* method, int nth, const char* action, Json extra = Json::object()) {
    Json f = {{"method", method}, {"nth", nth}, {"action", action}};
    for (auto& [k, v] : extra.items()) f[k] = v;
    return f;
  };
  auto status = [&](const char* method, int nth, int code) { return fault(method, nth, "status", {{"status", code}}); };
  auto offset = [&](const char* method, int nth, const std::string& value) {
    return fault(method, nth, "rewrite-offset", {{"value", value}});
  };
  auto location = [&](const std::string& value) { return fault("POST", 1, "rewrite-location", {{"value", value}}); };
  struct Case {
    const char* why;
    Json faults;
    const char* route;
    // No value means that the pauses are not checked, whereas an empty list demands that there
    // were none. Five failed attempts give 750, 2,000, 5,000 and 10,000 ms, and the fifth failure
    // falls back to PUT without waiting.
    std::optional<std::vector<long>> pauses;
    // Tells a resent chunk from a resumed one. After a 503 on the first chunk it is sent again,
    // which makes four. After a lost answer to the second, the HEAD already reports 12,582,912, so
    // just the last chunk follows and the count stays at three.
    std::optional<size_t> patches;
  } cases[] = {
      {"no fault", Json::array(), "tus", std::vector<long>{}, 3},
      {"503 on a chunk, HEAD at the current offset, PATCH again", Json::array({status("PATCH", 1, 503)}), "tus",
       std::vector<long>{750}, 4},
      {"409 offset mismatch, then resumed", Json::array({fault("PATCH", 2, "offset-mismatch")}), "tus",
       std::vector<long>{750}, 4},
      {"lost 204: the HEAD shows the chunk's end", Json::array({fault("PATCH", 2, "swallow")}), "tus",
       std::vector<long>{750}, 3},
      {"connection dropped in the middle of a chunk", Json::array({fault("PATCH", 1, "cut", {{"afterBytes", 1'048'576}})}),
       "put", std::nullopt, std::nullopt},
      {"answered offset moves backwards", Json::array({offset("PATCH", 2, "0")}), "put", std::nullopt, 2},
      {"answered offset does not move", Json::array({offset("PATCH", 2, std::to_string(kPeerChunk))}), "put", std::nullopt, 2},
      {"answered offset beyond the length", Json::array({offset("PATCH", 1, beyond)}), "put", std::nullopt, 1},
      {"answered offset not a number: the chunk's end", Json::array({offset("PATCH", 1, "12abc")}), "tus",
       std::vector<long>{}, 3},
      {"HEAD offset not a number is ignored", Json::array({status("PATCH", 1, 503), offset("HEAD", 1, "x")}), "tus",
       std::vector<long>{750}, 4},
      {"HEAD offset beyond the length", Json::array({status("PATCH", 1, 503), offset("HEAD", 1, beyond)}), "put",
       std::vector<long>{750}, 1},
      {"HEAD offset inside the chunk", Json::array({status("PATCH", 1, 503), offset("HEAD", 1, "5")}), "put",
       std::vector<long>{750}, 1},
      {"five failed attempts",
       Json::array({status("PATCH", 1, 503), status("PATCH", 2, 500), status("PATCH", 3, 502), status("PATCH", 4, 503),
                    status("PATCH", 5, 429)}),
       "put", std::vector<long>{750, 2000, 5000, 10000}, 5},
      {"creation refused", Json::array({status("POST", 1, 500)}), "put", std::vector<long>{}, 0},
      {"Location on another host", Json::array({location("https://evil.invalid:" + std::to_string(rig->storage) +
                                                         "/storage/v1/upload/resumable/{id}")}),
       "put", std::vector<long>{}, 0},
      {"Location over http", Json::array({location("http://" + store + "/storage/v1/upload/resumable/{id}")}), "put",
       std::vector<long>{}, 0},
      {"Location under another path", Json::array({location("https://" + store + "/storage/v1/other/{id}")}), "put",
       std::vector<long>{}, 0},
      {"relative Location", Json::array({location("/storage/v1/upload/resumable/{id}")}), "tus", std::vector<long>{}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Outcome r = run({{"faults", c.faults}});
    expect_route(r, c.route, file);
    if (c.pauses) {
      EXPECT_EQ(r.pauses, *c.pauses);
    }
    if (c.patches) {
      EXPECT_EQ(r.count("proxy", "PATCH"), *c.patches);
    }
    for (const auto& p : r.requests("proxy", "PATCH")) {
      // The real store refuses a wrong offset itself.
      if (p["fault"] == "offset-mismatch") {
        EXPECT_EQ(p["status"], 409);
      }
      // Bodies the proxy or the store cut short are left out.
      if (p["fault"] == "cut" || p["fault"] == "offset-mismatch") continue;
      const uint64_t at = std::stoull(*header(p["headers"], "upload-offset"));
      // The expected length follows from the offset the request named: at 12,582,912 it is the
      // smaller of 6,291,456 and the 100,000 bytes left. A retry must therefore send its chunk
      // whole again.
      EXPECT_EQ(p["bytes"], std::min(kPeerChunk, kThreeChunks - at)) << "whole chunks only";
    }
    if (std::string_view(c.route) == "put") {
      // The fallback must leave a trace in the log, since the upload still succeeds and the user
      // sees no error.
      EXPECT_NE(r.log.find("[Parlune] Resumable upload stopped, sending the whole file instead: "), std::string::npos);
    }
  }
  // A wrong signature is refused by the storage at creation.
  request.upload_token = "not-the-signature";
  Outcome r = run(Json::object());
  // The refused signature concerns the storage alone. The signed PUT does not use it, so the file
  // still arrives.
  expect_route(r, "put", file);
  EXPECT_EQ(r.requests("proxy", "POST")[0]["status"], 401);
}

// A server that claims more than was sent, or holds the offset still, never leads to a completion: the
// resumable attempt stops and, with the signed PUT refused too, the command fails and keeps the file.
TEST_F(UploadPeers, OffsetsBeyondWhatWasSentNeverComplete) {
  const fs::path file = big_file(kThreeChunks);
  const std::string sha = sha256_of(file);
  const std::string whole = std::to_string(kThreeChunks);
  auto fault = [](const char* method, int nth, const char* action, Json extra = Json::object()) {
    Json f = {{"method", method}, {"nth", nth}, {"action", action}};
    for (auto& [k, v] : extra.items()) f[k] = v;
    return f;
  };
  auto offset = [&](const char* method, int nth, const std::string& value) {
    return fault(method, nth, "rewrite-offset", {{"value", value}});
  };
  struct Case {
    const char* why;
    // Each lie is about progress: after one chunk 6,291,456 bytes were sent, so an answer of
    // 6,291,457 or of 12,682,912 claims bytes that never left the client. In the last case the
    // second PATCH is answered with the offset it started from.
    Json faults;
    size_t patches;
  } cases[] = {
      {"a PATCH answer names the whole size after one chunk", Json::array({offset("PATCH", 1, whole)}), 1},
      {"a HEAD after a 503 names the whole size",
       Json::array({fault("PATCH", 1, "status", {{"status", 503}}), offset("HEAD", 1, whole)}), 1},
      {"a PATCH answer names one byte past the chunk", Json::array({offset("PATCH", 1, std::to_string(kPeerChunk + 1))}), 1},
      {"the server keeps the offset where it was", Json::array({offset("PATCH", 2, std::to_string(kPeerChunk))}), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The signed PUT is refused as well, so a completion could come only from believing the false
    // offset. A 403 is not retried, which is why exactly one PUT is expected below.
    Outcome r = run({{"faults", c.faults}, {"put", Json::array({{{"status", 403}}})}});
    ASSERT_FALSE(r.answer);
    EXPECT_EQ(r.answer.error(), "Meeting upload failed (403 Forbidden). The original audio remains safe on this PC.");
    EXPECT_EQ(r.count("proxy", "PATCH"), c.patches);
    EXPECT_EQ(r.count("backend", "PUT"), 1u);
    EXPECT_EQ(r.count("backend", "POST"), 0u) << "no completion";
    EXPECT_NE(r.log.find("[Parlune] Resumable upload stopped, sending the whole file instead: "), std::string::npos);
    // The store's own count shows that the claimed size was false: no upload reached the full
    // length.
    for (const auto& u : r.record["uploads"]) EXPECT_LT(u["offset"].get<uint64_t>(), kThreeChunks) << "stored in part";
    ASSERT_TRUE(fs::exists(file));
    // After both routes have failed, the recording on disk is the only whole copy, so it must
    // still be there and unchanged.
    EXPECT_EQ(sha256_of(file), sha);
  }
}

// Reading the whole file would add its size to the peak; streaming keeps it near a few buffers.
TEST_F(UploadPeers, MemoryStaysFlatForA500MegabyteFile) {
  const fs::path file = folder / "5a1e2f3c-0000-4000-8000-0000000f1a70.wav";
  upload_test::write_sparse(file, 500'000'000, "RIFF");
  request.path = file.string();
  // Without the token the file goes by a single PUT, the route where the body is the whole file
  // and buffering it would cost most.
  request.upload_token.reset();
  auto peak_kb = [] {
    const std::string status = upload_test::read_file("/proc/self/status");
    // VmHWM is the largest resident size this process has reached so far, in kB. The 6 skips the
    // label, and stoull skips the blanks after it and stops at the unit. The peers run in a
    // process of their own and do not count.
    const auto at = status.find("VmHWM:");
    return std::stoull(status.substr(at + 6));
  };
  const uint64_t before = peak_kb();
  Outcome r = run(Json::object());
  ASSERT_TRUE(r.answer) << r.answer.error();
  const uint64_t after = peak_kb();
  EXPECT_EQ(r.requests("backend", "PUT")[0]["bytes"], 500'000'000u);
  // The limit is 65,536 kB, while holding the file in memory would take about 488,000 kB. The mark
  // never falls, so the difference is the growth beyond the highest point before the upload.
  EXPECT_LT(after - before, 64u * 1024) << "peak grew by " << (after - before) << " kB";
}

}  // namespace
