/*
 * Wraps OpenSSL so that texts of any length become 32 bytes, which lets same_digest compare
 * without a length check.
 */
#include "host/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace tessaline_desktop::host {

Digest sha256(std::string_view text) {
  Digest out{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
  return out;
}

bool same_digest(const Digest& a, const Digest& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

}  // namespace tessaline_desktop::host
