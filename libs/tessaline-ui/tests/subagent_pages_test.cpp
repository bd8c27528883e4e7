// The subagent pages on a scripted machine: the trailing-slash redirect,
// the section's three forms and its row limits, the two time words, the
// activity route's answers, the transcript window's checks, the walk back
// through older windows, the transcript page and the event part routes.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/query_impl.hpp"
#include "json/record.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "rail_fixtures.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/pages/subagents/subagent_section.hpp"
#include "tessaline_ui/pages/subagents/subagents.hpp"
#include "test_support/scripted_port.hpp"

namespace subagent_pages_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace sub = tessaline_ui::pages::subagents;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using tessaline_ui::Answer;
using tessaline_ui::RequestTarget;
using test_support::ScriptedPort;
using namespace std::chrono_literals;

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
// Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// 2025-06-02T09:00:00Z.
const auto NOW = std::chrono::sys_time<std::chrono::nanoseconds>(1'748'854'800s);

// The times are set against NOW: the default start is five minutes earlier and reads "5m ago", the
// last activity is 30 seconds earlier and reads "just now". A test that needs another age passes
// its own start.
sessions::SubagentRow agent_row(std::string id, std::string status, std::string started = "2025-06-02T08:55:00Z") {
  sessions::SubagentRow r;
  r.id = std::move(id);
  r.name = "n-" + r.id;
  r.agent_type = "general";
  r.teammate = false;
  r.status = std::move(status);
  r.started = std::move(started);
  r.last_activity = "2025-06-02T08:59:30Z";
  return r;
}

// The start is one hour before NOW. The label holds angle brackets so that a missing escape shows
// up in the markup. All tasks share the id "t", so tests tell them apart by kind, status and
// times.
sessions::TaskRow task_row(std::string kind, std::string status, std::optional<std::string> finished = std::nullopt) {
  sessions::TaskRow r;
  r.id = "t";
  r.kind = std::move(kind);
  r.label = "npm <test>";
  r.status = std::move(status);
  r.started = "2025-06-02T08:00:00Z";
  r.finished = std::move(finished);
  return r;
}

// Complete by default, so facts_of accepts it. The offset of 7200 puts displayed clock times two
// hours after the UTC times in the rows: 08:50 is shown as 10:50.
sessions::SessionActivity activity_of(std::vector<sessions::SubagentRow> agents, std::vector<sessions::TaskRow> tasks,
                                      bool busy = false) {
  sessions::SessionActivity read;
  read.channel = "c";
  read.reported = true;
  read.busy = busy;
  read.utc_offset_seconds = 7200;
  read.subagents = std::move(agents);
  read.tasks = std::move(tasks);
  return read;
}

// Dereferences the result unchecked, so pass it only a read that from_read accepts. Refusals are
// tested through from_read or the routes instead. NOW becomes the moment that ages are counted
// from.
sub::Facts facts_of(sessions::SessionActivity read) { return *sub::Facts::from_read(std::move(read), NOW); }

// Renders the section inside in_render and returns plain text. An empty string means that the
// section draws nothing at this place, which several tests rely on.
std::string body_of(const sub::Facts& facts, sub::Place place, std::string channel = "c") {
  return rail_fixtures::in_render([&] { return sub::section_body(channel, facts, place); }).str();
}

TEST(SubagentRedirect, AddsTheSlashOrRefuses) {
  struct Case {
    std::string agent;
    std::optional<std::string> query;
    std::uint16_t status;
    std::string location;
  };
  // The location is relative: from /sessions/c/subagents/ab, "ab/?before=40" leads to the same
  // path with the slash added and the query kept. An id passes with letters, digits, "_" and "-"
  // up to 200 characters; a dot, a non-ASCII letter, 201 characters or an empty id gives 404.
  const std::vector<Case> cases = {
      {"ab_12-x", std::nullopt, 303, "ab_12-x/"},
      {"ab", "before=40", 303, "ab/?before=40"},
      {std::string(200, 'a'), std::nullopt, 303, std::string(200, 'a') + "/"},
      {"a.b", std::nullopt, 404, ""},
      {std::string(201, 'a'), std::nullopt, 404, ""},
      {"", std::nullopt, 404, ""},
      {"é", std::nullopt, 404, ""},
  };
  for (const auto& c : cases) {
    const Answer answer = sub::redirect(c.agent, RequestTarget{"/sessions/c/subagents/" + c.agent, c.query});
    EXPECT_EQ(answer.status, c.status) << c.agent;
    // A 404 carries no Location, and the fallback turns that into the empty string the table
    // expects.
    EXPECT_EQ(std::string(answer.header("Location").value_or("")), c.location) << c.agent;
    EXPECT_EQ(answer.body, "");
  }
}

TEST(SubagentWords, AgoAndExact) {
  const sub::Facts facts = facts_of(activity_of({}, {}));
  // Pairs on both sides of each change of unit. Units are cut, not rounded: 3599 seconds is 59
  // whole minutes, and 2591999 is one second short of 30 days, so it stays at 29d. A month counts
  // as 30 days. The -30s row is a time after the read, as with clocks that disagree, and must not
  // give a negative age.
  const std::vector<std::pair<std::chrono::seconds, std::string>> cases = {
      {0s, "just now"},
      {59s, "just now"},
      {-30s, "just now"},
      {60s, "1m ago"},
      {3599s, "59m ago"},
      {3600s, "1h ago"},
      {86399s, "23h ago"},
      {86400s, "1d ago"},
      {2591999s, "29d ago"},
      {2592000s, "1mo ago"},
  };
  for (const auto& [back, want] : cases) {
    const tessaline_ui::events::OffsetDateTime when{NOW - back, 0};
    EXPECT_EQ(sub::ago(when, facts), want) << back.count();
  }
  EXPECT_EQ(sub::ago(std::nullopt, facts), "unknown");
  EXPECT_EQ(sub::exact(std::nullopt, 0), "unknown");
  // The instant counts and the time's own offset of -3600 is ignored: 09:00:07 UTC plus the 7200
  // passed in gives 11:00:07.
  EXPECT_EQ(sub::exact(tessaline_ui::events::OffsetDateTime{NOW + 7s, -3600}, 7200), "2025-06-02 11:00:07");
}

TEST(SubagentSection, FormsAndStates) {
  // The three forms of an unreported harness.
  sessions::SessionActivity unreported;
  unreported.reported = false;
  unreported.harness_name = "Codex";
  unreported.utc_offset_seconds = 0;
  const sub::Facts none = facts_of(unreported);
  // The line has no room for the notice and stays empty, while the gutter and the info card both
  // say that the harness reports nothing.
  EXPECT_EQ(body_of(none, sub::Place::Line), "");
  EXPECT_TRUE(has(body_of(none, sub::Place::Gutter),
                  "<p class=\"sa__empty\">Subagents and background tasks are not reported by Codex.</p>"));
  EXPECT_TRUE(has(body_of(none, sub::Place::Gutter), "xkr-gutter-section__title"));
  EXPECT_TRUE(has(body_of(none, sub::Place::Info), "<section class=\"sinfo sa__card\" aria-labelledby=\"sa-title\">"));

  // Reported and empty: nothing, except the poll marker of a busy info card.
  EXPECT_EQ(body_of(facts_of(activity_of({}, {})), sub::Place::Gutter), "");
  EXPECT_EQ(body_of(facts_of(activity_of({}, {}, true)), sub::Place::Gutter), "");
  EXPECT_EQ(body_of(facts_of(activity_of({}, {}, true)), sub::Place::Info), "<span hidden data-sa-poll></span>");

  // One idle agent of a busy session: a waiting line with the plain dot.
  const std::string waiting = body_of(facts_of(activity_of({agent_row("a", "Idle")}, {}, true)), sub::Place::Line);
  EXPECT_TRUE(has(waiting, "<span class=\"sa-line__text\">1 agent waiting</span>")) << waiting;
  // The closing quote right after the class name matters: it rules out the live variant, which
  // adds a second class.
  EXPECT_TRUE(has(waiting, "class=\"sa-line__dot\""));
  // A busy session is not enough for the poll marker here: with only an idle agent the line goes
  // without it, while the empty info card above carries it.
  EXPECT_FALSE(has(waiting, "data-sa-poll"));
  // The same idle agent draws no line once the session is not busy.
  EXPECT_EQ(body_of(facts_of(activity_of({agent_row("a", "Idle")}, {}, false)), sub::Place::Line), "");

  // Everything running: the summary in its order, the live dot, the marker.
  const auto busy = facts_of(activity_of({agent_row("a", "Running"), agent_row("b", "Running"), agent_row("c", "Idle")},
                                         {task_row("shell", "Running"), task_row("monitor", "Running")},
                                         true));
  const std::string line = body_of(busy, sub::Place::Line);
  // The marker must stand before the details element, not inside it, and it comes back because
  // agents and tasks are running.
  EXPECT_TRUE(line.starts_with("<span hidden data-sa-poll></span><details class=\"sa-line\">")) << line;
  EXPECT_TRUE(has(line, "2 agents running · 1 agent waiting · 1 shell · 1 monitor")) << line;
  EXPECT_TRUE(has(line, "sa-line__dot sa-line__dot--live"));
}

TEST(SubagentSection, RowsLinksAndMeta) {
  auto typed = agent_row("x", "Running", "2025-06-02T08:50:00Z");
  // With the type equal to the name, the meta text says just "Subagent" and does not repeat the
  // type. The second agent has a type of its own, so its text reads "Teammate · general".
  typed.agent_type = typed.name.value();
  typed.description = "Runs <tests>";
  auto mate = agent_row("y", "Done");
  mate.teammate = true;
  const auto facts = facts_of(
      activity_of({typed, mate}, {task_row("shell", "Done", "2025-06-02T08:55:00Z"), task_row("monitor", "Failed")}));
  // The channel holds characters that would break out of a path segment. The link must encode them
  // all, the dots included, since a bare ".." segment would be resolved as the parent path.
  const std::string html = body_of(facts, sub::Place::Gutter, "a b?#/..");
  EXPECT_TRUE(has(html, "href=\"/ui/sessions/a%20b%3F%23%2F%2E%2E/subagents/x/\"")) << html;
  EXPECT_TRUE(has(html, "<span class=\"sa-row__what\">Runs &lt;tests&gt;</span>"));
  // A running agent is "active", and the finished one below is "last active", although both rows
  // have the same last activity.
  EXPECT_TRUE(has(html, ">Subagent · started 10m ago · active just now</span>")) << html;
  EXPECT_TRUE(has(html, ">Teammate · general · started 5m ago · last active just now</span>")) << html;
  // The tooltip gives exact times at the machine's offset: 08:50:00 UTC becomes 10:50:00 and
  // 08:59:30 becomes 10:59:30.
  EXPECT_TRUE(has(html, "title=\"Started 2025-06-02 10:50:00 · last activity 2025-06-02 10:59:30\""));
  // The heading names the running share when something runs. Neither task is running, so the task
  // heading below is the bare total.
  EXPECT_TRUE(has(html, "<span class=\"sa__count\">1 running of 2</span>"));
  EXPECT_TRUE(has(html, "<span class=\"sa__count\">2</span>"));
  // With a finish time the task is dated by its end, 08:55 being five minutes before NOW. The
  // failed monitor has no finish time and falls back to its start an hour ago.
  EXPECT_TRUE(has(html, ">Shell · ended 5m ago</span>")) << html;
  EXPECT_TRUE(has(html, ">Monitor · started 1h ago</span>"));
  EXPECT_TRUE(has(html, "title=\"Started 2025-06-02 10:00:00 · ended 2025-06-02 10:55:00\""));
  EXPECT_TRUE(has(html,
                  "<span class=\"status-pill status-pill--closed\" title=\"Status: done\"><span "
                  "class=\"status-pill__dot\">●</span><span class=\"status-pill__label\">done</span></span>"))
      << html;
  EXPECT_TRUE(has(html, "data-status=\"failed\""));
  EXPECT_TRUE(has(html, "<span class=\"sa-row__name sa-row__name--task\" title=\"npm &lt;test&gt;\">"));
}

TEST(SubagentSection, LongListsKeepTheirFirstRows) {
  struct Case {
    std::size_t total;
    std::size_t running;
    std::size_t shown;
  };
  // The cases fit a limit of 8 rows, or of the running count where that is larger, which is
  // dropped when it would hide only two rows. 11 with none running shows 8 and hides 3; 12 with 10
  // running would hide 2 and so shows all 12; 13 with 10 running shows 10 and hides 3.
  for (const Case c : {Case{10, 0, 10}, Case{11, 0, 8}, Case{12, 10, 12}, Case{13, 10, 10}}) {
    std::vector<sessions::SubagentRow> agents;
    std::vector<sessions::TaskRow> tasks;
    for (std::size_t i = 0; i < c.total; ++i) {
      // Running rows come first, so keeping the first rows never hides a running one in these
      // cases.
      agents.push_back(agent_row("a" + std::to_string(i), i < c.running ? "Running" : "Done"));
      tasks.push_back(task_row("shell", i < c.running ? "Running" : "Done"));
    }
    const std::string html = body_of(facts_of(activity_of(agents, tasks)), sub::Place::Info);
    // Both lists have the same length and running count, so the rows in the markup are twice the
    // number shown per list.
    EXPECT_EQ(count(html, "<li class=\"sa-row\""), 2 * c.shown) << c.total << "/" << c.running;
    const std::size_t hidden = c.total - c.shown;
    // Checks both ways: the note gives the right number when rows are hidden and is absent when
    // none are, so a note about 0 rows would fail.
    EXPECT_EQ(has(html, std::to_string(hidden) + " earlier subagents not shown"), hidden > 0) << html;
    EXPECT_EQ(has(html, std::to_string(hidden) + " earlier tasks not shown"), hidden > 0);
  }
}

// ---- the routes ---------------------------------------------------------------

constexpr std::string_view HEAD =
    R"({"channel":"c1","session":{"id":"s1","channel":"c1","status":"running","project_dir":"/w/c1","tags":[]},)"
    R"("fork":{"has_transcript":true,"suggested_fork_name":"c1-fork"},"family":[],"permissions":[],)"
    R"("cost":{"channel":"c1"},"context":{"channel":"c1"}})";
// The summary's "now" is the same second as NOW, so the rail and the page agree on the time.
constexpr std::string_view SUMMARY =
    R"({"sessions":[{"id":"s1","channel":"c1","status":"running","needs_you":false,"scheduled":false,"tags":[]}],)"
    R"("now":1748854800,"cache_ttl_secs":300,"cache_alert_lead_secs":60})";

// The number goes into both the uuid and the text, so events differ by index and a test can check
// order by comparing an entry with event(n).
json::Value event(int n) {
  return *json::from_text<json::Value>(
      R"({"type":"user","uuid":"u-)" + std::to_string(n) +
      R"(","timestamp":"2025-06-02T08:55:00Z","message":{"role":"user","content":"step )" + std::to_string(n) +
      R"("}})");
}

