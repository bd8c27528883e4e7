// The platform clients (one base, one pool) and the tunnel client's ports,
// Talk addresses and call log lines.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_ui_contract/ops/slice_common.hpp"
#include "tessaline_web/clients/platform.hpp"
#include "tessaline_web/clients/tunnel.hpp"
#include "test_support/fake_machine.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace fixture;
using clients::Pass;
using clients::TunnelClient;
using clients::TunnelRoute;

using PlatformClientsTest = RegistryTest;

TEST_F(PlatformClientsTest, TrailingSlashesAreDroppedAndEveryClientSharesOnePool) {
  for (const std::string& base : {fake.auth_base() + "/", fake.auth_base() + "///"}) {
    auto platform = clients::registry_clients(base, client(), clients::ANSWER_LIMIT, "route-service-credential");
    EXPECT_EQ(platform.directory.registry().base, fake.auth_base());
    EXPECT_EQ(platform.routes.registry().base, fake.auth_base());
    EXPECT_EQ(platform.passes.registry().base, fake.auth_base());
    EXPECT_EQ(platform.brands.registry().base, fake.auth_base());
    EXPECT_EQ(platform.passes.registry().client.http, client().http);
    EXPECT_EQ(platform.brands.registry().limit, clients::ANSWER_LIMIT);
    EXPECT_EQ(platform.routes.route_credential(), "route-service-credential");
  }
  EXPECT_EQ(clients::registry_clients("///", client(), 1, "").directory.registry().base, "");

  // Sequential calls of different clients reuse one connection.
  EXPECT_TRUE(run(platform().directory.list(member())).has_value());
  EXPECT_TRUE(run(platform().brands.get(uuid(ORG), member(), std::chrono::seconds(3))).has_value());
  EXPECT_TRUE(std::holds_alternative<Pass>(run(platform().passes.mint(uuid(MEMBER_MAC), member()))));
  EXPECT_EQ(client().http->connections_opened(), 1u);
  for (const auto& request : fake.requests()) {
    EXPECT_TRUE(request.target.starts_with("/v1/")) << request.target;
    EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + MEMBER_TOKEN);
  }
}

TEST_F(PlatformClientsTest, APassIsMintedAndItsRouteLookedUpWithTheRouteCredential) {
  auto minted = run(platform().passes.mint(uuid(MEMBER_MAC), member()));
  ASSERT_TRUE(std::holds_alternative<Pass>(minted));
  const Pass pass = std::get<Pass>(minted);
  EXPECT_EQ(pass.instance_id, uuid(MEMBER_MAC));
  EXPECT_EQ(pass.cap, (std::vector<std::string>{"control", "prompt", "view"}));
  EXPECT_EQ(fake.requests(PlatformCall::pass_mint)[0].body, "{}");

  auto route = run(platform().routes.lookup(uuid(MEMBER_MAC), pass.token));
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(*route, (TunnelRoute{"mia-mac", "ingress-1", std::nullopt, std::nullopt}));
  const auto looked = fake.requests(PlatformCall::machine_route);
  EXPECT_EQ(looked[0].header("authorization"), "Bearer route-service-credential");
  EXPECT_EQ(looked[0].header("x-tessaline-pass"), pass.token);
  EXPECT_EQ(looked[0].header_count("x-org-id"), 0u);

  // The pass expires on the platform's clock.
  clock->advance(std::chrono::seconds(301));
  EXPECT_EQ(run(platform().routes.lookup(uuid(MEMBER_MAC), pass.token)), std::unexpected(Failure(Failure::NotFound)));
  // Another member's private machine; a rate-limited mint.
  EXPECT_EQ(run(platform().passes.mint(uuid(COLLEAGUE_MAC), member())),
            (clients::Answered<Pass>(Failure(Failure::Private))));
  PlatformAnswer busy = PlatformAnswer::json(429, "");
  busy.headers.emplace_back("Retry-After", "7");
  fake.push(PlatformCall::pass_mint, busy);
  EXPECT_EQ(run(platform().passes.mint(uuid(MEMBER_MAC), member())),
            (clients::Answered<Pass>(clients::Busy{std::chrono::seconds(7)})));
}

