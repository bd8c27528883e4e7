// The contract relay router: every operation of the table at its own path
// and method, requests read as their records before they reach the port,
// answers as JSON, port failures, streams, and the refusals.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "runtime/clock.hpp"
#include "serve/serve.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/request.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "test_support/scripted_port.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace live = contract::ops::live;
namespace slice = contract::ops::slice;
using contract::Op;
using contract::OpTypes;
using contract::PortError;
using test_support::ScriptedPort;

// Both refusal bodies are spelled out as literal text instead of being serialized from a
// `PortError`, so a change in the wording, the member order or the serializer shows up as a
// failure. The limit in the text is 10 * 1024 * 1024 = 10485760 bytes.
constexpr std::string_view INVALID_REQUEST_BODY =
    R"({"code":"refused","lines":{"human":"This request could not be read. Reload the page and try again.",)"
    R"("agent":"invalid_request; cause: invalid input or request exceeds 10485760 bytes; fix: send valid contract JSON within 10 MiB"}})";
constexpr std::string_view UNKNOWN_OP_BODY =
    R"({"code":"unknown_op","lines":{"human":"This machine does not support that action yet. Reload the page.",)"
    R"("agent":"unknown_op; cause: operation unavailable; fix: discard cached capabilities and use the page fallback"}})";

// A request every operation's reader takes: the record's defaults, with the
// names that readers refuse empty filled in.
template <Op op>
typename OpTypes<op>::Request sample_request() {
  // Each `requires` only asks whether the assignment would compile for this operation's record. A
  // record without that member drops the line at compile time, so one template serves every row of
  // the table.
  typename OpTypes<op>::Request request{};
  if constexpr (requires { request.channel = "chan-1"; }) request.channel = "chan-1";
  if constexpr (requires { request.id = "id-1"; }) request.id = "id-1";
  if constexpr (requires { request.run_id = "run-1"; }) request.run_id = "run-1";
  return request;
}

// Requests go straight into the router, with no socket. Work advances only when a test polls `ctx`
// or moves `clock`, so each test decides exactly when a waiting answer or frame may arrive.
class ServeTest : public ::testing::Test {
 protected:
  // Launches the work and runs it as far as it can go without waiting. The handler shares
  // ownership of the result slot, so it can still fill it on a later poll, after this method has
  // returned.
  template <class T>
  std::shared_ptr<std::optional<T>> start(asio::awaitable<T> work) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(ctx, std::move(work), [out](std::exception_ptr error, T value) {
      if (error) {
        // The exception is reported here and the slot stays empty, so `now` would then throw as
        // well.
        ADD_FAILURE() << "the router threw";
      } else {
        *out = std::move(value);
      }
    });
    ctx.poll();
    return out;
  }

  // For work that must finish without the clock moving or a producer acting. Anything still
  // suspended after one poll throws instead of hanging the test.
  template <class T>
  T now(asio::awaitable<T> work) {
    auto done = start(std::move(work));
    if (!done->has_value()) throw std::logic_error("the request is still waiting");
    return std::move(**done);
  }

  net::Response call(net::Request request) { return now(router.call(std::move(request))); }

  net::Response get(std::string target) { return call(net::Request("GET", std::move(target))); }

  // Passing `std::nullopt` as the type sends no Content-Type header at all, which is a different
  // case from an unsuitable one.
  net::Response post(std::string target, std::string body, std::optional<std::string> type = "application/json") {
    net::Request request("POST", std::move(target));
    if (type) request.headers().add("Content-Type", *type);
    request.set_body(net::Body(std::move(body)));
    return call(std::move(request));
  }

  // Reads a streaming answer to its end, piece by piece.
  std::vector<std::string> pieces(net::Response& response) {
    // The producer must already have ended the stream: a piece that is still awaited makes `now`
    // throw. An empty optional marks the end and stops the loop.
    std::vector<std::string> out;
    while (auto piece = now(response.stream_source()->next_piece())) out.push_back(std::move(*piece));
    return out;
  }

  // Declaration order is construction order: the port takes the executor of `ctx` and the clock,
  // and the router takes the port.
  asio::io_context ctx;
  // Keeps the context from stopping when a poll runs out of work; a stopped context would ignore
  // the later polls that tests rely on.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ctx);
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(ctx.get_executor(), clock);
  net::Router router = contract::serve::serve(port);
};

