// The run pages on a scripted machine: starting and aborting a run from the
// plain forms, the run facts read, the results block and its fragment, and
// one run's page with its live block.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/flows/flows_pages.hpp"
#include "tessaline_ui/pages/flows/flows_router.hpp"
#include "tessaline_ui/request.hpp"
#include "test_support/scripted_port.hpp"
#include "flow_fixture.hpp"

namespace flow_run_pages_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace flows = tessaline_ui::pages::flows;
namespace records = contract::ops::flows;
namespace machine = contract::ops::machine;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using tessaline_ui::Answer;
using tessaline_ui::RequestTarget;
using test_support::ScriptedPort;

using flow_fixture::has;
using flow_fixture::NOW;
using flow_fixture::read;

// The base object's members with `extra`'s ("," then members) in their
// place.
std::string merged(const std::string& base, const std::string& extra) {
  // The base is unwrapped unchecked, so it must be valid JSON. The builders below splice ids,
  // statuses and keys in as raw text, and a quote or backslash in one of them would break it here.
  auto out = json::value_of_text(base).value();
  if (!extra.empty()) {
    // The first character of extra is dropped unread, so it has to be the comma. A caller that
    // leaves the comma out loses the opening quote of its first key and the parse fails. On a
    // failed parse the test is marked as failed and the base comes back with its own members.
    auto more = json::value_of_text("{" + extra.substr(1) + "}");
    EXPECT_TRUE(more) << extra;
    if (more) {
      // A member that the base already has takes the new value, so no key appears twice: run_json
      // with ,"total_cost_usd":0.042 carries 0.042 and not the default 0.
      for (const auto& member : *more->as_object()) out.set(member.key, member.value);
    }
  }
  return json::to_text(out);
}

// The flow_id is "other" while the tests address flows such as f1, so a link holding f1 shows that
// the id came from the address. "Review" is the name the run itself remembers, which the run page
// uses when the flow's current name can't be had.
std::string run_json(const std::string& id, const std::string& status, const std::string& extra = "") {
  return merged(
      R"({"id":")" + id + R"(","flow_id":"other","flow_name":"Review","status":")" + status +
          R"(","total_cost_usd":0,"total_tokens_in":0,"total_tokens_out":0,"created_at":"2025-06-02T08:58:00Z"})",
      extra);
}

// The id, node id and key differ for one result: key "a" gives x-a, n-a and a. A check on "a" as
// node_key therefore can't pass by reading one of the ids. There is no channel, output or error
// unless extra adds it.
std::string result_json(const std::string& key, const std::string& status, const std::string& extra = "") {
  return merged(R"({"id":"x-)" + key + R"(","node_id":"n-)" + key + R"(","node_key":")" + key +
                    R"(","node_type":"prompt","status":")" + status + R"(","level":0,"duration_ms":0,"cost_usd":0})",
                extra);
}

// Kept as one value so that a test can script this failure and then look for its human or agent
// line in the page it gets back.
const PortError OFFLINE = PortError::offline();

// The helpers fall into two groups. Some script the port's answer to one operation and must run
// before the handler that asks for it. The others build view values straight from JSON, so the
// results block can be rendered with no port call at all.
class FlowRunPages : public flow_fixture::FlowFixture {
 public:
  // Both arguments are raw JSON. The default "[]" means a run that has no results yet, which is a
  // complete answer. A detail with the results member left out counts as incomplete, and tests
  // that need it script the port directly.
  void run_read(const std::string& run, const std::string& results = "[]") {
    port->on<Op::FlowRunRead>().answer(
        read<records::FlowRunDetail>(R"({"run":)" + run + R"(,"results":)" + results + "}"));
  }
  // Takes a JSON array of session objects, each with its channel, and not a list of bare channel
  // names.
  void sessions(const std::string& channels_json) {
    port->on<Op::SessionsSummary>().answer(
        read<contract::ops::slice::SessionsSummary>(R"({"sessions":)" + channels_json + "}"));
  }
  // The text is the whole answer to the run request. Its outcome decides the page: "queued" with a
  // run redirects to it, "already_active" with a run gives the 409 page.
  void started(const std::string& mutation) {
    port->on<Op::FlowsRun>().answer(read<machine::MachineMutation>(mutation));
  }

  // Swaps in a new port with no recorded calls and no scripted answers, so it has to come before
  // the scripting for the next case. Both pointers must change: the helpers and ops checks work on
  // port, while the handlers are given state. With one left behind, answers would be scripted on a
  // port that the handler doesn't ask.
  void forget() {
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    state.port = port;
  }

