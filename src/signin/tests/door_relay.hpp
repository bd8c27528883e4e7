#pragma once

// The application's asker as the application builds it: the desktop host
// (`router_with_own`: the desk with the stored sign-in, the web host's
// signed-in router and its viewer check over one sign-in state) and its
// direct way to a machine (`Direct`), reaching the member's machine behind
// the organisation's hosted door, which the fake platform plays over
// loopback. Behind the door a scripted machine answers "browser/link".
// Another member's private machine and a machine the registry does not
// know are there to be refused.
//
// The host and the platform run on the system clock; the machine's delays
// (a held ask) run on the test's clock.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "host/desk.hpp"
#include "host/host.hpp"
#include "morvane_app_kit/auth_layer.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui_contract/ops/browser.hpp"
#include "tessaline_web/clients/registry.hpp"
#include "tessaline_web/host/router.hpp"
#include "tessaline_web/local/listeners.hpp"
#include "tessaline_web/remembered/store.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/scripted_port.hpp"
#include "wq8_auth/check.hpp"

namespace door_relay {

namespace asio = boost::asio;
namespace host = tessaline_desktop::host;
using tessaline_ui_contract::ops::browser::BrowserLink;

inline constexpr const char* ORG = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
inline constexpr const char* MEMBER = "bbbbbbbb-cccc-4ddd-8eee-ffffffffffff";
inline constexpr const char* TOKEN = "tok-member-52aa";
inline constexpr const char* OTHER_MEMBER = "cccccccc-dddd-4eee-8fff-000000000000";
// Another member's private machine of the organisation, and one the
// registry does not know.
inline constexpr const char* OTHERS_MACHINE = "0b9e7c1d-2a3f-4b5c-9d6e-7f8091a2b3c4";
inline constexpr const char* UNKNOWN_MACHINE = "5a5a5a5a-1b1b-4c2c-8d3d-4e4e4e4e4e4e";

// This computer runs no machine daemon.
class NoListeners final : public tessaline_web::local::ListenerLookup {
 public:
  asio::awaitable<std::expected<std::vector<tessaline_web::local::Listener>, std::string>> listeners(
      std::uint16_t) override {
    co_return std::vector<tessaline_web::local::Listener>{};
  }
};

class DoorRelay {
 public:
  // `machine_id` is the member's own machine in the organisation; the desk
  // keeps a sign-in with `token` (none: signed out).
  DoorRelay(asio::any_io_executor executor, std::shared_ptr<runtime::Clock> machine_clock, std::string machine_id,
            std::optional<std::string> token = std::string(TOKEN))
      : fake_(std::make_unique<test_support::FakePlatform>(platform_clock_)),
        auth_url_("AUTH_VALIDATE_URL", fake_->auth_base()),
        identity_url_("TOLLEN_VALIDATE_URL", fake_->identity_base()),
        compose_ttl_("WQ8_AUTH_COMPOSE_TTL_SECS", std::nullopt),
        resource_("WQ8_AUTH_RESOURCE", std::nullopt),
        hmac_("AUTH_VALIDATE_HMAC_SECRET", std::nullopt),
        machine_(std::make_shared<test_support::ScriptedPort>(executor, std::move(machine_clock))) {
    fake_->add_org({ORG, "acme", std::nullopt});
    fake_->add_member({MEMBER, ORG, "Mia Member", "mia@acme.test"});
    fake_->add_member({OTHER_MEMBER, ORG, "Otto Other", "otto@acme.test"});
    fake_->add_credential(TOKEN, MEMBER);
    fake_->add_machine(
        {machine_id, ORG, MEMBER, "Mia's Mac", "1.4.2", std::nullopt, "private", "fp-1", "mia-mac", "ingress-1"});
    fake_->add_machine({OTHERS_MACHINE,
                        ORG,
                        OTHER_MEMBER,
                        "Otto's Mac",
                        "1.4.2",
                        std::nullopt,
                        "private",
                        "fp-2",
                        "otto-mac",
                        "ingress-2"});
    fake_->relay(machine_id, machine_);
    fake_->relay(OTHERS_MACHINE, machine_);

    std::optional<host::DesktopSession> kept;
    if (token) {
      kept = host::DesktopSession{*token, MEMBER, ORG, "acme", std::string("Mia"), std::string("mia@acme.test")};
    }
    auto store = std::make_shared<host::MemoryTokenStore>(std::move(kept));
    auto options =
        host::DesktopOptions::create(store, [](const std::string&, std::function<void(bool)> told) { told(false); });
    options.auth = fake_->auth_base();
    options.clock = platform_clock_;
    options.source = tessaline_web::source::Door{fake_->door_template()};
    options.listeners = std::make_shared<NoListeners>();
    const std::string auth = options.auth;
    options.variable = [auth](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "AUTH_VALIDATE_URL") return auth;
      return std::nullopt;
    };
    auto client = tessaline_web::clients::HttpClient::make(
        executor, platform_clock_, tessaline_web::clients::REQUEST_TIME, net::ProxySettings{});
    auto state = std::make_shared<wq8_auth::AuthState>(*client.http);
    const auto gate_of = [state](std::shared_ptr<const morvane_app_kit::auth::AuthConfig> config,
                                 std::shared_ptr<tessaline_web::remembered::Remembered>
                                     remembered) {
      tessaline_web::host::SignInGate gate{.sign_in = std::nullopt, .remembered = std::move(remembered)};
      if (config) gate.sign_in = tessaline_web::remembered::SignIn{std::move(config), state};
      return gate;
    };
    options.pages = [client, gate_of](std::shared_ptr<tessaline_web::core::HostedCore> core,
                                      std::shared_ptr<const morvane_app_kit::auth::AuthConfig>
                                          config,
                                      std::shared_ptr<tessaline_web::remembered::Remembered>
                                          remembered) -> std::expected<net::Router, std::string> {
      return tessaline_web::host::router_gate_pages(std::move(core), gate_of(std::move(config), std::move(remembered)));
    };
    options.viewers = [client, gate_of](std::shared_ptr<tessaline_web::core::HostedCore> core,
                                        std::shared_ptr<const morvane_app_kit::auth::AuthConfig>
                                            config,
                                        std::shared_ptr<tessaline_web::remembered::Remembered>
                                            remembered) {
      return tessaline_web::host::viewer_check(std::move(core), gate_of(std::move(config), std::move(remembered)));
    };
    auto assembled = host::router_with_own(std::move(options), 4100, executor);
    if (!assembled) throw std::runtime_error("the desktop host could not be assembled: " + assembled.error());
    core_ = assembled->core;
    desk_ = assembled->desk;
    direct_ = assembled->direct;
  }

  // The host's direct way to a machine, as the application hands it to the
  // lend loop's asker.
  const host::Direct& direct() const { return direct_; }
  // The desk (its kept sign-in).
  host::Desk& desk() { return *desk_; }
  // The platform (what it was asked).
  test_support::FakePlatform& platform() { return *fake_; }
  // The machine behind the door.
  test_support::ScriptedPort& machine() { return *machine_; }

 private:
  std::shared_ptr<runtime::Clock> platform_clock_ = std::make_shared<runtime::SystemClock>();
  std::unique_ptr<test_support::FakePlatform> fake_;
  test_support::ScopedEnv auth_url_;
  test_support::ScopedEnv identity_url_;
  test_support::ScopedEnv compose_ttl_;
  test_support::ScopedEnv resource_;
  test_support::ScopedEnv hmac_;
  std::shared_ptr<test_support::ScriptedPort> machine_;
  std::shared_ptr<tessaline_web::core::HostedCore> core_;
  std::shared_ptr<host::Desk> desk_;
  host::Direct direct_;
};

}  // namespace door_relay
