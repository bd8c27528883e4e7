// The chat route: its eight reads side by side under the read deadline, the
// rail's grace, the renamed probe, and the judgement of what arrived, rule by
// rule, on a scripted machine and the manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/chat_view/chat_copy.hpp"
#include "tessaline_ui/pages/chat_view/chat_route.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "test_support/scripted_port.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using namespace std::chrono_literals;
using contract::ErrorCode;
using contract::Op;
using contract::OpTypes;
using contract::PortError;
using tessaline_ui::Answer;
using tessaline_ui::HeaderList;
using tessaline_ui::RequestTarget;
using tessaline_ui::pages::chat_state::PageState;
using tessaline_ui::pages::chat_view::ChatQuery;
using test_support::ScriptedPort;

// A complete session's answers, one per read.
constexpr std::string_view HEAD =
    R"({"channel":"c1","session":{"id":"s1","channel":"c1","status":"running","project_dir":"/work/c1","tags":[]},)"
    R"("fork":{"has_transcript":true,"suggested_fork_name":"c1-fork"},"family":[],"permissions":[],)"
    R"("cost":{"channel":"c1"},"context":{"channel":"c1"}})";
// The first row is the page's own session. The second one's channel, rail-row-two, occurs in no
// other answer, so finding it in a page proves that the rail was drawn.
constexpr std::string_view SUMMARY =
    R"({"sessions":[{"id":"s1","channel":"c1","status":"running","needs_you":false,"scheduled":false,"tags":[]},)"
    R"({"id":"s2","channel":"rail-row-two","status":"sleeping","needs_you":false,"scheduled":false,"tags":[]}],)"
    R"("now":1772366400,"cache_ttl_secs":300,"cache_alert_lead_secs":60})";
// The text must end in the object's own brace: the goal row inserts its member just before the
// last character.
constexpr std::string_view WINDOW =
    R"({"channel":"c1","status":"running","working":false,"turn_count":2,"window_start":0,"window_end":2,)"
    R"("page":20,"transcript_total":4,"replayable":true,"turns":[)"
    R"({"number":1,"events":[[0,{"type":"user","message":{"role":"user","content":"first question"},)"
    R"("timestamp":"2026-12-16T10:00:00Z"}],[1,{"type":"assistant","message":{"role":"assistant",)"
    R"("content":[{"type":"text","text":"first answer"}]},"timestamp":"2026-12-16T10:00:05Z"}]]},)"
    R"({"number":2,"events":[[2,{"type":"user","message":{"role":"user","content":"second question"},)"
    R"("timestamp":"2026-12-16T10:01:00Z"}]]}]})";
constexpr std::string_view COMPOSER =
    R"({"channel":"c1","harness":"claude-code","interactive_permissions":true,"seat":false,)"
    R"("project_dir":"/w/p","picker_rows":[{"id":"m1","label":"Model one"}],)"
    R"("picker_own":[],"default_idle_secs":600,"accounts":[]})";
constexpr std::string_view PREFS = R"({"enter_key":"enter"})";
constexpr std::string_view CAPABILITIES = R"({"utc_offset_seconds":0,"time_zone":"UTC"})";
// Yields the line "1 agent running · 1 agent waiting · 1 shell": a1 is Running, a2 is Idle and
// counts as waiting, and t1 is the shell. The rules' rows cut or swap members by their exact text,
// so spacing and order matter here.
constexpr std::string_view ACTIVITY =
    R"({"channel":"c1","reported":true,"busy":true,"utc_offset_seconds":3600,"subagents":[)"
    R"({"id":"a1","name":"researcher","agent_type":"general","teammate":false,"status":"Running",)"
    R"("started":"2026-12-16T10:00:00Z"},)"
    R"({"id":"a2","name":"reviewer","agent_type":"general","teammate":false,"status":"Idle",)"
    R"("started":"2026-12-16T10:00:00Z"}],)"
    R"("tasks":[{"id":"t1","kind":"shell","label":"npm test","status":"Running","started":"2026-12-16T10:00:00Z"}]})";

// The activity answer with one change to its text.
std::string activity_with(std::string_view from, std::string_view to) {
  std::string text(ACTIVITY);
  // A text that is not found leaves the answer complete. The rows that use this expect a refusal,
  // so a stale search text fails them instead of passing unseen.
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}
constexpr std::string_view RECAP = R"({"enabled":true})";

