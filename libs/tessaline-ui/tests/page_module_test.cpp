// A family's router, as `page_module::add_route` builds it from its bound
// routes, is the only router a page request passes: it refuses a query or
// form that does not read into the route's record before the handler runs,
// with no other router in front of it.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "tessaline_ui/page_module.hpp"

namespace {

namespace asio = boost::asio;
namespace page_module = tessaline_ui::page_module;
using page_module::BodyInput;
using page_module::FieldKind;
using page_module::RecordField;
using page_module::Route;

// What the handlers saw: how often they ran and the last body they read.
struct Seen {
  mutable int runs = 0;
  mutable std::string body;
};

net::Handler reader(std::shared_ptr<const Seen> seen) {
  return [seen](net::Request request) -> asio::awaitable<net::Response> {
    ++seen->runs;
    auto body = co_await request.body().read_all();
    seen->body = body ? *body : std::string("(unreadable)");
    co_return net::Response::text(200, "ran\n");
  };
}

constexpr std::array QUERY = {RecordField{.name = "n", .kind = FieldKind::u32}};
constexpr std::array FORM = {RecordField{.name = "name", .required = true}};
constexpr std::array<page_module::Bound<Seen>, 3> BOUND = {{
    {Route{.method = "GET", .path = "/items", .query = QUERY}, reader},
    {Route{.method = "POST", .path = "/items", .input = BodyInput::form, .form = FORM}, reader},
    {Route{.method = "PUT", .path = "/items/{id}", .input = BodyInput::raw}, reader},
}};

net::Response call(const net::Router& router, net::Request request) {
  asio::io_context io;
  std::optional<net::Response> answer;
  asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, net::Response got) {
    if (!e) answer = std::move(got);
  });
  io.run();
  EXPECT_TRUE(answer);
  return answer ? std::move(*answer) : net::Response(0);
}

TEST(PageModuleRoutes, TheFamilysRouterRefusesUnreadableInputsBeforeItsHandler) {
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::optional<std::string> type;  // the Content-Type, if any
    std::string body;
    std::uint16_t status;
    std::string answer;
    std::string read;  // the body the handler read; empty when it did not run
  };
  const std::string form_type = "application/x-www-form-urlencoded";
  const std::vector<Case> cases = {
      {"a query that reads", "GET", "/items?n=%2B12&other=x", std::nullopt, "", 200, "ran\n", ""},
      {"a number that is none",
       "GET",
       "/items?n=12a",
       std::nullopt,
       "",
       400,
       "The field \"n\" must be a whole number.\n",
       ""},
      {"a field given twice", "GET", "/items?n=1&n=2", std::nullopt, "", 400, "The field \"n\" is given twice.\n", ""},
      {"a form not declared one",
       "POST",
       "/items",
       "text/plain",
       "name=a",
       415,
       "This address takes a form (application/x-www-form-urlencoded).\n",
       ""},
      {"a form without its field", "POST", "/items", form_type, "other=a", 422, "The field \"name\" is missing.\n", ""},
      {"a form that reads, read again by the handler",
       "POST",
       "/items",
       form_type,
       "name=a%20b",
       200,
       "ran\n",
       "name=a%20b"},
      {"a raw body is the handler's own", "PUT", "/items/7", "text/plain", "anything", 200, "ran\n", "anything"},
      // A media type's name is case-insensitive.
      {"a form declared in capitals, with a charset",
       "POST",
       "/items",
       "Application/X-WWW-Form-Urlencoded; charset=utf-8",
       "name=a",
       200,
       "ran\n",
       "name=a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = std::make_shared<const Seen>();
    net::Router router;
    page_module::add_routes(router, BOUND, seen);
    net::Request request(c.method, c.target);
    if (c.type) request.headers().add("content-type", *c.type);
    request.set_body(net::Body(c.body));
    const auto answer = call(router, std::move(request));
    EXPECT_EQ(answer.status(), c.status);
    EXPECT_EQ(answer.body(), c.answer);
    EXPECT_EQ(seen->runs, c.status == 200 ? 1 : 0);
    EXPECT_EQ(seen->body, c.read);
  }
}

}  // namespace