// Builds a consistent window of the events from start up to but not including end: window(10, 30,
// 30) holds the 20 events 10 to 29. The total is passed separately, so a test can script a
// transcript that grew between reads. Without the context, the page has to read the older events
// itself.
sessions::SubagentTranscriptRead window(std::uint64_t start, std::uint64_t end, std::uint64_t total,
                                        bool context = true) {
  sessions::SubagentTranscriptRead read;
  read.channel = "c1";
  read.agent = "a-1_b";
  read.events = std::vector<json::Value>{};
  for (std::uint64_t i = start; i < end; ++i) read.events->push_back(event(static_cast<int>(i)));
  read.total = total;
  read.start = start;
  read.end = end;
  read.utc_offset_seconds = 0;
  auto row = agent_row("a-1_b", "Running");
  row.name = "researcher";
  row.model = "m-small";
  read.subagent = row;
  if (context) {
    // A context whose lists are all empty still reads as a context; it is leaving the field unset
    // that makes it absent.
    read.log_context = *json::from_text<json::Value>(
        R"({"turn_meta":[],"tool_ms":[],"result_calls":[],"date_starts":[],"tool_outcomes":[],)"
        R"("result_permissions":[],"merged_receipts":[]})");
  }
  return read;
}

TEST(SubagentWindow, ChecksEveryFact) {
  using Change = std::function<void(sessions::SubagentTranscriptRead&)>;
  // The changes start from the window 10..30 of 30. An end of 5 lies before the start, a total of
  // 20 lies before the end, and dropping one event leaves 19 for 20 places. The context may be
  // absent, but one that is present must read, so a bare JSON string refuses the window.
  const std::vector<std::pair<std::string, Change>> bad = {
      {"no events", [](auto& r) { r.events.reset(); }},
      {"no total", [](auto& r) { r.total.reset(); }},
      {"end before start", [](auto& r) { r.end = 5; }},
      {"end past total", [](auto& r) { r.total = 20; }},
      {"one event short", [](auto& r) { r.events->pop_back(); }},
      {"offset 86400", [](auto& r) { r.utc_offset_seconds = 86400; }},
      {"no offset", [](auto& r) { r.utc_offset_seconds.reset(); }},
      {"a subagent without a name", [](auto& r) { r.subagent->name.reset(); }},
      {"a context that does not read", [](auto& r) { r.log_context = json::Value("x"); }},
  };
  for (const auto& [name, change] : bad) {
    auto read = window(10, 30, 30);
    change(read);
    EXPECT_EQ(sub::Window::from_read(std::move(read)), std::unexpected(sub::missing_facts())) << name;
  }
  // The facts that may be missing: the context and the subagent. The offset is the lowest one
  // accepted. from_read leaves all_events unset, as it has seen just this window.
  auto read = window(10, 30, 30, false);
  read.utc_offset_seconds = -86399;
  read.subagent.reset();
  auto checked = sub::Window::from_read(std::move(read));
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->events.size(), 20u);
  EXPECT_FALSE(checked->log_context);
  EXPECT_FALSE(checked->subagent);
  EXPECT_FALSE(checked->all_events);
}