// One read's scripted reply.
struct Step {
  // Ignored when `error` is set; otherwise it must parse as the read's answer record.
  std::string json;
  std::optional<PortError> error;
  runtime::Clock::Duration delay{};
  bool unscripted = false;  // the read is not expected
};

Step ok(std::string_view json) { return Step{std::string(json), std::nullopt, {}, false}; }
Step fails(PortError error) { return Step{{}, std::move(error), {}, false}; }
// Takes any step, so a failure can be late as well as an answer.
Step later(Step step, runtime::Clock::Duration delay) {
  step.delay = delay;
  return step;
}
// Leaves the operation unscripted, so a test can also add its own reply for it later, as the
// rename probe does.
Step none() { return Step{{}, std::nullopt, {}, true}; }

// A failure whose agent line names it, so a page shows which one it drew.
PortError err(ErrorCode code, std::string reason) {
  // The reason goes first on the agent line with a cause and a fix behind it, so "prefs_down"
  // becomes "prefs_down; cause: test; fix: none".
  return PortError{code, contract::ErrorLines{"The machine said no.", reason + "; cause: test; fix: none"}};
}

// The defaults together make a page that draws. A test replaces just the reads it is about, so a
// refusal can be traced to them.
struct Script {
  Step head = ok(HEAD);
  Step summary = ok(SUMMARY);
  Step window = ok(WINDOW);
  Step composer = ok(COMPOSER);
  Step prefs = ok(PREFS);
  Step capabilities = ok(CAPABILITIES);
  Step activity = ok(ACTIVITY);
  Step recap = ok(RECAP);
};

template <Op op>
void add(ScriptedPort& port, const Step& step) {
  using AnswerRecord = typename OpTypes<op>::Answer;
  if (step.unscripted) return;
  auto script = port.on<op>();
  if (step.error) {
    script.fail(*step.error);
  } else {
    auto record = json::from_text<AnswerRecord>(step.json);
    // ASSERT leaves `add` alone, not the test: the read is then without an answer and the test
    // goes on with a failure on record.
    ASSERT_TRUE(record.has_value()) << step.json;
    script.answer(std::move(*record));
  }
  // The delay applies to the reply scripted just above, so it comes last.
  if (step.delay > runtime::Clock::Duration::zero()) script.after(step.delay);
}

void script(ScriptedPort& port, const Script& s) {
  add<Op::SessionsHead>(port, s.head);
  add<Op::SessionsSummary>(port, s.summary);
  add<Op::SessionsTranscript>(port, s.window);
  add<Op::SessionsComposerFacts>(port, s.composer);
  add<Op::PrefsRead>(port, s.prefs);
  add<Op::Capabilities>(port, s.capabilities);
  add<Op::SessionsActivity>(port, s.activity);
  add<Op::RecapSettingsRead>(port, s.recap);
}

// Runs the route on this thread: `settle` runs every handler that is ready,
// and the clock moves only when the test moves it.
class ChatRoute : public ::testing::Test {
 protected:
  // The order is needed: the port is built from the executor and the clock. `state` and `headers`
  // are members so that they outlive start(), which may return while the drawing still waits for
  // the clock.
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  std::optional<PageState> state;
  HeaderList headers;
  std::optional<Answer> answer;

  // No deadline and no late head, so the route waits for its reads and the head is among them. The
  // base shows up in front of the links, as in /m/ab12/sessions/c2/chat.
  static tessaline_ui::request::Frame plain_frame() {
    tessaline_ui::request::Frame frame;
    frame.base = tessaline_ui::base::LinkBase::constant("/m/ab12");
    return frame;
  }
  // A plain load as the page host marks it: the deadline and the late head.
  static tessaline_ui::request::Frame first_paint_frame() {
    auto frame = plain_frame();
    frame.read_budget = 1200ms;
    frame.late_head = true;
    return frame;
  }

