// The upload's retry policy, resumable steps and orchestration over a scripted HTTPS client: what is
// sent, in which order, and with which pauses, without TLS peers.
#include <gtest/gtest.h>

#include "../meeting_upload/test_support.h"
#include "support/temp_folder.h"
#include "audio_upload/audio_upload.h"
#include "audio_upload/retry_policy.h"
#include "audio_upload/tus_upload.h"
#include "fake_https_client.h"

namespace fs = std::filesystem;
using namespace parlune;
using namespace parlune::upload;
using upload_test::FakeHttpsClient;
using upload_test::Fault;
using Methods = std::vector<std::string>;

namespace {

// Held as uint64_t so that it has the same type as the file sizes, which std::min requires further
// down.
constexpr uint64_t kChunk = UPLOAD_CHUNK_BYTES;

// Replaces waiting with a record of each pause in milliseconds, so retry tests finish at once and
// can compare the delays. The lambda keeps only the pointer, so the vector must outlive every use
// of these settings.
UploadSettings settings(std::vector<long>* pauses) {
  UploadSettings s;
  s.backend = {"api.example.test", 443};
  s.storage = {"store.example.test", 443};
  s.pause = [pauses](std::chrono::milliseconds ms) { pauses->push_back(static_cast<long>(ms.count())); };
  return s;
}

TEST(UploadRetry, AttemptsAndPausesOfEachPolicy) {
  using A = Attempt;
  // Some rows script more outcomes than the policy allows. In "PUT gives up after three" a success
  // waits in fourth place, yet the run ends after three attempts with pauses of 1000 and 3000:
  // there is no fourth attempt and no pause after the last failure. A stopped attempt ends the run
  // at once, also without a pause.
  struct Case {
    const char* why;
    const RetryPolicy& policy;
    std::vector<Attempt> outcomes;  // of the attempts in turn
    bool done;
    size_t attempts;
    std::vector<long> pauses;
  } cases[] = {
      {"PUT done at once", PUT_RETRY, {A::done}, true, 1, {}},
      {"PUT done at the third", PUT_RETRY, {A::failed, A::failed, A::done}, true, 3, {1000, 3000}},
      {"PUT gives up after three", PUT_RETRY, {A::failed, A::failed, A::failed, A::done}, false, 3, {1000, 3000}},
      {"PUT stopped", PUT_RETRY, {A::failed, A::stopped, A::done}, false, 2, {1000}},
      {"PATCH gives up after five", PATCH_RETRY, std::vector<Attempt>(6, A::failed), false, 5, {750, 2000, 5000, 10000}},
      {"PATCH done at the second", PATCH_RETRY, {A::failed, A::done}, true, 2, {750}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<long> pauses;
    size_t attempts = 0;
    // Attempts are numbered from 1 and must arrive without gaps, which the running count checks.
    // The number less one then picks the scripted outcome.
    const bool done = run_attempts(c.policy, settings(&pauses), [&](int n) {
      EXPECT_EQ(static_cast<size_t>(n), ++attempts);
      return c.outcomes[static_cast<size_t>(n - 1)];
    });
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(pauses, c.pauses);
  }
  // Which answers each policy tries again.
  for (long status : {408L, 429L, 500L, 503L, 599L}) EXPECT_EQ(failed_with(PUT_RETRY, status), Attempt::failed) << status;
  // Refusals that the PUT policy takes as final. 600 marks the upper end of the server errors, as
  // 599 is still tried again. The PATCH policy below differs: it retries even 400 and 409.
  for (long status : {400L, 401L, 404L, 409L, 413L, 600L}) EXPECT_EQ(failed_with(PUT_RETRY, status), Attempt::stopped) << status;
  for (long status : {400L, 409L, 503L}) EXPECT_EQ(failed_with(PATCH_RETRY, status), Attempt::failed) << status;
}

// GoogleTest builds a new fixture for each test, so each one gets its own temporary folder and can
// write a file of the size it needs.
class UploadSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    file = root / "meeting-recovery" / "5a1e2f3c-0000-4000-8000-00000000b16f.wav";
    fs::create_directories(file.parent_path());
  }
  parlune::test::TempFolder temp{"parlune-upload-steps"};
  // Members are initialised in the order they are declared, so temp has to stand before root,
  // which takes its path from it.
  fs::path root = temp.path(), file;
};

