// How a page reaches a machine, against the fake platform, the fake door
// and stand-in daemons over loopback, on the manual clock: one table over
// every session source and what the platform, the door and this Mac
// answer, then the edges of the desktop road, of the check for a daemon on
// this Mac, of the reach probe and of the door's access.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Gives both sides of a comparison as plain words, so a failed case prints "door" against a
// failure's name rather than the raw bytes of a variant. Each known road returns from inside the
// switch. A value outside the enumeration would fall through to the std::get below, which throws
// because the variant holds a Road, so a new road needs its own case here.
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
  // The order of these four fields is a contract: the table writes costs positionally, so {1, 1,
  // 0, 1} means one record, one mint, no route lookup and one question to the door. asked_of and
  // since fill them in the same order.
  std::size_t records = 0;
  std::size_t mints = 0;
  std::size_t routes = 0;
  std::size_t door = 0;

  bool operator==(const Asked&) const = default;
};

// GoogleTest picks this operator up when an equality on Asked fails, so the message names the
// counter that differs.
std::ostream& operator<<(std::ostream& out, const Asked& a) {
  return out << "records " << a.records << ", mints " << a.mints << ", routes " << a.routes << ", door " << a.door;
}

// Reads running totals, not the cost of one question. In a scene where nothing was asked yet it
// can be compared with Asked{} directly; otherwise take one reading before and one after and pass
// both to since.
Asked asked_of(const test_support::FakePlatform& fake) {
  return Asked{fake.count(PlatformCall::machine_get),
               fake.count(PlatformCall::pass_mint),
               fake.count(PlatformCall::machine_route),
               fake.count(PlatformCall::door_access)};
}

// The counters are unsigned, so the later reading must come first; swapped arguments would wrap
// round to huge numbers. With one record and one mint spent on an earlier opening and nothing
// asked since, 1 - 1 gives zero in both fields, which is how the offline cases reach a cost of {0,
// 0, 0, 0}.
Asked since(const Asked& now, const Asked& before) {
  return Asked{
      now.records - before.records, now.mints - before.mints, now.routes - before.routes, now.door - before.door};
}

// Doubled braces are fmt's escape for literal ones, so pass_refused becomes
// {"error":{"code":"pass_refused"}}. The code is put in without JSON escaping and must not hold
// quotes or backslashes.
std::string refusal(std::string_view code) { return fmt::format(R"({{"error":{{"code":"{}"}}}})", code); }

// --- The reach decision over every source ---

