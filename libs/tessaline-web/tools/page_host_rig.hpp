#pragma once

// The page host on loopback against the fakes, for the browser tests and
// the benchmark: the fake platform (sign-in, registry, the organisation's
// hosted door) with one organisation, one member and the member's machine,
// the stand-in machine of the sample data relayed behind the door, and the
// signed-in router in front of a stand-in of the desktop guard, which
// passes the member's credential (unless the request carries one) and door
// slug on. With `kept`, the hosted core keeps session objects in an
// in-memory object store, as a hosted web host does.

#include <cstdlib>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "morvane_app_kit/auth_layer.hpp"
#include "net/layer.hpp"
#include "net/router.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/clients/registry.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/host/router.hpp"
#include "tessaline_web/local/listeners.hpp"
#include "tessaline_web/remembered/store.hpp"
#include "tessaline_web/source/source.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/memory_store.hpp"
#include "test_support/stand_in_data.hpp"
#include "test_support/stand_in_machine.hpp"
#include "wq8_auth/check.hpp"
#include "wq8_auth/cookie.hpp"

namespace page_host_rig {

namespace asio = boost::asio;

inline constexpr const char* ORG = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
inline constexpr const char* MEMBER = "bbbbbbbb-cccc-4ddd-8eee-ffffffffffff";
inline constexpr const char* MACHINE = "10000000-0000-4000-8000-000000000001";
inline constexpr const char* TOKEN = "tok-member-52aa";
inline constexpr const char* SESSION_PAGE = "/tessalines/10000000-0000-4000-8000-000000000001/sessions/api-client/chat";

class NoListeners final : public tessaline_web::local::ListenerLookup {
 public:
  asio::awaitable<std::expected<std::vector<tessaline_web::local::Listener>, std::string>> listeners(
      std::uint16_t) override {
    co_return std::vector<tessaline_web::local::Listener>{};
  }
};

struct Rig {
  std::shared_ptr<runtime::Clock> clock = std::make_shared<runtime::SystemClock>();
  std::unique_ptr<test_support::FakePlatform> fake;
  std::shared_ptr<test_support::StandInMachine> machine;
  // The kept session objects' store; none unless asked for.
  std::shared_ptr<test_support::MemoryStore> store;
  std::shared_ptr<tessaline_web::core::HostedCore> core;
  tessaline_web::clients::HttpClient client;
  std::shared_ptr<morvane_app_kit::auth::AuthConfig> config;
  std::shared_ptr<wq8_auth::AuthState> state;
  std::shared_ptr<tessaline_web::remembered::Remembered> remembered;
  net::Router router;
  // The router behind the desktop guard's stand-in.
  net::Handler handler;
};

// Builds the rig on `executor`; throws std::runtime_error when a part
// cannot be made. `budget`, when given, replaces the per-minute budgets of
// one viewer (a benchmark drives one viewer far past the real ones). With
// `desktop`, machines are reached as the Mac app reaches them (no daemon
// on this computer, so through the door), which gives the machine list its
// reach words.
// `data` names the stand-in machine's data file in the sample data folder.
inline std::unique_ptr<Rig> make(asio::any_io_executor executor, std::optional<std::uint32_t> budget = std::nullopt,
                                 bool desktop = false, bool kept = false,
                                 std::string_view data = "machine-laptop.json") {
  auto rig = std::make_unique<Rig>();
  rig->fake = std::make_unique<test_support::FakePlatform>(rig->clock);
  auto& fake = *rig->fake;
  fake.add_org({ORG, "acme", R"({"accent_light":"#112233","accent_dark":"#445566"})"});
  fake.add_member({MEMBER, ORG, "Mia Member", "mia@acme.test"});
  fake.add_credential(TOKEN, MEMBER);
  fake.add_machine(
      {MACHINE, ORG, MEMBER, "Mia's Mac", "1.4.2", std::nullopt, "private", std::nullopt, "mia-mac", "ingress-1"});
  auto text = test_support::read_data_file(test_support::sample_data_folder() + "/" + std::string(data));
  if (!text) throw std::runtime_error(text.error());
  auto seed = test_support::read_machine_seed(*text);
  if (!seed) throw std::runtime_error(seed.error());
  rig->machine = test_support::StandInMachine::create(executor, rig->clock, std::move(*seed));
  fake.relay(MACHINE, rig->machine);

  ::setenv("AUTH_VALIDATE_URL", fake.auth_base().c_str(), 1);
  ::setenv("TOLLEN_VALIDATE_URL", fake.identity_base().c_str(), 1);

  tessaline_web::core::Config config;
  config.mount = std::string(tessaline_web::host::MOUNT_PATH);
  config.auth_base = fake.auth_base();
  config.link_secret = std::string(64, 'l');
  config.tunnel_domain = "tunnels.tessaline.invalid";
  if (budget) config.signed_in_per_minute = config.live_per_minute = config.open_per_minute = *budget;
  tessaline_web::core::CoreRuntime runtime;
  runtime.executor = executor;
  runtime.clock = rig->clock;
  runtime.listeners = std::make_shared<NoListeners>();
  runtime.variable = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  tessaline_web::source::SessionSource source = tessaline_web::source::Door{fake.door_template()};
  if (desktop) source = tessaline_web::source::Desktop{{}, fake.door_template()};
  if (kept) rig->store = std::make_shared<test_support::MemoryStore>(rig->clock);
  auto objects = tessaline_web::session_objects::SessionObjects::with_class(
      rig->store, tessaline_web::session_objects::machine_class, rig->clock, executor);
  auto core = tessaline_web::core::HostedCore::with_source(config, std::move(objects), std::move(source), runtime);
  if (!core) throw std::runtime_error(core.error());
  rig->core = *core;

  rig->client = tessaline_web::clients::HttpClient::make(
      executor, rig->clock, tessaline_web::clients::REQUEST_TIME, net::ProxySettings{});
  std::array<std::uint8_t, 64> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 5 + 1);
  rig->config = std::make_shared<morvane_app_kit::auth::AuthConfig>(morvane_app_kit::auth::AuthConfig::create(
      "/tessalines", *wq8_auth::cookie::PrivateCookieKey::from_bytes(bytes), std::nullopt, {}));
  rig->state = std::make_shared<wq8_auth::AuthState>(*rig->client.http);
  rig->remembered = std::make_shared<tessaline_web::remembered::Remembered>(
      rig->clock, std::chrono::seconds(30), std::chrono::seconds(120));
  rig->router = tessaline_web::host::router_gate_pages(
      rig->core, {tessaline_web::remembered::SignIn{rig->config, rig->state}, rig->remembered});

  // The desktop guard's part as these tests need it: it drops what a page
  // must not forward (cookies, forwarding headers), signs the member in and
  // names the organisation's door.
  const net::Handler inner = rig->router.handler();
  rig->handler = [inner](net::Request request) -> asio::awaitable<net::Response> {
    for (std::string_view name : {"cookie", "x-forwarded-host", "x-original-host", "x-forwarded-for"}) {
      request.headers().remove(name);
    }
    if (!request.headers().contains("authorization")) {
      request.headers().add("authorization", std::string("Bearer ") + TOKEN);
    }
    request.extensions().insert(tessaline_web::source::DoorOrg{"acme"});
    co_return co_await inner(std::move(request));
  };
  return rig;
}

}  // namespace page_host_rig
