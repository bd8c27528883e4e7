#pragma once

// The answer compression layer: an answer that its predicate admits is
// sent in the encoding the request prefers among those offered, and says so
// in `Vary: accept-encoding` whether or not it was compressed (so a cache
// keeps the two forms apart). Bodies in memory are encoded whole; a
// streamed body is encoded piece by piece, each piece flushed so that it
// reaches the client when it is made. An answer that already has a
// `Content-Encoding` or a `Content-Range`, a WebSocket hand-off, the answer
// of a HEAD request and an empty body are left as they are.

#include <cstddef>
#include <functional>
#include <vector>

#include "net/encode.hpp"
#include "net/layer.hpp"

namespace net {

struct CompressionOptions {
  // Which answers may be compressed at all (by content type, say).
  std::function<bool(const Response&)> admits;
  // The encodings on offer; ties of the client's preference go to the
  // earlier one.
  std::vector<ContentEncoding> encodings;
  CompressionLevel level = CompressionLevel::standard();
  // A body whose size is known (in memory, or a declared `Content-Length`)
  // and smaller than this is sent as it is; a body of unknown size is
  // compressed.
  std::size_t min_size = 0;
};

Layer compression(CompressionOptions options);

// Appends "accept-encoding" to `Vary` unless a value already names it
// (read without case) or is "*".
void vary_on_accept_encoding(Headers& headers);

}  // namespace net
