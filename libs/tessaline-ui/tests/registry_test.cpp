// The Sessions page on a scripted machine: its two modes and the facts
// request the query makes, the overview's figures and recent rows, the
// discovery card, the form facts' gate, the per-harness keeping rule and the
// account radios' rewrite.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/query_impl.hpp"
#include "json/record.hpp"
#include "net/request.hpp"
#include "rail_fixtures.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/pages/registry/registry.hpp"
#include "tessaline_ui/pages/registry/registry_module.hpp"
#include "test_support/scripted_port.hpp"
#include "web_text/percent.hpp"

namespace registry_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace machine = contract::ops::machine;
namespace sessions = contract::ops::sessions;
namespace slice = contract::ops::slice;
namespace registry = tessaline_ui::pages::registry;
using contract::Op;
using contract::PortError;
using rail_fixtures::ago;
using rail_fixtures::facts_of_rows;
using rail_fixtures::in_render;
using tessaline_ui::Answer;
using test_support::ScriptedPort;

// Substring search on rendered markup is the main check of these tests, so an expected part must
// match byte for byte, attribute order and spacing included. An empty part is found in any text.
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
// The search resumes one character after the start of a match, not after its end, so overlapping
// matches count: "aa" occurs twice in "aaa". The tag fragments searched for here can't overlap
// themselves.
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Builds the members of a JSON object without the braces around them, with the channel doubling as
// the id. Nothing is escaped, so the arguments must already be valid inside JSON strings, and
// `more` must be whole members such as "needs_you":true with no leading comma.
std::string row(std::string_view channel, std::string_view status, std::string_view more = {}) {
  std::string out = "\"id\":\"" + std::string(channel) + "\",\"channel\":\"" + std::string(channel) +
                    "\",\"status\":\"" + std::string(status) + "\"";
  // The comma goes in only when something follows it; a trailing one would not be valid JSON.
  if (!more.empty()) out += "," + std::string(more);
  return out;
}

// Facts with every required fact present: two harnesses, three listed
// models in one group and one unlisted, two accounts, two folders.
std::string form_facts_json_text() {
  // The model "x-1" has neither label nor group, which makes it the unlisted one that later tests
  // select or refuse. No codex_accounts are given. The text "source":"recent"} is searched for and
  // replaced by the test of the form's ages, so changing it here means changing it there.
  return R"({
    "harness":"claude-code",
    "harnesses":[{"value":"claude-code","label":"Claude Code"},{"value":"codex","label":"Codex"}],
    "models":[{"id":"m1","label":"M one","group":"Claude"},{"id":"m2","group":"Claude"},
              {"id":"x-1"}],
    "default_model_label":"default","default_effort_label":"default",
    "efforts":["low","high"],"permission_modes":["default","acceptEdits","plan"],
    "accounts":[{"name":"work","label":"Work"},{"name":"home"}],
    "recent_project_dirs":["/srv/a"],
    "projects":[{"path":"/srv/app","name":"app","branch":"main","source":"recent"},
                {"path":"/srv/web","branch":"1a2b3c4"}],
    "project_roots":["/srv"]})";
}

// Parses the text anew on each call, so a test can reset or add fields on its own copy without
// touching another test. The result is dereferenced unchecked: the text above must stay parseable.
machine::NewSessionFacts form_facts_json() {
  return *json::from_text<machine::NewSessionFacts>(form_facts_json_text());
}

// Takes the same facts through the gate that the page uses, giving tests the checked type
// directly. It relies on the fixture being complete, which TheGateRefusesAnyMissingFact asserts.
registry::FormFacts form_facts() { return *registry::FormFacts::from_read(form_facts_json()); }

// Sets every field it is given, so a test can reset a single one afterwards and know that this gap
// alone caused a refusal. Only the name may be absent from the start.
sessions::DiscoveredRow discovered(std::string id, std::optional<std::string> name, std::string path, std::string at,
                                   bool managed, bool live) {
  sessions::DiscoveredRow row;
  row.session_id = std::move(id);
  row.session_name = std::move(name);
  row.project_path = std::move(path);
  row.last_modified = std::move(at);
  row.managed = managed;
  row.live = live;
  return row;
}

// Drives the page handlers without a network: a test scripts answers on `port`, calls page(),
// which reads the query and runs the coroutine on `io`, then inspects the answer and the calls the
// port recorded.
class RegistryPage : public ::testing::Test {
 protected:
  // Declared before `port`, whose initializer takes this context's executor; members are
  // initialized in declaration order, so moving it below would hand out an executor of an object
  // not yet built. The same holds for `clock`.
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  registry::PageState state;
  tessaline_ui::HeaderList plain;

  void SetUp() override {
    // The state holds its own shared pointer. A test that puts a new port in the fixture must
    // assign it here too, or the page would go on talking to the old one.
    state.port = port;
    // Links and redirects drawn by the page start with this base, which is why the observe test
    // expects an address under /m/ab.
    state.frame.base = *tessaline_ui::base::LinkBase::make("/m/ab");
  }

