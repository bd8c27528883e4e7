// A session's address reaches the session through the real router, whichever
// of the two encoders wrote it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "net/router.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/session/session.hpp"
#include "tessaline_ui/request.hpp"

namespace {

namespace asio = boost::asio;
using namespace tessaline_ui;

// Calls the router in the process and gives the answer's status and body.
std::pair<int, std::string> get(const net::Router& router, std::string target) {
  // Each call has its own loop, which starts fresh and therefore needs no restart.
  asio::io_context ctx;
  std::optional<net::Response> answer;
  net::Request request(net::Method::get, std::move(target));
  asio::co_spawn(ctx, router.call(std::move(request)), [&](std::exception_ptr error, net::Response response) {
    // An exception in the handler leaves the answer empty, and the status 0 returned for it below
    // is no HTTP status, so it cannot pass for a real reply.
    if (!error) answer = std::move(response);
  });
  ctx.run();
  if (!answer) return {0, "the router threw"};
  return {answer->status(), answer->body()};
}

TEST(SessionRoute, BothSpellingsOfAChannelReachTheSameSession) {
  net::Router router;
  // The handler sends back the channel as the router decoded it, so the body can be compared with
  // the name that was encoded.
  router.get("/m/ab12/sessions/{channel}/chat", [](net::Request request) -> asio::awaitable<net::Response> {
    co_return net::Response::text(200, std::string(request.param("channel")));
  });
  ASSERT_TRUE(router.ok());

  // Names that are easily changed on the way. "%41" must come back as three characters: decoded
  // twice it would be "A". "a/b" must stay one segment, "a+b" must keep its plus, and "../x" must
  // not climb.
  const std::string_view channels[] = {
      "plain",
      "a b",
      "a+b",
      "a/b",
      "a?x=1#y",
      "%41",
      "%2e%2e",
      "../x",
      "...",
      "a..b",
      ".hidden",
      "x.",
      "*~",
      "\xC3\xA9t\xC3\xA9",
      " ",
      "+",
      "a\\b",
      "%",
  };
  request::Frame frame;
  frame.base = *base::LinkBase::make("/m/ab12");
  // The two encoders take only the channel and find the mount through the context, so they are
  // called inside its scope.
  request::Context::make(frame, HeaderList{}, "/", {}).sync_scope([&] {
    for (std::string_view channel : channels) {
      for (const std::string& address : {base::session_href(channel), base::session_path(channel)}) {
        const auto [status, body] = get(router, address + "/chat");
        EXPECT_EQ(status, 200) << address;
        EXPECT_EQ(body, channel) << address;
      }
    }
  });
}

// "." and ".." have no address: the router refuses what the encoders write
// for them instead of serving the parent route.
TEST(SessionRoute, DotChannelsReachNoRoute) {
  net::Router router;
  router.get("/m/ab12/sessions/{channel}/chat",
             [](net::Request) -> asio::awaitable<net::Response> { co_return net::Response::text(200, "session"); });
  // The route that a resolved ".." would hit: "/m/ab12/sessions/../chat" shortens to
  // "/m/ab12/chat".
  router.get("/m/ab12/chat",
             [](net::Request) -> asio::awaitable<net::Response> { co_return net::Response::text(200, "parent"); });
  for (std::string_view channel : {".", ".."}) {
    for (const std::string& segment : {base::segment(channel), base::form_segment(channel)}) {
      const auto [status, body] = get(router, "/m/ab12/sessions/" + segment + "/chat");
      // 400 rather than 404: the path itself is turned down before a route is looked for.
      EXPECT_EQ(status, 400) << segment;
      EXPECT_NE(body, "parent") << segment;
    }
  }
}

}  // namespace
