#pragma once
// minisign signatures, checked with libsodium: Ed25519 over the BLAKE2b-512 hash of the file (the
// prehashed form, so the file is hashed as it streams), and a second, global signature over the file
// signature and the trusted comment. The old form that signs the file itself is refused.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace parlune::updater {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"; false for the old "Ed" form
  KeyId key_id{};
  std::array<uint8_t, 64> file_signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

using FileHash = std::array<uint8_t, 64>;

// The key from the build setting: the base64 text of a two-line minisign public-key file, or the
// key line itself.
Result<PublicKey> parse_public_key(std::string_view setting);
// The whole text of a .minisig file.
Result<Signature> parse_signature(std::string_view text);

// BLAKE2b-512 of a file, fed in pieces as they arrive.
class FileHasher {
 public:
  FileHasher();
  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  FileHash finish();

 private:
  alignas(64) unsigned char state_[384];
};

// Both signatures against `key`, the file's hash, and the trusted comment against what the manifest
// offers ("version:<v> file:<name>"). Errors are plain sentences for the user.
Result<void> verify_update(const PublicKey& key, const Signature& signature, const FileHash& file_hash,
                           std::string_view version, std::string_view file_name);

}  // namespace parlune::updater