  // Runs a handler's coroutine to its end and returns its answer. A coroutine that throws, or is
  // still waiting once no handler is ready, leaves `answer` empty; the test is then marked failed
  // and gets a default Answer.
  template <class Awaitable>
  Answer run(Awaitable&& work) {
    std::optional<Answer> answer;
    asio::co_spawn(io, std::forward<Awaitable>(work), [&](std::exception_ptr e, Answer got) {
      if (!e) answer = std::move(got);
    });
    // An io_context that has run out of work is stopped, and a later poll would return at once.
    // Restarting first lets one test load several pages.
    io.restart();
    // poll runs the handlers that are ready and never blocks, so an operation that can't finish
    // shows up as a failed expectation and not as a hung test.
    io.poll();
    EXPECT_TRUE(answer);
    return answer.value_or(Answer{});
  }

  // Scripts the two reads made in both modes of the page, the preferences and the session summary,
  // with one busy session. Call it before page(); the facts request of the form is scripted
  // separately.
  void page_reads() {
    port->on<Op::PrefsRead>().answer(slice::Prefs{});
    port->on<Op::SessionsSummary>().answer(rail_fixtures::summary_of({row("one", "busy")}));
  }
  // The page of a query as its route reads it; a query it refuses answers
  // the refusal's status.
  Answer page(const std::string& query) {
    // The query goes through the real form reader, percent-decoding and refusal of repeated keys
    // included, so cases are written as a browser would send them.
    auto read = tessaline_ui::form_record::read_query<registry::RegistryQuery>(net::Request("GET", "/?" + query));
    if (!read) return Answer{read.error().status(), {}, {}};
    return run(registry::index(state, plain, "/m/ab/", std::move(*read)));
  }
};

// Each case checks three things that must agree: which heading is drawn, whether the discovery
// panel is there, and whether the form facts were requested, with which harness and source
// session.
TEST_F(RegistryPage, TheQueryChoosesTheModeAndTheFactsAsked) {
  struct Case {
    std::string query;
    bool form;
    // No harness key sends none, while a key with an empty, unknown or differently cased value
    // sends "claude-code". "morvane" is passed on although the fixture's facts don't list it, as
    // the choice is made before those facts are read.
    std::optional<std::string> harness;  // sent with the facts request
    std::optional<std::string> like;
  };
  // Only an empty value and exactly "0" leave the form closed; "00" opens it, so the value is
  // compared as text and not as a number. A `like` value is trimmed: "%20abc%20" is sent as "abc",
  // and two spaces count as no value.
  const std::vector<Case> cases = {
      {"", false, {}, {}},
      {"new=0", false, {}, {}},
      {"new=", false, {}, {}},
      {"new=1", true, {}, {}},
      {"new=yes", true, {}, {}},
      {"new=00", true, {}, {}},
      {"new=1&harness=claude", true, "claude-code", {}},
      {"new=1&harness=opencode", true, "claude-code", {}},
      {"new=1&harness=", true, "claude-code", {}},
      {"new=1&harness=Codex", true, "claude-code", {}},
      {"new=1&harness=morvane", true, "morvane", {}},
      {"new=1&harness=codex", true, "codex", {}},
      {"new=1&like=%20%20", true, {}, {}},
      {"new=1&like=%20abc%20", true, {}, "abc"},
  };
  for (const Case& c : cases) {
    // A new port per case makes the recorded requests belong to that case alone; with a shared one
    // the count below would grow from case to case.
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    state.port = port;
    page_reads();
    // The facts are scripted in form mode only, and the count below confirms that the overview
    // never asks for them.
    if (c.form) port->on<Op::SessionsCreateFacts>().answer(form_facts_json());
    const Answer answer = page(c.query);
    EXPECT_EQ(answer.status, 200) << c.query;
    EXPECT_EQ(has(answer.body, "<h1 class=\"detail__title vy-display\">New session</h1>"), c.form) << c.query;
    EXPECT_EQ(has(answer.body, "<div id=\"discover-panel\"></div>"), !c.form) << c.query;
    const auto asked = port->requests<Op::SessionsCreateFacts>();
    // An assertion and not an expectation, because the lines below index the first request and
    // must not run when there is none.
    ASSERT_EQ(asked.size(), c.form ? 1u : 0u) << c.query;
    if (c.form) {
      EXPECT_EQ(asked[0].harness, c.harness) << c.query;
      EXPECT_EQ(asked[0].like, c.like) << c.query;
    }
  }
}

