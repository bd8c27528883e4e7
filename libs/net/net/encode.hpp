#pragma once

// Content encoding of answer bodies: gzip, deflate, brotli and zstd, the
// counterparts of decode.hpp. An encoder takes a body piece by piece; a
// flush makes everything written so far decodable at once (a streamed
// answer's pieces reach the client as they are made), and `finish` ends the
// encoded data. Also the choice of encoding from a request's
// `Accept-Encoding`.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace net {

enum class ContentEncoding {
  gzip,
  deflate,  // the zlib format, as HTTP's "deflate" names it
  br,
  zstd,
};

// "gzip", "deflate", "br" or "zstd".
std::string_view encoding_name(ContentEncoding encoding);

// How hard an encoder works: 1 (fastest) to 9. Each format maps it onto its
// own scale (zlib's 1–9, brotli's quality 1–9, zstd's level 1–9).
struct CompressionLevel {
  int value = 6;

  // The level of answers made per request and sent at once (4).
  static constexpr CompressionLevel fast() { return {4}; }
  // The usual balance of size and time (6).
  static constexpr CompressionLevel standard() { return {6}; }
};

class ContentEncoder {
 public:
  virtual ~ContentEncoder() = default;

  // Encodes `in` onto the end of `out`; with `flush`, what was written so
  // far can be decoded in full from `out`. False when the encoder failed
  // (it is then of no further use).
  virtual bool write(std::string_view in, bool flush, std::string& out) = 0;
  // Ends the encoded data onto the end of `out`. False on failure.
  virtual bool finish(std::string& out) = 0;
};

// A fresh encoder; nothing when the library cannot start one (no memory).
std::unique_ptr<ContentEncoder> content_encoder_for(ContentEncoding encoding, CompressionLevel level);

// The whole of `body` encoded; nothing when the encoder fails.
std::optional<std::string> encode_all(ContentEncoding encoding, CompressionLevel level, std::string_view body);

// The encoding among `offered` that the request's `Accept-Encoding` values
// (several header lines, each a comma-separated list) prefer: the highest
// quality above 0, a coding named for itself before "*"; ties go to the
// earlier of `offered`. Names are read without case; "x-gzip" is gzip. An
// item whose quality cannot be read is passed over. Nothing when the
// request has no `Accept-Encoding` or accepts none of `offered`.
std::optional<ContentEncoding> preferred_encoding(std::span<const std::string_view> accept_encoding,
                                                  std::span<const ContentEncoding> offered);

}  // namespace net