TEST(ReachDecision, EverySourceAndAnswer) {
  // Cases are written with designated initialisers, which C++ accepts only in declaration order,
  // so a new field belongs at the place where the cases will name it. Flags left out keep the
  // plain situation: the member's own machine, no daemon, an online viewer with a slug and a
  // platform that answers.
  struct Case {
    std::string name;
    From from;
    const char* machine = MEMBER_MAC;
    // A daemon of the machine listens on this Mac; `false_proof`: it
    // cannot prove that it is the machine's.
    bool daemon = false;
    // Needs `daemon` set as well, as does `gone`: the loop reaches both through the pointer that
    // only `daemon` fills.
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
    // The default is the same value the loop starts its own result from, and no case expects it,
    // so a case must state its outcome.
    Outcome want = Failure::Config;
    // What the question asked of the platform; unchecked when silent.
    Asked cost = {};
  };
  // Read next to each other, the costs show where a road stops. An unknown machine ends at the
  // record with {1, 0, 0, 0}. A refused pass ends one call later with {1, 1, 0, 0}, and a refused
  // route still shows all three calls. For the desktop with a door, a daemon that proves itself
  // costs {1, 1, 0, 0}, and the door's count becomes 1 only after this Mac failed.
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
      // A machine met here a moment ago whose daemon is down reads as
      // offline (asleep or restarting), not as one this Mac cannot open.
      {.name = "desktop, platform silent, opened two minutes ago, daemon gone",
       .from = From::desktop,
       .daemon = true,
       .opened_before = true,
       .gone = true,
       .silent = true,
       .want = Failure::Offline},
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
       .want = Failure::Offline,
       .cost = {0, 0, 0, 0}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scene for each case keeps remembered machines, held passes, counters and clock time
    // from leaking into the next one.
    Scene scene;
    test_support::StandInDaemon* daemon = nullptr;
    // The daemon has to run before the core is made, because the desktop source copies the ports
    // of the daemons that exist at that moment. The pointer stays valid while the scene keeps the
    // daemon: the scene owns it through a unique_ptr, so growth of the vector does not move it.
    if (c.daemon) daemon = &scene.daemon(c.machine);
    // Makes the platform mint local_fixture::PASS, the exact token checked below when the road is
    // this Mac.
    if (c.from == From::desktop || c.from == From::desktop_door) scene.desktop_passes();
    auto core = scene.make(c.from);
    ASSERT_TRUE(core);
    const clients::Viewer viewer = scene.viewer(c.offline, c.no_slug ? std::nullopt : std::optional<std::string>(SLUG));

    // The earlier visit is always made by an online viewer, even where the case asks as an offline
    // one, since it has to fetch the record and the pass that the later question lives on. The 120
    // seconds that follow stay well inside the ten minutes for which an offline viewer may still
    // open the machine.
    if (c.opened_before) {
      ASSERT_TRUE(scene.open(scene.viewer(), c.machine).has_value());
      scene.clock->advance(seconds(120));
    }
    if (c.gone) {
      // Only after the first opening, which needs a working daemon. Waiting for the fault to be in
      // place means the question cannot still meet the daemon.
      ASSERT_TRUE(scene.run(daemon->set_fault(test_support::DaemonFault::gone)).has_value());
    }
    if (c.false_proof) daemon->set_proof_answer(test_support::ProofAnswer::wrong_machine);
    if (c.silent) scene.fake.shut();
    // Pushed as late as possible, so that an earlier opening cannot use up an answer meant for the
    // question under test.
    for (const auto& [call, answer] : c.script) scene.fake.push(call, answer);

    // Taken after all the preparation, so the calls of an earlier opening do not count towards
    // this question's cost.
    const Asked before = asked_of(scene.fake);
    auto answer = scene.open(viewer, c.machine);
    const Asked cost = since(asked_of(scene.fake), before);

    Outcome got = Failure::Config;
    if (answer) {
      const clients::TunnelRoute& route = answer->route;
      // The form of the route tells the road: a complete base address means the door, a local port
      // means this Mac, and neither means the tunnel. The door branch also checks that no local
      // port is set, so a route cannot claim two roads at once.
      if (route.ready_base) {
        got = Road::door;
        EXPECT_EQ(*route.ready_base, scene.door_base() + "/" + c.machine);
        EXPECT_FALSE(route.local_port);
        // The door is given the viewer's own credential, not a minted machine pass. That is why
        // the door source shows no mints, while the desktop with a door shows one, spent on trying
        // this Mac first.
        EXPECT_EQ(answer->pass.token, MEMBER_TOKEN);
        // Tests for exactly one entry, so a scope added twice fails as well as a missing one.
        EXPECT_TRUE(std::ranges::count(*answer->key.scopes, "source:door") == 1);
      } else if (route.local_port) {
        got = Road::this_mac;
        // Guards the dereference on the next line. Being an ASSERT, it leaves the whole test, so
        // the cases after it do not run.
        ASSERT_NE(daemon, nullptr);
        // The candidate ports also include a closed one, so the right answer has to be the port
        // the daemon really got.
        EXPECT_EQ(*route.local_port, daemon->port());
        EXPECT_EQ(answer->pass.token, local_fixture::PASS);
        EXPECT_TRUE(route.tunnel_slug.empty());
      } else {
        got = Road::tunnel;
        // Both values come from the member's machine as the scene registers it, so a case that
        // expects the tunnel has to ask for MEMBER_MAC.
        EXPECT_EQ(route.tunnel_slug, "mia-mac");
        EXPECT_EQ(route.ingress_key, "ingress-1");
        // The route lookup carried the route-service credential and the
        // machine pass as they are.
        const auto lookups = scene.fake.requests(PlatformCall::machine_route);
        ASSERT_FALSE(lookups.empty());
        // Two separate proofs travel on one lookup: the service's credential as the bearer and the
        // viewer's machine pass in its own header. Mixing them up would fail one of these two
        // lines.
        EXPECT_EQ(lookups.back().bearer(), ROUTE_CREDENTIAL);
        EXPECT_EQ(lookups.back().header("x-tessaline-pass"), answer->pass.token);
      }
      // Whatever the road, the record, the pass and the access key must all name the machine that
      // was asked for; a mismatch would mean that one machine's access is used for another.
      EXPECT_EQ(answer->machine.id, uuid(c.machine));
      EXPECT_EQ(answer->pass.instance_id, uuid(c.machine));
      EXPECT_EQ(answer->key.machine, uuid(c.machine));
    } else {
      got = answer.error().kind();
    }
    // Compared as text because the variant itself would print unreadably on a mismatch.
    EXPECT_EQ(outcome_text(got), outcome_text(c.want));
    if (!c.silent) {
      EXPECT_EQ(cost, c.cost);
    }
  }
}

// --- A daemon on this Mac ---

TEST(OnThisMac, AnyOtherSourceAnswersFalseWithoutAsking) {
  // These are the sources other than the two desktop ones. A daemon of the machine does run in
  // each round, so the answer false comes from the source and not from an absent daemon.
  for (From from : {From::tunnel, From::door, From::not_yet}) {
    Scene scene;
    scene.daemon(MEMBER_MAC);
    auto core = scene.make(from);
    EXPECT_FALSE(scene.run(core->on_this_mac(scene.viewer(), uuid(MEMBER_MAC))));
    // No earlier reading is subtracted: the scene is new, and starting the daemon asks nothing of
    // the platform, so the totals themselves must be zero.
    EXPECT_EQ(asked_of(scene.fake), Asked{});
    EXPECT_EQ(scene.lookup->asked(), 0u);
  }
}

