#pragma once

// The system's random source as the page host reads it: a fresh run of
// bytes for every nonce. The source is a plain function so that a test can
// hand in one that fails, and see the host refuse rather than answer with a
// predictable nonce; the host's own is `web_text::random_bytes`.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <system_error>

#include "web_text/random.hpp"

namespace tessaline_web::security {

// Fills the span with random bytes, or answers why it could not.
using RandomSource = std::function<std::expected<void, std::error_code>(std::span<std::byte>)>;

// The system's random source, the one every library reads
// (web_text/random.hpp).
inline std::expected<void, std::error_code> urandom(std::span<std::byte> out) { return web_text::random_bytes(out); }

// `bytes` as lower-case hex digits, two per byte, in byte order.
std::string hex_lower(std::span<const std::byte> bytes);

}  // namespace tessaline_web::security
