/*
 * Answers for routes whose handlers all give 501 for now, together with the plain 400, 404 and 405
 * refusals around them. table_router registers each row of a table; a row that takes a form first
 * has its declared type checked and its body read, then not_available_yet answers and attaches the
 * handler name and path parameters to the response as a record. with_module_refusals goes on last.
 */
#include "tessaline_web/host/module_router.hpp"

#include "net/request.hpp"
#include "web_text/percent.hpp"

namespace tessaline_web::pages {
namespace {

// Whether every segment of the path decodes as one segment.
bool readable_path(std::string_view path) {
  std::size_t start = 0;
  // The bound is inclusive so that the empty segment after a trailing slash is checked too: for
  // "/a/" the last round starts at 3, which is the size, and substr(3) is then empty, not out of
  // range.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!web_text::percent_decode_segment(segment)) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

boost::asio::awaitable<net::Response> no_route(net::Request request) {
  if (!readable_path(request.path()))
    co_return net::Response::text(400, "The address holds a segment that cannot be read.\n");
  co_return net::Response(404);
}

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

bool declared_form(const net::Request& request) {
  // A prefix match lets parameters follow the type, such as "; charset=utf-8".
  const auto type = request.header("content-type");
  return type && type->starts_with("application/x-www-form-urlencoded");
}

}  // namespace

net::Response not_available_yet(std::string_view handler, const net::Request& request) {
  auto answer = net::Response::text(501, std::string(NOT_AVAILABLE_YET_SENTENCE));
  answer.headers().set("cache-control", "no-store");
  NotAvailableYet record{std::string(handler), {}};
  for (const auto& p : request.params()) record.params.emplace_back(p.name, p.value);
  answer.extensions().insert(std::move(record));
  return answer;
}

net::Router with_module_refusals(net::Router router) {
  router.fallback(no_route);
  router.method_not_allowed(wrong_method);
  return router;
}

net::Router table_router(std::span<const ModuleRoute> routes, std::shared_ptr<const void> keep) {
  net::Router router;
  for (const auto& route : routes) {
    // The handler copies the row because the span may be gone when a request comes. keep is never
    // read; holding it keeps its object alive as long as the handler.
    router.on(route.method, route.path, [route, keep](net::Request request) -> boost::asio::awaitable<net::Response> {
      if (route.input == BodyInput::form) {
        if (!declared_form(request)) {
          co_return net::Response::text(415, "This address takes a form (application/x-www-form-urlencoded).\n");
        }
        // The content is not used, but a body that cannot be read gets its own error instead of
        // the 501.
        auto body = co_await request.body().read_all();
        if (!body) co_return net::body_error_answer(body.error());
      }
      co_return not_available_yet(route.handler, request);
    });
  }
  return with_module_refusals(std::move(router));
}

}  // namespace tessaline_web::pages
