/*
 * Reads minisign keys and signatures and decides whether a hashed file is the one that was signed.
 * The parsers cut the decoded base64 into fixed-size fields and check no signature themselves. A
 * FileHasher takes the file piece by piece, and its finished hash goes to verify_update together
 * with the parsed key and signature. Only there are the signatures checked, and the trusted
 * comment is believed only after the global signature over it holds.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "common/base64.h"
#include "updater/texts.h"

namespace parlune::updater {
namespace {

// The header keeps the hash state as 384 raw bytes, so the build must stop if libsodium's state
// ever outgrows them.
static_assert(sizeof(crypto_generichash_state) <= 384);

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
}

// The views point into `text`, which must outlive them. Empty lines at the end are dropped but
// inner ones count: "a\n\nb\n" gives three lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view setting) {
  std::string_view key_line = setting;
  std::string file;
  // A key line decodes to 42 bytes: 2 of algorithm, 8 of key id, 32 of key. Any other decoded
  // length is taken as the text of a key file. `file` is declared outside this block because
  // key_line points into it afterwards.
  if (auto decoded = base64::decode(setting); decoded && decoded->size() != 42) {
    file.assign(decoded->begin(), decoded->end());
    auto lines = lines_of(file);
    if (lines.size() != 2) return fail(texts::kKeyUnreadable);
    key_line = lines[1];
  }
  auto bytes = base64::decode(key_line);
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail(texts::kKeyUnreadable);
  PublicKey key;
  std::memcpy(key.id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  constexpr std::string_view kUntrusted = "untrusted comment:", kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail(texts::kSignatureUnreadable);
  auto sig = base64::decode(lines[1]);
  auto global = base64::decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail(texts::kSignatureUnreadable);
  Signature s;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    // Both forms parse, so that verify_update can refuse the old one with its own text.
    s.prehashed = true;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    s.prehashed = false;
  } else {
    return fail(texts::kSignatureUnreadable);
  }
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.file_signature.data(), sig->data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

FileHasher::FileHasher() {
  init_sodium();
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0, crypto_generichash_BYTES_MAX);
}

void FileHasher::update(std::span<const uint8_t> bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_), bytes.data(), bytes.size());
}

// Closes the hash state, so each file needs a new FileHasher.
FileHash FileHasher::finish() {
  FileHash out{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), out.data(), out.size());
  return out;
}

Result<void> verify_update(const PublicKey& key, const Signature& signature, const FileHash& file_hash,
                           std::string_view version, std::string_view file_name) {
  init_sodium();
  if (!signature.prehashed) return fail(texts::kLegacySignature);
  // The id is only a label that picks the clearer error; the proof is in the signature checks
  // below.
  if (signature.key_id != key.id) return fail(texts::kOtherKey);
  if (crypto_sign_verify_detached(signature.file_signature.data(), file_hash.data(), file_hash.size(),
                                  key.key.data()) != 0)
    return fail(texts::kSignatureMismatch);
  // The signed message is the 64 signature bytes followed by the comment, which ties the comment
  // to this one file signature.
  std::vector<uint8_t> global(signature.file_signature.begin(), signature.file_signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return fail(texts::kSignatureMismatch);
  // Compared whole, as in "version:0.4.34 file:app.tar.gz": an extra space or added field is
  // refused.
  const std::string expected = "version:" + std::string(version) + " file:" + std::string(file_name);
  if (signature.trusted_comment != expected) return fail(texts::kSignatureNamesOther);
  return {};
}

}  // namespace parlune::updater