  // The query is not read from the target; a test has to pass both and keep them in step. The
  // drawing may end inside this call or be left waiting, to be carried on by advance().
  void start(tessaline_ui::request::Frame frame, ChatQuery query = {}, bool focus = false,
             std::string target = "/sessions/c1/chat") {
    state = PageState{port, std::move(frame), clock};
    auto uri = RequestTarget::parse(target);
    asio::co_spawn(io,
                   tessaline_ui::pages::chat_view::draw(*state, headers, "c1", std::move(query), std::move(uri), focus),
                   [this](std::exception_ptr error, Answer got) {
                     // A throw leaves `answer` empty, so the test's check for an answer catches
                     // it.
                     if (!error) answer = std::move(got);
                   });
    settle();
  }
  void settle() {
    // poll() runs what is ready and does not wait for more, so a read that waits for the manual
    // clock gives control back to the test. The restart is needed because a context without work
    // stays stopped.
    io.restart();
    io.poll();
  }
  void advance(runtime::Clock::Duration d) {
    // Handlers woken by the new time run before this returns, so a test can check the outcome on
    // its next line.
    clock->advance(d);
    settle();
  }
  // False as well while there is no answer yet, so a check that a text is absent needs an answer
  // first.
  bool has(std::string_view text) const { return answer && answer->body.find(text) != std::string::npos; }
};

// One row per judgement rule, in the route's order: the first rule that
// answers ends the drawing, so a row that breaks two reads shows which rule
// comes first.
struct RuleCase {
  const char* name;
  std::function<void(Script&)> change;
  bool first_paint;  // late-head mode (the head is not read)
  int status;
  std::vector<std::string> shows;
  // A header the answer carries ("name: value"), or `DOMAIN_ANSWER`.
  std::optional<std::string> header;
};

// The `header` of a row whose answer is the page's own verdict.
const std::string DOMAIN_ANSWER = "(the page's own verdict)";

