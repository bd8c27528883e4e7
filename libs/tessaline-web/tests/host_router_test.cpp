// The web host's router in its two forms: the order of the request layers
// (each tags the request as it passes), `/health` outside them, which
// handler each address reaches, the not-found fallback behind every layer,
// and the limits and checks of the layers themselves.

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "host_run.hpp"
#include "net/decode.hpp"
#include "tessaline_web/gates/gates.hpp"
#include "tessaline_web/link/layers.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "test_support/encoded_paths.hpp"

namespace {

using namespace host_fixture;
namespace pages = tessaline_web::pages;

std::vector<std::string> layer_names_of(bool signed_in) {
  std::vector<std::string> out;
  for (auto name : tessaline_web::host::layer_names(signed_in)) out.emplace_back(name);
  return out;
}

TEST_F(HostTest, EveryRequestMeetsTheLayersInTheirOrderInBothForms) {
  const std::vector<std::string> signed_in_order = {"phone answer encoding",
                                                    "phone JSON compression",
                                                    "phone gate",
                                                    "security policy",
                                                    "page-link origin check",
                                                    "Talk origin check",
                                                    "open limit",
                                                    "cookie origin check",
                                                    "window flag",
                                                    "remembered sign-in check",
                                                    "remembered sign-in record",
                                                    "signed-in limit",
                                                    "request-body limit",
                                                    "mount record",
                                                    "machine-fault mark"};
  ASSERT_EQ(layer_names_of(true), signed_in_order);
  auto replay_order = signed_in_order;
  replay_order.erase(replay_order.begin() + 9, replay_order.begin() + 11);
  replay_order.insert(replay_order.begin() + 9, "remembered sign-in replay");
  ASSERT_EQ(layer_names_of(false), replay_order);

  // Signed in: the platform confirms the member; the answer carries the
  // policy the security layer set.
  auto moved = get("/tessalines/_moved");
  EXPECT_EQ(moved.status(), 200);
  EXPECT_EQ(trail->take(), signed_in_order);
  EXPECT_TRUE(moved.header("content-security-policy").has_value());
  EXPECT_EQ(moved.header("x-content-type-options"), "nosniff");

  // Replay: the sign-in the check just kept is replayed without asking.
  const auto validations = fake.count(PlatformCall::auth_validate);
  EXPECT_EQ(call(replay, member_request("GET", "/tessalines/_moved")).status(), 200);
  EXPECT_EQ(trail->take(), replay_order);
  EXPECT_EQ(fake.count(PlatformCall::auth_validate), validations);

  // A request without a sign-in stops at the sign-in layers: nothing
  // behind them (the limit that reads the body and names the viewer) runs.
  auto refused = call(signed_in, member_request("POST", "/tessalines/_moved", std::nullopt));
  EXPECT_EQ(refused.status(), 401);
  EXPECT_EQ(trail->take(), std::vector<std::string>(signed_in_order.begin(), signed_in_order.begin() + 10));
  EXPECT_TRUE(refused.header("content-security-policy").has_value());
  auto unknown = call(replay, member_request("GET", "/tessalines/_moved", "never-confirmed"));
  EXPECT_EQ(unknown.status(), 503);
  EXPECT_EQ(unknown.body(), std::string(remembered::UNREACHABLE_TEXT) + "\n");
  EXPECT_EQ(trail->take(), std::vector<std::string>(replay_order.begin(), replay_order.begin() + 10));

  // /health lies outside every layer, in both forms.
  for (const auto* router : {&signed_in, &replay}) {
    auto health = call(*router, net::Request("GET", "/health"));
    EXPECT_EQ(health.status(), 200);
    EXPECT_EQ(health.body(), R"({"name":"tessaline-web","status":"ok","version":"0.9.59"})");
    EXPECT_EQ(health.header("cache-control"), "no-store");
    EXPECT_FALSE(health.header("content-security-policy").has_value());
    EXPECT_TRUE(trail->take().empty());
  }

  // A path outside the mount passes every layer, then gets the fallback.
  auto other = get("/other");
  EXPECT_EQ(other.status(), 404);
  EXPECT_EQ(other.body(), "Machine not found. Check the address or choose a machine you can access.\n");
  EXPECT_EQ(trail->take(), signed_in_order);
  EXPECT_FALSE(other.header("x-vantry-fault").has_value());
}

TEST_F(HostTest, EachAddressReachesItsHandler) {
  const std::string m = MEMBER_MAC;
  struct Case {
    std::string method;
    std::string target;
    std::uint16_t status;
    std::string cache = "no-store";
  };
  const std::vector<Case> cases = {
      {"GET", "/tessalines", 404},
      {"GET", "/tessalines/", 200},
      {"GET", "/tessalines/static/app.js", 200, "no-cache"},
      {"GET", "/tessalines/m1/sessions/c1/events/stream", 404},
      {"GET", "/tessalines/m1/sessions/c1/_older", 403},
      // The channel-fed streams and the observe stream: no UUID.
      {"GET", "/tessalines/m1/sessions/_watch", 404},
      {"GET", "/tessalines/m1/observe/s1/stream", 404},
      {"GET", "/tessalines/m1/flows/f/_api/api/flow-runs/r/stream", 404},
      {"GET", "/tessalines/m1/flows/f/_api/api/flows/t/events", 404},
      {"GET", "/tessalines/_hub/join", 200},
      {"POST", "/tessalines/m1/_probe", 405},
      {"GET", "/tessalines/m1/_probe", 404},
      // The sharing part and a machine's home: an identifier that is no UUID.
      {"POST", "/tessalines/m1/_sharing", 404},
      {"GET", "/tessalines/m1/_sharing", 404},
      {"DELETE", "/tessalines/m1/", 404},
      {"PUT", "/tessalines/" + m, 308},
      {"GET", "/tessalines/m1", 404},
      {"GET", "/tessalines/_api", 404},
      {"GET", "/tessalines/_api/v2/x", 404},
      {"GET", "/tessalines/_api/v1/m1/nothing", 404},
      // The relay checks the method before the machine.
      {"PATCH", "/tessalines/_api/v1/m1/ui-data/v1/sessions/summary", 501},
      {"GET", "/tessalines/_api/v1/machines", 200},
      // The answer's body is read before the machine: it is no answer.
      {"POST", "/tessalines/_api/v1/m1/sessions/c1/approvals/r1", 400},
      {"GET", "/tessalines/_api/v1/m1/sessions/c1/transcript", 404},
      {"GET", "/tessalines/_api/v1/m1/access", 404},
      // The hosted page route: an identifier that is no UUID.
      {"GET", "/tessalines/m1/sessions/c1/chat", 404},
  };
  for (const auto& c : cases) {
    auto request = member_request(c.method, c.target);
    if (c.method != "GET") request.headers().add("origin", "http://127.0.0.1");
    auto answer = call(signed_in, std::move(request));
    const std::string what = c.method + " " + c.target;
    EXPECT_EQ(answer.status(), c.status) << what;
    if (c.status == 405) {
      EXPECT_EQ(answer.header("allow"), "GET,HEAD") << what;
    }
    if (c.status == 308) {
      EXPECT_EQ(answer.header("location"), "/tessalines/" + m + "/") << what;
    }
    EXPECT_EQ(answer.header("cache-control"), c.cache) << what;
  }
}

TEST_F(HostTest, TheLayersOwnRefusals) {
  // No client address at all: refused before the sign-in.
  net::Request nowhere("GET", "/tessalines/_moved");
  nowhere.headers().add("authorization", std::string("Bearer ") + MEMBER_TOKEN);
  auto unknown = call(signed_in, std::move(nowhere));
  EXPECT_EQ(unknown.status(), 400);
  EXPECT_EQ(unknown.body(), tessaline_web::gates::NO_CLIENT_ADDRESS);

  // A cookie-carrying state change without Origin or credential.
  auto cross = member_request("POST", "/tessalines/m1/_sharing", std::nullopt);
  cross.headers().add("cookie", "a=b");
  auto refused = call(signed_in, std::move(cross));
  EXPECT_EQ(refused.status(), 403);
  EXPECT_EQ(
      refused.body(),
      R"({"error":{"code":"CROSS_SITE_REQUEST","message":"This request needs the app's own Origin. Open the app and try again."}})");

  // A body over 10 MiB is refused by the signed-in limit; one of exactly
  // 10 MiB reaches the route.
  auto big = member_request("POST", "/tessalines/m1/_sharing");
  big.set_body(net::Body(std::string(tessaline_web::gates::SIGNED_IN_BODY_LIMIT + 1, 'x')));
  auto too_large = call(signed_in, std::move(big));
  EXPECT_EQ(too_large.status(), 413);
  EXPECT_EQ(too_large.body(), tessaline_web::gates::BODY_TOO_LARGE);
  // (The sharing route reads it and finds no form in it.)
  auto fits = member_request("POST", std::string("/tessalines/") + MEMBER_MAC + "/_sharing");
  fits.set_body(net::Body(std::string(tessaline_web::gates::SIGNED_IN_BODY_LIMIT, 'x')));
  EXPECT_EQ(call(signed_in, std::move(fits)).status(), 400);

  // The Talk relay and the page link from another site.
  auto talk = member_request("GET", "/tessalines/m1/api/sessions/c1/talk");
  talk.headers().add("host", "127.0.0.1:3000");
  talk.headers().add("origin", "http://evil.example");
  auto talk_refused = call(signed_in, std::move(talk));
  EXPECT_EQ(talk_refused.status(), 403);
  EXPECT_NE(talk_refused.body().find("talk_origin_refused"), std::string::npos);
  auto hub = member_request("GET", "/tessalines/_hub");
  hub.headers().add("host", "127.0.0.1:3000");
  hub.headers().add("origin", "http://127.0.0.1:3000");
  // It passes every layer and reaches the link's route, which answers a
  // plain GET as not an upgrade.
  auto hub_answer = call(signed_in, std::move(hub));
  EXPECT_EQ(hub_answer.status(), 426);
  EXPECT_EQ(hub_answer.header("upgrade").value_or(""), "websocket");
  // Without an Origin the layer refuses it before any sign-in is asked.
  auto bare = member_request("GET", "/tessalines/_hub", std::nullopt);
  bare.headers().add("host", "127.0.0.1:3000");
  auto bare_refused = call(signed_in, std::move(bare));
  EXPECT_EQ(bare_refused.status(), 403);
  EXPECT_NE(bare_refused.body().find("link_origin_refused; cause: the WebSocket Origin is missing or does not match"),
            std::string::npos);
}

// What of an answer a gate decides: it must not differ between a path and
// its encoded forms.
struct Seen {
  int status;
  std::string content_type, cache_control, retry_after, body;
  bool operator==(const Seen&) const = default;
};
Seen seen_of(const net::Response& answer) {
  return Seen{answer.status(),
              std::string(answer.header("content-type").value_or("")),
              std::string(answer.header("cache-control").value_or("")),
              std::string(answer.header("retry-after").value_or("")),
              answer.body()};
}
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << s.status << " " << s.content_type << " [" << s.cache_control << "] retry-after=" << s.retry_after << " "
             << s.body;
}

// Every gate judges the path the router routes: the phone gate, the Talk
// and page-link origin checks and the open budget refuse each encoded form
// of a gated path exactly as the plain one ("%5Fapi" is "_api", "tal%6B"
// is "talk").
TEST_F(HostTest, EveryGateRefusesTheEncodedPathsAsThePlainOnes) {
  struct Case {
    std::string what, method, path;
    std::vector<std::pair<std::string, std::string>> headers;
    bool bearer = true;
    int status;
    std::string marker;  // a text the plain answer holds
  };
  const std::string talk = std::string("/tessalines/") + MEMBER_MAC + "/api/sessions/c1/talk";
  const std::vector<Case> cases = {
      {"the phone refuses a cookie",
       "GET",
       "/tessalines/_api/v1/machines",
       {{"cookie", "s=1"}},
       true,
       401,
       "cookie_refused"},
      {"the phone refuses a second credential",
       "GET",
       "/tessalines/_api/v1/machines",
       {{"x-api-key", "junk"}},
       true,
       401,
       "mixed_credentials"},
      {"the phone wants a bearer", "GET", "/tessalines/_api/v1/machines", {}, false, 401, "bearer_required"},
      {"the phone's wrong method", "DELETE", "/tessalines/_api/v1/machines", {}, true, 405, "method_not_allowed"},
      {"Talk from another site",
       "GET",
       talk,
       {{"host", "127.0.0.1:3000"}, {"origin", "http://evil.example"}},
       true,
       403,
       "talk_origin_refused"},
      {"Talk without an origin", "GET", talk, {{"host", "127.0.0.1:3000"}}, true, 403, "talk_origin_refused"},
      {"Talk from another loopback port",
       "GET",
       talk,
       {{"host", "127.0.0.1:3000"}, {"origin", "http://127.0.0.1:3001"}},
       true,
       403,
       "talk_origin_refused"},
      {"the page link without an origin",
       "GET",
       "/tessalines/_hub",
       {{"host", "127.0.0.1:3000"}},
       true,
       403,
       "link_origin_refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto ask = [&](const std::string& path) {
      auto request = member_request(c.method, path, c.bearer ? std::optional<std::string>(MEMBER_TOKEN) : std::nullopt);
      for (const auto& [name, value] : c.headers) request.headers().add(name, value);
      return seen_of(call(signed_in, std::move(request)));
    };
    const Seen plain = ask(c.path);
    EXPECT_EQ(plain.status, c.status);
    EXPECT_NE(plain.body.find(c.marker), std::string::npos) << plain;
    for (const auto& form : test_support::encoded_forms(c.path)) EXPECT_EQ(ask(form), plain) << form;
  }

  // The open budget of an address counts every form alike: spent on plain
  // paths, it refuses each encoded form of every gated path.
  const auto anonymous = [&](const std::string& path) {
    auto request = member_request("GET", path, std::nullopt);
    request.set_peer(net::PeerAddress{"10.0.0.9", 40000});
    request.headers().add("host", "127.0.0.1:3000");
    request.headers().add("origin", "http://127.0.0.1:3000");
    return call(signed_in, std::move(request));
  };
  for (std::uint32_t i = 0; i < tessaline_web::cache::Limit::OPEN_BUDGET; ++i) {
    ASSERT_NE(anonymous("/tessalines/_moved").status(), 429) << i;
  }
  for (const std::string& path : {talk,
                                  std::string("/tessalines/_hub"),
                                  std::string("/tessalines/") + MEMBER_MAC + "/sessions/c1/events/stream",
                                  std::string("/_desktop/no-such-route")}) {
    SCOPED_TRACE(path);
    const Seen plain = seen_of(anonymous(path));
    EXPECT_EQ(plain.status, 429);
    EXPECT_FALSE(plain.retry_after.empty());
    for (const auto& form : test_support::encoded_forms(path)) EXPECT_EQ(seen_of(anonymous(form)), plain) << form;
  }
}

TEST(HostLayers, ClientAddressAndMachineFaults) {
  net::Request request("GET", "/");
  EXPECT_EQ(tessaline_web::gates::client_address(request), std::nullopt);
  request.set_peer(net::PeerAddress{"127.0.0.1", 1});
  EXPECT_EQ(tessaline_web::gates::client_address(request), "127.0.0.1");
  request.headers().add("x-forwarded-for", "10.0.0.1, 10.0.0.2 ");
  EXPECT_EQ(tessaline_web::gates::client_address(request), "10.0.0.2");

  for (std::uint16_t status : {200, 404, 500, 501, 502, 503, 504}) {
    const net::Handler answer = [status](net::Request) -> asio::awaitable<net::Response> {
      co_return net::Response::text(status, "x");
    };
    auto marked =
        host_test::run(net::wrap(tessaline_web::gates::mark_machine_faults(), answer)(net::Request("GET", "/")));
    const bool fault = status == 502 || status == 503 || status == 504;
    EXPECT_EQ(marked.header("x-vantry-fault").has_value(), fault) << status;
  }

  struct Typed {
    std::string type;
    bool compress;
  };
  for (const auto& t : std::vector<Typed>{{"text/css", true},
                                          {"TEXT/JavaScript; charset=utf-8", true},
                                          {"image/svg+xml", true},
                                          {"font/woff2", true},
                                          {"text/html", false},
                                          {"application/json", false},
                                          {"text/event-stream", false}}) {
    auto answer = net::Response::with_body(200, t.type, "x");
    EXPECT_EQ(tessaline_web::gates::same_for_everyone(answer), t.compress) << t.type;
  }
  auto encoded = net::Response::with_body(200, "text/css", "x");
  encoded.headers().set("content-encoding", "gzip");
  EXPECT_FALSE(tessaline_web::gates::same_for_everyone(encoded));
}

// The router's two compressions as a browser and the phone meet them: the
// phone's JSON in the client's preferred encoding; a page's JSON (the list
// of moved pages), `/health` and the not-found text as they are.
TEST_F(HostTest, AnswersAreCompressedOnlyWhereTheyMayBe) {
  const auto with = [](std::string target, std::string accept) {
    auto request = member_request("GET", std::move(target));
    request.headers().add("accept-encoding", std::move(accept));
    return request;
  };
  const auto plain = get("/tessalines/_moved");
  ASSERT_GE(plain.body().size(), 256u);
  auto moved = call(signed_in, with("/tessalines/_moved", "gzip;q=0.5, zstd"));
  EXPECT_EQ(moved.status(), 200);
  EXPECT_FALSE(moved.headers().contains("content-encoding"));
  EXPECT_EQ(moved.body(), plain.body());

  // The phone's machine list, padded past the size floor by a long name.
  fake.registry([](test_support::RegistryModel& m) {
    for (auto& machine : m.machines) {
      if (machine.id == MEMBER_MAC) machine.name = std::string(300, 'n');
    }
  });
  const auto phone_plain = get("/tessalines/_api/v1/machines");
  ASSERT_GE(phone_plain.body().size(), 256u);
  auto phone = call(signed_in, with("/tessalines/_api/v1/machines", "gzip;q=0.5, zstd"));
  EXPECT_EQ(phone.status(), 200);
  ASSERT_EQ(phone.header("content-encoding"), "zstd");
  EXPECT_EQ(phone.header("x-tessaline-encoding"), "zstd");
  const auto phone_vary = phone.headers().get_all("vary");
  EXPECT_EQ(std::count(phone_vary.begin(), phone_vary.end(), "accept-encoding"), 1);
  EXPECT_TRUE(phone.header("content-security-policy").has_value());
  const std::vector<std::string_view> zstd = {"zstd"};
  auto decoder = net::content_decoder_for(zstd);
  ASSERT_TRUE(decoder && *decoder);
  std::string decoded;
  std::string_view in = phone.body();
  std::vector<char> buffer(1 << 16);
  for (;;) {
    auto step = (*decoder)->step(in, buffer);
    ASSERT_TRUE(step.has_value());
    decoded.append(buffer.data(), step->produced);
    in.remove_prefix(step->consumed);
    if (step->consumed == 0 && step->produced == 0) break;
  }
  EXPECT_EQ(decoded, phone_plain.body());

  for (const std::string target : {"/health", "/tessalines/nothing/here/at/all", "/other"}) {
    SCOPED_TRACE(target);
    auto answer = call(signed_in, with(target, "gzip, deflate, br, zstd"));
    EXPECT_FALSE(answer.headers().contains("content-encoding"));
    const auto vary = answer.headers().get_all("vary");
    EXPECT_EQ(std::count(vary.begin(), vary.end(), "accept-encoding"), 0);
  }
}

}  // namespace
