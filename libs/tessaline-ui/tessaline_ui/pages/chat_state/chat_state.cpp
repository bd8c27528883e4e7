/*
 * Parses the decimal numbers in chat queries and makes a request's target relative to the mount.
 */
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/pages/chat_state/chat_state.hpp"

#include <cstdint>
#include <utility>

#include "web_text/ascii.hpp"
#include "web_text/integer.hpp"

namespace tessaline_ui::pages::chat_state {

std::optional<std::uint64_t> query_number(std::string_view text) {
  // The largest 64-bit value, 18446744073709551615, has twenty digits; longer text is refused
  // unparsed, even when zero-padded.
  if (text.size() > 20) return std::nullopt;
  return web_text::unsigned_decimal<std::uint64_t>(text);
}

RequestTarget relative_target(const request::Frame& frame, const net::Request& request) {
  RequestTarget uri = RequestTarget::parse(request.target());
  const std::string& base = frame.base.str();
  if (!base.empty() && uri.path.starts_with(base)) uri.path.erase(0, base.size());
  return uri;
}

}  // namespace tessaline_ui::pages::chat_state
