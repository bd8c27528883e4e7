// The Session info tab: which facts refuse the whole tab, each value kind's
// markup, times in the machine's offset, the MCP server groups, and the
// route's reads one after another on a scripted machine.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "net/request.hpp"
#include "net/router.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/session_head/session_shell.hpp"
#include "tessaline_ui/pages/session_info/session_info_tab.hpp"
#include "test_support/scripted_port.hpp"
#include "session_route_fixture.hpp"

namespace session_info_tab_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace info = tessaline_ui::pages::session_info;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using tessaline_ui::HeaderList;
using test_support::ScriptedPort;

using session_route_fixture::HEAD;
using session_route_fixture::SUMMARY;
// One running subagent is enough for the activity section to poll, which the route test below
// checks by its data-sa-poll mark.
constexpr std::string_view ACTIVITY =
    R"({"channel":"c1","reported":true,"harness_name":"Claude Code","busy":false,"utc_offset_seconds":0,)"
    R"("subagents":[{"id":"a1","name":"researcher","agent_type":"general","teammate":false,"status":"Running",)"
    R"("started":"2026-03-05T10:00:00Z"}],"tasks":[]})";

// 5 March 2026, 13:30 UTC.
const info::Instant NOW =
    std::chrono::sys_days(std::chrono::year(2026) / 3 / 5) + std::chrono::hours(13) + std::chrono::minutes(30);

// Turns JSON text into a record of type T. The check is an EXPECT because gtest's ASSERT macros
// need a function that returns void; a text that does not parse is printed with the failure.
template <class T>
T read(std::string_view text) {
  auto record = json::from_text<T>(text);
  EXPECT_TRUE(record.has_value()) << text;
  return std::move(*record);
}

sessions::InfoFact fact(std::string_view json) { return read<sessions::InfoFact>(json); }

// Builds the machine's answer from raw JSON pieces, so a test can put in values that a typed
// record could not hold. The harness argument carries its own quotes, which lets "null" pass as a
// real JSON null. An empty offset leaves the field out altogether: answer("[]", "", "null") gives
// {"channel":"c1","record_id":"r1","harness_name":null,"facts":[]}.
sessions::SessionInfo answer(std::string facts, std::string offset = "3600", std::string harness = "\"Claude Code\"") {
  std::string text = R"({"channel":"c1","record_id":"r1","harness_name":)" + harness + R"(,"facts":)" + facts;
  if (!offset.empty()) text += R"(,"utc_offset_seconds":)" + offset;
  return read<sessions::SessionInfo>(text + "}");
}

// The card of these facts, drawn under the link base "/m/x".
std::string card(std::string facts, std::string offset = "3600", info::Instant now = NOW) {
  auto got = info::Facts::from_read(answer(std::move(facts), std::move(offset)), now);
  // The tests that call this compare the returned string, so a refusal is recorded here and an
  // empty card returned; the empty text then fails their comparison as well.
  EXPECT_TRUE(got.has_value());
  if (!got) return "";
  tessaline_ui::request::Frame frame;
  frame.base = tessaline_ui::base::LinkBase::constant("/m/x");
  HeaderList headers;
  // Rendering takes only the facts as an argument. The link base "/m/x" reaches it through the
  // context, so the render call has to run inside this context's scope.
  const auto context = tessaline_ui::request::Context::make(frame, headers, "/m/x/sessions/c1/info", {});
  return context.sync_scope([&] { return info::render(*got).str(); });
}

// The value markup of one fact.
std::string value_of(std::string one, std::string offset = "3600", info::Instant now = NOW) {
  // Cuts the inner markup out of the page. It looks for the first opening dd and the last closing
  // one, so it works for a card of exactly one fact; with two facts the slice would run across
  // both.
  const std::string page = card("[" + one + "]", std::move(offset), now);
  const auto start = page.find("<dd class=\"sinfo__value\">");
  const auto end = page.rfind("</dd>");
  // With either tag absent the whole page is returned, so the failed comparison prints what was
  // drawn instead of an empty string.
  if (start == std::string::npos || end == std::string::npos) return page;
  // 25 is the length of the opening tag <dd class="sinfo__value">, so the slice starts just behind
  // it. It has to change together with the class name searched for above.
  return page.substr(start + 25, end - start - 25);
}

