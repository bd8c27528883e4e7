/*
 * Turns a credential into the same 64-digit text every time, so a key built from it later matches
 * the one filed before; with its prefix, 75 characters.
 */
#include "tessaline_web/cache/secret.hpp"

#include <array>

#include <openssl/sha.h>

#include "web_text/hex.hpp"

namespace tessaline_web::cache {

std::string Secret::fingerprint(std::string_view secret) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest.data());
  return web_text::lower_hex(digest.data(), digest.size());
}

std::string credential_entry(std::string_view secret) { return "credential:" + Secret::fingerprint(secret); }

}  // namespace tessaline_web::cache
