// Versions and the release manifest: what counts as newer, and which manifests are refused.
#include <gtest/gtest.h>

#include "updater/manifest.h"
#include "updater/texts.h"

using namespace parlune;
using namespace parlune::updater;

namespace {

// The host of this address is the one a bundle's address has to match in the manifest cases.
constexpr const char* kEndpoint = "https://updates.example.test/storage/v1/object/public/desktop-releases/latest.json";

// Both strings are parsed first and then compared as offered against running. Equal versions are
// not newer, so the running version is never an update to itself. For 0.10.0 over 0.9.9 the minor
// numbers decide, 10 against 9, where a text comparison would put "1" below "9".
TEST(Versions, PrecedenceDecidesWhatIsAnUpdate) {
  struct Row {
    const char* offered;
    const char* running;
    bool newer;
  };
  const Row rows[] = {
      {"0.4.34", "0.4.33", true},
      {"0.4.33", "0.4.33", false},
      {"0.4.32", "0.4.33", false},
      {"0.10.0", "0.9.9", true},  // numbers, not text
      {"1.0.0", "0.99.99", true},
      {"0.4.34-beta.1", "0.4.33", true},
      {"0.4.34-beta.1", "0.4.34", false},  // a pre-release is below its release
      {"0.4.34", "0.4.34-beta.1", true},
      {"0.4.34-beta.11", "0.4.34-beta.2", true},  // numeric identifiers compare as numbers
      {"0.4.34-beta", "0.4.34-alpha", true},
      {"0.4.34-alpha.1", "0.4.34-alpha", true},   // more identifiers, equal so far
      {"0.4.34-alpha.beta", "0.4.34-alpha.1", true},  // words above numbers
      {"0.4.34+build.9", "0.4.34+build.1", false},  // build metadata never counts
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.offered) + " over " + row.running);
    auto a = parse_version(row.offered), b = parse_version(row.running);
    // Ends the test if either side fails to parse, because the next line dereferences both.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(is_newer(*a, *b), row.newer);
  }
  // Refused forms include too few or too many parts, leading zeros in a number (also in a numeric
  // pre-release identifier, as in 0.4.33-01), a missing identifier after "-", "+" or between dots,
  // and a trailing space. Nothing is trimmed or repaired.
  for (const char* bad : {"", "0.4", "0.4.33.1", "00.4.33", "0.4.x", "0.4.33-", "0.4.33-beta..1", "0.4.33-01",
                          "0.4.33+", "-1.0.0", "0.4.33 "}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
}

// Only the version and the address vary. The signature is filler text, which suffices because
// parsing a manifest requires a signature but does not verify it.
std::string manifest_with(const std::string& version, const std::string& url) {
  Json m = {{"version", version},
            {"notes", "<b>Faster</b> start"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "untrusted comment: x\n..."}}}}}};
  return m.dump();
}

// The host is compared without regard to case but as a whole: UPDATES.example.test passes, while
// xupdates.example.test fails although it ends with the same letters. Scheme, credentials and file
// name are checked as well, and those refusals share one error.
TEST(Manifests, TheBundleMustComeOverHttpsFromTheEndpointsHost) {
  const std::string good_url = "https://updates.example.test/storage/v1/object/public/desktop-releases/parlune-0.4.34-linux-x86_64.tar.gz";
  struct Row {
    const char* name;
    // Owns its text, since manifest_with returns a temporary that a plain pointer would outlive.
    std::string text;
    const char* error;  // nullptr: accepted
  };
  const Row rows[] = {
      {"a manifest of ours", manifest_with("0.4.34", good_url), nullptr},
      {"a version with a leading v", manifest_with("v0.4.34", good_url), nullptr},
      {"the host in capitals", manifest_with("0.4.34", "https://UPDATES.example.test/parlune-0.4.34-linux-x86_64.tar.gz"), nullptr},
      {"plain http", manifest_with("0.4.34", "http://updates.example.test/parlune.tar.gz"), texts::kForeignArtifact},
      {"another host", manifest_with("0.4.34", "https://evil.example.test/parlune.tar.gz"), texts::kForeignArtifact},
      {"a host that only ends like ours", manifest_with("0.4.34", "https://xupdates.example.test/parlune.tar.gz"),
       texts::kForeignArtifact},
      {"credentials in the address", manifest_with("0.4.34", "https://me:pw@updates.example.test/parlune.tar.gz"),
       texts::kForeignArtifact},
      {"no file name", manifest_with("0.4.34", "https://updates.example.test/releases/"), texts::kForeignArtifact},
      {"a file name with a path escape", manifest_with("0.4.34", "https://updates.example.test/a/..%2F..%2Fx"),
       texts::kForeignArtifact},
      {"a malformed version", manifest_with("0.4", good_url), texts::kManifestUnreadable},
      {"a version that is a number", R"({"version": 34, "platforms": {}})", texts::kManifestUnreadable},
      {"not JSON", "<html>Not here</html>", texts::kManifestUnreadable},
      {"no entry for this system",
       R"({"version": "0.4.34", "platforms": {"windows-x86_64": {"url": "https://updates.example.test/a.exe", "signature": "s"}}})",
       texts::kNoPlatform},
      {"no signature",
       R"({"version": "0.4.34", "platforms": {"linux-x86_64": {"url": "https://updates.example.test/a.tar.gz"}}})",
       texts::kManifestUnreadable},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto m = parse_manifest(row.text, kEndpoint);
    if (!row.error) {
      ASSERT_TRUE(m.has_value()) << m.error();
      // The row offering "v0.4.34" expects this too, so the leading v is dropped while parsing.
      EXPECT_EQ(m->version, "0.4.34");
      EXPECT_EQ(m->notes, "<b>Faster</b> start");  // kept as text
    } else {
      ASSERT_FALSE(m.has_value());
      // Comparing the exact text proves the reason for the refusal. A malformed version beside a
      // good address must report an unreadable manifest, not a foreign bundle.
      EXPECT_EQ(m.error(), row.error);
    }
  }
  auto m = parse_manifest(manifest_with("0.4.34", good_url), kEndpoint);
  ASSERT_TRUE(m);
  // The file name is the last segment of the bundle's address, which is why an address ending in a
  // slash is refused above.
  EXPECT_EQ(m->file_name, "parlune-0.4.34-linux-x86_64.tar.gz");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
}

}  // namespace
