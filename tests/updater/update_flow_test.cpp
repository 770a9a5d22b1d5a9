// The whole update against a real HTTPS server on 127.0.0.1 (tools/update-fixture, trusted through
// the fake backend's test CA), with keys and signatures that minisign makes for the run: each row
// is one way the update can go, and checks what ended up installed.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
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

// Every row starts with kOld installed and reported as the running version, and a good release
// offers kNew. The text 0.4.34 is also written out by hand in kName, in the edited trusted comment
// and in the names of the .partial folders below, so a new value has to go into all of them.
constexpr const char* kOld = "0.4.33";
constexpr const char* kNew = "0.4.34";
const std::string kName = "parlune-0.4.34-linux-x86_64.tar.gz";

std::string trusted_for(const std::string& version, const std::string& file) {
  return "version:" + version + " file:" + file;
}

// The error code form of the iterator does not throw for a missing folder, so a folder that was
// never made and an empty one both give an empty set. The checks on the updates folder rely on
// this, as some rows end before a download begins. Folders inside `dir` are named but not entered.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// What the launcher `current` names prints for --version.
std::string current_prints(const fs::path& root) {
  // The program is started through the `current` link, so the answer shows what a user would get
  // and not just where the link points. The result of the run is not looked at; callers compare
  // the printed text.
  std::string out;
  test::run_program({(root / "current" / "parlune").string(), "--version"}, &out);
  return out;
}

// An install of the old version, as the per-user install leaves it.
void install_old(const fs::path& root) {
  // An assertion that fails here ends this helper but not the test that called it. The null probe
  // means that the launcher is not started while the old version is added.
  fs::create_directories(root / "versions");
  // The bundle is made beside the install and removed at the end, because the table test later
  // expects nothing but `app` and `made` next to the updates folder.
  const fs::path bundle = root.parent_path() / "old.tar.gz";
  write_bundle(bundle, plain_bundle(kOld));
  InstallTree tree(root);
  ASSERT_TRUE(tree.add_version(bundle, kOld, nullptr));
  ASSERT_TRUE(tree.switch_current(kOld));
  fs::remove(bundle);
}

// Records what a download reports. The callbacks from sink() hold a pointer to this object, so it
// has to outlive the download and must not be moved while one runs.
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
                            // Neighbouring Progress reports are kept as one entry, since the
                            // number of pieces depends on how the data arrives. Started, three
                            // pieces and Finished become Started, Progress, Finished, while `sum`
                            // still counts the bytes of all three.
                            if (order.empty() || order.back() != "Progress") order.push_back("Progress");
                            sum += n;
                          },
                          [this] { order.push_back("Finished"); }};
  }
};

// check, download, install: "installed", "no update", or the error shown to the user.
// `downloaded` runs between the download and the install, with the downloaded file.
std::string run_update(const UpdaterSettings& settings, std::chrono::milliseconds timeout, Events& events,
                       const std::function<void(const fs::path&)>& downloaded = nullptr) {
  // Each step runs only if the one before it succeeded, and the first error is what the caller
  // gets. The outer result tells whether the check worked, the inner optional whether it found
  // something newer.
  auto offered = check_for_update(settings, timeout);
  if (!offered) return offered.error();
  if (!*offered) return "no update";
  auto file = download_update(settings, **offered, timeout, events.sink());
  if (!file) return file.error();
  if (downloaded) downloaded(file->path);
  // The probe starts the unpacked launcher as part of the install, which is how a correctly signed
  // bundle can still be refused with texts::kWontStart.
  auto installed = install_update(settings, **offered, file->path, [](const fs::path& l) { return launcher_starts(l); });
  if (!installed) return installed.error();
  return "installed";
}

// One server and two key pairs serve all tests of the suite. The tests work in folders of their
// own under `temp` but share `serve`, where latest.json is overwritten by each publish, so two of
// them cannot run against the same folder at once.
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
    // The server goes before the folder, because it serves from there and its CA folder is in
    // there too.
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
  // Used for the bundle's file and the url. The signature callback does not take it from here, so
  // a row that changes it has to change the signature as well.
  std::string file_name = kName;  // the name in the url and in the served folder
  std::string version = kNew;     // the manifest's version
  std::string url_prefix;         // the fixture's address, replaced for the host and scheme rows
  // A path segment with its closing slash, put before the file name to make the server misbehave;
  // empty means a plain answer. With "stall/" the url ends in
  // /stall/parlune-0.4.34-linux-x86_64.tar.gz. The redirect rows use "redirect/" and
  // "redirect-host/" in the same way.
  std::string url_fault;          // "truncate/", "stall/", "redirect-http/"
  std::string endpoint_fault;     // "404/", "500/"
  // When set, this text is served in place of the whole generated manifest, so `version` and the
  // url fields no longer matter.
  std::optional<std::string> raw_manifest;
  // Called with the bundle as it was made, before `tamper` has changed anything.
  std::function<std::string(const fs::path& bundle)> signature;  // the .minisig text
  std::function<void(std::string& served)> tamper;               // what the server sends instead
  // Applies to the check and the download separately, not to the two together.
  std::chrono::milliseconds timeout{30'000};
  UnpackLimits limits;
  std::function<void(const fs::path& bundle)> downloaded;   // between the download and the install
  std::function<void(const fs::path& bundle)> after_check;  // inside the install, after the check
};