// The picker's ages read the host's clock (the manual one here, at
// 2023-11-14T22:13:20Z), not the computer's.
TEST_F(RegistryPage, TheFormsAgesReadTheHostsClock) {
  // Without this the state would not carry the manual clock. The last use written below is
  // 22:12:20, 60 seconds before that clock's 22:13:20, hence "1 minute ago".
  state.clock = clock;
  page_reads();
  std::string facts = form_facts_json_text();
  const std::string recent = R"("source":"recent"})";
  // The marker must occur in the fixture text: std::string::replace throws out_of_range when find
  // returns npos.
  facts.replace(facts.find(recent), recent.size(), R"("source":"recent","last_used":"2023-11-14T22:12:20Z"})");
  port->on<Op::SessionsCreateFacts>().answer(*json::from_text<machine::NewSessionFacts>(facts));
  const Answer answer = page("new=1");
  ASSERT_EQ(answer.status, 200);
  EXPECT_TRUE(has(answer.body, "title=\"Last used 1 minute ago\"")) << answer.body;
}

// Three refusals in the order the page reaches them: the query, the preferences and summary reads,
// then the form facts. They share one port, so the check for no calls has to come first.
TEST_F(RegistryPage, RefusalsComeBeforeDrawing) {
  // A repeated key: 400 and no machine read.
  EXPECT_EQ(page("tag=a&tag=b").status, 400);
  // The refused query ends inside page() before the index handler is started, so even the
  // preferences are not read.
  EXPECT_TRUE(port->calls().empty());
  // Both reads failing: the preferences' error is the one shown.
  port->on<Op::PrefsRead>().fail(PortError::offline());
  // This read fails with a different error from the one above, so the status tells which of the
  // two was reported.
  port->on<Op::SessionsSummary>().fail(PortError::slow());
  EXPECT_EQ(page("").status, 503);
  // Facts without their harness: 403 with the form's missing-facts line.
  page_reads();
  // The two basic reads now succeed again, so the page gets as far as the facts. Only the harness
  // is taken out; the rest stays complete, which ties the refusal and its cause line to that one
  // field.
  auto facts = form_facts_json();
  facts.harness.reset();
  port->on<Op::SessionsCreateFacts>().answer(facts);
  const Answer missing = page("new=1");
  EXPECT_EQ(missing.status, 403);
  EXPECT_TRUE(has(missing.body, "missing_facts; cause: sessions/create_facts returned no harness"));
}

TEST_F(RegistryPage, ObserveSendsToTheDiscoveryList) {
  // Called directly and not through run(), since it returns a finished answer: a redirect built
  // from the link base alone, with no machine read. The find=1 in the address is for the overview
  // to open its discovery list.
  const Answer moved = registry::observe_list(state);
  EXPECT_EQ(moved.status, 303);
  EXPECT_EQ(moved.header("location"), "/m/ab/?find=1");
  EXPECT_TRUE(port->calls().empty());
}

// Places each session under one figure at most. Of the five rows below, "asks" waits, "runs" is
// busy, "idle" has the status "running" and counts as idle, "sleeps" is asleep and "shut" adds to
// nothing, which gives four figures of 1.
TEST(RegistryOverview, FiguresCountWhatDoesNotWait) {
  // No sessions: three muted zeros and the hint.
  const std::string empty = in_render([] { return registry::overview(facts_of_rows({}), false).str(); });
  // A zero is drawn with the muted class, so three matches mean that busy, idle and asleep are all
  // zero. The waiting figure is left out entirely when nothing waits, as the last check of this
  // block shows.
  EXPECT_EQ(count(empty, "overview__num overview__num--muted\">0<"), 3u);
  EXPECT_TRUE(has(empty, "<p class=\"overview__hint\">No sessions yet.</p>"));
  EXPECT_FALSE(has(empty, "overview__num--attention"));
  // A busy session that asks a question counts as waiting, not as busy; a
  // closed one counts nowhere.
  const auto facts = facts_of_rows({row("asks", "busy", R"("attention":"replied","ask":"?","ask_kind":"question")"),
                                    row("runs", "busy"),
                                    row("idle", "running"),
                                    row("sleeps", "sleeping"),
                                    row("shut", "closed")});
  // Passing true makes the discovery panel fetch its list as soon as it loads, the hx-get checked
  // below. The plain overview page draws the same div empty and without attributes.
  const std::string body = in_render([&] { return registry::overview(facts, true).str(); });
  // With a single waiting session the figure links straight to that session's page.
  EXPECT_TRUE(has(body,
                  "<a class=\"overview__stat\" href=\"/ui/sessions/asks\"><span class=\"overview__num "
                  "overview__num--attention\">1</span><span class=\"overview__label\">needs you</span></a>"));
  EXPECT_TRUE(has(body, "<span class=\"overview__num\">1</span><span class=\"overview__label\">busy</span>"));
  EXPECT_TRUE(has(body, "<span class=\"overview__num\">1</span><span class=\"overview__label\">idle</span>"));
  EXPECT_TRUE(has(body, "<span class=\"overview__num\">1</span><span class=\"overview__label\">asleep</span>"));
  EXPECT_TRUE(has(body,
                  "<div id=\"discover-panel\" hx-get=\"/ui/sessions/_discover\" hx-trigger=\"load\" "
                  "hx-swap=\"innerHTML show:top\"></div>"));
  EXPECT_TRUE(has(body, "Asks · "));
  EXPECT_TRUE(has(body, "<span class=\"rail-dot rail-dot--inturn\" aria-hidden=\"true\"></span>"));
}