// A depth of 3 gives "[[[]]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One operation through the router: the request that reaches the port is the
// one sent, and the answer is the port's record (or its stream).
template <Op op>
void check_operation(ServeTest& test, ScriptedPort& port, auto&& send, auto&& read_stream) {
  using Request = typename OpTypes<op>::Request;
  using Answer = typename OpTypes<op>::Answer;
  // Names the operation in each failure below, since all rows run through the same lines.
  SCOPED_TRACE(std::string(contract::variant_name(op)));
  const Request request = sample_request<op>();
  net::Response response;
  std::string expected_body;
  if constexpr (contract::is_stream<op>) {
    // The feed is ended before the request is sent, so the stream holds nothing but its opening
    // hello and can be read without waiting. Its name "chan-9" differs from the sample's "chan-1",
    // so the hello is seen to come from the port and not from the request.
    auto feed = port.on<op>().stream("chan-9");
    feed->end();
  } else {
    const Answer answer{};
    port.on<op>().answer(answer);
    expected_body = json::to_text(answer);
  }
  if constexpr (contract::is_get(op)) {
    // The body passed here is empty: a GET operation's record travels in the query alone.
    response = send(std::string("GET"), std::string(contract::path(op)) + "?" + json::to_query(request), std::string());
  } else {
    response = send(std::string("POST"), std::string(contract::path(op)), json::to_text(request));
  }
  EXPECT_EQ(response.status(), 200);
  const auto sent = port.requests<op>();
  // A failed ASSERT leaves only this helper, so the caller goes on to the next operation.
  ASSERT_EQ(sent.size(), 1u);
  // Comparing whole records checks the full round trip, from the record to query or JSON text and
  // back through the router's reader.
  EXPECT_EQ(sent.front(), request);
  if constexpr (contract::is_stream<op>) {
    EXPECT_TRUE(response.is_stream());
    EXPECT_EQ(response.header("Content-Type"), "application/x-ndjson");
    EXPECT_EQ(response.header("Cache-Control"), "no-store");
    const live::LiveFrame hello{live::LiveFrame::Hello{"chan-9", std::nullopt}};
    std::string body;
    for (const std::string& piece : read_stream(response)) body += piece;
    EXPECT_EQ(body, json::to_text(hello) + "\n");
  } else {
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(response.body(), expected_body);
  }
  (void)test;
}

TEST_F(ServeTest, EveryOperationAnswersAtItsPathWithItsMethod) {
  std::size_t routes = 0;
  // `call` and `pieces` are protected members of the fixture, out of reach for the free function
  // `check_operation`, so they are handed over wrapped in lambdas.
  auto send = [&](std::string method, std::string target, std::string body) {
    net::Request request(std::move(method), std::move(target));
    request.headers().add("Content-Type", "application/json");
    request.set_body(net::Body(std::move(body)));
    return call(std::move(request));
  };
  auto read_stream = [&](net::Response& response) { return pieces(response); };
// The table macro applies this to each of its rows. Only the variant is used, because path, method
// and record types are looked up from it at compile time.
#define CHECK_ROW(variant, method, name, path, verb, Request, Answer) \
  check_operation<Op::variant>(*this, *port, send, read_stream);      \
  ++routes;
  TESSALINE_UI_OPS(CHECK_ROW)
#undef CHECK_ROW
  EXPECT_EQ(routes, 103u);
  // One port call per row: no route calls the port twice or answers without it. A new row in the
  // table means raising both counts.
  EXPECT_EQ(port->calls().size(), 103u);
}

