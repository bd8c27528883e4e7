/*
 * Turns raw bytes into lower-case hex text by passing their address and length to
 * `web_text::lower_hex`.
 */
#include "tessaline_web/security/random.hpp"

#include <string>

#include "web_text/hex.hpp"

namespace tessaline_web::security {

std::string hex_lower(std::span<const std::byte> bytes) {
  return web_text::lower_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace tessaline_web::security
