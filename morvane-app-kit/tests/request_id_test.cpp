/*
 * Checks request ids at three depths: the bare functions on hand-built requests and responses, the
 * layer in front of a router on a loopback server, and the layer run in process under
 * call_guarded. The fixture starts a new server for each of its tests and waits for the
 * connections to drain before dropping it. A test compares what a handler saw, what the answer
 * header carries and what the log line names, which must all be one id.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "morvane_app_kit/request_id.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "net/server_log.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "server_support.hpp"
#include "support.hpp"
#include "web_text/hex.hpp"

namespace request_id = morvane_app_kit::request_id;
using net::Request;
using net::Response;

namespace {

// The length test comes first, so the reads at 14 and 19 stay in range. Positions 8, 13, 18 and 23
// must hold dashes and the rest lower-case hex, so an upper-case UUID is refused. Position 14 is
// the version digit and 19 the variant, which is 8, 9, a or b.
bool is_v4_uuid(const std::string& id) {
  if (id.size() != 36 || id[14] != '4') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (dash ? c != '-' : !web_text::is_lower_hex_digit(c)) return false;
  }
  return id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b';
}

}  // namespace

TEST(RequestId, OfReadsTheExtensionOnlyAndAttachReplacesTheRecord) {
  Request request(net::Method::get, "/");
  request.headers().add("x-request-id", "from-the-client");
  // A header sent by the client is not taken for the id: without the extension the result is
  // empty.
  EXPECT_EQ(request_id::of(request), "");
  request.extensions().insert(request_id::RequestId{"abc"});
  EXPECT_EQ(request_id::of(request), "abc");

  Response answer = Response::redirect("/auth/login?next=%2F");
  answer = request_id::attach(std::move(answer), {"FIRST", "first", std::nullopt});
  answer = request_id::attach(std::move(answer), {"SECOND", "second", std::nullopt});
  EXPECT_EQ(answer.status(), 303);
  EXPECT_EQ(answer.header("location"), "/auth/login?next=%2F");
  ASSERT_NE(answer.extensions().get<request_id::LoggedError>(), nullptr);
  EXPECT_EQ(answer.extensions().get<request_id::LoggedError>()->code, "SECOND");
  // Both attach calls used the same extension type, so one record is left, the later one.
  EXPECT_EQ(answer.extensions().size(), 1u);
}

TEST(RequestId, DrawsDistinctVersion4Ids) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = request_id::draw();
    EXPECT_TRUE(is_v4_uuid(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// Over loopback: the layer outermost in front of a router.
class RequestIdServer : public ::testing::Test {
 protected:
  void SetUp() override {
    net::Router router;
    router.get("/echo", [](Request req) -> net::asio::awaitable<Response> {
      // Sends back the id the handler saw, so that a test can compare it with the answer's header.
      co_return Response::text(200, request_id::of(req));
    });
    router.get("/claims", [](Request) -> net::asio::awaitable<Response> {
      Response r = Response::text(200, "x");
      r.headers().set("x-request-id", "chosen-by-handler");
      co_return r;
    });
    router.get("/throws", [](Request) -> net::asio::awaitable<Response> {
      throw std::runtime_error("boom");
      // Never reached, but the co_return makes the lambda a coroutine, so the exception rises when
      // it is awaited and not when it is called.
      co_return Response::text(200, "never");
    });
    net::ServerOptions options;
    options.clock = std::make_shared<runtime::ManualClock>();
    server =
        std::make_unique<net::Server>(runtime.executor(), net::wrap(request_id::layer(), router.handler()), options);
    // Port 0 lets the system pick a free port; the result holds the real one.
    auto bound = server->listen("127.0.0.1", 0);
    ASSERT_TRUE(bound.has_value());
    port = *bound;
    server->start();
  }

  void TearDown() override {
    server->abort();
    EXPECT_TRUE(net_test::eventually([&] { return server->stats().connections == 0; }));
    server.reset();
  }

  // Each header line in extra must end with its own CRLF. The checks are EXPECT because ASSERT
  // needs a function returning void, so a failed read yields a default answer.
  net_test::RawAnswer get(std::string_view path, std::string_view extra = "") {
    net_test::RawClient client(port);
    EXPECT_TRUE(client.send("GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) +
                            "Connection: close\r\n\r\n"));
    auto answer = client.read_answer();
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(net_test::RawAnswer{});
  }

  // Declared before server, so it is destroyed after it: the server runs on this executor.
  runtime::Runtime runtime{2};
  std::unique_ptr<net::Server> server;
  std::uint16_t port = 0;
};

TEST_F(RequestIdServer, EveryAnswerCarriesTheIdTheRequestWasGiven) {
  const auto first = get("/echo", "x-request-id: forged\r\n");
  EXPECT_EQ(first.status, 200);
  ASSERT_TRUE(first.header("x-request-id"));
  EXPECT_EQ(*first.header("x-request-id"), first.body);
  EXPECT_TRUE(is_v4_uuid(first.body)) << first.body;

  const auto second = get("/echo");
  EXPECT_NE(second.body, first.body);

  // The id wins over one a handler set, and a router's own 404 carries it.
  const auto claimed = get("/claims");
  ASSERT_TRUE(claimed.header("x-request-id"));
  EXPECT_TRUE(is_v4_uuid(*claimed.header("x-request-id")));
  const auto missing = get("/nowhere");
  EXPECT_EQ(missing.status, 404);
  ASSERT_TRUE(missing.header("x-request-id"));
  EXPECT_TRUE(is_v4_uuid(*missing.header("x-request-id")));
}

TEST_F(RequestIdServer, AHandlerThatThrowsIsLoggedAndAnsweredWithItsId) {
  // The capture must be alive before the request, or the line would be missed.
  kit_test::LogCapture logs;
  const auto answer = get("/throws");
  EXPECT_EQ(answer.status, 500);
  ASSERT_TRUE(answer.header("x-request-id"));
  const std::string id = *answer.header("x-request-id");
  EXPECT_TRUE(is_v4_uuid(id)) << id;
  bool found = false;
  for (const auto& line : logs.lines()) {
    if (line.find("GET /throws failed: boom request_id=" + id) != std::string::npos) found = true;
  }
  EXPECT_TRUE(found) << ::testing::PrintToString(logs.lines());
}

TEST(RequestIdInProcess, GuardedCallsNameTheIdToo) {
  runtime::Runtime runtime{1};
  net::Handler throws = [](Request) -> net::asio::awaitable<Response> {
    throw std::runtime_error("bad page");
    co_return Response::text(200, "never");
  };
  Request request(net::Method::get, "/page?secret=1");
  // No server is involved here, so the test puts the trace in itself.
  request.extensions().insert(net::RequestTrace{});
  kit_test::LogCapture logs;
  Response answer = net_test::run_on(runtime.executor(),
                                     net::call_guarded(net::wrap(request_id::layer(), throws), std::move(request)));
  EXPECT_EQ(answer.status(), 500);
  ASSERT_TRUE(answer.header("x-request-id"));
  const std::string id(*answer.header("x-request-id"));
  ASSERT_EQ(logs.lines_of("net::handler").size(), 1u);
  // The target was /page?secret=1, yet the line names only /page: the query stays out of the log.
  EXPECT_EQ(logs.lines_of("net::handler")[0], "error GET /page failed: bad page request_id=" + id);
}