std::vector<RuleCase> rule_cases() {
  auto off = [](Script& s) { s.head = none(); };
  return {
      {"10_prefs_refused_first",
       [](Script& s) {
         // Both reads fail, with statuses that differ: offline gives 503 and refused 403. The 503
         // shows that the prefs are judged first.
         s.prefs = fails(err(ErrorCode::offline, "prefs_down"));
         s.summary = fails(err(ErrorCode::refused, "rail_down"));
       },
       false,
       503,
       {"prefs_down"},
       std::nullopt},
      {"11_rail_refused_before_head",
       [](Script& s) {
         s.summary = fails(err(ErrorCode::refused, "rail_down"));
         // Were the head judged first, this would be a 404.
         s.head = fails(PortError::not_found());
       },
       false,
       403,
       {"rail_down"},
       std::nullopt},
      {"12_head_missing_wins_over_the_window",
       [](Script& s) {
         s.head = fails(PortError::not_found());
         // The window's refusal would give 403; the missing head ends the drawing before it.
         s.window = fails(err(ErrorCode::refused, "window_down"));
       },
       false,
       404,
       {"Session not found", "No session named <code>c1</code>"},
       DOMAIN_ANSWER},
      {"12_head_refused_in_the_frame",
       [](Script& s) { s.head = fails(err(ErrorCode::refused, "head_down")); },
       false,
       403,
       {"head_down", "rail-row-two"},
       std::nullopt},
      {"13_head_renamed",
       [](Script& s) { s.head = ok(R"({"channel":"c1","renamed_to":"c 2","session":{"id":"s1","channel":"c1"}})"); },
       false,
       303,
       {"Session renamed", R"(Renamed to <a href="/m/ab12/sessions/c%202">c 2</a>)"},
       "Location: /m/ab12/sessions/c%202/chat"},
      {"13_head_incomplete",
       [](Script& s) { s.head = ok(R"({"channel":"c1"})"); },
       false,
       403,
       {"missing_facts"},
       std::nullopt},
      {"15_window_missing",
       [](Script& s) { s.window = fails(PortError::not_found()); },
       false,
       404,
       {"Session not found", "No session named <code>c1</code>"},
       DOMAIN_ANSWER},
      {"15_window_busy_reading",
       [](Script& s) {
         // A refusal whose agent line names live_request with `fix: retry later` is no failure:
         // the loading page goes out as a 200 and carries a wait of 3000.
         s.window = fails(PortError{ErrorCode::refused,
                                    contract::ErrorLines{"Busy.", "live_request; cause: reading; fix: retry later"}});
       },
       false,
       200,
       {"Loading this conversation", "data-part-wait=\"3000\""},
       std::nullopt},
      {"15_window_refused_in_the_frame",
       [](Script& s) {
         // err() adds its own cause and fix, so the line starts with live_request but does not say
         // to retry later, and it stays a refusal. The composer fails too, yet the window's reason
         // is the one shown.
         s.window = fails(err(ErrorCode::refused, "live_request; cause: other"));
         s.composer = fails(err(ErrorCode::refused, "composer_down"));
       },
       false,
       403,
       {"live_request; cause: other", "status-pill"},
       std::nullopt},
      {"16_window_incomplete",
       [](Script& s) {
         // This parses as the operation's record, yet lacks facts the page needs, such as the
         // turns; the refusal comes from the re-read.
         s.window = ok(R"({"channel":"c1","turn_count":0})");
         s.composer = fails(err(ErrorCode::refused, "composer_down"));
       },
       false,
       403,
       {"missing_facts"},
       std::nullopt},
      {"16_goal_incomplete",
       [](Script& s) {
         std::string window(WINDOW);
         // size() - 1 is the closing brace, so the goal becomes the last member. It has a
         // condition and nothing else, which the page takes as incomplete.
         window.insert(window.size() - 1, R"(,"goal":{"condition":"ship"})");
         s.window = ok(window);
       },
       false,
       403,
       {"incomplete goal"},
       std::nullopt},
      {"17_composer_refused_before_capabilities",
       [](Script& s) {
         // Slow maps to 504 and refused to 403, so the status alone tells which read was judged
         // first.
         s.composer = fails(err(ErrorCode::slow, "composer_down"));
         s.capabilities = fails(err(ErrorCode::refused, "caps_down"));
       },
       false,
       504,
       {"composer_down"},
       std::nullopt},
      {"17_composer_incomplete",
       [](Script& s) { s.composer = ok(R"({"channel":"c1","harness":"claude-code"})"); },
       false,
       403,
       {"missing_facts"},
       std::nullopt},
      {"18_capabilities_refused",
       [](Script& s) {
         s.capabilities = fails(err(ErrorCode::refused, "caps_down"));
         // Both failures give 403 here, so the reason text tells them apart.
         s.activity = fails(err(ErrorCode::refused, "activity_down"));
       },
       false,
       403,
       {"caps_down"},
       std::nullopt},
      {"19_activity_refused",
       [](Script& s) { s.activity = fails(err(ErrorCode::offline, "activity_down")); },
       false,
       503,
       {"activity_down"},
       std::nullopt},
      {"19_activity_incomplete",
       [](Script& s) { s.activity = ok(R"({"channel":"c1"})"); },
       false,
       403,
       {"missing_facts"},
       std::nullopt},
      // The activity facts are checked whole: no offset, no task list, no
      // busy state or a status the pages do not know refuses the page.
      {"19_activity_without_offset",
       [](Script& s) { s.activity = ok(activity_with(R"("utc_offset_seconds":3600,)", "")); },
       false,
       403,
       {"missing_facts"},
       std::nullopt},
      {"19_activity_unknown_status",
       [](Script& s) { s.activity = ok(activity_with(R"("status":"Idle")", R"("status":"Paused")")); },
       false,
       403,
       {"missing_facts"},
       std::nullopt},
      {"19_activity_without_tasks",
       [](Script& s) {
         // Written out because `tasks` is missing as a whole. The busy flag, the offset and an
         // empty agent list are given, so the task list is what the refusal is about.
         s.activity = ok(R"({"channel":"c1","reported":true,"busy":false,"utc_offset_seconds":0,)"
                         R"("subagents":[]})");
       },
       false,
       403,
       {"missing_facts"},
       std::nullopt},
      {"19_activity_without_busy",
       [](Script& s) { s.activity = ok(activity_with(R"("busy":true,)", "")); },
       false,
       403,
       {"missing_facts"},
       std::nullopt},
      {"20_recap_refused",
       [](Script& s) { s.recap = fails(err(ErrorCode::refused, "recap_down")); },
       false,
       403,
       {"recap_down"},
       std::nullopt},
      {"20_recap_without_enabled",
       [](Script& s) {
         s.recap = ok("{}");
         s.prefs = ok(R"({"enter_key":"shout"})");
       },
       false,
       403,
       {"missing_facts"},
       std::nullopt},
      {"21_enter_key_missing", [](Script& s) { s.prefs = ok("{}"); }, false, 403, {"missing_facts"}, std::nullopt},
      {"21_enter_key_unknown",
       [](Script& s) { s.prefs = ok(R"({"enter_key":"Enter"})"); },
       false,
       403,
       {"missing_facts"},
       std::nullopt},
      {"22_the_page",
       [](Script&) {},
       false,
       200,
       {"id=\"chat-turns\"",
        "first answer",
        "second question",
        "status-pill",
        "rail-row-two",
        // The activity line, in its container that the refresh island keeps
        // fresh.
        "islands/subagents-refresh.js",
        "<div id=\"session-activity-line\" class=\"sa sa--line\" "
        "data-src=\"/m/ab12/sessions/c1/activity?at=line\" data-follow=\"1\">",
        "<span hidden data-sa-poll></span>",
        "1 agent running \u00b7 1 agent waiting \u00b7 1 shell",
        "npm test"},
       "Cache-Control: private, no-cache"},
      {"22_the_page_without_its_head",
       off,
       true,
       200,
       {"data-head-late=\"1\"", "first answer"},
       "Cache-Control: private, no-cache"},
  };
}

