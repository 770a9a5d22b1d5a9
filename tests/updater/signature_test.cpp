// The signature check against keys and signatures that minisign makes for the run: every way an
// update can be forged or replayed that the check must refuse, and the one way it passes.
#include <gtest/gtest.h>

#include <functional>

#include "common/base64.h"
#include "keys.h"
#include "support/temp_folder.h"
#include "updater/minisign.h"
#include "updater/texts.h"

namespace fs = std::filesystem;
using namespace parlune;
using namespace parlune::updater;
using namespace parlune::updater_test;

namespace {

constexpr const char* kVersion = "0.4.34";
constexpr const char* kFile = "parlune-0.4.34-linux-x86_64.tar.gz";

// The three inputs of one check. The rows start from a matching set and spoil one part, so the
// expected error can be tied to that part.
struct Material {
  std::string file;       // the bytes that were downloaded
  std::string signature;  // the .minisig text from the manifest
  std::string key;        // the build setting
};

// Drops the newlines, and a final newline adds no empty line, so a four-line signature gives four
// elements. joined puts a newline after each element, the last included.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}
std::string joined(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\n";
  return out;
}
// Changes the decoded bytes of one base64 line of the signature.
std::string with_line_bytes(const std::string& sig, size_t line, const std::function<void(std::vector<uint8_t>&)>& edit) {
  auto ls = lines(sig);
  // Line numbers count from zero: 1 is the file's signature and 3 the global signature. The line
  // must be valid base64, as the result is dereferenced unchecked.
  auto bytes = *base64::decode(ls[line]);
  edit(bytes);
  // Encoding the edited bytes again keeps the line readable, so the change is met by the
  // verification and not by the parser.
  ls[line] = base64::encode(bytes);
  return joined(ls);
}

// Runs the steps in order and answers with the first error: key, signature text, then the
// verification over the finished hash. An unreadable key is therefore reported even when the
// signature is good.
Result<void> check(const Material& m, const std::string& version = kVersion, const std::string& file = kFile) {
  auto key = parse_public_key(m.key);
  if (!key) return fail(key.error());
  auto sig = parse_signature(m.signature);
  if (!sig) return fail(sig.error());
  // The 50,000-byte bundle goes in as fifty pieces. substr stops at the end of the text, so the
  // copy cut to 49,999 bytes ends with a piece of 999.
  FileHasher hasher;
  // In pieces, as a download arrives.
  for (size_t at = 0; at < m.file.size(); at += 1000) hasher.update(std::string_view(m.file).substr(at, 1000));
  return verify_update(*key, *sig, hasher.finish(), version, file);
}

// The keys and the bundle are made once and shared by the suite, so tests must not alter the
// bundle. sign replaces the .minisig file beside it on each call, but returns the text, so earlier
// signatures stay usable.
class Signatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so the folder lasts from suite setup to teardown; the key pairs and `bundle`
    // are only paths into it.
    temp = new test::TempFolder("parlune-updater-keys");
    const fs::path dir = temp->path();
    ours = make_key_pair(dir, "ours");
    other = make_key_pair(dir, "other");
    bundle = dir / kFile;
    std::string content;
    // Gives repeatable bytes from 0 to 250, starting 0, 138, 25. The largest product is about 396
    // million, which fits an int.
    for (int i = 0; i < 50'000; ++i) content += static_cast<char>((i * 7919) % 251);
    write_text(bundle, content);
  }
  static void TearDownTestSuite() { delete temp; }
  static inline test::TempFolder* temp = nullptr;
  static inline KeyPair ours, other;
  static inline fs::path bundle;
};

