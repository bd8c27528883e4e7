// The hosted core: what `with_source` builds from its configuration and
// source (clients and their limits, the door client, the proof folder, the
// tables, the failures), and the reads beside the page against the fake
// platform over loopback: one re-ask per key, a forget that beats a re-ask
// under way, the 30/120/600-second rules, the silent and no-bundle periods
// and the door reads, all on the manual clock.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "tessaline_web/access/keys.hpp"
#include "tessaline_web/cache/secret.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace fixture;
using std::chrono::milliseconds;
using std::chrono::seconds;
using tessaline_web::core::ClientRole;
using tessaline_web::core::Config;
using tessaline_web::core::CoreRuntime;
using tessaline_web::core::HostedCore;
namespace access = tessaline_web::access;
namespace core = tessaline_web::core;
namespace source = tessaline_web::source;
namespace session_objects = tessaline_web::session_objects;
namespace local = tessaline_web::local;

// Nobody listens anywhere.
class NoListeners final : public local::ListenerLookup {
 public:
  // The lookup succeeds with an empty list for whichever port is asked, which is a different
  // outcome from the error text it could return.
  asio::awaitable<std::expected<std::vector<local::Listener>, std::string>> listeners(std::uint16_t) override {
    co_return std::vector<local::Listener>{};
  }
};

// Time in these tests moves only when a test advances the manual clock, while requests to the fake
// platform travel over real loopback. That is why expiry is checked directly but network progress
// is awaited with eventually.
class CoreTest : public RegistryTest {
 protected:
  // Tests take this as a working base and change the single field they are about. The auth base
  // points at the fake platform, so registry calls end up there.
  Config config() const {
    Config c;
    c.mount = "/tessalines";
    c.auth_base = fake.auth_base();
    c.link_secret = std::string(64, 'a');
    c.tunnel_domain = "tunnels.tessaline.invalid";
    return c;
  }

