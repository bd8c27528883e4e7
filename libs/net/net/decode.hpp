#pragma once

// Content decoding of answer bodies: gzip, deflate, brotli and zstd. A
// decoder turns compressed bytes into plain bytes a bounded step at a time,
// so that a caller that caps the decoded size never holds more than one
// step's output beyond the cap: a compression bomb is refused at the cap,
// not after it has been inflated.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "net/client_types.hpp"

namespace net {

class ContentDecoder {
 public:
  struct Step {
    std::size_t consumed = 0;  // bytes of input used
    std::size_t produced = 0;  // bytes written to the output
  };

  virtual ~ContentDecoder() = default;

  // Decodes from `in` into `out`. Input that is not used now is kept inside
  // the decoder or must be offered again; a step that neither consumes nor
  // produces has nothing more to give until more input arrives. Call again
  // with the remaining (or empty) input while steps make progress.
  virtual ClientResult<Step> step(std::string_view in, std::span<char> out) = 0;
  // Whether the compressed data seen so far ends cleanly, so the body may end
  // here. A body that brought no bytes at all ends cleanly.
  virtual bool finished() const = 0;
};

// The decoder for an answer's `Content-Encoding` values in the order they
// were sent (several header lines, each possibly a comma-separated list);
// nothing for an identity body. An encoding this client does not know is a
// `decode` failure.
ClientResult<std::unique_ptr<ContentDecoder>> content_decoder_for(std::span<const std::string_view> content_encodings);

// The value this client sends as Accept-Encoding.
inline constexpr std::string_view CLIENT_ACCEPT_ENCODING = "gzip, deflate, br, zstd";

}  // namespace net