// Pins which fact wins when a row carries several. A pending approval beats the busy status,
// background work beats an unread reply, and an unread reply changes the text but leaves the dot
// showing the plain status.
TEST(RegistryOverview, ActivityTextAndDotOfEachRow) {
  struct Case {
    std::string row;
    std::string activity;  // the text before " · "
    // Goes straight after "rail-dot--" in the class attribute, so it may bring a second class:
    // "idle rail-dot--background" gives class="rail-dot rail-dot--idle rail-dot--background".
    std::string dot;
  };
  // Counts take a singular or plural noun: 1 agent, 2 tasks. A kind that is absent is not
  // mentioned, so one task alone reads "Background (1 task)". A starting session reads as idle,
  // and a historical one as closed.
  const std::vector<Case> cases = {
      {row("a", "busy", R"("needs_you":true)"), "Wants approval", "attention"},
      {row("a", "running", R"("attention":"limit")"), "Hit a usage limit", "attention"},
      {row("a", "running", R"("attention":"error")"), "Stopped on an error", "attention"},
      {row("a", "running", R"("background":{"agents":1,"tasks":2})"),
       "Background (1 agent · 2 tasks)",
       "idle rail-dot--background"},
      {row("a", "running", R"("attention":"replied","background":{"tasks":1})"),
       "Background (1 task)",
       "idle rail-dot--background"},
      // A background record with nothing running names nothing.
      {row("a", "running", R"("background":{"agents":0})"), "Idle", "idle"},
      {row("a", "sleeping", R"("attention":"replied")"), "Unread reply", "asleep"},
      {row("a", "busy"), "Busy", "inturn"},
      {row("a", "starting"), "Idle", "idle"},
      {row("a", "closed"), "Closed", "closed"},
      {row("a", "historical"), "Closed", "closed"},
      {row("a", "observing"), "Observing", "observing"},
  };
  for (const Case& c : cases) {
    const std::string body = in_render([&] { return registry::overview(facts_of_rows({c.row}), false).str(); });
    EXPECT_TRUE(has(body, "<span class=\"rail-dot rail-dot--" + c.dot + "\" aria-hidden=\"true\"></span>")) << c.row;
    // The opening tag and the " · <time" after the text fix both of its ends, so a longer or
    // shorter activity can't pass as a match.
    EXPECT_TRUE(has(body, "<span class=\"overview__activity\">" + c.activity + " · <time")) << c.row;
  }
}

// Fifteen rows go in, one undated and s0 to s13 with growing age. The ten kept are s0 to s9; s10
// to s13 are too old, and the undated row ranks behind the dated ones.
TEST(RegistryOverview, RecentRowsAreTheTenNewest) {
  std::vector<std::string> rows;
  // Put first in the input on purpose of the check: a list cut to ten without sorting would
  // include it.
  rows.push_back(row("undated", "running"));
  // A higher n lies further in the past, so s0 is the newest row and s13 the oldest.
  for (int n = 0; n < 14; ++n) {
    rows.push_back(row("s" + std::to_string(n), "running", "\"activity_at\":\"" + ago(100 * (n + 1)) + "\""));
  }
  const std::string body = in_render([&] { return registry::overview(facts_of_rows(rows), false).str(); });
  EXPECT_EQ(count(body, "<li>"), 10u);
  EXPECT_FALSE(has(body, "undated"));
  EXPECT_LT(body.find("\"overview__name\">s0<"), body.find("\"overview__name\">s9<"));
  // The "<" after the name ends the match, so "s1" and "s10" can't be confused.
  EXPECT_FALSE(has(body, "\"overview__name\">s10<"));
  EXPECT_TRUE(has(body, "No reply yet"));
}

