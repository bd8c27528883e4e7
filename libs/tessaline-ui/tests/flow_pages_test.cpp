// The flow pages on a scripted machine: the list, the new-flow form and its
// post, a flow's detail page, the editor page's frame, the pieces they draw,
// and the router with its shared answers.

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
#include "net/response.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/pages/flows/flows_pages.hpp"
#include "tessaline_ui/pages/flows/flows_router.hpp"
#include "tessaline_ui/request.hpp"
#include "test_support/scripted_port.hpp"
#include "flow_fixture.hpp"

namespace flow_pages_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace flows = tessaline_ui::pages::flows;
namespace records = contract::ops::flows;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using tessaline_ui::Answer;
using tessaline_ui::RequestTarget;
using test_support::ScriptedPort;

using flow_fixture::has;
using flow_fixture::NOW;
using flow_fixture::read;

// The page's own content: what the document shell puts inside `main`.
std::string main_of(const std::string& page) {
  // Cuts from the opening tag up to, but not including, the closing one. The search text is
  // "<main" without its bracket, so attributes on the tag do not hide it.
  const auto start = page.find("<main");
  const auto end = page.find("</main>");
  EXPECT_NE(start, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  // With a marker missing, the checks above have already failed the test without stopping it, so
  // the whole page is returned. Calling substr with npos as its start would throw instead.
  return start == std::string::npos || end == std::string::npos ? page : page.substr(start, end - start);
}

// A flow definition in the machine's words, every field a page draws there.
std::string flow_json(const std::string& id, const std::string& name, const std::string& nodes = "[]",
                      const std::string& extra = "", const std::string& tags = "[]") {
  // The arguments are pasted in unescaped. Strings must already be valid inside JSON quotes, nodes
  // and tags are raw JSON arrays, and extra has to begin with its own comma because it follows the
  // last field. The fixed updated_at is one minute before the fixture's NOW, which is why rows
  // show "1m 00s".
  return R"({"id":")" + id + R"(","name":")" + name + R"(","nodes":)" + nodes +
         R"(,"edges":[],"settings":{"on_error":"stop"},"tags":)" + tags + R"(,"updated_at":"2025-06-02T08:59:00Z")" +
         extra + "}";
}

// A text that does not parse is recorded as a failure that prints it, and a default value is
// returned so the caller's loop can go on to its other cases.
json::Value value(const std::string& text) {
  auto got = json::value_of_text(text);
  EXPECT_TRUE(got) << text;
  return got.value_or(json::Value());
}

std::string run_json(const std::string& id, const std::string& status, const std::string& extra = "") {
  // Carries the cost and both token counts because leaving one out makes the run fail to convert,
  // as ListFailures shows for the cost. There is no started_at; a test that needs one adds it
  // through extra. With created_at at 08:58:00 and NOW at 09:00:00, a queued run shows an age of
  // "2m 00s".
  return R"({"id":")" + id + R"(","flow_name":"F","status":")" + status +
         R"(","total_cost_usd":0,"total_tokens_in":0,"total_tokens_out":0,"created_at":"2025-06-02T08:58:00Z")" +
         extra + "}";
}

// Stands for an unreachable machine throughout these tests; the pages turn it into status 503 and
// print its human and agent lines.
const PortError OFFLINE = PortError::offline();

// Adds the list script that the tests below share to the common fixture. The detail and editor
// fixtures derive from it in turn.
class FlowPages : public flow_fixture::FlowFixture {
 public:
  // Takes the whole answer object, not just the array, so a test can pass "{}" for an answer
  // without flows. It scripts whichever port is current, so a test that replaces the port has to
  // do that first.
  void list(const std::string& rows) { port->on<Op::FlowsList>().answer(read<records::FlowsList>(rows)); }
};

// ---------------------------------------------------------------------------
// The router and its shared answers

TEST_F(FlowPages, RouterAnswersOnlyItsOwnAddresses) {
  struct Case {
    std::string method;
    std::string target;
    std::uint16_t status;
    std::string body;  // exact, when given
  };
  const std::string not_here = R"({"error":")" + std::string(flows::api::NOT_HERE_SENTENCE) + R"("})";
  // An address with something after "_api/" gets the JSON 501 for GET, DELETE and POST alike,
  // while "_api" with nothing behind it is a plain 404. A page address asked with the wrong method
  // is 405, and a path of an unknown shape is 404.
  const std::vector<Case> cases = {
      {"GET", "/flows/x/_api/api/nothing", 501, not_here},
      {"DELETE", "/flows/x/_api/whatever/else", 501, not_here},
      {"POST", "/flows/x/_api/api/sessions/s1/prompt", 501, not_here},
      // The stream addresses belong to the web host; here they are not served.
      {"GET", "/flows/x/_api/api/flow-runs/r/stream", 501, not_here},
      {"GET", "/flows/x/_api/", 404, ""},
      {"GET", "/flows/x/_api", 404, ""},
      {"PUT", "/flows", 405, ""},
      {"DELETE", "/flows/x/edit", 405, ""},
      {"POST", "/flows/x", 405, ""},
      {"GET", "/flows/x/y/z", 404, ""},
  };
  for (const auto& c : cases) {
    const auto answer = route(c.method, c.target);
    EXPECT_EQ(answer.status(), c.status) << c.method << " " << c.target;
    // The body is compared just for the 501 rows; the empty strings in the 404 and 405 rows are
    // placeholders, not a claim that those answers have no body.
    if (c.status == 501) {
      EXPECT_EQ(answer.body(), c.body) << c.target;
      EXPECT_EQ(answer.header("content-type"), "application/json") << c.target;
    }
  }
  // The method and path alone settle these answers, so the machine must not have been asked for
  // anything, not even the preferences.
  EXPECT_TRUE(port->calls().empty());
}

