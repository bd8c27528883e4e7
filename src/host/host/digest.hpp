#pragma once

// SHA-256 digests and their comparison in constant time: the window's
// proofs (the enter key, the window cookie's value) are compared through
// their digests, all 32 bytes, so the time taken does not depend on how
// much of an offered value matches.

#include <array>
#include <string_view>

namespace tessaline_desktop::host {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view text);
// All 32 bytes compared, whatever the first difference.
bool same_digest(const Digest& a, const Digest& b);

}  // namespace tessaline_desktop::host
