// The page host through the whole signed-in router against the fake
// platform over loopback: the machines are relayed behind the
// organisation's hosted door. A session's chat page drawn from a stand-in
// machine; a silent machine's panel once the call's limit has run out on
// the manual clock (and its call given up); the update panel and the
// capabilities kept; pages this host does not draw; a post that meets a
// session renamed on its machine.

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "json/record.hpp"
#include "tessaline_ui/page_module.hpp"
#include "tessaline_ui/pages/registry/registry_module.hpp"
#include "tessaline_ui/pages/session/session_module.hpp"
#include "tessaline_web/host/draw.hpp"
#include "tessaline_web/finishing/machine_panel.hpp"
#include "tessaline_web/finishing/moved.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "page_rows.hpp"
#include "tessaline_web/security/security.hpp"
#include "test_support/fake_door.hpp"
#include "test_support/scripted_port.hpp"
#include "test_support/stand_in_data.hpp"
#include "test_support/stand_in_machine.hpp"

namespace {

using namespace host_fixture;
using std::chrono::seconds;
namespace contract = tessaline_ui_contract;

std::shared_ptr<test_support::StandInMachine> laptop(asio::any_io_executor executor,
                                                     std::shared_ptr<runtime::Clock> clock) {
  auto text = test_support::read_data_file(test_support::sample_data_folder() + "/machine-laptop.json");
  EXPECT_TRUE(text.has_value());
  auto seed = test_support::read_machine_seed(*text);
  EXPECT_TRUE(seed.has_value());
  return test_support::StandInMachine::create(std::move(executor), std::move(clock), std::move(*seed));
}

bool holds(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

// The page bundles the hosted door was sent.
std::size_t bundles(const test_support::FakePlatform& fake) {
  std::size_t n = 0;
  for (const auto& r : fake.requests(PlatformCall::door_relay)) n += r.target.ends_with("/ui-data/v1/_bundle") ? 1 : 0;
  return n;
}

TEST_F(HostTest, ASessionChatPageIsDrawnThroughEveryLayer) {
  fake.relay(MEMBER_MAC, laptop(executor(), clock));
  // The page asks the door for its first reads in one bundle. The bundle
  // is answered once every read in it is in, or at its wait: the stand-in
  // answers every read at once, so the page comes without the clock
  // moving, and its reads came in that one bundle.
  auto pending = start(signed_in.call(member_request("GET", page_of(MEMBER_MAC, "sessions/api-client/chat"))));
  auto page = test_support::take(pending);
  EXPECT_EQ(bundles(fake), 1u);
  ASSERT_EQ(page.status(), 200) << page.body();
  EXPECT_TRUE(page.header("content-type")->starts_with("text/html"));
  EXPECT_EQ(page.header("cache-control"), "no-store");
  EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
  EXPECT_FALSE(page.header("x-tessaline-domain-answer").has_value());
  EXPECT_FALSE(page.header("content-length").has_value());
  // The page's bootstrap runs under the policy's nonce.
  const auto policy = std::string(*page.header("content-security-policy"));
  const auto nonce = tessaline_web::security::answer_nonce(policy);
  ASSERT_TRUE(nonce.has_value()) << policy;
  EXPECT_TRUE(holds(page.body(), "nonce=\"" + *nonce + "\"")) << page.body().substr(0, 400);
  // Drawn from the machine: the session's own project shows; no secret does.
  EXPECT_TRUE(holds(page.body(), "<title>api-client \u00b7 Mia's Mac \u00b7 chat \u00b7 Tessaline</title>"));
  EXPECT_TRUE(holds(page.body(), "Showing turns 1\u20131 of 1"));
  EXPECT_FALSE(holds(page.body(), MEMBER_TOKEN));
  EXPECT_FALSE(holds(page.body(), std::string(64, 'l')));
  EXPECT_EQ(trail->take().size(), 15u);
  EXPECT_TRUE(eventually([&] { return fake.in_flight() == 0; }));
}

// The drawing steps before the module runs, one row each: the drawing
// budget, the reach failures by kind (the door's access answer decides the
// kind), the module's capability gate, and whether the chat page starts
// its bundle. Drawn straight, without the router's layers.
TEST_F(HostTest, EachDrawingStepBeforeTheModuleAnswersInItsOwnWay) {
  namespace finishing = tessaline_web::finishing;
  fake.relay(MEMBER_MAC, laptop(executor(), clock));
  auto viewer = member();
  viewer.door_org = "acme";
  // Another machine's drawing budget, spent beforehand.
  const auto spent = viewer.key.without_scopes().for_machine(uuid(COLLEAGUE_MAC));
  while (!core->live_budget.take_wait(spent)) {
  }
  struct Row {
    std::string name;
    std::string machine;
    std::string path;
    std::optional<PlatformAnswer> door_access;
    bool tunnel;  // drawn by a hosted core of the tunnel source
    std::uint16_t status;
    std::string shows;
    std::size_t bundles;  // page bundles sent for the row
  };
  const std::vector<Row> rows = {
      {"the drawing budget is spent", COLLEAGUE_MAC, "sessions/c/chat", std::nullopt, false, 429, "", 0},
      {"the door is offline",
       MEMBER_MAC,
       "sessions/api-client/chat",
       test_support::door_bodies::error_answer(503, "offline", "The door is down."),
       false,
       503,
       "",
       0},
      {"the door is slow",
       MEMBER_MAC,
       "sessions/api-client/chat",
       test_support::door_bodies::error_answer(504, "slow", "The door is slow."),
       false,
       504,
       "",
       0},
      {"the door's answer cannot be used",
       MEMBER_MAC,
       "sessions/api-client/chat",
       test_support::door_bodies::error_answer(500, "broken", "The door broke."),
       false,
       503,
       std::string(tessaline_web::finishing::LOOKUP_AGENT),
       0},
      {"the door does not know the machine",
       MEMBER_MAC,
       "sessions/api-client/chat",
       test_support::door_bodies::error_answer(404, "not_found", "No such machine."),
       false,
       404,
       "Machine not found.",
       0},
      {"a module gated on a capability the pass lacks",
       MEMBER_MAC,
       "accounts",
       std::nullopt,
       true,
       403,
       "Only admins of this org can see Accounts. Ask an admin if you need it.",
       0},
      {"the chat page starts its bundle", MEMBER_MAC, "sessions/api-client/chat", std::nullopt, false, 200, "", 1},
      {"a chat page with a query starts none",
       MEMBER_MAC,
       "sessions/api-client/chat?n=5",
       std::nullopt,
       false,
       200,
       "",
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.door_access) fake.push(PlatformCall::door_access, *row.door_access);
    auto drawing = core;
    if (row.tunnel) {
      tessaline_web::core::Config c;
      c.mount = "/tessalines";
      c.auth_base = fake.auth_base();
      // The route lookup's own credential, as the registry model knows it.
      c.link_secret = "route-service-credential";
      c.tunnel_domain = "tunnels.tessaline.invalid";
      tessaline_web::core::CoreRuntime r;
      r.executor = executor();
      r.clock = clock;
      r.listeners = std::make_shared<NoListeners>();
      r.variable = [](const char*) -> std::optional<std::string> { return std::nullopt; };
      auto made = HostedCore::with_source(
          c, tessaline_web::session_objects::SessionObjects::without_store(clock), tessaline_web::source::Tunnel{}, r);
      ASSERT_TRUE(made.has_value());
      drawing = *made;
    }
    const auto question = row.path.find('?');
    const std::string page_path = row.path.substr(0, question);
    net::Request request("GET", page_of(row.machine, row.path));
    const auto before = bundles(fake);
    const auto answer = run(tessaline_web::host::draw(
        drawing,
        row.machine,
        page_path,
        viewer,
        tessaline_web::pages::Mount{"/tessalines", finishing::MOVED_PAGES, tessaline_web::pages::PAGES},
        std::move(request)));
    EXPECT_EQ(answer.status(), row.status) << answer.body().substr(0, 600);
    EXPECT_TRUE(holds(answer.body(), row.shows)) << answer.body().substr(0, 600);
    EXPECT_EQ(bundles(fake) - before, row.bundles);
    EXPECT_FALSE(holds(answer.body(), MEMBER_TOKEN));
  }
  EXPECT_TRUE(eventually([&] { return fake.in_flight() == 0; }));
}

TEST_F(HostTest, TheRowNotTheModulesNameSaysHowAPageIsDrawn) {
  // The host takes the first row of the mount's table that serves the path
  // and frames the page as that row says: the chat row under another name
  // (moved under that name) still starts its page bundle, and the same row
  // without a bundle starts none.
  namespace finishing = tessaline_web::finishing;
  namespace pages = tessaline_web::pages;
  fake.relay(MEMBER_MAC, laptop(executor(), clock));
  auto viewer = member();
  viewer.door_org = "acme";
  auto chat_row = [](std::array<pages::Page, pages::PAGE_COUNT>& table) -> pages::Page& {
    return *std::ranges::find_if(table, [](const pages::Page& p) { return p.bundle != nullptr; });
  };
  auto renamed = pages::PAGES;
  chat_row(renamed).name = "chat_elsewhere";
  auto unbundled = pages::PAGES;
  chat_row(unbundled).bundle = nullptr;
  const std::string moved_renamed = std::string(finishing::MOVED_PAGES) + "\nchat_elsewhere\n";
  struct Row {
    std::string name;
    const std::array<pages::Page, pages::PAGE_COUNT>* table;
    std::string_view moved;
    std::size_t bundles;
  };
  const std::vector<Row> rows = {
      {"the table as it is", &pages::PAGES, finishing::MOVED_PAGES, 1},
      {"the chat row under another name", &renamed, moved_renamed, 1},
      {"the chat row without its bundle", &unbundled, finishing::MOVED_PAGES, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = bundles(fake);
    net::Request request("GET", page_of(MEMBER_MAC, "sessions/api-client/chat"));
    const auto answer = run(tessaline_web::host::draw(core,
                                                      MEMBER_MAC,
                                                      "sessions/api-client/chat",
                                                      viewer,
                                                      tessaline_web::pages::Mount{"/tessalines", row.moved, *row.table},
                                                      std::move(request)));
    EXPECT_EQ(answer.status(), 200) << answer.body().substr(0, 600);
    EXPECT_EQ(bundles(fake) - before, row.bundles);
  }
  EXPECT_TRUE(eventually([&] { return fake.in_flight() == 0; }));
}

TEST_F(HostTest, ASilentMachineGetsTheSlowPanelOnceItsCallRunsOut) {
  // The machine never answers: its capabilities call waits out its own
  // 15-second limit on the manual clock, then the page is the slow panel,
  // which retries by itself, and the call is given up.
  fake.push(PlatformCall::door_relay, PlatformAnswer::no_answer());
  const auto before = fake.requests(PlatformCall::door_relay).size();
  auto pending = start(signed_in.call(member_request("GET", page_of(MEMBER_MAC, "sessions/_rows"))));
  ASSERT_TRUE(eventually([&] { return fake.requests(PlatformCall::door_relay).size() > before; }));
  EXPECT_EQ(fake.in_flight(), 1u);
  clock->advance(seconds(14));
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock->advance(seconds(1));
  auto panel = pending.get();
  EXPECT_EQ(panel.status(), 504);
  EXPECT_TRUE(holds(panel.body(), "<span data-hosted-retry hidden></span>"));
  EXPECT_EQ(panel.header("x-vantry-fault"), "downstream");
  EXPECT_TRUE(eventually([&] { return fake.in_flight() == 0; }));
}

TEST_F(HostTest, AMachineWithoutTheModulesOperationsAsksForAnUpdateAndKeepsItsCapabilities) {
  auto port = std::make_shared<test_support::ScriptedPort>(executor(), clock);
  contract::ops::slice::Capabilities caps;
  caps.contract_major = 1;
  caps.ops = std::vector<std::string>{"capabilities", "prefs.read"};
  caps.daemon_version = "0.9.0";
  port->on<contract::Op::Capabilities>().answer(caps);
  fake.relay(MEMBER_MAC, port);
  for (int round = 0; round < 2; ++round) {
    auto panel = get(page_of(MEMBER_MAC, "sessions/_rows"));
    EXPECT_EQ(panel.status(), 426) << round;
    EXPECT_TRUE(holds(panel.body(), "This machine runs Tessaline 0.9.0.")) << round;
  }
  // The second page took the capabilities from the cache.
  EXPECT_EQ(port->calls().size(), 1u);
}

TEST_F(HostTest, PagesThisHostDoesNotDraw) {
  // Not a UUID: 404 before anything else.
  auto missing = get("/tessalines/m1/tags");
  EXPECT_EQ(missing.status(), 404);
  EXPECT_TRUE(fake.requests(PlatformCall::machine_get).empty());

  auto sessions = get(page_of(MEMBER_MAC, "sessions/?x=1"));
  EXPECT_EQ(sessions.status(), 303);
  EXPECT_EQ(sessions.header("location"), "/tessalines/" + std::string(MEMBER_MAC) + "/?x=1");

  auto elsewhere = get(page_of(MEMBER_MAC, "nothere/x"));
  EXPECT_EQ(elsewhere.status(), 404);
  EXPECT_TRUE(holds(elsewhere.body(), "Not on Morvane yet"));
  EXPECT_EQ(elsewhere.header("cache-control"), "no-store");

  // A machine the registry does not know for this viewer.
  auto outside = get(page_of(OUTSIDE_MAC, "nothere/x"));
  EXPECT_EQ(outside.status(), 404);
  EXPECT_FALSE(holds(outside.body(), "Not on Morvane yet"));
}

TEST_F(HostTest, APathIsRoutedThroughTheHostAsItsFamilyRoutesIt) {
  // The host asks the mount's router for the route and runs the request
  // through it, so every address, an encoded "/" in a session's name among
  // them, answers through the host as the family's own routes answer it.
  fake.relay(MEMBER_MAC, laptop(executor(), clock));
  tessaline_ui::request::Frame frame;
  frame.base = *tessaline_ui::base::LinkBase::make("/tessalines/" + std::string(MEMBER_MAC));
  const auto family =
      tessaline_ui::page_module::router_over(tessaline_ui::pages::session::MODULE, {nullptr, frame, nullptr});
  struct Row {
    std::string path;
    std::string location;
  };
  const std::string chat = "/tessalines/" + std::string(MEMBER_MAC) + "/sessions/";
  const std::vector<Row> rows = {
      {"sessions/nosuch", chat + "nosuch/chat#latest"},
      {"sessions/no%2Fsuch", chat + "no%2Fsuch/chat#latest"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto through_host = get(page_of(MEMBER_MAC, row.path));
    const auto through_family = run(family.call(net::Request("GET", "/" + row.path)));
    EXPECT_EQ(through_host.status(), 307) << through_host.body().substr(0, 300);
    EXPECT_EQ(through_host.header("location").value_or(""), row.location);
    EXPECT_EQ(through_family.status(), through_host.status());
    EXPECT_EQ(through_family.header("location"), through_host.header("location"));
  }
}

TEST_F(HostTest, TheSessionsPagesOldAddressGoesToTheMachinesRoot) {
  // The old address of the Sessions page is a route of its family: every
  // method on it goes to the machine's root with its query, without asking
  // the machine (none answers here), whether this host draws that family or
  // not; the family served alone answers the same.
  namespace finishing = tessaline_web::finishing;
  std::string without_registry(finishing::MOVED_PAGES);
  const auto line = without_registry.find("\nregistry\n");
  ASSERT_NE(line, std::string::npos);
  without_registry.erase(line, std::string("\nregistry").size());
  const std::string root = "/tessalines/" + std::string(MEMBER_MAC) + "/";
  tessaline_ui::request::Frame frame;
  frame.base = *tessaline_ui::base::LinkBase::make("/tessalines/" + std::string(MEMBER_MAC));
  const auto family =
      tessaline_ui::page_module::router_over(tessaline_ui::pages::registry::MODULE, {nullptr, frame, nullptr});
  struct Row {
    std::string name;
    std::string method;
    std::string path;
    std::string query;
    std::string_view moved;
    std::string location;
  };
  const std::vector<Row> rows = {
      {"a plain GET", "GET", "sessions", "", finishing::MOVED_PAGES, root},
      {"with its slash and a query", "GET", "sessions/", "x=1&y=%2F", finishing::MOVED_PAGES, root + "?x=1&y=%2F"},
      {"a POST", "POST", "sessions", "", finishing::MOVED_PAGES, root},
      {"the family not drawn here", "GET", "sessions", "x=1", without_registry, root + "?x=1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string query = row.query.empty() ? "" : "?" + row.query;
    net::Request request(row.method, page_of(MEMBER_MAC, row.path) + query);
    const auto answer = run(
        tessaline_web::host::draw(core,
                                  MEMBER_MAC,
                                  row.path,
                                  member(),
                                  tessaline_web::pages::Mount{"/tessalines", row.moved, tessaline_web::pages::PAGES},
                                  std::move(request)));
    EXPECT_EQ(answer.status(), 303) << answer.body().substr(0, 300);
    EXPECT_EQ(answer.header("location").value_or(""), row.location);
    const auto alone = run(family.call(net::Request(row.method, "/" + row.path + query)));
    EXPECT_EQ(alone.status(), 303);
    EXPECT_EQ(alone.header("location").value_or(""), row.location);
  }
  // A machine the registry does not know for this viewer is not sent on.
  net::Request outside("GET", page_of(OUTSIDE_MAC, "sessions"));
  const auto refused = run(tessaline_web::host::draw(
      core,
      OUTSIDE_MAC,
      "sessions",
      member(),
      tessaline_web::pages::Mount{"/tessalines", finishing::MOVED_PAGES, tessaline_web::pages::PAGES},
      std::move(outside)));
  EXPECT_EQ(refused.status(), 404);
  EXPECT_FALSE(refused.header("location").has_value());
}

TEST_F(HostTest, APrivateMachinesPanelNamesItsOwnerOnlyWithAMemberId) {
  // The viewer may remove the colleague's machine but not open it: the
  // panel names the owner from the machine list, and a name that comes
  // without a member id names nobody.
  struct Case {
    std::string name;
    std::string owner_fields;  // the JSON members of the listed machine
    tessaline_ui::states::Owner owner;
  };
  using tessaline_ui::states::Owner;
  const std::vector<Case> cases = {
      {"member id and name",
       R"("owner_member_id":"20000000-0000-4000-8000-000000000002","owner_name":"Cal Colleague",)",
       Owner::named("Cal Colleague")},
      {"name without a member id", R"("owner_name":"Cal Colleague",)", Owner::nobody()},
      {"member id without a name", R"("owner_member_id":"20000000-0000-4000-8000-000000000002",)", Owner::member()},
      {"member id and a blank name",
       R"("owner_member_id":"20000000-0000-4000-8000-000000000002","owner_name":" \t",)",
       Owner::member()},
      {"the viewer's credential in the name",
       R"("owner_member_id":"20000000-0000-4000-8000-000000000002","owner_name":"Cal )" + std::string(MEMBER_TOKEN) +
           R"(",)",
       Owner::named("Cal [redacted]")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.push(PlatformCall::machine_list,
              PlatformAnswer::json(200,
                                   R"({"instances":[{"id":")" + std::string(COLLEAGUE_MAC) + R"(","org_id":")" +
                                       std::string(ORG) + R"(","name":"Cal's Mac","viewer_can_open":false,)" +
                                       c.owner_fields + R"("visibility":"private"}]})"));
    auto panel = get(page_of(COLLEAGUE_MAC, "sessions/_rows"));
    EXPECT_EQ(panel.status(), 403);
    const auto sentence = Owner::sentence(c.owner);
    std::string escaped;
    for (char ch : sentence) escaped += ch == '\'' ? std::string("&#x27;") : std::string(1, ch);
    EXPECT_TRUE(holds(panel.body(), sentence) || holds(panel.body(), escaped)) << sentence << "\n" << panel.body();
    EXPECT_TRUE(holds(panel.body(), "private_machine; cause: morvane-auth GET"));
    EXPECT_FALSE(holds(panel.body(), MEMBER_TOKEN));
  }
}

// The routes whose every answer a page script reads as JSON answer a
// failure met before their module runs (the machine not reached, another
// member's private machine) in their own JSON, as the module answers a
// failed read; the pages beside them keep the host's panel. Drawn by a
// hosted core of the tunnel source, which draws every module itself, and
// whose tunnel address this computer cannot reach.
TEST_F(HostTest, TheJsonRoutesAnswerFailuresBeforeTheirModuleInTheirOwnJson) {
  namespace finishing = tessaline_web::finishing;
  struct Route {
    std::string method;
    std::string path;
    std::string body;
    // Where the person's sentence sits in the JSON; empty: the host's panel (HTML).
    std::vector<std::string> sentence_at;
  };
  const std::vector<Route> routes = {
      {"GET", "completions", "", {"error", "message"}},
      {"GET", "flows/f1/_api/api/flows", "", {"error"}},
      {"POST", "flows/f1/_api/api/flows/f1/run", "{}", {"error"}},
      {"GET", "api/voices", "", {"lines", "human"}},
      {"POST", "api/audio/synthesize", R"({"text":"hi"})", {"lines", "human"}},
      {"POST", "api/sessions/api-client/prompt", R"({"content":"hi"})", {"error", "message"}},
      {"GET", "sessions/api-client/voice", "", {}},
      {"GET", "flows/f1/runs/r1/__results", "", {}},
  };
  struct Failure {
    std::string name;
    std::string machine;
    std::function<void()> set_up;  // before each request
    std::string sentence;
    std::uint16_t status;  // of the panel
  };
  const std::vector<Failure> failures = {
      {"the machine is not reached", MEMBER_MAC, [] {}, contract::PortError::offline().lines.human, 503},
      {"another member's private machine",
       COLLEAGUE_MAC,
       [&] {
         fake.push(PlatformCall::machine_list,
                   PlatformAnswer::json(200,
                                        R"({"instances":[{"id":")" + std::string(COLLEAGUE_MAC) + R"(","org_id":")" +
                                            std::string(ORG) +
                                            R"(","name":"Cal's Mac","viewer_can_open":false,)"
                                            R"("owner_member_id":"20000000-0000-4000-8000-000000000002",)"
                                            R"("owner_name":"Cal","visibility":"private"}]})"));
       },
       tessaline_ui::states::Owner::sentence(tessaline_ui::states::Owner::named("Cal")),
       403},
  };
  tessaline_web::core::Config c;
  c.mount = "/tessalines";
  c.auth_base = fake.auth_base();
  c.link_secret = "route-service-credential";
  c.tunnel_domain = "tunnels.tessaline.invalid";
  tessaline_web::core::CoreRuntime r;
  r.executor = executor();
  r.clock = clock;
  r.listeners = std::make_shared<NoListeners>();
  r.variable = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  auto made = HostedCore::with_source(
      c, tessaline_web::session_objects::SessionObjects::without_store(clock), tessaline_web::source::Tunnel{}, r);
  ASSERT_TRUE(made.has_value());
  for (const auto& failure : failures) {
    for (const auto& route : routes) {
      SCOPED_TRACE(failure.name + ": " + route.method + " " + route.path);
      failure.set_up();
      net::Request request(route.method, page_of(failure.machine, route.path));
      if (!route.body.empty()) {
        request.headers().add("content-type", "application/json");
        request.set_body(net::Body(route.body));
      }
      const auto answer = run(tessaline_web::host::draw(
          *made,
          failure.machine,
          route.path,
          member(),
          tessaline_web::pages::Mount{"/tessalines", finishing::MOVED_PAGES, tessaline_web::pages::PAGES},
          std::move(request)));
      EXPECT_FALSE(answer.header("x-tessaline-domain-answer").has_value());
      EXPECT_FALSE(holds(answer.body(), MEMBER_TOKEN));
      if (route.sentence_at.empty()) {
        EXPECT_EQ(answer.status(), failure.status);
        EXPECT_TRUE(answer.header("content-type")->starts_with("text/html")) << *answer.header("content-type");
        continue;
      }
      EXPECT_EQ(answer.header("content-type"), "application/json") << answer.body().substr(0, 600);
      EXPECT_GE(answer.status(), 400);
      EXPECT_NE(answer.header("cache-control").value_or("").find("no-store"), std::string_view::npos);
      auto value = json::value_of_text(answer.body());
      ASSERT_TRUE(value && value->as_object() != nullptr) << answer.body().substr(0, 600);
      const json::Value* at = &*value;
      for (const auto& key : route.sentence_at) {
        at = at->as_object() != nullptr ? at->find(key) : nullptr;
        ASSERT_NE(at, nullptr) << key << " in " << answer.body();
      }
      ASSERT_NE(at->as_string(), nullptr) << answer.body();
      EXPECT_EQ(*at->as_string(), failure.sentence) << answer.body();
    }
  }
  // A machine whose operations do not cover the module's: the same panel
  // step, with the update asked for.
  for (const auto& route : routes) {
    SCOPED_TRACE("the machine lacks the module's operations: " + route.method + " " + route.path);
    const auto* page = page_rows::page_for(route.path);
    ASSERT_NE(page, nullptr);
    const auto found = page_rows::match_of(route.path);
    const finishing::RequestFacts facts{core, member(), "/tessalines", route.path, found.route, found.params};
    const net::Request request(route.method, page_of(MEMBER_MAC, route.path));
    const auto answer = run(finishing::machine_panel(contract::PortError::unknown_op(),
                                                     *page,
                                                     facts,
                                                     request,
                                                     tessaline_ui::request::Frame{},
                                                     std::nullopt,
                                                     true,
                                                     {}));
    if (route.sentence_at.empty()) {
      EXPECT_EQ(answer.status(), 426);
      EXPECT_TRUE(answer.header("content-type")->starts_with("text/html"));
      continue;
    }
    EXPECT_EQ(answer.header("content-type"), "application/json") << answer.body().substr(0, 600);
    EXPECT_NE(answer.body().find(contract::PortError::unknown_op().lines.human), std::string::npos) << answer.body();
  }
  EXPECT_TRUE(eventually([&] { return fake.in_flight() == 0; }));
}

}  // namespace

