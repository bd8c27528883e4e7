#include "morvane_app_kit/request_id.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "net/server_log.hpp"
#include "web_text/random.hpp"

namespace morvane_app_kit::request_id {

std::string of(const net::Request& request) {
  const RequestId* id = request.extensions().get<RequestId>();
  return id ? id->value : std::string();
}

net::Response attach(net::Response answer, LoggedError record) {
  answer.extensions().insert(std::move(record));
  return answer;
}

std::string draw() {
  std::array<unsigned char, 16> bytes{};
  // Without the system's random source the request fails (the server
  // answers a handler that throws with its failure answer) rather than
  // carrying an id another request could be given too.
  if (auto drawn = web_text::random_bytes(bytes); !drawn) {
    throw std::system_error(drawn.error(), "no random bytes for the request id");
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    fmt::format_to(std::back_inserter(out), "{:02x}", bytes[i]);
  }
  return out;
}

net::Layer layer() {
  return [](net::Request request, net::Next next) -> net::asio::awaitable<net::Response> {
    const std::string id = draw();
    request.extensions().insert(RequestId{id});
    if (net::RequestTrace* trace = request.extensions().get<net::RequestTrace>()) {
      trace->add_log_field("request_id", id);
      trace->add_answer_header(HEADER, id);
    }
    net::Response answer = co_await next(std::move(request));
    answer.headers().set(HEADER, id);
    co_return answer;
  };
}

}  // namespace morvane_app_kit::request_id
