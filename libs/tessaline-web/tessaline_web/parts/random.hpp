#pragma once

// The system's random source as the page host reads it: a fresh run of
// bytes for every nonce. The source is a plain function so that a test can
// hand in one that fails, and see the host refuse rather than answer with a
// predictable nonce.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <system_error>

namespace tessaline_web::host {

// Fills the span with random bytes, or answers why it could not.
using RandomSource = std::function<std::expected<void, std::error_code>(std::span<std::byte>)>;

// Reads exactly `out.size()` bytes from /dev/urandom (opened and closed on
// every call; a read interrupted by a signal is retried, an early end of
// file is an error).
std::expected<void, std::error_code> urandom(std::span<std::byte> out);

// `bytes` as lower-case hex digits, two per byte, in byte order.
std::string hex_lower(std::span<const std::byte> bytes);

}  // namespace tessaline_web::host