class SubagentRoutes : public ::testing::Test {
 protected:
  // Declaration order matters: the port is built from the executor of io and from the clock, so
  // both must come first. Sharing the manual clock lets a test decide when a delayed answer falls
  // due.
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  sub::PageState state;
  tessaline_ui::HeaderList plain;

  // The base "/m/ab" must appear in front of the links and redirects that the pages build. The
  // page clock stands still at NOW, so ages such as "5m ago" stay exact.
  void SetUp() override {
    state.port = port;
    state.frame.base = *tessaline_ui::base::LinkBase::make("/m/ab");
    state.clock = [] { return std::chrono::system_clock::time_point(NOW); };
  }

  // Runs one coroutine to its end on the fixture's io_context and hands back its result. It suits
  // work whose scripted answers need no clock step; a delayed answer needs the clock moved by
  // hand, as in the budget test.
  template <class T>
  T run(asio::awaitable<T> work) {
    std::optional<T> out;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T got) {
      if (!e) out = std::move(got);
    });
    // An io_context that ran out of work stays stopped, so without the restart a second run() in
    // the same test would return at once.
    io.restart();
    io.run();
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }

  // Scripts the reads for the frame around a page. Capabilities and the transcript are left to the
  // test, which calls this again before each further page.
  void shell_reads() {
    port->on<Op::PrefsRead>().answer(contract::ops::slice::Prefs{});
    port->on<Op::SessionsSummary>().answer(*json::from_text<contract::ops::slice::SessionsSummary>(SUMMARY));
    port->on<Op::SessionsHead>().answer(*json::from_text<sessions::SessionHead>(HEAD));
  }
  // The window's end goes in twice, as the parsed number and as the query of the target, and the
  // two must agree as they would in a real request.
  sub::PageAnswer page(std::string agent, std::optional<std::uint64_t> before = std::nullopt) {
    std::optional<std::string> query;
    if (before) query = "before=" + std::to_string(*before);
    return run(
        sub::page(state, plain, "c1", agent, before, RequestTarget{"/sessions/c1/subagents/" + agent + "/", query}));
  }
};

