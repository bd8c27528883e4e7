#include "serve/serve.hpp"

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "net/stream_waits.hpp"
#include "serve/answer.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "tessaline_ui_contract/request.hpp"
#include "tessaline_ui_contract/ui_port.hpp"

namespace tessaline_ui_contract::serve {

namespace {

namespace asio = boost::asio;
namespace live = ops::live;

net::Response unknown_op_response() { return to_response(PortError::unknown_op().http_answer()); }

// A stream answer's body handed to the server piece by piece, as its
// producer writes it.
class StreamPieces final : public net::StreamSource, public net::StreamWaitsEnd, public net::StreamSteps {
 public:
  explicit StreamPieces(live::StreamBody body) : body_(std::move(body)) {}
  // The upstream's waits end by the server's signal, hooked once for the
  // stream rather than on every wait.
  void end_waits_with(asio::cancellation_slot slot) override { body_.end_waits_with(slot); }
  asio::awaitable<std::optional<std::string>> next_piece() override { return body_.next_piece(); }
  // A line forwarded from a chunk shared with other streams is written from
  // that chunk.
  bool keeps_pieces() const override { return true; }
  asio::awaitable<bool> next_kept_piece() override { return body_.next_kept_piece(); }
  std::string_view kept_piece() const override { return body_.kept_piece(); }
  // Read in the server's coroutine, the body's waits made there.
  Step start_kept_piece(bool cancelled) override { return step(body_.start_kept_piece(cancelled)); }
  Step resume_kept_piece(bool woken, bool cancelled) override {
    return step(body_.resume_kept_piece(woken, cancelled));
  }

 private:
  static Step step(const live::StreamBody::PieceStep& from) {
    using What = live::StreamBody::PieceStep::What;
    switch (from.what) {
      case What::piece: return Step{Step::What::piece};
      case What::end: return Step{Step::What::end};
      case What::wait: return Step{Step::What::wait, from.wake, from.hook};
      case What::coroutine: break;
    }
    return Step{};
  }

  live::StreamBody body_;
};

net::Response stream_response(Result<live::LiveEvents> result) {
  // A failure is a whole JSON answer with its own status, not a stream.
  if (!result) return to_response(result.error().http_answer());
  live::StreamAnswer answer = live::stream_answer(std::move(*result));
  net::Response response =
      net::Response::stream(answer.status, answer.content_type, std::make_unique<StreamPieces>(std::move(answer.body)));
  response.headers().set("cache-control", answer.cache_control);
  return response;
}

// The router decodes percent escapes inside a segment before it matches;
// the contract's paths match only as written, so an escaped spelling of a
// known path is an unknown one.
bool spelled_as_route(const net::Request& request) { return request.path() == request.matched_route(); }

template <Op op>
using RequestOf = typename OpTypes<op>::Request;

template <Op op>
asio::awaitable<Result<RequestOf<op>>> read_request(net::Request& request) {
  if constexpr (is_get(op)) {
    // A GET body is never read; the server drops it.
    co_return read_query_request<RequestOf<op>>(request.query());
  } else {
    // The label is checked before a byte of the body is read.
    const std::optional<std::string_view> type = request.headers().get("content-type");
    if (!type || !is_json_content_type(*type)) co_return std::unexpected(PortError::invalid_request());
    request.body().set_limit(REQUEST_BODY_LIMIT);
    auto body = co_await request.body().read_all();
    if (!body) co_return std::unexpected(PortError::invalid_request());
    if constexpr (op == Op::BrowserLink) {
      // The relay refuses a null `done` that the record's general reading
      // would take as no results.
      auto read = read_body_request<ops::browser::RelayedBrowserLink>(*type, *body);
      if (!read) co_return std::unexpected(std::move(read.error()));
      co_return std::move(read->link);
    } else {
      co_return read_body_request<RequestOf<op>>(*type, *body);
    }
  }
}

// One request of operation `op`: read, call the port once, answer. The port
// reference lives in this frame, so a request outlives a dropped router.
template <Op op>
asio::awaitable<net::Response> relay(std::shared_ptr<const UiPort> port, net::Request request) {
  if (!spelled_as_route(request)) co_return unknown_op_response();
  Result<RequestOf<op>> read = co_await read_request<op>(request);
  if (!read) co_return to_response(read.error().http_answer());
  auto result = co_await call<op>(*port, std::move(*read));
  if constexpr (is_stream<op>) {
    co_return stream_response(std::move(result));
  } else {
    co_return to_response(json_answer(result));
  }
}

template <Op op>
void add_route(net::Router& router, const std::shared_ptr<const UiPort>& port) {
  router.on(verb(op), path(op), [port](net::Request request) { return relay<op>(port, std::move(request)); });
}

asio::awaitable<net::Response> unknown_path(net::Request) { co_return unknown_op_response(); }

asio::awaitable<net::Response> method_not_taken(net::Request request) {
  net::Response response = unknown_op_response();
  if (!spelled_as_route(request)) co_return response;
  if (const auto* allowed = request.extensions().get<net::AllowedMethods>()) {
    response.headers().set("Allow", allowed->header_value);
  }
  co_return response;
}

}  // namespace

net::Router serve(std::shared_ptr<const UiPort> port) {
  net::Router router;
#define TESSALINE_SERVE_ROUTE(variant, method, name, path, verb, Request, Answer) add_route<Op::variant>(router, port);
  TESSALINE_UI_OPS(TESSALINE_SERVE_ROUTE)
#undef TESSALINE_SERVE_ROUTE
  router.fallback(unknown_path);
  // A path that decodes to another one is no operation either.
  router.unreadable_path(unknown_path);
  router.method_not_allowed(method_not_taken);
  return router;
}

}  // namespace tessaline_ui_contract::serve