// The first question records the proved port under `found`; the second meets a dead daemon and has
// to move the machine from `found` to `gone`. Both memories are keyed by viewer and machine
// together and are read at a given time, so the key and the clock must be the ones the core used.
TEST(OnThisMac, APortProvedEarlierWhoseDaemonStoppedIsForgottenAndMarkedGone) {
  Scene scene;
  auto& daemon = scene.daemon(MEMBER_MAC);
  scene.desktop_passes();
  auto core = scene.make(From::desktop);
  const auto viewer = scene.viewer();
  ASSERT_TRUE(scene.run(core->on_this_mac(viewer, uuid(MEMBER_MAC))));
  scene.clock->advance(seconds(30));
  ASSERT_TRUE(scene.run(daemon.set_fault(test_support::DaemonFault::gone)).has_value());
  EXPECT_FALSE(scene.run(core->on_this_mac(viewer, uuid(MEMBER_MAC))));
  const auto key = local::LocalDaemons::machine_key(viewer, uuid(MEMBER_MAC));
  EXPECT_TRUE(core->local.gone().get(key, scene.clock->now()).has_value());
  EXPECT_FALSE(core->local.found().get(key, scene.clock->now()).has_value());
}

TEST(OnThisMac, ALookThisMinuteOrAKeptProbeThatFindsNothingMintsNoPass) {
  Scene scene;
  scene.desktop_passes();
  auto core = scene.make(From::desktop);
  const auto viewer = scene.viewer();
  // The first question mints a pass and looks: nobody serves the machine.
  EXPECT_FALSE(scene.run(core->on_this_mac(viewer, uuid(MEMBER_MAC))));
  EXPECT_EQ(scene.fake.count(PlatformCall::pass_mint), 1u);
  // Remembers how many lookups the first look took, since the test relies only on whether the
  // number grows, not on its size.
  const std::size_t looked = scene.lookup->asked();
  // Within the minute: the looked mark answers, nothing is asked.
  scene.clock->advance(seconds(59));
  // At 59 seconds the mark of the first look still stands, so neither the lookup nor the platform
  // is troubled. Two seconds later, at 61, it has run out and the lookup count must rise, yet the
  // mint count stays at one because the probe credential made from the first pass is still kept.
  EXPECT_FALSE(scene.run(core->on_this_mac(viewer, uuid(MEMBER_MAC))));
  EXPECT_EQ(scene.lookup->asked(), looked);
  // After it: a look with the kept probe credential, still no pass.
  scene.clock->advance(seconds(2));
  EXPECT_FALSE(scene.run(core->on_this_mac(viewer, uuid(MEMBER_MAC))));
  EXPECT_GT(scene.lookup->asked(), looked);
  EXPECT_EQ(scene.fake.count(PlatformCall::pass_mint), 1u);
}

// Separates proving the daemon from knowing the machine. The direct look below teaches the core a
// port without opening a page, so the core holds no record when the platform goes silent, and the
// known port alone has to carry the answer.
TEST(OnThisMac, WithoutARecordTheDaemonStillProvesItselfWhileThePlatformIsSilent) {
  Scene scene;
  auto& daemon = scene.daemon(MEMBER_MAC);
  auto core = scene.make(From::desktop);
  const auto viewer = scene.viewer();
  // The port was found by a look of the machine list; nothing remembered.
  ASSERT_EQ(scene.run(core->local.look(viewer, local_fixture::PASS, {daemon.port()}, uuid(MEMBER_MAC))), daemon.port());
  scene.fake.shut();
  EXPECT_TRUE(scene.run(core->on_this_mac(viewer, uuid(MEMBER_MAC))));
  // The positive answer must not leave a remembered machine behind: no record was ever fetched,
  // and a kept one would count towards opening pages offline.
  EXPECT_FALSE(core->kept_machines->get(access::pass_index(viewer, uuid(MEMBER_MAC)), scene.clock->now()));
}

// At 100 seconds the record is old enough that opening a page would start a re-ask beside it,
// which happens from thirty seconds on. This question must not do so. The call count shows that no
// second fetch was made, and the empty `asking` list shows that none is still under way.
TEST(OnThisMac, AReusedRecordIsUsedAsItIsWithoutAReAsk) {
  Scene scene;
  scene.daemon(MEMBER_MAC);
  scene.desktop_passes();
  auto core = scene.make(From::desktop);
  const auto viewer = scene.viewer();
  ASSERT_TRUE(scene.open(viewer, MEMBER_MAC).has_value());
  scene.clock->advance(seconds(100));
  EXPECT_TRUE(scene.run(core->on_this_mac(viewer, uuid(MEMBER_MAC))));
  EXPECT_EQ(scene.fake.count(PlatformCall::machine_get), 1u);
  EXPECT_EQ(core->asking->size(), 0u);
}

// --- The reach probe of the machine list ---

