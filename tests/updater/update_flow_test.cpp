// The whole update against a real HTTPS server on 127.0.0.1 (tools/update-fixture, trusted through
// the fake backend's test CA), with keys and signatures that minisign makes for the run: each row
// is one way the update can go, and checks what ended up installed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "bundles.h"
#include "keys.h"
#include "support/fake_backend_process.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "updater/install_tree.h"
#include "updater/start_probe.h"
#include "updater/texts.h"
#include "updater/updater.h"

namespace fs = std::filesystem;
using namespace parlune;
using namespace parlune::updater;
using namespace parlune::updater_test;

namespace {

constexpr const char* kOld = "0.4.33";
constexpr const char* kNew = "0.4.34";
const std::string kName = "parlune-0.4.34-linux-x86_64.tar.gz";

std::string trusted_for(const std::string& version, const std::string& file) {
  return "version:" + version + " file:" + file;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// What the launcher `current` names prints for --version.
std::string current_prints(const fs::path& root) {
  std::string out;
  test::run_program({(root / "current" / "parlune").string(), "--version"}, &out);
  return out;
}

// An install of the old version, as the per-user install leaves it.
void install_old(const fs::path& root) {
  fs::create_directories(root / "versions");
  const fs::path bundle = root.parent_path() / "old.tar.gz";
  write_bundle(bundle, plain_bundle(kOld));
  InstallTree tree(root);
  ASSERT_TRUE(tree.add_version(bundle, kOld, nullptr));
  ASSERT_TRUE(tree.switch_current(kOld));
  fs::remove(bundle);
}

struct Events {
  std::vector<std::string> order;
  std::optional<uint64_t> content_length;
  uint64_t sum = 0;
  DownloadEvents sink() {
    return DownloadEvents{[this](std::optional<uint64_t> n) {
                            order.push_back("Started");
                            content_length = n;
                          },
                          [this](uint64_t n) {
                            if (order.empty() || order.back() != "Progress") order.push_back("Progress");
                            sum += n;
                          },
                          [this] { order.push_back("Finished"); }};
  }
};

// check, download, install: "installed", "no update", or the error shown to the user.
std::string run_update(const UpdaterSettings& settings, std::chrono::milliseconds timeout, Events& events) {
  auto offered = check_for_update(settings, timeout);
  if (!offered) return offered.error();
  if (!*offered) return "no update";
  auto file = download_update(settings, **offered, timeout, events.sink());
  if (!file) return file.error();
  auto installed = install_update(settings, **offered, file->path, [](const fs::path& l) { return launcher_starts(l); });
  if (!installed) return installed.error();
  return "installed";
}

class UpdateFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp = new test::TempFolder("parlune-update-flow");
    const fs::path dir = temp->path();
    fs::create_directories(dir / "serve");
    ours = make_key_pair(dir, "ours");
    other = make_key_pair(dir, "other");
    fixture = new test::FakeBackendProcess(PARLUNE_NODE, PARLUNE_UPDATE_FIXTURE_CLI,
                                           {"--dir", (dir / "serve").string(), "--ca-dir", (dir / "ca").string()});
  }
  static void TearDownTestSuite() {
    delete fixture;
    delete temp;
  }
  static inline test::TempFolder* temp = nullptr;
  static inline test::FakeBackendProcess* fixture = nullptr;
  static inline KeyPair ours, other;
};