TEST_F(ChatRoute, JudgesTheReadsInOrder) {
  for (const RuleCase& c : rule_cases()) {
    SCOPED_TRACE(c.name);
    // A fresh port for each row: replies that one row left unread must not answer the next row's
    // reads.
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    // Without the reset, a row whose drawing never ends would be checked against the previous
    // row's page.
    answer.reset();
    Script s;
    c.change(s);
    if (c.first_paint) s.head = none();
    script(*port, s);
    auto frame = plain_frame();
    // Late head without a read budget: the head goes unread, but no deadline runs.
    frame.late_head = c.first_paint;
    start(frame);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status) << answer->body.substr(0, 400);
    for (const std::string& text : c.shows) EXPECT_TRUE(has(text)) << text;
    // Tested before the header form, since the marker has no ": " to split at.
    if (c.header == DOMAIN_ANSWER) {
      EXPECT_TRUE(answer->domain_answer);
    } else if (c.header) {
      // A row's "Location: /m/ab12/..." splits into the name before the colon and the value two
      // characters after it.
      const auto colon = c.header->find(": ");
      EXPECT_EQ(answer->header(c.header->substr(0, colon)), c.header->substr(colon + 2));
    }
  }
}

TEST_F(ChatRoute, AskesEveryReadAtOnceWithTheFirstPaintWindow) {
  Script s;
  s.head = none();
  script(*port, s);
  start(first_paint_frame());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // Seven reads, no head; the window asks for three turns of the chat view.
  EXPECT_EQ(port->calls().size(), 7u);
  auto windows = port->requests<Op::SessionsTranscript>();
  ASSERT_EQ(windows.size(), 1u);
  // The first paint sets its own window of three turns when the query names none.
  EXPECT_EQ(windows[0].n, 3u);
  EXPECT_EQ(windows[0].view, "chat");
  EXPECT_EQ(windows[0].channel, "c1");
  EXPECT_TRUE(port->requests<Op::SessionsHead>().empty());
  // The load-older link asks for thirty turns.
  EXPECT_EQ(port->replies_left(), 0u);
}

TEST_F(ChatRoute, ALateWindowGivesTheLoadingPageAtTheDeadline) {
  Script s;
  s.head = none();
  // The reply is due 800 ms after the budget of 1200 ms ends.
  s.window = later(ok(WINDOW), 2s);
  script(*port, s);
  // Taken before the start, so that t0 + 2s names the instant the late reply sleeps until.
  const auto t0 = clock->now();
  start(first_paint_frame());
  EXPECT_FALSE(answer);
  // One millisecond short of the budget there is no answer yet; the next one brings it, which pins
  // the deadline to exactly 1200 ms.
  advance(1199ms);
  EXPECT_FALSE(answer);
  advance(1ms);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(has("Loading this conversation"));
  // The wait mark belongs to the loading page of a busy machine; a late window gives the page
  // without it.
  EXPECT_FALSE(has("data-part-wait"));
  // The late read was dropped: nothing of it still waits on the clock.
  EXPECT_EQ(clock->sleepers_at(t0 + 2s), 0u);
}

TEST_F(ChatRoute, WithoutADeadlineTheRouteWaitsForTheWindow) {
  Script s;
  s.head = none();
  s.window = later(ok(WINDOW), 2s);
  script(*port, s);
  auto frame = first_paint_frame();
  frame.read_budget.reset();  // an htmx request
  start(frame);
  // Past the 1200 ms that would end a plain load. Another 500 ms reach the reply's 2 s.
  advance(1500ms);
  EXPECT_FALSE(answer);
  advance(500ms);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(has("first answer"));
}