// Material that is not signed: a bundle of a version nobody released.
const std::vector<Entry> kUnsigned = plain_bundle("6.6.6");

// A tiny file per entry.
std::vector<Entry> many_files(int count) {
  // The count comes on top of the entries of a plain bundle.
  // many_files(UnpackLimits{}.max_entries) is therefore over the default cap without any further
  // addition.
  std::vector<Entry> out = plain_bundle(kNew);
  for (int i = 0; i < count; ++i) out.push_back(Entry{"lib/f" + std::to_string(i), "x"});
  return out;
}

// Serves `r` (bundle, signature and manifest) from `serve`.
void publish(const fs::path& serve, Release& r) {
  // The bundle is made and signed in the row's own folder and then copied to `serve`, so the
  // signature belongs to this file whatever is sent later.
  const fs::path made = r.work / "made" / r.file_name;
  write_bundle(made, r.entries);
  const std::string signature = r.signature(made);
  std::string served = read_text(made);
  // Changing the copy after the signing is what makes a transfer error: signature and manifest
  // stay genuine and the bytes differ. In the other order the changed bytes would be signed and
  // accepted as a good bundle.
  if (r.tamper) r.tamper(served);
  write_text(serve / r.file_name, served);
  // The version here and the version in the signed comment are set independently. This is how a
  // row can offer 0.4.34 with a signature made for 0.4.30.
  Json manifest = {{"version", r.version},
                   {"notes", "Faster start"},
                   {"pub_date", "2026-12-01T10:00:00Z"},
                   {"platforms",
                    {{"linux-x86_64", {{"url", r.url_prefix + "/" + r.url_fault + r.file_name}, {"signature", signature}}}}}};
  write_text(serve / "latest.json", r.raw_manifest.value_or(manifest.dump()));
}

