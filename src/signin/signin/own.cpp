/*
 * Reads an answer's body under a size cap, whether it is already whole or still a stream.
 */
#include "signin/own.hpp"

#include <memory>
#include <utility>

namespace tessaline_desktop::signin {

asio::awaitable<std::optional<std::string>> read_capped(net::Response& answer, std::size_t cap) {
  if (!answer.is_stream()) {
    if (answer.body().size() > cap) co_return std::nullopt;
    co_return std::move(answer.body());
  }
  auto source = answer.take_stream();
  std::string body;
  while (auto piece = co_await source->next_piece()) {
    // The body never grows past `cap`, so this subtraction cannot wrap; adding the sizes instead
    // could overflow.
    if (piece->size() > cap - body.size()) co_return std::nullopt;
    body += *piece;
  }
  co_return body;
}

}  // namespace tessaline_desktop::signin
