// libcurl against the fake backend over TLS: the signed PUT of a file streamed in 4 KiB reads, the
// completion call, and a tus 1.0.0 upload (creation, PATCH, HEAD) in chunks of at most 6 MiB, with
// both forms of the Location answer.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "support/fake_backend_process.h"

namespace {

using nlohmann::json;
using parlune::test::FakeBackendProcess;
namespace fs = std::filesystem;

constexpr size_t kChunk = 6 * 1024 * 1024;

struct Response {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased

  std::string header(const std::string& name) const {
    for (auto& [k, v] : headers)
      if (k == name) return v;
    return "";
  }
  json parsed() const { return json::parse(body, nullptr, false); }
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;
  std::string body;           // sent as the body unless `file` is set
  std::string file;           // streamed from disk, 4 KiB per read
  bool trust_test_ca = true;
  long timeout_s = 60;
};

// libcurl callbacks: the file is read 4 KiB at a time, the body collected, headers split.
size_t read_4k(char* buf, size_t size, size_t n, void* f) {
  return fread(buf, 1, std::min<size_t>(size * n, 4096), static_cast<FILE*>(f));
}

size_t append_body(char* p, size_t s, size_t n, void* b) {
  static_cast<std::string*>(b)->append(p, s * n);
  return s * n;
}

size_t collect_header(char* p, size_t s, size_t n, void* v) {
  std::string line(p, s * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of("\r\n \t") + 1);
    static_cast<std::vector<std::pair<std::string, std::string>>*>(v)->emplace_back(name, value);
  }
  return s * n;
}

class Client {
 public:
  explicit Client(std::string ca) : ca_(std::move(ca)) {}

  Response send(const Request& r) const {
    Response out;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, r.timeout_s);
    if (r.trust_test_ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca_.c_str());
    curl_slist* list = nullptr;
    for (auto& line : r.headers) list = curl_slist_append(list, line.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    FILE* file = nullptr;
    if (!r.file.empty()) {
      file = fopen(r.file.c_str(), "rb");
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(fs::file_size(r.file)));
      curl_easy_setopt(h, CURLOPT_READDATA, file);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, read_4k);
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else if (r.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (r.method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &out.headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
    out.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    curl_slist_free_all(list);
    if (file) fclose(file);
    return out;
  }

 private:
  std::string ca_;
};

std::string sha256_hex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string random_file(const fs::path& dir, const std::string& name, size_t size) {
  std::mt19937 gen(static_cast<unsigned>(size));
  std::string data(size, '\0');
  for (auto& c : data) c = char(gen());
  auto path = (dir / name).string();
  std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
  return path;
}

struct Job {
  json answer;
  std::string session_token;
};

class FakeBackendCurl : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ASSERT_GE(sodium_init(), 0);
    dir_ = fs::temp_directory_path() / ("parlune-curl-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    for (bool relative : {false, true}) {
      std::vector<std::string> args{"--ca-dir", (dir_ / "ca").string()};
      if (relative) args.push_back("--tus-relative");
      servers_[relative] = std::make_unique<FakeBackendProcess>(PARLUNE_NODE, PARLUNE_FAKE_BACKEND_CLI, args);
    }
  }
  static void TearDownTestSuite() {
    for (auto& s : servers_) s.reset();
    fs::remove_all(dir_);
  }

  FakeBackendProcess& server() { return *servers_[GetParam()]; }
  Client client() { return Client(server().ca_file()); }

  json control(const std::string& op, const json& body) {
    auto r = client().send({.method = "POST", .url = server().url() + "/__control/" + op, .headers = {"Content-Type: application/json"}, .body = body.dump()});
    return r.parsed();
  }

  // A signed-in user and a prepared job that needs an upload.
  Job prepare(const std::string& request_id, const std::string& mime) {
    auto user = control("user", json::object());
    std::string token = user["session"]["access_token"];
    json body = {{"requestId", request_id}, {"language", "auto"}, {"smartNotesLanguage", "auto"}, {"desktopOnly", false},
                 {"durationSeconds", 61.5}, {"source", "recording"}, {"mimeType", mime}, {"originalFilename", "meeting.ogg"}};
    auto r = client().send({.method = "POST", .url = server().url() + "/functions/v1/prepare-transcription",
                            .headers = {"Content-Type: application/json", "apikey: " + server().anon_key(), "Authorization: Bearer " + token},
                            .body = body.dump()});
    EXPECT_EQ(r.status, 200) << r.body;
    return {r.parsed(), token};
  }

  json object(const std::string& name) {
    char* escaped = curl_easy_escape(nullptr, name.c_str(), int(name.size()));
    auto r = client().send({.url = server().url() + "/__control/object?bucket=transcription-audio&name=" + escaped});
    curl_free(escaped);
    return r.status == 200 ? r.parsed() : json();
  }

  static inline fs::path dir_;
  static inline std::unique_ptr<FakeBackendProcess> servers_[2];
};