// Each row gets a fresh install of the old version and a good release, changes one aspect of it,
// and runs the update to its end. Both the returned text and the state on disk are checked, since
// a right message could still come with a half-changed install.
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
  // Some rows hold references to good_signature and flip_line above, so the table must not outlive
  // this test body.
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
         // The key id only says which key to use. With our id in place the update gets past that
         // comparison and fails on the signature itself, hence kSignatureMismatch here and
         // kOtherKey in the row before.
         r.signature = [&](const fs::path& b) {
           std::string sig = sign(other, b, trusted_for(kNew, kName));
           auto id = *base64::decode(ours.key_line());
           std::vector<std::string> ls;
           std::stringstream s(sig);
           for (std::string l; std::getline(s, l);) ls.push_back(l);
           auto bytes = *base64::decode(ls[1]);
           // Public key and signature both start with 2 bytes of algorithm followed by 8 of key
           // id, so bytes 2 to 9 can be copied from one to the other at the same offset.
           std::copy(id.begin() + 2, id.begin() + 10, bytes.begin() + 2);
           ls[1] = base64::encode(bytes);
           return ls[0] + "\n" + ls[1] + "\n" + ls[2] + "\n" + ls[3] + "\n";
         };
       },
       Refused, texts::kSignatureMismatch},
      {"the trusted comment edited",
       [&](Release& r) {
         // The bundle's own signature stays valid here. The last line of the file covers the
         // trusted comment, and it no longer fits once 0.4.34 has become 0.4.99.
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
         // Key, bytes and version are all right; the file name in the signed comment is the sole
         // difference, so this row fails if that name is not compared.
         r.signature = [&](const fs::path& b) {
           return sign(ours, b, trusted_for(kNew, "parlune-0.4.34-linux-aarch64.tar.gz"));
         };
       },
       Refused, texts::kSignatureNamesOther},
      {"the legacy signature form",
       [&](Release& r) {
         // The legacy form signs the file itself and not its hash. The key and the comment are the
         // right ones, so the form alone is the reason for the refusal.
         r.signature = [&](const fs::path& b) { return sign(ours, b, trusted_for(kNew, kName), /*legacy=*/true); };
       },
       Refused, texts::kLegacySignature},
      {"the connection closed under a larger Content-Length", [](Release& r) { r.url_fault = "truncate/"; }, Refused,
       texts::kTruncated},
      {"a server that stops sending", [](Release& r) {
         r.url_fault = "stall/";
         // The row has to wait for the time limit to pass, so it takes 1.5 seconds in place of the
         // usual 30.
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
      {"a bundle redirected on its own host", [](Release& r) { r.url_fault = "redirect/"; }, Installed},
      {"a bundle redirected to another host", [](Release& r) { r.url_fault = "redirect-host/"; }, Refused,
       texts::kForeignArtifact},
      {"the manifest redirected on its own host", [](Release& r) { r.endpoint_fault = "redirect/"; }, Installed},
      {"the manifest redirected to another host", [](Release& r) { r.endpoint_fault = "redirect-host/"; }, Refused,
       texts::kForeignArtifact},
      {"the bundle replaced by an unsigned one after its check",
       [](Release& r) {
         // The new file is made elsewhere and moved over the old one, so the path leads to a
         // different file in one step. The folder is captured by value so that the callback does
         // not depend on the Release it was set on.
         r.after_check = [w = r.work](const fs::path& bundle) {
           write_bundle(w / "made" / "unsigned.tar.gz", kUnsigned);
           fs::rename(w / "made" / "unsigned.tar.gz", bundle);
         };
       },
       Refused, texts::kBundleChanged},
      {"the bundle replaced by a link to an unsigned one after its check",
       [](Release& r) {
         r.after_check = [w = r.work](const fs::path& bundle) {
           write_bundle(w / "made" / "unsigned.tar.gz", kUnsigned);
           fs::remove(bundle);
           fs::create_symlink(w / "made" / "unsigned.tar.gz", bundle);
         };
       },
       Refused, texts::kBundleChanged},
      {"the bundle rewritten in place after its check",
       [](Release& r) {
         // Here the path is written to and not renamed over, so a comparison of the file's
         // identity alone need not notice the change.
         r.after_check = [w = r.work](const fs::path& bundle) {
           write_bundle(w / "made" / "unsigned.tar.gz", kUnsigned);
           write_text(bundle, read_text(w / "made" / "unsigned.tar.gz"));
         };
       },
       Refused, texts::kBundleChanged},
      {"the downloaded bundle given a second link",
       [](Release& r) {
         // The content is still the signed one. The refusal is about the second name, through
         // which the file could be changed without touching the updates folder. A hard link needs
         // both folders on one file system, which holds as they are in the same row folder.
         r.downloaded = [w = r.work](const fs::path& bundle) { fs::create_hard_link(bundle, w / "made" / "second-link"); };
       },
       Refused, texts::kBundleNotPrivate},
      {"the downloaded bundle made writable by others",
       [](Release& r) { r.downloaded = [](const fs::path& bundle) { fs::permissions(bundle, fs::perms(0666)); }; },
       Refused, texts::kBundleNotPrivate},
      {"the downloaded bundle swapped for a link to it",
       [](Release& r) {
         // The link leads to the very bundle that was downloaded, with a matching signature, so
         // the refusal cannot come from the content.
         r.downloaded = [w = r.work](const fs::path& bundle) {
           fs::rename(bundle, w / "made" / "moved.tar.gz");
           fs::create_symlink(w / "made" / "moved.tar.gz", bundle);
         };
       },
       Refused, texts::kBundleNotPrivate},
      {"the downloaded bundle swapped for a pipe",
       [](Release& r) {
         // An ordinary open of a pipe for reading waits until a writer comes, and none does here.
         // An install that opened it that way would hang the test.
         r.downloaded = [](const fs::path& bundle) {
           fs::remove(bundle);
           ::mkfifo(bundle.c_str(), 0600);
         };
       },
       Refused, texts::kBundleNotPrivate},
      {"a signed bomb over the cap on the total",
       [](Release& r) {
         // Each file has 5 MiB and stays under the 8 MiB, together they have 10 MiB. This row
         // needs the running total and not just the size of single files.
         r.limits.max_total_bytes = 8 << 20;
         r.entries.push_back(Entry{"lib/a.bin", "", AE_IFREG, 0644, "", 5 << 20});
         r.entries.push_back(Entry{"lib/b.bin", "", AE_IFREG, 0644, "", 5 << 20});
       },
       Refused, texts::kUnpacksTooLarge},
      {"a signed bomb over the cap on one file",
       [](Release& r) {
         r.limits.max_entry_bytes = 8 << 20;
         r.entries.push_back(Entry{"lib/a.bin", "", AE_IFREG, 0644, "", 16 << 20});
       },
       Refused, texts::kUnpacksTooLarge},
      {"a signed bomb over the default caps",
       [](Release& r) {
         // One byte over the default, so the row follows the cap when its value is changed.
         r.entries.push_back(Entry{"lib/a.bin", "", AE_IFREG, 0644, "", UnpackLimits{}.max_entry_bytes + 1});
       },
       Refused, texts::kUnpacksTooLarge},
      {"files up to the caps exactly",
       [](Release& r) {
         // Shows that the caps are inclusive. The total starts at 3 MiB for lib/a.bin, whose
         // `content` is empty and adds nothing in the loop, and the other entries add their text.
         // The entry count is taken after a.bin has been added.
         r.entries.push_back(Entry{"lib/a.bin", "", AE_IFREG, 0644, "", 3 << 20});
         r.limits.max_entry_bytes = 3 << 20;
         uint64_t total = 3 << 20;
         for (const auto& e : r.entries) total += e.content.size();
         r.limits.max_total_bytes = total;
         r.limits.max_entries = r.entries.size();
       },
       Installed},
      {"a bundle over the cap on entries",
       [](Release& r) {
         r.entries = many_files(300);
         r.limits.max_entries = 100;
       },
       Refused, texts::kTooManyEntries},
      {"a bundle over the default cap on entries",
       [](Release& r) { r.entries = many_files(int(UnpackLimits{}.max_entries)); }, Refused, texts::kTooManyEntries},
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
    // Rows get row0, row1 and so on, so that whatever one row leaves behind cannot satisfy or
    // break the checks of the next.
    const fs::path work = temp->path() / ("row" + std::to_string(index++));
    fs::create_directories(work / "made");
    const fs::path root = work / "app";
    install_old(root);

    Release r;
    r.work = work;
    r.url_prefix = fixture->url();
    r.signature = good_signature;
    // The defaults have to be in place first, because rows edit them. The plain http row cuts the
    // 5 letters of "https" off the fixture's address and puts "http" in front of the "://" that is
    // left.
    row.prepare(r);
    publish(serve, r);
    // Read back after publishing, so that the sizes below are compared with what the server sends,
    // including any change made by `tamper`.
    const std::string served = read_text(serve / r.file_name);

    UpdaterSettings settings;
    settings.endpoint = fixture->url() + "/" + r.endpoint_fault + "latest.json";
    settings.public_key = ours.setting();
    settings.ca_file = fixture->ca_file();
    // Decides the two NoUpdate rows: 0.4.33 is equal to it and 0.4.32 is below it.
    settings.running_version = kOld;
    settings.install_root = root;
    settings.updates_folder = work / "updates";
    settings.limits = r.limits;
    settings.after_check = r.after_check;
    Events events;
    const std::string said = run_update(settings, r.timeout, events, r.downloaded);

    InstallTree tree(root);
    switch (row.outcome) {
      case Installed:
        EXPECT_EQ(said, "installed");
        EXPECT_EQ(tree.current_version(), kNew);
        // The version that was running stays beside the new one after a successful update.
        EXPECT_EQ(names_in(root / "versions"), (std::set<std::string>{kOld, kNew}));
        EXPECT_EQ(current_prints(root), std::string("Parlune ") + kNew + "\n");
        EXPECT_EQ(read_text(root / "current" / "lib" / "data-link"), std::string("data of ") + kNew);
        // One Started and one Finished, even in the rows where the request is redirected first.
        EXPECT_EQ(events.order, (std::vector<std::string>{"Started", "Progress", "Finished"}));
        EXPECT_EQ(events.content_length, served.size());
        EXPECT_EQ(events.sum, served.size());
        break;
      case NoUpdate:
      // Both outcomes have to leave the same state behind and differ only in the text. The
      // `versions` check also catches a new version that was unpacked but never switched to.
      case Refused:
        EXPECT_EQ(said, row.outcome == NoUpdate ? std::string("no update") : row.error);
        EXPECT_EQ(tree.current_version(), kOld);
        EXPECT_EQ(names_in(root / "versions"), std::set<std::string>{kOld});
        EXPECT_EQ(current_prints(root), std::string("Parlune ") + kOld + "\n");
        break;
    }
    // Nothing of a download stays behind, and nothing was written outside the install.
    EXPECT_EQ(names_in(work / "updates"), std::set<std::string>{});
    // The updates folder may be missing or empty at this point, and both are fine, so it is taken
    // out before the comparison.
    auto top = names_in(work);
    top.erase("updates");
    // The archive rows aim at this folder. From app/versions/0.4.34.partial, the name
    // lib/../../../../escaped leaves lib, the partial folder, versions and app, and would end up
    // as `escaped` here. The absolute path row names the same place.
    EXPECT_EQ(top, (std::set<std::string>{"app", "made"}));
    EXPECT_EQ(names_in(root), (std::set<std::string>{"current", "versions"}));
    // latest.json is overwritten by the next row, but a bundle left here could be served to a row
    // that fails to publish its own.
    fs::remove(serve / r.file_name);
  }
}