// One row's material; `prepare` changes what differs from a good release.
struct Release {
  fs::path work;                  // where bundles are made and signed
  std::vector<Entry> entries = plain_bundle(kNew);
  std::string file_name = kName;  // the name in the url and in the served folder
  std::string version = kNew;     // the manifest's version
  std::string url_prefix;         // the fixture's address, replaced for the host and scheme rows
  std::string url_fault;          // "truncate/", "stall/", "redirect-http/"
  std::string endpoint_fault;     // "404/", "500/"
  std::optional<std::string> raw_manifest;
  std::function<std::string(const fs::path& bundle)> signature;  // the .minisig text
  std::function<void(std::string& served)> tamper;               // what the server sends instead
  std::chrono::milliseconds timeout{30'000};
};

TEST_F(UpdateFlow, EachWayAnUpdateCanGoLeavesTheRightVersionStarting) {
  ASSERT_TRUE(fixture->running());
  const fs::path serve = temp->path() / "serve";
  auto good_signature = [](const fs::path& bundle) { return sign(ours, bundle, trusted_for(kNew, kName)); };
  auto flip_line = [](std::string sig, size_t line, size_t byte) {
    std::vector<std::string> ls;
    std::stringstream s(sig);
    for (std::string l; std::getline(s, l);) ls.push_back(l);
    auto bytes = *base64::decode(ls[line]);
    bytes[byte] ^= 0x01;
    ls[line] = base64::encode(bytes);
    std::string out;
    for (auto& l : ls) out += l + "\n";
    return out;
  };

  enum Outcome { Installed, NoUpdate, Refused };
  struct Row {
    const char* name;
    std::function<void(Release&)> prepare;
    Outcome outcome;
    std::string error = {};
  };
  const std::vector<Row> rows = {
      {"a good release", [](Release&) {}, Installed},
      {"a byte of the bundle flipped on the way",
       [](Release& r) { r.tamper = [](std::string& s) { s[s.size() / 3] ^= 0x01; }; }, Refused,
       texts::kSignatureMismatch},
      {"a byte of the signature flipped",
       [&](Release& r) { r.signature = [&](const fs::path& b) { return flip_line(good_signature(b), 1, 30); }; },
       Refused, texts::kSignatureMismatch},
      {"signed with another key",
       [&](Release& r) { r.signature = [&](const fs::path& b) { return sign(other, b, trusted_for(kNew, kName)); }; },
       Refused, texts::kOtherKey},
      {"another key's signature under our key id",
       [&](Release& r) {
         r.signature = [&](const fs::path& b) {
           std::string sig = sign(other, b, trusted_for(kNew, kName));
           auto id = *base64::decode(ours.key_line());
           std::vector<std::string> ls;
           std::stringstream s(sig);
           for (std::string l; std::getline(s, l);) ls.push_back(l);
           auto bytes = *base64::decode(ls[1]);
           std::copy(id.begin() + 2, id.begin() + 10, bytes.begin() + 2);
           ls[1] = base64::encode(bytes);
           return ls[0] + "\n" + ls[1] + "\n" + ls[2] + "\n" + ls[3] + "\n";
         };
       },
       Refused, texts::kSignatureMismatch},
      {"the trusted comment edited",
       [&](Release& r) {
         r.signature = [&](const fs::path& b) {
           std::string sig = good_signature(b);
           auto at = sig.find("version:");
           sig.replace(at, std::string("version:0.4.34").size(), "version:0.4.99");
           return sig;
         };
       },
       Refused, texts::kSignatureMismatch},
      {"an old signed bundle offered as the new version",
       [&](Release& r) { r.signature = [&](const fs::path& b) { return sign(ours, b, trusted_for("0.4.30", kName)); }; },
       Refused, texts::kSignatureNamesOther},
      {"a signed bundle of another file",
       [&](Release& r) {
         r.signature = [&](const fs::path& b) {
           return sign(ours, b, trusted_for(kNew, "parlune-0.4.34-linux-aarch64.tar.gz"));
         };
       },
       Refused, texts::kSignatureNamesOther},
      {"the legacy signature form",
       [&](Release& r) {
         r.signature = [&](const fs::path& b) { return sign(ours, b, trusted_for(kNew, kName), /*legacy=*/true); };
       },
       Refused, texts::kLegacySignature},
      {"the connection closed under a larger Content-Length", [](Release& r) { r.url_fault = "truncate/"; }, Refused,
       texts::kTruncated},
      {"a server that stops sending", [](Release& r) {
         r.url_fault = "stall/";
         r.timeout = std::chrono::milliseconds(1500);
       },
       Refused, texts::kStalled},
      {"the manifest offering the running version", [](Release& r) { r.version = kOld; }, NoUpdate},
      {"the manifest offering a lower version", [](Release& r) { r.version = "0.4.32"; }, NoUpdate},
      {"a malformed manifest version", [](Release& r) { r.version = "0.4.34.1"; }, Refused, texts::kManifestUnreadable},
      {"a manifest that is not JSON", [](Release& r) { r.raw_manifest = "{\"version\": "; }, Refused,
       texts::kManifestUnreadable},
      {"no manifest published", [](Release& r) { r.endpoint_fault = "404/"; }, Refused, texts::kNotFound},
      {"a server failure with its own text", [](Release& r) { r.endpoint_fault = "500/"; }, Refused,
       texts::kServerError},
      {"a bundle over plain http", [](Release& r) { r.url_prefix = "http" + r.url_prefix.substr(5); }, Refused,
       texts::kForeignArtifact},
      {"a bundle on another host", [](Release& r) { r.url_prefix = "https://localhost"; }, Refused,
       texts::kForeignArtifact},
      {"a bundle redirected to plain http", [](Release& r) { r.url_fault = "redirect-http/"; }, Refused,
       texts::kForeignArtifact},
      {"an archive entry climbing out with ..",
       [](Release& r) { r.entries.push_back(Entry{"lib/../../../../escaped", "x"}); }, Refused, texts::kUnsafeArchive},
      {"an archive entry with an absolute path",
       [](Release& r) { r.entries.push_back(Entry{(r.work / "escaped").string(), "x"}); }, Refused,
       texts::kUnsafeArchive},
      {"an archive link leading out of the tree",
       [](Release& r) { r.entries.push_back(Entry{"lib/out", "", AE_IFLNK, 0777, "../../../../"}); }, Refused,
       texts::kUnsafeArchive},
      {"an archive link to an absolute path",
       [](Release& r) { r.entries.push_back(Entry{"lib/etc", "", AE_IFLNK, 0777, "/etc"}); }, Refused,
       texts::kUnsafeArchive},
      {"an archive device node",
       [](Release& r) { r.entries.push_back(Entry{"lib/null", "", AE_IFCHR, 0666, ""}); }, Refused,
       texts::kUnsafeArchive},
      {"a bundle whose launcher does not start",
       [](Release& r) { r.entries[1] = launcher(kNew, /*code=*/1); }, Refused, texts::kWontStart},
      {"a bundle without a launcher", [](Release& r) { r.entries.erase(r.entries.begin() + 1); }, Refused,
       texts::kWontStart},
  };

  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path work = temp->path() / ("row" + std::to_string(index++));
    fs::create_directories(work / "made");
    const fs::path root = work / "app";
    install_old(root);

    Release r;
    r.work = work;
    r.url_prefix = fixture->url();
    r.signature = good_signature;
    row.prepare(r);
    const fs::path made = work / "made" / r.file_name;
    write_bundle(made, r.entries);
    const std::string signature = r.signature(made);
    std::string served = read_text(made);
    if (r.tamper) r.tamper(served);
    write_text(serve / r.file_name, served);
    Json manifest = {{"version", r.version},
                     {"notes", "Faster start"},
                     {"pub_date", "2026-12-01T10:00:00Z"},
                     {"platforms",
                      {{"linux-x86_64", {{"url", r.url_prefix + "/" + r.url_fault + r.file_name}, {"signature", signature}}}}}};
    write_text(serve / "latest.json", r.raw_manifest.value_or(manifest.dump()));

    UpdaterSettings settings;
    settings.endpoint = fixture->url() + "/" + r.endpoint_fault + "latest.json";
    settings.public_key = ours.setting();
    settings.ca_file = fixture->ca_file();
    settings.running_version = kOld;
    settings.install_root = root;
    settings.updates_folder = work / "updates";
    Events events;
    const std::string said = run_update(settings, r.timeout, events);

    InstallTree tree(root);
    switch (row.outcome) {
      case Installed:
        EXPECT_EQ(said, "installed");
        EXPECT_EQ(tree.current_version(), kNew);
        EXPECT_EQ(names_in(root / "versions"), (std::set<std::string>{kOld, kNew}));
        EXPECT_EQ(current_prints(root), std::string("Parlune ") + kNew + "\n");
        EXPECT_EQ(read_text(root / "current" / "lib" / "data-link"), std::string("data of ") + kNew);
        EXPECT_EQ(events.order, (std::vector<std::string>{"Started", "Progress", "Finished"}));
        EXPECT_EQ(events.content_length, served.size());
        EXPECT_EQ(events.sum, served.size());
        break;
      case NoUpdate:
      case Refused:
        EXPECT_EQ(said, row.outcome == NoUpdate ? std::string("no update") : row.error);
        EXPECT_EQ(tree.current_version(), kOld);
        EXPECT_EQ(names_in(root / "versions"), std::set<std::string>{kOld});
        EXPECT_EQ(current_prints(root), std::string("Parlune ") + kOld + "\n");
        break;
    }
    // Nothing of a download stays behind, and nothing was written outside the install.
    EXPECT_EQ(names_in(work / "updates"), std::set<std::string>{});
    auto top = names_in(work);
    top.erase("updates");
    EXPECT_EQ(top, (std::set<std::string>{"app", "made"}));
    EXPECT_EQ(names_in(root), (std::set<std::string>{"current", "versions"}));
    fs::remove(serve / r.file_name);
  }
}