TEST_P(FakeBackendCurl, SignedPutStreamsTheFileAndTheCompletionSubmitsTheJob) {
  ASSERT_TRUE(server().running());
  auto job = prepare("desktop-meeting-put-" + std::to_string(GetParam()), "audio/ogg");
  auto file = random_file(dir_, "put.ogg", 300 * 1024 + 17);
  std::vector<std::string> headers{"Content-Type: audio/ogg", "Content-Length: " + std::to_string(fs::file_size(file)),
                                   "Cache-Control: no-cache", "x-upsert: true"};
  const std::string upload_url = job.answer["uploadUrl"];
  ASSERT_TRUE(upload_url.starts_with("https://127.0.0.1:"));

  // Without the test CA the peer is not trusted: TLS is really checked.
  auto untrusted = client().send({.method = "PUT", .url = upload_url, .headers = headers, .file = file, .trust_test_ca = false});
  EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION);
  auto forged = client().send({.method = "PUT", .url = upload_url.substr(0, upload_url.find("token=")) + "token=x", .headers = headers, .file = file});
  EXPECT_EQ(forged.status, 400);

  auto put = client().send({.method = "PUT", .url = upload_url, .headers = headers, .file = file});
  ASSERT_EQ(put.code, CURLE_OK);
  EXPECT_EQ(put.status, 200) << put.body;
  auto stored = object(job.answer["storagePath"]);
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored["sha256"], sha256_hex(file));
  EXPECT_EQ(stored["contentType"], "audio/ogg");
  EXPECT_EQ(stored["via"], "put");
  std::vector<std::string> names;
  for (auto& h : stored["headers"]) names.push_back(h[0]);
  auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("content-type"), at("content-length"));
  EXPECT_LT(at("content-length"), at("cache-control"));
  EXPECT_LT(at("cache-control"), at("x-upsert"));

  const std::string completion = job.answer["completionUrl"];
  auto submit = [&](const std::string& token) {
    return client().send({.method = "POST", .url = completion,
                          .headers = {"Content-Type: application/json", "x-parlune-job-token: " + token},
                          .body = json{{"jobId", job.answer["jobId"]}}.dump()});
  };
  auto wrong = submit("not-the-token");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.parsed()["error"], "unauthorized");
  EXPECT_EQ(submit(job.answer["completionToken"]).status, 200);
}