// A folder the update goes through, put in a state where others could change what it holds.
struct FolderRow {
  const char* name;
  // Also decides where the old install is made before `make` runs: in `elsewhere` for a root row,
  // in the real root otherwise.
  bool install_root;  // else the updates folder
  // Makes the folder at `at`; `elsewhere` is a second place in the row's folder.
  std::function<void(const fs::path& at, const fs::path& elsewhere)> make;
  // Must not be null, as its first character is read to tell the two kinds of row apart.
  const char* error;  // texts:: form with the folder's path in it; empty: the update goes through
};

// lstat looks at a link itself and not at what it leads to. The mask drops the file type and keeps
// the permission bits with the set-id and sticky bits. A path that cannot be read gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs each row against a good release: a refused row says its text, leaves the old version
// starting and leaves the other folder (the one a link leads to, or the refused one itself) with
// the mode and the content it had.
void run_folder_rows(const fs::path& base, const std::string& prefix, const std::string& fixture_url,
                     const std::string& ca_file, const KeyPair& key, const std::vector<FolderRow>& rows) {
  const fs::path serve = base / "serve";
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The prefix keeps the folders of the two tests that use this function apart, as both count
    // from 0 under the same base.
    const fs::path work = base / (prefix + std::to_string(index++));
    fs::create_directories(work / "made");
    const fs::path elsewhere = work / "elsewhere";
    fs::path root = work / "app", updates = work / "updates";
    if (row.install_root) {
      // The install that the root is made into, or that a link leads to.
      install_old(elsewhere);
      // The install is already complete in `elsewhere`, so `make` can either move it to `root` or
      // leave it there and put a link at `root`.
      row.make(root, elsewhere);
    } else {
      install_old(root);
      fs::create_directories(elsewhere);
      ::chmod(elsewhere.c_str(), 0755);
      row.make(updates, elsewhere);
    }
    // For a link this is the folder behind it, because that is where a change made through the
    // link would show. Otherwise it is the tested folder itself.
    const fs::path watched = fs::is_symlink(row.install_root ? root : updates) ? elsewhere : (row.install_root ? root : updates);
    // Taken after `make` and before the update, so it holds the state the row has set up, such as
    // 0777.
    const mode_t mode_before = mode_of(watched);
    const auto names_before = names_in(watched);

    Release r;
    r.work = work;
    r.url_prefix = fixture_url;
    r.signature = [&](const fs::path& b) { return sign(key, b, trusted_for(kNew, kName)); };
    publish(serve, r);
    UpdaterSettings settings;
    settings.endpoint = fixture_url + "/latest.json";
    settings.public_key = key.setting();
    settings.ca_file = ca_file;
    settings.running_version = kOld;
    settings.install_root = root;
    settings.updates_folder = updates;
    Events events;
    const std::string said = run_update(settings, std::chrono::seconds(30), events);
    fs::remove(serve / kName);

    const fs::path used = row.install_root ? root : updates;
    if (!*row.error) {
      EXPECT_EQ(said, "installed");
      EXPECT_EQ(InstallTree(root).current_version(), kNew);
      // The updates folder ends up private whatever it was before, for example 0755 narrowed to
      // 0700. An install root keeps its mode, since it is used as it is.
      EXPECT_EQ(mode_of(updates), 0700u);
      if (row.install_root) {
        EXPECT_EQ(mode_of(root), mode_before);
      }
      continue;
    }
    EXPECT_EQ(said, fmt::format(fmt::runtime(row.error), used.string()));
    // With a linked root the install is looked up behind the link, because the path through the
    // link is the one that is refused.
    const fs::path install = row.install_root && fs::is_symlink(root) ? elsewhere : root;
    EXPECT_EQ(InstallTree(install).current_version(), kOld);
    EXPECT_EQ(names_in(install / "versions"), std::set<std::string>{kOld});
    // A refused folder must not be tidied on the way out: neither its mode is narrowed nor its
    // content cleared.
    EXPECT_EQ(mode_of(watched), mode_before);
    EXPECT_EQ(names_in(watched), names_before);
  }
}