TEST_F(FlowPages, NewFlowFormIsReadBeforeAnything) {
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    std::optional<std::string> type;
    std::string body;
    std::uint16_t status;
  };
  // A missing or different content type is 415 before the body counts. With the right type, a form
  // without a name, or with name or description given twice, is 422.
  const std::vector<Case> cases = {
      {std::nullopt, "name=a", 415},
      {"application/json", R"({"name":"a"})", 415},
      {form, "description=d", 422},
      {form, "name=a&name=b", 422},
      {form, "name=a&description=x&description=y", 422},
  };
  for (const auto& c : cases) EXPECT_EQ(route("POST", "/flows/new", c.type, c.body).status(), c.status) << c.body;
  // The form is refused before the page handler runs. This differs from create_flow's own checks
  // on name and length, which come after a preference read.
  EXPECT_TRUE(port->calls().empty());

  // A body without a description is a form; fields it does not know are left.
  prefs();
  // Creation first reads the list to look for a flow of the same name, so a successful post needs
  // three scripted answers: preferences, list and creation.
  list(R"({"flows":[]})");
  port->on<Op::FlowsCreate>().answer(read<contract::ops::machine::MachineMutation>(R"({"id":"f9"})"));
  // The charset parameter must not spoil the content type match, and "other" appears twice to show
  // that the rule against repeated fields covers just the known ones.
  const auto made = route("POST", "/flows/new", form + "; charset=utf-8", "name=Deploy&other=1&other=2");
  EXPECT_EQ(made.status(), 303);
  EXPECT_EQ(made.header("location"), "/m/ab12/flows/f9/edit");
  // A description absent from the body reaches the machine as no value, not as an empty string.
  // Using at(0) makes the test fail with an exception if no creation was requested.
  EXPECT_EQ(port->requests<Op::FlowsCreate>().at(0), (records::FlowCreateRequest{"Deploy", std::nullopt}));
}

TEST_F(FlowPages, SharedFailureAnswers) {
  // The quotation marks test JSON escaping, and the angle brackets show that a JSON answer is not
  // HTML-escaped: "<x>" comes out as it went in.
  const PortError odd{ErrorCode::slow, {"Slow \"now\".", "slow; cause: <x>"}};
  const Answer failed = flows::api::failed(odd);
  EXPECT_EQ(failed.status, 504);
  // The human line becomes "error" and the agent line "detail". The comparison is of exact text,
  // so the key order, with detail first, is part of what is checked.
  EXPECT_EQ(failed.body, R"({"detail":"slow; cause: <x>","error":"Slow \"now\"."})");
  EXPECT_EQ(failed.header("Content-Type"), "application/json");
  // This is the error the pages use when the machine answered but a record lacks something they
  // need; it maps to 403, and the tests below recognise it by these two lines.
  const Answer facts = flows::api::failed(flows::missing_facts());
  EXPECT_EQ(facts.status, 403);
  EXPECT_EQ(facts.body,
            R"({"detail":")" + flows::missing_facts().lines.agent + R"(","error":")" +
                flows::missing_facts().lines.human + R"("})");
  // Two shapes of error body exist here. This one holds a plain string and has 404 as its default
  // status, while queue_error nests a kind and a message in an object and takes its status from
  // the caller.
  EXPECT_EQ(flows::api::error("Flow not found: f1").body, R"({"error":"Flow not found: f1"})");
  EXPECT_EQ(flows::api::error("x").status, 404);
  const Answer queue = flows::api::queue_error(502, "unreachable", "No queue.");
  EXPECT_EQ(queue.status, 502);
  EXPECT_EQ(queue.body, R"({"error":{"kind":"unreachable","message":"No queue."}})");

  // The error page: the message escaped, then the way back to the list, as
  // the page's own verdict.
  const Answer missing = scoped([] { return flows::flow_missing("a<b"); });
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.domain_answer);
  EXPECT_TRUE(has(missing.body, "<title>Flows · error"));
  EXPECT_TRUE(has(missing.body,
                  R"(<h3 class="xkr-card__title">Flow not found</h3>)"
                  R"(</div></div><div class="xkr-card__body xkr-stack">)"
                  R"(<p class="flow-error">No flow with id a&lt;b. It may have been deleted.</p>)"
                  R"(<a href="/m/ab12/flows">← Back to flows</a>)"))
      << missing.body;
  const Answer no_run = scoped([] { return flows::run_missing("r1"); });
  EXPECT_EQ(no_run.status, 404);
  EXPECT_TRUE(has(no_run.body, R"(<p class="flow-error">No run with id r1.</p>)"));

  // The editor API's base: the id as one segment, unlike nothing else.
  EXPECT_EQ(scoped([] { return flows::api_base("f 1/../x?y"); }), "/m/ab12/flows/f%201%2F%2E%2E%2Fx%3Fy/_api");
  // An id made of letters and a hyphen passes through unchanged. In the id before it, the space,
  // the slashes, the question mark and the dots are all percent-encoded, so nothing in it can end
  // the path segment or begin a query.
  EXPECT_EQ(scoped([] { return flows::api_base("flow-review"); }), "/m/ab12/flows/flow-review/_api");
}

TEST_F(FlowPages, FailedPreferencesGiveTheRefusedPageWithoutThem) {
  // The list has to succeed here, because the page reads it before the preferences and would
  // otherwise stop at the list without reaching the failure under test.
  list(R"({"flows":[]})");
  port->on<Op::PrefsRead>().fail(OFFLINE);
  const Answer page = run(flows::index(state, headers, RequestTarget::parse("/flows")));
  EXPECT_EQ(page.status, 503);
  EXPECT_TRUE(has(page.body, OFFLINE.lines.human));
  EXPECT_TRUE(has(page.body, OFFLINE.lines.agent));
  // The page is still drawn when the preferences cannot be read, and its enter-key setting then
  // says "unknown" instead of a value the user might not have chosen.
  EXPECT_TRUE(has(page.body, R"(<meta name="tessaline-enter-key" content="unknown">)"));
  EXPECT_TRUE(has(page.body, "<title>Flows · error"));

  // A page drawn with them carries them.
  list(R"({"flows":[]})");
  prefs();
  EXPECT_TRUE(has(run(flows::index(state, headers, RequestTarget::parse("/flows"))).body,
                  R"(<meta name="tessaline-enter-key" content="mod">)"));
}

// ---------------------------------------------------------------------------
// The list

