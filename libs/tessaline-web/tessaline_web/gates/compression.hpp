#pragma once

// The web host's two answer compressions. The JSON one (the phone API's
// answers of 256 bytes or more, or of unknown size, at the fast level over
// gzip, deflate, br and zstd) sits among the request layers; the static one
// (style sheets, scripts, SVG pictures and fonts, `same_for_everyone`, at
// the standard level) wraps a whole router. HTML pages and event streams
// are compressed by neither.

#include <span>

#include "net/compression.hpp"
#include "net/response.hpp"

namespace tessaline_web::gates {

// Whether the answer may be compressed as JSON: its first `Content-Type` is
// visible ASCII and, cut at ";" and trimmed, exactly "application/json" read
// without case. Kept beside the two compressions that use it (the phone's
// and the router's), not in the machine client, which compresses nothing.
bool compressible_answer(const net::Headers& headers);

// The encodings of the web host's router, in the order ties go.
inline constexpr net::ContentEncoding ROUTER_ENCODINGS[] = {
    net::ContentEncoding::br, net::ContentEncoding::zstd, net::ContentEncoding::gzip, net::ContentEncoding::deflate};

// The JSON answer compression.
net::Layer json_compression();

// The compression of answers that are the same for everyone, over
// `encodings`.
net::Layer static_compression(std::span<const net::ContentEncoding> encodings = ROUTER_ENCODINGS);

}  // namespace tessaline_web::gates
