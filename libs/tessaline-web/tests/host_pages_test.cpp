// The page-module table: which row a page path goes to (first match in
// table order), whether it is a whole page there, the rows' fixed fields,
// the query flags of the Sessions page the app draws itself, and how the
// module routers answer before any handler runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host_run.hpp"
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/finishing/moved.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "page_rows.hpp"
#include "test_support/scripted_port.hpp"

namespace {

namespace pages = tessaline_web::pages;
namespace contract = tessaline_ui_contract;

// Gives a path's position in PAGES by pointer subtraction, which holds only because page_for
// returns a pointer to an element of that table, not to a copy. A path without a row gives
// nullopt, so row 0 stays distinct from "no row".
std::optional<std::size_t> row_of(std::string_view path) {
  const auto* page = page_rows::page_for(path);
  if (page == nullptr) return std::nullopt;
  return static_cast<std::size_t>(page - pages::PAGES.data());
}

constexpr std::optional<std::size_t> NONE = std::nullopt;

// Rows are named by position, so inserting or moving a row in PAGES shifts the numbers here as
// well as the fixed indexes in later tests, such as PAGES[12]. whole defaults to false and is not
// compared for a path without a row.
struct PathCase {
  std::string path;
  std::optional<std::size_t> row;
  bool whole = false;
};

// Several paths resemble more than one row's addresses, and the expected numbers record which row
// wins. "sessions/c1/_account" goes to row 0 though it looks like a session tail,
// "sessions/_create" goes to row 14 and "sessions/_cleanup" to row 27, while another underscore
// name such as "sessions/_x" stays with row 10. A closing "/" can change the row too:
// "sessions/c1/subagents/a1" is row 8, and with the slash it is row 9.
TEST(PageTable, PathToRowAndWholePage) {
  const std::vector<PathCase> cases = {
      // The page root and the observe list belong to the Sessions overview.
      {"", 14, true},
      {"observe", 14, false},
      {"observe/s1", 24, true},
      {"observe/s1/", NONE},
      {"observe/", NONE},
      // Accounts, and the account picker of a session: a path no route has
      // belongs to no row.
      {"accounts", 0, true},
      {"accounts/", NONE},
      {"accounts/_card/a", 0, false},
      {"sessions/c1/_account", 0, false},
      {"sessions/c1/permissions/r1/_account", NONE},
      {"sessions/c1/permissions/a/b/_account", NONE},
      {"sessions/_account", 10, false},
      {"Accounts", NONE},
      {"tags", 1, true},
      {"tags/", NONE},
      {"completions", 2, false},
      {"__ping", 3, false},
      {"__blank", 3, false},
      {"api/commands", 3, false},
      {"keyboard-shortcuts", 3, false},
      {"sessions/_rows", 4, false},
      {"sessions/c1/cache-window", 4, false},
      {"sessions/c1/seen", 4, false},
      {"sessions/c1/info", 5, true},
      {"sessions/c1/changes", 6, true},
      {"sessions/c1/recap", 7, false},
      {"sessions/c1/prompts", 7, false},
      {"settings/recap/_save", 7, false},
      {"sessions/c1/activity", 8, false},
      {"sessions/c1/subagents/a1", 8, false},
      {"sessions/c1/subagents/a1/", 9, true},
      {"sessions/c1/subagents/a1/events/e1/full", 9, false},
      {"sessions/c1/subagents/a1/events/e1/image", 9, false},
      {"sessions/c1/subagents/a1/events/e1", NONE},
      {"sessions/c1/subagents//", NONE},
      // The session row: one segment, or one of its tails; the literal
      // addresses of other rows win over its channel.
      {"sessions/c1", 10, false},
      {"sessions/c1/", NONE},
      {"sessions/_x", 10, false},
      {"sessions/_cleanup", 27, true},
      {"sessions/_create", 14, false},
      {"sessions/_create_controls", 14, false},
      {"sessions/_discover", 14, false},
      {"sessions/_adopt", 14, false},
      {"sessions/_adopt_form", 14, false},
      {"sessions/c1/fork", 10, true},
      {"sessions/c1/settings", 10, true},
      {"sessions/c1/tags", 10, true},
      {"sessions/c1/permissions", 10, false},
      {"sessions/c1/permissions/", NONE},
      {"sessions/c1/permissions/r1", 10, false},
      {"sessions/c1/permissions/r1/more", NONE},
      {"sessions/c1/settings/_save", 10, false},
      {"sessions/_x/_pin", 10, false},
      {"sessions/c1/_rename", 10, false},
      {"sessions/c1/_context", 10, false},
      {"sessions//fork", NONE},
      {"sessions", 14, false},
      {"sessions/", 14, false},
      {"sessions//", NONE},
      {"preferences/enter-key", 11, false},
      {"preferences/cache-alert", 11, false},
      {"theme", 12, false},
      {"flows", 13, true},
      {"flows/", NONE},
      {"flows/f1", 13, true},
      {"flows/f1/edit", 13, true},
      {"flows/f1/runs/r1", 13, true},
      {"flows/f1/runs/r1/__results", 13, false},
      {"flows/f1/_api/api/flows", 13, false},
      {"agents", 15, true},
      {"agents/a1", 15, true},
      {"agents/a1/", NONE},
      {"agents/_create", 15, false},
      {"agents/_create/", NONE},
      {"agents/a1/_update", 15, false},
      {"agents/a1/_delete", 15, false},
      {"agents/_create/_update", 15, false},
      {"agents/_create/_delete", 15, false},
      {"agents/a1/x", NONE},
      {"settings", 16, true},
      {"settings/_save", 16, false},
      {"settings/features/_save", 16, false},
      {"settings/", NONE},
      {"sessions/c1/chat", 17, true},
      {"sessions/c1/focus", 17, true},
      {"sessions/c1/copy", 17, false},
      {"sessions/c1/_prompt", 18, false},
      {"sessions/c1/_interrupt", 18, false},
      {"sessions/c1/sleep_after", 18, false},
      {"sessions/c1/_queued/q1/_cancel", 18, false},
      {"sessions/c1/events/e1/full", 19, false},
      {"sessions/c1/events/e1/image", 19, false},
      {"sessions/c1/views", 20, false},
      {"sessions/c1/clean", 20, false},
      {"sessions/c1/clean/history", 20, false},
      {"sessions/c1/raw", 20, false},
      {"sessions/c1/events", 20, false},
      {"sessions/c1/events/history", 20, false},
      {"sessions/c1/history", NONE},
      {"sessions/c1/clean/", NONE},
      {"sessions//raw", NONE},
      {"sessions/c1/voice", 21, true},
      {"api/sessions/c1/prompt", 21, false},
      {"api/voices", 22, false},
      {"api/audio/synthesize", 23, false},
      {"schedules", 25, true},
      {"schedules/", NONE},
      {"schedules/s1", NONE},
      {"schedules/_create", 25, false},
      {"schedules/_preview", 25, false},
      {"schedules/s1/runs", 25, true},
      {"schedules/_create/runs", 25, true},
      {"schedules/s1/_trigger", 25, false},
      {"schedules/s1/_toggle", 25, false},
      {"schedules/s1/_delete", 25, false},
      {"schedules/s1/_row", 25, false},
      {"subscriptions", 26, true},
      {"subscriptions/_add", 26, false},
      {"subscriptions/_remove/x", 26, false},
      {"subscriptions/_remove/", NONE},
      {"sessions/_cleanup/list", 27, false},
      {"sessions/_cleanup/archive", 27, false},
      {"sessions/_cleanup/restore", 27, false},
      {"sessions/_cleanup/delete", 27, false},
      {"sessions/_cleanup/other", NONE},
      {"static/app.js", NONE},
      {"/", NONE},
  };
  for (const auto& c : cases) {
    const auto row = row_of(c.path);
    EXPECT_EQ(row, c.row) << '"' << c.path << '"';
    // Whole-page is compared only on the right row. This keeps *row from being read when empty and
    // avoids a second failure that would only follow from the first.
    if (row && row == c.row) {
      EXPECT_EQ(page_rows::whole_page(pages::PAGES[*row], c.path), c.whole) << '"' << c.path << '"';
    }
  }
}

TEST(PageTable, OneRouterTakesEveryRowsRoutesAndFindsThemByMethod) {
  // The mount's router takes every route of every row, none of them twice,
  // and answers a request's row and route as it routes it: by path, then by
  // method (HEAD by GET), a path that only other methods serve naming its
  // first route, an encoded "/" kept inside its segment.
  const pages::PageRouter table(pages::PAGES);
  // GoogleTest evaluates the streamed message only when the expectation fails, so front() is
  // called only when ok() is false; it relies on a failed router having at least one problem to
  // name.
  EXPECT_TRUE(table.router().ok()) << table.router().problems().front();
  struct Case {
    std::string method;
    std::string target;
    std::string row;    // empty: no route
    std::string route;  // the route's method and path
    std::string channel = "";
  };
  // Segments are split before they are decoded: "no%2Fsuch" is one segment and yields channel
  // "no/such", while the plain "/sessions/no/such" has two and finds no route. "%FF" decodes to a
  // byte that is not valid UTF-8, and that path finds no route either. PUT has no route of its own
  // on the chat path, so the path's GET route is named.
  const std::vector<Case> cases = {
      {"GET", "/sessions/c1/_rename", "session", "GET /sessions/{channel}/_rename", "c1"},
      {"POST", "/sessions/c1/_rename", "session", "POST /sessions/{channel}/_rename", "c1"},
      {"HEAD", "/sessions/c1/chat", "chat_view", "GET /sessions/{channel}/chat", "c1"},
      {"PUT", "/sessions/c1/chat", "chat_view", "GET /sessions/{channel}/chat", "c1"},
      {"GET", "/sessions/no%2Fsuch", "session", "GET /sessions/{channel}", "no/such"},
      {"DELETE", "/flows/f/_api/anything/else", "flows", "any /flows/{id}/_api/{*rest}"},
      {"GET", "/sessions/_cleanup/list", "cleanup", "GET /sessions/_cleanup/list"},
      {"GET", "/sessions/no/such", "", ""},
      {"GET", "/sessions/%FF/chat", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto found = table.find(c.method, c.target);
    // Ends the test on a mismatch, because found.page and found.route are read below; a case that
    // expects no route leaves at the continue.
    ASSERT_EQ(found.page != nullptr, !c.row.empty());
    if (found.page == nullptr) continue;
    EXPECT_EQ(found.page->name, c.row);
    EXPECT_EQ(std::string(found.route->method) + " " + std::string(found.route->path), c.route);
    // A route without a {channel} segment, such as the flows or cleanup one, has no such param.
    // That is compared as an empty string, the default of Case::channel.
    const auto channel = std::ranges::find(found.params, std::string_view("channel"), &net::Request::Param::name);
    EXPECT_EQ(channel == found.params.end() ? std::string() : channel->value, c.channel);
  }
}

TEST(PageTable, TheMountReadsAPageAddressAsItsRouterRoutesIt) {
  // The machine and the page below it, each as sent; an encoded "/" stays
  // inside its segment; the query is no part of the address.
  const pages::Mount mount("/tessalines", {}, pages::PAGES);
  struct Case {
    std::string path;
    std::optional<std::string> machine;  // none: no page address
    std::string page = "";
  };
  // Unlike the params of PageRouter::find, both parts stay encoded as sent: "m%2F1" is not turned
  // into "m/1". The slash after the machine is required, so "/tessalines/m1/" has an empty page
  // while "/tessalines/m1" is no page address. A query or fragment is cut off, the prefix must end
  // at a segment border ("/tessalinesx" fails), and a "%FF" in the page refuses the whole address.
  const std::vector<Case> cases = {
      {"/tessalines/m1/sessions/c1/chat", "m1", "sessions/c1/chat"},
      {"/tessalines/m1/sessions/no%2Fsuch?x=%2F", "m1", "sessions/no%2Fsuch"},
      {"/tessalines/m%2F1/sessions", "m%2F1", "sessions"},
      {"/tessalines/m1/", "m1", ""},
      {"/tessalines/m1/sessions/c1/chat/", "m1", "sessions/c1/chat/"},
      {"/tessalines/m1/a%20b#frag", "m1", "a%20b"},
      {"/tessalines/m1", std::nullopt},
      {"/tessalines/", std::nullopt},
      {"/tessalines", std::nullopt},
      {"/tessalinesx/m1/sessions", std::nullopt},
      {"/other/m1/sessions", std::nullopt},
      {"/tessalines/m1/sessions/%FF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto address = mount.address(c.path);
    ASSERT_EQ(address.has_value(), c.machine.has_value());
    if (!address) continue;
    EXPECT_EQ(address->machine, *c.machine);
    EXPECT_EQ(address->page, c.page);
  }
  // A default-built Mount was given neither a base path nor rows, so even a well-formed address is
  // not one of its own.
  EXPECT_FALSE(pages::Mount().address("/tessalines/m1/sessions"));
}

TEST(PageTable, FixedFieldsOfTheRows) {
  std::set<std::string_view> names;
  for (const auto& page : pages::PAGES) names.insert(page.name);
  // names is an ordered set, so the comparison holds only if inventory returns the names sorted
  // and without repeats.
  const auto moved = tessaline_web::finishing::inventory(tessaline_web::finishing::MOVED_PAGES);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), moved);

  // These lists fill in table order, so the expected lists below pin the order of the rows as well
  // as their names.
  std::vector<std::string_view> gated, cookied, kept, bootstrapped;
  for (const auto& page : pages::PAGES) {
    if (page.gate) gated.push_back(page.name);
    if (!page.cookies.empty()) cookied.push_back(page.name);
    // A row whose every route keeps its answers and answers a failure met
    // before it runs as plain text.
    const auto routes = page.routes();
    // all_of is true for an empty range, so the check for routes comes first; otherwise a row with
    // no routes would be counted as keeping its answers.
    if (!routes.empty() &&
        std::ranges::all_of(routes, [](const pages::Route& r) { return r.own == pages::Own::text; })) {
      kept.push_back(page.name);
    }
    // A route whose early failures are the family's JSON names a row that
    // makes that JSON.
    for (const auto& route : routes) {
      if (route.own == pages::Own::json) {
        EXPECT_NE(page.own_failure, nullptr) << page.name << " " << route.path;
      }
    }
    if (page.bootstrap) bootstrapped.push_back(page.name);
  }
  EXPECT_EQ(gated, std::vector<std::string_view>{"accounts"});
  // The gate carries two texts for one refusal, human and agent, and both are compared word for
  // word, so a change of wording in the table must be made here too.
  EXPECT_EQ(pages::PAGES[0].gate->capability, "admin");
  EXPECT_EQ(pages::PAGES[0].gate->human, "Only admins of this org can see Accounts. Ask an admin if you need it.");
  EXPECT_EQ(pages::PAGES[0].gate->agent,
            "admin_required; cause: missing capability admin; fix: ask an org admin for Accounts access");
  EXPECT_EQ(cookied, std::vector<std::string_view>{"theme"});
  EXPECT_EQ(pages::PAGES[12].cookies.front(), "__wq8_theme");
  EXPECT_EQ(kept, std::vector<std::string_view>{"prefs"});
  // Sixteen rows have bootstrap set, as many as the rows that PathToRowAndWholePage expects to
  // have at least one whole page. Rows without a whole page in that test, such as theme or rail,
  // are absent.
  EXPECT_EQ(bootstrapped,
            (std::vector<std::string_view>{"accounts",
                                           "tags",
                                           "session_info",
                                           "changes",
                                           "subagents",
                                           "session",
                                           "flows",
                                           "registry",
                                           "agents",
                                           "settings",
                                           "chat_view",
                                           "voice",
                                           "observe",
                                           "schedules",
                                           "subscriptions",
                                           "cleanup"}));
  // Operation lists: their lengths, and the rows whose lists are special.
  const std::vector<std::size_t> lengths = {9, 3, 2, 2,  3, 10, 9, 5, 3, 8, 18, 2,  1, 18,
                                            8, 7, 7, 12, 9, 3,  0, 8, 1, 1, 5,  11, 4, 7};
  // lengths has one number per row, in table order: row 13 has eighteen operations and row 20 has
  // none. A row added to PAGES needs its number at the same position, because lengths[i] is read
  // for every i below PAGE_COUNT.
  for (std::size_t i = 0; i < pages::PAGE_COUNT; ++i) {
    EXPECT_EQ(pages::PAGES[i].ops.size(), lengths[i]) << pages::PAGES[i].name;
  }
  // front() is the first operation of the list, so the order within ops counts here, not only its
  // length.
  EXPECT_EQ(contract::name(pages::PAGES[22].ops.front()), "voice/voices.read");
  EXPECT_EQ(contract::name(pages::PAGES[26].ops.front()), "prefs.read");
  EXPECT_EQ(pages::PAGES[2].title, "Accounts");
  EXPECT_EQ(pages::PAGES[16].title, "Global settings");
  EXPECT_EQ(pages::PAGES[3].section, "");
}

// ---------------------------------------------------------------------------
// Module routers

struct Ask {
  // Picks the one row whose router gets the request. The path is not matched against the table, so
  // a case can send a row any address and see how that row alone answers it.
  std::size_t row;
  std::string method;
  std::string target;
  // nullopt sends no content-type header at all, which the schedule create post must refuse just
  // as it refuses a wrong type.
  std::optional<std::string> content_type = std::nullopt;
  std::string body = "";
};

net::Response ask(const Ask& a) {
  // Rows drawn in full already (the chat page) talk to a machine that
  // offers nothing.
  static boost::asio::io_context idle;
  // Clock and port are new for each request, so nothing one case asked of the machine is seen by
  // the next. The port is given no answers, which is why the tests built on this helper can tell
  // that a handler ran but not what it would draw from real data.
  auto clock = std::make_shared<runtime::ManualClock>();
  auto port = std::make_shared<test_support::ScriptedPort>(idle.get_executor(), clock);
  auto router = page_rows::router_of(pages::PAGES[a.row], port, tessaline_ui::request::Frame{}, clock);
  net::Request request(a.method, a.target);
  if (a.content_type) request.headers().add("content-type", *a.content_type);
  request.set_body(net::Body(a.body));
  return host_test::run(router.call(std::move(request)));
}

TEST(PagePathTests, TheSessionModulesPaths) {
  // The `_`-rule keeps the sessions list's own addresses away, a bare
  // session never ends in "/", and "permissions/" needs a request id.
  struct Case {
    std::string_view path;
    bool session;
  };
  // false covers two outcomes: another row takes the path, as with "sessions/abc/info" (row 5) and
  // "sessions/" (row 14), or no row does, as with "sessions/abc/" and "sessions//fork".
  // "sessions/a b/tags" shows that a channel may hold a space.
  const std::vector<Case> cases = {
      {"sessions/abc", true},
      {"sessions/abc/", false},
      {"sessions/_create", false},
      {"sessions/_x/_pin", true},
      {"sessions/abc/permissions", true},
      {"sessions/abc/permissions/", false},
      {"sessions/abc/permissions/r1", true},
      {"sessions/abc/settings/_save", true},
      {"sessions/abc/info", false},
      {"sessions/abc/chat", false},
      {"sessions/abc/fork/", false},
      {"sessions//fork", false},
      {"sessions/", false},
      {"session", false},
      {"sessions/a b/tags", true},
  };
  for (const auto& c : cases) {
    const auto* page = page_rows::page_for(c.path);
    EXPECT_EQ(page != nullptr && page->name == "session", c.session) << c.path;
  }
}

TEST(ModuleRouters, RefusalsBeforeAnyHandler) {
  struct Case {
    Ask ask;
    std::uint16_t status;
    std::string allow;  // Allow for 405
  };
  // The module's own handler ran (the machine offers nothing, so it answers
  // its own refusal).
  constexpr std::uint16_t RAN = 0;
  const std::string form = "application/x-www-form-urlencoded";
  // The Allow text is compared exactly, order included. HEAD is listed wherever GET is, so a path
  // with GET and POST gives "GET,HEAD,POST". A name that is special in one place is an ordinary id
  // in another: "/schedules/_preview/runs" reaches the runs handler. A charset parameter after the
  // form type is accepted, while a missing type is refused like a wrong one. "%ZZ" is no valid
  // escape, so that address is 400 and not 404.
  const std::vector<Case> cases = {
      {{25, "GET", "/schedules/_create"}, 405, "POST"},
      {{25, "POST", "/schedules/s1/runs"}, 405, "GET,HEAD"},
      {{25, "GET", "/schedules/_preview/runs"}, RAN, ""},
      {{25, "GET", "/schedules/_preview"}, RAN, ""},
      {{25, "POST", "/schedules/_create", "application/json", "{}"}, 415, ""},
      {{25, "POST", "/schedules/_create", std::nullopt, "a=1"}, 415, ""},
      {{25, "POST", "/schedules/_create", form + "; charset=utf-8", "a=1"}, RAN, ""},
      {{25, "POST", "/schedules/s1/_trigger?x=1"}, RAN, ""},
      // The add post reads its own JSON body: anything else is its 400.
      {{26, "POST", "/subscriptions/_add"}, 400, ""},
      {{26, "POST", "/subscriptions/_add", form, "a=1"}, 400, ""},
      {{26, "GET", "/subscriptions/_add"}, 405, "POST"},
      {{26, "POST", "/subscriptions/_remove/x"}, RAN, ""},
      {{26, "GET", "/subscriptions"}, RAN, ""},
      {{27, "POST", "/sessions/_cleanup/archive", "text/plain", "x"}, 400, ""},  // no channel named
      {{27, "GET", "/sessions/_cleanup/delete"}, 405, "POST"},
      {{17, "POST", "/sessions/c1/copy"}, 405, "GET,HEAD"},
      {{15, "GET", "/agents/_create"}, 405, "POST"},
      {{15, "POST", "/agents/a1"}, 405, "GET,HEAD"},
      {{15, "GET", "/agents/a1/"}, 404, ""},
      {{15, "GET", "/agents/_create/"}, 404, ""},
      {{16, "GET", "/settings/features/_save"}, 405, "POST"},
      {{16, "POST", "/settings/_save", "application/json", "{}"}, 415, ""},
      {{14, "GET", "/observe?anything=1"}, 303, ""},
      {{14, "GET", "/sessions/_adopt_form?id=x"}, RAN, ""},
      {{12, "GET", "/theme"}, 405, "POST"},
      {{11, "GET", "/preferences/enter-key"}, 405, "POST"},
      {{10, "GET", "/sessions/c1/settings"}, RAN, ""},
      {{10, "PUT", "/sessions/c1/_rename"}, 405, "GET,HEAD,POST"},
      {{13, "GET", "/flows/f/runs/r/__results"}, RAN, ""},
      {{13, "POST", "/flows/f/_api/api/flows/x"}, 405, "GET,HEAD,PUT"},
      {{13, "GET", "/flows/f/runs/r/extra/more"}, 404, ""},
      {{17, "GET", "/sessions/%ZZ/chat"}, 400, ""},
      {{20, "GET", "/sessions/c1/clean/history"}, 307, ""},
      {{22, "GET", "/api/voices"}, RAN, ""},
      {{1, "GET", "/tags"}, RAN, ""},
      {{3, "GET", "/api/commands?channel=a&channel=b"}, 400, ""},
      {{3, "HEAD", "/__ping"}, RAN, ""},
  };
  for (const auto& c : cases) {
    const auto answer = ask(c.ask);
    const auto what = c.ask.method + " " + c.ask.target;
    // RAN is a marker, not a status to compare. What a handler answers depends on a machine that
    // offers nothing, so only the three refusals named here are ruled out, and then the case ends.
    if (c.status == RAN) {
      EXPECT_FALSE(answer.status() == 400 || answer.status() == 405 || answer.status() == 415) << what;
      continue;
    }
    EXPECT_EQ(answer.status(), c.status) << what;
    if (c.status == 405) {
      // A missing Allow header reads as an empty string, so it fails against the expected method
      // list and the remaining cases still run.
      EXPECT_EQ(answer.header("allow").value_or(""), c.allow) << what;
      EXPECT_TRUE(answer.body().empty()) << what;
    } else if (c.status == 404) {
      EXPECT_TRUE(answer.body().empty()) << what;
    }
  }
}

// Finds a row by name, so its callers do not depend on its position. An unknown name records a
// failure and returns 0, which lets the caller go on with row 0; the test is already marked as
// failed by then.
std::size_t row_index(std::string_view name) {
  for (std::size_t i = 0; i < pages::PAGES.size(); ++i)
    if (pages::PAGES[i].name == name) return i;
  ADD_FAILURE() << "no row " << name;
  return 0;
}

TEST(ModuleRouters, QueryAndFormRecordsAreReadBeforeTheHandler) {
  // A query that does not read into its record is 400, a form body 422, each
  // with a sentence naming the field; unknown fields are ignored, an absent
  // optional one is empty, a field given twice or a required one missing
  // refuses the request before its handler runs.
  struct Case {
    std::string row;
    std::string method;
    std::string target;
    std::string body;
    std::uint16_t status;
    std::string reason;  // the plain-text reason
  };
  // The module's own handler ran (the machine offers nothing, so it answers
  // its own refusal).
  constexpr std::uint16_t RAN = 0;
  // Number fields stop at the width of their type. For before, 18446744073709551616 is 2 to the
  // 64th, one past the largest unsigned 64-bit value, and is refused; for limit, 4294967295 is the
  // largest unsigned 32-bit value and runs, while 4294967296 is refused. "%2B12" decodes to "+12"
  // and reads as a number; "-1" and an empty value do not. Present but empty is enough for a
  // required text field such as id or message. Which repeats matter depends on the route: the
  // settings post takes return_to twice, the enter-key post refuses it.
  const std::vector<Case> cases = {
      {"registry", "GET", "/sessions/_adopt_form", "", 400, "The field \"id\" is missing.\n"},
      {"registry", "GET", "/sessions/_adopt_form?id=", "", RAN, ""},
      {"registry", "GET", "/sessions/_adopt_form?id=a&id=b", "", 400, "The field \"id\" is given twice.\n"},
      {"registry",
       "POST",
       "/sessions/_adopt",
       "claude_session_id=s&channel=a&channel=b",
       422,
       "The field \"channel\" is given twice.\n"},
      {"registry", "POST", "/sessions/_adopt", "channel=a", 422, "The field \"claude_session_id\" is missing.\n"},
      {"registry",
       "POST",
       "/sessions/_adopt",
       "claude_session_id=1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d&other=1&other=2",
       RAN,
       ""},
      {"registry", "GET", "/?sel=a&sel=b", "", 400, "The field \"sel\" is given twice.\n"},
      {"registry", "GET", "/?new=1&unknown=1&unknown=2", "", RAN, ""},
      {"registry",
       "GET",
       "/sessions/_create_controls?model=a&model=b",
       "",
       400,
       "The field \"model\" is given twice.\n"},
      {"registry", "POST", "/sessions/_create", "channel=c", 422, "The field \"project_dir\" is missing.\n"},
      {"registry", "POST", "/sessions/_create", "channel=c&project_dir=%2Ftmp", RAN, ""},
      {"completions", "GET", "/completions?channel=a&other=1", "", RAN, ""},
      {"completions", "GET", "/completions?channel=a&channel=a", "", 400, "The field \"channel\" is given twice.\n"},
      {"observe", "GET", "/observe/s1?before=12", "", RAN, ""},
      {"observe", "GET", "/observe/s1?before=%2B12", "", RAN, ""},
      {"observe", "GET", "/observe/s1?before=-1", "", 400, "The field \"before\" must be a whole number.\n"},
      {"observe", "GET", "/observe/s1?before=", "", 400, "The field \"before\" must be a whole number.\n"},
      {"observe",
       "GET",
       "/observe/s1?before=18446744073709551616",
       "",
       400,
       "The field \"before\" must be a whole number.\n"},
      {"schedules", "GET", "/schedules/s1/runs?limit=4294967295", "", RAN, ""},
      {"schedules",
       "GET",
       "/schedules/s1/runs?limit=4294967296",
       "",
       400,
       "The field \"limit\" must be a whole number.\n"},
      {"schedules",
       "GET",
       "/schedules/_preview?cron_expr=a&cron_expr=b",
       "",
       400,
       "The field \"cron_expr\" is given twice.\n"},
      {"schedules", "POST", "/schedules/_create", "name=a&name=b", 422, "The field \"name\" is given twice.\n"},
      {"schedules", "POST", "/schedules/_create", "", RAN, ""},
      {"schedules", "POST", "/schedules/s1/_trigger?limit=x&limit=y", "", RAN, ""},
      {"cleanup",
       "GET",
       "/sessions/_cleanup/list?q=a&q=b",
       "",
       400,
       "Failed to deserialize query string: duplicate field `q`"},
      {"agents", "POST", "/agents/a1/_update", "tools=x&tools=y", 422, "The field \"tools\" is given twice.\n"},
      {"settings", "POST", "/settings/_save", "model=a&model=b", 422, "The field \"model\" is given twice.\n"},
      {"settings", "POST", "/settings/features/_save", "f=1&f=2", RAN, ""},
      {"settings", "POST", "/settings/_save", "model=a&return_to=x&return_to=y", RAN, ""},
      {"rail", "GET", "/sessions/_rows?show=a&show=b", "", 400, "The field \"show\" is given twice.\n"},
      {"prefs",
       "POST",
       "/preferences/enter-key",
       "enter_key=mod&return_to=%2F&return_to=%2F",
       422,
       "The field \"return_to\" is given twice.\n"},
      {"prefs",
       "POST",
       "/preferences/enter-key",
       "other=1",
       400,
       "That Enter-key choice is not one this page offers. Pick one of the three and try again.\n\nunknown enter_key "
       "\"\": send enter_key=enter, enter_key=mod or enter_key=alt"},
      {"prefs",
       "POST",
       "/preferences/cache-alert",
       "cache_alert=on&cache_alert=off",
       422,
       "The field \"cache_alert\" is given twice.\n"},
      {"accounts",
       "POST",
       "/sessions/c1/_account",
       "account=a&account=b",
       422,
       "The field \"account\" is given twice.\n"},
      {"accounts", "POST", "/sessions/c1/_account", "account=a&confirm=1", RAN, ""},
      {"accounts", "GET", "/accounts/_card/a%20b", "", RAN, ""},
      {"accounts", "GET", "/sessions/c1/_account", "", RAN, ""},
      {"composer_bar", "POST", "/sessions/c1/_prompt", "model=m", 422, "The field \"message\" is missing.\n"},
      {"composer_bar", "POST", "/sessions/c1/_prompt", "message=", RAN, ""},
      {"composer_bar", "POST", "/sessions/c1/sleep_after", "", 422, "The field \"sleep_after\" is missing.\n"},
      {"clean_view", "GET", "/sessions/c1/events/e1/full?part=text&preview=255", "", RAN, ""},
      // The preview flag is the handler's to read (a number or true/false).
      {"clean_view",
       "GET",
       "/sessions/c1/events/e1/full?part=text&preview=256",
       "",
       400,
       "Failed to deserialize query string: preview: invalid digit found in string"},
      {"clean_view", "GET", "/sessions/c1/events/e1/full?block=1", "", 400, "The field \"part\" is missing.\n"},
      {"clean_view", "GET", "/sessions/c1/events/e1/image?block=0", "", 400, "The field \"item\" is missing.\n"},
      {"clean_view",
       "GET",
       "/sessions/c1/events/e1/image?block=0&item=x",
       "",
       400,
       "The field \"item\" must be a whole number.\n"},
      {"clean_view", "GET", "/sessions/c1/events/e1/image?block=0&item=2", "", RAN, ""},
      {"recap", "POST", "/settings/recap/_save", "recaps=on&recaps=off", 422, "The field \"recaps\" is given twice.\n"},
      {"recap", "POST", "/settings/recap/_save", "recaps=on&other=1&other=2", RAN, ""},
  };
  const std::string form = "application/x-www-form-urlencoded";
  for (const auto& c : cases) {
    // Only a POST gets the form content type; the GET cases are sent without one and with an empty
    // body.
    const auto answer =
        ask({row_index(c.row), c.method, c.target, c.method == "POST" ? std::optional(form) : std::nullopt, c.body});
    const auto what = c.method + " " + c.target + " " + c.body;
    if (c.status == RAN) {
      // 422 is ruled out here as well, since it is how a form that does not fit its record is
      // refused; another status counts as the handler's answer.
      EXPECT_FALSE(answer.status() == 400 || answer.status() == 415 || answer.status() == 422) << what;
      continue;
    }
    // Reasons are compared to the last byte. The sentences that begin with "The field" end in a
    // newline, while those that begin with "Failed to deserialize query string" do not.
    EXPECT_EQ(answer.status(), c.status) << what;
    EXPECT_EQ(answer.body(), c.reason) << what;
    EXPECT_EQ(answer.header("content-type").value_or(""), "text/plain; charset=utf-8") << what;
  }
}

TEST(ModuleRouters, TheRecapAndEventPartRowsRunTheirOwnHandlers) {
  // Rows 7 and 19 hold handlers that are built: behind the table's refusals
  // they answer from the machine.
  namespace sessions = contract::ops::sessions;
  using contract::Op;
  boost::asio::io_context idle;
  auto clock = std::make_shared<runtime::ManualClock>();
  // Unlike ask(), this test keeps one port for all its calls, since it checks afterwards which
  // requests got through to the machine.
  auto port = std::make_shared<test_support::ScriptedPort>(idle.get_executor(), clock);
  port->on<Op::RecapSettingsWrite>().answer(sessions::RecapSettings{true});
  port->on<Op::SessionsPrompts>().answer(
      *json::from_text<sessions::SessionPrompts>(R"({"channel":"c 1","prompts":["one","two"]})"));
  // The scripted answers are used in the order given: the GET below takes the first, with two
  // prompts, and the HEAD the second. HEAD asks the machine as GET does, so it needs an answer of
  // its own.
  port->on<Op::SessionsPrompts>().answer(
      *json::from_text<sessions::SessionPrompts>(R"({"channel":"c 1","prompts":["one"]})"));
  const std::string form = "application/x-www-form-urlencoded";
  // Builds a new router for each call around the shared port, so the calls are independent of each
  // other while the recorded requests add up.
  auto call = [&](std::size_t row,
                  std::string method,
                  std::string target,
                  std::optional<std::string> type = {},
                  std::string body = "") {
    auto router = page_rows::router_of(pages::PAGES[row], port, tessaline_ui::request::Frame{}, clock);
    net::Request request(method, target);
    if (type) request.headers().add("content-type", *type);
    request.set_body(net::Body(body));
    return host_test::run(router.call(std::move(request)));
  };
  const auto recap = row_index("recap");
  const auto saved = call(recap, "POST", "/settings/recap/_save", form, "recaps=on&x=1");
  EXPECT_EQ(saved.status(), 200);
  EXPECT_NE(saved.body().find("Recaps are on."), std::string::npos) << saved.body();
  // Three refusals in a row, for a wrong content type, a repeated field and a wrong method. The
  // count of one write below proves that none of them reached the machine.
  EXPECT_EQ(call(recap, "POST", "/settings/recap/_save", "application/json", R"({"recaps":"on"})").status(), 415);
  EXPECT_EQ(call(recap, "POST", "/settings/recap/_save", form, "recaps=on&recaps=on").status(), 422);
  EXPECT_EQ(call(recap, "GET", "/settings/recap/_save").status(), 405);
  ASSERT_EQ(port->requests<Op::RecapSettingsWrite>().size(), 1u);
  EXPECT_TRUE(port->requests<Op::RecapSettingsWrite>()[0].enabled);

  const auto prompts = call(recap, "GET", "/sessions/c%201/prompts");
  EXPECT_EQ(prompts.status(), 200);
  // The body is the bare prompts array; the channel in the machine's answer is left out.
  EXPECT_EQ(prompts.body(), R"(["one","two"])");
  const auto head = call(recap, "HEAD", "/sessions/c%201/prompts");
  EXPECT_EQ(head.status(), 200);
  // HEAD has the status of the GET but sends no body, and the count of two below shows that the
  // machine was still asked.
  EXPECT_TRUE(head.body().empty());
  ASSERT_EQ(port->requests<Op::SessionsPrompts>().size(), 2u);
  // The "%20" of the address must reach the machine decoded, as "c 1".
  EXPECT_EQ(port->requests<Op::SessionsPrompts>()[0].channel, "c 1");

  const auto clean = row_index("clean_view");
  // No answer is scripted for this read, so what is checked is the request it makes, not the page
  // it returns.
  const auto full = call(clean, "GET", "/sessions/c1/events/e1/full?part=text&block=2");
  EXPECT_EQ(call(clean, "GET", "/sessions/c1/events/e1/full?block=2").status(), 400);
  EXPECT_EQ(call(clean, "POST", "/sessions/c1/events/e1/image").status(), 405);
  // Only the first of the three calls above may show up here: the 400 for the missing part and the
  // 405 for the POST must both end before the port.
  const auto reads = port->requests<Op::SessionsEventFull>();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].channel, "c1");
  EXPECT_EQ(reads[0].event_id, "e1");
  EXPECT_EQ(reads[0].part, "text");
  // block arrives as a number, read from the query text "2".
  EXPECT_EQ(reads[0].block, 2u);
}