TEST_F(SubagentRoutes, ActivityAnswersTheFormsContent) {
  // Each form is known by a class of its own. An empty "at" gives the gutter form.
  for (const auto& [at, word] : std::vector<std::pair<std::string, std::string>>{
           {"info", "sinfo sa__card"}, {"line", "sa-line"}, {"gutter", "xkr-gutter-section"}, {"", "xkr-gutter"}}) {
    port->on<Op::SessionsActivity>().answer(activity_of({agent_row("a", "Running")}, {}, true));
    const Answer answer =
        run(sub::activity(state, plain, "c1", at, RequestTarget{"/sessions/c1/activity", "at=" + at}));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");
    EXPECT_TRUE(has(answer.body, word)) << at << ": " << answer.body;
    EXPECT_FALSE(has(answer.body, "<script")) << "the content only";
  }
  // An incomplete answer reaches the reader as 403 with the human line of missing_facts(), not as
  // an empty section.
  auto incomplete = activity_of({agent_row("a", "Running")}, {});
  incomplete.busy.reset();
  port->on<Op::SessionsActivity>().answer(incomplete);
  const Answer refused = run(sub::activity(state, plain, "c1", "", RequestTarget{"/sessions/c1/activity", {}}));
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(has(refused.body, "incomplete list of subagents"));

  // When the activity is not found, the head is asked whether the session was renamed. The
  // redirect leads to the new channel under the base and keeps the query, so the same form is
  // fetched there.
  port->on<Op::SessionsActivity>().fail(PortError::not_found());
  port->on<Op::SessionsHead>().answer(*json::from_text<sessions::SessionHead>(R"({"channel":"c1","renamed_to":"c2"})"));
  const Answer moved =
      run(sub::activity(state, plain, "c1", "line", RequestTarget{"/sessions/c1/activity", "at=line"}));
  EXPECT_EQ(moved.status, 303);
  EXPECT_EQ(moved.header("Location"), "/m/ab/sessions/c2/activity?at=line");
  // With no rename to follow, the answer is a bare 404.
  port->on<Op::SessionsActivity>().fail(PortError::not_found());
  port->on<Op::SessionsHead>().fail(PortError::not_found());
  const Answer gone = run(sub::activity(state, plain, "c1", "", RequestTarget{"/sessions/c1/activity", {}}));
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "");
  // Other failures are not taken for a missing session: offline gives 503, and no head read is
  // scripted for it.
  port->on<Op::SessionsActivity>().fail(PortError::offline());
  EXPECT_EQ(run(sub::activity(state, plain, "c1", "", RequestTarget{"/sessions/c1/activity", {}})).status, 503);
}