TEST_P(FakeBackendCurl, ResumableUploadInChunksWithHeadAndOffsetChecks) {
  ASSERT_TRUE(server().running());
  auto job = prepare("desktop-meeting-tus-" + std::to_string(GetParam()), "audio/wav");
  const size_t size = kChunk + 123 * 1024 + 5;
  auto file = random_file(dir_, "tus.wav", size);
  const std::string path = job.answer["storagePath"], signature = job.answer["uploadToken"];
  const std::string creation = server().url() + "/storage/v1/upload/resumable";
  auto b64 = [](const std::string& s) { return parlune::base64::encode(std::string_view(s)); };
  auto create = [&](const std::string& object_name, const std::string& sig) {
    std::string metadata = "bucketName " + b64("transcription-audio") + ",objectName " + b64(object_name) +
                           ",contentType " + b64("audio/wav") + ",cacheControl " + b64("3600");
    return client().send({.method = "POST", .url = creation,
                          .headers = {"Tus-Resumable: 1.0.0", "Upload-Length: " + std::to_string(size),
                                      "Upload-Metadata: " + metadata, "x-signature: " + sig, "x-upsert: true"}});
  };

  // Refusals: no valid signature, an object other than the signed one.
  EXPECT_EQ(create(path, "forged").status, 403);
  EXPECT_EQ(create("someone/else.wav", signature).status, 403);

  auto created = create(path, signature);
  ASSERT_EQ(created.status, 201) << created.body;
  std::string location = created.header("location");
  ASSERT_FALSE(location.empty());
  if (GetParam()) {
    EXPECT_TRUE(location.starts_with("/storage/v1/upload/resumable/")) << location;
    location = server().url() + location;
  } else {
    EXPECT_TRUE(location.starts_with(creation + "/")) << location;
  }

  std::ifstream in(file, std::ios::binary);
  auto chunk_at = [&](size_t offset) {
    std::string bytes(std::min(kChunk, size - offset), '\0');
    in.seekg(std::streamoff(offset));
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
  };
  auto patch = [&](size_t offset, const std::string& body, const std::string& type = "application/offset+octet-stream") {
    return client().send({.method = "PATCH", .url = location,
                          .headers = {"Tus-Resumable: 1.0.0", "Upload-Offset: " + std::to_string(offset), "Content-Type: " + type,
                                      "x-signature: " + signature},
                          .body = body});
  };
  auto head = [&]() {
    return client().send({.method = "HEAD", .url = location, .headers = {"Tus-Resumable: 1.0.0", "x-signature: " + signature}});
  };

  EXPECT_EQ(head().header("upload-offset"), "0");
  auto first = patch(0, chunk_at(0));
  ASSERT_EQ(first.status, 204) << first.body;
  EXPECT_EQ(first.header("upload-offset"), std::to_string(kChunk));
  EXPECT_EQ(head().header("upload-offset"), std::to_string(kChunk));
  EXPECT_EQ(patch(0, "stale").status, 409) << "an offset behind the server's";
  // @tus/server 2.4.5 refuses a wrong Content-Type as an invalid header: 400, not 415.
  EXPECT_EQ(patch(kChunk, chunk_at(kChunk), "application/octet-stream").status, 400);
  EXPECT_EQ(head().header("upload-offset"), std::to_string(kChunk)) << "the refused PATCH wrote nothing";
  EXPECT_TRUE(object(path).is_null()) << "nothing stored before the last byte";

  auto last = patch(kChunk, chunk_at(kChunk));
  ASSERT_EQ(last.status, 204) << last.body;
  EXPECT_EQ(last.header("upload-offset"), std::to_string(size));
  auto stored = object(path);
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored["sha256"], sha256_hex(file));
  EXPECT_EQ(stored["size"], size);
  EXPECT_EQ(stored["contentType"], "audio/wav");
  EXPECT_EQ(stored["via"], "tus");
}

// Faults armed through the control interface reach libcurl as the failures they stand for.
TEST_P(FakeBackendCurl, InjectedFaultsArriveAsTransportFailuresAndStatuses) {
  ASSERT_TRUE(server().running());
  auto job = prepare("desktop-meeting-faults-" + std::to_string(GetParam()), "audio/ogg");
  const std::string completion = job.answer["completionUrl"];
  struct Case {
    const char* name;
    json fault;
    CURLcode code;
    long status;
  };
  const Case cases[] = {
      {"connection closed before any answer", {{"drop", true}}, CURLE_GOT_NOTHING, 0},
      {"answer cut inside its body", {{"status", 200}, {"body", std::string(500, 'x')}, {"cutAfterBytes", 100}}, CURLE_PARTIAL_FILE, 200},
      {"service unavailable", {{"status", 503}, {"body", json{{"error", "busy"}}}}, CURLE_OK, 503},
      {"stalled past the client's time-out", {{"delayMs", 5000}}, CURLE_OPERATION_TIMEDOUT, 0},
  };
  for (const auto& c : cases) {
    json fault = c.fault;
    fault["method"] = "POST";
    fault["path"] = "/functions/v1/submit-transcription";
    control("fault", fault);
    auto r = client().send({.method = "POST", .url = completion,
                            .headers = {"Content-Type: application/json", "x-parlune-job-token: " + job.answer["completionToken"].get<std::string>()},
                            .body = json{{"jobId", job.answer["jobId"]}}.dump(), .timeout_s = 1});
    EXPECT_EQ(r.code, c.code) << c.name << ": " << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(LocationForms, FakeBackendCurl, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("RelativeLocation") : std::string("AbsoluteLocation"); });

}  // namespace
