#pragma once

// The lend loop's way to a machine as the application builds it: the
// desktop host (`router_with_own`: the guard, the stored sign-in, the web
// host's signed-in router with the phone API's contract relay), reaching
// the member's machine behind the organisation's hosted door, which the
// fake platform plays over loopback. Behind the door a scripted machine
// answers "browser/link".
//
// The host and the platform run on the system clock; the machine's delays
// (a held ask) run on the test's clock, which the lend loop also waits on.
// Every ask the loop sends is recorded as it enters the host, with the
// machine id of its address.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "host/desk.hpp"
#include "host/host.hpp"
#include "json/record.hpp"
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
  // `machine_id` is the member's own machine in the organisation.
  DoorRelay(asio::any_io_executor executor, std::shared_ptr<runtime::Clock> machine_clock, std::string machine_id)
      : fake_(std::make_unique<test_support::FakePlatform>(platform_clock_)),
        auth_url_("AUTH_VALIDATE_URL", fake_->auth_base()),
        identity_url_("TOLLEN_VALIDATE_URL", fake_->identity_base()),
        compose_ttl_("WQ8_AUTH_COMPOSE_TTL_SECS", std::nullopt),
        resource_("WQ8_AUTH_RESOURCE", std::nullopt),
        hmac_("AUTH_VALIDATE_HMAC_SECRET", std::nullopt),
        machine_(std::make_shared<test_support::ScriptedPort>(executor, std::move(machine_clock))),
        asked_(std::make_shared<Asked>()) {
    fake_->add_org({ORG, "acme", std::nullopt});
    fake_->add_member({MEMBER, ORG, "Mia Member", "mia@acme.test"});
    fake_->add_credential(TOKEN, MEMBER);
    fake_->add_machine(
        {machine_id, ORG, MEMBER, "Mia's Mac", "1.4.2", std::nullopt, "private", "fp-1", "mia-mac", "ingress-1"});
    fake_->relay(machine_id, machine_);

    auto store = std::make_shared<host::MemoryTokenStore>(
        host::DesktopSession{TOKEN, MEMBER, ORG, "acme", std::string("Mia"), std::string("mia@acme.test")});
    auto options = host::DesktopOptions::create(store, [](const std::string&) { return false; });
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
    options.pages = [client, state](std::shared_ptr<tessaline_web::core::HostedCore> core,
                                    std::shared_ptr<const morvane_app_kit::auth::AuthConfig>
                                        config,
                                    std::shared_ptr<tessaline_web::remembered::Remembered>
                                        remembered) -> std::expected<net::Router, std::string> {
      tessaline_web::host::SignInGate gate{.sign_in = std::nullopt, .remembered = std::move(remembered)};
      if (config) gate.sign_in = tessaline_web::remembered::SignIn{std::move(config), state};
      return tessaline_web::host::router_gate_pages(std::move(core), std::move(gate));
    };
    auto assembled = host::router_with_own(std::move(options), 4100, executor);
    if (!assembled) throw std::runtime_error("the desktop host could not be assembled: " + assembled.error());
    core_ = assembled->core;
    desk_ = assembled->desk;
    own_ = assembled->own;
    // Each ask recorded as it enters the host, then served by it.
    const net::Handler served = own_.handler;
    own_.handler = [served, asked = asked_](net::Request request) -> asio::awaitable<net::Response> {
      auto body = co_await request.body().read_all();
      {
        std::lock_guard lock(asked->mutex);
        if (auto link = json::from_text<BrowserLink>(body.value_or(""))) asked->links.push_back(std::move(*link));
        asked->paths.push_back(std::string(request.path()));
      }
      request.set_body(net::Body(body.value_or("")));
      co_return co_await served(std::move(request));
    };
  }

  // The host's way in, as the application hands it to the lend loop.
  const host::Own& own() const { return own_; }
  // The machine behind the door.
  test_support::ScriptedPort& machine() { return *machine_; }

  // The asks that entered the host, in order, and the paths they went to.
  std::vector<BrowserLink> asks() const {
    std::lock_guard lock(asked_->mutex);
    return asked_->links;
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(asked_->mutex);
    return asked_->paths;
  }

 private:
  struct Asked {
    mutable std::mutex mutex;
    std::vector<BrowserLink> links;
    std::vector<std::string> paths;
  };

  std::shared_ptr<runtime::Clock> platform_clock_ = std::make_shared<runtime::SystemClock>();
  std::unique_ptr<test_support::FakePlatform> fake_;
  test_support::ScopedEnv auth_url_;
  test_support::ScopedEnv identity_url_;
  test_support::ScopedEnv compose_ttl_;
  test_support::ScopedEnv resource_;
  test_support::ScopedEnv hmac_;
  std::shared_ptr<test_support::ScriptedPort> machine_;
  std::shared_ptr<Asked> asked_;
  std::shared_ptr<tessaline_web::core::HostedCore> core_;
  std::shared_ptr<host::Desk> desk_;
  host::Own own_;
};

}  // namespace door_relay