TEST_F(SubagentRoutes, WholeWalksBackOrGivesUp) {
  // Newest window 150..200 of 200: three more reads to index 0.
  auto first = *sub::Window::from_read(window(150, 200, 200, false));
  // Answers are scripted in the order the walk asks, newest to oldest, while the result must run
  // from oldest to newest.
  port->on<Op::SubagentTranscript>().answer(window(100, 150, 200, false));
  port->on<Op::SubagentTranscript>().answer(window(50, 100, 200, false));
  port->on<Op::SubagentTranscript>().answer(window(0, 50, 200, false));
  auto all = run(sub::whole(*port, "c1", "a-1_b", first));
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 200u);
  EXPECT_EQ((*all)[0], event(0));
  EXPECT_EQ((*all)[199], event(199));
  const auto asked = port->requests<Op::SubagentTranscript>();
  ASSERT_EQ(asked.size(), 3u);
  // Each read ends where the window before it starts: before 150, then 100, then 50.
  EXPECT_EQ(asked[0].before, std::optional<std::uint64_t>(150));
  EXPECT_EQ(asked[2].before, std::optional<std::uint64_t>(50));

  // An older window: the newest is read again from the total.
  auto older = *sub::Window::from_read(window(20, 60, 100, false));
  port->on<Op::SubagentTranscript>().answer(window(60, 100, 100, false));
  port->on<Op::SubagentTranscript>().answer(window(20, 60, 100, false));
  port->on<Op::SubagentTranscript>().answer(window(0, 20, 100, false));
  auto again = run(sub::whole(*port, "c1", "a-1_b", older));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 100u);

  // The transcript moved: another total.
  port->on<Op::SubagentTranscript>().answer(window(100, 150, 201, false));
  EXPECT_FALSE(run(sub::whole(*port, "c1", "a-1_b", first)));
  // A failed read.
  port->on<Op::SubagentTranscript>().fail(PortError::offline());
  EXPECT_FALSE(run(sub::whole(*port, "c1", "a-1_b", first)));

  // The whole transcript in one window: no read.
  const auto before = port->calls().size();
  auto one = *sub::Window::from_read(window(0, 20, 20, false));
  EXPECT_EQ(run(sub::whole(*port, "c1", "a-1_b", one))->size(), 20u);
  EXPECT_EQ(port->calls().size(), before);
}

