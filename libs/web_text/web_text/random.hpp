#pragma once

// The one random source of every library: the system's, read afresh for
// every secret, nonce, key and id. When the system cannot give bytes the
// call fails and the caller fails with it; there is no weaker stand-in, so
// a token is never predictable because the system's source was not there.

#include <cstddef>
#include <expected>
#include <span>
#include <system_error>

namespace web_text {

// Fills `out` with bytes of /dev/urandom (opened and closed on every call;
// a read interrupted by a signal is retried, an early end of file is an
// error), or answers why it could not.
std::expected<void, std::error_code> random_bytes(std::span<std::byte> out);

// The same for a run of unsigned bytes (keys, ids, nonces).
inline std::expected<void, std::error_code> random_bytes(std::span<unsigned char> out) {
  return random_bytes(std::as_writable_bytes(out));
}

}  // namespace web_text
