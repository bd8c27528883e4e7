// How a page reaches a machine, against the fake platform, the fake door
// and stand-in daemons over loopback, on the manual clock: one table over
// every session source and what the platform, the door and this Mac
// answer, then the edges of the desktop road, of the check for a daemon on
// this Mac, of the reach probe and of the door's access.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "reach_fixture.hpp"

namespace reach_fixture {
namespace {

using clients::Failure;
using std::chrono::seconds;
using Reach = tessaline_ui::states::Reach;

// The road an access was found on, by its route's form.
enum class Road : std::uint8_t { tunnel, this_mac, door };
using Outcome = std::variant<Road, Failure::Kind>;

std::string outcome_text(const Outcome& outcome) {
  if (const auto* road = std::get_if<Road>(&outcome)) {
    switch (*road) {
      case Road::tunnel: return "tunnel";
      case Road::this_mac: return "this Mac";
      case Road::door: return "door";
    }
  }
  return std::string(clients::kind_name(std::get<Failure::Kind>(outcome)));
}

// What one question costs the platform.
struct Asked {
  std::size_t records = 0;
  std::size_t mints = 0;
  std::size_t routes = 0;
  std::size_t door = 0;

  bool operator==(const Asked&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Asked& a) {
  return out << "records " << a.records << ", mints " << a.mints << ", routes " << a.routes << ", door " << a.door;
}

Asked asked_of(const test_support::FakePlatform& fake) {
  return Asked{fake.count(PlatformCall::machine_get),
               fake.count(PlatformCall::pass_mint),
               fake.count(PlatformCall::machine_route),
               fake.count(PlatformCall::door_access)};
}

Asked since(const Asked& now, const Asked& before) {
  return Asked{
      now.records - before.records, now.mints - before.mints, now.routes - before.routes, now.door - before.door};
}

std::string refusal(std::string_view code) { return fmt::format(R"({{"error":{{"code":"{}"}}}})", code); }

// --- The reach decision over every source ---

TEST(ReachDecision, EverySourceAndAnswer) {
  struct Case {
    std::string name;
    From from;
    const char* machine = MEMBER_MAC;
    // A daemon of the machine listens on this Mac; `false_proof`: it
    // cannot prove that it is the machine's.
    bool daemon = false;
    bool false_proof = false;
    // The machine was opened two minutes before, while the platform
    // answered; `gone`: its daemon stopped since.
    bool opened_before = false;
    bool gone = false;
    // The viewer is marked offline; the viewer has no organisation slug.
    bool offline = false;
    bool no_slug = false;
    // The platform (and the door) stopped listening before the question.
    bool silent = false;
    // Answers pushed for this question.
    std::vector<std::pair<PlatformCall, PlatformAnswer>> script = {};
    Outcome want = Failure::Config;
    // What the question asked of the platform; unchecked when silent.
    Asked cost = {};
  };
  const std::vector<Case> cases = {
      // The tunnel: record, pass, route.
      {.name = "tunnel", .from = From::tunnel, .want = Road::tunnel, .cost = {1, 1, 1, 0}},
      {.name = "tunnel, unknown machine",
       .from = From::tunnel,
       .machine = UNKNOWN_MAC,
       .want = Failure::NotFound,
       .cost = {1, 0, 0, 0}},
      {.name = "tunnel, another member's private machine",
       .from = From::tunnel,
       .machine = COLLEAGUE_MAC,
       .want = Failure::Private,
       .cost = {1, 0, 0, 0}},
      {.name = "tunnel, the pass refused as private",
       .from = From::tunnel,
       .script = {{PlatformCall::pass_mint, PlatformAnswer::json(403, refusal("TESSALINE_PRIVATE"))}},
       .want = Failure::Private,
       .cost = {1, 1, 0, 0}},
      {.name = "tunnel, the route refused as private",
       .from = From::tunnel,
       .script = {{PlatformCall::machine_route, PlatformAnswer::json(403, refusal("TESSALINE_PRIVATE"))}},
       .want = Failure::Private,
       .cost = {1, 1, 1, 0}},
      {.name = "tunnel, the route refused with another code",
       .from = From::tunnel,
       .script = {{PlatformCall::machine_route, PlatformAnswer::json(403, refusal("pass_refused"))}},
       .want = Failure::NotFound,
       .cost = {1, 1, 1, 0}},
      {.name = "tunnel, the route refused with an empty body",
       .from = From::tunnel,
       .script = {{PlatformCall::machine_route, PlatformAnswer::text(403, "")}},
       .want = Failure::NotFound,
       .cost = {1, 1, 1, 0}},
      {.name = "tunnel, the route rate-limited",
       .from = From::tunnel,
       .script = {{PlatformCall::machine_route, PlatformAnswer::json(429, "{}")}},
       .want = Failure::Unavailable,
       .cost = {1, 1, 1, 0}},
      {.name = "tunnel, a route without its ingress key",
       .from = From::tunnel,
       .script = {{PlatformCall::machine_route, PlatformAnswer::json(200, R"({"tunnel_slug":"mia-mac"})")}},
       .want = Failure::Unavailable,
       .cost = {1, 1, 1, 0}},
      {.name = "tunnel, platform silent", .from = From::tunnel, .silent = true, .want = Failure::Unavailable},
      // The door source: record, then the door.
      {.name = "door", .from = From::door, .want = Road::door, .cost = {1, 0, 0, 1}},
      {.name = "door, a private machine",
       .from = From::door,
       .script = {{PlatformCall::door_access,
                   test_support::door_bodies::error_answer(403, "machine_private", "not yours")}},
       .want = Failure::Private,
       .cost = {1, 0, 0, 1}},
      {.name = "door, no organisation slug",
       .from = From::door,
       .no_slug = true,
       .want = Failure::NotReachable,
       .cost = {1, 0, 0, 0}},
      {.name = "door, unknown machine",
       .from = From::door,
       .machine = UNKNOWN_MAC,
       .want = Failure::NotFound,
       .cost = {1, 0, 0, 0}},
      // No road yet: the record first.
      {.name = "not yet", .from = From::not_yet, .want = Failure::NotReachable, .cost = {1, 0, 0, 0}},
      {.name = "not yet, unknown machine",
       .from = From::not_yet,
       .machine = UNKNOWN_MAC,
       .want = Failure::NotFound,
       .cost = {1, 0, 0, 0}},
      // The desktop: this Mac only.
      {.name = "desktop, daemon", .from = From::desktop, .daemon = true, .want = Road::this_mac, .cost = {1, 1, 0, 0}},
      {.name = "desktop, no daemon", .from = From::desktop, .want = Failure::NotReachable, .cost = {1, 1, 0, 0}},
      {.name = "desktop, a daemon that cannot prove itself",
       .from = From::desktop,
       .daemon = true,
       .false_proof = true,
       .want = Failure::NotReachable,
       .cost = {1, 1, 0, 0}},
      {.name = "desktop, unknown machine",
       .from = From::desktop,
       .machine = UNKNOWN_MAC,
       .want = Failure::NotFound,
       .cost = {1, 0, 0, 0}},
      {.name = "desktop, the pass refused",
       .from = From::desktop,
       .daemon = true,
       .script = {{PlatformCall::pass_mint, PlatformAnswer::json(401, "{}")}},
       .want = Failure::NotFound,
       .cost = {1, 1, 0, 0}},
      {.name = "desktop, platform silent, nothing remembered",
       .from = From::desktop,
       .daemon = true,
       .silent = true,
       .want = Failure::OfflineExpired},
      {.name = "desktop, platform silent, opened two minutes ago",
       .from = From::desktop,
       .daemon = true,
       .opened_before = true,
       .silent = true,
       .want = Road::this_mac},
      {.name = "desktop, platform silent, opened two minutes ago, daemon gone",
       .from = From::desktop,
       .daemon = true,
       .opened_before = true,
       .gone = true,
       .silent = true,
       .want = Failure::NotReachable},
      {.name = "desktop, offline viewer, opened two minutes ago",
       .from = From::desktop,
       .daemon = true,
       .opened_before = true,
       .offline = true,
       .want = Road::this_mac,
       .cost = {0, 0, 0, 0}},
      {.name = "desktop, offline viewer, nothing remembered",
       .from = From::desktop,
       .daemon = true,
       .offline = true,
       .want = Failure::OfflineExpired,
       .cost = {0, 0, 0, 0}},
      // The desktop with the hosted door as the other way.
      {.name = "desktop and door, daemon",
       .from = From::desktop_door,
       .daemon = true,
       .want = Road::this_mac,
       .cost = {1, 1, 0, 0}},
      {.name = "desktop and door, no daemon", .from = From::desktop_door, .want = Road::door, .cost = {1, 1, 0, 1}},
      {.name = "desktop and door, a daemon that cannot prove itself",
       .from = From::desktop_door,
       .daemon = true,
       .false_proof = true,
       .want = Road::door,
       .cost = {1, 1, 0, 1}},
      {.name = "desktop and door, no daemon, the door refuses",
       .from = From::desktop_door,
       .script = {{PlatformCall::door_access,
                   test_support::door_bodies::error_answer(403, "machine_private", "not yours")}},
       .want = Failure::Private,
       .cost = {1, 1, 0, 1}},
      {.name = "desktop and door, offline viewer, opened two minutes ago, daemon gone",
       .from = From::desktop_door,
       .daemon = true,
       .opened_before = true,
       .gone = true,
       .offline = true,
       .want = Failure::NotReachable,
       .cost = {0, 0, 0, 0}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    test_support::StandInDaemon* daemon = nullptr;
    if (c.daemon) daemon = &scene.daemon(c.machine);
    if (c.from == From::desktop || c.from == From::desktop_door) scene.desktop_passes();
    auto core = scene.make(c.from);
    ASSERT_TRUE(core);
    const clients::Viewer viewer = scene.viewer(c.offline, c.no_slug ? std::nullopt : std::optional<std::string>(SLUG));

    if (c.opened_before) {
      ASSERT_TRUE(scene.open(scene.viewer(), c.machine).has_value());
      scene.clock->advance(seconds(120));
    }
    if (c.gone) {
      ASSERT_TRUE(scene.run(daemon->set_fault(test_support::DaemonFault::gone)).has_value());
    }
    if (c.false_proof) daemon->set_proof_answer(test_support::ProofAnswer::wrong_machine);
    if (c.silent) scene.fake.shut();
    for (const auto& [call, answer] : c.script) scene.fake.push(call, answer);

    const Asked before = asked_of(scene.fake);
    auto answer = scene.open(viewer, c.machine);
    const Asked cost = since(asked_of(scene.fake), before);

    Outcome got = Failure::Config;
    if (answer) {
      const clients::TunnelRoute& route = answer->route;
      if (route.ready_base) {
        got = Road::door;
        EXPECT_EQ(*route.ready_base, scene.door_base() + "/" + c.machine);
        EXPECT_FALSE(route.local_port);
        EXPECT_EQ(answer->pass.token, MEMBER_TOKEN);
        EXPECT_TRUE(std::ranges::count(*answer->key.scopes, "source:door") == 1);
      } else if (route.local_port) {
        got = Road::this_mac;
        ASSERT_NE(daemon, nullptr);
        EXPECT_EQ(*route.local_port, daemon->port());
        EXPECT_EQ(answer->pass.token, local_fixture::PASS);
        EXPECT_TRUE(route.tunnel_slug.empty());
      } else {
        got = Road::tunnel;
        EXPECT_EQ(route.tunnel_slug, "mia-mac");
        EXPECT_EQ(route.ingress_key, "ingress-1");
        // The route lookup carried the route-service credential and the
        // machine pass as they are.
        const auto lookups = scene.fake.requests(PlatformCall::machine_route);
        ASSERT_FALSE(lookups.empty());
        EXPECT_EQ(lookups.back().bearer(), ROUTE_CREDENTIAL);
        EXPECT_EQ(lookups.back().header("x-tessaline-pass"), answer->pass.token);
      }
      EXPECT_EQ(answer->machine.id, uuid(c.machine));
      EXPECT_EQ(answer->pass.instance_id, uuid(c.machine));
      EXPECT_EQ(answer->key.machine, uuid(c.machine));
    } else {
      got = answer.error().kind();
    }
    EXPECT_EQ(outcome_text(got), outcome_text(c.want));
    if (!c.silent) {
      EXPECT_EQ(cost, c.cost);
    }
  }
}

}  // namespace
}  // namespace reach_fixture