TEST_F(SubagentRoutes, WholeKeepsToItsBudget) {
  auto first = *sub::Window::from_read(window(150, 200, 200, false));
  // Each answer takes 2 seconds on the manual clock and the budget is 3, so the first arrives in
  // time and the second would come at 4. The whole walk would need 6.
  port->on<Op::SubagentTranscript>().answer(window(100, 150, 200, false)).after(2s);
  port->on<Op::SubagentTranscript>().answer(window(50, 100, 200, false)).after(2s);
  port->on<Op::SubagentTranscript>().answer(window(0, 50, 200, false)).after(2s);
  // Two layers: the outer optional says whether the coroutine has ended, the inner whether the
  // walk brought back a list.
  std::optional<std::optional<std::vector<json::Value>>> out;
  asio::co_spawn(io, sub::whole(*port, "c1", "a-1_b", first, clock, clock->now() + 3s), [&](auto e, auto got) {
    if (!e) out = std::move(got);
  });
  io.restart();
  // At most ten seconds of manual time, enough for the unlimited walk as well. A walk that ignored
  // its budget would therefore finish with a list and fail the last check, and one that never ends
  // cannot hang the test.
  for (int i = 0; i < 10 && !out; ++i) {
    // The first poll lets the walk issue its read and start waiting before the clock moves; the
    // poll after the step runs what has fallen due.
    io.poll();
    clock->advance(1s);
    io.poll();
  }
  // Stops here if the coroutine never ended, since the next line reads through the outer optional.
  ASSERT_TRUE(out);
  EXPECT_FALSE(*out) << "past the budget the walk gives up";
}

TEST_F(SubagentRoutes, PageDrawsTheWindowInTheRail) {
  shell_reads();
  contract::ops::slice::Capabilities caps;
  port->on<Op::Capabilities>().answer(caps);
  // A window in the middle: 350 events lie before it and 50 after it, so the page needs both ways
  // out. It has a log context, so one transcript read is enough.
  port->on<Op::SubagentTranscript>().answer(window(350, 550, 600));
  const auto answer = page("a-1_b", 550);
  ASSERT_EQ(answer.answer.status, 200) << answer.answer.body;
  const std::string& html = answer.answer.body;
  EXPECT_TRUE(has(html, "<title>researcher · subagent")) << html.substr(0, 400);
  EXPECT_TRUE(has(html, "<p class=\"event-toolbar__counts\">200 of 600 events</p>"));
  EXPECT_TRUE(has(html, "<a class=\"btn btn--ghost\" href=\"/m/ab/sessions/c1/subagents/a-1_b/\">Back to latest</a>"));
  // The next window ends where this one starts. The count is capped at 200 although 350 events
  // remain; with fewer left, as in the next test, it is the number left.
  EXPECT_TRUE(has(html, "href=\"/m/ab/sessions/c1/subagents/a-1_b/?before=350\">Load older (200)</a>"));
  // The anchor for the latest event belongs to a window that reaches the end, and this one stops
  // at 550 of 600.
  EXPECT_FALSE(has(html, "id=\"latest\""));
  EXPECT_TRUE(has(html, "general · m-small · started 5m ago · last active just now · <span class=\"sa-head__ro\">"))
      << html;
  EXPECT_TRUE(has(html, "Subagent of <a href=\"/m/ab/sessions/c1/chat#latest\">c1</a>"));
  EXPECT_TRUE(has(html, "session-pane sa-pane"));
  const auto asked = port->requests<Op::SubagentTranscript>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].before, std::optional<std::uint64_t>(550));
}