// The refusals come from Facts::from_read, not from the JSON reader: the rows below still parse
// into a SessionInfo, and only the check of what each kind needs turns them away.
TEST(InfoFacts, AnIncompleteFactRefusesTheWholeTab) {
  // Each row breaks one rule. In order: no kind, a kind in the wrong case, an unknown kind, no
  // label, no value, a note without its note, a link without its href, an error without details, a
  // missing without its text, an mcp without servers, a time that does not parse, a file without
  // "found", and sources without mcp_sources. A new kind with required fields belongs here too.
  const std::vector<std::string> refused = {
      R"({"key":"k","label":"L","value":"v"})",
      R"({"key":"k","label":"L","value":"v","value_kind":"Text"})",
      R"({"key":"k","label":"L","value":"v","value_kind":"url"})",
      R"({"key":"k","value":"v","value_kind":"text"})",
      R"({"key":"k","label":"L","value_kind":"text"})",
      R"({"key":"k","label":"L","value":"v","value_kind":"note"})",
      R"({"key":"k","label":"L","value":"v","value_kind":"link"})",
      R"({"key":"k","label":"L","error":"e","value_kind":"error"})",
      R"({"key":"k","label":"L","value_kind":"missing"})",
      R"({"key":"k","label":"L","value_kind":"mcp"})",
      R"({"key":"k","label":"L","value":"yesterday","value_kind":"time"})",
      R"({"key":"k","label":"L","value_kind":"sources","files":[{"scope":"user","path":"/p"}],"mcp_sources":[]})",
      R"({"key":"k","label":"L","value_kind":"sources","files":[]})",
  };
  for (const auto& one : refused) {
    auto got = info::Facts::from_read(answer("[" + one + "]"), NOW);
    // ASSERT rather than EXPECT, because the next line reads the error, and an accepted answer has
    // none.
    ASSERT_FALSE(got.has_value()) << one;
    EXPECT_EQ(got.error(), info::missing_facts()) << one;
  }
  // The answer's own facts.
  EXPECT_FALSE(info::Facts::from_read(answer("[]", "86400"), NOW).has_value());
  // The offset must stay strictly inside one day either way. A day is 24 * 3600 = 86400 seconds,
  // so 86400 and -86400 are refused, while -86399 passes further down.
  EXPECT_FALSE(info::Facts::from_read(answer("[]", "-86400"), NOW).has_value());
  // The empty string makes answer() omit the offset. It is then refused rather than read as UTC.
  EXPECT_FALSE(info::Facts::from_read(answer("[]", ""), NOW).has_value());
  EXPECT_FALSE(info::Facts::from_read(answer("[]", "0", "null"), NOW).has_value());
  // A facts field that is absent is not the same as an empty list: this answer has no "facts" at
  // all and is refused, while "[]" with a good offset and harness name is accepted.
  EXPECT_FALSE(info::Facts::from_read(read<sessions::SessionInfo>(R"({"channel":"c1","record_id":"r1",)"
                                                                  R"("harness_name":"x","utc_offset_seconds":0})"),
                                      NOW)
                   .has_value());
  // The accepting case, which shows that the empty facts list was not the cause of the refusals
  // above.
  EXPECT_TRUE(info::Facts::from_read(answer("[]", "-86399"), NOW).has_value());
  EXPECT_EQ(info::missing_facts().code, ErrorCode::refused);
  // An incomplete answer is told as a refusal with status 403, and the route test at the end of
  // this file expects the same number from the page.
  EXPECT_EQ(info::missing_facts().http_status(), 403);
}

