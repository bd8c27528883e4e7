// The socket form of a page's event streams: the route's answer, and when
// it is an event stream, its body carried as text messages.

#include "tessaline_web/link/event_socket.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "net/websocket.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_web/link/layers.hpp"

namespace tessaline_web::link {
namespace {

namespace asio = boost::asio;

// Sends every piece of the stream as one text message, until the stream
// ends or a send fails.
asio::awaitable<void> carry_pieces(std::shared_ptr<net::StreamSource> body, net::WebSocket socket) {
  for (;;) {
    std::optional<std::string> piece = co_await body->next_piece();
    if (!piece) co_return;
    if (!co_await socket.write(*piece)) co_return;
  }
}

// Reads until the page closes the socket or it breaks; what the page sends
// is ignored.
asio::awaitable<void> until_page_leaves(net::WebSocket socket) {
  for (;;) {
    auto message = co_await socket.read();
    if (!message) co_return;
  }
}

// Whichever ends first ends the other: the stream's end closes the socket,
// and a page gone stops the stream (dropping its body stops the route's
// producer, and with it the hub subscription or the machine's stream).
asio::awaitable<void> carry_stream(std::shared_ptr<net::StreamSource> body, net::WebSocket socket) {
  co_await tessaline_ui_contract::together::any_of(carry_pieces(body, socket), until_page_leaves(socket));
  body.reset();
  co_await socket.close();
}

}  // namespace

asio::awaitable<net::Response> event_socket(EventRoute route, net::Request request) {
  if (!net::is_websocket_request(request)) co_return co_await route(std::move(request));
  if (!same_origin(request.headers())) {
    co_return refusal(403,
                      "link_origin_refused",
                      "Live chats can only connect from this organization's own pages.",
                      "link_origin_refused; cause: the WebSocket Origin is missing or does not match the host; fix: "
                      "open the connection from a page on the same address");
  }
  // The hand-off is made while the request is still here; its session
  // carries the body the route answers with.
  auto body = std::make_shared<std::shared_ptr<net::StreamSource>>();
  // The session takes the body out, so that its end (not the server's
  // later drop of the hand-off) is what stops the route's producer.
  net::WebSocketSession session = [body](net::WebSocket socket) {
    return carry_stream(std::move(*body), std::move(socket));
  };
  net::Response upgrade = net::websocket_upgrade(
      request,
      std::move(session),
      net::WebSocketOptions{
          .message_limit = EVENT_SOCKET_MESSAGE_LIMIT, .idle_limit = std::chrono::seconds{60}, .subprotocol = {}});
  net::Response answer = co_await route(std::move(request));
  if (answer.status() != 200 || !answer.is_stream()) co_return answer;
  *body = answer.take_stream();
  // What the route put on its answer for the layers (its cache choice)
  // goes with the upgrade.
  upgrade.extensions() = std::move(answer.extensions());
  co_return upgrade;
}

}  // namespace tessaline_web::link
