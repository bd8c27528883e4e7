#include "tessaline_web/cache/secret.hpp"

#include <array>

#include <openssl/sha.h>

namespace tessaline_web::clients {

std::string Secret::fingerprint(std::string_view secret) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest.data());
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0x0F]);
  }
  return out;
}

std::string credential_entry(std::string_view secret) { return "credential:" + Secret::fingerprint(secret); }

}  // namespace tessaline_web::clients