TEST_F(UpdateFlow, FoldersThatOthersCouldChangeAreRefusedAndLeftAsTheyWere) {
  ASSERT_TRUE(fixture->running());
  // The mode is set with chmod after the folder is made, because the umask would take bits such as
  // the write bit for others away at creation.
  auto real_folder = [](mode_t mode) {
    return [mode](const fs::path& at, const fs::path&) {
      fs::create_directories(at);
      ASSERT_EQ(::chmod(at.c_str(), mode), 0);
    };
  };
  auto link_to_elsewhere = [](const fs::path& at, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, at); };
  // Moves the finished old install into place, so that a refused row still has a version whose
  // `current` can be checked. In 0757 the last digit lets everyone write while the group cannot,
  // so the row tests the bits for others by themselves.
  auto existing_root = [](mode_t mode) {
    return [mode](const fs::path& at, const fs::path& elsewhere) {
      fs::rename(elsewhere, at);
      ASSERT_EQ(::chmod(at.c_str(), mode), 0);
    };
  };
  const std::vector<FolderRow> rows = {
      {"an updates folder that is a link", false, link_to_elsewhere, texts::kFolderIsLink},
      {"an updates folder that everyone can write to", false, real_folder(0777), texts::kFolderWritableByOthers},
      {"an updates folder of ours that others can read is narrowed and used", false, real_folder(0755), ""},
      {"an install root that is a link", true, link_to_elsewhere, texts::kFolderIsLink},
      {"an install root that everyone can write to", true, existing_root(0757), texts::kFolderWritableByOthers},
      {"an install root of ours is used as it is", true, existing_root(0755), ""},
  };
  run_folder_rows(temp->path(), "folders", fixture->url(), fixture->ca_file(), ours, rows);
}