TEST(ReachProbe, WhatEachListedMachineAnswers) {
  // Three list entries built by hand, as the probe takes a listed machine and not an id. They are
  // copies of one entry, each changed in a single point: `closed` may not be opened by the viewer,
  // and `elsewhere` has an id for which no daemon runs here.
  clients::Machine mine;
  mine.id = uuid(MEMBER_MAC);
  mine.org_id = uuid(ORG);
  clients::Machine closed = mine;
  closed.viewer_can_open = false;
  clients::Machine elsewhere = mine;
  elsewhere.id = uuid(COLLEAGUE_MAC);

  {
    SCOPED_TRACE("not the viewer's to open: no answer, even with its daemon here");
    Scene scene;
    scene.daemon(MEMBER_MAC);
    scene.desktop_passes();
    auto core = scene.make(From::desktop_door);
    // An empty answer is different from a bad one: the probe says nothing about a machine the
    // viewer may not open, and the next check shows that it settles this before any question to
    // the platform.
    EXPECT_EQ(scene.run(core->reach(scene.viewer(), closed)), std::nullopt);
    EXPECT_EQ(asked_of(scene.fake), Asked{});
  }
  {
    SCOPED_TRACE("another source: no answer");
    Scene scene;
    scene.daemon(MEMBER_MAC);
    auto core = scene.make(From::door);
    EXPECT_EQ(scene.run(core->reach(scene.viewer(), mine)), std::nullopt);
  }
  {
    SCOPED_TRACE("online: this Mac; elsewhere through Morvane with a door, no answer without");
    Scene scene;
    scene.daemon(MEMBER_MAC);
    scene.desktop_passes();
    auto with_door = scene.make(From::desktop_door);
    EXPECT_EQ(scene.run(with_door->reach(scene.viewer(), mine)), Reach::this_mac);
    EXPECT_EQ(scene.run(with_door->reach(scene.viewer(), elsewhere)), Reach::platform);
    // Making a second core replaces the one the scene holds, while `with_door` keeps the first
    // alive. The new core shares the daemon and the platform but starts with empty memories, so
    // its answer depends only on having no door.
    auto without = scene.make(From::desktop);
    EXPECT_EQ(scene.run(without->reach(scene.viewer(), elsewhere)), std::nullopt);
  }
  {
    SCOPED_TRACE("offline: this Mac with a held pass, waiting without one");
    Scene scene;
    auto& daemon = scene.daemon(MEMBER_MAC);
    scene.desktop_passes();
    auto core = scene.make(From::desktop_door);
    // This opening is what gives the core a held pass for the machine. Without it the offline
    // viewer would get `waiting`, as the second core below shows.
    ASSERT_TRUE(scene.open(scene.viewer(), MEMBER_MAC).has_value());
    scene.clock->advance(seconds(30));
    // Counts requests of every kind, so the offline probes are shown to be free of any platform
    // traffic and not merely of mints.
    const std::size_t asked = scene.fake.requests().size();
    EXPECT_EQ(scene.run(core->reach(scene.viewer(true), mine)), Reach::this_mac);
    EXPECT_EQ(scene.run(core->reach(scene.viewer(true), elsewhere)), Reach::waiting);
    EXPECT_EQ(scene.fake.requests().size(), asked);

    // A core with no passes that is told the daemon's port by a direct look. Offline, knowing
    // where the daemon is does not suffice: without a held pass the machine is `waiting`, not
    // `this_mac`.
    auto fresh = scene.make(From::desktop_door);
    ASSERT_EQ(scene.run(fresh->local.look(scene.viewer(), local_fixture::PASS, {daemon.port()}, uuid(MEMBER_MAC))),
              daemon.port());
    EXPECT_EQ(scene.run(fresh->reach(scene.viewer(true), mine)), Reach::waiting);
    EXPECT_EQ(scene.fake.requests().size(), asked);
  }
}

// --- The hosted door ---

TEST(DoorAccess, OnlyAPlainSlugReachesTheDoor) {
  Scene scene;
  // door_access is called directly with a record made by hand, so neither the registry nor the
  // search on this Mac plays a part, and the failures below can only come from the slug.
  auto core = scene.make(From::desktop_door);
  clients::Machine record;
  record.id = uuid(MEMBER_MAC);
  record.org_id = uuid(ORG);
  // One slug for each rule: a capital letter, a dot, and a leading hyphen. The slug becomes part
  // of the door's address, so a bad one has to be stopped before a request is built; the zero
  // count after the loop confirms that none was sent.
  for (const char* slug : {"Acme", "ac.me", "-acme"}) {
    SCOPED_TRACE(slug);
    auto answer = scene.run(core->door_access(scene.viewer(false, std::string(slug)), record.id, record));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind(), Failure::NotReachable);
  }
  EXPECT_EQ(scene.fake.count(PlatformCall::door_access), 0u);

  auto granted = scene.run(core->door_access(scene.viewer(), record.id, record));
  ASSERT_TRUE(granted.has_value());
  EXPECT_EQ(granted->route.ready_base, scene.door_base() + "/" + MEMBER_MAC);
  // The access carries the very record that was handed in, so the door's answer does not replace
  // what the registry said.
  EXPECT_EQ(granted->machine, record);
  // A second access within the pass's life asks the door nothing.
  ASSERT_TRUE(scene.run(core->door_access(scene.viewer(), record.id, record)).has_value());
  EXPECT_EQ(scene.fake.count(PlatformCall::door_access), 1u);
}

// --- The desktop road ---

