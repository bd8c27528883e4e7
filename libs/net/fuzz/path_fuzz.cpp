// Fuzz target: hostile request targets through the request's split into
// path and query, the path's segment-by-segment decoding (net::DecodedPath)
// and the query's form pairs. A readable path must join back to the text
// every gate tests and split back to the raw segments it came from; a plain
// one must hold no separator and no dot segment once decoded, and must read
// the same again from its segments encoded anew; a path that is not readable
// must leave nothing to route. A violation aborts with the input.
//
// Built with g++ under the address and undefined-behaviour sanitizers and
// libFuzzer by scripts/fuzz-parsers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/path.hpp"
#include "net/request.hpp"
#include "web_text/percent.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

void check_path(std::string_view target, std::string_view raw_path, const net::DecodedPath& path) {
  if (!path.readable()) {
    if (!path.text().empty() || !path.segments().empty()) fail("an unreadable path left segments", target);
    return;
  }
  if (path.segments().empty() || path.text().empty() || path.text().front() != '/') {
    fail("a readable path without its segments", target);
  }
  std::string joined;
  std::string raw_joined;
  for (const auto& segment : path.segments()) {
    joined += '/';
    joined += segment.decoded;
    raw_joined += '/';
    raw_joined += segment.raw;
    auto decoded = web_text::percent_decode_segment(segment.raw);
    if (!decoded || *decoded != segment.decoded) fail("a segment decoded otherwise than alone", target);
    if (segment.decoded.find('\0') != std::string::npos && segment.raw.find('\0') == std::string::npos) {
      fail("an encoded NUL let through", target);
    }
  }
  if (joined != path.text()) fail("the path's text is not its segments joined", target);
  if (!raw_path.empty() && raw_joined != raw_path) fail("the raw segments do not make the path", target);
  if (!path.plain()) return;

  std::string again = "";
  for (const auto& segment : path.segments()) {
    if (segment.decoded.find_first_of("/\\") != std::string::npos) fail("a plain path holds a separator", target);
    if (segment.decoded == "." || segment.decoded == "..") fail("a plain path holds a dot segment", target);
    again += '/';
    again += web_text::component_encoded(segment.decoded);
  }
  const auto reread = net::DecodedPath::read(again);
  if (!reread.plain() || reread.text() != path.text()) fail("a plain path encoded anew reads otherwise", target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  net::Request request(net::Method::get, std::string(text));
  const std::string_view path = request.path();
  if (path.find('?') != std::string_view::npos) fail("the path holds the query's '?'", text);
  if (request.has_query() != (text.find('?') != std::string_view::npos)) fail("the query was lost", text);
  check_path(text, path, request.decoded_path());

  // The query's pairs, as pages read them, must survive their own encoding.
  const auto pairs = web_text::form_pairs(request.query());
  std::string encoded;
  for (const auto& [name, value] : pairs) {
    if (!encoded.empty()) encoded += '&';
    encoded += web_text::form_encoded(name);
    encoded += '=';
    encoded += web_text::form_encoded(value);
  }
  if (web_text::form_pairs(encoded) != pairs) fail("a query's pairs read otherwise once encoded again", text);
  return 0;
}
