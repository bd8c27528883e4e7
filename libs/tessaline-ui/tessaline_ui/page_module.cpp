/*
 * Puts a page family's routes behind shared checks and refusals. Registering a form route wraps
 * its handler, so the declared type and the body are checked first and the text read is put back
 * on the request. A router for a single module takes that module's routes, then the 404 and 405
 * answers, then a layer that stores the parts in the request's extensions, where handlers bound to
 * a state look them up.
 */
#include "tessaline_ui/page_module.hpp"

#include <utility>

#include "runtime/clock.hpp"
#include "web_text/percent.hpp"

namespace tessaline_ui::page_module {
namespace {

bool declared_form(const net::Request& request) {
  // A request without the header counts as undeclared, so a form route answers it with 415.
  const auto type = request.header("content-type");
  return type && web_text::declares_form(*type);
}

// Whether the route refuses anything before its handler.
bool checks_inputs(const Route& route) { return route.input == BodyInput::form; }

}  // namespace

bool no_ask(std::string_view, std::optional<std::string_view>) { return false; }
bool every_ask(std::string_view, std::optional<std::string_view>) { return true; }

boost::asio::awaitable<std::expected<std::string, net::Response>> route_inputs(const Route& route,
                                                                               net::Request& request) {
  // Raw and JSON bodies stay unread for the handler; the empty string here means only that nothing
  // was refused.
  if (route.input != BodyInput::form) co_return std::string();
  // The type is tested before the read, so a wrongly declared body is refused without being
  // collected.
  if (!declared_form(request)) {
    co_return std::unexpected(
        net::Response::text(415, "This address takes a form (application/x-www-form-urlencoded).\n"));
  }
  auto body = co_await request.body().read_all();
  if (!body) co_return std::unexpected(net::body_error_answer(body.error()));
  co_return std::move(*body);
}

void add_route(net::Router& out, const Route& route, net::Handler handler) {
  if (checks_inputs(route)) {
    // The route is a copy: a family may build its table on the stack.
    handler = [route, inner = std::move(handler)](net::Request request) -> boost::asio::awaitable<net::Response> {
      // The coroutine reaches `route` and `inner` through the lambda object, so that object must
      // outlive each call it has started.
      auto inputs = co_await route_inputs(route, request);
      if (!inputs) co_return std::move(inputs.error());
      if (route.input == BodyInput::form) request.set_body(net::Body(std::move(*inputs)));
      co_return co_await inner(std::move(request));
    };
  }
  if (route.method == ANY_METHOD) {
    out.any(route.path, std::move(handler));
  } else {
    out.on(route.method, route.path, std::move(handler));
  }
}

std::shared_ptr<runtime::Clock> clock_or_system(std::shared_ptr<runtime::Clock> clock) {
  return clock ? std::move(clock) : std::make_shared<runtime::SystemClock>();
}

net::Response missing_parts() { return net::Response::text(500, "The page host is missing a part of its request.\n"); }

namespace {

boost::asio::awaitable<net::Response> no_route(net::Request) { co_return net::Response(404); }

boost::asio::awaitable<net::Response> wrong_method(net::Request request) {
  net::Response answer(405);
  // When the request carries no list of allowed methods, the 405 goes out without `Allow`.
  if (const auto* allowed = request.extensions().get<net::AllowedMethods>()) {
    answer.headers().set("Allow", allowed->header_value);
  }
  co_return answer;
}

}  // namespace

net::Router& with_refusals(net::Router& router) {
  router.fallback(no_route);
  router.method_not_allowed(wrong_method);
  return router;
}

net::Router router_over(const Module& module, Parts parts) {
  net::Router out;
  // A module without an adder still yields a working router, which then has only the refusals.
  if (module.add_routes != nullptr) module.add_routes(out);
  with_refusals(out);
  out.layer([parts = std::move(parts)](net::Request request, net::Next next) -> boost::asio::awaitable<net::Response> {
    // Inserted as a copy, since the layer keeps its own for later requests; without it a
    // state-bound handler answers `missing_parts`.
    request.extensions().insert(parts);
    co_return co_await next(std::move(request));
  });
  return out;
}

}  // namespace tessaline_ui::page_module