TEST_F(UpdateFlow, ProgressAddsUpToTheFileAndStartsWithItsLengthWhenKnown) {
  ASSERT_TRUE(fixture->running());
  const fs::path work = temp->path() / "progress";
  std::string big;
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 6'000'000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    big.push_back(static_cast<char>(x));
  }
  const std::string name = "big.bin";
  write_text(temp->path() / "serve" / name, big);
  struct Row {
    const char* name;
    const char* fault;
    std::optional<uint64_t> announced;
  };
  const Row rows[] = {{"with a Content-Length", "", big.size()}, {"chunked, without one", "chunked/", std::nullopt}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // What a download killed earlier left behind goes with the next one.
    fs::create_directories(work / "updates");
    write_text(work / "updates" / "parlune-0.4.30-linux-x86_64.tar.gz.part", "cut short");
    FetchRequest request;
    request.url = fixture->url() + "/" + row.fault + name;
    request.ca_file = fixture->ca_file();
    std::vector<uint64_t> pieces;
    std::optional<std::optional<uint64_t>> announced;
    int finished = 0;
    auto file = download_file(request, work / "updates", name,
                              DownloadEvents{[&](std::optional<uint64_t> n) { announced = n; },
                                             [&](uint64_t n) { pieces.push_back(n); }, [&] { ++finished; }});
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(announced.has_value());
    EXPECT_EQ(*announced, row.announced);
    uint64_t sum = 0;
    for (auto p : pieces) sum += p;
    EXPECT_EQ(sum, big.size());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(file->size, big.size());
    EXPECT_EQ(read_text(file->path), big);
    struct stat st{};
    ASSERT_EQ(::stat((work / "updates").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(names_in(work / "updates"), std::set<std::string>{name});
    fs::remove_all(work);
  }
  fs::remove(temp->path() / "serve" / name);
}

TEST_F(UpdateFlow, AKilledUnpackLeavesTheOldVersionStartingAndTheNextInstallClearsIt) {
  const fs::path work = temp->path() / "killed";
  fs::create_directories(work);
  const fs::path root = work / "app";
  install_old(root);
  // The bundle reaches the unpacking through a pipe, so the kill comes in the middle for certain.
  std::vector<Entry> entries = plain_bundle(kNew);
  std::string filler;
  uint64_t x = 1;
  for (int i = 0; i < 4'000'000; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    filler.push_back(static_cast<char>(x >> 56));
  }
  entries.push_back(Entry{"lib/large.bin", filler});
  const fs::path bundle = work / "bundle.tar.gz";
  write_bundle(bundle, entries);
  const std::string bytes = read_text(bundle);
  const fs::path pipe = work / "bundle.pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallTree tree(root);
    auto added = tree.add_version(pipe, kNew, nullptr);
    _exit(added ? 0 : 1);
  }
  int fd = ::open(pipe.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const size_t half = bytes.size() / 2;
  ASSERT_EQ(::write(fd, bytes.data(), half), static_cast<ssize_t>(half));
  EXPECT_TRUE(test::wait_until([&] {
    std::error_code ec;
    return fs::exists(root / "versions" / "0.4.34.partial" / "parlune", ec);
  }));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fd);
  ASSERT_TRUE(WIFSIGNALED(status));

  InstallTree tree(root);
  EXPECT_EQ(tree.current_version(), kOld);
  EXPECT_EQ(current_prints(root), std::string("Parlune ") + kOld + "\n");
  EXPECT_TRUE(launcher_starts(tree.current_launcher()));

  ASSERT_TRUE(tree.add_version(bundle, kNew, [](const fs::path& l) { return launcher_starts(l); }));
  ASSERT_TRUE(tree.switch_current(kNew));
  tree.prune(kNew, kOld);
  EXPECT_EQ(names_in(root / "versions"), (std::set<std::string>{kOld, kNew}));
  EXPECT_EQ(current_prints(root), std::string("Parlune ") + kNew + "\n");
}

}  // namespace