TEST_F(ChatRoute, TheRailHasAGraceOnceTheNeededReadsAreIn) {
  // The needed reads are in at 50 ms, so the rail may run until 200 ms.
  struct Row {
    runtime::Clock::Duration rail_delay;
    bool rows_shown;
  };
  // The delays stand on both sides of the grace's end at 200 ms: a rail at 190 ms is shown and one
  // at 210 ms is not. The 20 ms row has the rail in before the window.
  for (Row row : {Row{20ms, true}, Row{150ms, true}, Row{190ms, true}, Row{210ms, false}, Row{400ms, false}}) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(row.rail_delay).count());
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    answer.reset();
    Script s;
    s.head = none();
    s.summary = later(ok(SUMMARY), row.rail_delay);
    s.window = later(ok(WINDOW), 50ms);
    script(*port, s);
    start(first_paint_frame());
    // Steps of 10 ms keep the rail's answer and the grace's end apart.
    for (int step = 0; step < 60 && !answer; ++step) advance(10ms);
    // The loop above gives up after 60 steps, 600 ms of clock time, which is past the slowest rail
    // at 400 ms.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(has("rail-row-two"), row.rows_shown);
    EXPECT_TRUE(has("first answer"));
    // Without the head, the rail's row names the session's id for the
    // message box's draft; a rail left behind names none.
    EXPECT_EQ(has(R"(<div class="session-composer" data-session-id="s1">)"), row.rows_shown);
    // The tag without an id is searched whole, closing bracket included, so one box cannot match
    // both checks: it either carries the rail's id or has no such attribute.
    EXPECT_EQ(has(R"(<div class="session-composer">)"), !row.rows_shown);
  }
}

TEST_F(ChatRoute, TheMessageBoxNamesTheSessionsIdFromItsHead) {
  Script s;
  // The head names the session; a rail that lists it under another id
  // does not win.
  s.summary = ok(R"({"sessions":[{"id":"r1","channel":"c1","status":"running","needs_you":false,"scheduled":false,)"
                 R"("tags":[]}],"now":1772366400,"cache_ttl_secs":300,"cache_alert_lead_secs":60})");
  script(*port, s);
  // The plain frame reads the head, so the page has two candidates: s1 from the head and r1 from
  // the rail's row for the same channel.
  start(plain_frame());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(has(R"(<div class="session-composer" data-session-id="s1">)")) << answer->body.substr(0, 400);
}

TEST_F(ChatRoute, TheRenamedProbeFollowsASessionTheWindowDoesNotKnow) {
  Script s;
  s.head = none();
  s.window = fails(PortError::not_found());
  script(*port, s);
  // Scripted apart from the Script, whose head is none(): the late head leaves it unread at first,
  // and the missing window is what makes the route ask.
  port->on<Op::SessionsHead>().answer(*json::from_text<contract::ops::sessions::SessionHead>(
      R"({"channel":"c1","renamed_to":"c2","session":{"id":"s1","channel":"c2"}})"));
  start(first_paint_frame());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 303);
  EXPECT_EQ(answer->header("Location"), "/m/ab12/sessions/c2/chat");
  // The probe came after the window answered.
  auto calls = port->calls();
  ASSERT_FALSE(calls.empty());
  // Calls are kept in the order made, so a head asked ahead of the other reads would not be last.
  EXPECT_EQ(calls.back().op, Op::SessionsHead);
}

TEST_F(ChatRoute, ASessionThatIsGoneIsTheMachinesOwnNotFound) {
  Script s;
  s.head = none();
  s.window = fails(PortError::not_found());
  script(*port, s);
  port->on<Op::SessionsHead>().fail(PortError::not_found());
  start(first_paint_frame());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  EXPECT_TRUE(answer->domain_answer);
  // Another page than the rules' "Session not found", whose small n would not match this text.
  EXPECT_TRUE(has("Not found"));
}