  // Goes through run_of, the conversion from the wire record to the view. The value is unwrapped
  // unchecked, so the status has to be one of queued, running, completed, failed or aborted.
  flows::Run view_run(const std::string& status, const std::string& extra = "") {
    return flows::run_of(read<records::FlowRunRead>(run_json("r1", status, extra))).value();
  }
  // The same path for a node result. Statuses are matched exactly here too: "Completed" is refused
  // by the facts test below, so it can't be used with this helper.
  flows::NodeResult view_result(const std::string& key, const std::string& status, const std::string& extra = "") {
    return flows::result_of(read<records::FlowNodeResultRead>(result_json(key, status, extra))).value();
  }
  // Renders the block under flow id f1 whatever flow_id the run carries. Known holds the channels
  // whose sessions may be linked; left empty, no session cell gets a link. The transparent
  // std::less<> lets contains take a string_view without building a string.
  std::string block(const flows::Run& run, const std::vector<flows::NodeResult>& results,
                    std::set<std::string, std::less<>> known = {}) {
    return scoped([&] {
             const flows::RunResultsInput in{
                 now, [&](std::string_view c) { return known.contains(c); }, "f1", run, results};
             return flows::run_results(in);
           })
        .str();
  }
};

// ---------------------------------------------------------------------------
// Starting a run

TEST_F(FlowRunPages, StartingARunFromTheForm) {
  // Form fields are ignored: the run starts with no variables, and the page
  // goes to the run under the address's flow id, not the run's own.
  prefs();
  started(R"({"id":"f1","outcome":"queued","run":)" + run_json("r9", "queued") + "}");
  // The body decodes to variables={} and x=1. Neither reaches the machine, as the request checks
  // below show.
  const auto made = route("POST", "/flows/f1/_run", "application/x-www-form-urlencoded", "variables=%7B%7D&x=1");
  // With 303 the browser follows by GET, so reloading the run's page doesn't post the form again.
  EXPECT_EQ(made.status(), 303);
  EXPECT_EQ(made.header("location"), "/m/ab12/flows/f1/runs/r9");
  EXPECT_TRUE(made.body().empty());
  // This must stop the test on failure, because the next line takes element 0.
  ASSERT_EQ(port->requests<Op::FlowsRun>().size(), 1u);
  EXPECT_EQ(port->requests<Op::FlowsRun>()[0], (machine::FlowLaunchRequest{"f1", json::Value::object({})}));
  // Call 0 is the preferences read, so the run request is call 1. Comparing the text pins the wire
  // form as well: variables is sent as an empty object and is not left out.
  EXPECT_EQ(json::to_text(port->calls()[1].request), R"({"id":"f1","variables":{}})");
  EXPECT_EQ(ops(), (std::vector<Op>{Op::PrefsRead, Op::FlowsRun}));

  // An active run: 409, naming its status and linking to it.
  prefs();
  // The id r<8 has a character that can't stand in a path as it is; the link must carry it as
  // r%3C8.
  started(R"({"id":"f1","outcome":"already_active","run":)" + run_json("r<8", "running") + "}");
  const auto busy = route("POST", "/flows/f1/_run");
  EXPECT_EQ(busy.status(), 409);
  EXPECT_TRUE(has(busy.body(), "<title>Flow · already running"));
  EXPECT_TRUE(has(busy.body(),
                  R"(<h3 class="xkr-card__title">Already running</h3>)"
                  R"(</div></div><div class="xkr-card__body xkr-stack">)"
                  R"(<p class="flow-error">This flow already has a running run — a second one was not started.</p>)"
                  R"(<a href="/m/ab12/flows/f1/runs/r%3C8">Go to the active run →</a>)"))
      << busy.body();
}

