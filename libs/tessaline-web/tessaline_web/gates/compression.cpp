/*
 * Builds two compression layers that differ in which answers they admit, their level and their
 * size floor. Each layer judges an answer by its headers when it comes back.
 */
#include "tessaline_web/gates/compression.hpp"

#include <string_view>
#include <vector>

#include "tessaline_web/gates/gates.hpp"
#include "web_text/ascii.hpp"
#include "web_text/space.hpp"

namespace tessaline_web::gates {

bool compressible_answer(const net::Headers& headers) {
  auto type = headers.get("content-type");
  if (!type) return false;
  for (const unsigned char c : *type) {
    // The whole value is checked, so an odd byte in a parameter after ";" also refuses the answer.
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  std::string_view value = type->substr(0, type->find(';'));
  value = web_text::trim_ows(value);
  // An exact match: "Application/JSON; charset=utf-8" passes, "application/json-seq" does not.
  return web_text::ascii_lowered(value) == "application/json";
}

net::Layer json_compression() {
  net::CompressionOptions options;
  options.admits = [](const net::Response& answer) { return compressible_answer(answer.headers()); };
  options.encodings.assign(std::begin(ROUTER_ENCODINGS), std::end(ROUTER_ENCODINGS));
  options.level = net::CompressionLevel::fast();
  options.min_size = 256;
  return net::compression(std::move(options));
}

net::Layer static_compression(std::span<const net::ContentEncoding> encodings) {
  net::CompressionOptions options;
  options.admits = [](const net::Response& answer) { return same_for_everyone(answer); };
  // Copied, so the caller's span need not outlive this call.
  options.encodings.assign(encodings.begin(), encodings.end());
  options.level = net::CompressionLevel::standard();
  return net::compression(std::move(options));
}

}  // namespace tessaline_web::gates
