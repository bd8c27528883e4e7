/*
 * Sets the three refusal handlers on a router taken by value and returns it, leaving its routes as
 * they were.
 */
#include "tessaline_web/pages/module_router.hpp"

#include "net/request.hpp"

namespace tessaline_web::pages {
namespace {

// A path that could be read as another is routed nowhere.
boost::asio::awaitable<net::Response> unreadable(net::Request) {
  co_return net::Response::text(400, "The address holds a segment that cannot be read.\n");
}

boost::asio::awaitable<net::Response> no_route(net::Request) { co_return net::Response(404); }

// Joins the methods the router left in the request's extensions, for example "GET, HEAD". Without
// that extension the 405 goes out with no `Allow` header.
boost::asio::awaitable<net::Response> wrong_method(net::Request request) {
  net::Response answer(405);
  if (const auto* allowed = request.extensions().get<net::AllowedMethods>()) {
    std::string value;
    for (const auto& m : allowed->methods) {
      if (!value.empty()) value += ", ";
      value += m;
    }
    answer.headers().set("Allow", std::move(value));
  }
  co_return answer;
}

}  // namespace

net::Router with_module_refusals(net::Router router) {
  router.fallback(no_route);
  router.unreadable_path(unreadable);
  router.method_not_allowed(wrong_method);
  return router;
}

}  // namespace tessaline_web::pages
