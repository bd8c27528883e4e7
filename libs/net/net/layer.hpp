#pragma once

// Handlers and the layers around them. A handler is a plain coroutine from a
// request to an answer; it knows nothing of sockets. A layer is a handler
// that is also given the rest of the chain (`next`): it may look at or
// change the request, answer by itself (a refusal), or call `next` and look
// at or change the answer.

#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"

namespace net {

using Handler = std::function<asio::awaitable<Response>(Request)>;

// The rest of the chain as a layer sees it. Cheap to copy; it keeps what it
// calls alive.
class Next {
 public:
  Next() = default;
  explicit Next(std::shared_ptr<const Handler> inner) : inner_(std::move(inner)) {}
  asio::awaitable<Response> operator()(Request request) const;

 private:
  std::shared_ptr<const Handler> inner_;
};

using Layer = std::function<asio::awaitable<Response>(Request, Next)>;

// `inner` wrapped in `layer`: the layer runs first and decides whether
// `inner` runs.
Handler wrap(Layer layer, Handler inner);

// `inner` inside every layer of `layers`, the first of them outermost.
Handler wrap_all(std::initializer_list<Layer> layers, Handler inner);

// Runs `handler` and turns an exception it throws into a 500 answer, logged
// at ERROR with the request's method and path (never its query or headers,
// which may carry secrets). The server does this for every request; hosts
// that compose routers in the process may use it too.
asio::awaitable<Response> call_guarded(Handler handler, Request request);

}  // namespace net
