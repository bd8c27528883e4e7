// A route bound straight to a page function hands each argument over by its
// type: path parameters by the names the table line gives (not by their place
// in the path), the target below the frame's base, the request's view, and
// the records it reads, refused before the function runs.

#include "tessaline_ui/page_route.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/query_impl.hpp"
#include "net/router.hpp"

namespace page_route_test {

namespace asio = boost::asio;
namespace page_module = tessaline_ui::page_module;
namespace page_route = tessaline_ui::page_route;
using page_module::Route;
using tessaline_ui::Answer;
using tessaline_ui::RequestTarget;
using tessaline_ui::RequestView;

struct Shelf {
  tessaline_ui::request::Frame frame;  // base "/ui"
  std::string name;
};

struct Note {
  std::optional<std::string> note;

  template <class = void>
  static constexpr auto json_record() {
    using R = Note;
    return json::record<R>("Note", json::no_array, json::field("note", &R::note, json::omit_if_absent));
  }
};

struct Count {
  std::uint32_t count = 0;

  template <class = void>
  static constexpr auto json_record() {
    using R = Count;
    return json::record<R>("Count", json::no_array, json::field("count", &R::count));
  }
};

// A body that reads itself: any text but the empty one, upper-cased.
struct Shout {
  std::string text;

  static asio::awaitable<std::expected<Shout, net::Response>> read_from(net::Request& request) {
    auto body = co_await request.body().read_all();
    if (!body || body->empty()) co_return std::unexpected(net::Response::text(422, "Say something.\n"));
    std::string text = *body;
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    co_return Shout{std::move(text)};
  }
};

Answer text(std::string body) {
  Answer answer;
  answer.set_header("Content-Type", "text/plain");
  answer.body = std::move(body);
  return answer;
}

// The text arguments come in another order than the path's parameters.
asio::awaitable<Answer> pair(const Shelf& shelf, std::string second, const RequestView& view, std::string first,
                             RequestTarget uri, Note query) {
  co_return text(shelf.name + "|" + first + "|" + second + "|" + uri.path + "|" + uri.query.value_or("-") + "|" +
                 std::string(view.header("x-mark").value_or("-")) + "|" + query.note.value_or("-"));
}

asio::awaitable<net::Response> tally(const Shelf&, net::Request& request, Note query, Count form) {
  co_return net::Response::text(
      200, std::string(request.target()) + " " + query.note.value_or("-") + " " + std::to_string(form.count));
}

asio::awaitable<Answer> shout(const Shelf&, std::string id, Shout body) { co_return text(id + ":" + body.text); }

asio::awaitable<Answer> rest(const Shelf&, std::string tail) { co_return text("[" + tail + "]"); }

constexpr auto SHELF_ROUTES = std::to_array<page_module::Bound<Shelf>>({
    page_route::query<pair, "b", "a">(Route{.method = "GET", .path = "/a/{a}/b/{b}"}),
    page_route::query_form<tally>(Route{.method = "POST", .path = "/count"}),
    page_route::body<shout, "id">(Route{.method = "PUT", .path = "/shout/{id}"}),
    page_route::plain<rest, "tail">(Route{.method = "GET", .path = "/rest/{*tail}"}),
});

net::Response ask(const net::Router& router, net::Request request) {
  asio::io_context io;
  std::optional<net::Response> answer;
  asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, net::Response got) {
    if (!e) answer = std::move(got);
  });
  io.run();
  EXPECT_TRUE(answer);
  return answer ? std::move(*answer) : net::Response(0);
}

TEST(PageRoute, EachArgumentIsHandedOverByItsType) {
  struct Case {
    std::string method;
    std::string target;  // below the mount "/ui"
    std::optional<std::string> type;
    std::string body;
    int status;
    std::string answer;
  };
  const std::string form = "application/x-www-form-urlencoded";
  const std::vector<Case> cases = {
      // Parameters by name, decoded; the target below the base, its query as sent.
      {"GET", "/a/1/b/2", std::nullopt, "", 200, "shelf|1|2|/a/1/b/2|-|marked|-"},
      {"GET", "/a/x%2Fy/b/%20?note=n%26", std::nullopt, "", 200, "shelf|x/y| |/a/x%2Fy/b/%20|note=n%26|marked|n&"},
      // The query's record refused in the reader's words, the function not run.
      {"GET", "/a/1/b/2?note=1&note=2", std::nullopt, "", 400, "The field \"note\" is given twice.\n"},
      // The query read first, then the form.
      {"POST", "/count?note=q", form, "count=3", 200, "/ui/count?note=q q 3"},
      {"POST", "/count?note=1&note=2", "text/plain", "count=3", 400, "The field \"note\" is given twice.\n"},
      {"POST",
       "/count",
       "text/plain",
       "count=3",
       415,
       "This address takes a form (application/x-www-form-urlencoded).\n"},
      {"POST", "/count", form, "count=x", 422, "The field \"count\" must be a whole number.\n"},
      // A body that reads itself, refused in its own words.
      {"PUT", "/shout/s1", std::nullopt, "hey", 200, "s1:HEY"},
      {"PUT", "/shout/s1", std::nullopt, "", 422, "Say something.\n"},
      // The rest of the path as one parameter.
      {"GET", "/rest/p/q%2Fr", std::nullopt, "", 200, "[p/q/r]"},
  };
  Shelf shelf;
  shelf.name = "shelf";
  net::Router family;
  page_module::add_routes(family, SHELF_ROUTES, std::make_shared<const Shelf>(shelf));
  net::Router router;
  router.mount("/ui", family);
  for (const Case& c : cases) {
    net::Request request(c.method, "/ui" + c.target);
    request.headers().add("x-mark", "marked");
    if (c.type) request.headers().add("content-type", *c.type);
    request.set_body(net::Body(c.body));
    const net::Response got = ask(router, std::move(request));
    EXPECT_EQ(got.status(), c.status) << c.method << " " << c.target;
    EXPECT_EQ(got.body(), c.answer) << c.method << " " << c.target;
  }
}

}  // namespace page_route_test