TEST_F(FlowPages, ListRowsAndTheirPieces) {
  // The row takes the time as an argument, so the ages in the expected text are fixed and do not
  // depend on the real clock.
  const auto now = flows::at(std::string(NOW)).value();
  // A record read from JSON may have gaps; flow_of turns it into the type the page draws and gives
  // no value if a needed field is missing. The single node is what puts 1 in the Nodes column, and
  // the markup characters in the name and description test escaping.
  auto flow =
      flows::flow_of(read<records::FlowDefinition>(flow_json(
                         "f1",
                         "Re<view>",
                         R"([{"id":"n","node_type":"gate","label":"L","node_key":"k","position":{"x":0,"y":0}}])",
                         R"(,"description":"Lint & test")")))
          .value();
  flow.tags = {"ci", "nightly"};
  // The run has no started_at, so its age in the row counts from created_at: 08:58:00 to 09:00:00
  // is "2m 00s".
  auto last = flows::run_of(read<records::FlowRunRead>(run_json("r1", "queued"))).value();
  EXPECT_EQ(
      scoped([&] { return flows::flow_row(now, flow, last); }).str(),
      R"(<tr><td><a href="/m/ab12/flows/f1">Re&lt;view&gt;</a><div class="flow-desc">Lint &amp; test</div></td>)"
      R"(<td><span class="xkr-badge xkr-badge--secondary">ci</span> )"
      R"(<span class="xkr-badge xkr-badge--secondary">nightly</span> </td>)"
      R"(<td>1</td>)"
      R"(<td><span class="xkr-badge xkr-badge--secondary">queued</span> <span class="muted mono">2m 00s</span></td>)"
      R"(<td><span class="mono">1m 00s</span></td>)"
      R"(<td class="flow-row-actions"><a class="btn btn--ghost btn--sm" href="/m/ab12/flows/f1/edit">Edit</a></td></tr>)");

  // No last run is a dash; an empty description no block; a time ahead of
  // the clock is 0s; an id leaves its page only as one segment.
  flow.id = "a/../b?c#d";
  flow.description = "";
  flow.tags.clear();
  // An updated_at later than now would give a negative age; the row shows "0s" for these ten
  // seconds ahead.
  flow.updated_at = now + std::chrono::seconds(10);
  EXPECT_EQ(scoped([&] { return flows::flow_row(now, flow, std::nullopt); }).str(),
            R"(<tr><td><a href="/m/ab12/flows/a%2F%2E%2E%2Fb%3Fc%23d">Re&lt;view&gt;</a></td><td></td><td>1</td>)"
            R"(<td><span class="muted">—</span></td><td><span class="mono">0s</span></td>)"
            R"(<td class="flow-row-actions"><a class="btn btn--ghost btn--sm" )"
            R"(href="/m/ab12/flows/a%2F%2E%2E%2Fb%3Fc%23d/edit">Edit</a></td></tr>)");
}

TEST_F(FlowPages, ListPage) {
  // The first flow has a last run and the second has none. Both are valid, so a missing last_run
  // must not refuse the page, although a run that is present but incomplete does.
  list(R"({"flows":[{"flow":)" + flow_json("f1", "Review") + R"(,"last_run":)" + run_json("r1", "completed") +
       R"(},{"flow":)" + flow_json("f2", "Deploy") + "}]}");
  prefs();
  const Answer page = run(flows::index(state, headers, RequestTarget::parse("/flows")));
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(has(page.body, "<title>Flows · "));
  EXPECT_TRUE(has(page.body, R"(<a class="btn" href="/m/ab12/flows/new">New flow</a>)"));
  EXPECT_TRUE(has(page.body,
                  R"(<thead><tr><th class="xkr-table__th">Name</th><th class="xkr-table__th">Tags</th>)"
                  R"(<th class="xkr-table__th">Nodes</th><th class="xkr-table__th">Last run</th>)"
                  R"(<th class="xkr-table__th">Updated</th><th class="xkr-table__th"></th></tr></thead>)"));
  // Rows keep the order of the machine's answer: Review was sent first and Deploy second, which is
  // not alphabetical.
  EXPECT_LT(page.body.find(">Review</a>"), page.body.find(">Deploy</a>"));
  EXPECT_TRUE(has(page.body, "xkr-badge--success\">completed</span>"));
  // Just the part inside main is held to having no "hx-" attributes; the shell around it is left
  // out of the check.
  EXPECT_FALSE(has(main_of(page.body), "hx-"));
  // The order matters as well as the set: the list is read first, so an offline machine is noticed
  // before the preferences are asked for.
  EXPECT_EQ(ops(), (std::vector<Op>{Op::FlowsList, Op::PrefsRead}));

  // No flows: the empty state and its way to the form, no table.
  list(R"({"flows":[]})");
  prefs();
  const Answer empty = run(flows::index(state, headers, RequestTarget::parse("/flows")));
  EXPECT_EQ(empty.status, 200);
  EXPECT_FALSE(has(empty.body, "<table"));
  EXPECT_TRUE(
      has(empty.body,
          R"(<p class="xkr-empty-state__description">No flows yet.</p></div><p class="flow-receipt">A flow is a )"
          R"(DAG of typed nodes (prompts, gates, judges…) the daemon executes level-by-level, spawning real )"
          R"(sessions. <a href="/m/ab12/flows/new">Create one →</a> (or via <code>POST /api/flows</code>).</p>)"));
}

TEST_F(FlowPages, ListFailures) {
  struct Case {
    std::string what;
    std::optional<std::string> rows;  // none: the list read fails offline
    std::uint16_t status;
    std::vector<Op> calls;
  };
  // A failed list read ends the page at once, with no preference read. An answer that arrives but
  // does not convert is refused only after the preferences were read, with 403. One bad row
  // refuses the whole list: in the last case flow f1 is fine, yet no table is drawn because the
  // run of f2 has no cost.
  const std::vector<Case> cases = {
      {"the machine is offline: no preference read", std::nullopt, 503, {Op::FlowsList}},
      {"no flows list", "{}", 403, {Op::FlowsList, Op::PrefsRead}},
      {"a row without a flow", R"({"flows":[{}]})", 403, {Op::FlowsList, Op::PrefsRead}},
      {"one last run without its cost",
       R"({"flows":[{"flow":)" + flow_json("f1", "A") + R"(},{"flow":)" + flow_json("f2", "B") +
           R"(,"last_run":{"id":"r","flow_name":"B","status":"queued","total_tokens_in":0,"total_tokens_out":0,)"
           R"("created_at":"2025-06-02T08:00:00Z"}}]})",
       403,
       {Op::FlowsList, Op::PrefsRead}},
  };
  for (const auto& c : cases) {
    // Calls add up on a port for as long as it lives, so each case gets a new one and ops() shows
    // that case's calls alone. The state must be given the same object, or the page would go on
    // talking to the previous port.
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    state.port = port;
    if (c.rows) {
      list(*c.rows);
      prefs();
    } else {
      port->on<Op::FlowsList>().fail(OFFLINE);
    }
    const Answer page = run(flows::index(state, headers, RequestTarget::parse("/flows")));
    EXPECT_EQ(page.status, c.status) << c.what;
    EXPECT_EQ(ops(), c.calls) << c.what;
    if (c.status == 403) {
      EXPECT_TRUE(has(page.body, flows::missing_facts().lines.human)) << c.what;
      EXPECT_FALSE(has(page.body, "<table")) << c.what;
    }
  }
}

