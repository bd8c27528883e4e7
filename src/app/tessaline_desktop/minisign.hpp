#pragma once

// Signature checks of the update downloads, in minisign's file formats,
// with OpenSSL 3 (Ed25519, BLAKE2b-512).
//
// - A public key: an untrusted comment line, then the Base64 of "Ed", the
//   8-byte key id and the 32-byte Ed25519 key. The configuration carries
//   that two-line text Base64-encoded once more (`read_configured_key`).
// - A signature: an untrusted comment line, the Base64 of the algorithm
//   ("ED": over the BLAKE2b-512 digest of the file), the key id and the
//   64-byte signature; a trusted comment line; the Base64 of the global
//   signature, which covers the signature and the trusted comment's text.
//
// Only prehashed signatures ("ED") are taken: the legacy form ("Ed") signs
// the whole file and would need it in memory. Both signatures must check,
// and the key ids must match. Lines may end in CR LF; the last line needs no
// line break. The untrusted comment is read but trusted for nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline_desktop::update {

using KeyId = std::array<std::uint8_t, 8>;
using Digest = std::array<std::uint8_t, 64>;

struct PublicKey {
  // The key's id, as minisign writes it (little-endian), and the Ed25519 key.
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  KeyId key_id{};
  // The Ed25519 signature of the file's BLAKE2b-512 digest.
  std::array<std::uint8_t, 64> signature{};
  // The text after "trusted comment: ".
  std::string trusted_comment;
  // The Ed25519 signature of `signature` followed by `trusted_comment`.
  std::array<std::uint8_t, 64> global{};
};

// The key id as minisign prints it: 16 upper-case hex digits, most
// significant byte first.
std::string key_id_text(const KeyId& id);

// A public key from its two-line text form.
std::expected<PublicKey, std::string> read_public_key(std::string_view text);
// A public key as the configuration holds it: the Base64 of its text form.
std::expected<PublicKey, std::string> read_configured_key(std::string_view base64);
// A signature from its text form.
std::expected<Signature, std::string> read_signature(std::string_view text);

// Strict Base64 (standard alphabet, padding required, nothing else).
std::expected<std::string, std::string> decode_base64(std::string_view text);

// The BLAKE2b-512 digest of a stream, fed piece by piece.
class Prehash {
 public:
  Prehash();
  ~Prehash();
  Prehash(const Prehash&) = delete;
  Prehash& operator=(const Prehash&) = delete;

  void update(const void* data, std::size_t size);
  // The digest; the hash cannot be fed afterwards.
  Digest finish();
  // False when OpenSSL could not set the hash up.
  bool ok() const { return ok_; }

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
  bool ok_ = false;
};

// Checks a signature for a file whose digest is `digest`: the key ids
// match, the file's signature checks, the global signature checks.
std::expected<void, std::string> check(const PublicKey& key, const Signature& signature, const Digest& digest);

// The digest of a file, read in large pieces; fails when it cannot be read.
std::expected<Digest, std::string> digest_file(const std::filesystem::path& path);

// The trusted comment's entries, tab-separated "name:value" words: the
// value of `name`, or nothing.
std::optional<std::string_view> trusted_entry(std::string_view trusted_comment, std::string_view name);

}  // namespace tessaline_desktop::update