TEST(InfoFacts, EachKindDrawsItsMarkup) {
  // The fact is the JSON of one fact. The markup is the exact content of its dd element, so a
  // changed space or attribute order fails the case.
  struct Case {
    std::string fact;
    std::string markup;
  };
  // The link rows fix which addresses become links. "/ui//sessions/c2/chat" loses its "/ui" and
  // the doubled slash and gets the mount in front: "/m/x/sessions/c2/chat". An address on another
  // host, and "/uix/y", which merely begins with the same letters, are drawn as plain text. Fields
  // that a kind does not use, such as the note of a text or the source of a server, leave no trace
  // in the markup.
  const std::vector<Case> cases = {
      {R"({"key":"k","label":"L","value":"a<b","value_kind":"text","note":"ignored"})", "a&lt;b"},
      {R"({"key":"k","label":"L","value":"v","note":"n","value_kind":"note"})",
       "v <span class=\"sinfo__note\">(n)</span>"},
      {R"({"key":"k","label":"L","value":"abc","value_kind":"code"})", "<code class=\"sinfo__code\">abc</code>"},
      {R"({"key":"k","label":"L","value":"/w/x y","value_kind":"path"})",
       "<code class=\"sinfo__code sinfo__path\" title=\"/w/x y\">/w/x y</code>"},
      {R"({"key":"k","label":"L","value":"Open","href":"/ui//sessions/c2/chat","value_kind":"link"})",
       "<a href=\"/m/x/sessions/c2/chat\">Open</a>"},
      {R"({"key":"k","label":"L","value":"Open","href":"https://example.invalid/ui/x","value_kind":"link"})", "Open"},
      {R"({"key":"k","label":"L","value":"Open","href":"/uix/y","value_kind":"link"})", "Open"},
      {R"({"key":"k","label":"L","error":"It broke","details":"why","value_kind":"error"})",
       "<span class=\"sinfo__missing\">It broke</span><details class=\"err-details\"><summary>Details</summary><p "
       "class=\"err-body\">why</p></details>"},
      {R"({"key":"k","label":"L","missing":"Not reported","value_kind":"missing"})",
       "<span class=\"sinfo__missing\">Not reported</span>"},
      {R"({"key":"k","label":"L","servers":[],"value_kind":"mcp"})", "None"},
      {R"({"key":"k","label":"L","value_kind":"mcp","servers":[{"name":"a","status":"connected","source":"hid"},)"
       R"({"name":"b","status":"needs-auth"},{"name":"c","status":"needs-auth"},{"name":"d"}]})",
       "<span class=\"sinfo__summary\">1 connected, 2 need sign-in, 1 not reported</span><ul class=\"sinfo__groups\">"
       "<li><span class=\"sinfo__group\">Connected: </span>a</li><li><span class=\"sinfo__group\">Needs sign-in: "
       "</span>b, c</li><li><span class=\"sinfo__group\">Status not reported: </span>d</li></ul>"},
      {R"({"key":"k","label":"L","value_kind":"sources","files":[{"scope":"user","path":"/h/.s.json","found":true},)"
       R"({"scope":"project","path":"/w/.s.json","found":false}],"mcp_sources":[]})",
       "<ul class=\"sinfo__groups sinfo__groups--flush\"><li title=\"/h/.s.json\"><span class=\"sinfo__group\">User: "
       "</span>found on disk</li><li title=\"/w/.s.json\"><span class=\"sinfo__group\">Project: </span><span "
       "class=\"sinfo__missing\">not found</span></li></ul><p class=\"sinfo__aside\">Claude Code does not report "
       "which settings files it read, so this lists the files on disk.</p>"},
      {R"({"key":"k","label":"L","value_kind":"sources","files":[],"mcp_sources":["user","project"]})",
       "<ul class=\"sinfo__groups sinfo__groups--flush\"><li><span class=\"sinfo__group\">MCP servers from: "
       "</span>user, project</li></ul><p class=\"sinfo__aside\">Claude Code does not report which settings files it "
       "read, so this lists the files on disk.</p>"},
  };
  // The cases run at the default offset and at NOW. The harness name from answer() shows up in the
  // sentence under the sources.
  for (const auto& c : cases) EXPECT_EQ(value_of(c.fact), c.markup) << c.fact;
}

// A time is drawn in three forms: the datetime attribute in UTC, the title with the full local
// time and its offset, and a short local time as the visible text. The short form depends on
// whether the value and the current moment fall on the same day in the machine's offset.
TEST(InfoFacts, TimesAreShownInTheMachinesOffset) {
  const std::string fact = R"({"key":"k","label":"L","value":"2026-03-05T13:07:09Z","value_kind":"time"})";
  // 13:07:09 UTC is 14:07:09 at +01:00. NOW is 14:30 there on the same 5 March, so the hour and
  // minute stand alone.
  EXPECT_EQ(value_of(fact),
            "As of <time datetime=\"2026-03-05T13:07:09+00:00\" title=\"2026-03-05 14:07:09 +01:00\">14:07</time>");
  // Another day in the machine's offset: the date too. 23:30 UTC is already
  // the 6th at +01:00.
  EXPECT_EQ(value_of(fact, "3600", NOW + std::chrono::hours(10)),
            "As of <time datetime=\"2026-03-05T13:07:09+00:00\" title=\"2026-03-05 14:07:09 +01:00\">5 Mar "
            "14:07</time>");
  // A fraction and a note; another offset written in the value.
  EXPECT_EQ(value_of(R"({"key":"k","label":"L","value":"2026-03-05T15:07:09.5+02:00","note":"start",)"
                     R"("value_kind":"time"})",
                     "0"),
            "As of <time datetime=\"2026-03-05T13:07:09.5+00:00\" title=\"2026-03-05 13:07:09 +00:00\">13:07</time> "
            "<span class=\"sinfo__note\">(start)</span>");
}

TEST(InfoFacts, ServerGroupsAndScopeWords) {
  // The statuses mix known words (failed, pending) with ones that have no wording of their own,
  // and come in an order that the result must not keep. "Connected" with a capital is on purpose
  // not the known word "connected".
  std::vector<sessions::McpFact> servers = {
      {"a", std::string("rate-limited"), std::nullopt},
      {"b", std::string("Zed"), std::nullopt},
      {"c", std::string("pending"), std::nullopt},
      {"d", std::string("failed"), std::nullopt},
      {"e", std::string("rate-limited"), std::nullopt},
      {"f", std::string("Connected"), std::nullopt},
  };
  // Each group holds its heading, its part of the summary and its server names in input order.
  // Known statuses lead. The others follow by their raw word in byte order, where capitals come
  // before small letters: "Connected", "Zed", "rate-limited". Sorting by heading would put "Rate
  // limited" before "Zed". The heading is reworded, but the summary keeps the raw word, as in "2
  // rate-limited".
  const std::vector<info::ServerGroup> want = {
      {"Failed", "1 failed", {"d"}},
      {"Starting", "1 starting", {"c"}},
      {"Connected", "1 Connected", {"f"}},
      {"Zed", "1 Zed", {"b"}},
      {"Rate limited", "2 rate-limited", {"a", "e"}},
  };
  EXPECT_EQ(info::mcp_groups(servers), want);
  EXPECT_EQ(info::scope_word("user"), "User");
  // One letter can become two: the capital of the sharp s is "SS", so the code cannot swap a
  // single character in place.
  EXPECT_EQ(info::scope_word("\u00DFx"), "SSx");
  // Only the first letter is raised; the last one is the same letter and stays small. The first
  // letter takes two bytes in UTF-8, so raising a single byte would not do.
  EXPECT_EQ(info::scope_word("\u00E9t\u00E9"), "\u00C9t\u00E9");
  EXPECT_EQ(info::scope_word(""), "");
}

TEST(InfoFacts, TheCardStandsWithNoFactsAndEscapesItsTexts) {
  // An empty list is a complete answer, so the heading and the empty list element are still drawn.
  const std::string empty = card("[]");
  EXPECT_NE(empty.find("<section class=\"sinfo\" aria-labelledby=\"sinfo-title\"><header class=\"sinfo__head\"><h2 "
                       "id=\"sinfo-title\" class=\"sinfo__title\">Session info</h2><p class=\"sinfo__lede\">What "
                       "Claude Code reports about this session, and what the tessaline records.</p></header><dl "
                       "class=\"sinfo__list\"></dl></section>"),
            std::string::npos);
  // The markup characters sit in the three places where the machine's text enters the card outside
  // a value: the harness name, the label, and the key, which lands inside an attribute.
  auto got = info::Facts::from_read(
      answer(R"([{"key":"<k>","label":"<b>","value":"v","value_kind":"text"}])", "0", "\"<b>x</b>\""), NOW);
  ASSERT_TRUE(got.has_value());
  tessaline_ui::request::Frame frame;
  HeaderList headers;
  const auto context = tessaline_ui::request::Context::make(frame, headers, "/ui/sessions/c1/info", {});
  const std::string page = context.sync_scope([&] { return info::render(*got).str(); });
  EXPECT_NE(page.find("What &lt;b&gt;x&lt;/b&gt; reports"), std::string::npos);
  EXPECT_NE(page.find("data-row=\"&lt;k&gt;\"><dt class=\"sinfo__label\">&lt;b&gt;</dt>"), std::string::npos);
}

// Puts the info tab's router on the shared fixture. A test scripts the reads on the port first and
// then calls get().
class InfoRoute : public session_route_fixture::SessionRoute {
 protected:
  net::Response get(std::string target) {
    // The state is built anew for each request, so a test that has replaced the port gets its
    // answers from the new one. The clock is a function that returns NOW, which keeps the ages in
    // the page fixed.
    auto state = std::make_shared<const info::PageState>(info::PageState{mount(), port, [] { return NOW; }});
    return get_from(info::router(state), std::move(target));
  }
};

TEST_F(InfoRoute, DrawsTheCardThenThePollingSection) {
  // Scripts the preferences, the summary and the head. The tab's own two reads are added after it,
  // since the route asks for them once the head is known.
  first_step();
  port->on<Op::SessionsInfo>().answer(
      answer(R"([{"key":"model","label":"Model","value":"opus","value_kind":"code"}])", "0"));
  port->on<Op::SessionsActivity>().answer(read<sessions::SessionActivity>(ACTIVITY));
  // The router is called without the mount in the path; "/m/x" appears only in the links it draws.
  // The query is there to show that it does not get into the section's data-src.
  const auto got = get("/sessions/c1/info?x=1");
  ASSERT_EQ(got.status(), 200);
  const std::string page(got.body());
  EXPECT_NE(page.find("<title>c1 \u00B7 info"), std::string::npos);
  // The closing quote matters: the activity section contains a card of class "sinfo sa__card",
  // which a search for the bare word would also find.
  const auto card_at = page.find("class=\"sinfo\"");
  const auto section_at = page.find(
      "id=\"session-activity\" class=\"sa sa--info\" "
      "data-src=\"/m/x/sessions/c1/activity?at=info\">");
  ASSERT_NE(card_at, std::string::npos);
  ASSERT_NE(section_at, std::string::npos);
  EXPECT_LT(card_at, section_at);
  // The search starts at the section, so a match earlier in the page cannot satisfy it.
  EXPECT_NE(page.find("data-sa-poll", section_at), std::string::npos);
  EXPECT_NE(page.find("researcher", section_at), std::string::npos);
  EXPECT_EQ(page.find("data-follow"), std::string::npos);
  // The reads after the first step, in order.
  const auto calls = port->calls();
  // Guards the index below: the size is unsigned, so size() - 2 would wrap to a huge number if
  // fewer than two calls had been made.
  ASSERT_GE(calls.size(), 2u);
  // Only the last two calls are compared, which leaves the order within the first step to the
  // tests of the shell.
  EXPECT_EQ(calls[calls.size() - 2].op, Op::SessionsInfo);
  EXPECT_EQ(calls.back().op, Op::SessionsActivity);
}

TEST_F(InfoRoute, TheSubagentsCardIsTheSharedSectionWithLinksMetaAndTheRowCap) {
  // Eleven subagents, one running: eight rows, then the note of the rest. The
  // first is a teammate whose id holds "/" and "?" and whose type differs
  // from its name; the request is made at 13:30 UTC on a machine at +01:00.
  std::string rows =
      R"({"id":"a/b?c","name":"lead","agent_type":"reviewer","teammate":true,"status":"Running",)"
      R"("description":"Checks the <diff>","started":"2026-03-05T10:15:00Z","last_activity":"2026-03-05T13:29:30Z"})";
  // Adds helper2 to helper11, ten rows behind the lead, which makes eleven. Their type equals
  // their name and they have no times, so their line reads "Subagent · started unknown · last
  // active unknown", without a type.
  for (int i = 2; i <= 11; ++i) {
    rows += R"(,{"id":"s)" + std::to_string(i) + R"(","name":"helper)" + std::to_string(i) +
            R"(","agent_type":"helper)" + std::to_string(i) + R"(","teammate":false,"status":"Done"})";
  }
  // The ages follow from NOW, 13:30 UTC. The lead started at 10:15, 3 h 15 min before, which gives
  // "3h ago"; its last activity is 30 seconds old, "just now". The monitor's end lies 48.5 hours
  // back, "2d ago". The titles show the same moments one hour later, at +01:00.
  const std::string activity =
      R"({"channel":"c1","reported":true,"harness_name":"Claude Code","busy":false,"utc_offset_seconds":3600,)"
      R"("subagents":[)" +
      rows +
      R"(],"tasks":[{"id":"t1","kind":"monitor","label":"tail -f log","status":"Done",)"
      R"("started":"2026-03-05T09:00:00Z","finished":"2026-03-03T13:00:00Z"}]})";
  first_step();
  port->on<Op::SessionsInfo>().answer(answer("[]", "3600"));
  port->on<Op::SessionsActivity>().answer(read<sessions::SessionActivity>(activity));
  const auto got = get("/sessions/c1/info");
  ASSERT_EQ(got.status(), 200);
  const std::string page(got.body());
  const auto section_at = page.find("id=\"session-activity\" class=\"sa sa--info\"");
  ASSERT_NE(section_at, std::string::npos);
  // Drops the page before the section, so the strings below cannot be met by the shell or by the
  // info card.
  const std::string section = page.substr(section_at);
  const std::vector<std::string> expected = {
      // The card of the info place.
      R"(<section class="sinfo sa__card" aria-labelledby="sa-title">)",
      R"(<h3 class="sa__group">Subagents<span class="sa__count">1 running of 11</span></h3>)",
      // The row links to the subagent's page, its id one encoded segment.
      R"(<a class="sa-row__link" href="/m/x/sessions/c1/subagents/a%2Fb%3Fc/" )"
      R"x(title="Open this subagent's transcript (read-only)">)x",
      R"(<span class="sa-row__what">Checks the &lt;diff&gt;</span>)",
      R"(<span class="sa-row__meta" title="Started 2026-03-05 11:15:00 · last activity 2026-03-05 14:29:30">)"
      R"(Teammate · reviewer · started 3h ago · active just now</span>)",
      R"(>Subagent · started unknown · last active unknown</span>)",
      R"(<p class="sa__more">3 earlier subagents not shown</p>)",
      R"(<span class="sa-row__meta" title="Started 2026-03-05 10:00:00 · ended 2026-03-03 14:00:00">)"
      R"(Monitor · ended 2d ago</span>)",
      // Something runs: the section polls.
      "data-sa-poll",
  };
  for (const auto& want : expected) EXPECT_NE(section.find(want), std::string::npos) << want << "\n" << section;
  // The eight rows are the lead and helper2 to helper8, so helper8 is the last one drawn and
  // helper9 the first one left out. 11 - 8 = 3 gives the number in the note.
  EXPECT_NE(section.find("helper8"), std::string::npos);
  EXPECT_EQ(section.find("helper9"), std::string::npos);
  EXPECT_EQ(section.find("helper11"), std::string::npos);
}