// Covers the two steps of discovery: found() turns a raw row into a checked one or an error, and
// discover_list() sorts the checked rows, keeps one per id and draws the card.
TEST(RegistryDiscover, RowsAreCheckedSortedAndKeptOncePerId) {
  sessions::DiscoveredRow good = discovered("id one", "named", "/p", "2024-05-01T12:00:00+02:00", false, false);
  auto found = registry::found(good);
  ASSERT_TRUE(found);
  // Walks over pointers to the two text fields that a row can't do without. A fresh copy of the
  // good row is taken each time, so only one field is missing at once.
  for (auto gap : {&sessions::DiscoveredRow::project_path, &sessions::DiscoveredRow::last_modified}) {
    auto broken = good;
    (broken.*gap).reset();
    EXPECT_FALSE(registry::found(broken));
  }
  auto bad_time = good;
  // The field is present but is no timestamp, so the row is refused just as when the time is
  // missing.
  bad_time.last_modified = "yesterday";
  EXPECT_FALSE(registry::found(bad_time));
  auto no_live = good;
  // A row that doesn't say whether its session is open is refused with an error, not taken for a
  // closed one.
  no_live.live.reset();
  EXPECT_EQ(registry::found(no_live).error().code, contract::ErrorCode::refused);

  // The same id twice: the later change is kept. Without a viewer offset
  // the time reads in UTC.
  sessions::DiscoveredRow older = discovered("id one", "old name", "/p", "2024-04-01T10:00:00Z", false, false);
  // No name and a ten-character id: the card shows "unnamed" with the first eight characters,
  // abcdefgh. Being live, its adopt button is drawn disabled.
  sessions::DiscoveredRow live = discovered("abcdefghij", std::nullopt, "/q", "2024-03-01T10:00:00Z", false, true);
  sessions::DiscoveredRow managed = discovered("m", "kept", "/r", "2024-02-01T10:00:00Z", true, false);
  // The older row of "id one" comes before the newer, so keeping whichever is met first would
  // leave "old name" on the card. Four rows go in and three are drawn.
  std::vector<registry::Found> rows = {
      *registry::found(older), *found, *registry::found(live), *registry::found(managed)};
  // The 1 is the number of sessions already left out of the rows, which the card reports in its
  // closing sentence; the last argument is the viewer's offset from UTC, absent here.
  const std::string card = in_render([&] { return registry::discover_list(rows, 1, std::nullopt).str(); });
  EXPECT_EQ(count(card, "<tr><td>"), 3u);
  EXPECT_TRUE(has(card, "<td>named</td>"));
  EXPECT_FALSE(has(card, "old name"));
  // The row was written as 12:00 at +02:00, which is 10:00 in UTC. The zone is named because no
  // viewer offset is known.
  EXPECT_TRUE(has(card, "<td>Wed 1 May, 10:00 UTC</td>"));
  EXPECT_TRUE(has(card, "Showing the 200 most recent. 1 older session is not listed."));
  EXPECT_TRUE(has(card, "<td>(unnamed · abcdefgh)</td>"));
  EXPECT_TRUE(has(card, "disabled title=\"Still open in Claude Code: close it there first\""));
  EXPECT_TRUE(has(card, "hx-get=\"/ui/sessions/_adopt_form?id=id+one\""));
  EXPECT_TRUE(
      has(card, "<td>In Tessaline</td><td><a class=\"btn btn--ghost\" href=\"/ui/observe/m\">Observe</a></td>"));
  // With the viewer two hours east, the same instant reads 12:00.
  const std::string east = in_render([&] { return registry::discover_list({*found}, 0, 7200).str(); });
  EXPECT_TRUE(has(east, "<td>Wed 1 May, 12:00</td>"));
  EXPECT_FALSE(has(east, "Showing the 200"));
  // Two changes within one second, written with other offsets: the later
  // instant comes first, and the same id keeps its later change.
  sessions::DiscoveredRow first = discovered("twin", "earlier", "/t", "2024-05-01T12:00:00.200+02:00", false, false);
  sessions::DiscoveredRow second = discovered("twin", "later", "/t", "2024-05-01T10:00:00.700Z", false, false);
  sessions::DiscoveredRow other = discovered("solo", "solo", "/u", "2024-05-01T06:00:00.500-04:00", false, false);
  const std::string close = in_render([&] {
    return registry::discover_list(
               {*registry::found(first), *registry::found(other), *registry::found(second)}, 0, std::nullopt)
        .str();
  });
  EXPECT_TRUE(has(close, "<td>later</td>")) << close;
  EXPECT_FALSE(has(close, "<td>earlier</td>")) << close;
  EXPECT_LT(close.find("<td>later</td>"), close.find("<td>solo</td>"));
  // An empty list is the empty card, whatever was dropped.
  const std::string none = in_render([&] { return registry::discover_list({}, 5, std::nullopt).str(); });
  EXPECT_EQ(none,
            "<div class=\"card\"><p class=\"muted\">No external Claude Code sessions found on this machine.</p></div>");
}

// The three ways an outside text enters an address on these pages.
TEST(RegistryAddresses, EachEncoderKeepsItsOwnCharacters) {
  struct Case {
    std::string text;
    std::string segment;  // a path segment (the observe link)
    std::string session;  // a session page
    std::string form;     // the adopt form's id in a query
  };
  // The path segment encodes "*" and "." but keeps "~", while the other two do the reverse. A
  // space is "+" only in the form encoding, and a literal plus is %2B in all three, since a query
  // reader would turn a bare "+" into a space and look for another id.
  const std::vector<Case> cases = {
      {"a b", "a%20b", "/ui/sessions/a%20b", "a+b"},
      {"x*y.z~", "x%2Ay%2Ez~", "/ui/sessions/x*y.z%7E", "x*y.z%7E"},
      {"a/b?c", "a%2Fb%3Fc", "/ui/sessions/a%2Fb%3Fc", "a%2Fb%3Fc"},
      {"p+q", "p%2Bq", "/ui/sessions/p%2Bq", "p%2Bq"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tessaline_ui::base::segment(c.text), c.segment) << c.text;
    // The session address is built inside a render, unlike the other two, which work on the text
    // alone.
    EXPECT_EQ(in_render([&] { return tessaline_ui::base::session_path(c.text); }), c.session) << c.text;
    EXPECT_EQ(web_text::form_encoded(c.text), c.form) << c.text;
  }
}