  // The variable lookup owns a copy of the map and never reads the real environment, so results do
  // not depend on the machine running the tests. A missing name gives nullopt, while a name set to
  // "" gives an empty string; the proof folder cases rely on that difference.
  CoreRuntime runtime(std::map<std::string, std::string> environment = {}) {
    CoreRuntime r;
    r.executor = executor();
    r.clock = clock;
    r.listeners = std::make_shared<NoListeners>();
    r.variable = [environment](const char* name) -> std::optional<std::string> {
      auto found = environment.find(name);
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    return r;
  }

  // By default the source is a desktop without a door form. A failed build is reported here and
  // then returned as null, so callers assert on the pointer before using it.
  std::shared_ptr<HostedCore> make(source::SessionSource from = source::Desktop{{}, std::nullopt},
                                   std::optional<Config> with = std::nullopt) {
    auto made = HostedCore::with_source(with.value_or(config()), objects_of(), std::move(from), runtime());
    EXPECT_TRUE(made.has_value());
    return made ? *made : nullptr;
  }

  // Each call makes a new object, so two cores built by a test do not have their session objects
  // in common.
  std::shared_ptr<session_objects::SessionObjects> objects_of() {
    return session_objects::SessionObjects::without_store(clock);
  }

  // The registry's answer for one machine of the organisation.
  static std::string record_body(std::string_view id) {
    // Doubled braces are how fmt writes a literal brace, so the result is a plain JSON object with
    // the id and the organisation filled in.
    return fmt::format(R"({{"id":"{}","org_id":"{}","name":"mac"}})", id, ORG);
  }

  static clients::Machine machine(std::string_view id) {
    clients::Machine m;
    m.id = uuid(id);
    m.org_id = uuid(ORG);
    m.name = std::string(id.substr(0, 4));
    return m;
  }

  // The tables of records, kept machines, passes and door reads are looked up with this same key.
  // It depends on the viewer as well as the machine, so two viewers of one machine have separate
  // entries.
  tessaline_web::cache::ViewerKey key_of(const clients::Viewer& viewer, std::string_view id) const {
    return access::pass_index(viewer, uuid(id));
  }

  // A re-ask stays in this table while it is under way, so an empty table means its outcome can be
  // checked. It is also empty when nothing was started, which is why several tests count the
  // platform's calls as well.
  bool settled(const HostedCore& core) const {
    return eventually([&] { return core.asking->size() == 0; });
  }

  // The lookup passes the current manual time, so an entry whose time has run out reads as absent.
  std::optional<core::ConfirmedRecord> record(HostedCore& core, const clients::Viewer& viewer, std::string_view id) {
    return core.records->get(key_of(viewer, id), clock->now());
  }
};

// --- Construction ---

TEST_F(CoreTest, BrandWaitIsThePlatformTimeoutUpToThreeSeconds) {
  // The wait is the smaller of the platform timeout and three seconds: 2000 ms stays 2000, 3000
  // sits on the limit, and 15000 is cut to 3000.
  struct Case {
    milliseconds timeout;
    milliseconds brand_wait;
  };
  for (const Case c : {Case{milliseconds(2000), milliseconds(2000)},
                       Case{milliseconds(3000), milliseconds(3000)},
                       Case{milliseconds(15000), milliseconds(3000)}}) {
    Config with = config();
    with.platform_timeout = c.timeout;
    auto core = make(source::NotYet{}, with);
    ASSERT_TRUE(core);
    EXPECT_EQ(core->brand_wait, c.brand_wait) << c.timeout.count();
  }
}

TEST_F(CoreTest, OnlyADoorFormGivesADoorClient) {
  const std::string form = fake.door_template();
  struct Case {
    const char* name;
    source::SessionSource from;
    bool door;
  };
  // A door source always carries a form, so it always gives a client. A desktop source has an
  // optional one, and the last two rows differ in nothing else.
  const std::vector<Case> cases{
      {"tunnel", source::Tunnel{}, false},
      {"not yet", source::NotYet{}, false},
      {"door without ports", source::Door{form}, true},
      {"desktop without a form", source::Desktop{source::desktop_ports(), std::nullopt}, false},
      {"desktop with a form", source::Desktop{source::desktop_ports(), form}, true},
  };
  for (const Case& c : cases) {
    auto core = make(c.from);
    ASSERT_TRUE(core) << c.name;
    ASSERT_EQ(core->door.has_value(), c.door) << c.name;
    if (c.door) {
      EXPECT_EQ(core->door->address_template(), form) << c.name;
    }
    // The core keeps the source it was given, so later decisions can still depend on which kind it
    // is.
    EXPECT_EQ(core->source, c.from) << c.name;
  }
}

TEST_F(CoreTest, TheProofFolderComesFromItsVariableOrHome) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::optional<std::string> folder;
  };
  // An empty variable counts as unset: the second row falls through to HOME, and the fourth, with
  // both empty, gives no folder. A folder from the variable is used as it stands, while HOME gets
  // the fixed subfolder added.
  const std::vector<Case> cases{
      {{{"TESSALINE_LOCAL_PROOF_DIR", "/run/proofs"}, {"HOME", "/home/mia"}}, "/run/proofs"},
      {{{"TESSALINE_LOCAL_PROOF_DIR", ""}, {"HOME", "/home/mia"}}, "/home/mia/.morvane-agent/local-proof"},
      {{{"HOME", "/home/mia"}}, "/home/mia/.morvane-agent/local-proof"},
      {{{"TESSALINE_LOCAL_PROOF_DIR", ""}, {"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto made = HostedCore::with_source(config(), objects_of(), source::NotYet{}, runtime(c.environment));
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ((*made)->local.folder(), c.folder);
  }
}

TEST_F(CoreTest, EveryRegistryClientDropsTheAuthBaseTrailingSlashes) {
  Config with = config();
  // Three slashes show that all trailing ones are dropped, not just the last.
  with.auth_base = fake.auth_base() + "///";
  auto core = make(source::NotYet{}, with);
  ASSERT_TRUE(core);
  EXPECT_EQ(core->directory.registry().base, fake.auth_base());
  EXPECT_EQ(core->minter.registry().base, fake.auth_base());
  EXPECT_EQ(core->route_lookup.registry().base, fake.auth_base());
  EXPECT_EQ(core->brand_lookup.registry().base, fake.auth_base());
  // The route lookup presents the configured link secret as its credential.
  EXPECT_EQ(core->route_lookup.route_credential(), with.link_secret);
  // The clients reach the platform through that base.
  EXPECT_TRUE(run(core->directory.get(uuid(MEMBER_MAC), member())).has_value());
}

// The three clients with their limits and proxy rules, as the builder is
// asked for them.
TEST_F(CoreTest, ThePlatformMachineAndLocalClientsHaveTheirLimitsAndProxyRules) {
  std::map<ClientRole, net::ClientOptions> asked;
  CoreRuntime r = runtime();
  // The hook notes the options before they are moved, then builds a real client, so the core under
  // test is complete. It holds the map by reference, so the map has to outlive the build.
  r.clients = [&](ClientRole role, asio::any_io_executor ex, net::ClientOptions options) {
    asked[role] = options;
    return tessaline_web::core::build_client(role, std::move(ex), std::move(options));
  };
  Config with = config();
  // Seven seconds differs from the local limits of 500 ms and 3 s, so finding it in a client shows
  // that it came from the configuration.
  with.platform_timeout = seconds(7);
  auto made = HostedCore::with_source(with, objects_of(), source::NotYet{}, std::move(r));
  ASSERT_TRUE(made.has_value());
  ASSERT_EQ(asked.size(), 3u);
  // The platform's: the environment's proxies.
  EXPECT_EQ(asked[ClientRole::platform].connect_limit, seconds(7));
  // An absent proxies value and a present one with empty entries mean opposite things: the first
  // leaves the choice to the environment, the second rules proxies out.
  EXPECT_FALSE(asked[ClientRole::platform].proxies.has_value());
  // The machines' and the local daemons': no proxy, whatever the environment says.
  EXPECT_EQ(asked[ClientRole::machine].connect_limit, seconds(7));
  ASSERT_TRUE(asked[ClientRole::machine].proxies.has_value());
  EXPECT_TRUE(asked[ClientRole::machine].proxies->http.empty() && asked[ClientRole::machine].proxies->https.empty() &&
              asked[ClientRole::machine].proxies->all.empty());
  EXPECT_EQ(asked[ClientRole::local].connect_limit, milliseconds(500));
  ASSERT_TRUE(asked[ClientRole::local].proxies.has_value());
  EXPECT_TRUE(asked[ClientRole::local].proxies->http.empty() && asked[ClientRole::local].proxies->all.empty());
  // Whole-request limits: the platform timeout for both HTTP clients; the
  // machine client replaced the tunnel client's own.
  const HostedCore& core = **made;
  EXPECT_EQ(core.tunnel.shared().request_time, seconds(7));
  EXPECT_EQ(core.tunnel.direct().request_time, seconds(7));
  // Machine traffic has to use a client of its own, because the shared one may go through a proxy.
  // The registry clients use the shared one, as the next check shows.
  EXPECT_NE(core.tunnel.direct().http, core.tunnel.shared().http);
  EXPECT_EQ(core.directory.registry().client.http, core.tunnel.shared().http);
  EXPECT_EQ(local::REQUEST_LIMIT, seconds(3));
}

TEST_F(CoreTest, AClientThatCannotBeMadeFailsWithItsTextAndKeepsNothing) {
  struct Case {
    ClientRole failing;
    std::string_view text;
  };
  // The platform and machine clients fail with the same text, and the local client has its own.
  // Failing one role at a time shows that each of them is required.
  for (const Case c : {Case{ClientRole::platform, tessaline_web::core::NO_HTTP_CLIENT},
                       Case{ClientRole::machine, tessaline_web::core::NO_HTTP_CLIENT},
                       Case{ClientRole::local, tessaline_web::core::NO_LOCAL_CLIENT}}) {
    CoreRuntime r = runtime();
    r.clients =
        [&](ClientRole role, asio::any_io_executor ex, net::ClientOptions options) -> std::optional<net::Client> {
      if (role == c.failing) return std::nullopt;
      return tessaline_web::core::build_client(role, std::move(ex), std::move(options));
    };
    auto objects = objects_of();
    // The test gives away its only strong reference below, so an expired pointer afterwards proves
    // that the failed build let go of everything it had taken.
    std::weak_ptr<session_objects::SessionObjects> watched = objects;
    auto made = HostedCore::with_source(config(), std::move(objects), source::NotYet{}, std::move(r));
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), c.text);
    EXPECT_TRUE(watched.expired());
  }
}