// The preview flag of both full-event routes, through each row's whole
// router (the table's query record, then the handler): the words a link
// writes and the numbers a page writes reach the machine as the flag.
TEST(ModuleRouters, TheFullEventRoutesPassThePreviewFlagToTheMachine) {
  using contract::Op;
  // Among these values only "true" and "1" set the flag; "false", "0", a missing flag and another
  // number such as 2 leave it off. The words are case-sensitive, so "True" is refused, as is
  // "yes". 256 is refused because it is past 255, the largest value that fits an unsigned byte,
  // and not because it is neither 0 nor 1.
  const struct {
    const char* query;
    std::optional<bool> preview;  // none: refused with 400 before the machine
  } cases[] = {
      {"part=text&preview=true", true},
      {"part=text&preview=false", false},
      {"part=text&preview=1", true},
      {"part=text&preview=0", false},
      {"part=text", false},
      {"part=text&preview=2", false},
      {"part=text&preview=256", std::nullopt},
      {"part=text&preview=True", std::nullopt},
      {"part=text&preview=yes", std::nullopt},
  };
  // The paths end in "?" so that a query can be appended directly. subagent tells which
  // operation's recorded requests to read, since the two rows ask the machine by different
  // operations.
  const struct {
    const char* row;
    const char* path;
    bool subagent;
  } routes[] = {
      {"clean_view", "/sessions/c1/events/e1/full?", false},
      {"subagents", "/sessions/c1/subagents/a1/events/e1/full?", true},
  };
  for (const auto& route : routes) {
    for (const auto& c : cases) {
      const std::string target = std::string(route.path) + c.query;
      SCOPED_TRACE(target);
      // A fresh port for each pair of route and query keeps the expected count at one request; on
      // a shared port the earlier reads would add up.
      boost::asio::io_context idle;
      auto clock = std::make_shared<runtime::ManualClock>();
      auto port = std::make_shared<test_support::ScriptedPort>(idle.get_executor(), clock);
      // The row the host picks for the path, which must be the one named.
      const std::string_view path = std::string_view(route.path).substr(1, std::string_view(route.path).size() - 2);
      // page_for takes a path without its leading "/" and without a query, which is why the first
      // and last characters of route.path were cut: the first route becomes
      // "sessions/c1/events/e1/full".
      const pages::Page* page = page_rows::page_for(path);
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->name, route.row);
      auto router = page_rows::router_of(*page, port, tessaline_ui::request::Frame{}, clock);
      const auto answer = host_test::run(router.call(net::Request("GET", target)));
      // The checks below read only preview and part, which both operations have, so one set of
      // expectations serves both routes as long as the two lists share a type.
      const auto reads =
          route.subagent ? port->requests<Op::SubagentEventFull>() : port->requests<Op::SessionsEventFull>();
      if (!c.preview) {
        // A refused flag must stop before the machine, so the 400 alone is not enough: no request
        // may have been recorded either.
        EXPECT_EQ(answer.status(), 400);
        EXPECT_TRUE(reads.empty());
        continue;
      }
      ASSERT_EQ(reads.size(), 1u) << answer.status() << " " << answer.body();
      EXPECT_EQ(reads[0].preview, c.preview);
      EXPECT_EQ(reads[0].part, "text");
    }
  }
}