TEST_F(Signatures, OnlyTheMatchingKeysSignatureForThisVersionAndFileIsAccepted) {
  const std::string file = read_text(bundle);
  const std::string trusted = std::string("version:") + kVersion + " file:" + kFile;
  const std::string good = sign(ours, bundle, trusted);
  ASSERT_EQ(lines(good).size(), 4u) << "minisign made no signature";

  struct Row {
    const char* name;
    // A function, so that signing and editing happen when the loop reaches the row, under its
    // trace. The captured file, signature and comment outlive the table.
    std::function<Material()> make;
    const char* error;  // nullptr: accepted
  };
  const Row rows[] = {
      {"the signed file", [&] { return Material{file, good, ours.setting()}; }, nullptr},
      {"the key given as its key line", [&] { return Material{file, good, ours.key_line()}; }, nullptr},
      {"a byte of the file flipped",
       [&] {
         std::string f = file;
         f[f.size() / 2] ^= 0x01;
         return Material{f, good, ours.setting()};
       },
       texts::kSignatureMismatch},
      {"the file cut short", [&] { return Material{file.substr(0, file.size() - 1), good, ours.setting()}; },
       texts::kSignatureMismatch},
      {"a byte of the file signature flipped",
       [&] { return Material{file, with_line_bytes(good, 1, [](auto& b) { b[40] ^= 0x80; }), ours.setting()}; },
       texts::kSignatureMismatch},
      {"a byte of the global signature flipped",
       [&] { return Material{file, with_line_bytes(good, 3, [](auto& b) { b[10] ^= 0x01; }), ours.setting()}; },
       texts::kSignatureMismatch},
      {"signed with another key", [&] { return Material{file, sign(other, bundle, trusted), ours.setting()}; },
       texts::kOtherKey},
      {"another key's signature under our key id",
       [&] {
         // In minisign's layout, the key line and the file signature line both begin with two
         // algorithm bytes and an eight-byte key id. Copying bytes 2 to 9 makes the ids agree, so
         // the row gets past the key id comparison, which refused the previous one, and has to
         // fail on the signature itself.
         auto ours_id = *base64::decode(ours.key_line());
         std::string forged = with_line_bytes(sign(other, bundle, trusted), 1, [&](auto& b) {
           std::copy(ours_id.begin() + 2, ours_id.begin() + 10, b.begin() + 2);
         });
         return Material{file, forged, ours.setting()};
       },
       texts::kSignatureMismatch},
      {"trusted comment edited after signing",
       [&] {
         auto ls = lines(good);
         // The edited comment also names another version, yet the expected error is a mismatch.
         // The global signature must therefore be checked before the comment's content is used.
         ls[2] = "trusted comment: version:9.9.9 file:" + std::string(kFile);
         return Material{file, joined(ls), ours.setting()};
       },
       texts::kSignatureMismatch},
      {"a signed bundle of another version",
       [&] { return Material{file, sign(ours, bundle, std::string("version:0.4.30 file:") + kFile), ours.setting()}; },
       texts::kSignatureNamesOther},
      {"a signed bundle of another file name",
       [&] {
         // Here the signatures are valid and only the name in the signed comment differs, so the
         // comparison with the expected file name must refuse it.
         return Material{file, sign(ours, bundle, std::string("version:") + kVersion + " file:parlune-old.tar.gz"),
                         ours.setting()};
       },
       texts::kSignatureNamesOther},
      {"the legacy form", [&] { return Material{file, sign(ours, bundle, trusted, /*legacy=*/true), ours.setting()}; },
       texts::kLegacySignature},
      {"a signature of three lines",
       [&] {
         auto ls = lines(good);
         ls.pop_back();
         return Material{file, joined(ls), ours.setting()};
       },
       texts::kSignatureUnreadable},
      {"a signature line that is not base64",
       [&] {
         auto ls = lines(good);
         // The line count stays at four, so the refusal comes from the asterisk, which base64 does
         // not use.
         ls[1] = "not*base64";
         return Material{file, joined(ls), ours.setting()};
       },
       texts::kSignatureUnreadable},
      {"a key setting that is no key", [&] { return Material{file, good, "c29tZXRoaW5nIGVsc2U="}; },
       texts::kKeyUnreadable},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto done = check(row.make());
    if (!row.error) {
      // The streamed error is evaluated only if the expectation fails, so error() is not called on
      // a success.
      EXPECT_TRUE(done.has_value()) << done.error();
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error(), row.error);
    }
  }
}

}  // namespace