TEST(RegistryFacts, TheGateRefusesAnyMissingFact) {
  EXPECT_TRUE(registry::FormFacts::from_read(form_facts_json()));
  auto no_label = form_facts_json();
  // The harness list itself is still there; only its last entry lost a label. The gate therefore
  // has to look inside the entries and not just at whether the list is present.
  no_label.harnesses->back().label.reset();
  EXPECT_EQ(registry::FormFacts::from_read(no_label).error().lines.agent, registry::missing_facts().lines.agent);
  auto no_accounts = form_facts_json();
  no_accounts.accounts.reset();
  EXPECT_FALSE(registry::FormFacts::from_read(no_accounts));
  auto no_codex = form_facts_json();
  // This list may be missing: the gate lets the facts through and gives an empty list, where
  // missing `accounts` above are refused.
  no_codex.codex_accounts.reset();
  EXPECT_TRUE(registry::FormFacts::from_read(no_codex)->codex_accounts.empty());
}

TEST(RegistryForm, HintsTieToTheFirstExactId) {
  // The first input only shares the beginning of the id, so a match has to include the closing
  // quote. The third repeats the exact id and must stay as it is, which shows that only the first
  // exact match gets aria-describedby.
  const markup::Markup field =
      markup::Markup::assume_safe(R"(<input id="project_dir-list"><input id="project_dir"><input id="project_dir">)");
  // The hint is plain text and comes out escaped, "<one>" as "&lt;one&gt;", while the field is
  // ready markup and is passed through. The fallback paragraph gets no id, so the input refers to
  // the hint alone.
  EXPECT_EQ(registry::create_field_hint_note("project_dir", field, "Pick <one>.", std::string("Else.")).str(),
            R"(<div class="create-field"><input id="project_dir-list"><input id="project_dir" )"
            R"(aria-describedby="project_dir-hint"><input id="project_dir">)"
            R"(<p class="xkr-field__description" id="project_dir-hint">Pick &lt;one&gt;.</p>)"
            R"(<p class="xkr-field__description model-pick__fallback">Else.</p></div>)");
}

TEST(RegistryForm, ACopiedSessionFillsTheForm) {
  auto facts = form_facts();
  // Filled by position, so adding or moving a member of this type shifts the values. From "x-1" on
  // they are the model, effort, permission mode, account, folder and tags.
  facts.like = machine::SessionCopy{"src",
                                    false,
                                    true,
                                    std::nullopt,
                                    true,
                                    std::nullopt,
                                    "x-1",
                                    "high",
                                    "plan",
                                    "home",
                                    "/srv/app",
                                    std::vector<std::string>{"a,b", "c"}};
  registry::RegistryQuery query;
  query.like = "src";
  const std::string form = in_render([&] {
    return registry::create_form(facts, facts.accounts, "claude-code", query, tessaline_ui::prefs::EnterKey{}, 0).str();
  });
  EXPECT_TRUE(has(form, "Filled in from “src”"));
  EXPECT_TRUE(has(form, "A tag of the session has a comma inside it."));
  EXPECT_TRUE(has(form, "team seat tags"));
  EXPECT_TRUE(has(form, R"(name="harness_explicit" value="claude-code")"));
  // The visible field joins the tags as "a,b, c", from which the tag "a,b" can't be told from two
  // tags. This hidden field carries the exact list as JSON, its quotes escaped for the attribute.
  EXPECT_TRUE(has(form, R"(name="tags_carried" value="[&quot;a,b&quot;,&quot;c&quot;]")"));
  EXPECT_TRUE(
      has(form, R"(name="tags" id="tags" aria-describedby="tags-hint" placeholder="epic-1, team-a" value="a,b, c")"));
  // "x-1" is not among the listed models, yet it is offered and selected because the copied
  // session uses it. The same model arriving as a kept choice of the query is reset, as
  // SwitchingHarnessKeepsWhatItOffers checks.
  EXPECT_TRUE(has(form, R"(<option value="x-1" selected>x-1 (the source session’s choice)</option>)"));
  EXPECT_TRUE(has(form, R"(value="/srv/app")"));
  EXPECT_TRUE(has(form, R"(<option value="high" selected>high</option>)"));
  // A missing copy says so and carries nothing.
  facts.like->missing = true;
  const std::string missing = in_render([&] {
    return registry::create_form(facts, facts.accounts, "claude-code", query, tessaline_ui::prefs::EnterKey{}, 0).str();
  });
  EXPECT_TRUE(has(missing, "Could not find the session “src” to copy, so this form starts empty."));
  EXPECT_FALSE(has(missing, "tags_carried"));
  EXPECT_FALSE(has(missing, "harness_explicit"));
}