TEST_F(ServeTest, PortFailuresAnswerWithTheStatusOfTheirCode) {
  struct Case {
    PortError error;
    std::uint16_t status;
  };
  const std::vector<Case> cases = {{PortError::offline(), 503}, {PortError::unknown_op(), 501}};
  for (const Case& c : cases) {
    // Each scripted failure is used up by the single request that follows, so the next case starts
    // with nothing queued.
    port->on<Op::PrefsRead>().fail(c.error);
    const net::Response response = get("/prefs/read");
    EXPECT_EQ(response.status(), c.status);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(response.body(), json::to_text(c.error));
  }
  // A stream operation's failure is a whole JSON answer, not a stream.
  port->on<Op::SessionsWatch>().fail(PortError::offline());
  // The failure comes before any frame, so the status can still say 503; once a stream has begun,
  // its 200 is already sent.
  const net::Response watch = get("/sessions/watch");
  EXPECT_EQ(watch.status(), 503);
  EXPECT_FALSE(watch.is_stream());
  EXPECT_EQ(watch.body(), json::to_text(PortError::offline()));
}

TEST_F(ServeTest, UnreadableRequestsAreRefusedWithoutCallingThePort) {
  struct Case {
    std::string name;
    std::function<net::Response()> send;
  };
  // The sends are stored as functions so that each runs inside the loop, under the trace with its
  // name. The tail value 4294967296 is 2^32, one more than an unsigned 32-bit number can hold.
  const std::vector<Case> cases = {
      {"query without channel", [&] { return get("/live/events"); }},
      {"channel given twice", [&] { return get("/sessions/info?channel=a&channel=b"); }},
      {"tail past 32 bits", [&] { return get("/live/observe?session_id=s&tail=4294967296"); }},
      {"text content type", [&] { return post("/sessions/wake", R"({"channel":"c"})", "text/plain"); }},
      {"no content type", [&] { return post("/sessions/wake", R"({"channel":"c"})", std::nullopt); }},
      // The whole label must be printable ASCII (tab allowed), parameters included.
      {"content type with a letter outside ASCII",
       [&] { return post("/sessions/wake", R"({"channel":"c"})", "application/json; charset=utf-8\xC3\xA9"); }},
      {"content type with a control",
       [&] {
         // The label is split after `\x01` because a hex escape takes every hex digit that
         // follows: joined up, the "c" of "charset" would become part of the control character.
         return post("/sessions/wake",
                     R"({"channel":"c"})",
                     "application/json;\x01"
                     "charset=utf-8");
       }},
      {"content type with DEL", [&] { return post("/sessions/wake", R"({"channel":"c"})", "application/json\x7F"); }},
      // Nesting counts from the body's outermost value, skipped members
      // included: 128 levels, or millions, are refused.
      {"128 levels under a skipped member",
       [&] { return post("/sessions/wake", R"({"channel":"c","pad":)" + nested_arrays(127) + "}"); }},
      {"5,000,000 levels under a skipped member",
       [&] { return post("/sessions/wake", R"({"channel":"c","pad":)" + nested_arrays(4'999'999) + "}"); }},
      // The relay refuses a null list of results, which the record itself
      // would read as none.
      {"browser link with done null",
       [&] { return post("/browser/link", R"({"channel":"c","link":"l","done":null})"); }},
      {"browser link with done null, array form", [&] { return post("/browser/link", R"(["c","l",null])"); }},
      {"empty body", [&] { return post("/sessions/wake", ""); }},
      {"whitespace body", [&] { return post("/sessions/wake", " \n"); }},
      {"trailing data", [&] { return post("/sessions/wake", R"({"channel":"c"}x)"); }},
      {"missing member", [&] { return post("/sessions/wake", "{}"); }},
      {"null for the empty record", [&] { return post("/accounts/refresh", "null"); }},
      {"body over the limit",
       [&] {
         // The text around the padding adds 24 bytes, so the body is 24 bytes over the limit. The
         // JSON itself is well formed, which leaves the size as the reason for refusal.
         std::string big = R"({"channel":"c","pad":")" + std::string(contract::REQUEST_BODY_LIMIT, 'x') + "\"}";
         return post("/sessions/wake", std::move(big));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const net::Response response = c.send();
    EXPECT_EQ(response.status(), 403);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(response.body(), INVALID_REQUEST_BODY);
  }
  EXPECT_TRUE(port->calls().empty());
}

TEST_F(ServeTest, ReadableEdgesReachThePortAsRead) {
  // One answer is queued for each of the three posts that follow.
  port->on<Op::SessionsWake>().answer({}).answer({}).answer({});
  EXPECT_EQ(post("/sessions/wake", "{\"channel\":\"a\"}\n", "Application/JSON; charset=utf-8").status(), 200);
  // A media type with the `+json` suffix counts as JSON too.
  EXPECT_EQ(post("/sessions/wake", R"({"channel":"b"})", "application/vnd.tessaline+json").status(), 200);
  // A body of exactly the limit is read.
  std::string padded = R"({"channel":"c"})";
  // The object takes 15 bytes and spaces fill the rest. Whitespace after the value is accepted,
  // unlike the stray "x" among the refused cases.
  padded.append(contract::REQUEST_BODY_LIMIT - padded.size(), ' ');
  EXPECT_EQ(post("/sessions/wake", std::move(padded)).status(), 200);
  const auto wakes = port->requests<Op::SessionsWake>();
  ASSERT_EQ(wakes.size(), 3u);
  EXPECT_EQ(wakes[0].channel, "a");
  EXPECT_EQ(wakes[2].channel, "c");

  // 127 levels, the outer object counting as the first, are read, also
  // under a member the record skips.
  port->on<Op::SessionsWake>().answer({});
  // 126 arrays inside the outer object make 127 levels, one fewer than the smallest nesting
  // refused above.
  EXPECT_EQ(post("/sessions/wake", R"({"channel":"e","pad":)" + nested_arrays(126) + "}").status(), 200);
  EXPECT_EQ(port->requests<Op::SessionsWake>().back().channel, "e");

  // A tab in the label is allowed.
  port->on<Op::SessionsWake>().answer({});
  EXPECT_EQ(post("/sessions/wake", R"({"channel":"d"})", "application/json;\tcharset=utf-8").status(), 200);

  // The browser link without results, or with an empty list, reaches the
  // port with none; a null wait is no wait.
  port->on<Op::BrowserLink>().answer({}).answer({});
  EXPECT_EQ(post("/browser/link", R"({"channel":"c","link":"l","wait_ms":null})").status(), 200);
  // In the array form members go by position: channel, link, results, wait.
  EXPECT_EQ(post("/browser/link", R"(["c","l",[],5])").status(), 200);
  const auto links = port->requests<Op::BrowserLink>();
  ASSERT_EQ(links.size(), 2u);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(links[0], (contract::ops::browser::BrowserLink{"c", "l", {}, std::nullopt}));
  EXPECT_EQ(links[1], (contract::ops::browser::BrowserLink{"c", "l", {}, 5}));

  // The empty record from a query never fails, whatever the query.
  port->on<Op::Capabilities>().answer({});
  EXPECT_EQ(get("/capabilities?anything=1&k=x").status(), 200);
  // The empty record from a body: any object, or the empty array.
  port->on<Op::AccountsRefresh>().answer({}).answer({});
  EXPECT_EQ(post("/accounts/refresh", R"({"x":[1,2]})").status(), 200);
  EXPECT_EQ(post("/accounts/refresh", "[]").status(), 200);
}

TEST_F(ServeTest, UnknownPathsAndMethodsAnswerUnknownOperation) {
  struct Case {
    std::string method;
    std::string target;
    std::optional<std::string> allow;
  };
  // `allow` is empty where the path itself is unknown and lists the accepted methods where only
  // the method is wrong. Paths are matched as written: "%73" encodes "s", yet "/capabilitie%73"
  // does not find "/capabilities", and a malformed "%zz" is just another unknown path.
  const std::vector<Case> cases = {
      {"GET", "/capabilities/", std::nullopt},
      {"GET", "/Capabilities", std::nullopt},
      {"GET", "//capabilities", std::nullopt},
      {"GET", "/prefs%2Fread", std::nullopt},
      {"GET", "/capabilitie%73", std::nullopt},
      {"GET", "/a%zz", std::nullopt},
      {"POST", "/prefs/%zz", std::nullopt},
      {"GET", "/", std::nullopt},
      {"GET", "/session_list_summary", std::nullopt},
      {"POST", "/capabilities", "GET,HEAD"},
      {"GET", "/prefs/write", "POST"},
      {"HEAD", "/prefs/write", "POST"},
      {"OPTIONS", "/sessions/watch", "GET,HEAD"},
      {"DELETE", "/browser/link", "POST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const net::Response response = call(net::Request(c.method, c.target));
    EXPECT_EQ(response.status(), 501);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(response.header("Allow"), c.allow);
    // A HEAD answer keeps its status and headers but carries no body, even when it is a refusal.
    EXPECT_EQ(response.body(), c.method == "HEAD" ? "" : UNKNOWN_OP_BODY);
  }
  EXPECT_TRUE(port->calls().empty());
}

TEST_F(ServeTest, HeadRunsTheGetEndpointAndDropsTheBody) {
  slice::Prefs prefs{};
  port->on<Op::PrefsRead>().answer(prefs);
  const net::Response response = call(net::Request("HEAD", "/prefs/read"));
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.header("Content-Type"), "application/json");
  EXPECT_EQ(response.body(), "");
  // HEAD is not answered from the route alone: the port does run the read.
  EXPECT_EQ(port->calls().size(), 1u);
}

TEST_F(ServeTest, StreamFramesAreRelayedOneByOneAsTheyArrive) {
  auto feed = port->on<Op::LiveEvents>().stream("chan-1");
  net::Response response = get("/live/events?channel=chan-1&after=4");
  ASSERT_EQ(response.status(), 200);
  ASSERT_TRUE(response.is_stream());
  EXPECT_EQ(response.header("Content-Type"), "application/x-ndjson");
  ASSERT_EQ(port->requests<Op::LiveEvents>().size(), 1u);
  EXPECT_EQ(port->requests<Op::LiveEvents>().front().after, 4u);

  const live::LiveFrame hello{live::LiveFrame::Hello{"chan-1", std::nullopt}};
  // The hello is there before the feed has produced any frame.
  EXPECT_EQ(now(response.stream_source()->next_piece()), json::to_text(hello) + "\n");

  // The next piece waits for the producer.
  auto second = start(response.stream_source()->next_piece());
  // `start` is used for this piece because `now` would throw while the producer is silent.
  EXPECT_FALSE(second->has_value());
  const live::LiveFrame first_frame{live::LiveFrame::KeepAlive{}};
  feed->frame(first_frame);
  ctx.poll();
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ(**second, json::to_text(first_frame) + "\n");

  const live::LiveFrame goal{live::LiveFrame::GoalUpdate{}};
  feed->frame(goal);
  EXPECT_EQ(now(response.stream_source()->next_piece()), json::to_text(goal) + "\n");
  feed->end();
  // The end is an empty optional, distinct from an empty piece.
  EXPECT_EQ(now(response.stream_source()->next_piece()), std::nullopt);
}

TEST_F(ServeTest, ARequestInFlightOutlivesItsRouter) {
  port->on<Op::PrefsRead>().answer({}).after(std::chrono::seconds(1));
  auto pending = start(router.call(net::Request("GET", "/prefs/read")));
  // Replacing the router destroys its routes and their references to the port. With the fixture's
  // own reference dropped next, only the suspended request can keep the port alive.
  router = net::Router();
  std::weak_ptr<ScriptedPort> weak = port;
  port.reset();
  EXPECT_FALSE(weak.expired());
  clock->advance(std::chrono::seconds(1));
  ctx.poll();
  ASSERT_TRUE(pending->has_value());
  EXPECT_EQ((*pending)->status(), 200);
  // With the answer released and the finished handlers run, no owner may remain; a reference still
  // held here would mean the port leaks.
  pending.reset();
  ctx.poll();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
