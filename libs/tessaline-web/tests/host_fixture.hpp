/*
 * Builds a hosted core against the fake platform and puts two routers over it, one that signs
 * members in and one without a sign-in. Both share the core, the remembered store and a trail that
 * notes each tapped layer as a request enters it. Environment variables are set by members, which
 * are initialised before the constructor's body builds the core and the sign-in state. A test
 * makes a request with member_request, sends it with call or get, and can then take the trail.
 */
#pragma once

// The page host's fixture: a hosted core against the fake platform over
// loopback (its registry, sign-in and hosted door; machines relayed behind
// the door), the remembered sign-ins, and the router in both forms. Every
// limit runs on the fixture's manual clock.

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "morvane_app_kit/auth_layer.hpp"
#include "registry_fixture.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/host/router.hpp"
#include "tessaline_web/local/listeners.hpp"
#include "tessaline_web/remembered/store.hpp"
#include "tessaline_web/source/source.hpp"
#include "wq8_auth/auth_context.hpp"
#include "wq8_auth/check.hpp"
#include "wq8_auth/cookie.hpp"

namespace host_fixture {

using namespace fixture;
namespace auth = morvane_app_kit::auth;
namespace remembered = tessaline_web::remembered;
using tessaline_web::core::HostedCore;

// Holds an environment variable at a value, or unset for nullopt, as long as the object lives. The
// environment belongs to the whole process, so other threads see the change as well.
class Env {
 public:
  Env(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before the change, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Env() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would put the old value back a second time, perhaps after someone else had set a new
  // one.
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> previous_;
};

// Answers with success and an empty list, not with an error, so results do not depend on what
// happens to listen on the computer running the tests.
class NoListeners final : public tessaline_web::local::ListenerLookup {
 public:
  asio::awaitable<std::expected<std::vector<tessaline_web::local::Listener>, std::string>> listeners(
      std::uint16_t) override {
    co_return std::vector<tessaline_web::local::Listener>{};
  }
};

// The names of the layers a request met, in order.
struct Trail {
  std::mutex mutex;
  std::vector<std::string> names;

  void add(std::string_view name) {
    std::lock_guard lock(mutex);
    names.emplace_back(name);
  }
  // Reading and emptying happen under one lock, so no name is lost in between and the next request
  // starts with an empty trail.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(names, {});
  }
};

class HostTest : public RegistryTest {
 protected:
  // A test may pass its own config, but the mount, the addresses and the link secret are
  // overwritten here.
  explicit HostTest(tessaline_web::core::Config with = {}) {
    tessaline_web::core::Config c = std::move(with);
    c.mount = "/tessalines";
    c.auth_base = fake.auth_base();
    c.link_secret = std::string(64, 'l');
    c.tunnel_domain = "tunnels.tessaline.invalid";
    tessaline_web::core::CoreRuntime r;
    r.executor = executor();
    r.clock = clock;
    r.listeners = std::make_shared<NoListeners>();
    // The core finds no variable through this reader, whatever the Env members below have set.
    r.variable = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    auto made = HostedCore::with_source(c,
                                        tessaline_web::session_objects::SessionObjects::without_store(clock),
                                        tessaline_web::source::Door{fake.door_template()},
                                        r);
    EXPECT_TRUE(made.has_value());
    core = *made;

    std::array<std::uint8_t, 64> bytes{};
    // Fixed bytes, so the key is the same in every run: 1, 6, 11 and so on, wrapping at index 51,
    // where 256 becomes 0.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 5 + 1);
    config = std::make_shared<auth::AuthConfig>(auth::AuthConfig::create(
        "/tessalines", *wq8_auth::cookie::PrivateCookieKey::from_bytes(bytes), std::nullopt, {}));
    state = std::make_shared<wq8_auth::AuthState>(*client().http);
    store = std::make_shared<remembered::Remembered>(clock, std::chrono::seconds(30), std::chrono::seconds(120));
    const tessaline_web::host::LayerTap tap = [trail = trail](std::string_view name, net::Layer layer) -> net::Layer {
      return [trail, name, layer = std::move(layer)](net::Request request,
                                                     net::Next next) -> asio::awaitable<net::Response> {
        // Noted before the layer runs, so a layer that answers without calling the next one still
        // appears, and the order is that of entry.
        trail->add(name);
        co_return co_await layer(std::move(request), std::move(next));
      };
    };
    signed_in = tessaline_web::host::router_gate_pages(core, {remembered::SignIn{config, state}, store}, tap);
    replay = tessaline_web::host::router_gate_pages(core, {std::nullopt, store}, tap);
  }

  ~HostTest() override {
    // Waits for questions still under way while the store and the core exist, since members are
    // destroyed only after this body.
    EXPECT_TRUE(eventually([&] { return store->asking_count() == 0; }));
  }

  // A request of the member from this computer, as the desktop guard
  // passes it on: the organisation's door slug marked.
  static net::Request member_request(std::string method, std::string target,
                                     std::optional<std::string> credential = MEMBER_TOKEN) {
    net::Request r(std::move(method), std::move(target));
    r.set_peer(net::PeerAddress{"127.0.0.1", 50000});
    // Passing nullopt sends the request without any authorization header.
    if (credential) r.headers().add("authorization", "Bearer " + *credential);
    r.extensions().insert(tessaline_web::source::DoorOrg{"acme"});
    return r;
  }

  net::Response call(const net::Router& router, net::Request request) { return run(router.call(std::move(request))); }
  net::Response get(std::string target) { return call(signed_in, member_request("GET", std::move(target))); }

  static std::string page_of(std::string_view machine, std::string_view path) {
    return "/tessalines/" + std::string(machine) + "/" + std::string(path);
  }

  Env auth_url{"AUTH_VALIDATE_URL", fake.auth_base()};
  Env tollen_url{"TOLLEN_VALIDATE_URL", fake.identity_base()};
  Env ttl{"WQ8_AUTH_COMPOSE_TTL_SECS", std::nullopt};
  Env resource{"WQ8_AUTH_RESOURCE", std::nullopt};
  Env hmac{"AUTH_VALIDATE_HMAC_SECRET", std::nullopt};
  std::shared_ptr<HostedCore> core;
  std::shared_ptr<auth::AuthConfig> config;
  std::shared_ptr<wq8_auth::AuthState> state;
  std::shared_ptr<remembered::Remembered> store;
  // Has to exist before the constructor's body, where the tap copies this pointer into the layers.
  std::shared_ptr<Trail> trail = std::make_shared<Trail>();
  net::Router signed_in;
  net::Router replay;
};

}  // namespace host_fixture
