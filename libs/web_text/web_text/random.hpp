#pragma once

// The one random source of every library: the system's, read afresh for
// every secret, nonce, key and id. When the system cannot give bytes the
// call fails and the caller fails with it; there is no weaker stand-in, so
// a token is never predictable because the system's source was not there.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

#include "web_text/uuid.hpp"

namespace web_text {

// Fills `out` with bytes of /dev/urandom (opened and closed on every call;
// a read interrupted by a signal is retried, an early end of file is an
// error), or answers why it could not.
std::expected<void, std::error_code> random_bytes(std::span<std::byte> out);

// The same for a run of unsigned bytes (keys, ids, nonces).
inline std::expected<void, std::error_code> random_bytes(std::span<unsigned char> out) {
  return random_bytes(std::as_writable_bytes(out));
}

// A random UUID (version 4, the RFC variant): 16 bytes from `fill` with the
// version and variant bits written over. `fill` is a source of the shape of
// random_bytes (fills a span of bytes, or answers why it could not), so a
// caller that takes its source from outside (a test's failing one) draws
// its ids the same way; a failure of the source is the answer.
template <class Fill>
std::expected<UuidBytes, std::error_code> random_uuid(Fill&& fill) {
  UuidBytes bytes{};
  if (auto filled = fill(std::as_writable_bytes(std::span(bytes))); !filled) return std::unexpected(filled.error());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // the RFC variant
  return bytes;
}

// A random UUID from the system's source.
inline std::expected<UuidBytes, std::error_code> random_uuid() {
  return random_uuid([](std::span<std::byte> out) { return random_bytes(out); });
}

}  // namespace web_text