TEST_F(FlowRunPages, StartingARunThatCannotStart) {
  struct Case {
    std::string what;
    std::optional<std::string> answer;  // none: fails with `error`
    PortError error;
    std::uint16_t status;
    std::string shows;
  };
  const std::string missing = flows::missing_facts().lines.human;
  // Two kinds of failure. When the port fails, its error picks the status: 404 for not_found, 503
  // for offline. When it answers but the answer lacks a fact or spells the outcome differently,
  // the page is a 403 with the missing-facts line. In those cases the error field is an unused
  // default.
  const std::vector<Case> cases = {
      {"unknown flow", std::nullopt, PortError::not_found(), 404, "Cannot run: no flow with id f&lt;1."},
      {"offline", std::nullopt, OFFLINE, 503, OFFLINE.lines.human},
      {"queued without a run", R"({"id":"f","outcome":"queued"})", {}, 403, missing},
      {"a run without an outcome", R"({"id":"f","run":)" + run_json("r", "queued") + "}", {}, 403, missing},
      {"an outcome in other case",
       R"({"id":"f","outcome":"Queued","run":)" + run_json("r", "queued") + "}",
       {},
       403,
       missing},
      {"an active run that lacks a field",
       R"({"id":"f","outcome":"already_active","run":{"id":"r"}})",
       {},
       403,
       missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prefs();
    if (c.answer) {
      started(*c.answer);
    } else {
      port->on<Op::FlowsRun>().fail(c.error);
    }
    // The handler gets the flow id already decoded, as f<1. The not-found message must show it
    // escaped, as f&lt;1.
    const Answer page = run(flows::run_flow(state, headers, RequestTarget::parse("/flows/f<1/_run"), "f<1"));
    EXPECT_EQ(page.status, c.status);
    EXPECT_TRUE(has(page.body, c.shows)) << page.body;
    // No failure may redirect, since there is no started run to go to.
    EXPECT_FALSE(page.header("Location"));
  }
  // Failed preferences: their refusal, and no run is started.
  forget();
  // The fresh port makes the exact list of operations below meaningful; calls from the loop above
  // would otherwise still be in it.
  port->on<Op::PrefsRead>().fail(OFFLINE);
  EXPECT_EQ(run(flows::run_flow(state, headers, RequestTarget::parse("/flows/f/_run"), "f")).status, 503);
  EXPECT_EQ(ops(), (std::vector<Op>{Op::PrefsRead}));
}

// ---------------------------------------------------------------------------
// Aborting a run

TEST_F(FlowRunPages, AbortingARun) {
  struct Case {
    std::string status;
    std::uint16_t answer;
    bool aborts;
  };
  // The run's status is read first and decides everything. Queued and running can be aborted, the
  // three finished statuses give 409, and a status outside those five, even one that differs just
  // by its capital, is an incomplete fact and gives 403.
  const std::vector<Case> cases = {
      {"queued", 303, true},
      {"running", 303, true},
      {"completed", 409, false},
      {"failed", 409, false},
      {"aborted", 409, false},
      {"Running", 403, false},
      {"paused", 403, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    forget();
    prefs();
    // The run answers with an id other than the r1 of the address. The abort request and the
    // redirect must both use r1.
    run_read(run_json("other-id", c.status));
    // An answer with nothing but its id still counts as done.
    if (c.aborts) port->on<Op::FlowsAbort>().answer(read<machine::MachineMutation>(R"({"id":"x"})"));
    const Answer page =
        run(flows::abort_run(state, headers, RequestTarget::parse("/flows/f1/runs/r1/_abort"), "f1", "r1"));
    EXPECT_EQ(page.status, c.answer);
    // A run that is finished or has an unreadable status costs one read and no abort call.
    const std::vector<Op> expected = c.aborts ? std::vector<Op>{Op::PrefsRead, Op::FlowRunRead, Op::FlowsAbort}
                                              : std::vector<Op>{Op::PrefsRead, Op::FlowRunRead};
    EXPECT_EQ(ops(), expected);
    if (c.aborts) {
      EXPECT_EQ(page.header("Location"), "/m/ab12/flows/f1/runs/r1");
      EXPECT_EQ(port->requests<Op::FlowsAbort>()[0], (machine::FlowRunTarget{"f1", "r1", std::nullopt}));
    } else if (c.answer == 409) {
      EXPECT_TRUE(has(page.body, R"(<h3 class="xkr-card__title">Nothing to abort</h3>)"));
      EXPECT_TRUE(
          has(page.body,
              R"(<p class="flow-error">Run r1 is already )" + c.status + R"( — a finished run cannot be aborted.</p>)"))
          << page.body;
    } else {
      EXPECT_TRUE(has(page.body, flows::missing_facts().lines.human));
    }
  }
  // The port was renewed in each case, so this looks at the read made for the last one, "paused".
  // The read names the run by the ids of the address.
  EXPECT_EQ(port->requests<Op::FlowRunRead>()[0], (machine::FlowRunTarget{"f1", "r1", std::nullopt}));
}

TEST_F(FlowRunPages, AbortingARunThatIsGoneOrUnreachable) {
  const std::string gone = R"(<p class="flow-error">No run with id r&lt;1.</p>)";
  // Unknown at the read, or gone by the abort: the same 404 page.
  prefs();
  port->on<Op::FlowRunRead>().fail(PortError::not_found());
  // The path /x holds no ids. The flow and run come from the last two arguments, and the page is
  // built from those.
  Answer page = run(flows::abort_run(state, headers, RequestTarget::parse("/x"), "f1", "r<1"));
  EXPECT_EQ(page.status, 404);
  EXPECT_TRUE(has(page.body, gone)) << page.body;
  prefs();
  run_read(run_json("r", "running"));
  // The run was there at the read and has gone by the time of the abort. The visitor gets the same
  // message as for a run that was unknown from the start.
  port->on<Op::FlowsAbort>().fail(PortError::not_found());
  page = run(flows::abort_run(state, headers, RequestTarget::parse("/x"), "f1", "r<1"));
  EXPECT_EQ(page.status, 404);
  EXPECT_TRUE(has(page.body, gone));
  // Other failures: the refused page at their own status.
  prefs();
  run_read(run_json("r", "running"));
  port->on<Op::FlowsAbort>().fail(OFFLINE);
  page = run(flows::abort_run(state, headers, RequestTarget::parse("/x"), "f1", "r1"));
  EXPECT_EQ(page.status, 503);
  EXPECT_TRUE(has(page.body, OFFLINE.lines.agent));
  prefs();
  run_read(R"({"id":"r"})");  // no status
  page = run(flows::abort_run(state, headers, RequestTarget::parse("/x"), "f1", "r1"));
  EXPECT_EQ(page.status, 403);
  // The port is kept through this whole test, so the count covers it all: the aborts that failed
  // as not_found and as offline. The unknown run and the run without a status stopped before an
  // abort was sent.
  EXPECT_EQ(port->requests<Op::FlowsAbort>().size(), 2u);
}

// ---------------------------------------------------------------------------
// The run facts

TEST_F(FlowRunPages, RunFactsAskForSessionsOnlyWhenAResultNamesOne) {
  // Neither result has a channel, so there is no session to look up and the second read is
  // skipped.
  run_read(run_json("r1", "running"), "[" + result_json("a", "completed") + "," + result_json("b", "pending") + "]");
  auto facts = run(flows::run_facts(*port, "f1", "r1"));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->results.size(), 2u);
  EXPECT_EQ(facts->results[1].node_key, "b");
  EXPECT_TRUE(facts->sessions.empty());
  EXPECT_EQ(ops(), (std::vector<Op>{Op::FlowRunRead}));

  forget();
  run_read(run_json("r1", "running"),
           "[" + result_json("a", "completed", R"(,"channel":"c1")") + "," + result_json("b", "pending") + "]");
  sessions(R"([{"id":"s1","channel":"c1","status":"idle"},{"id":"s2","channel":"c2","status":"gone"}])");
  facts = run(flows::run_facts(*port, "f1", "r1"));
  ASSERT_TRUE(facts);
  // The set takes the channel of every listed session, whatever its status. Here c2 is in it
  // although its session is "gone" and no result names it.
  EXPECT_EQ(facts->sessions, (std::set<std::string, std::less<>>{"c1", "c2"}));
  EXPECT_EQ(ops(), (std::vector<Op>{Op::FlowRunRead, Op::SessionsSummary}));

  // Incomplete answers are the one missing-facts failure; a machine failure
  // of either read is handed on as it is.
  struct Case {
    std::string what;
    std::function<void()> script;
    ErrorCode code;
  };
  // The session cases need a result with a channel; without one the summary would not be asked for
  // and its scripted answer would have no effect.
  const std::vector<Case> cases = {
      {"no results",
       [&] {
         port->on<Op::FlowRunRead>().answer(read<records::FlowRunDetail>(R"({"run":)" + run_json("r", "queued") + "}"));
       },
       ErrorCode::refused},
      {"no run",
       [&] { port->on<Op::FlowRunRead>().answer(read<records::FlowRunDetail>(R"({"results":[]})")); },
       ErrorCode::refused},
      {"a result in other case",
       [&] { run_read(run_json("r", "running"), "[" + result_json("a", "Completed") + "]"); },
       ErrorCode::refused},
      {"summary without sessions",
       [&] {
         run_read(run_json("r", "running"), "[" + result_json("a", "running", R"(,"channel":"c")") + "]");
         port->on<Op::SessionsSummary>().answer(contract::ops::slice::SessionsSummary{});
       },
       ErrorCode::refused},
      {"summary unknown",
       [&] {
         run_read(run_json("r", "running"), "[" + result_json("a", "running", R"(,"channel":"c")") + "]");
         port->on<Op::SessionsSummary>().fail(PortError::not_found());
       },
       ErrorCode::not_found},
      {"read offline", [&] { port->on<Op::FlowRunRead>().fail(OFFLINE); }, ErrorCode::offline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.script();
    auto failed = run(flows::run_facts(*port, "f1", "r1"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, c.code);
    if (c.code == ErrorCode::refused) {
      // The code alone can't tell this refusal from another one, so the agent line is compared
      // too.
      EXPECT_EQ(failed.error().lines.agent, flows::missing_facts().lines.agent);
    }
  }
}

// ---------------------------------------------------------------------------
// The results block

TEST_F(FlowRunPages, ResultsBlockFactsRow) {
  // Rendered by the same function the block uses, so the checks below fix where the pill stands
  // without repeating its markup.
  const std::string pill_queued = scoped([] { return flows::status_pill("queued"); }).str();
  // A queued run: its pill and the Abort form with the run's own id; no
  // results: the empty state and no table.
  EXPECT_EQ(block(view_run("queued"), {}),
            R"(<div id="run-results"><div class="flow-facts">)" + pill_queued +
                R"(<form method="post" action="/m/ab12/flows/f1/runs/r1/_abort" class="flow-run-form">)"
                R"(<button class="btn btn--danger" type="submit">Abort</button></form></div>)" +
                scoped([] { return flows::empty_state("No node results recorded for this run."); }).str() + "</div>");

  // A finished run: started and took badges, cost to four places, tokens,
  // its error; no Abort form.
  const std::string done =
      block(view_run("failed",
                     R"(,"started_at":"2025-06-02T08:57:30Z","completed_at":"2025-06-02T08:59:00Z",)"
                     R"("total_cost_usd":0.042,"total_tokens_in":0,"total_tokens_out":5,"error":"x<y")"),
            {});
  // Now is 09:00:00. Started at 08:57:30 is 150 seconds ago, so 2m 30s; completed at 08:59:00 is
  // 90 seconds after the start, so took 1m 30s. The token badge needs just one of the two counts
  // to be non-zero: 0 in and 5 out reads 0→5.
  EXPECT_TRUE(has(done,
                  R"(<span class="xkr-badge xkr-badge--secondary">started 2m 30s</span>)"
                  R"(<span class="xkr-badge xkr-badge--secondary">took 1m 30s</span>)"
                  R"(<span class="xkr-badge xkr-badge--secondary">$0.0420</span>)"
                  R"(<span class="xkr-badge xkr-badge--secondary">0→5 tok</span></div>)"
                  R"(<p><code class="err">x&lt;y</code></p>)"))
      << done;
  EXPECT_FALSE(has(done, "Abort"));

  // Started in the future reads 0s; no completion, no took badge; no tokens,
  // no token badge; an empty error is still shown.
  const std::string ahead =
      block(view_run("running", R"(,"started_at":"2025-06-02T09:00:30Z","error":"")"), {view_result("a", "running")});
  // The start is 30 seconds after now. The negative age is held at zero and not printed with a
  // minus sign.
  EXPECT_TRUE(has(ahead, ">started 0s</span>"));
  EXPECT_FALSE(has(ahead, "took"));
  EXPECT_FALSE(has(ahead, "tok<"));
  EXPECT_TRUE(has(ahead, R"(<p><code class="err"></code></p>)"));

  // The aborting note: an aborted run with a node still running.
  EXPECT_TRUE(
      has(block(view_run("aborted"), {view_result("a", "completed"), view_result("b", "running")}),
          R"(<p class="flow-receipt">Aborting — nodes already in flight finish; no further levels will start.</p>)"));
  // The note needs both halves: an aborted run with no running node has nothing left in flight,
  // and a running node in a running run is normal work.
  EXPECT_FALSE(has(block(view_run("aborted"), {view_result("a", "completed")}), "flow-receipt"));
  EXPECT_FALSE(has(block(view_run("running"), {view_result("b", "running")}), "flow-receipt"));
}

TEST_F(FlowRunPages, ResultsBlockRows) {
  const std::string pill = scoped([] { return flows::status_pill("completed"); }).str();
  const std::string dash = R"(<span class="muted">—</span>)";
  // One whole row: every cell in its column, a known session linked.
  const std::string row = block(view_run("completed"),
                                {view_result("re<view>",
                                             "completed",
                                             R"(,"level":-2,"duration_ms":90500,"cost_usd":0.5,"channel":"c 1",)"
                                             R"("output":"a<b")")},
                                {"c 1"});
  EXPECT_TRUE(has(row,
                  R"(<thead><tr><th class="xkr-table__th">Node</th><th class="xkr-table__th">Type</th>)"
                  R"(<th class="xkr-table__th">Level</th><th class="xkr-table__th">Status</th>)"
                  R"(<th class="xkr-table__th">Duration</th><th class="xkr-table__th">Cost</th>)"
                  R"(<th class="xkr-table__th">Session</th><th class="xkr-table__th">Output</th></tr></thead>)"))
      << row;
  EXPECT_TRUE(
      has(row,
          R"(<tr><td><span class="mono">re&lt;view&gt;</span></td>)"
          R"(<td><span class="xkr-badge xkr-badge--secondary">prompt</span></td><td>-2</td><td>)" +
              pill +
              R"(</td><td><span class="mono">1m 30s</span></td><td><span class="mono">$0.5000</span></td>)"
              R"(<td><a href="/m/ab12/sessions/c%201/chat"><span class="mono">c 1</span></a></td>)"
              R"(<td><details><summary>output</summary><pre class="flow-output">a&lt;b</pre></details></td></tr>)"))
      << row;

  // Durations of finished nodes; other statuses show the dash.
  struct Duration {
    std::string status;
    std::int64_t ms;
    std::string cell;
  };
  // The unit changes at the limits: 999 stays in milliseconds and 1000 becomes 1s. Seconds after
  // minutes are padded, so 65000 reads 1m 05s, and zero parts at the end are dropped, so 7200000
  // reads 2h. The last three have 5000 ms set, yet their status hides it.
  for (const auto& d : std::vector<Duration>{{"completed", 999, R"(<span class="mono">999ms</span>)"},
                                             {"completed", 1000, R"(<span class="mono">1s</span>)"},
                                             {"failed", 65000, R"(<span class="mono">1m 05s</span>)"},
                                             {"completed", 7200000, R"(<span class="mono">2h</span>)"},
                                             {"pending", 5000, dash},
                                             {"running", 5000, dash},
                                             {"skipped", 5000, dash}}) {
    const std::string got =
        block(view_run("running"), {view_result("a", d.status, R"(,"duration_ms":)" + std::to_string(d.ms))});
    const std::string status_pill = scoped([&] { return flows::status_pill(d.status); }).str();
    // The cell after the duration is a dash because the cost is 0. The two empty cells are session
    // and output.
    EXPECT_TRUE(has(got, status_pill + "</td><td>" + d.cell + "</td><td>" + dash + "</td><td></td><td></td></tr>"))
        << d.status << " " << d.ms << "\n"
        << got;
  }

  // An unknown session and no session leave the cell empty; an error hides
  // the output.
  const std::string other =
      block(view_run("running"),
            {view_result("a", "failed", R"(,"channel":"gone","error":"boom <1>","output":{"b":1,"a":[1,"x"],"c":{}})")},
            {"c1"});
  EXPECT_TRUE(has(other,
                  "<td></td><td><details><summary>error</summary><code class=\"err\">boom &lt;1&gt;</code>"
                  "</details></td></tr>"))
      << other;
  EXPECT_FALSE(has(other, "flow-output"));
}

TEST_F(FlowRunPages, OutputText) {
  // A string as it is; any other value indented, keys in order.
  EXPECT_EQ(flows::output_text(json::Value("a<b")), "a<b");
  // Keys are sorted at each level: b, a, c come out as a, b, c, and z, y as y, z. An empty object
  // inside the array stays on one line as {}.
  EXPECT_EQ(flows::output_text(json::value_of_text(R"({"b":1,"a":[1,"x",{}],"c":{"z":null,"y":true}})").value()),
            "{\n  \"a\": [\n    1,\n    \"x\",\n    {}\n  ],\n  \"b\": 1,\n  \"c\": {\n    \"y\": true,\n"
            "    \"z\": null\n  }\n}");
  EXPECT_EQ(flows::output_text(json::value_of_text("[]").value()), "[]");
  EXPECT_EQ(flows::output_text(json::Value(std::int64_t{7})), "7");

  // Cut by characters, not bytes.
  const std::string note = "\n… (truncated — full output via GET /api/flow-runs/<run-id>)";
  // In UTF-8 é takes two bytes, so this is 2000 characters in 4000 bytes. It must pass whole, and
  // one more character must bring the cut and the note. A limit counted in bytes would cut it at
  // half its length.
  std::string exact;
  for (int i = 0; i < 2000; ++i) exact += "é";
  EXPECT_EQ(flows::output_text(json::Value(exact)), exact);
  EXPECT_EQ(flows::output_text(json::Value(exact + "z")), exact + note);
  EXPECT_EQ(flows::output_text(json::Value(std::string(2001, 'a'))), std::string(2000, 'a') + note);
  // The note is escaped with the rest on the page.
  EXPECT_TRUE(has(
      block(view_run("completed"), {view_result("a", "completed", R"(,"output":")" + std::string(2001, 'a') + "\"")}),
      std::string(2000, 'a') + "\n… (truncated — full output via GET /api/flow-runs/&lt;run-id&gt;)</pre>"));
}

// ---------------------------------------------------------------------------
// The fragment

TEST_F(FlowRunPages, FragmentAnswersTwoHundredAlways) {
  struct Case {
    std::string what;
    std::function<void()> script;
    std::string body;
  };
  // A not_found from the session summary reads as an unknown run as well, since the fragment
  // doesn't tell which of its two reads failed.
  const std::vector<Case> cases = {
      {"unknown run",
       [&] { port->on<Op::FlowRunRead>().fail(PortError::not_found()); },
       R"(<div id="run-results"><p><code class="err">No run with id r&lt;1.</code></p></div>)"},
      {"unknown session list",
       [&] {
         run_read(run_json("r", "running"), "[" + result_json("a", "running", R"(,"channel":"c")") + "]");
         port->on<Op::SessionsSummary>().fail(PortError::not_found());
       },
       R"(<div id="run-results"><p><code class="err">No run with id r&lt;1.</code></p></div>)"},
      {"offline",
       [&] { port->on<Op::FlowRunRead>().fail(OFFLINE); },
       R"(<div id="run-results"><p><code class="err">)" + OFFLINE.lines.human + "</code></p></div>"},
      {"incomplete",
       [&] { run_read(R"({"id":"r"})"); },
       R"(<div id="run-results"><p><code class="err">)" + flows::missing_facts().lines.human + "</code></p></div>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.script();
    const Answer got = run(
        flows::run_results_fragment(state, headers, RequestTarget::parse("/flows/f1/runs/r<1/__results"), "f1", "r<1"));
    // By default htmx doesn't swap in a response with an error status, so a 404 or 503 would leave
    // the old block standing with no word of the failure.
    EXPECT_EQ(got.status, 200);
    // The error is wrapped in the same run-results element as a good answer. The swap replaces
    // that whole element, so the id must come back each time or the next update would find no
    // target.
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.header("Content-Type"), "text/html; charset=utf-8");
  }

  // A known run: the block alone, read without preferences or the flow.
  forget();
  run_read(run_json("r1", "running"), "[" + result_json("a", "running", R"(,"channel":"c1")") + "]");
  sessions(R"([{"id":"s1","channel":"c1"}])");
  const auto got = route("GET", "/flows/f1/runs/r1/__results");
  EXPECT_EQ(got.status(), 200);
  EXPECT_TRUE(got.body().starts_with(R"(<div id="run-results"><div class="flow-facts">)")) << got.body();
  EXPECT_TRUE(got.body().ends_with("</div>"));
  EXPECT_FALSE(has(got.body(), "<html"));
  EXPECT_TRUE(has(got.body(), R"(<a href="/m/ab12/sessions/c1/chat">)"));
  EXPECT_EQ(ops(), (std::vector<Op>{Op::FlowRunRead, Op::SessionsSummary}));
}

// ---------------------------------------------------------------------------
// The run's page

TEST_F(FlowRunPages, LiveRunPage) {
  run_read(run_json("r1", "queued"));
  prefs();
  // The name comes back with angle brackets, so the title and the back link below must both show
  // it escaped.
  port->on<Op::FlowsRead>().answer(
      read<records::FlowRead>(R"({"flow":{"id":"f1","name":"Re<view>","nodes":[],"edges":[]},"flow_names":[]})"));
  const auto page = route("GET", "/flows/f1/runs/r1");
  EXPECT_EQ(page.status(), 200);
  const std::string& body = page.body();
  EXPECT_TRUE(has(body, "<title>Run · Re&lt;view&gt;")) << body;
  EXPECT_TRUE(has(body, R"(<a class="btn btn--ghost" href="/m/ab12/flows/f1">← Re&lt;view&gt;</a>)"));
  // Without scripts the event stream can't run, so a live page reloads itself every five seconds
  // instead.
  EXPECT_TRUE(has(body, R"(<noscript><meta http-equiv="refresh" content="5"></noscript>)"));
  // The Abort form inside the results block, then the live block after it.
  const auto results = body.find(R"(<div id="run-results">)");
  const auto abort = body.find(R"(action="/m/ab12/flows/f1/runs/r1/_abort")");
  // The server's node_update and run_status events make the span fetch the fragment, which takes
  // the place of the results block; a "done" event closes the stream. This element is a sibling of
  // the results block, because a swap would otherwise remove it and end the connection with the
  // first update.
  const std::string live =
      R"(<div id="run-live" sse-connect="/m/ab12/flows/f1/_api/api/flow-runs/r1/stream" sse-close="done">)"
      R"(<span hx-get="/m/ab12/flows/f1/runs/r1/__results" hx-trigger="sse:node_update, sse:run_status" )"
      R"(hx-target="#run-results" hx-swap="outerHTML"></span></div>)";
  ASSERT_NE(results, std::string::npos);
  EXPECT_LT(results, abort);
  EXPECT_LT(abort, body.find(live)) << body;
  EXPECT_EQ(ops(), (std::vector<Op>{Op::FlowRunRead, Op::PrefsRead, Op::FlowsRead}));
  EXPECT_EQ(port->requests<Op::FlowsRead>()[0].id, "f1");
}

TEST_F(FlowRunPages, FinishedRunPagesAndTheirLabels) {
  struct Case {
    std::string status;
    std::optional<std::string> flow;  // none: the flow read answers not_found
    std::string label;
  };
  // The label is the flow's current name when the flow read gives one. When the flow is not found,
  // or the answer holds no flow, the run's own flow_name "Review" stands in and the page is still
  // a 200.
  for (const auto& c : std::vector<Case>{{"completed", R"({"flow":{"id":"f1","name":"Now named"}})", "Now named"},
                                         {"failed", std::nullopt, "Review"},
                                         {"aborted", "{}", "Review"}}) {
    SCOPED_TRACE(c.status);
    forget();
    run_read(run_json("r1", c.status));
    prefs();
    if (c.flow) {
      port->on<Op::FlowsRead>().answer(read<records::FlowRead>(*c.flow));
    } else {
      port->on<Op::FlowsRead>().fail(PortError::not_found());
    }
    const Answer page = run(flows::run_detail(state, headers, RequestTarget::parse("/flows/f1/runs/r1"), "f1", "r1"));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(has(page.body, "<title>Run · " + c.label));
    EXPECT_TRUE(has(page.body, "← " + c.label + "</a>"));
    // A finished run has nothing more to report or stop, so the stream, the timed reload and the
    // Abort form must all be gone.
    EXPECT_FALSE(has(page.body, "run-live"));
    EXPECT_FALSE(has(page.body, "noscript><meta"));
    EXPECT_FALSE(has(page.body, "_abort"));
  }
}

TEST_F(FlowRunPages, RunPageFailures) {
  struct Case {
    std::string what;
    std::function<void()> script;
    std::uint16_t status;
    std::string shows;
    std::vector<Op> calls;
  };
  const std::string missing = flows::missing_facts().lines.human;
  // The calls column fixes the order. The preferences are read even when the run read has failed,
  // as the first case shows. The flow is asked for once the run and the preferences are both good.
  const std::vector<Case> cases = {
      {"unknown run",
       [&] {
         port->on<Op::FlowRunRead>().fail(PortError::not_found());
         prefs();
       },
       404,
       R"(<p class="flow-error">No run with id r&lt;1.</p>)",
       {Op::FlowRunRead, Op::PrefsRead}},
      {"a status outside the five",
       [&] {
         run_read(run_json("r", "paused"));
         prefs();
       },
       403,
       missing,
       {Op::FlowRunRead, Op::PrefsRead}},
      {"preferences offline while the run exists",
       [&] {
         run_read(run_json("r", "running"));
         // The run itself is fine here, but failed preferences still turn the whole page into a
         // refusal.
         port->on<Op::PrefsRead>().fail(OFFLINE);
       },
       503,
       OFFLINE.lines.human,
       {Op::FlowRunRead, Op::PrefsRead}},
      {"the flow read fails",
       [&] {
         run_read(run_json("r", "running"));
         prefs();
         // An offline flow read fails the page, unlike not_found, which falls back to the name
         // kept in the run.
         port->on<Op::FlowsRead>().fail(OFFLINE);
       },
       503,
       OFFLINE.lines.agent,
       {Op::FlowRunRead, Op::PrefsRead, Op::FlowsRead}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    // The scripts reach port through the fixture when they are called, so they write to the port
    // that forget has just made. In the other order their answers would be thrown away.
    c.script();
    const Answer page = run(flows::run_detail(state, headers, RequestTarget::parse("/x"), "f1", "r<1"));
    EXPECT_EQ(page.status, c.status);
    EXPECT_TRUE(has(page.body, c.shows)) << page.body;
    EXPECT_EQ(ops(), c.calls);
  }
}

}  // namespace flow_run_pages_test