TEST(DesktopRoad, AReusedRecordIsAskedAgainBesideThePageFromThirtySeconds) {
  Scene scene;
  scene.daemon(MEMBER_MAC);
  scene.desktop_passes();
  auto core = scene.make(From::desktop);
  const auto viewer = scene.viewer();
  ASSERT_TRUE(scene.open(viewer, MEMBER_MAC).has_value());
  // The ages traced through this test are 0 seconds for the fetch, 29 for a plain reuse and 30 for
  // a reuse that also starts a re-ask. Testing both sides of the limit pins it to exactly thirty.
  scene.clock->advance(seconds(29));
  ASSERT_TRUE(scene.open(viewer, MEMBER_MAC).has_value());
  EXPECT_EQ(scene.fake.count(PlatformCall::machine_get), 1u);
  scene.clock->advance(seconds(1));
  ASSERT_TRUE(scene.open(viewer, MEMBER_MAC).has_value());
  // The page does not wait for the re-ask, which runs on the scene's runtime. Reading the count
  // before the list is empty could see one call or two, depending on timing.
  ASSERT_TRUE(test_support::eventually([&] { return core->asking->size() == 0; }));
  EXPECT_EQ(scene.fake.count(PlatformCall::machine_get), 2u);
  // Confirmed again: no re-ask until it is thirty seconds old once more.
  ASSERT_TRUE(scene.open(viewer, MEMBER_MAC).has_value());
  EXPECT_EQ(scene.fake.count(PlatformCall::machine_get), 2u);
}

// Unlike a platform that is shut, a silent one takes the request and never answers, so only the
// client's own time limit can end the re-ask. The page itself must still open at once from the
// reused record.
TEST(DesktopRoad, AHungReAskLeavesTheListOnceItsClientGivesUp) {
  Scene scene;
  scene.daemon(MEMBER_MAC);
  scene.desktop_passes();
  auto core = scene.make(From::desktop);
  const auto viewer = scene.viewer();
  ASSERT_TRUE(scene.open(viewer, MEMBER_MAC).has_value());
  scene.clock->advance(seconds(30));
  scene.fake.set_silent(true);
  ASSERT_TRUE(scene.open(viewer, MEMBER_MAC).has_value());
  // The request has to be in flight before the clock moves. The time limit runs on the manual
  // clock, so a request that started after the advance would have its whole limit still ahead, and
  // nothing would move the clock again.
  ASSERT_TRUE(test_support::eventually([&] { return scene.fake.in_flight() == 1; }));
  EXPECT_EQ(core->asking->size(), 1u);
  scene.clock->advance(seconds(16));
  ASSERT_TRUE(test_support::eventually([&] { return core->asking->size() == 0; }));
  // No answer: the reused record is dropped, the remembered copy stays.
  const auto index = access::pass_index(viewer, uuid(MEMBER_MAC));
  // The two memories part here. `records` lets a page skip the registry and must not outlive a
  // failed check, while `kept_machines` serves offline openings and has to survive exactly this
  // kind of silence.
  EXPECT_FALSE(core->records->get(index, scene.clock->now()).has_value());
  EXPECT_TRUE(core->kept_machines->get(index, scene.clock->now()).has_value());
}

// The window counts from the last fetch, not from the last opening. The offline opening at nine
// minutes succeeds but does not renew it, so at eleven minutes the machine has expired, though it
// was opened only two minutes earlier. The pass lasts an hour and therefore cannot be the cause.
TEST(DesktopRoad, AnOfflineViewerOpensThisMacForTenMinutesAfterTheLastFetch) {
  Scene scene;
  scene.daemon(MEMBER_MAC);
  scene.desktop_passes();
  auto core = scene.make(From::desktop);
  ASSERT_TRUE(scene.open(scene.viewer(), MEMBER_MAC).has_value());
  scene.clock->advance(std::chrono::minutes(9));
  auto opened = scene.open(scene.viewer(true), MEMBER_MAC);
  ASSERT_TRUE(opened.has_value());
  // The registry's name for the machine shows that the offline page was built from the remembered
  // record.
  EXPECT_EQ(opened->machine.name, "Mia's Mac");
  scene.clock->advance(std::chrono::minutes(2));
  auto expired = scene.open(scene.viewer(true), MEMBER_MAC);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().kind(), Failure::OfflineExpired);
}

TEST(DesktopRoad, OfflineAPassInItsLastMinuteCountsAndADroppedOneDoesNot) {
  Scene scene;
  scene.daemon(MEMBER_MAC);
  // Passes of 100 seconds make the pass, and not the ten-minute window, decide. After 50 seconds
  // it has 50 left and still opens the machine offline. After 96 seconds it has 4 left, and
  // although it has not strictly run out it no longer counts.
  scene.fake.respond(PlatformCall::pass_mint, [&scene](const test_support::PlatformRequest& request) {
    return PlatformAnswer::json(200, scene.pass_body(request.param("id"), seconds(100)));
  });
  auto core = scene.make(From::desktop);
  ASSERT_TRUE(scene.open(scene.viewer(), MEMBER_MAC).has_value());
  scene.clock->advance(seconds(50));
  EXPECT_TRUE(scene.open(scene.viewer(true), MEMBER_MAC).has_value());
  scene.clock->advance(seconds(46));
  auto dropped = scene.open(scene.viewer(true), MEMBER_MAC);
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().kind(), Failure::OfflineExpired);
}