TEST_F(PlatformClientsTest, RouteLookupRefusesHeaderValuesBeforeSendingAndReadsItsAnswer) {
  auto bad = clients::registry_clients(fake.auth_base(), client(), clients::ANSWER_LIMIT, "cred\nential");
  EXPECT_EQ(run(bad.routes.lookup(uuid(MEMBER_MAC), "pass")),
            std::unexpected(Failure::config("route-service Authorization header")));
  EXPECT_EQ(run(platform().routes.lookup(uuid(MEMBER_MAC), std::string("pa\x7fss"))),
            std::unexpected(Failure::config("X-Tessaline-Pass header")));
  EXPECT_EQ(fake.count(PlatformCall::machine_route), 0u);

  fake.push(PlatformCall::machine_route, PlatformAnswer::json(200, R"({"tunnel_slug":"s","ingress_key":"k","x":1})"));
  EXPECT_EQ(run(platform().routes.lookup(uuid(MEMBER_MAC), "p")), (TunnelRoute{"s", "k", std::nullopt, std::nullopt}));
  fake.push(PlatformCall::machine_route, PlatformAnswer::json(200, R"(["s2","k2"])"));
  EXPECT_EQ(run(platform().routes.lookup(uuid(MEMBER_MAC), "p")),
            (TunnelRoute{"s2", "k2", std::nullopt, std::nullopt}));
  fake.push(PlatformCall::machine_route, PlatformAnswer::json(200, R"({"tunnel_slug":"s"})"));
  EXPECT_EQ(run(platform().routes.lookup(uuid(MEMBER_MAC), "p")), std::unexpected(Failure(Failure::Unavailable)));
  fake.push(PlatformCall::machine_route, PlatformAnswer::json(429, ""));
  EXPECT_EQ(run(platform().routes.lookup(uuid(MEMBER_MAC), "p")), std::unexpected(Failure(Failure::Unavailable)));
  fake.push(PlatformCall::machine_route, PlatformAnswer::json(403, R"({"error":{"code":"TESSALINE_PRIVATE"}})"));
  EXPECT_EQ(run(platform().routes.lookup(uuid(MEMBER_MAC), "p")), std::unexpected(Failure(Failure::Private)));
}

TEST_F(PlatformClientsTest, BrandingIsTheBrandingValueWithinItsShorterLimit) {
  auto brand = run(platform().brands.get(uuid(ORG), member(), std::chrono::seconds(3)));
  ASSERT_TRUE(brand.has_value());
  ASSERT_NE(brand->find("accent_light"), nullptr);
  EXPECT_EQ(*brand->find("accent_light")->as_string(), "#112233");
  fake.push(PlatformCall::org_branding, PlatformAnswer::json(200, R"({"other":1})"));
  EXPECT_TRUE(run(platform().brands.get(uuid(ORG), member(), std::chrono::seconds(3)))->is_null());

  // Three seconds, not fifteen.
  fake.push(PlatformCall::org_branding, PlatformAnswer::no_answer());
  auto pending = launch(platform().brands.get(uuid(ORG), member(), std::chrono::seconds(3)));
  clock->advance(std::chrono::seconds(3));
  EXPECT_EQ(pending.get(), std::unexpected(Failure(Failure::Slow)));
}

class TunnelTest : public RegistryTest {
 protected:
  TunnelClient tunnel() const {
    return TunnelClient::create(client(), "tunnel.example.invalid", clients::ANSWER_LIMIT);
  }
  static Pass pass() { return Pass{"pass-token", {}, uuid(MEMBER_MAC), {"view"}}; }
  static TunnelRoute local(std::uint16_t port) { return TunnelRoute{"", "", std::nullopt, port}; }
  static TunnelRoute through(std::string slug) {
    return TunnelRoute{std::move(slug), "ingress key&1", std::nullopt, std::nullopt};
  }
  static TunnelRoute ready(std::string base) { return TunnelRoute{"", "", std::move(base), std::nullopt}; }
};

TEST_F(TunnelTest, TheRouteChoosesTheBaseTheClientAndTheKey) {
  const TunnelClient t = tunnel();
  test_support::LogCapture log;
  auto loopback = t.port(local(3115), pass());
  ASSERT_TRUE(loopback.has_value());
  EXPECT_EQ(loopback->base(), "http://127.0.0.1:3115/ui-data/v1/");
  EXPECT_EQ(loopback->key(), "");
  EXPECT_EQ(loopback->connection_label(), t.hub());

  auto tunnelled = t.port(through("mia-mac"), pass());
  ASSERT_TRUE(tunnelled.has_value());
  EXPECT_EQ(tunnelled->base(), "https://mia-mac.tunnel.example.invalid/ui-data/v1/");
  EXPECT_EQ(tunnelled->key(), "ingress key&1");

  auto door = t.port(ready("https://door.example.test:8443/m/1"), pass());
  ASSERT_TRUE(door.has_value());
  EXPECT_EQ(door->base(), "https://door.example.test:8443/m/1/ui-data/v1/");
  EXPECT_EQ(door->key(), "");

  EXPECT_EQ(log.lines_of(std::string(clients::MACHINE_CALLS_TARGET)),
            (std::vector<std::string>{
                R"(info machine call call="page or stream" to=127.0.0.1:3115)",
                R"(info machine call call="page or stream" to=door.example.test:8443)",
            }));
  EXPECT_NE(t.direct().http, t.shared().http);
  EXPECT_EQ(t.shared().http, client().http);

  // The port's own refusals pass unchanged: plain http to another computer.
  EXPECT_EQ(t.port(ready("http://door.example.test/m/1"), pass()).error(),
            tessaline_ui_contract::PortError::config(tessaline_ui_contract::http::PLAIN_HTTP_FIELD));
}