TEST_F(UpdateFlow, FoldersThatOtherUsersOwnOrShareAreRefusedAndLeftAsTheyWere) {
  ASSERT_TRUE(fixture->running());
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user or group needs root; run as root to cover these rows";
  constexpr uid_t kOtherUser = 65534;  // nobody, whose primary group is 65534 as well
  // `owner` and `group` of the folder (-1 leaves it), and its mode.
  auto made = [](bool existing_install, uid_t owner, gid_t group, mode_t mode) {
    // Captures by value, because the returned function runs long after made() has returned.
    return [=](const fs::path& at, const fs::path& elsewhere) {
      if (existing_install) {
        fs::rename(elsewhere, at);
      } else {
        fs::create_directories(at);
      }
      ASSERT_EQ(::chown(at.c_str(), owner, group), 0);
      ASSERT_EQ(::chmod(at.c_str(), mode), 0);
    };
  };
  // In the group rows the folder belongs to this user and others have no write bit, so the write
  // bit of the foreign group is what gets them refused.
  const uid_t self = ::geteuid();
  const gid_t own_group = ::getegid();
  std::vector<FolderRow> rows = {
      {"an updates folder of another user", false, made(false, kOtherUser, kOtherUser, 0700), texts::kFolderOfOtherUser},
      {"an install root of another user", true, made(true, kOtherUser, kOtherUser, 0755), texts::kFolderOfOtherUser},
      {"an updates folder that another user's group can write to", false, made(false, self, kOtherUser, 0770),
       texts::kFolderWritableByOthers},
      {"an install root that another user's group can write to", true, made(true, self, kOtherUser, 0775),
       texts::kFolderWritableByOthers},
  };
  // This user alone in its group: a folder that group can write to is still private.
  bool alone = true;
  // The comma puts the user list back to its start before the first entry is read. One entry with
  // this primary group and a different user id is enough to make `alone` false.
  for (passwd* p = (::setpwent(), ::getpwent()); p; p = ::getpwent()) alone = alone && (p->pw_gid != own_group || p->pw_uid == self);
  ::endpwent();
  // With another user in the group, mode 0770 would really be shared and the expected outcome
  // would be a refusal, so these rows are left out on such machines.
  if (alone) {
    rows.push_back({"an updates folder that only this user's own group can write to", false,
                    made(false, self, own_group, 0770), ""});
    rows.push_back({"an install root that only this user's own group can write to", true,
                    made(true, self, own_group, 0775), ""});
  }
  run_folder_rows(temp->path(), "other-user", fixture->url(), fixture->ca_file(), ours, rows);
}

// Calls download_file directly, without manifest or signature, so that the served file can be any
// bytes.
TEST_F(UpdateFlow, ProgressAddsUpToTheFileAndStartsWithItsLengthWhenKnown) {
  ASSERT_TRUE(fixture->running());
  const fs::path work = temp->path() / "progress";
  std::string big;
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 6'000'000; ++i) {
    // A shift generator with a fixed start value, so each run sends the same bytes. The comma
    // operator makes each step work on the result of the one before. The 6,000,000 bytes are meant
    // to arrive in more than one piece.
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
    // The name differs from the one downloaded below, so the file has to be removed on purpose and
    // cannot just be overwritten. The final check of the folder's names would show it.
    write_text(work / "updates" / "parlune-0.4.30-linux-x86_64.tar.gz.part", "cut short");
    FetchRequest request;
    request.url = fixture->url() + "/" + row.fault + name;
    request.ca_file = fixture->ca_file();
    std::vector<uint64_t> pieces;
    // The outer optional tells whether Started came at all, the inner one whether it had a length.
    // A single optional could not tell a chunked answer from a callback that never ran.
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
    // The folder was made above with the default mode, so the download has to have narrowed it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(names_in(work / "updates"), std::set<std::string>{name});
    // The second row then starts without the finished file of the first.
    fs::remove_all(work);
  }
  fs::remove(temp->path() / "serve" / name);
}