// One port lasts through the whole test, so the order of the parts matters: first the refusals,
// which must leave it untouched, then calls that ask it without a scripted answer, then calls with
// one. An answer scripted earlier could be used up by a call that is meant to find none.
TEST(ModuleRouters, TheFlowsRowRunsItsPagesBehindTheTable) {
  // The flow pages, the run pages and the editor's API answer their own
  // routes (the API's bodies refused before the machine is asked); every
  // other editor address is the editor's own 501 object.
  using contract::Op;
  namespace flows = contract::ops::flows;
  boost::asio::io_context idle;
  auto clock = std::make_shared<runtime::ManualClock>();
  auto port = std::make_shared<test_support::ScriptedPort>(idle.get_executor(), clock);
  const auto row = row_index("flows");
  auto call = [&](std::string method, std::string target, std::optional<std::string> type = {}, std::string body = "") {
    tessaline_ui::request::Frame frame;
    // Gives the pages the machine's address as their link base, which the Location check at the
    // end of the test depends on.
    frame.base = tessaline_ui::base::LinkBase::constant("/tessalines/m1");
    auto router = page_rows::router_of(pages::PAGES[row], port, frame, clock);
    net::Request request(method, target);
    if (type) request.headers().add("content-type", *type);
    request.set_body(net::Body(body));
    return host_test::run(router.call(std::move(request)));
  };
  // Compared as the whole body, byte for byte, so a change to this sentence in the editor's answer
  // needs one here too.
  const std::string not_here =
      R"({"error":"This part of the flow editor is not available on Morvane yet. Open this flow on the machine itself to use it."})";
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    std::string method;
    std::string target;
    std::optional<std::string> type;
    std::string body;
    std::uint16_t status;
    std::string allow_or_body;  // Allow for 405, the exact body for 501
  };
  // Three answers below _api must be kept apart: a served path with a method it lacks is 405, a
  // path the host does not serve is 501 for GET, POST, PATCH and DELETE alike, and _api with
  // nothing after it, with or without the slash, is 404. For bodies, a wrong type is 415, "[" is
  // incomplete JSON and gives 400, and a missing or repeated name is 422.
  const std::vector<Case> cases = {
      {"POST", "/flows/x/_api/api/flows", {}, "", 405, "GET,HEAD"},
      {"GET", "/flows/x/_api/", {}, "", 404, ""},
      {"GET", "/flows/x/_api", {}, "", 404, ""},
      {"GET", "/flows/x/_api/api/nothing", {}, "", 501, not_here},
      {"DELETE", "/flows/x/_api/whatever/else", {}, "", 501, not_here},
      {"PATCH", "/flows/f/_api/x/y", {}, "", 501, not_here},
      {"POST", "/flows/f/_api/api/flow-todos/more", {}, "", 501, not_here},
      {"GET", "/flows/x/_api/api/flow-runs/r/stream", {}, "", 501, not_here},
      {"GET", "/flows/x/_api/api/flows/t/events", {}, "", 501, not_here},
      {"PUT", "/flows", {}, "", 405, "GET,HEAD"},
      {"GET", "/flows/x/_run", {}, "", 405, "POST"},
      {"PUT", "/flows/f/_api/api/flows/a", "text/plain", "{}", 415, ""},
      {"POST", "/flows/f/_api/api/flows/a/run", "application/json", "[", 400, ""},
      {"POST", "/flows/new", "application/json", "{}", 415, ""},
      {"POST", "/flows/new", form, "description=d", 422, ""},
      {"POST", "/flows/new", form, "name=a&name=b", 422, ""},
      {"GET", "/flows/%ZZ", {}, "", 400, ""},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.method, c.target, c.type, c.body);
    const auto what = c.method + " " + c.target;
    EXPECT_EQ(answer.status(), c.status) << what;
    if (c.status == 405) {
      EXPECT_EQ(answer.header("allow").value_or(""), c.allow_or_body) << what;
    } else if (c.status == 404) {
      EXPECT_TRUE(answer.body().empty()) << what;
    } else if (c.status == 501 && c.allow_or_body.starts_with("{")) {
      EXPECT_EQ(answer.body(), c.allow_or_body) << what;
      EXPECT_EQ(answer.header("content-type").value_or(""), "application/json") << what;
    }
  }
  // Has to stand before the first call that may ask the machine, since the port keeps the requests
  // it has seen. None of the cases above may have caused one.
  EXPECT_TRUE(port->calls().empty());

  // The run pages are drawn by their handlers: each asks the machine (which
  // offers nothing here) instead of answering the host's refusal.
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/flows/f/_run"},
                                                        {"GET", "/flows/f/runs/r"},
                                                        {"GET", "/flows/f/runs/r/__results"},
                                                        {"POST", "/flows/f/runs/r/_abort"}}) {
    // Earlier turns of this loop have left their calls on the port, so growth is measured from the
    // count just before this request and not from zero.
    const auto before = port->calls().size();
    const auto answer = call(method, target);
    EXPECT_GT(port->calls().size(), before) << method << " " << target;
  }

  // A failed preference read: the refused page, drawn without preferences.
  port->on<Op::FlowsList>().answer(flows::FlowsList{std::vector<flows::FlowListRow>{}});
  // The flow list is scripted to succeed and only the preference read fails, so the 503 below must
  // come from that read.
  port->on<Op::PrefsRead>().fail(contract::PortError::offline());
  const auto refused = call("GET", "/flows");
  EXPECT_EQ(refused.status(), 503);
  EXPECT_NE(refused.body().find(contract::PortError::offline().lines.human), std::string::npos);
  // With no preferences read, the page marks the enter key as "unknown" and does not present a
  // default as if it were the stored choice.
  EXPECT_NE(refused.body().find(R"(<meta name="tessaline-enter-key" content="unknown">)"), std::string::npos);

  // The pages are timed on the host's clock, and their links stay under the
  // machine's pages.
  port->on<Op::PrefsRead>().answer(contract::ops::slice::Prefs{});
  port->on<Op::FlowsList>().answer(flows::FlowsList{std::vector<flows::FlowListRow>{}});
  contract::ops::machine::MachineMutation created;
  // The "/" in the id makes the redirect show its encoding: it must become "%2F", or the address
  // would gain a segment and lead to another path.
  created.id = "f/2";
  port->on<Op::FlowsCreate>().answer(created);
  const auto made = call("POST", "/flows/new", form, "name=Deploy");
  // After a 303 the browser fetches the new address with GET, so reloading the edit page does not
  // post the form again.
  EXPECT_EQ(made.status(), 303);
  EXPECT_EQ(made.header("location").value_or(""), "/tessalines/m1/flows/f%2F2/edit");
  EXPECT_EQ(port->requests<Op::FlowsCreate>().at(0).name, "Deploy");
}

