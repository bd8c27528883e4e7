// The router, layers, requests and answers, called in the process: no socket.

#include <algorithm>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/layer.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "net/websocket.hpp"
#include "test_support/spawned.hpp"

namespace {

namespace asio = boost::asio;
using net::Method;
using net::Request;
using net::Response;
using net::Router;

// Suits only work that can finish without outside help, since `ctx.run()` blocks until nothing is
// left to do. The tests that must act while a request is waiting drive a context of their own
// instead.
template <class T>
T run(asio::awaitable<T> work) {
  asio::io_context ctx;
  auto future = test_support::spawn_future(ctx.get_executor(), std::move(work));
  ctx.run();
  return future.get();
}

// Takes the whole way a request takes through the table: decoding the path, layers, route or
// fallback, and the treatment of HEAD.
Response call(const Router& router, std::string method, std::string target) {
  return run(router.call(Request(std::move(method), std::move(target))));
}

// A handler that answers its own name and the parameters it was given.
net::Handler named(std::string name) {
  return [name](Request req) -> asio::awaitable<Response> {
    std::string text = name;
    // Parameters are listed in the order they stand in the path, those of a mount's prefix first,
    // so the expected texts check the order as well as the values: "transcript machine=m1
    // channel=c1".
    for (const auto& p : req.params()) text += " " + p.name + "=" + p.value;
    co_return Response::text(200, text);
  };
}

// The host's page table: literal over parameter over tail.
Router page_router() {
  // The order of registration carries no weight. The tail route "/{id}/{*page}" is added before
  // "/static/{*asset}" and "/{id}/_probe", and those still win where they match.
  Router r;
  r.get("/_moved", named("moved"))
      .get("/_hub", named("hub"))
      .get("/{id}/sessions/{channel}/events/stream", named("stream"))
      .get("/{id}/sessions/{channel}/_older", named("older"))
      .get("/{id}/sessions/_watch", named("watch"))
      .any("/{id}/{*page}", named("page"))
      .get("/", named("list"))
      .get("/static/{*asset}", named("asset"))
      .any("/{id}/", named("home"))
      .any("/{id}", named("add_slash"))
      .get("/{id}/_probe", named("probe"))
      .on({"GET", "POST"}, "/{id}/_sharing", named("sharing"));
  return r;
}

// One request and its exact answer. The body names the route that ran, so a wrong match fails even
// when the status is right.
struct RouteCase {
  std::string method;
  std::string target;
  int status;
  std::string body;
};

TEST(Router, MatchesLiteralOverParameterOverTail) {
  const Router router = page_router();
  // A route with a problem is skipped rather than thrown on, so without this check a bad table
  // would show up only as puzzling answers below.
  ASSERT_TRUE(router.ok());
  // A match may start down a more exact route and have to leave it. "/m1/sessions/c1/events" fits
  // the stream route up to its last segment, then falls back to the tail with
  // page=sessions/c1/events. "/_moved/" likewise leaves the literal "_moved", which has nothing
  // after it, for "/{id}/".
  const std::vector<RouteCase> cases = {
      {"GET", "/_moved", 200, "moved"},
      {"GET", "/_hub", 200, "hub"},
      {"GET", "/", 200, "list"},
      {"GET", "/static/app.js", 200, "asset asset=app.js"},
      {"GET", "/static/islands/a.css", 200, "asset asset=islands/a.css"},
      {"GET", "/m1/sessions/c1/events/stream", 200, "stream id=m1 channel=c1"},
      {"GET", "/m1/sessions/c1/_older?before=3", 200, "older id=m1 channel=c1"},
      {"GET", "/m1/sessions/_watch", 200, "watch id=m1"},
      {"GET", "/m1/sessions/c1/events", 200, "page id=m1 page=sessions/c1/events"},
      {"DELETE", "/m1/anything/here", 200, "page id=m1 page=anything/here"},
      {"GET", "/m1/", 200, "home id=m1"},
      {"PUT", "/m1/", 200, "home id=m1"},
      {"PATCH", "/m1", 200, "add_slash id=m1"},
      {"GET", "/m1/_probe", 200, "probe id=m1"},
      {"POST", "/m1/_sharing", 200, "sharing id=m1"},
      // A literal route's other methods never fall through to the tail.
      {"POST", "/m1/_probe", 405, "Method Not Allowed\n"},
      {"DELETE", "/m1/_sharing", 405, "Method Not Allowed\n"},
      {"BREW", "/_moved", 405, "Method Not Allowed\n"},
      // Exact, case-sensitive segments; an empty segment is no parameter.
      {"GET", "/_Moved", 200, "add_slash id=_Moved"},
      {"GET", "//x", 404, "Not Found\n"},
      {"GET", "/_moved/", 200, "home id=_moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Response r = call(router, c.method, c.target);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.body(), c.body);
  }
}

TEST(Router, AnswersMethodNotAllowedWithAllow) {
  const Router router = page_router();
  struct Case {
    std::string method, target, allow;
  };
  // The Allow value is joined by commas without spaces, and HEAD appears wherever GET does because
  // the GET handler answers it. A method the router has no name for is not needed to get a 405:
  // OPTIONS has no handler here and is refused like the rest.
  for (const auto& c : std::vector<Case>{{"POST", "/m1/_probe", "GET,HEAD"},
                                         {"OPTIONS", "/_hub", "GET,HEAD"},
                                         {"PUT", "/m1/_sharing", "GET,HEAD,POST"}}) {
    SCOPED_TRACE(c.method + " " + c.target);
    Response r = call(router, c.method, c.target);
    EXPECT_EQ(r.status(), 405);
    EXPECT_EQ(r.header("Allow").value_or(""), c.allow);
  }
}

TEST(Router, FindsTheRouteACallWouldTakeWithoutRunningIt) {
  // `find` reads the table as `call` routes: the same pattern and the
  // handler that serves the method, the 405 as a route no handler serves,
  // and nothing for the fallback or a path that cannot be read.
  const Router router = page_router();
  // Two kinds of miss are kept apart: no `pattern` means that no route was found at all, while a
  // pattern with an empty `serves` means that the path is known but the method is not.
  struct Case {
    std::string method, target;
    std::optional<std::string> pattern;  // none: the fallback or the 400
    std::string serves;                  // the method handler, "any", or "" for the 405
  };
  const std::vector<Case> cases = {
      {"GET", "/_moved", "/_moved", "GET"},
      {"HEAD", "/_moved", "/_moved", "GET"},
      {"BREW", "/_moved", "/_moved", ""},
      {"POST", "/m1/_sharing", "/{id}/_sharing", "POST"},
      {"DELETE", "/m1/_sharing", "/{id}/_sharing", ""},
      {"GET", "/m1/sessions/c1/_older?before=3", "/{id}/sessions/{channel}/_older", "GET"},
      {"DELETE", "/m1/anything/here", "/{id}/{*page}", "any"},
      {"GET", "/static/islands/a.css", "/static/{*asset}", "GET"},
      // An encoded slash stays inside its segment, as it does when routed.
      {"GET", "/m1/sessions/a%2Fb/_older", "/{id}/sessions/{channel}/_older", "GET"},
      {"GET", "//x", std::nullopt, ""},
      {"GET", "/m1/%FF", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const Request request(c.method, c.target);
    const auto found = router.find(c.method, request.decoded_path());
    ASSERT_EQ(found.has_value(), c.pattern.has_value());
    // The optional was just checked against the row, so what is skipped here is only the rows that
    // expect no route.
    if (!found) continue;
    EXPECT_EQ(found->pattern, *c.pattern);
    // A HEAD request reports "GET", the method whose handler will run, and not the method that was
    // asked for. A route for every method is recognised by its mark.
    EXPECT_EQ(found->any ? std::string("any") : std::string(found->method), c.serves);
    EXPECT_EQ(found->served(), !c.serves.empty());
    // Ties the lookup to real routing: the call must answer 405 exactly when `find` reports a
    // route that nothing serves. "BREW /_moved" finds its pattern, has no handler, and so must
    // give 405.
    EXPECT_EQ(call(router, c.method, c.target).status() == 405, !found->served());
  }
}

TEST(Router, ListsEveryRouteOnceWithItsMethods) {
  // The listing a table is checked against another with: each pattern once
  // as `find` names it (a mount's prefix on its routes, a merged table's
  // routes beside these), the methods by name, and the every-method mark.
  Router sub;
  // Under the prefix "/m" the root route becomes "/m/", with its slash, and the other two become
  // "/m/{x}/send" and "/m/{*rest}".
  sub.get("/", named("sub-root")).post("/{x}/send", named("send")).get("/{*rest}", named("rest"));
  Router merged;
  merged.put("/put", named("put"));
  Router router = page_router();
  router.mount("/m", sub).merge(merged);
  struct Case {
    std::string pattern;
    std::vector<std::string> methods;
    bool any;
  };
  const std::vector<Case> cases = {
      {"/_moved", {"GET", "HEAD"}, false},
      {"/{id}/sessions/{channel}/events/stream", {"GET", "HEAD"}, false},
      {"/{id}/{*page}", {}, true},
      {"/{id}/", {}, true},
      {"/{id}/_sharing", {"GET", "HEAD", "POST"}, false},
      {"/m/", {"GET", "HEAD"}, false},
      {"/m/{x}/send", {"POST"}, false},
      {"/m/{*rest}", {"GET", "HEAD"}, false},
      {"/put", {"PUT"}, false},
  };
  const auto listed = router.routes();
  // Twelve patterns from `page_router`, three from the mounted router and one from the merged one.
  // A route added to `page_router` changes this number.
  EXPECT_EQ(listed.size(), 16u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto matching =
        std::ranges::count_if(listed, [&](const Router::Listed& l) { return l.pattern == c.pattern; });
    // Has to hold before the search below is dereferenced, since with no match `find_if` would
    // return the end. It also catches a pattern listed twice.
    ASSERT_EQ(matching, 1);
    const auto& one = *std::ranges::find_if(listed, [&](const Router::Listed& l) { return l.pattern == c.pattern; });
    EXPECT_EQ(one.methods, c.methods);
    EXPECT_EQ(one.any, c.any);
  }
  EXPECT_EQ(router.routes().size(), listed.size());
  EXPECT_TRUE(Router().routes().empty());
}

TEST(Router, DecodesEachSegmentOnItsOwn) {
  Router router;
  router.get("/a/{x}/c", named("x"))
      .get("/prefs/read", named("prefs"))
      .get("/t/{*rest}", [](Request req) -> asio::awaitable<Response> {
        // The decoded tail joins its segments with "/", so "a%2Fb/c" and "a/b/c" both read
        // "a/b/c". The raw form keeps the escape and is the only one of the two that still tells
        // them apart. A tail may also be empty, as for "/t/".
        co_return Response::text(200, std::string(req.param("rest")) + "|" + std::string(*req.raw_param("rest")));
      });
  const std::vector<RouteCase> cases = {
      {"GET", "/a/%E2%9C%93/c", 200, "x x=\xE2\x9C\x93"},
      {"GET", "/a/sp%20ace/c", 200, "x x=sp ace"},
      {"GET", "/%61/q/c", 200, "x x=q"},
      {"GET", "/%70refs/re%61d", 200, "prefs"},
      {"GET", "/t/a%20b/c", 200, "a b/c|a%20b/c"},
      // An encoded slash stays inside its segment: no route has it, and a
      // parameter holds it.
      {"GET", "/a/b%2Fc/c", 200, "x x=b/c"},
      {"GET", "/prefs%2Fread", 404, "Not Found\n"},
      {"GET", "/t/a%2Fb/c", 200, "a/b/c|a%2Fb/c"},
      {"GET", "/t/%2e%2E/x", 200, "../x|%2e%2E/x"},
      {"GET", "/t/", 200, "|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Response r = call(router, c.method, c.target);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.body(), c.body);
  }
  // A path that does not decode is never routed.
  for (std::string bad : {"/a/%zz/c",
                          "/a/%4/c",
                          "/a/%/c",
                          "/a/x%0",
                          "/a/%00/c",
                          "/nowhere/%G1",
                          "/a/%FF/c",
                          "/a/%C3/c",
                          "/t/ok/%C0%AF",
                          "/a/\xff/c"}) {
    SCOPED_TRACE(bad);
    // "/nowhere/%G1" has no route and yet gets 400 rather than 404: the path is judged before the
    // table is looked at.
    const auto r = call(router, "GET", bad);
    EXPECT_EQ(r.status(), 400);
    EXPECT_EQ(r.header("cache-control").value_or(""), "no-store");
  }
}

TEST(Router, UnreadablePathsReachNoLayerAndNoFallback) {
  // Counts the requests that get as far as the outer router's layer.
  int seen = 0;
  Router sub;
  sub.get("/a/{x}", named("x"));
  sub.fallback(named("sub fallback"));
  Router outer;
  outer.get("/files/{*path}", named("files"));
  outer.mount("/api", sub);
  outer.fallback(named("outer fallback"));
  // Added last, so it wraps the route, the mount and the fallback above it. Any request let
  // through to one of these would raise the count.
  outer.layer([&seen](Request request, net::Next next) -> asio::awaitable<Response> {
    ++seen;
    co_return co_await next(std::move(request));
  });
  for (std::string bad : {"/api/a/%zz", "/api/%zz/b", "/files/%zz", "/%zz/api", "/api/a%C0%AF"}) {
    SCOPED_TRACE(bad);
    // Both the tail under "/files" and the two fallbacks would take almost any path, so a 400
    // shows that none of them was asked.
    EXPECT_EQ(call(outer, "GET", bad).status(), 400);
  }
  EXPECT_EQ(seen, 0);
  // A router that answers every unknown path in its own form may answer
  // these too; still no layer sees them.
  outer.unreadable_path(named("unreadable"));
  EXPECT_EQ(call(outer, "GET", "/api/a%zz").body(), "unreadable");
  EXPECT_EQ(seen, 0);
  // Under the mount, the mounted router's fallback answers a readable path, as
  // it would unmounted; elsewhere the outer's.
  EXPECT_TRUE(call(outer, "GET", "/api/a/b/c").body().starts_with("sub fallback"));
  EXPECT_EQ(call(outer, "GET", "/elsewhere").body(), "outer fallback");
  // The two readable requests just made, and no others. Both ended in a fallback, so layers run
  // around fallbacks too, including that of a mounted router.
  EXPECT_EQ(seen, 2);
}

TEST(Router, AnswersHeadFromGetWithTheLengthAndNoBody) {
  int calls = 0;
  Router router;
  // No HEAD route is registered, so the count shows that a HEAD request really runs this handler
  // and does not just look up its headers.
  router.get("/prefs", [&](Request) -> asio::awaitable<Response> {
    ++calls;
    co_return Response::json(200, R"({"a":1})");
  });
  router.post("/write", named("write"));
  router.method_not_allowed([](Request req) -> asio::awaitable<Response> {
    Response r = Response::json(501, R"({"code":"unknown_op"})");
    // The router leaves the list of allowed methods in the request's extensions before it calls
    // this handler. A custom answer has to copy it into the header itself.
    r.headers().set("Allow", req.extensions().get<net::AllowedMethods>()->header_value);
    co_return r;
  });

  Response head = call(router, "HEAD", "/prefs");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(head.status(), 200);
  EXPECT_EQ(head.header("Content-Type").value_or(""), "application/json");
  // The length of `{"a":1}`, seven bytes, is kept from the GET answer although the body is gone.
  EXPECT_EQ(head.header("Content-Length").value_or(""), "7");
  EXPECT_TRUE(head.body().empty());
  EXPECT_TRUE(head.stripped_for_head());

  // The path has only a POST handler, so HEAD has no GET to borrow from and goes to the custom
  // refusal. That answer loses its body as well, since the request is still a HEAD.
  Response refused = call(router, "HEAD", "/write");
  EXPECT_EQ(refused.status(), 501);
  EXPECT_EQ(refused.header("Allow").value_or(""), "POST");
  EXPECT_TRUE(refused.body().empty());
  EXPECT_EQ(calls, 1);

  Response wrong = call(router, "GET", "/write");
  EXPECT_EQ(wrong.status(), 501);
  EXPECT_EQ(wrong.body(), R"({"code":"unknown_op"})");
}

TEST(Router, MountsRoutersUnderPrefixes) {
  Router sessions;
  sessions.get("/transcript", named("transcript")).post("/prompt", named("prompt"));
  Router phone;
  phone.get("/machines", named("machines"))
      .mount("/{machine}/sessions/{channel}", sessions)
      .any("/{machine}/ui-data/v1/{*op}", named("relay"));
  Router pages;
  pages.get("/", named("list")).get("/{id}/_probe", named("probe"));
  Router mount;
  // Mounting and merging share one table here: the literal "_api" stands beside the merged
  // "/{id}/_probe", and the literal is tried first.
  mount.mount("/_api/v1", phone).merge(pages);
  Router host;
  // Prefixes add up across the levels. In "/tessalines/_api/v1/m1/sessions/c1/transcript" the
  // first part comes from `host`, "/_api/v1" from `mount`, "/m1/sessions/c1" from `phone`, and
  // only "/transcript" from `sessions`, whose handler still receives both parameters.
  host.mount("/tessalines", mount).get("/health", named("health"));
  // The message after `<<` is evaluated only when the check fails, so `front()` is not called on
  // an empty list of problems.
  ASSERT_TRUE(host.ok()) << host.problems().front();

  const std::vector<RouteCase> cases = {
      {"GET", "/tessalines/", 200, "list"},
      {"GET", "/tessalines", 404, "Not Found\n"},
      {"GET", "/tessalines/m1/_probe", 200, "probe id=m1"},
      {"GET", "/tessalines/_api/v1/machines", 200, "machines"},
      {"GET", "/tessalines/_api/v1/m1/sessions/c1/transcript", 200, "transcript machine=m1 channel=c1"},
      {"POST", "/tessalines/_api/v1/m1/sessions/c1/prompt", 200, "prompt machine=m1 channel=c1"},
      {"GET", "/tessalines/_api/v1/m1/sessions/c1/prompt", 405, "Method Not Allowed\n"},
      {"POST", "/tessalines/_api/v1/m1/ui-data/v1/sessions/summary", 200, "relay machine=m1 op=sessions/summary"},
      {"GET", "/health", 200, "health"},
      {"GET", "/other", 404, "Not Found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Response r = call(host, c.method, c.target);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.body(), c.body);
  }
}

TEST(Router, MountedRouterKeepsItsFallbackAndNotAllowedAnswer) {
  Router relay;
  auto unknown = [](Request) -> asio::awaitable<Response> { co_return Response::json(501, "unknown_op"); };
  relay.get("/capabilities", named("caps")).fallback(unknown).method_not_allowed(unknown);
  Router host;
  // `host` sets no answers of its own, so its misses stay the default 404 and 405, while an
  // unknown path or a wrong method under "/relay" gets the mounted router's 501 form.
  host.mount("/relay", relay).get("/x", named("x"));
  EXPECT_EQ(call(host, "GET", "/relay/capabilities").body(), "caps");
  EXPECT_EQ(call(host, "GET", "/relay/nothing/here").body(), "unknown_op");
  EXPECT_EQ(call(host, "POST", "/relay/capabilities").body(), "unknown_op");
  EXPECT_EQ(call(host, "GET", "/nothing").status(), 404);
  EXPECT_EQ(call(host, "POST", "/x").status(), 405);
}

// A layer that notes its name on the way in and out.
net::Layer tracing(std::string name, std::vector<std::string>& trace) {
  // `trace` is held by reference and must outlive every router that carries this layer. `name` is
  // read again after the `co_await`, through the closure, so the layer itself must live until the
  // request is answered.
  return [name, &trace](Request req, net::Next next) -> asio::awaitable<Response> {
    trace.push_back(name + ">");
    Response r = co_await next(std::move(req));
    trace.push_back("<" + name);
    co_return r;
  };
}

TEST(Router, LayersWrapWhatStandsWhenAddedAndTheLastAddedRunsFirst) {
  std::vector<std::string> trace;
  Router router;
  router.get("/a", [&](Request) -> asio::awaitable<Response> {
    trace.push_back("a");
    co_return Response::text(200, "a");
  });
  router.layer(tracing("inner", trace));
  router.layer(tracing("outer", trace));
  router.get("/late", named("late"));  // added after the layers: none applies

  call(router, "GET", "/a");
  // The layers nest: the last added is entered first and left last, with the handler in the
  // middle.
  EXPECT_EQ(trace, (std::vector<std::string>{"outer>", "inner>", "a", "<inner", "<outer"}));
  trace.clear();
  EXPECT_EQ(call(router, "GET", "/nowhere").status(), 404);
  EXPECT_EQ(trace, (std::vector<std::string>{"outer>", "inner>", "<inner", "<outer"}));
  trace.clear();
  EXPECT_EQ(call(router, "POST", "/a").status(), 405);
  // Two entries on the way in and two on the way out, with none from the handler: the 405 is made
  // inside the layers, just as the 404 is.
  EXPECT_EQ(trace.size(), 4u);
  trace.clear();
  EXPECT_EQ(call(router, "GET", "/late").body(), "late");
  EXPECT_TRUE(trace.empty());
}

// Extensions are looked up by type, so this type is itself the key by which a layer passes a name
// to a handler.
struct Viewer {
  std::string name;
};

TEST(Router, LayersRefuseOrAttachExtensionsAndChangeAnswers) {
  Router router;
  router.get("/me", [](Request req) -> asio::awaitable<Response> {
    // Null when no layer has attached a viewer, which is why the pointer is tested before use.
    const Viewer* v = req.extensions().get<Viewer>();
    co_return Response::text(200, v ? v->name : "nobody");
  });
  router.layer([](Request req, net::Next next) -> asio::awaitable<Response> {
    auto token = req.header("Authorization");
    // Answering without calling `next` ends the request here, and neither the handler nor any
    // inner layer runs.
    if (!token) co_return Response::text(401, "sign in\n");
    // Skips the seven characters of "Bearer ", leaving "ada". The extension must be inserted
    // before the request is moved into `next`, or the handler would not see it.
    req.extensions().insert(Viewer{std::string(token->substr(7))});
    Response r = co_await next(std::move(req));
    r.headers().set("X-Layer", "seen");
    co_return r;
  });

  EXPECT_EQ(call(router, "GET", "/me").status(), 401);
  Request req(Method::get, "/me");
  req.headers().add("authorization", "Bearer ada");
  Response r = run(router.call(std::move(req)));
  EXPECT_EQ(r.body(), "ada");
  EXPECT_EQ(r.header("x-layer").value_or(""), "seen");
}

TEST(Router, ReportsProblemsAndSkipsTheRoute) {
  Router router;
  router.get("/a", named("a"))
      .get("/a", named("again"))
      .get("no-slash", named("x"))
      .get("/{id}/x", named("x"))
      .get("/{name}/y", named("y"))
      .get("/{*tail}/more", named("z"))
      .get("/{bad-name}", named("z"));
  // Seven registrations, two kept. Refused are the second "/a", the pattern without a leading
  // slash, "/{name}/y" which gives another name to the place "{id}" already holds, the tail with a
  // segment after it, and the parameter name with a hyphen.
  EXPECT_EQ(router.problems().size(), 5u);
  // The first registration of a pattern stands, and the later one does not replace it.
  EXPECT_EQ(call(router, "GET", "/a").body(), "a");
  EXPECT_EQ(call(router, "GET", "/q/x").body(), "x id=q");
  EXPECT_EQ(call(router, "GET", "/q/y").status(), 404);
}

TEST(Router, CopiesShareTheTableUntilOneChanges) {
  Router router;
  router.get("/a", named("a"));
  // Both the handler and the copy are taken before "/b" is added. Adding a route must give
  // `router` a table of its own and leave the one they hold as it was.
  net::Handler before = router.handler();
  Router copy = router;
  router.get("/b", named("b"));
  EXPECT_EQ(run(before(Request(Method::get, "/b"))).status(), 404);
  EXPECT_EQ(call(copy, "GET", "/b").status(), 404);
  EXPECT_EQ(call(router, "GET", "/b").status(), 200);
}

// A router whose one route, GET /slow, answers the text its handler holds
// once `gate` is cancelled.
std::unique_ptr<Router> slow_router(const std::shared_ptr<asio::steady_timer>& gate) {
  // On the heap so that a test can destroy the router while its request is still waiting.
  auto router = std::make_unique<Router>();
  std::string captured = "kept";
  router->get("/slow", [gate, captured](Request) -> asio::awaitable<Response> {
    // Cancelling a timer completes its wait with an error. `as_tuple` turns that error into a
    // returned value; without it the wait would throw and the handler would never reach its
    // answer.
    co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
    co_return Response::text(200, captured);  // the handler's captures are still alive
  });
  return router;
}

TEST(Router, ADroppedRouterLetsItsRequestFinish) {
  asio::io_context ctx;
  // A deadline that never comes, so the cancel below is all that can end the wait.
  auto gate = std::make_shared<asio::steady_timer>(ctx, asio::steady_timer::time_point::max());
  auto router = slow_router(gate);
  auto future = test_support::spawn_future(ctx.get_executor(), router->call(Request(Method::get, "/slow")));
  // Runs what is ready and returns once the request is waiting on the gate; `run()` would block
  // here for good. The step cannot be left out either: a cancel only reaches a wait that has
  // already begun, so a request started after it would wait forever.
  ctx.poll();
  router.reset();
  gate->cancel();
  ctx.run();
  EXPECT_EQ(future.get().body(), "kept");
}

// The router's handler hands the request straight to the route's handler;
// the table (and so the handler's captures) must still outlive the answer
// when the handler and the router are both let go while it runs.
TEST(Router, AHandlerOfADroppedRouterLetsItsRequestFinish) {
  asio::io_context ctx;
  auto gate = std::make_shared<asio::steady_timer>(ctx, asio::steady_timer::time_point::max());
  auto router = slow_router(gate);
  auto handler = std::make_unique<net::Handler>(router->handler());
  auto future = test_support::spawn_future(ctx.get_executor(), (*handler)(Request(Method::head, "/slow")));
  ctx.poll();
  // With the handler and the router both gone, only the running request can still keep the table
  // alive. Both must go before the gate opens, or the test would prove nothing.
  handler.reset();
  router.reset();
  gate->cancel();
  ctx.run();
  const Response answer = future.get();
  EXPECT_EQ(answer.status(), 200);
  // A HEAD request: the GET handler's answer, its body dropped.
  EXPECT_TRUE(answer.stripped_for_head());
  EXPECT_EQ(answer.body(), "");
}

TEST(Router, WebSocketRouteAnswersAHandOffOrARefusal) {
  Router router;
  router.get("/_hub", [](Request req) -> asio::awaitable<Response> {
    // The inner coroutine is the session to run once the connection is handed over. Nothing here
    // takes the hand-off, so the test sees the answer alone.
    co_return net::websocket_upgrade(req, [](net::WebSocket) -> asio::awaitable<void> { co_return; });
  });
  Request up(Method::get, "/_hub");
  // Connection is a list, so "Upgrade" has to be found as one token among others and not by
  // comparing the whole value.
  up.headers().add("Connection", "keep-alive, Upgrade");
  up.headers().add("Upgrade", "websocket");
  up.headers().add("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
  up.headers().add("Sec-WebSocket-Version", "13");
  Response r = run(router.call(std::move(up)));
  EXPECT_EQ(r.status(), 101);
  EXPECT_TRUE(r.is_upgrade());

  Response plain = call(router, "GET", "/_hub");
  EXPECT_EQ(plain.status(), 426);
  EXPECT_EQ(plain.header("Upgrade").value_or(""), "websocket");

  Request old(Method::get, "/_hub");
  old.headers().add("Connection", "Upgrade");
  old.headers().add("Upgrade", "websocket");
  old.headers().add("Sec-WebSocket-Key", "x");
  old.headers().add("Sec-WebSocket-Version", "8");
  Response wrong = run(router.call(std::move(old)));
  EXPECT_EQ(wrong.status(), 426);
  // The refusal names the version that the server does speak, so that a client offering 8 can try
  // again with 13.
  EXPECT_EQ(wrong.header("Sec-WebSocket-Version").value_or(""), "13");
}

TEST(Router, GuardTurnsAThrowIntoA500) {
  net::Handler throwing = [](Request) -> asio::awaitable<Response> {
    throw std::runtime_error("drawing stopped");
    // Never reached, but its `co_return` is what makes the lambda a coroutine. Without it the
    // exception would leave the call itself instead of appearing when the answer is awaited.
    co_return Response::text(200, "never");
  };
  Response r = run(net::call_guarded(throwing, Request(Method::get, "/x?token=secret")));
  EXPECT_EQ(r.status(), 500);
}

// ---------------------------------------------------------------------------
// Requests, headers, extensions, bodies

TEST(Request, SplitsTargetAndKeepsHeadersWithoutCase) {
  Request req("PROPFIND", "/a/b?x=1&y=2");
  // A method without an enumerator of its own becomes `other`, and its exact name remains
  // available as text.
  EXPECT_EQ(req.method(), Method::other);
  EXPECT_EQ(req.method_name(), "PROPFIND");
  EXPECT_EQ(req.path(), "/a/b");
  EXPECT_EQ(req.query(), "x=1&y=2");
  // A new target replaces path and query together, so the old query does not linger.
  req.set_target("/c");
  EXPECT_EQ(req.path(), "/c");
  EXPECT_FALSE(req.has_query());

  net::Headers h;
  h.add("Accept", "a");
  h.add("accept", "b");
  h.add("Connection", "keep-alive, Upgrade");
  EXPECT_EQ(h.get("ACCEPT").value_or(""), "a");
  EXPECT_EQ(h.get_all("accept").size(), 2u);
  EXPECT_TRUE(h.has_token("connection", "upgrade"));
  EXPECT_FALSE(h.has_token("connection", "close"));
  // `set` replaces both earlier Accept lines with one, where `add` would have made a third.
  // `remove` then reports that single line.
  h.set("Accept", "c");
  EXPECT_EQ(h.get_all("accept"), (std::vector<std::string_view>{"c"}));
  EXPECT_EQ(h.remove("accept"), 1u);
  EXPECT_FALSE(h.contains("Accept"));
}

TEST(Request, ExtensionsHoldOneValuePerType) {
  net::Extensions ext;
  ext.insert(Viewer{"ada"});
  ext.insert(42);
  ext.insert(Viewer{"grace"});
  // Three inserts but two types: the second `Viewer` took the place of the first.
  EXPECT_EQ(ext.size(), 2u);
  EXPECT_EQ(ext.get<Viewer>()->name, "grace");
  EXPECT_EQ(*ext.get<int>(), 42);
  EXPECT_FALSE(ext.contains<double>());
  auto taken = ext.take<Viewer>();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->name, "grace");
  EXPECT_FALSE(ext.contains<Viewer>());
}

// Four values, more than the map keeps in itself: taking any one of them
// leaves the others readable, a value's address survives the map's moves,
// and a moved-from map is empty.
TEST(Request, ExtensionsPastTheFirstFewKeepEveryValue) {
  // Each round builds the same four values and takes out a different one, so a removal is tried at
  // every position in the map.
  for (int taken = 0; taken < 4; ++taken) {
    net::Extensions ext;
    ext.insert(Viewer{"ada"});
    ext.insert(1);
    ext.insert(2.5);
    // `insert` returns a reference to the stored value. Its address is compared later, after one
    // move construction and one move assignment.
    std::string& kept = ext.insert(std::string("four"));
    net::Extensions moved(std::move(ext));
    EXPECT_EQ(ext.size(), 0u) << taken;
    EXPECT_FALSE(ext.contains<int>()) << taken;
    net::Extensions held;
    held = std::move(moved);
    EXPECT_EQ(held.get<std::string>(), &kept) << taken;
    bool took = false;
    switch (taken) {
      case 0: took = held.take<Viewer>().has_value(); break;
      // The optional is compared directly with the value, so an empty result counts as a failure
      // and nothing is dereferenced.
      case 1: took = held.take<int>() == 1; break;
      case 2: took = held.take<double>() == 2.5; break;
      case 3: took = held.take<std::string>() == "four"; break;
    }
    EXPECT_TRUE(took) << taken;
    EXPECT_EQ(held.size(), 3u) << taken;
    EXPECT_EQ(held.contains<Viewer>(), taken != 0) << taken;
    if (taken != 0) {
      EXPECT_EQ(held.get<Viewer>()->name, "ada") << taken;
    }
    if (taken != 1) {
      EXPECT_EQ(*held.get<int>(), 1) << taken;
    }
    if (taken != 2) {
      EXPECT_EQ(*held.get<double>(), 2.5) << taken;
    }
    if (taken != 3) {
      EXPECT_EQ(held.get<std::string>(), &kept) << taken;
    }
    // `unsigned` is a different type from the `int` inserted before, so this adds an entry: three
    // left after the take, and four again now.
    held.insert(7u);
    EXPECT_EQ(*held.get<unsigned>(), 7u) << taken;
    EXPECT_EQ(held.size(), 4u) << taken;
  }
}

TEST(Request, BodyIsReadWithinItsLimit) {
  {
    net::Body body(std::string(100, 'x'));
    // The limit is inclusive: 100 bytes pass under a limit of 100, and the next block's 101 are
    // refused.
    body.set_limit(100);
    auto all = run(body.read_all());
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 100u);
  }
  {
    net::Body body(std::string(101, 'x'));
    body.set_limit(100);
    auto all = run(body.read_all());
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), net::BodyError::too_large);
    EXPECT_EQ(net::body_error_answer(all.error()).status(), 413);
  }
  {
    net::Body body(std::string(5 * 1024 * 1024, 'x'));
    // No value means no limit at all, and not the default one.
    body.set_limit(std::nullopt);
    auto all = run(body.read_all());
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 5u * 1024 * 1024);
  }
  {
    net::Body empty;
    auto all = run(empty.read_all());
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
    // A body built from nothing declares a length of zero, which is not the same as an unknown
    // length.
    EXPECT_EQ(empty.declared_length(), 0u);
  }
}

}  // namespace