TEST_F(SubagentRoutes, PageEdges) {
  // No events: the note, no paging, the latest anchor.
  shell_reads();
  port->on<Op::Capabilities>().answer(contract::ops::slice::Capabilities{});
  port->on<Op::SubagentTranscript>().answer(window(0, 0, 0));
  auto answer = page("a-1_b");
  EXPECT_TRUE(has(answer.answer.body, ">No events yet</p>"));
  EXPECT_FALSE(has(answer.answer.body, "Load older"));
  EXPECT_TRUE(has(answer.answer.body, "id=\"latest\""));

  // No log context and a transcript that moved: the too-long note.
  shell_reads();
  port->on<Op::Capabilities>().answer(contract::ops::slice::Capabilities{});
  // Without a context the page walks back for the older events. The second window reports 121
  // events instead of 120, so the walk gives up, yet the page still answers 200 with the window it
  // has and a note. The 80 events before it stay reachable through the link.
  port->on<Op::SubagentTranscript>().answer(window(80, 120, 120, false));
  port->on<Op::SubagentTranscript>().answer(window(40, 80, 121, false));
  answer = page("a-1_b");
  EXPECT_EQ(answer.answer.status, 200);
  EXPECT_TRUE(has(answer.answer.body, "This subagent is too long to read whole here"));
  EXPECT_TRUE(has(answer.answer.body, ">Load older (80)</a>"));

  // An id that cannot be one: the not-found page, no transcript read.
  for (std::string bad : {std::string("a.b"), std::string(201, 'x')}) {
    shell_reads();
    port->on<Op::Capabilities>().answer(contract::ops::slice::Capabilities{});
    // The port still holds the reads of the sections above, so the test checks that the count does
    // not grow.
    const auto reads = port->requests<Op::SubagentTranscript>().size();
    answer = page(bad);
    EXPECT_EQ(answer.answer.status, 404);
    EXPECT_TRUE(has(answer.answer.body, "This session has no subagent with that id."));
    // No subagent was read, so the title falls back to the channel name.
    EXPECT_TRUE(has(answer.answer.body, "<title>c1 · subagent"));
    EXPECT_TRUE(answer.answer.domain_answer);
    EXPECT_EQ(port->requests<Op::SubagentTranscript>().size(), reads);
  }
  // A machine failure other than not_found: the refusal page.
  shell_reads();
  port->on<Op::Capabilities>().answer(contract::ops::slice::Capabilities{});
  port->on<Op::SubagentTranscript>().fail(PortError::offline());
  EXPECT_EQ(page("a-1_b").answer.status, 503);
}

// The event part queries as their routes read them.
tessaline_ui::pages::event_answers::FullEventQuery full_query(std::string_view text) {
  namespace event_answers = tessaline_ui::pages::event_answers;
  // Two steps, as with the route: the raw fields are read first, then full_query_of turns them
  // into the query, flag words included.
  auto fields = tessaline_ui::form_record::read_query<event_answers::FullEventFields>(
      net::Request("GET", "/e?" + std::string(text)));
  EXPECT_TRUE(fields) << text;
  return event_answers::full_query_of(fields ? std::move(*fields) : event_answers::FullEventFields{}).value();
}
tessaline_ui::pages::event_answers::ImageQuery image_query(std::string_view text) {
  namespace event_answers = tessaline_ui::pages::event_answers;
  // Unlike the full query, this record is read in one step. A failed read is reported with its
  // text, and an empty query lets the test go on.
  auto read =
      tessaline_ui::form_record::read_query<event_answers::ImageQuery>(net::Request("GET", "/e?" + std::string(text)));
  EXPECT_TRUE(read) << text;
  return read ? *read : event_answers::ImageQuery{};
}

