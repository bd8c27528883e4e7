/*
 * Reads minisign public keys and signatures from text and verifies a file against them with
 * OpenSSL. The signature covers the file's BLAKE2b-512 digest, not its bytes, so digest_file
 * streams the file through Prehash and check takes the key, the signature and that digest. The
 * parsers copy the bytes into fixed arrays after checking lengths and report failures as text. The
 * trusted comment is verified only inside check, so its entries, read with trusted_entry, mean
 * something only once check has succeeded.
 */
#include "tessaline_desktop/minisign.hpp"

#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "web_text/base64.hpp"

namespace tessaline_desktop::update {

namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment: ";
constexpr std::string_view TRUSTED = "trusted comment: ";
// Large pieces keep the hash's per-call cost out of the way of a 200 MiB file.
constexpr std::size_t READ_PIECE = 1 << 20;

// The lines of a small text file: "\n" ends a line, and the line breaks
// and carriage returns at a line's end are not part of it.
std::vector<std::string_view> lines_of(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b": a final line break adds no empty line, though an empty line in
  // the middle is kept. The views point into the given text, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads exactly N bytes whatever the size of the view, so the caller must have checked the length
// first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool ed25519_verify(const PublicKey& key, const std::uint8_t* signature, const std::uint8_t* message,
                    std::size_t size) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing inside; OpenSSL takes such a message
  // only in one call, not in pieces.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  // OpenSSL answers 0 for a mismatch and may answer a negative number for other errors, so only 1
  // counts as a match.
  return EVP_DigestVerify(ctx.get(), signature, 64, message, size) == 1;
}

}  // namespace

// The id is stored with its lowest byte first and shown as one number, hence the reverse walk:
// bytes 01 02 03 04 05 06 07 08 read "0807060504030201".
std::string key_id_text(const KeyId& id) {
  std::string text;
  for (auto it = id.rbegin(); it != id.rend(); ++it) text += fmt::format("{:02X}", *it);
  return text;
}

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  auto bytes = web_text::base64_decoded(text);
  // Empty text is refused here whatever the decoder says of it, and shares the message for a bad
  // length.
  if (text.empty() || (!bytes && bytes.error() == web_text::Base64Fault::length)) {
    return std::unexpected(std::string("the Base64 text has a length that is not a multiple of 4"));
  }
  if (!bytes && bytes.error() == web_text::Base64Fault::alphabet) {
    return std::unexpected(std::string("the Base64 text holds a character outside its alphabet"));
  }
  if (!bytes) return std::unexpected(std::string("the Base64 text has stray bits under its padding"));
  return std::move(*bytes);
}

std::expected<PublicKey, std::string> read_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED)) {
    return std::unexpected(std::string("the public key is not in minisign's two-line form"));
  }
  auto bytes = decode_base64(lines[1]);
  if (!bytes) return std::unexpected("the public key line: " + bytes.error());
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key; the copies below rely on this
  // size.
  if (bytes->size() != 42 || bytes->substr(0, 2) != "Ed") {
    return std::unexpected(std::string("the public key is not an Ed25519 minisign key"));
  }
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

// The configured value is the whole two-line key text in Base64, so there are two layers: this
// call removes the outer one, and read_public_key decodes the key line inside.
std::expected<PublicKey, std::string> read_configured_key(std::string_view base64) {
  auto text = decode_base64(base64);
  if (!text) return std::unexpected("the configured public key: " + text.error());
  return read_public_key(*text);
}

