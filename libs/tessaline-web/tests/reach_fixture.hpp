#pragma once

// The fixture of the reach tests: one scene per case, each with its own
// manual clock, fake platform (registry, passes, routes and the hosted
// door over loopback), proof folder, stand-in daemons on ephemeral
// loopback ports and a hosted core of the chosen source over them. The
// candidate ports of the desktop source are the ports the daemons got.

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "local_fixture.hpp"
#include "registry_fixture.hpp"
#include "tessaline_web/access/keys.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "test_support/fake_door.hpp"
#include "test_support/spawned.hpp"

namespace reach_fixture {

namespace asio = boost::asio;
namespace clients = tessaline_web::clients;
namespace source = tessaline_web::source;
namespace local = tessaline_web::local;
namespace access = tessaline_web::access;
using fixture::COLLEAGUE_MAC;
using fixture::MEMBER;
using fixture::MEMBER_MAC;
using fixture::MEMBER_TOKEN;
using fixture::ORG;
using fixture::uuid;
using test_support::PlatformAnswer;
using test_support::PlatformCall;

// A machine the registry does not know.
inline constexpr const char* UNKNOWN_MAC = "10000000-0000-4000-8000-0000000000ff";
// The route-service credential of the fake's registry model.
inline constexpr const char* ROUTE_CREDENTIAL = "route-service-credential";
// The organisation's slug, as the door's address takes it.
inline constexpr const char* SLUG = "acme";

// Which session source the core is made with.
enum class From : std::uint8_t { tunnel, door, not_yet, desktop, desktop_door };

class Scene {
 public:
  Scene() {
    ::chmod(folder.path().c_str(), 0700);
    fake.add_org({ORG, SLUG, std::nullopt});
    fake.add_member({fixture::MEMBER, ORG, "Mia Member", "mia@acme.test"});
    fake.add_member({fixture::COLLEAGUE, ORG, "Cal Colleague", "cal@acme.test"});
    fake.add_credential(MEMBER_TOKEN, MEMBER);
    fake.add_machine(
        {MEMBER_MAC, ORG, MEMBER, "Mia's Mac", "1.4.2", std::nullopt, "private", "fp-1", "mia-mac", "ingress-1"});
    fake.add_machine({COLLEAGUE_MAC,
                      ORG,
                      fixture::COLLEAGUE,
                      "Cal's Mac",
                      "1.4.2",
                      std::nullopt,
                      "private",
                      "fp-2",
                      "cal-mac",
                      "ingress-2"});
  }

  ~Scene() {
    core.reset();
    daemons.clear();
    rt.shutdown();
  }

  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  std::string proof_folder() const { return folder.path() + "/local-proof"; }

  // A stand-in daemon of the machine; the lookup reports it as this user's.
  test_support::StandInDaemon& daemon(const char* machine_id) {
    auto started = local_fixture::start_daemon(rt.executor(), clock, proof_folder(), machine_id);
    lookup->set(started->port(), local_fixture::ours());
    daemons.push_back(std::move(started));
    return *daemons.back();
  }

  // A loopback port nobody listens on.
  local::Port closed_port() { return local_fixture::closed_port(rt.executor()); }

  // The desktop's machine passes: signed-token shaped (so that a probe
  // credential can be made of them), for the asked machine, an hour long.
  std::string pass_body(std::string_view machine, std::chrono::seconds left = std::chrono::hours(1)) const {
    return fmt::format(R"({{"token":"{}","expires_at":"{}","instance_id":"{}","cap":["view","prompt"]}})",
                       local_fixture::PASS,
                       clients::UtcTime::of(clock->wall_now() + left).text(),
                       machine);
  }
  void desktop_passes() {
    fake.respond(PlatformCall::pass_mint, [this](const test_support::PlatformRequest& request) {
      return PlatformAnswer::json(200, pass_body(request.param("id")));
    });
  }

  source::SessionSource source_of(From from) {
    std::vector<std::uint16_t> ports{closed_port()};
    for (const auto& d : daemons) ports.push_back(d->port());
    switch (from) {
      case From::tunnel: return source::Tunnel{};
      case From::door: return source::Door{fake.door_template()};
      case From::not_yet: return source::NotYet{};
      case From::desktop: return source::Desktop{ports, std::nullopt};
      case From::desktop_door: return source::Desktop{ports, fake.door_template()};
    }
    return source::NotYet{};
  }

  std::shared_ptr<tessaline_web::core::HostedCore> make(From from) {
    tessaline_web::core::Config c;
    c.mount = "/tessalines";
    c.auth_base = fake.auth_base();
    c.link_secret = ROUTE_CREDENTIAL;
    c.tunnel_domain = "tunnels.tessaline.invalid";
    tessaline_web::core::CoreRuntime r;
    r.executor = rt.executor();
    r.clock = clock;
    r.listeners = lookup;
    r.variable = [folder = proof_folder()](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "TESSALINE_LOCAL_PROOF_DIR") return folder;
      return std::nullopt;
    };
    auto made = tessaline_web::core::HostedCore::with_source(
        c, tessaline_web::session_objects::SessionObjects::without_store(clock), source_of(from), std::move(r));
    EXPECT_TRUE(made.has_value());
    core = made ? *made : nullptr;
    return core;
  }

  clients::Viewer viewer(bool offline = false, std::optional<std::string> door_org = std::string(SLUG)) const {
    clients::Viewer v = fixture::viewer_of(MEMBER_TOKEN, MEMBER, ORG);
    v.door_org = std::move(door_org);
    v.offline = offline;
    return v;
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    return test_support::run_to_end(rt.executor(), std::move(work));
  }
  template <class T>
  std::future<T> start(asio::awaitable<T> work) {
    return test_support::spawn_future(rt.executor(), std::move(work));
  }

  tessaline_web::core::HostedCore::Access open(const clients::Viewer& v, std::string_view machine) {
    return run(core->page_access(v, uuid(machine)));
  }

  // The door's base address for the organisation.
  std::string door_base() const { return fmt::format("http://127.0.0.1:{}/{}/tessalines/_api/v1", fake.port(), SLUG); }

  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  test_support::FakePlatform fake{clock};
  std::shared_ptr<local_fixture::CannedLookup> lookup = std::make_shared<local_fixture::CannedLookup>(clock);
  local_fixture::TempFolder folder;
  std::vector<std::unique_ptr<test_support::StandInDaemon>> daemons;
  std::shared_ptr<tessaline_web::core::HostedCore> core;
};

}  // namespace reach_fixture