namespace {

bool shows(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

// A machine behind the hosted door: the pages the app does not draw itself
// are the door's own page, through every layer. (The machine's root, where
// the Sessions pane is drawn, is the machine home's route, not built yet.)
TEST_F(HostTest, TheDoorsOwnPageAnswersThePagesTheAppDoesNotDraw) {
  auto htmx = member_request("GET", page_of(MEMBER_MAC, "accounts"));
  htmx.headers().add("hx-request", "true");
  const auto empty = call(signed_in, std::move(htmx));
  EXPECT_EQ(empty.status(), 204);
  EXPECT_EQ(empty.body(), "");

  const auto elsewhere = get(page_of(MEMBER_MAC, "accounts"));
  EXPECT_EQ(elsewhere.status(), 200) << elsewhere.body();
  EXPECT_TRUE(shows(elsewhere.body(), "This page opens in your browser for now.")) << elsewhere.body();
  EXPECT_FALSE(shows(elsewhere.body(), MEMBER_TOKEN));
}

}  // namespace

namespace {

// The studio machine's session docs-for-api lives on as api-docs. A plain
// Pin post to the old name goes back to the page its form named, under the
// new name; an htmx post is told where to go rather than sent there, which
// htmx would follow itself and swap into the post's target. Neither is
// sent to the post's own address, which answers only posts.
TEST_F(HostTest, APostThatMeetsARenamedSessionLandsOnItsPageUnderTheNewName) {
  auto text = test_support::read_data_file(test_support::sample_data_folder() + "/machine-studio.json");
  ASSERT_TRUE(text.has_value());
  auto seed = test_support::read_machine_seed(*text);
  ASSERT_TRUE(seed.has_value());
  fake.relay(MEMBER_MAC, test_support::StandInMachine::create(executor(), clock, std::move(*seed)));
  const auto post = [&](std::string path, std::string form, bool htmx) {
    auto request = member_request("POST", page_of(MEMBER_MAC, path));
    request.headers().add("content-type", "application/x-www-form-urlencoded");
    if (htmx) request.headers().add("hx-request", "true");
    request.set_body(net::Body(std::move(form)));
    return call(signed_in, std::move(request));
  };
  const std::string old_tags = "%2Ftessalines%2F" + std::string(MEMBER_MAC) + "%2Fsessions%2Fdocs-for-api%2Ftags";
  const auto moved = post("sessions/docs-for-api/_pin", "pinned=1&back=" + old_tags, false);
  EXPECT_EQ(moved.status(), 303) << moved.body().substr(0, 600);
  EXPECT_EQ(moved.header("location"), page_of(MEMBER_MAC, "sessions/api-docs/tags"));
  const auto told = post("sessions/docs-for-api/_tags", "add=x", true);
  EXPECT_EQ(told.status(), 200) << told.body().substr(0, 600);
  EXPECT_EQ(told.header("hx-redirect"), page_of(MEMBER_MAC, "sessions/api-docs/chat"));
  EXPECT_FALSE(told.header("location").has_value());
  EXPECT_EQ(told.body(), "");
  EXPECT_TRUE(eventually([&] { return fake.in_flight() == 0; }));
}

}  // namespace