TEST(DesktopRoad, ARegistryRefusalDropsTheCredentialsReusedRecords) {
  Scene scene;
  scene.daemon(MEMBER_MAC);
  scene.desktop_passes();
  auto core = scene.make(From::desktop);
  const auto viewer = scene.viewer();
  ASSERT_TRUE(scene.open(viewer, MEMBER_MAC).has_value());
  const auto index = access::pass_index(viewer, uuid(MEMBER_MAC));
  ASSERT_TRUE(core->records->get(index, scene.clock->now()).has_value());
  // Asks for a different machine on purpose: a refusal there has to drop what the same credential
  // had reused for MEMBER_MAC. The clock does not move in between, so expiry cannot explain the
  // missing record.
  auto refused = scene.open(viewer, UNKNOWN_MAC);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Failure::NotFound);
  EXPECT_FALSE(core->records->get(index, scene.clock->now()).has_value());
  // The remembered copy stays for the offline window.
  EXPECT_TRUE(core->kept_machines->get(index, scene.clock->now()).has_value());
}

TEST(DesktopRoad, ARecordFetchedWhileTheCredentialIsForgottenServesThatPageOnly) {
  Scene scene;
  scene.daemon(MEMBER_MAC);
  scene.desktop_passes();
  auto core = scene.make(From::desktop);
  const auto viewer = scene.viewer();
  auto gate = scene.fake.hold();
  // The answer is correct but waits at the gate, which opens a stretch of time between the
  // registry receiving the question and the core receiving the record.
  scene.fake.push(
      PlatformCall::machine_get,
      PlatformAnswer::held(
          gate,
          PlatformAnswer::json(200, fmt::format(R"({{"id":"{}","org_id":"{}","name":"mac"}})", MEMBER_MAC, ORG))));
  auto pending = scene.start(core->page_access(viewer, uuid(MEMBER_MAC)));
  // Forgetting the person before the request is on its way would only clear an empty memory and
  // would not exercise the race.
  ASSERT_TRUE(test_support::eventually([&] { return scene.fake.in_flight() == 1; }));
  core->forget_person(MEMBER_TOKEN);
  // Has to come before pending.get(), which would otherwise wait for an answer that nobody lets
  // through.
  gate->release();
  EXPECT_TRUE(pending.get().has_value());
  // The page that was already waiting gets its access, but a record that arrives after the
  // credential was forgotten must not be stored, or forgetting would be undone by a late answer.
  EXPECT_FALSE(core->records->get(access::pass_index(viewer, uuid(MEMBER_MAC)), scene.clock->now()).has_value());
  // The next page asks the registry again.
  ASSERT_TRUE(scene.open(viewer, MEMBER_MAC).has_value());
  EXPECT_EQ(scene.fake.count(PlatformCall::machine_get), 2u);
}

TEST(DesktopRoad, ALookThisMinuteEndsTheRoadWithoutAPass) {
  Scene scene;
  scene.desktop_passes();
  auto core = scene.make(From::desktop);
  // No daemon runs, so this opening pays for one pass and looks in vain. The second opening falls
  // in the same instant, ends on the mark of that look with the same failure, and must leave the
  // mint count at one.
  EXPECT_EQ(scene.open(scene.viewer(), MEMBER_MAC).error().kind(), Failure::NotReachable);
  EXPECT_EQ(scene.fake.count(PlatformCall::pass_mint), 1u);
  EXPECT_EQ(scene.open(scene.viewer(), MEMBER_MAC).error().kind(), Failure::NotReachable);
  EXPECT_EQ(scene.fake.count(PlatformCall::pass_mint), 1u);
}

// --- A machine that goes away and comes back on its port ---

// What happens to the machine's daemon, or what is asked, in one step.
enum class Act : std::uint8_t {
  stop,          // the daemon stops: its port closes and its proof file goes
  restart,       // a new daemon of the machine on the same port, a new proof file
  restart_late,  // the same, but its proof file is written only later
  write_proof,   // the late proof file is written
  squat,         // another machine's daemon on the port, with its own proof file
  advance,       // the clock moves on by `by`
  ask,           // the viewer asks for the machine while the platform answers
  ask_offline,   // the viewer asks while marked offline (the platform not asked)
  shut,          // the platform stops answering
};

// The pass an access carried: the first one, or one minted after it.
enum class PassFrom : std::uint8_t { any, first, later };

// Steps are written positionally. Only the two asking acts read `want` and `pass`, and only
// `advance` reads `by`, so the empty braces in an advance step stand for values nobody looks at.
struct Step {
  Act act;
  Outcome want = Failure::Config;
  PassFrom pass = PassFrom::any;
  seconds by = seconds(0);
};

// Whether 127.0.0.1 refuses a connection on the port now: a stopped
// daemon's listener closes a moment after it is let go.
bool refuses(local::Port port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a socket nothing is known about the port, so the answer is false and a caller that
  // polls simply tries again.
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A connection the kernel completes on a loopback listener gives zero even if no program accepts
  // it, so this tells whether the port is open and not whose it is.
  const bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
  ::close(fd);
  return refused;
}