TEST_F(TunnelTest, APortCallsTheMachineWithThePassAndNoKeyOnLoopbackAndAtAReadyBase) {
  test_support::FakeMachine machine(clock);
  machine.push(test_support::MachineAnswer::json(503, "{}"));
  machine.push(test_support::MachineAnswer::json(503, "{}"));
  const TunnelClient t = tunnel();
  auto call = [&](TunnelRoute route) {
    auto port = t.port(route, pass());
    EXPECT_TRUE(port.has_value());
    auto work = [](tessaline_ui_contract::http::HttpPort p) -> asio::awaitable<bool> {
      tessaline_ui_contract::ops::slice::Read read;
      auto answer = co_await p.capabilities(std::move(read));
      co_return answer.has_value();
    };
    EXPECT_FALSE(run(work(std::move(*port))));
  };
  call(local(machine.port()));
  call(ready(machine.root() + "/m/1"));
  const auto seen = machine.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target(), "/ui-data/v1/capabilities");
  EXPECT_EQ(seen[1].target(), "/m/1/ui-data/v1/capabilities");
  for (const auto& request : seen) {
    EXPECT_EQ(request.header("authorization"), "Bearer pass-token");
    EXPECT_EQ(request.target().find("k="), std::string::npos);
  }
}

TEST_F(TunnelTest, TunnelSlugsAreOneToSixtyThreeLettersDigitsAndInnerHyphens) {
  struct Case {
    std::string slug;
    bool good;
  };
  const std::vector<Case> cases = {
      {"a", true},
      {std::string(63, 'a'), true},
      {"mac-1", true},
      {"MAC-1", true},
      {"", false},
      {std::string(64, 'a'), false},
      {"-mac", false},
      {"mac-", false},
      {"mac.evil", false},
      {"mac_1", false},
      {"m\xc3\xa4"
       "c",
       false},
      {"mac/x", false},
  };
  const TunnelClient t = tunnel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    EXPECT_EQ(clients::valid_tunnel_slug(c.slug), c.good);
    auto port = t.port(through(c.slug), pass());
    EXPECT_EQ(port.has_value(), c.good);
    if (!c.good) {
      EXPECT_EQ(port.error().lines.agent,
                "config; cause: invalid machine tunnel address; fix: correct that connection field");
      EXPECT_EQ(t.talk_url(through(c.slug), "c", true), std::unexpected(Failure(Failure::Unavailable)));
    }
  }
}

TEST_F(TunnelTest, TalkAddressesInBothFormsOnLoopbackAndThroughTheTunnel) {
  const TunnelClient t = tunnel();
  struct Case {
    TunnelRoute route;
    std::string channel;
    bool contract;
    std::string href;
  };
  const std::vector<Case> cases = {
      {local(3115), "chan-1", true, "ws://127.0.0.1:3115/ui-data/v1/live/talk?channel=chan-1"},
      {local(3115), "chan-1", false, "ws://127.0.0.1:3115/api/sessions/chan-1/talk"},
      {local(3115), "a b&c", true, "ws://127.0.0.1:3115/ui-data/v1/live/talk?channel=a+b%26c"},
      {local(3115), "a b&c", false, "ws://127.0.0.1:3115/api/sessions/a%20b&c/talk"},
      {local(3115), "x/y%z?#", false, "ws://127.0.0.1:3115/api/sessions/x%2Fy%25z%3F%23/talk"},
      {local(3115), "..", false, "ws://127.0.0.1:3115/api/sessions/%2E%2E/talk"},
      {through("mia-mac"),
       "chan-1",
       true,
       "wss://mia-mac.tunnel.example.invalid/ui-data/v1/live/talk?channel=chan-1&k=ingress+key%261"},
      {through("mia-mac"),
       "chan-1",
       false,
       "wss://mia-mac.tunnel.example.invalid/api/sessions/chan-1/talk?k=ingress+key%261"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    auto url = t.talk_url(c.route, c.channel, c.contract);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
  }
  EXPECT_EQ(t.talk_url(ready("https://door.example.test/m/1"), "c", true),
            std::unexpected(Failure(Failure::NotReachable)));
}

TEST_F(TunnelTest, OnlyCallsToThisMacOrAReadyBaseAreLogged) {
  test_support::LogCapture log;
  clients::log_desktop_call(through("mia-mac"), "talk");
  clients::log_desktop_call(ready("https://door.example.test/m/1"), "talk");
  clients::log_desktop_call(ready("https://door.example.test:443/m/1"), "talk");
  clients::log_desktop_call(ready("not an address"), "talk");
  clients::log_desktop_call(local(3116), "talk");
  EXPECT_EQ(log.lines_of(std::string(clients::MACHINE_CALLS_TARGET)),
            (std::vector<std::string>{
                "info machine call call=talk to=door.example.test",
                "info machine call call=talk to=door.example.test",
                "info machine call call=talk to=127.0.0.1:3116",
            }));
}

TEST(HubIdTest, HubIdsAreFreshVersionFourUuidsInHex) {
  const std::string a = clients::draw_hub_id();
  const std::string b = clients::draw_hub_id();
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b}) {
    ASSERT_EQ(id.size(), 4u + 32u);
    EXPECT_TRUE(id.starts_with("hub-"));
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos);
    EXPECT_EQ(id[4 + 12], '4');                                          // version 4
    EXPECT_NE(std::string("89ab").find(id[4 + 16]), std::string::npos);  // variant 1
  }
}

}  // namespace