// The head fragment the late head fetches (`part=head`): the head alone,
// with the snapshot flag when the query names it; a renamed session is a
// 204 whose hx-redirect loads the new name's whole page (never its head
// fragment); any other shell answer is the failed late head, whose title
// names the status it got.
TEST_F(ChatRoute, TheHeadFragmentForEachShellOutcome) {
  struct Row {
    const char* name;
    const char* target;
    // Present but empty still asks for a snapshot's head; nullopt does not.
    std::optional<std::string> snapshot;
    std::function<void(Script&)> change;
    int status;
    std::string cache;
    std::vector<std::string> shows;
    std::vector<std::string> hides;
    // nullopt demands that the answer has no hx-redirect.
    std::optional<std::string> redirect;
  };
  // The status at the end is the one the shell answered with: 404 for a missing session, 503 for
  // offline prefs. The fragment itself still goes out as 200.
  const std::string failed_title = "head_unread; cause: chat?part=head answered ";
  // The renamed row's target carries part, snapshot and a fragment; none of them is in the
  // redirect.
  const std::vector<Row> rows = {
      {"the head",
       "/sessions/c1/chat?part=head",
       std::nullopt,
       [](Script&) {},
       200,
       "private, no-store",
       {"<div class=\"detail__head\""},
       {"detail__head--snapshot", "data-head-late", "chat-turns", "<html"},
       std::nullopt},
      {"a snapshot's head",
       "/sessions/c1/chat?part=head&snapshot=",
       "",
       [](Script&) {},
       200,
       "private, no-store",
       {"<div class=\"detail__head detail__head--snapshot\""},
       {"data-head-late"},
       std::nullopt},
      {"renamed",
       "/sessions/c1/chat?part=head&snapshot=1#top",
       "1",
       [](Script& s) { s.head = ok(R"({"channel":"c1","renamed_to":"c 2","session":{"id":"s1","channel":"c1"}})"); },
       204,
       "no-store",
       {},
       {"detail__head"},
       "/m/ab12/sessions/c%202/chat"},
      {"the session is gone",
       "/sessions/c1/chat?part=head",
       std::nullopt,
       [](Script& s) { s.head = fails(PortError::not_found()); },
       200,
       "no-store",
       {"data-head-late=\"failed\"",
        "title=\"" + failed_title + "404; fix: reload the page\"",
        "Details could not be loaded. Reload the page to try again."},
       {"data-snapshot"},
       std::nullopt},
      {"prefs refused",
       "/sessions/c1/chat?part=head&snapshot=",
       "",
       [](Script& s) { s.prefs = fails(err(ErrorCode::offline, "prefs_down")); },
       200,
       "no-store",
       {"data-head-late=\"failed\"", "title=\"" + failed_title + "503; fix: reload the page\""},
       {"prefs_down"},
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    answer.reset();
    Script s;
    // The fragment reads the prefs, the head and the rail alone.
    s.window = none();
    s.composer = none();
    s.capabilities = none();
    s.activity = none();
    s.recap = none();
    row.change(s);
    script(*port, s);
    start(first_paint_frame(), ChatQuery{std::nullopt, std::nullopt, "head", row.snapshot}, false, row.target);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, row.status) << answer->body.substr(0, 400);
    EXPECT_EQ(answer->header("Cache-Control"), row.cache);
    EXPECT_EQ(answer->header("hx-redirect"), row.redirect);
    // A 204 carries no body by the HTTP rules, so the redirect must work from the header alone.
    if (row.status == 204) {
      EXPECT_TRUE(answer->body.empty());
    }
    for (const std::string& text : row.shows) EXPECT_TRUE(has(text)) << text << "\n" << answer->body.substr(0, 600);
    for (const std::string& text : row.hides) EXPECT_FALSE(has(text)) << text;
  }
}

TEST_F(ChatRoute, QueryFormsPickTheWindow) {
  struct Row {
    const char* target;
    ChatQuery query;
    bool focus;
    std::optional<std::uint64_t> n;
  };
  // With the late head on, an unmarked load asks for 3 turns. A given n wins, while `before`, the
  // focus view and embed=1 leave n unset. The xembed row shows that the key must match whole, not
  // as a part of the target's text.
  const Row rows[] = {
      {"/sessions/c1/chat", {}, false, 3},
      {"/sessions/c1/chat?n=5", {std::nullopt, 5, std::nullopt, std::nullopt}, false, 5},
      {"/sessions/c1/chat?before=9", {9, std::nullopt, std::nullopt, std::nullopt}, false, std::nullopt},
      {"/sessions/c1/focus", {}, true, std::nullopt},
      {"/sessions/c1/chat?embed=1", {}, false, std::nullopt},
      {"/sessions/c1/chat?xembed=1", {}, false, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    answer.reset();
    Script s;
    script(*port, s);
    auto frame = plain_frame();
    frame.late_head = true;
    start(frame, row.query, row.focus, row.target);
    auto windows = port->requests<Op::SessionsTranscript>();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].n, row.n);
  }
}