TEST(DesktopRoad, AMachineThatGoesAwayIsMetAgainSoonAfterItAnswers) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    // The machine was opened here first; else its daemon starts with its
    // proof file not yet written and nothing is asked before the steps.
    bool met = true;
  };
  // The one-second advances between a question and the next one let the core look again, since it
  // searches for an absent machine at most once a second. The last case needs none, because
  // nothing was asked while the daemon was down. The 61 seconds go past the minute for which a
  // fruitless look is remembered.
  const std::vector<Case> cases = {
      {"down, then up again on its port",
       {{Act::stop},
        {Act::ask, Failure::Offline},
        {Act::restart},
        {Act::advance, {}, {}, seconds(1)},
        {Act::ask, Road::this_mac, PassFrom::later},
        {Act::ask, Road::this_mac, PassFrom::later}}},
      {"down, then up with its proof file written late",
       {{Act::stop},
        {Act::restart_late},
        {Act::ask, Failure::Offline},
        {Act::write_proof},
        {Act::advance, {}, {}, seconds(1)},
        {Act::ask, Road::this_mac, PassFrom::later}}},
      {"restarted while this Mac is offline: one mint replaces the pass the daemon may not know",
       {{Act::stop},
        {Act::ask_offline, Failure::Offline},
        {Act::restart},
        {Act::advance, {}, {}, seconds(1)},
        {Act::ask_offline, Road::this_mac, PassFrom::later}}},
      {"restarted while the platform is silent: the held pass is tried",
       {{Act::stop},
        {Act::shut},
        {Act::ask_offline, Failure::Offline},
        {Act::restart},
        {Act::advance, {}, {}, seconds(1)},
        {Act::ask_offline, Road::this_mac, PassFrom::first}}},
      {"its proof file never comes: offline (restarting) while it was met lately",
       {{Act::stop},
        {Act::restart_late},
        {Act::ask, Failure::Offline},
        {Act::advance, {}, {}, seconds(61)},
        {Act::ask, Failure::Offline},
        {Act::ask_offline, Failure::Offline}}},
      {"never met here and its proof file not written yet: not reachable until it is, then met at once",
       {{Act::ask, Failure::NotReachable},
        {Act::ask, Failure::NotReachable},
        {Act::write_proof},
        {Act::ask, Road::this_mac, PassFrom::first}},
       false},
      {"its port taken by another machine's daemon: never opened there",
       {{Act::stop},
        {Act::squat},
        {Act::advance, {}, {}, seconds(1)},
        {Act::ask, Failure::Offline},
        {Act::advance, {}, {}, seconds(1)},
        {Act::ask_offline, Failure::Offline}}},
      {"up again before anything was asked: the daemon proved anew gets a new pass",
       {{Act::stop}, {Act::restart}, {Act::ask, Road::this_mac, PassFrom::later}}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    std::size_t minted = 0;
    // Each mint gets its own number at the end, so the pass from the first opening can be told
    // from a later one. The three parts joined by dots keep the signed-token shape that a probe
    // credential is made from.
    const auto token = [](std::size_t n) {
      return std::string("eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiJ4In0.c2ln") + std::to_string(n);
    };
    scene.fake.respond(PlatformCall::pass_mint, [&](const test_support::PlatformRequest& request) {
      ++minted;
      return PlatformAnswer::json(
          200,
          fmt::format(R"({{"token":"{}","expires_at":"{}","instance_id":"{}","cap":["view","prompt"]}})",
                      token(minted),
                      clients::UtcTime::of(scene.clock->wall_now() + std::chrono::hours(1)).text(),
                      request.param("id")));
    });
    scene.daemon(MEMBER_MAC);
    // Fixed for the whole case: the core learns its candidate ports when it is made, so a
    // restarted daemon is found only if it comes back on this one.
    const local::Port port = scene.daemons.back()->port();
    auto core = scene.make(From::desktop);
    ASSERT_TRUE(core);
    // A daemon's proof file is named after its port. Renaming it to the `.late` name hides the
    // proof while the daemon goes on listening, and renaming it back plays the late write.
    const std::string proof_file = scene.proof_folder() + "/" + std::to_string(port);
    const std::string held_proof = proof_file + ".late";
    if (c.met) {
      const auto first = scene.open(scene.viewer(), MEMBER_MAC);
      ASSERT_TRUE(first.has_value());
      // Later steps compare against token(1), so the first opening must have used exactly one
      // mint.
      ASSERT_EQ(first->pass.token, token(1));
    } else {
      ASSERT_EQ(::rename(proof_file.c_str(), held_proof.c_str()), 0);
    }

    // Starts a daemon with the scene's clock and proof folder on the old port. The lookup is left
    // alone, so it goes on reporting the port as this user's. The lambda returns nothing, as
    // ASSERT_TRUE requires, and a failed start leaves only the lambda, not the test.
    const auto start_on_port = [&](const char* machine) {
      test_support::MachineSeed seed;
      seed.machine_id = machine;
      seed.name = "Restarted";
      seed.now = "2026-12-16T12:00:00Z";
      seed.version = "1.4.2";
      test_support::StandInOptions options;
      options.keep_alive = seconds(0);
      test_support::DaemonOptions daemon;
      daemon.port = port;
      daemon.proof_folder = scene.proof_folder();
      daemon.clock = scene.clock;
      auto started = test_support::StandInDaemon::start(
          scene.rt.executor(),
          test_support::StandInMachine::create(scene.rt.executor(), scene.clock, std::move(seed), options),
          std::move(daemon));
      ASSERT_TRUE(started) << started.error();
      scene.daemons.push_back(std::move(*started));
    };

    std::size_t at = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE("step " + std::to_string(at++));
      switch (step.act) {
        case Act::stop:
          scene.daemons.clear();
          // The listener closes a little after the daemon is destroyed. Going on too early could
          // let a question still reach the old port or keep the next daemon from binding it.
          ASSERT_TRUE(test_support::eventually([&] { return refuses(port); }));
          break;
        case Act::restart: start_on_port(MEMBER_MAC); break;
        case Act::restart_late:
          start_on_port(MEMBER_MAC);
          ASSERT_EQ(::rename(proof_file.c_str(), held_proof.c_str()), 0);
          break;
        case Act::write_proof: ASSERT_EQ(::rename(held_proof.c_str(), proof_file.c_str()), 0); break;
        // The lookup still calls the port this user's, and the other daemon has a valid proof file
        // of its own, so only the machine named in the proof can keep the core from opening the
        // wrong one.
        case Act::squat: start_on_port(COLLEAGUE_MAC); break;
        case Act::advance: scene.clock->advance(step.by); break;
        case Act::shut: scene.fake.shut(); break;
        case Act::ask:
        case Act::ask_offline: {
          auto answer = scene.open(scene.viewer(step.act == Act::ask_offline), MEMBER_MAC);
          Outcome got = Failure::Config;
          if (answer) {
            // The core here has no door, so an access without a local port is labelled `door`
            // merely to make it differ from every expected outcome.
            got = answer->route.local_port ? Road::this_mac : Road::door;
            if (answer->route.local_port) {
              EXPECT_EQ(*answer->route.local_port, port);
            }
            EXPECT_EQ(answer->pass.instance_id, uuid(MEMBER_MAC));
            if (step.pass == PassFrom::first) {
              EXPECT_EQ(answer->pass.token, token(1));
            } else if (step.pass == PassFrom::later) {
              // Only says that the pass is not the first. Together with the limit of two mints at
              // the end of the case, it has to be token(2).
              EXPECT_NE(answer->pass.token, token(1));
            }
          } else {
            got = answer.error().kind();
          }
          EXPECT_EQ(outcome_text(got), outcome_text(step.want));
          break;
        }
      }
    }
    // However often it was asked, a restart costs one mint at most.
    EXPECT_LE(minted, 2u);
  }
}