// Redraws the controls for another harness with the choices made so far. A choice the new harness
// offers is kept; the others fall back to the default, and the reset line names only some of them.
TEST(RegistryControls, SwitchingHarnessKeepsWhatItOffers) {
  const auto facts = form_facts();
  const registry::AccountSource accounts = facts.accounts;
  // The kept choices are given by position: model, effort, permission mode and account, then a
  // flag that is false in these calls.
  auto draw = [&](std::string_view harness, registry::KeptChoices kept) {
    return in_render([&] { return registry::harness_controls_keeping(facts, accounts, harness, kept).str(); });
  };
  // To kimi: the model stays; no effort or mode field; only the account is
  // named as reset.
  const std::string kimi = draw("kimi", {"m1", "high", "acceptEdits", "work", false});
  EXPECT_TRUE(has(kimi, R"(<option value="m1" selected>m1</option>)"));
  EXPECT_FALSE(has(kimi, "name=\"effort\""));
  EXPECT_FALSE(has(kimi, "name=\"permission_mode\""));
  EXPECT_TRUE(has(kimi, "Reset to default for this harness: account “work”.</p>"));
  // Grok refuses plan: default is selected and nothing is announced.
  const std::string grok = draw("grok", {std::nullopt, std::nullopt, "plan", std::nullopt, false});
  EXPECT_TRUE(has(grok, R"(<option value="default" selected>default — reads and searches)"));
  EXPECT_FALSE(has(grok, "Reset to default"));
  // An unlisted model from the query is not kept.
  const std::string unlisted = draw("claude-code", {"x-1", " ", "", "home", false});
  EXPECT_TRUE(has(unlisted, "Reset to default for this harness: model “x-1”.</p>"));
  EXPECT_TRUE(has(unlisted, R"(value="home" checked>)"));
  // Pi ends with the Advanced provider block.
  const std::string pi = draw("pi", {});
  EXPECT_TRUE(has(pi, R"(<details class="create-session__advanced"><summary>Advanced</summary>)"));
  EXPECT_TRUE(has(pi, R"(<option value="" selected>default (anthropic)</option>)"));
  // Codex with one login: no account field, the account named as reset.
  const std::string codex = draw("codex", {std::nullopt, std::nullopt, std::nullopt, "team", false});
  EXPECT_FALSE(has(codex, "name=\"account\""));
  EXPECT_TRUE(has(codex, "account “team”"));
}

// A login of the "codex" harness is signed in unless the machine says it is
// not: one that does not say is offered, checked and kept; only an explicit
// false is disabled and named as reset.
TEST(RegistryControls, AHarnessLoginThatDoesNotSayIsSignedInEverywhere) {
  auto read = form_facts_json();
  // The fourth value is the signed-in state, and the three logins cover its cases: not said, true
  // and false.
  read.codex_accounts = std::vector<machine::CodexAccountChoice>{
      {"team", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"solo", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt},
      {"gone", std::nullopt, std::nullopt, false, std::nullopt, "codex login --gone"}};
  const auto facts = *registry::FormFacts::from_read(read);
  auto draw = [&](std::string account) {
    return in_render([&] {
      return registry::harness_controls_keeping(
                 facts, facts.accounts, "codex", {std::nullopt, std::nullopt, std::nullopt, std::move(account), false})
          .str();
    });
  };
  const std::string team = draw("team");
  // Being checked and missing from the reset line are tested together, since the radio and the
  // reset line must judge the login alike.
  EXPECT_TRUE(has(team, R"(name="account" value="team" checked aria-describedby="codex-account-hint")")) << team;
  EXPECT_FALSE(has(team, "Reset to default")) << team;
  EXPECT_FALSE(has(draw("solo"), "Reset to default"));
  const std::string gone = draw("gone");
  EXPECT_TRUE(has(gone, R"(name="account" value="gone" disabled)")) << gone;
  EXPECT_TRUE(has(gone, "Reset to default for this harness: account “gone”.</p>")) << gone;
}