TEST_F(SubagentRoutes, EventPartsCheckTheIdFirst) {
  for (std::string bad : {std::string("a.b"), std::string(201, 'x'), std::string("")}) {
    // Both routes refuse a bad id with 404, but the full event puts a readable message in the body
    // and the image leaves it empty.
    const Answer full = run(sub::full(state, "c1", bad, "e1", full_query("part=text")));
    EXPECT_EQ(full.status, 404);
    EXPECT_TRUE(has(full.body, "This event is not available. Reload the session and try again.")) << full.body;
    const Answer image = run(sub::image(state, "c1", bad, "e1", image_query("block=0&item=0")));
    EXPECT_EQ(image.status, 404);
    EXPECT_EQ(image.body, "");
  }
  // Proves the order: the ids are refused before the machine is asked anything.
  EXPECT_TRUE(port->calls().empty());

  // The route checks the media type after the read: SVG, which can carry script, gives 404
  // although the machine sent it, and PNG is served under its own type.
  port->on<Op::SubagentImage>().answer(sessions::SubagentImageRead{"c1", "a", "e1", "image/svg+xml", "PHN2Zy8+"});
  EXPECT_EQ(run(sub::image(state, "c1", "a", "e1", image_query("block=0&item=0"))).status, 404);
  port->on<Op::SubagentImage>().answer(sessions::SubagentImageRead{"c1", "a", "e1", "image/png", "iVBORw0KGgo="});
  const Answer png = run(sub::image(state, "c1", "a", "e1", image_query("block=0&item=0")));
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.header("Content-Type"), "image/png");
  const auto asked = port->requests<Op::SubagentImage>();
  // Both image requests reached the machine, so the 404 for SVG came from the answer's type and
  // not from the id.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].agent, std::optional<std::string>("a"));
  EXPECT_EQ(asked[1].event_id, std::optional<std::string>("e1"));

  port->on<Op::SubagentEventFull>().fail(PortError::not_found());
  EXPECT_EQ(run(sub::full(state, "c1", "a", "e1", full_query("part=text&preview=0"))).status, 404);
  // The flag is sent as an explicit false, not left out, even when the event turns out not to
  // exist.
  EXPECT_EQ(port->requests<Op::SubagentEventFull>()[0].preview, std::optional<bool>(false));
  // The flag's words ask the machine as the numbers do; only a preview of
  // true (or 1) asks for the preview.
  for (const auto& [query, preview] :
       std::initializer_list<std::pair<std::string_view, bool>>{{"part=text&preview=false", false},
                                                                {"part=text&preview=true", true},
                                                                {"part=text", false},
                                                                {"part=text&preview=1", true},
                                                                {"part=text&preview=2", false}}) {
    port->on<Op::SubagentEventFull>().fail(PortError::not_found());
    EXPECT_EQ(run(sub::full(state, "c1", "a", "e1", full_query(query))).status, 404) << query;
    // Requests pile up over the loop, so the last one belongs to this row. A missing flag and the
    // odd value 2 both ask for the full event and are not refused.
    EXPECT_EQ(port->requests<Op::SubagentEventFull>().back().preview, std::optional<bool>(preview)) << query;
  }
  port->on<Op::SubagentEventFull>().fail(PortError::offline());
  EXPECT_EQ(run(sub::full(state, "c1", "a", "e1", full_query("part=text"))).status, 503);
}

TEST_F(SubagentRoutes, RoutesReadTheirQueriesAsRecords) {
  // The route table's refusals, before any read; a number as the route
  // declares it, a leading "+" allowed, reaches the machine.
  const auto router = sub::router_at(port, state.frame, state.clock);
  // Sends a GET through the route table, so the query is parsed by the route and not by the test.
  // If no response comes, the status 0 matches no expected status and the checks fail.
  auto get = [&](std::string target) {
    std::optional<net::Response> out;
    asio::co_spawn(io, router.call(net::Request("GET", target)), [&](std::exception_ptr e, net::Response got) {
      if (!e) out = std::move(got);
    });
    io.restart();
    io.run();
    EXPECT_TRUE(out.has_value()) << target;
    return out ? std::move(*out) : net::Response(0);
  };
  // Repeated and malformed fields are refused by name with the exact text. The value -1 fails as
  // well, because a window's end cannot be negative.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"/sessions/c1/activity?at=info&at=line", "The field \"at\" is given twice.\n"},
      {"/sessions/c1/subagents/a-1_b/?before=1&before=2", "The field \"before\" is given twice.\n"},
      {"/sessions/c1/subagents/a-1_b/?before=x", "The field \"before\" must be a whole number.\n"},
      {"/sessions/c1/subagents/a-1_b/?before=-1", "The field \"before\" must be a whole number.\n"},
  };
  for (const auto& [target, text] : refused) {
    const auto got = get(target);
    EXPECT_EQ(got.status(), 400) << target;
    EXPECT_EQ(got.body(), text) << target;
  }
  // None of the refused queries cost the machine a read.
  EXPECT_TRUE(port->calls().empty());

  shell_reads();
  port->on<Op::Capabilities>().answer(contract::ops::slice::Capabilities{});
  port->on<Op::SubagentTranscript>().answer(window(350, 550, 600));
  // %2B is an encoded plus, so the route sees "+550" and asks for 550; a bare plus in a query
  // commonly stands for a space. The field x, which the route does not declare, may be given twice
  // without a refusal.
  const auto page = get("/sessions/c1/subagents/a-1_b/?before=%2B550&x=1&x=2");
  EXPECT_EQ(page.status(), 200) << page.body();
  const auto asked = port->requests<Op::SubagentTranscript>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].before, std::optional<std::uint64_t>(550));
}

}  // namespace subagent_pages_test