TEST(ChatQuery, ReadsEachKeyOnce) {
  using tessaline_ui::pages::chat_view::read_chat_query;
  EXPECT_EQ(read_chat_query("before=30&n=30&x=1"), (ChatQuery{30, 30, std::nullopt, std::nullopt}));
  // An empty snapshot value reads as an empty string, not as an absent key.
  EXPECT_EQ(read_chat_query("part=head&snapshot="), (ChatQuery{std::nullopt, std::nullopt, "head", ""}));
  EXPECT_FALSE(read_chat_query("n=five"));
  EXPECT_FALSE(read_chat_query("before=1&before=2"));
  EXPECT_FALSE(read_chat_query("n=-1"));
  // One more than the largest unsigned 64-bit value, so it would overflow.
  EXPECT_FALSE(read_chat_query("n=18446744073709551616"));
}

TEST(ChatQuery, ReasonsNameTheFieldAsTheViewWordsThem) {
  // The chat's and the copy route's queries: a number is decimal digits
  // alone, at most twenty (no sign, no padding past that), and each reason
  // keeps the view's wording.
  using tessaline_ui::pages::chat_view::read_chat_query;
  using tessaline_ui::pages::chat_view::read_copy_query;
  struct Row {
    std::string query;
    std::string reason;  // empty: it reads
  };
  const std::string no_digit = ": invalid digit found in string";
  const std::string prefix = "Failed to deserialize query string: ";
  // Faults are reported in the order of the text: with part=a&n=x&part=b the bad number comes
  // before the second part, and with part=a&part=b&n=x the duplicate comes first. %2B stands for
  // an encoded plus sign, which is refused, and the padded 1 in `before` fails by its length, not
  // its value. A bare `snapshot` counts as the key.
  const std::vector<Row> chat_rows = {
      {"n=00000000000000000030", ""},
      {"n=%2B3", prefix + "n" + no_digit},
      {"before=000000000000000000001", prefix + "before" + no_digit},
      {"before=18446744073709551616", prefix + "before" + no_digit},
      {"before=", prefix + "before" + no_digit},
      {"part=a&n=x&part=b", prefix + "n" + no_digit},
      {"part=a&part=b&n=x", prefix + "duplicate field `part`"},
      {"snapshot&snapshot=1", prefix + "duplicate field `snapshot`"},
  };
  for (const Row& row : chat_rows) {
    // A query that reads becomes the empty string, which is what an empty `reason` expects.
    const auto got = read_chat_query(row.query);
    EXPECT_EQ(got ? std::string() : got.error(), row.reason) << row.query;
  }
  // Leading zeros within the twenty digits do not change the value: it is plain 30.
  EXPECT_EQ(read_chat_query("n=00000000000000000030")->n, std::optional<std::uint64_t>(30));
  // 18446744073709551615 is the largest unsigned 64-bit value and reads; one more is refused. The
  // unknown key x may repeat, while a known key may not, even with the same value.
  const std::vector<Row> copy_rows = {
      {"turn=7&part=prompt&range=after&as=html&x=1&x=1", ""},
      {"turn=%2B7", prefix + "turn" + no_digit},
      {"turn=18446744073709551615", ""},
      {"turn=18446744073709551616", prefix + "turn" + no_digit},
      {"as=a&as=b", prefix + "duplicate field `as`"},
      {"range=one&range=one", prefix + "duplicate field `range`"},
  };
  for (const Row& row : copy_rows) {
    const auto got = read_copy_query(row.query);
    EXPECT_EQ(got ? std::string() : got.error(), row.reason) << row.query;
  }
  using tessaline_ui::pages::chat_view::CopyQuery;
  EXPECT_EQ(read_copy_query("turn=7&part=prompt&range=after&as=html"),
            (CopyQuery{7, std::string("prompt"), std::string("after"), std::string("html")}));
}

TEST(ChatQuery, BusyReadingIsTheMachinesOwnLine) {
  using tessaline_ui::pages::chat_view::busy_reading;
  // Code and agent line must both fit: refused, and live_request with `fix: retry later`. The
  // second case below has another fix and no cause, and the third has the right line under the
  // offline code.
  auto refusal = [](std::string agent) { return PortError{ErrorCode::refused, {"h", std::move(agent)}}; };
  EXPECT_TRUE(busy_reading(refusal("live_request; cause: x; fix: retry later")));
  EXPECT_FALSE(busy_reading(refusal("live_request; fix: wait")));
  EXPECT_FALSE(busy_reading(PortError{ErrorCode::offline, {"h", "live_request; cause: x; fix: retry later"}}));
}

}  // namespace