// ---------------------------------------------------------------------------
// A new flow

TEST_F(FlowPages, NewFlowForm) {
  prefs();
  const Answer page = run(flows::new_flow_page(state, headers, RequestTarget::parse("/flows/new")));
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(has(page.body, "<title>New flow · "));
  EXPECT_TRUE(has(page.body, R"(<a class="btn btn--ghost" href="/m/ab12/flows">← Back to flows</a>)"));
  // The maxlength values, 120 and 2000, are the limits that create_flow enforces on the posted
  // form, so a change to one side needs the same change on the other.
  EXPECT_TRUE(has(
      page.body,
      R"(<form method="post" action="/m/ab12/flows/new" class="flow-new-form"><label for="flow-name">Name</label>)"
      R"(<input id="flow-name" name="name" type="text" required autofocus maxlength="120" )"
      R"(placeholder="e.g. review-pipeline"><label for="flow-desc">Description <span class="muted">(optional)</span>)"
      R"(</label><input id="flow-desc" name="description" type="text" maxlength="2000" )"
      R"(placeholder="What this flow does"><button class="btn" type="submit">Create and open editor</button></form>)"))
      << page.body;
  // The form needs nothing from the machine but the preferences, and without them it is not drawn.
  port->on<Op::PrefsRead>().fail(OFFLINE);
  EXPECT_EQ(run(flows::new_flow_page(state, headers, RequestTarget::parse("/flows/new"))).status, 503);
}

// Repeats a whole string, not a single char, so a character of several bytes can be repeated
// without being split. Zero gives an empty string.
std::string times(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST_F(FlowPages, NewFlowChecksInOrder) {
  // One character in two bytes of UTF-8. A name of 121 of these is 242 bytes long, and the page
  // must report 121, which shows that characters are counted and not bytes.
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string what;
    flows::NewFlowForm form;
    std::uint16_t status;
    std::string title;
    std::string sentence;
  };
  // The first name is a space, a tab and U+3000, a wide space outside ASCII, and trimming leaves
  // nothing. Its description is also too long, yet the answer is about the name, so the name is
  // checked first. In the last case, the spaces and newline around the description are removed
  // before counting, giving 2001 and not 2004.
  const std::vector<Case> cases = {
      {"spaces only, even with a long description",
       {" \t\xE3\x80\x80", times("d", 2001)},
       422,
       "Name required",
       "A flow needs a non-empty name — go back and give it one."},
      {"121 characters",
       {times("n", 121), ""},
       422,
       "Name too long",
       "Flow names are capped at 120 characters (yours is 121) so lists and API responses stay readable — shorten "
       "the name."},
      {"121 characters of two bytes", {times(e_acute, 121), ""}, 422, "Name too long", "(yours is 121)"},
      {"2001 characters of description",
       {"ok", "  " + times(e_acute, 2001) + "\n"},
       422,
       "Description too long",
       "Flow descriptions are capped at 2000 characters (yours is 2001) — trim it, or put the long form in a note "
       "node inside the flow."},
  };
  for (const auto& c : cases) {
    prefs();
    const Answer page = run(flows::create_flow(state, headers, RequestTarget::parse("/flows/new"), c.form));
    EXPECT_EQ(page.status, c.status) << c.what;
    EXPECT_TRUE(has(page.body, "<h3 class=\"xkr-card__title\">" + c.title + "</h3>")) << c.what;
    EXPECT_TRUE(has(page.body, c.sentence)) << c.what;
    EXPECT_TRUE(page.domain_answer) << c.what;
  }
  // The port is shared by the whole loop, so the list must hold exactly one preference read per
  // case. A flows list call would show up here, which proves that these checks finish before the
  // machine is asked about names.
  EXPECT_EQ(ops(), std::vector<Op>(cases.size(), Op::PrefsRead));

  // The preferences come first: an invalid form is not checked without them.
  port->on<Op::PrefsRead>().fail(OFFLINE);
  // The empty name would earn a 422 on its own; the 503 shows that the preference failure wins.
  EXPECT_EQ(run(flows::create_flow(state, headers, RequestTarget::parse("/flows/new"), {"", ""})).status, 503);
}