// The search field over the models appears with the 25th model: 24 are drawn without it, and one
// more brings it in.
TEST(RegistryControls, ModelFilterAndMachineDefault) {
  auto facts = form_facts();
  facts.models.clear();
  // The group "G" makes these listed models, the fixture's own three having been cleared first.
  for (int n = 0; n < 24; ++n) facts.models.push_back({"m" + std::to_string(n), {}, "G", {}, {}});
  const registry::AccountSource accounts = facts.accounts;
  auto draw = [&](const registry::FormFacts& f) {
    return in_render([&] { return registry::harness_controls_keeping(f, accounts, "claude-code", {}).str(); });
  };
  EXPECT_FALSE(has(draw(facts), "data-model-filter"));
  facts.models.push_back({"m24", {}, "G", {}, {}});
  // A default saved on the machine is selected when nothing was kept, and its option is marked
  // "(tessaline default)".
  facts.saved_permission_default = "acceptEdits";
  const std::string many = draw(facts);
  EXPECT_TRUE(
      has(many, R"(</label><input type="search" class="xkr-input model-pick__filter" data-model-filter="model")"));
  EXPECT_TRUE(has(
      many,
      R"(<option value="acceptEdits" selected>acceptEdits — edits files without asking, still asks for commands (tessaline default)</option>)"));
  // The only mode on offer is "plan" and no default is saved. It must still not come out selected,
  // so a user doesn't get a mode nobody chose.
  facts.permission_modes = {"plan"};
  facts.saved_permission_default.reset();
  EXPECT_FALSE(has(draw(facts), "<option value=\"plan\" selected"));
}

TEST(RegistryAccounts, OnlyTheBareCheckedAttributeMoves) {
  // An account named "a checked" posts as itself: the text inside a value
  // is never taken for the attribute.
  const std::vector<machine::AccountChoice> choices = {{"a checked", {}, {}, {}, {}}, {"b", {}, {}, {}, "Bee"}};
  // The kept name is trimmed before it is compared, so " a checked " finds the account "a
  // checked".
  const std::string kept =
      in_render([&] { return registry::account_choice(choices, std::string(" a checked ")).str(); });
  EXPECT_TRUE(has(kept, R"(value="a checked" checked>)"));
  // Counting the attribute with its closing bracket skips the name, where a quote follows the
  // word. One match means the built-in login lost its mark when this one gained it.
  EXPECT_EQ(count(kept, " checked>"), 1u);
  EXPECT_TRUE(has(kept, R"(<span class="acct-option__name">Bee</span>)"));
  // Not offered (case differs): the built-in login stays checked.
  const std::string other = in_render([&] { return registry::account_choice(choices, std::string("B")).str(); });
  EXPECT_TRUE(has(other, R"(value="" checked>)"));
  // Blank: the built-in login; none: as drawn.
  EXPECT_TRUE(has(in_render([&] { return registry::account_choice(choices, std::string("  ")).str(); }),
                  R"(value="" checked>)"));
  // No radio has the value "y", yet the mark is still taken off the account "x": the rewrite
  // clears the account radios whether or not it finds the new one. The input named "other" is left
  // alone.
  EXPECT_EQ(registry::check_account(R"(<input name="account" value="x" checked><input name="other" checked>)", "y"),
            R"(<input name="account" value="x"><input name="other" checked>)");
  // The tag name has to be exactly "input"; a longer name that begins with it is not rewritten,
  // even with a matching name and value.
  EXPECT_EQ(registry::check_account(R"(<inputs name="account" value="y">)", "y"),
            R"(<inputs name="account" value="y">)");
  // Linux machines name their own login so.
  tessaline_ui::request::Frame on_linux;
  // The login's wording depends on the frame of the render, so this frame is passed to in_render
  // as its second argument.
  on_linux.machine_os = "linux";
  const std::string os = in_render([&] { return registry::account_choice(choices, std::nullopt).str(); }, on_linux);
  EXPECT_TRUE(has(os, "Machine login"));
  EXPECT_TRUE(has(os, "This machine's own Claude login."));
}

// These two functions read the raw query text themselves. Unlike the page's query reader, which
// answers a repeated key with 400, they accept repeated keys and empty pairs.
TEST(RegistryModule, QueryFlagsReadFormPairs) {
  struct Case {
    std::optional<std::string_view> query;
    bool open;
    bool fresh;
  };
  // `open` must decode to exactly "1", so "1+" fails, its plus being a space, and "%6Fpen=%31"
  // passes. `new` takes any value but the empty one and "0", even a lone space, as nothing is
  // trimmed. In "new=0&new=1" the first pair does not settle the matter.
  const std::vector<Case> cases = {
      {std::nullopt, false, false},
      {"", false, false},
      {"open=1", true, false},
      {"open=01", false, false},
      {"open", false, false},
      {"open=1+", false, false},
      {"%6Fpen=%31", true, false},
      {"new=1", false, true},
      {"new=true", false, true},
      {"new=yes", false, true},
      {"new=+", false, true},
      {"new", false, false},
      {"new=", false, false},
      {"new=0", false, false},
      {"new=0&new=1", false, true},
      {"&&new=1&&", false, true},
      {"x=1&open=1&new=0", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tessaline_ui::pages::registry::wants_open(c.query), c.open) << c.query.value_or("(none)");
    EXPECT_EQ(tessaline_ui::pages::registry::wants_new(c.query), c.fresh) << c.query.value_or("(none)");
  }
}

}  // namespace registry_test