TEST_F(UploadSteps, ResumableChunksAfterFaults) {
  // Two full chunks and a rest of 1,000 bytes, so a run without faults sends three PATCH requests,
  // from offsets 0, kChunk and 2 * kChunk.
  const uint64_t size = 2 * kChunk + 1'000;
  upload_test::write_sparse(file, size, "RIFF");
  // A fault is keyed by method and by its count among requests of that method, starting at 1 and
  // including retries. After a failed PATCH a HEAD asks for the offset that the server holds. With
  // a lost answer on the first PATCH, the HEAD reports kChunk and two more PATCH requests finish
  // the file. With a 400 nothing was stored, so the first chunk goes out again and four PATCH
  // requests are needed.
  struct Case {
    const char* why;
    std::map<std::pair<std::string, int>, Fault> faults;
    bool delivered;
    Methods methods;
    std::vector<long> pauses;
  } cases[] = {
      {"no fault", {}, true, {"POST", "PATCH", "PATCH", "PATCH"}, {}},
      {"a PATCH without answer: HEAD at the same offset, the PATCH again",
       {{{"PATCH", 2}, Fault{.no_answer = true}}}, true, {"POST", "PATCH", "PATCH", "HEAD", "PATCH", "PATCH"}, {750}},
      {"a refused PATCH is tried again too", {{{"PATCH", 1}, Fault{.status = 400}}}, true,
       {"POST", "PATCH", "HEAD", "PATCH", "PATCH", "PATCH"}, {750}},
      {"a stored chunk whose answer was lost is not sent again", {{{"PATCH", 1}, Fault{.lost_answer = true}}}, true,
       {"POST", "PATCH", "HEAD", "PATCH", "PATCH"}, {750}},
      {"a HEAD without answer: the PATCH follows at the current offset",
       {{{"PATCH", 1}, Fault{.status = 503}}, {{"HEAD", 1}, Fault{.no_answer = true}}}, true,
       {"POST", "PATCH", "HEAD", "PATCH", "PATCH", "PATCH"}, {750}},
      {"five failed attempts abandon",
       {{{"PATCH", 1}, Fault{.status = 503}}, {{"PATCH", 2}, Fault{.status = 500}}, {{"PATCH", 3}, Fault{.no_answer = true}},
        {{"PATCH", 4}, Fault{.status = 502}}, {{"PATCH", 5}, Fault{.status = 429}}},
       false, {"POST", "PATCH", "HEAD", "PATCH", "HEAD", "PATCH", "HEAD", "PATCH", "HEAD", "PATCH"},
       {750, 2000, 5000, 10000}},
      {"a refused creation sends no chunk", {{{"POST", 1}, Fault{.status = 500}}}, false, {"POST"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // New for each case, since the fault counts, the sent requests and the held bytes all build up
    // in the client.
    FakeHttpsClient client;
    client.faults = c.faults;
    std::vector<long> pauses;
    // An empty result means the file was delivered. Otherwise it holds the reason for giving up,
    // hence the negation below.
    auto abandoned = upload_resumable(client, file, size, "audio/wav", "sig", "u/job.wav", settings(&pauses));
    EXPECT_EQ(!abandoned, c.delivered) << (abandoned ? abandoned->reason : "");
    EXPECT_EQ(client.methods(), c.methods);
    EXPECT_EQ(pauses, c.pauses);
    if (c.delivered) {
      EXPECT_EQ(client.held, size);
    }
    for (const auto& sent : client.sent) {
      if (sent.method == "PATCH") {
        // Holds for failed and repeated requests too. At offset 2 * kChunk the smaller value is
        // the remaining 1,000 bytes, elsewhere it is a whole chunk.
        EXPECT_EQ(sent.bytes, std::min(kChunk, size - *sent.offset)) << "whole chunks from the offset";
      }
    }
  }
}

// The command's order: a resumable attempt that fails hands over to the signed PUT, and the
// completion follows only an upload that arrived.
TEST_F(UploadSteps, CommandFallsBackToPutAndCompletesOnlyAfterAnUpload) {
  // One byte over a chunk makes the resumable route need two PATCH requests, while the PUT has to
  // carry everything in one.
  upload_test::write_sparse(file, kChunk + 1, "RIFF");
  // Both addresses lie on the backend host from settings(), and the optional upload token and
  // storage path are filled in, so the run starts with a resumable attempt.
  MeetingUploadRequest request;
  request.path = file.string();
  request.upload_url = "https://api.example.test/storage/v1/object/upload/sign/transcription-audio/u/job.wav?token=t";
  request.completion_url = "https://api.example.test/functions/v1/submit-transcription";
  request.completion_token = "job-token";
  request.job_id = "job-1";
  request.mime_type = "audio/wav";
  request.upload_token = "sig";
  request.storage_path = "u/job.wav";
  // The first POST creates the resumable upload and the second is the completion, so a fault on
  // {"POST", 2} hits the completion. A PUT answered with 400 is final under its policy, so that
  // row shows a single PUT and no completion.
  struct Case {
    const char* why;
    std::map<std::pair<std::string, int>, Fault> faults;
    Methods methods;
    std::optional<std::string> error;
  } cases[] = {
      {"resumable", {}, {"POST", "PATCH", "PATCH", "POST"}, std::nullopt},
      {"creation refused: PUT, then completion", {{{"POST", 1}, Fault{.status = 403}}}, {"POST", "PUT", "POST"},
       std::nullopt},
      {"creation and PUT refused: no completion",
       {{{"POST", 1}, Fault{.status = 403}}, {{"PUT", 1}, Fault{.status = 400}}}, {"POST", "PUT"},
       "Meeting upload failed (400 Bad Request). The original audio remains safe on this PC."},
      {"completion refused", {{{"POST", 2}, Fault{.status = 409}}}, {"POST", "PATCH", "PATCH", "POST"},
       "Meeting transcription could not start (409 Conflict, submit_failed). Your original recording is saved on "
       "this device; retry."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeHttpsClient client;
    client.faults = c.faults;
    std::vector<long> pauses;
    const auto answer = upload_meeting_audio(Result<fs::path>(file.parent_path()), request, settings(&pauses), {},
                                             [&](const UploadSettings&) -> std::unique_ptr<HttpsClient> {
                                               // The command owns and destroys the client it is
                                               // given, so it gets a wrapper. The client with the
                                               // recorded requests stays with the test and can be
                                               // inspected afterwards.
                                               return std::make_unique<upload_test::ClientOf>(client);
                                             });
    EXPECT_EQ(client.methods(), c.methods);
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.error);
    } else {
      ASSERT_TRUE(answer) << answer.error();
    }
    for (const auto& sent : client.sent) {
      if (sent.method == "PUT") {
        // The fallback starts over from the first byte and doesn't continue at an offset of the
        // abandoned resumable upload.
        EXPECT_EQ(sent.bytes, kChunk + 1) << "the whole file";
      }
    }
  }
}

}  // namespace