TEST_F(FlowPages, NewFlowNameCheckAndCreation) {
  using contract::ops::machine::MachineMutation;
  // The first row has no flow in it. The name check passes over such a row and goes on to find
  // Review, whereas the list page refuses an answer that contains one.
  const std::string taken_list =
      R"({"flows":[{},{"flow":)" + flow_json("f1", "Review") + R"(},{"flow":)" + flow_json("f2", "Deploy") + "}]}";
  // A flow of the same name can be created between the list check and the creation, and then the
  // machine's own refusal is what reports it. Both the refused code and "flows.name" in the text
  // are needed for the 422: the last two cases drop one each and get 403 and 500.
  const PortError unique{ErrorCode::refused,
                         {"UNIQUE constraint failed: flows.name", "refused; cause: UNIQUE constraint failed"}};
  struct Case {
    std::string what;
    flows::NewFlowForm form;
    std::string list;                         // the flows/list answer; empty: it fails offline
    std::optional<PortError> create_failure;  // else the creation answers f-new
    std::uint16_t status;
    std::vector<Op> calls;
    // Compared only where it is given. The default lets cases that send nothing, or whose request
    // is not of interest, leave it out.
    std::optional<records::FlowCreateRequest> sent = std::nullopt;
  };
  // These two lists mark how far a creation gets: a taken name, or a list that fails or does not
  // convert, must end it before the machine is asked to create anything.
  const std::vector<Op> checked = {Op::PrefsRead, Op::FlowsList};
  const std::vector<Op> created = {Op::PrefsRead, Op::FlowsList, Op::FlowsCreate};
  // Names are trimmed and then compared with case, so "  Review " is taken and "review" is free. A
  // description of nothing but spaces is sent as no value. The limits are inclusive: a leading
  // U+2003 space is trimmed away, and the 120 two-byte characters left are accepted, as is a
  // description of exactly 2000.
  const std::vector<Case> cases = {
      {"a listed name", {"  Review ", ""}, taken_list, std::nullopt, 422, checked},
      {"another case is another name",
       {"review", "   "},
       taken_list,
       std::nullopt,
       303,
       created,
       records::FlowCreateRequest{"review", std::nullopt}},
      {"120 characters of two bytes, trimmed",
       {"\xE2\x80\x83" + times("\xC3\xA9", 120), " Ships it. "},
       R"({"flows":[]})",
       std::nullopt,
       303,
       created,
       records::FlowCreateRequest{times("\xC3\xA9", 120), "Ships it."}},
      {"2000 characters of description",
       {"x", times("d", 2000)},
       R"({"flows":[{}]})",
       std::nullopt,
       303,
       created,
       records::FlowCreateRequest{"x", times("d", 2000)}},
      {"the list is offline", {"x", ""}, "", std::nullopt, 503, checked},
      {"a list without flows", {"x", ""}, "{}", std::nullopt, 403, checked},
      {"the machine's own uniqueness refusal", {"x", ""}, R"({"flows":[]})", unique, 422, created},
      {"UNIQUE without flows.name",
       {"x", ""},
       R"({"flows":[]})",
       PortError{ErrorCode::refused, {"UNIQUE constraint failed: runs.id", "refused"}},
       403,
       created},
      {"not a refusal",
       {"x", ""},
       R"({"flows":[]})",
       PortError{ErrorCode::config, {"UNIQUE constraint failed: flows.name", "config"}},
       500,
       created},
  };
  for (const auto& c : cases) {
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    state.port = port;
    prefs();
    if (c.list.empty()) {
      port->on<Op::FlowsList>().fail(OFFLINE);
    } else {
      list(c.list);
    }
    if (c.create_failure) {
      port->on<Op::FlowsCreate>().fail(*c.create_failure);
    } else {
      // Scripted even for cases that should stop earlier, so that a creation made by mistake would
      // succeed and be caught by the comparison of calls below.
      port->on<Op::FlowsCreate>().answer(read<MachineMutation>(R"({"id":"f-new"})"));
    }
    const Answer page = run(flows::create_flow(state, headers, RequestTarget::parse("/flows/new"), c.form));
    EXPECT_EQ(page.status, c.status) << c.what;
    EXPECT_EQ(ops(), c.calls) << c.what;
    if (c.sent) {
      EXPECT_EQ(port->requests<Op::FlowsCreate>().at(0), *c.sent) << c.what;
    }
    // Success is a redirect with an empty body, leading to the editor of the id that the creation
    // returned.
    if (c.status == 303) {
      EXPECT_EQ(page.header("Location"), "/m/ab12/flows/f-new/edit") << c.what;
      EXPECT_EQ(page.body, "") << c.what;
    }
    // Both ways to a taken name, the list and the machine's refusal, must give the user the same
    // page.
    if (c.status == 422) {
      EXPECT_TRUE(has(page.body, "Name already taken")) << c.what;
    }
  }

  // The name in the taken sentence is the trimmed one, escaped, in
  // typographic quotation marks.
  prefs();
  list(R"({"flows":[{"flow":)" + flow_json("f1", "a\\u003cb") + "}]}");
  const Answer taken = run(flows::create_flow(state, headers, RequestTarget::parse("/flows/new"), {" a<b", ""}));
  EXPECT_TRUE(has(taken.body,
                  "A flow named “a&lt;b” already exists — pick a different name, or open the existing flow from "
                  "the list."));

  // The new flow's id is one segment of its editor's address.
  prefs();
  list(R"({"flows":[]})");
  port->on<Op::FlowsCreate>().answer(read<MachineMutation>(R"({"id":"../x?y"})"));
  // The id comes from the machine's answer and is encoded like an id from an address, so its dots,
  // slash and question mark stay within one segment.
  EXPECT_EQ(run(flows::create_flow(state, headers, RequestTarget::parse("/flows/new"), {"x", ""})).header("Location"),
            "/m/ab12/flows/%2E%2E%2Fx%3Fy/edit");
}

// ---------------------------------------------------------------------------
// A flow's detail page