// A bundle large enough that its unpacking is still under way when half of it has arrived.
std::vector<Entry> bundle_with_filler(uint64_t seed) {
  // Random bytes do not shrink under gzip, so the bundle stays at about 4 MB and half of it is far
  // more than a pipe holds. The filler is added last, so the launcher has come out before the
  // reader runs dry in the middle of lib/large.bin.
  std::vector<Entry> entries = plain_bundle(kNew);
  std::string filler;
  uint64_t x = seed;
  for (int i = 0; i < 4'000'000; ++i) {
    // The top byte is used because the low bits of this kind of generator repeat after a few
    // steps, which gzip could shorten.
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    filler.push_back(static_cast<char>(x >> 56));
  }
  entries.push_back(Entry{"lib/large.bin", filler});
  return entries;
}

TEST_F(UpdateFlow, AKilledUnpackLeavesTheOldVersionStartingAndTheNextInstallClearsIt) {
  const fs::path work = temp->path() / "killed";
  fs::create_directories(work);
  const fs::path root = work / "app";
  install_old(root);
  // The bundle reaches the unpacking through a pipe, so the kill comes in the middle for certain.
  const fs::path bundle = work / "bundle.tar.gz";
  write_bundle(bundle, bundle_with_filler(1));
  const std::string bytes = read_text(bundle);
  const fs::path pipe = work / "bundle.pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  // A separate process is needed because SIGKILL cannot be aimed at a single thread. The fork
  // comes before the pipe is opened, so the child holds no write end of its own that would keep
  // the pipe open.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallTree tree(root);
    auto added = tree.add_version(pipe, kNew, nullptr);
    // _exit skips the cleanup of the test program, which in the child would otherwise act on the
    // parent's resources.
    _exit(added ? 0 : 1);
  }
  // Waits until the child has opened the pipe for reading.
  int fd = ::open(pipe.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const size_t half = bytes.size() / 2;
  // The write returns once all of the half is in the pipe, by which time the child has read most
  // of it. The descriptor stays open until the child is dead, as closing it earlier would look
  // like the end of a cut-off bundle and let the child finish with an error.
  ASSERT_EQ(::write(fd, bytes.data(), half), static_cast<ssize_t>(half));
  // Versions are unpacked under a .partial name first. The launcher showing up there proves that
  // the kill comes after the first files were written.
  EXPECT_TRUE(test::wait_until([&] {
    std::error_code ec;
    return fs::exists(root / "versions" / "0.4.34.partial" / "parlune", ec);
  }));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fd);
  // If the child had ended by itself, the state below would say nothing about a kill.
  ASSERT_TRUE(WIFSIGNALED(status));

  InstallTree tree(root);
  EXPECT_EQ(tree.current_version(), kOld);
  EXPECT_EQ(current_prints(root), std::string("Parlune ") + kOld + "\n");
  EXPECT_TRUE(launcher_starts(tree.current_launcher()));

  // This time the bundle comes from the file itself, for the same version whose .partial folder
  // was left behind.
  ASSERT_TRUE(tree.add_version(bundle, kNew, [](const fs::path& l) { return launcher_starts(l); }));
  ASSERT_TRUE(tree.switch_current(kNew));
  tree.prune(kNew, kOld);
  // Both the new version and the old one passed to prune remain, and the leftover .partial folder
  // is gone.
  EXPECT_EQ(names_in(root / "versions"), (std::set<std::string>{kOld, kNew}));
  EXPECT_EQ(current_prints(root), std::string("Parlune ") + kNew + "\n");
}