TEST_F(CoreTest, ANewCoreHoldsEmptyTablesOfTheirSizesAndTheDefaultClocks) {
  Config with = config();
  // These settings are passed in so that the checks below can tell configured values from the
  // fixed table sizes.
  with.bundle_wait = milliseconds(1200);
  with.open_per_minute = 600;
  with.signed_in_per_minute = 1800;
  with.live_per_minute = 1200;
  auto core = make(source::NotYet{}, with);
  ASSERT_TRUE(core);
  EXPECT_EQ(core->capabilities->cap(), 10'000u);
  EXPECT_EQ(core->routes.cap(), 10'000u);
  EXPECT_EQ(core->open_budget.budget(), 600u);
  EXPECT_EQ(core->signed_in_budget.budget(), 1800u);
  EXPECT_EQ(core->live_budget.budget(), 1200u);
  EXPECT_EQ(core->live_budget.max_keys(), 10'000u);
  EXPECT_EQ(core->talk_slots->per_key(), 4u);
  EXPECT_EQ(core->link_slots->per_key(), 8u);
  EXPECT_EQ(core->kept_machines->cap(), 1'000u);
  EXPECT_EQ(core->kept_lists->cap(), 100u);
  EXPECT_EQ(core->records->cap(), 1'000u);
  EXPECT_EQ(core->door_lists->cap(), 1'000u);
  EXPECT_EQ(core->records->size() + core->kept_machines->size() + core->door_lists->size(), 0u);
  EXPECT_EQ(core->generation->read(), 0u);
  EXPECT_EQ(core->bundle_wait, milliseconds(1200));
  EXPECT_EQ(core->watch_interval_ms, 60'000u);
  EXPECT_EQ(core->watch_grace_ms, 300'000u);
  EXPECT_EQ(core->record_fresh_ms, 30'000u);
  EXPECT_EQ(core->record_keep_ms, 120'000u);
  // The keep time is derived from the two periods above: 120'000 ms becomes 120 seconds as long as
  // the fresh period is not zero.
  EXPECT_EQ(core->record_keep_time(), seconds(120));
  // A new core assumes that the door knows bundles and that the platform answers, until it learns
  // otherwise.
  EXPECT_TRUE(core->door_bundles());
  EXPECT_FALSE(core->morvane_recently_silent());
  // The hub over the same session objects, with its two periods.
  EXPECT_EQ(core->hub->objects(), core->session_objects);
  EXPECT_EQ(core->hub->linger(), seconds(15));
  EXPECT_EQ(core->hub->poll_every(), seconds(2));
  EXPECT_EQ(core->hub->upstreams(), 0u);
}

TEST_F(CoreTest, TwoCoresInOneProcessShareNoTable) {
  auto one = make();
  auto two = make();
  ASSERT_TRUE(one && two);
  // Each of the next four calls changes a different piece of state in the first core: the kept
  // tables, the generation, the silent period and the no-bundle period. The second core must show
  // its starting value for each.
  core::remember_in(*one->kept_machines, *one->kept_lists, member(), machine(MEMBER_MAC));
  one->forget_person(MEMBER_TOKEN);
  one->heard_morvane(true);
  one->door_without_bundles();
  EXPECT_EQ(two->kept_machines->size(), 0u);
  EXPECT_EQ(two->generation->read(), 0u);
  EXPECT_FALSE(two->morvane_recently_silent());
  EXPECT_TRUE(two->door_bundles());
  EXPECT_NE(one->tunnel.hub(), two->tunnel.hub());
}

// --- Reads beside the page ---

TEST_F(CoreTest, TwoPagesOfOneMachineStartOneReAsk) {
  auto core = make();
  auto gate = fake.hold();
  // The held answer lets the request arrive but keeps it open until the gate is released, so the
  // second page surely asks while the first re-ask is still under way.
  fake.push(PlatformCall::machine_get, PlatformAnswer::held(gate, PlatformAnswer::json(200, record_body(MEMBER_MAC))));
  // A record 40 seconds old: both pages reuse it and ask beside.
  core->records->insert(key_of(member(), MEMBER_MAC),
                        core::ConfirmedRecord{machine(MEMBER_MAC), clock->now()},
                        clock->now() + core->record_keep_time());
  // Forty seconds lies between the two periods: past the 30 in which a record counts as fresh, but
  // short of the 120 for which it may still be reused.
  clock->advance(seconds(40));
  core->ask_record_beside(member(), uuid(MEMBER_MAC), key_of(member(), MEMBER_MAC));
  // The key is already in the table of running re-asks, so this call starts nothing. The
  // platform's count stays at one for this machine.
  core->ask_record_beside(member(), uuid(MEMBER_MAC), key_of(member(), MEMBER_MAC));
  ASSERT_TRUE(eventually([&] { return fake.in_flight() == 1; }));
  EXPECT_EQ(core->asking->size(), 1u);
  // Another machine has a re-ask of its own.
  core->ask_record_beside(member(), uuid(SHARED_MAC), key_of(member(), SHARED_MAC));
  ASSERT_TRUE(eventually([&] { return fake.count(PlatformCall::machine_get) == 2; }));
  gate->release();
  ASSERT_TRUE(settled(*core));
  EXPECT_EQ(fake.count(PlatformCall::machine_get), 2u);
  // The re-asked record is kept from now, and remembered for the offline window.
  auto kept = record(*core, member(), MEMBER_MAC);
  ASSERT_TRUE(kept.has_value());
  // The time is that of the re-ask, not that of the record inserted 40 seconds earlier, so the
  // reuse period starts over.
  EXPECT_EQ(kept->confirmed, clock->now());
  EXPECT_TRUE(core->kept_machines->get(key_of(member(), MEMBER_MAC), clock->now()).has_value());
  // Both re-asks added their machine to the viewer's remembered list, which was empty at the
  // start.
  EXPECT_EQ(core->remembered_list(member())->size(), 2u);
}

// The race the generation exists for: the re-ask is held open on the fake
// platform, a forget comes in, then the platform answers with the record.
TEST_F(CoreTest, AForgetThatLandsWhileAReAskIsUnderWayKeepsNothingOfIt) {
  auto core = make();
  auto gate = fake.hold();
  fake.push(PlatformCall::machine_get, PlatformAnswer::held(gate, PlatformAnswer::json(200, record_body(MEMBER_MAC))));
  core->ask_record_beside(member(), uuid(MEMBER_MAC), key_of(member(), MEMBER_MAC));
  ASSERT_TRUE(eventually([&] { return fake.in_flight() == 1; }));
  // Forgetting moves the generation from 0 to 1. The re-ask began under 0, so when its answer
  // arrives the numbers differ and nothing is stored. Without that comparison a late answer would
  // bring back what the person had just been made to forget.
  core->forget_person(MEMBER_TOKEN);
  EXPECT_EQ(core->generation->read(), 1u);
  gate->release();
  ASSERT_TRUE(settled(*core));
  // Dropping the record alone would not be enough: the offline copy and the remembered list must
  // stay empty too.
  EXPECT_EQ(record(*core, member(), MEMBER_MAC), std::nullopt);
  EXPECT_EQ(core->kept_machines->size(), 0u);
  EXPECT_EQ(core->remembered_list(member()), std::nullopt);
  // keep_since answers false for the generation read before the forget.
  EXPECT_FALSE(core::keep_since(
      *core->generation, 0, *core->records, key_of(member(), MEMBER_MAC), machine(MEMBER_MAC), seconds(120)));
  // The same call with the current generation is accepted, so it was the old number that caused
  // the refusal and not the key or the record.
  EXPECT_TRUE(core::keep_since(
      *core->generation, 1, *core->records, key_of(member(), MEMBER_MAC), machine(MEMBER_MAC), seconds(120)));
}

TEST_F(CoreTest, WithoutReuseAReAskKeepsNoRecordButStillTheOfflineCopy) {
  auto core = make();
  // A fresh period of zero switches reuse off, and the keep time becomes zero with it although the
  // keep period itself is unchanged.
  core->record_fresh_ms = 0;
  EXPECT_EQ(core->record_keep_time(), seconds(0));
  // This record is put in directly with 120 seconds to live. As the clock never moves here, its
  // absence at the end is the work of the re-ask and not of expiry.
  core->records->insert(key_of(member(), MEMBER_MAC),
                        core::ConfirmedRecord{machine(MEMBER_MAC), clock->now()},
                        clock->now() + seconds(120));
  core->ask_record_beside(member(), uuid(MEMBER_MAC), key_of(member(), MEMBER_MAC));
  ASSERT_TRUE(settled(*core));
  EXPECT_EQ(fake.count(PlatformCall::machine_get), 1u);
  EXPECT_EQ(record(*core, member(), MEMBER_MAC), std::nullopt);
  EXPECT_TRUE(core->kept_machines->get(key_of(member(), MEMBER_MAC), clock->now()).has_value());
  // keep_since itself answers true and keeps nothing.
  EXPECT_TRUE(core::keep_since(
      *core->generation, 0, *core->records, key_of(member(), MEMBER_MAC), machine(MEMBER_MAC), seconds(0)));
  EXPECT_EQ(core->records->size(), 0u);
}

TEST_F(CoreTest, ASilentPlatformDropsTheReusedRecordSoTheNextPageAsksItself) {
  auto core = make();
  fake.push(PlatformCall::machine_get, PlatformAnswer::no_answer());
  core->records->insert(key_of(member(), MEMBER_MAC),
                        core::ConfirmedRecord{machine(MEMBER_MAC), clock->now()},
                        clock->now() + seconds(120));
  core->ask_record_beside(member(), uuid(MEMBER_MAC), key_of(member(), MEMBER_MAC));
  // The request must have reached the platform before the clock moves, so that the 16 seconds run
  // against a limit that is already counting.
  ASSERT_TRUE(eventually([&] { return fake.count(PlatformCall::machine_get) == 1; }));
  clock->advance(seconds(16));
  ASSERT_TRUE(settled(*core));
  EXPECT_EQ(record(*core, member(), MEMBER_MAC), std::nullopt);
  // Silence removes the one record that was asked about. It is not a forget, so the generation
  // stays at 0 and other work under way may still store its results.
  EXPECT_EQ(core->generation->read(), 0u);
}

TEST_F(CoreTest, ARefusedReAskForgetsEveryRecordOfThatCredentialOnly) {
  auto core = make();
  test_support::LogCapture logs;
  fake.push(PlatformCall::machine_get, PlatformAnswer::json(401, R"({"error":"expired"})"));
  const auto expires = clock->now() + seconds(120);
  // The member holds records of two machines and the owner holds one of the shared machine. Asking
  // about a single machine then shows how far a refusal reaches.
  for (const char* id : {MEMBER_MAC, SHARED_MAC}) {
    core->records->insert(key_of(member(), id), core::ConfirmedRecord{machine(id), clock->now()}, expires);
  }
  core->records->insert(key_of(owner(), SHARED_MAC), core::ConfirmedRecord{machine(SHARED_MAC), clock->now()}, expires);
  core->ask_record_beside(member(), uuid(MEMBER_MAC), key_of(member(), MEMBER_MAC));
  ASSERT_TRUE(settled(*core));
  EXPECT_EQ(record(*core, member(), MEMBER_MAC), std::nullopt);
  EXPECT_EQ(record(*core, member(), SHARED_MAC), std::nullopt);
  // The owner's record is for a machine whose member record was just dropped, so removal goes by
  // credential and not by machine.
  EXPECT_TRUE(record(*core, owner(), SHARED_MAC).has_value());
  // A refusal raises the generation just as a forget does, so other re-asks already under way
  // cannot store their answers afterwards.
  EXPECT_EQ(core->generation->read(), 1u);
  const auto lines = logs.lines_of("tessaline_web::finishing");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("morvane-auth refused a reused machine record when asked beside the page; this sign-in's "
                          "records are dropped (TSN-463)"),
            std::string::npos);
  EXPECT_NE(lines[0].find(std::string("machine=") + MEMBER_MAC), std::string::npos);
  // The log line names the machine, but the credential itself must not appear anywhere in the
  // captured text.
  EXPECT_EQ(logs.text().find(MEMBER_TOKEN), std::string::npos);
}

TEST_F(CoreTest, TheRememberedListAnswersTheRecordsStillKeptInItsOrder) {
  auto core = make();
  EXPECT_EQ(core->remembered_list(member()), std::nullopt);
  const std::vector<clients::Machine> three{machine(SHARED_MAC), machine(MEMBER_MAC), machine(COLLEAGUE_MAC)};
  // All three entries are stored now and run for 600 seconds. Renewing the first and third at 300
  // moves their end to 900. At 600 the middle one is gone and the other two keep their order, and
  // at 900 nothing is left.
  core->remember_list(member(), three);
  EXPECT_EQ(core->remembered_list(member()), three);
  // Another credential of the same person keeps a list of its own.
  EXPECT_EQ(core->remembered_list(viewer_of("another-token", MEMBER, ORG)), std::nullopt);
  // 300 seconds on, two records are confirmed again; the third expires at 600.
  clock->advance(seconds(300));
  core::remember_in(*core->kept_machines, *core->kept_lists, member(), three[0]);
  core::remember_in(*core->kept_machines, *core->kept_lists, member(), three[2]);
  clock->advance(seconds(300));
  EXPECT_EQ(core->remembered_list(member()), (std::vector<clients::Machine>{three[0], three[2]}));
  clock->advance(seconds(300));
  // When every record has expired the answer is no list at all, not an empty one.
  EXPECT_EQ(core->remembered_list(member()), std::nullopt);
}

TEST_F(CoreTest, OnlyTheDesktopSourceRemembersALists) {
  for (source::SessionSource from : {source::SessionSource{source::Door{fake.door_template()}},
                                     source::SessionSource{source::NotYet{}},
                                     source::SessionSource{source::Tunnel{}}}) {
    auto core = make(from);
    // For these sources the call does nothing, so neither the machines nor the list are kept.
    core->remember_list(member(), {machine(MEMBER_MAC)});
    EXPECT_EQ(core->kept_machines->size(), 0u);
    EXPECT_EQ(core->remembered_list(member()), std::nullopt);
  }
}

TEST_F(CoreTest, ACachedPassForAFreshPageNeedsMoreThanAMinuteLeft) {
  auto core = make();
  // The pass expires 120 seconds from the manual wall time, so each advance below takes the same
  // amount off what it has left.
  fake.push(PlatformCall::pass_mint,
            PlatformAnswer::json(200,
                                 fmt::format(R"({{"token":"p1","expires_at":"{}","instance_id":"{}","cap":["view"]}})",
                                             test_support::rfc3339_text(clock->wall_now() + seconds(120)),
                                             MEMBER_MAC)));
  ASSERT_TRUE(run(core->pass(member(), uuid(MEMBER_MAC))).has_value());
  const auto at = key_of(member(), MEMBER_MAC);
  // No pass was minted for this machine, so even the lenient lookup finds nothing.
  EXPECT_EQ(core->cached_pass(key_of(member(), SHARED_MAC), false), std::nullopt);
  clock->advance(seconds(59));  // 61 seconds left
  ASSERT_TRUE(core->cached_pass(at, true).has_value());
  clock->advance(seconds(1));  // exactly 60
  // The limit itself is refused: a fresh page needs more than 60 seconds, not 60 exactly.
  EXPECT_EQ(core->cached_pass(at, true), std::nullopt);
  clock->advance(seconds(1));  // 59
  EXPECT_EQ(core->cached_pass(at, true), std::nullopt);
  // With false the one-minute rule does not apply, and the same pass is still handed out with 59
  // seconds left.
  auto held = core->cached_pass(at, false);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->pass.token, "p1");
}

TEST_F(CoreTest, ThePlatformCountsAsSilentForFifteenSecondsAfterItsLastSilence) {
  auto core = make();
  core->heard_morvane(true);
  clock->advance(seconds(10));
  // The second silence at 10 seconds restarts the period. At 24 the platform still counts as
  // silent, though a count from the first would have ended at 15; at 25, exactly fifteen after the
  // last, it no longer does.
  core->heard_morvane(true);
  clock->advance(seconds(14));
  EXPECT_TRUE(core->morvane_recently_silent());
  clock->advance(seconds(1));
  EXPECT_FALSE(core->morvane_recently_silent());
  core->heard_morvane(true);
  EXPECT_TRUE(core->morvane_recently_silent());
  // An answer heard ends the period at once, without waiting for the fifteen seconds.
  core->heard_morvane(false);
  EXPECT_FALSE(core->morvane_recently_silent());
}

TEST_F(CoreTest, DoorPagesReadEachPartAloneForTenMinutesAfterTheDoorKnewNoBundles) {
  auto core = make(source::Door{fake.door_template()});
  test_support::LogCapture logs;
  core->door_without_bundles();
  EXPECT_FALSE(core->door_bundles());
  EXPECT_NE(logs.text().find("the hosted door knows no bundles (an older hosted service); pages read each part alone "
                             "for 600 s"),
            std::string::npos);
  clock->advance(seconds(599));
  EXPECT_FALSE(core->door_bundles());
  // The second report comes at 599 seconds, so the period now ends at 1199. The check at 1198
  // would fail if the time still ran from the first report.
  core->door_without_bundles();  // starts the period again
  clock->advance(seconds(599));
  EXPECT_FALSE(core->door_bundles());
  clock->advance(seconds(1));
  EXPECT_TRUE(core->door_bundles());
}

TEST_F(CoreTest, ADoorReadStartsOnlyWithADoorAndASlug) {
  clients::Viewer with_slug = member();
  // Each half of the test lacks one thing: the desktop core gets a viewer with a slug but has no
  // door form, and the door core gets a viewer without a slug.
  with_slug.door_org = "acme";
  auto desktop = make(source::Desktop{source::desktop_ports(), std::nullopt});
  EXPECT_EQ(desktop->read_sessions_beside(with_slug, uuid(MEMBER_MAC)), nullptr);
  auto door = make(source::Door{fake.door_template()});
  EXPECT_EQ(door->read_sessions_beside(member(), uuid(MEMBER_MAC)), nullptr);
  // A refused start leaves no entry behind, so it cannot block a later read that has all it needs.
  EXPECT_EQ(desktop->door_lists->size() + door->door_lists->size(), 0u);
  EXPECT_EQ(fake.count(PlatformCall::door_sessions), 0u);
}

TEST_F(CoreTest, OneDoorReadPerViewerAndMachineStandsForTenSeconds) {
  auto core = make(source::Desktop{source::desktop_ports(), fake.door_template()});
  clients::Viewer viewer = member();
  viewer.door_org = "acme";
  auto gate = fake.hold();
  fake.push(PlatformCall::door_sessions,
            PlatformAnswer::held(gate, PlatformAnswer::json(200, R"({"total":0,"sessions":[]})")));
  // The caller gets the cell at once and the answer is put into it later. Null means that no new
  // read was started.
  auto cell = core->read_sessions_beside(viewer, uuid(MEMBER_MAC));
  ASSERT_NE(cell, nullptr);
  ASSERT_TRUE(eventually([&] { return fake.in_flight() == 1; }));
  // The read is still open on the platform, and its entry already stops a second one for the same
  // viewer and machine.
  EXPECT_EQ(core->read_sessions_beside(viewer, uuid(MEMBER_MAC)), nullptr);
  // The Sessions pane finds the read under the same key and slug.
  auto entry = core->door_lists->get(key_of(viewer, MEMBER_MAC), clock->now());
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->slug, "acme");
  // The table holds the very cell that was returned, so the page and the pane wait for one answer.
  EXPECT_EQ(entry->cell, cell);
  gate->release();
  ASSERT_TRUE(eventually([&] { return cell->value().has_value(); }));
  // Filled once: a later fill (the pane's) is dropped.
  EXPECT_FALSE(cell->fill(std::unexpected(tessaline_ui_contract::PortError::config("late"))));
  // The ten seconds count from the start of the read, and the clock stood still while the answer
  // was held. At nine the entry still stands; at ten a new read may begin.
  clock->advance(seconds(9));
  EXPECT_EQ(core->read_sessions_beside(viewer, uuid(MEMBER_MAC)), nullptr);
  clock->advance(seconds(1));
  EXPECT_NE(core->read_sessions_beside(viewer, uuid(MEMBER_MAC)), nullptr);
  ASSERT_TRUE(eventually([&] { return fake.count(PlatformCall::door_sessions) == 2; }));
  // A forget drops the credential's door reads at once.
  core->forget_person(MEMBER_TOKEN);
  EXPECT_EQ(core->door_lists->size(), 0u);
  // The clock has not moved since the second read began, so this start is possible only because
  // the forget removed its entry.
  EXPECT_NE(core->read_sessions_beside(viewer, uuid(MEMBER_MAC)), nullptr);
}

}  // namespace