TEST_F(FlowPages, ConfigSummaryAndSettingsChips) {
  struct Case {
    std::string config;
    std::string summary;
  };
  // One character over the limit of 80. The summary keeps 80 whole characters, 160 bytes, and adds
  // an ellipsis, while the text of exactly 80 above it is left as it is.
  const std::string long81 = times("\xC3\xA9", 81);
  // Certain text fields are tried in a fixed order of preference, not the order in the config:
  // mode wins although channel and variable stand before it. An empty prompt or one that is a
  // number is passed over. With no usable field the config itself is shown as compact JSON with
  // sorted keys, so both orders of n and model give one text. Null and an empty object give
  // nothing, but an empty array is still shown.
  const std::vector<Case> cases = {
      {R"({"prompt":"","expression":"x > 1"})", "x > 1"},
      {R"({"channel":"c","variable":"v","mode":"m"})", "m"},
      {R"({"prompt":7,"rubric":"be fair"})", "be fair"},
      {R"({"model":"m","n":2})", R"({"model":"m","n":2})"},
      {R"({"n":2,"model":"m"})", R"({"model":"m","n":2})"},
      {"null", ""},
      {"{}", ""},
      {"[]", "[]"},
      {R"("text")", R"("text")"},
      {R"({"prompt":")" + times("a", 80) + R"("})", times("a", 80)},
      {R"({"prompt":")" + long81 + R"("})", times("\xC3\xA9", 80) + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(flows::config_summary(value(c.config)), c.summary) << c.config;

  // The three limits have a chip only when they are set, and on_error comes last. A limit of 300
  // seconds reads "5m 00s".
  flows::Flow flow;
  flow.on_error = "stop";
  const std::string secondary = R"(<span class="xkr-badge xkr-badge--secondary">)";
  EXPECT_EQ(flows::settings_chips(flow).str(), secondary + "on_error: stop</span>");
  flow.max_cost_usd = 5;
  flow.timeout_secs = 300;
  flow.concurrency_limit = 3;
  EXPECT_EQ(flows::settings_chips(flow).str(),
            secondary + "max $5.00</span>" + secondary + "timeout 5m 00s</span>" + secondary + "×3 concurrent</span>" +
                secondary + "on_error: stop</span>");
  flow.max_cost_usd.reset();
  flow.concurrency_limit.reset();
  // A negative timeout still counts as set, so its chip stays and reads "0s".
  flow.timeout_secs = -5;
  EXPECT_EQ(flows::settings_chips(flow).str(), secondary + "timeout 0s</span>" + secondary + "on_error: stop</span>");
}

TEST_F(FlowPages, RunHistoryRow) {
  const auto now = flows::at(std::string(NOW)).value();
  // The run was created at 08:58:00 but started at 08:58:30, and the row shows "1m 30s", so the
  // age here is counted from the start. The id is cut to eight characters for display, while the
  // link keeps it whole.
  auto run = flows::run_of(
                 read<records::FlowRunRead>(run_json(
                     "0123456789abcdef-0123", "failed", R"(,"started_at":"2025-06-02T08:58:30Z","error":"boom <x>")")))
                 .value();
  // Run costs have four decimals, "$0.5000", unlike the cost limit on a settings chip, which has
  // two.
  run.total_cost_usd = 0.5;
  EXPECT_EQ(
      scoped([&] { return flows::run_history_row(now, "f1", run); }).str(),
      R"(<tr><td><a href="/m/ab12/flows/f1/runs/0123456789abcdef-0123"><span class="mono">01234567</span></a></td>)"
      R"(<td><span class="xkr-badge xkr-badge--danger">failed</span></td>)"
      R"(<td><span class="mono muted">1m 30s</span></td><td><span class="mono">$0.5000</span></td>)"
      R"(<td><code class="err">boom &lt;x&gt;</code></td></tr>)");

  struct Case {
    std::string id;
    double cost;
    std::optional<std::int64_t> started_ago;  // seconds; negative lies ahead
    std::vector<std::string> holds;
  };
  // A short id is shown whole, and a cost of zero or a missing start becomes a dash. In the second
  // id the accented letter takes bytes eight and nine; a cut after eight bytes would split it, so
  // the display stops at "abcdefg". The last case has a space in the flow id and a slash in the
  // run id, each encoded within its own segment.
  const std::vector<Case> cases = {
      {"r1234",
       0,
       std::nullopt,
       {R"(<span class="mono">r1234</span>)",
        R"(<td><span class="muted">—</span></td><td><span class="muted">—</span></td><td></td>)"}},
      {"abcdefg\xC3\xA9xyz",
       -1,
       -10,
       {R"(<span class="mono">abcdefg</span>)", R"(<span class="mono muted">0s</span>)"}},
      {"a/b", 0.0123, 0, {R"(href="/m/ab12/flows/f%20x/runs/a%2Fb")", "$0.0123"}},
  };
  for (const auto& c : cases) {
    // Works on a copy, so the cases do not affect one another, and clears the error and start time
    // inherited from the first run so the cells can be empty.
    flows::Run r = run;
    r.id = c.id;
    r.total_cost_usd = c.cost;
    r.error.reset();
    r.started_at.reset();
    // Subtracting a negative number moves the start ahead of now: -10 gives a run that starts ten
    // seconds later and is shown as "0s".
    if (c.started_ago) r.started_at = now - std::chrono::seconds(*c.started_ago);
    const std::string row = scoped([&] { return flows::run_history_row(now, "f x", r); }).str();
    for (const auto& want : c.holds) EXPECT_TRUE(has(row, want)) << c.id << "\n" << row;
  }
}

// The helpers are public because the failure scripts call them through a FlowDetail reference from
// inside a derived test class, where protected access would not compile.
class FlowDetail : public FlowPages {
 public:
  // One node for each form of the Config cell: a text summary, a called flow whose name is known,
  // a called flow f9 that the default names leave out, and an empty flow_id on a note, which is
  // treated as ordinary config.
  const std::string nodes =
      R"([{"id":"n1","node_type":"prompt","label":"Ask","node_key":"ask","config":{"prompt":"Say <hi>"},)"
      R"("position":{"x":0,"y":0}},)"
      R"({"id":"n2","node_type":"subflow","label":"Child","node_key":"child","config":{"flow_id":"f2"},)"
      R"("position":{"x":300,"y":0}},)"
      R"({"id":"n3","node_type":"subflow","label":"Gone","node_key":"gone","config":{"flow_id":"f9"},)"
      R"("position":{"x":600,"y":0}},)"
      R"({"id":"n4","node_type":"note","label":"Empty","node_key":"empty","config":{"flow_id":""},)"
      R"("position":{"x":900,"y":0}}])";

  // The flow and the names of the flows it calls arrive in one answer. The names are a raw JSON
  // array, and the default knows f2 but not f9.
  void read_flow(const std::string& flow, const std::string& names = R"([{"id":"f2","name":"Child & co"}])") {
    port->on<Op::FlowsRead>().answer(read<records::FlowRead>(R"({"flow":)" + flow + R"(,"flow_names":)" + names + "}"));
  }
  // Leaves the scripting to the caller: the flow, the preferences and the runs must be set up
  // beforehand, as far as the case gets.
  Answer draw(std::string id = "f1") {
    return run(flows::detail(state, headers, RequestTarget::parse("/flows/" + id), id));
  }
};

TEST_F(FlowDetail, DrawsTheFlowItsGraphNodesAndRuns) {
  read_flow(flow_json("f1", "Review", nodes, R"(,"description":"Checks <branches>")", R"(["ci"])"));
  prefs();
  port->on<Op::FlowsRuns>().answer(read<records::FlowRunsRead>(
      R"({"runs":[)" + run_json("r-new", "running", R"(,"started_at":"2025-06-02T08:59:30Z")") + "," +
      run_json("r-old", "aborted") + "]}"));
  const Answer page = draw();
  EXPECT_EQ(page.status, 200);
  // The runs are asked for last, once the flow has been found and the preferences read.
  EXPECT_EQ(ops(), (std::vector<Op>{Op::FlowsRead, Op::PrefsRead, Op::FlowsRuns}));
  const std::string& body = page.body;
  EXPECT_TRUE(has(body, "<title>Review · "));
  EXPECT_TRUE(has(body,
                  R"(<form method="post" action="/m/ab12/flows/f1/_run" class="flow-run-form">)"
                  R"(<button class="btn" type="submit">Run</button></form>)"
                  R"(<a class="btn btn--ghost" href="/m/ab12/flows/f1/edit">Edit</a>)"
                  R"(<a class="btn btn--ghost" href="/m/ab12/flows">← All flows</a>)"));
  EXPECT_TRUE(has(body,
                  R"(<p class="flow-desc">Checks &lt;branches&gt;</p><div class="flow-facts">)"
                  R"(<span class="xkr-badge xkr-badge--secondary">ci</span>)"
                  R"(<span class="xkr-badge xkr-badge--secondary">on_error: stop</span></div>)"
                  R"(<div class="flow-dag-wrap">)"));
  EXPECT_TRUE(has(body, "aria-label=\"Flow graph: 4 nodes, 0 edges\""));
  EXPECT_TRUE(has(body,
                  R"(</svg></div><p class="flow-receipt">Read-only view of the persisted canvas — )"
                  R"(<a href="/m/ab12/flows/f1/edit">open the editor →</a> to change it. Schedules and triggers are )"
                  R"(JSON-API-only for now.</p>)"));
  // The node rows: a summary, a called flow by its name, a called flow that
  // is gone, and an empty flow id as an ordinary summary.
  EXPECT_TRUE(
      has(body,
          R"(<tr><td><span class="mono">ask</span></td><td><span class="xkr-badge xkr-badge--secondary">)"
          R"(prompt</span></td><td>Ask</td><td><span class="mono muted flow-config">Say &lt;hi&gt;</span></td></tr>)"));
  EXPECT_TRUE(has(body, R"(<td><a href="/m/ab12/flows/f2" title="f2">Child &amp; co</a></td>)"));
  EXPECT_TRUE(
      has(body, R"(<td><span class="mono muted flow-config" title="this flow no longer exists">f9</span></td>)"));
  // An empty flow_id neither links nor counts as a missing flow. The config falls back to its JSON
  // text, whose quotation marks are then escaped for HTML.
  EXPECT_TRUE(has(body, R"(<td><span class="mono muted flow-config">{&quot;flow_id&quot;:&quot;&quot;}</span></td>)"));
  // The runs in the machine's order.
  EXPECT_LT(body.find("r-new"), body.find("r-old"));
  // The newer run started at 08:59:30, thirty seconds before NOW.
  EXPECT_TRUE(has(body, R"(<span class="mono muted">30s</span>)"));
  EXPECT_FALSE(has(main_of(body), "hx-"));
}

TEST_F(FlowDetail, WithoutNodesOrRuns) {
  read_flow(flow_json("f1", "Bare", "[]", R"(,"description":"")"), "[]");
  prefs();
  port->on<Op::FlowsRuns>().answer(read<records::FlowRunsRead>(R"({"runs":[]})"));
  const std::string body = draw().body;
  EXPECT_FALSE(has(body, "flow-desc"));
  EXPECT_TRUE(
      has(body, R"(<div class="flow-facts"><span class="xkr-badge xkr-badge--secondary">on_error: stop</span></div>)"));
  EXPECT_TRUE(has(body, "This flow has no nodes yet. Author it in the SPA editor."));
  // The two empty cases differ: the node table keeps its header over an empty body, while the run
  // table is replaced by a sentence, which the last check confirms by the absence of its Run
  // column.
  EXPECT_TRUE(has(body, R"(<th class="xkr-table__th">Config</th></tr></thead><tbody></tbody></table></div>)"));
  EXPECT_TRUE(has(body, "<p class=\"xkr-empty-state__description\">Never run.</p>"));
  EXPECT_EQ(body.find("<th class=\"xkr-table__th\">Run</th>"), std::string::npos);
}

TEST_F(FlowDetail, Failures) {
  struct Case {
    std::string what;
    // The script receives the fixture and looks up the port when it runs, not when the table is
    // built. The loop replaces the port before each script, so a port captured here would be the
    // wrong one.
    std::function<void(FlowDetail&)> script;
    std::uint16_t status;
    std::string holds;
    std::vector<Op> calls;
  };
  const std::vector<Op> all = {Op::FlowsRead, Op::PrefsRead, Op::FlowsRuns};
  const std::string runs_ok = R"({"runs":[]})";
  const auto answer_runs = [](FlowDetail& t, const std::string& runs) {
    t.port->on<Op::FlowsRuns>().answer(read<records::FlowRunsRead>(runs));
  };
  // The cases follow the page's order. A failed flow read still leads to a preference read, since
  // the error page is drawn with them, and if that fails too, its 503 replaces the 404. Answers
  // that arrive but do not convert are found after the runs were fetched, so those cases list all
  // three calls.
  const std::vector<Case> cases = {
      {"an unknown flow names the id asked for",
       [](FlowDetail& t) {
         t.port->on<Op::FlowsRead>().fail(PortError::not_found());
         t.prefs();
       },
       404,
       "No flow with id f1. It may have been deleted.",
       {Op::FlowsRead, Op::PrefsRead}},
      {"the read fails otherwise",
       [](FlowDetail& t) {
         t.port->on<Op::FlowsRead>().fail(OFFLINE);
         t.prefs();
       },
       503,
       OFFLINE.lines.human,
       {Op::FlowsRead, Op::PrefsRead}},
      {"the preferences fail first",
       [](FlowDetail& t) {
         t.port->on<Op::FlowsRead>().fail(PortError::not_found());
         t.port->on<Op::PrefsRead>().fail(OFFLINE);
       },
       503,
       OFFLINE.lines.agent,
       {Op::FlowsRead, Op::PrefsRead}},
      {"the runs are not found: the refused page",
       [](FlowDetail& t) {
         t.read_flow(flow_json("f1", "R"));
         t.prefs();
         // The same error means something else here than on the flow read: the status stays 404,
         // but the page shows the error's own line and not the sentence about a deleted flow.
         t.port->on<Op::FlowsRuns>().fail(PortError::not_found());
       },
       404,
       PortError::not_found().lines.agent,
       {Op::FlowsRead, Op::PrefsRead, Op::FlowsRuns}},
      {"a node type without a category",
       [&](FlowDetail& t) {
         // An unknown node type refuses the whole page with 403; the node is not dropped or drawn
         // without a category.
         t.read_flow(flow_json(
             "f1", "R", R"([{"id":"n","node_type":"widget","label":"W","node_key":"w","position":{"x":0,"y":0}}])"));
         t.prefs();
         answer_runs(t, runs_ok);
       },
       403,
       flows::missing_facts().lines.human,
       all},
      {"no flow names",
       [&](FlowDetail& t) {
         // Written out because read_flow includes a names list in its answer. A missing list is
         // refused, while an empty one, as in WithoutNodesOrRuns, is fine.
         t.port->on<Op::FlowsRead>().answer(read<records::FlowRead>(R"({"flow":)" + flow_json("f1", "R") + "}"));
         t.prefs();
         answer_runs(t, runs_ok);
       },
       403,
       flows::missing_facts().lines.agent,
       all},
      {"no runs list",
       [&](FlowDetail& t) {
         t.read_flow(flow_json("f1", "R"));
         t.prefs();
         answer_runs(t, "{}");
       },
       403,
       flows::missing_facts().lines.human,
       all},
      {"a run that does not convert",
       [&](FlowDetail& t) {
         t.read_flow(flow_json("f1", "R"));
         t.prefs();
         // Status words are matched with case: "running" converts in the drawing test above, and
         // "Running" does not.
         answer_runs(t, R"({"runs":[)" + run_json("r", "Running") + "]}");
       },
       403,
       flows::missing_facts().lines.human,
       all},
  };
  for (const auto& c : cases) {
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    state.port = port;
    c.script(*this);
    const Answer page = draw();
    EXPECT_EQ(page.status, c.status) << c.what;
    EXPECT_TRUE(has(page.body, c.holds)) << c.what;
    EXPECT_EQ(ops(), c.calls) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The editor page

class FlowEditor : public FlowPages {
 public:
  // The address is the same for every test and the id is passed separately, so what the page shows
  // about the flow cannot have been taken from the address.
  Answer draw(std::string id) { return run(flows::edit(state, headers, RequestTarget::parse("/flows/x/edit"), id)); }
};

TEST_F(FlowEditor, DrawsTheFrameTheScriptOpens) {
  // The doubled escapes give JSON escapes, so the machine's id reads as f 1"< and equals the id
  // passed to draw below. The names are left out of the answer, since the editor page does not
  // need them.
  port->on<Op::FlowsRead>().answer(read<records::FlowRead>(R"({"flow":)" + flow_json("f 1\\\"<", "Re\\\"<view") + "}"));
  prefs();
  port->on<Op::FlowEditorFacts>().answer(
      read<records::FlowEditorFacts>(R"({"assistant_workspace_dir":"/home/dev/a&b","agents":[]})"));
  const Answer page = draw("f 1\"<");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(ops(), (std::vector<Op>{Op::FlowsRead, Op::PrefsRead, Op::FlowEditorFacts}));
  EXPECT_TRUE(has(page.body, "<title>Re&quot;&lt;view · edit · "));
  // The script is marked defer, so the browser runs it after parsing the document, when the root
  // element further down exists.
  EXPECT_TRUE(has(page.body,
                  R"(<link rel="stylesheet" href="/m/ab12/static/islands/flow-editor.css">)"
                  R"(<script src="/m/ab12/static/islands/flow-editor.js" defer></script>)"));
  // The same id appears in two encodings: HTML-escaped in data-flow-id, where the script reads the
  // plain id, and percent-encoded in the links and the API base, where it is a path segment.
  EXPECT_TRUE(has(
      page.body,
      R"(<div class="flow-editor-host"><div class="flow-editor-back"><a href="/m/ab12/flows">← all flows</a>)"
      R"(<span>/</span><a href="/m/ab12/flows/f%201%22%3C">Re&quot;&lt;view</a></div>)"
      R"(<div id="flow-editor-root" data-flow-id="f 1&quot;&lt;" data-api-base="/m/ab12/flows/f%201%22%3C/_api" )"
      R"(data-assistant-workspace="/home/dev/a&amp;b"><noscript><div class="flow-editor-noscript"><p>The flow editor )"
      R"(is a node-graph canvas and needs JavaScript. This flow is viewable without it at )"
      R"(<a href="/m/ab12/flows/f%201%22%3C">Re&quot;&lt;view</a>.</p></div></noscript></div></div>)"))
      << page.body;
}

TEST_F(FlowEditor, Failures) {
  struct Case {
    std::string what;
    std::function<void(FlowEditor&)> script;
    std::uint16_t status;
    std::string holds;
    std::vector<Op> calls;
  };
  const std::vector<Op> all = {Op::FlowsRead, Op::PrefsRead, Op::FlowEditorFacts};
  const auto facts = [](FlowEditor& t, const std::string& text) {
    t.port->on<Op::FlowEditorFacts>().answer(read<records::FlowEditorFacts>(text));
  };
  // Answers with flow f1 although the loop asks for q, which lets the cases tell the requested id
  // from the one in the machine's answer.
  const auto flow = [](FlowEditor& t) {
    t.port->on<Op::FlowsRead>().answer(read<records::FlowRead>(R"({"flow":)" + flow_json("f1", "F") + "}"));
  };
  // A flow that is not found ends the page before the editor facts are requested. A flow missing
  // from an otherwise good answer is noticed only once the facts are in, so that case makes all
  // three calls. For the assistant's folder, absent and empty differ: without the field the page
  // is refused, and with an empty string it is drawn.
  const std::vector<Case> cases = {
      {"an unknown flow: the facts are not asked for",
       [](FlowEditor& t) {
         t.port->on<Op::FlowsRead>().fail(PortError::not_found());
         t.prefs();
       },
       404,
       "No flow with id q. It may have been deleted.",
       {Op::FlowsRead, Op::PrefsRead}},
      {"no flow in the answer, found after the facts",
       [&](FlowEditor& t) {
         // A default record stands for an answer that arrived without a flow in it. The result is
         // 403 and not 404, because the machine did not say that the flow is unknown.
         t.port->on<Op::FlowsRead>().answer(records::FlowRead{});
         t.prefs();
         facts(t, R"({"assistant_workspace_dir":"/w"})");
       },
       403,
       flows::missing_facts().lines.human,
       all},
      {"facts without the assistant's folder",
       [&](FlowEditor& t) {
         flow(t);
         t.prefs();
         facts(t, R"({"agents":[]})");
       },
       403,
       flows::missing_facts().lines.agent,
       all},
      {"the facts fail",
       [&](FlowEditor& t) {
         flow(t);
         t.prefs();
         t.port->on<Op::FlowEditorFacts>().fail(OFFLINE);
       },
       503,
       OFFLINE.lines.human,
       all},
      {"an empty folder is an empty attribute",
       [&](FlowEditor& t) {
         flow(t);
         t.prefs();
         facts(t, R"({"assistant_workspace_dir":""})");
       },
       200,
       R"(data-api-base="/m/ab12/flows/f1/_api" data-assistant-workspace="">)",
       all},
  };
  for (const auto& c : cases) {
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    state.port = port;
    c.script(*this);
    // The not-found sentence names q, the id asked for, while the drawn page in the last case has
    // f1 in its API base, the id from the flow itself.
    const Answer page = draw("q");
    EXPECT_EQ(page.status, c.status) << c.what;
    EXPECT_TRUE(has(page.body, c.holds)) << c.what << "\n" << page.body;
    EXPECT_EQ(ops(), c.calls) << c.what;
  }
}

}  // namespace flow_pages_test