TEST(DesktopRoad, AnAwayMachineIsLookedForOnlyOnceItsPortAnswersAndAtMostOnceASecond) {
  Scene scene;
  scene.desktop_passes();
  scene.daemon(MEMBER_MAC);
  const local::Port port = scene.daemons.back()->port();
  auto core = scene.make(From::desktop);
  const auto viewer = scene.viewer();
  ASSERT_TRUE(scene.open(viewer, MEMBER_MAC).has_value());
  // Its daemon stops answering: found gone (as the machine list finds it).
  scene.daemons.clear();
  ASSERT_TRUE(test_support::eventually([&] { return refuses(port); }));
  EXPECT_FALSE(scene.run(core->on_this_mac(viewer, uuid(MEMBER_MAC))));
  // No look while nothing takes connections on its port, however often it
  // is asked.
  const std::size_t looks = scene.lookup->asked();
  // The clock moves two seconds between the questions, so the limit of one look a second would
  // allow a new look each time. The unchanged count therefore shows that the closed port itself
  // holds the search back.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(scene.open(viewer, MEMBER_MAC).error().kind(), Failure::Offline);
    scene.clock->advance(seconds(2));
  }
  EXPECT_EQ(scene.lookup->asked(), looks);
  // Something that is not its daemon takes the port: one look, none more
  // within the second, one again after it.
  scene.lookup->set(port, {});
  // Nothing accepts on this listener, but the kernel completes connections to it, so the port
  // counts as answering again. With the lookup entry emptied just before, the look that follows
  // finds no daemon and the machine stays offline.
  asio::ip::tcp::acceptor other(scene.rt.executor(), asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
  EXPECT_EQ(scene.open(viewer, MEMBER_MAC).error().kind(), Failure::Offline);
  const std::size_t once = scene.lookup->asked();
  EXPECT_GT(once, looks);
  // Asked without moving the clock, so the look made a moment ago still blocks another. After
  // exactly one second the next question is free to look again, which fixes the limit's edge.
  EXPECT_EQ(scene.open(viewer, MEMBER_MAC).error().kind(), Failure::Offline);
  EXPECT_EQ(scene.lookup->asked(), once);
  scene.clock->advance(seconds(1));
  EXPECT_EQ(scene.open(viewer, MEMBER_MAC).error().kind(), Failure::Offline);
  EXPECT_GT(scene.lookup->asked(), once);
}

}  // namespace
}  // namespace reach_fixture