TEST_F(InfoRoute, AFailureDrawsNoPartOfTheTab) {
  // Incomplete facts: the refusal, and no activity read.
  first_step();
  // The first fact is complete and the second has neither value nor kind. One bad fact has to keep
  // the good one, "shown?", off the page too.
  port->on<Op::SessionsInfo>().answer(
      answer(R"([{"key":"ok","label":"Fine","value":"shown?","value_kind":"text"},{"key":"k","label":"L"}])"));
  auto got = get("/sessions/c1/info");
  EXPECT_EQ(got.status(), 403);
  // The harness name is present here. The text belongs to missing_facts(), the one error used for
  // any incomplete answer, so it does not tell which field was absent.
  EXPECT_NE(std::string(got.body()).find("sessions/info returned no harness name"), std::string::npos);
  EXPECT_EQ(std::string(got.body()).find("shown?"), std::string::npos);
  // The info answer is checked before the activity is asked for, so a refusal costs the machine no
  // further read.
  EXPECT_TRUE(port->requests<Op::SessionsActivity>().empty());
  // A refused activity read.
  port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  // A new port has none of the answers scripted above, so the first step is scripted again. The
  // loop and the clock are kept.
  first_step();
  port->on<Op::SessionsInfo>().answer(answer("[]"));
  port->on<Op::SessionsActivity>().fail(PortError::offline());
  got = get("/sessions/c1/info");
  EXPECT_EQ(got.status(), 503);
  // The info read succeeded here, yet its card is not drawn: the page is built only when both
  // reads are in.
  EXPECT_EQ(std::string(got.body()).find("class=\"sinfo\""), std::string::npos);
  // An unknown session: the first step's own page.
  port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  // first_step() would script a head that succeeds, so its reads are written out here with the
  // head failing.
  port->on<Op::PrefsRead>().answer({});
  port->on<Op::SessionsSummary>().answer(read<contract::ops::slice::SessionsSummary>(SUMMARY));
  port->on<Op::SessionsHead>().fail(PortError::not_found());
  got = get("/sessions/c1/info");
  EXPECT_EQ(got.status(), 404);
  // The marker tells a 404 about the session from a path that met no route, since both have the
  // same status.
  EXPECT_TRUE(got.extensions().contains<tessaline_ui::DomainAnswer>());
  EXPECT_TRUE(port->requests<Op::SessionsInfo>().empty());
}

}  // namespace session_info_tab_test
