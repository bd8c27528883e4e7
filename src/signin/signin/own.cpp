#include "signin/own.hpp"

#include <utility>

namespace tessaline_desktop::signin {

net::Request own_request(const Own& own, net::Method method, std::string target) {
  net::Request request(method, std::move(target));
  request.headers().set("host", own.host);
  request.headers().set("origin", own.origin);
  request.headers().set("cookie", own.cookie);
  request.set_peer(net::PeerAddress{"127.0.0.1", 0});
  return request;
}

asio::awaitable<std::optional<std::string>> read_capped(net::Response& answer, std::size_t cap) {
  if (!answer.is_stream()) {
    if (answer.body().size() > cap) co_return std::nullopt;
    co_return std::move(answer.body());
  }
  auto source = answer.take_stream();
  std::string body;
  while (auto piece = co_await source->next_piece()) {
    if (piece->size() > cap - body.size()) co_return std::nullopt;
    body += *piece;
  }
  co_return body;
}

}  // namespace tessaline_desktop::signin