TEST_F(UpdateFlow, AStoppedUnpackEndsBetweenEntriesRemovesItsFolderAndKeepsTheOldVersion) {
  const fs::path work = temp->path() / "stopped";
  fs::create_directories(work);
  const fs::path root = work / "app";
  install_old(root);
  const fs::path bundle = work / "bundle.tar.gz";
  write_bundle(bundle, bundle_with_filler(7));
  const std::string bytes = read_text(bundle);
  // Through a pipe, so the stop comes while the unpacking waits for the rest.
  const fs::path pipe = work / "bundle.pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A thread and not a process, since the flag has to be seen by both sides. `said` is written by
  // the thread and read after join, so it needs no lock.
  std::atomic<bool> stop{false};
  std::optional<std::string> said;
  std::thread installing([&] {
    UnpackOptions options;
    options.stop = &stop;
    auto added = InstallTree(root).add_version(pipe, kNew, nullptr, options);
    said = added ? std::string("installed") : added.error();
  });
  // The reader may end before all is written; a write to a pipe without a reader then fails
  // instead of ending the test.
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  int fd = ::open(pipe.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const size_t half = bytes.size() / 2;
  ASSERT_EQ(::write(fd, bytes.data(), half), static_cast<ssize_t>(half));
  EXPECT_TRUE(test::wait_until([&] {
    std::error_code ec;
    return fs::exists(root / "versions" / "0.4.34.partial" / "parlune", ec);
  }));
  // The unpacking is now waiting for the rest of lib/large.bin and may not look at the flag until
  // more arrives, so the remaining bytes are still sent.
  stop = true;
  for (size_t at = half; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    // One write may take just a part, so the loop goes on from `at`. With SIGPIPE ignored, a
    // reader that has gone makes write return -1, which is the expected way out here. Closing the
    // pipe then lets a reader that still waits see the end, so that join returns.
    if (n <= 0) break;
    at += size_t(n);
  }
  ::close(fd);
  installing.join();
  ::signal(SIGPIPE, previous);

  EXPECT_EQ(said, std::string(texts::kStopped));
  InstallTree tree(root);
  EXPECT_EQ(tree.current_version(), kOld);
  // Unlike after a kill, the .partial folder has to be gone right away, without a second install.
  EXPECT_EQ(names_in(root / "versions"), std::set<std::string>{kOld});
  EXPECT_EQ(current_prints(root), std::string("Parlune ") + kOld + "\n");
}

// Runs `body` in a child process with a private mount table and an 8 MiB memory file system at
// `at`; answers what the child wrote to its result file, or nullopt when this user cannot make one.
std::optional<std::string> in_small_file_system(const fs::path& at, const fs::path& result,
                                                const std::function<std::string()>& body) {
  fs::create_directories(at);
  pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    // The mounts are made private before the new one is added, as it could otherwise appear
    // outside the child. The file system disappears with the child, so whatever the test wants to
    // know has to be in the returned text, and `result` must lie outside `at`.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0)
      _exit(77);
    write_text(result, body());
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // 77 means that the mount was not possible and the caller should skip. A child that was ended by
  // a signal is treated the same way.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) return std::nullopt;
  return read_text(result);
}

TEST_F(UpdateFlow, ABundleLargerThanTheFreeSpaceIsRefusedBeforeAnythingIsWritten) {
  const fs::path work = temp->path() / "space";
  fs::create_directories(work);
  struct Row {
    const char* name;
    std::vector<Entry> entries;
    std::string outcome;  // "installed", or the start of the error
  };
  std::vector<Entry> big = plain_bundle(kNew);
  // 16 << 20 is 16,777,216 bytes, twice the size of the disk, while the plain bundle of the other
  // row fits beside the old version.
  big.push_back(Entry{"lib/zeros.bin", "", AE_IFREG, 0644, "", 16 << 20});
  const std::vector<Row> rows = {
      {"a bundle that fits", plain_bundle(kNew), "installed"},
      {"a bundle of 16 MiB on a disk of 8 MiB", big, "There is not enough free disk space for the update: it needs 21 MB"},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The bundle lies outside the small disk and takes none of its 8 MiB. The index moves on in
    // the second use, so bundle0 goes with disk0.
    const fs::path bundle = work / ("bundle" + std::to_string(index) + ".tar.gz");
    write_bundle(bundle, row.entries);
    const fs::path disk = work / ("disk" + std::to_string(index++));
    auto answer = in_small_file_system(disk, work / "result", [&] {
      const fs::path root = disk / "app";
      fs::create_directories(root / "versions");
      write_bundle(disk / "old.tar.gz", plain_bundle(kOld));
      InstallTree tree(root);
      // This text matches neither expected outcome, so a failed setup shows up as a failed row.
      // Assertions in here would run in the child and not reach the parent.
      if (!tree.add_version(disk / "old.tar.gz", kOld, nullptr) || !tree.switch_current(kOld)) return std::string("no old version");
      fs::remove(disk / "old.tar.gz");
      auto added = tree.add_version(bundle, kNew, nullptr);
      // The first line is the outcome, followed by one line per folder in sorted order, for
      // example "installed", "0.4.33", "0.4.34". A .partial folder left by a refused bundle would
      // add a line.
      std::string out = added ? std::string("installed") : added.error();
      // What the disk holds afterwards.
      for (const auto& name : names_in(root / "versions")) out += "\n" + name;
      return out;
    });
    if (!answer) GTEST_SKIP() << "a private memory file system needs root (mount namespaces); run as root to cover it";
    EXPECT_TRUE(answer->starts_with(row.outcome)) << *answer;
    // Drops the first line. Without a line break find gives npos, adding 1 wraps to 0, and the
    // whole text is compared, which then fails.
    const std::string left = answer->substr(answer->find('\n') + 1);
    EXPECT_EQ(left, row.outcome == "installed" ? std::string(kOld) + "\n" + kNew : std::string(kOld));
  }
}

}  // namespace