std::expected<Signature, std::string> read_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED) || !lines[2].starts_with(TRUSTED)) {
    return std::unexpected(std::string("the signature is not in minisign's four-line form"));
  }
  auto bytes = decode_base64(lines[1]);
  if (!bytes) return std::unexpected("the signature line: " + bytes.error());
  // 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (bytes->size() != 74) return std::unexpected(std::string("the signature line has the wrong length"));
  const auto algorithm = std::string_view(*bytes).substr(0, 2);
  // Only the case of the second letter tells the forms apart: "Ed" signs the file's bytes, "ED"
  // its hash. check is given only the digest, so the first form could not be verified there.
  if (algorithm == "Ed") {
    return std::unexpected(
        std::string("the signature is in the legacy form, which signs the whole file: sign the "
                    "update with the prehashed form"));
  }
  if (algorithm != "ED") return std::unexpected(std::string("the signature's algorithm is not Ed25519"));
  auto global = decode_base64(lines[3]);
  if (!global) return std::unexpected("the global signature line: " + global.error());
  if (global->size() != 64) return std::unexpected(std::string("the global signature has the wrong length"));
  Signature signature;
  copy_into(signature.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(signature.signature, std::string_view(*bytes).substr(10, 64));
  // Kept exactly as it stands after the prefix, without the line's ending, because the global
  // signature is computed over these bytes.
  signature.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
  copy_into(signature.global, *global);
  return signature;
}

struct Prehash::Ctx {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md{EVP_MD_CTX_new()};
};

Prehash::Prehash() : ctx_(std::make_unique<Ctx>()) {
  // ok_ records whether every step so far has worked. Once false it stays false, and later updates
  // do nothing.
  ok_ = ctx_->md && EVP_DigestInit_ex(ctx_->md.get(), EVP_blake2b512(), nullptr) == 1;
}

// Defined here because destroying the context needs the full type of Ctx.
Prehash::~Prehash() = default;

void Prehash::update(const void* data, std::size_t size) {
  if (ok_ && EVP_DigestUpdate(ctx_->md.get(), data, size) != 1) ok_ = false;
}

// Ends the hash, so no update may follow. On failure the returned bytes are no digest, and the
// caller must ask ok() before using them.
Digest Prehash::finish() {
  Digest digest{};
  unsigned int size = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_->md.get(), digest.data(), &size) != 1 || size != digest.size()) {
    ok_ = false;
  }
  return digest;
}

std::expected<void, std::string> check(const PublicKey& key, const Signature& signature, const Digest& digest) {
  // Comparing the ids first lets the message name both keys, where a failed verification alone
  // would only say that the file does not match.
  if (signature.key_id != key.key_id) {
    return std::unexpected(fmt::format("the signature was made with key {}, not with the configured key {}",
                                       key_id_text(signature.key_id),
                                       key_id_text(key.key_id)));
  }
  if (!ed25519_verify(key, signature.signature.data(), digest.data(), digest.size())) {
    return std::unexpected(std::string("the signature does not match the file"));
  }
  // The global signature covers the 64 signature bytes followed directly by the trusted comment,
  // which ties the comment to this signature.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (!ed25519_verify(
          key, signature.global.data(), reinterpret_cast<const std::uint8_t*>(global.data()), global.size())) {
    return std::unexpected(std::string("the trusted comment's signature does not match"));
  }
  return {};
}

std::expected<Digest, std::string> digest_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(std::string("the file cannot be opened"));
  Prehash hash;
  std::vector<char> piece(READ_PIECE);
  // The last read usually comes up short and sets the end and fail marks, yet gcount still tells
  // how many bytes arrived. A file of 2.5 MiB is hashed as 1, 1 and 0.5 MiB; one of exactly 1 MiB
  // takes a second read of 0 bytes.
  while (file) {
    file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    hash.update(piece.data(), static_cast<std::size_t>(file.gcount()));
  }
  // A normal end also sets the fail mark, so only bad() tells a real read error from the end of
  // the file.
  if (file.bad()) return std::unexpected(std::string("the file could not be read"));
  auto digest = hash.finish();
  if (!hash.ok()) return std::unexpected(std::string("the BLAKE2b-512 hash is not available"));
  return digest;
}

// Entries are parted by tabs and the first match wins: in "timestamp:17\tfile:a.tar" the name
// "file" gives "a.tar". The colon must follow the name directly, so "filename:x" does not match
// "file". An entry with nothing after the colon gives an empty view, not nothing. The result
// points into the given comment.
std::optional<std::string_view> trusted_entry(std::string_view trusted_comment, std::string_view name) {
  while (true) {
    auto end = trusted_comment.find('\t');
    auto word = trusted_comment.substr(0, end);
    if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == ':') {
      return word.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(end + 1);
  }
}

}  // namespace tessaline_desktop::update
