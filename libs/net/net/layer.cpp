/*
 * Builds handler chains and runs them. wrap binds a layer to the handler behind it, and wrap_all
 * repeats that from the innermost layer outwards; a request then passes inward through Next, and
 * the answer comes back the same way. call_guarded goes around a finished handler and turns its
 * exceptions into an answer.
 */
#include "net/layer.hpp"

#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "net/server_log.hpp"
#include "log_text/log.hpp"

namespace net {

namespace {

// inner is taken by value so that the coroutine frame owns a share of the handler, even if the
// Next that made the call is gone.
asio::awaitable<Response> call_inner(std::shared_ptr<const Handler> inner, Request request) {
  co_return co_await (*inner)(std::move(request));
}

// Holds the layer alive for as long as its call runs, so that a router
// dropped mid-request does not pull it away.
asio::awaitable<Response> call_layer(std::shared_ptr<const Layer> layer, Next next, Request request) {
  co_return co_await (*layer)(std::move(request), std::move(next));
}

}  // namespace

asio::awaitable<Response> Next::operator()(Request request) const {
  if (!inner_)
    return
        [](Request) -> asio::awaitable<Response> { co_return Response::text(404, "Not Found\n"); }(std::move(request));
  return call_inner(inner_, std::move(request));
}

Handler wrap(Layer layer, Handler inner) {
  auto held_layer = std::make_shared<const Layer>(std::move(layer));
  auto held_inner = std::make_shared<const Handler>(std::move(inner));
  return [held_layer, held_inner](Request request) {
    return call_layer(held_layer, Next(held_inner), std::move(request));
  };
}

Handler wrap_all(std::initializer_list<Layer> layers, Handler inner) {
  Handler h = std::move(inner);
  // Walks backwards: {a, b} gives wrap(a, wrap(b, inner)). An empty list returns inner as it came.
  for (auto it = layers.end(); it != layers.begin();) {
    --it;
    h = wrap(*it, std::move(h));
  }
  return h;
}

asio::awaitable<Response> call_guarded(Handler handler, Request request) {
  // Method, path and trace are copied up front, since the request is moved into the handler and
  // cannot be read once an exception is caught.
  const std::string method(request.method_name());
  const std::string path(request.path());
  const RequestTrace* known = request.extensions().get<RequestTrace>();
  const std::optional<RequestTrace> trace = known ? std::optional<RequestTrace>(*known) : std::nullopt;
  std::string failure;
  try {
    co_return co_await handler(std::move(request));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  log_text::error(
      "net::handler",
      fmt::format("{} {} failed: {}{}", method, path, failure, trace ? trace->log_suffix() : std::string()));
  Response answer = Response::text(500, "Internal Server Error\n");
  if (trace) trace->apply_headers(answer);
  co_return answer;
}

}  // namespace net
