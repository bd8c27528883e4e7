#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/pages/chat_state/chat_state.hpp"

#include <cstdint>
#include <utility>

#include "web_text/ascii.hpp"

namespace tessaline_ui::pages::chat_state {

std::optional<std::uint64_t> query_number(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

RequestTarget relative_target(const request::Frame& frame, const net::Request& request) {
  RequestTarget uri = RequestTarget::parse(request.target());
  const std::string& base = frame.base.str();
  if (!base.empty() && uri.path.starts_with(base)) uri.path.erase(0, base.size());
  return uri;
}

}  // namespace tessaline_ui::pages::chat_state