// Checks the row choice and the row's router against each other: row_of names the row that claims
// a path, then ask sends the path to that row alone. A path that is claimed but has no route shows
// up as a 404.
TEST(ModuleRouters, EveryPathARowAcceptsHasItsRoute) {
  // A path a row's test accepts reaches a route of that row's router (only
  // its method may be wrong), except the agent address with its closing "/".
  const std::vector<std::string> paths = {"",
                                          "observe",
                                          "observe/s1",
                                          "accounts",
                                          "accounts/_usage",
                                          "tags",
                                          "completions",
                                          "__ping",
                                          "sessions/_rows",
                                          "sessions/c/seen",
                                          "sessions/c/info",
                                          "sessions/c/changes",
                                          "settings/recap/_save",
                                          "sessions/c/subagents/a",
                                          "sessions/c/subagents/a/",
                                          "sessions/c",
                                          "sessions/c/permissions/r",
                                          "preferences/cache-alert",
                                          "theme",
                                          "flows/f/edit",
                                          "agents/a",
                                          "settings/features/_save",
                                          "sessions/c/copy",
                                          "sessions/c/_queued/q/_cancel",
                                          "sessions/c/events/e/image",
                                          "sessions/c/raw",
                                          "api/sessions/c/prompt",
                                          "api/audio/synthesize",
                                          "schedules/s/_toggle",
                                          "subscriptions/_remove/x",
                                          "sessions/_cleanup/list"};
  for (const auto& path : paths) {
    const auto row = row_of(path);
    ASSERT_TRUE(row) << path;
    // Some routes take only GET and others only POST. Both are tried without noting which one
    // fits, since a wrong method gives 405 and only a 404 would mean that no route has the path.
    for (std::string method : {"GET", "POST"}) {
      // Table paths have no leading "/" but request targets do, so it is added here; the empty
      // path becomes "/". The form type goes with both methods, and a handler may still refuse the
      // empty body, which does not matter to the check below.
      const auto answer = ask({*row, method, "/" + path, "application/x-www-form-urlencoded", ""});
      EXPECT_NE(answer.status(), 404) << method << " /" << path;
    }
  }
}

}  // namespace
