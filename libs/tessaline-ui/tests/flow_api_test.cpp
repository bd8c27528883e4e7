// The flow editor's JSON API on a scripted machine, through the flow router:
// the bodies it reads, the answers it shapes, the work queue's filter and a
// run's events.

#include <gtest/gtest.h>

#include <cstdint>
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
#include "tessaline_ui/pages/flows/flows_api.hpp"
#include "tessaline_ui/pages/flows/flows_router.hpp"
#include "test_support/scripted_port.hpp"

namespace flow_api_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace flows = tessaline_ui::pages::flows;
namespace records = contract::ops::flows;
namespace machine = contract::ops::machine;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using test_support::ScriptedPort;

// Parses scripted JSON into the contract type the port answers with. Text that does not parse
// marks the test failed and prints itself, then a default T comes back, so the test runs on
// instead of dereferencing an empty result.
template <class T>
T read(const std::string& text) {
  auto got = json::from_text<T>(text);
  EXPECT_TRUE(got) << text;
  return got.value_or(T{});
}

// Copies the value out, so the result does not depend on the response staying alive. An absent
// header reads as "", the same as one that is present but empty.
std::string header(const net::Response& r, std::string_view name) {
  auto v = r.header(name);
  return v ? std::string(*v) : std::string();
}

// Spliced by concatenation into larger bodies as a nested object, so it has to stay one complete
// JSON value. Its empty "nodes" and "edges" come back as [], while keys it leaves out come back as
// null.
const std::string FLOW = R"({"id":"a","name":"A","nodes":[],"edges":[]})";
// The same flow as the API writes it: every key, absent values null.
const std::string FLOW_OUT =
    R"({"id":"a","name":"A","description":null,"variables":null,"nodes":[],"edges":[],"settings":null,)"
    R"("viewport":null,"tags":null,"created_at":null,"updated_at":null})";
// The run belongs to flow "a", while most requests go through the page of flow "f". That
// difference lets a test tell which of the two ids reached the machine.
const std::string RUN = R"({"id":"r1","flow_id":"a","status":"queued"})";
// Compared byte for byte with response bodies, so key order and the explicit nulls count as much
// as the values.
const std::string RUN_OUT =
    R"({"id":"r1","flow_id":"a","flow_name":null,"status":"queued","flow_snapshot":null,"variables":null,)"
    R"("total_cost_usd":null,"total_tokens_in":null,"total_tokens_out":null,"error":null,"started_at":null,)"
    R"("completed_at":null,"created_at":null})";

// GoogleTest builds a fresh fixture for each test, so scripted answers and recorded calls do not
// carry over from one test to the next. Within one test they do add up, which is why several
// checks look at the last request or at a running count.
class FlowApi : public ::testing::Test {
 public:
  // Declared first because the port takes its executor while being constructed. No thread runs it:
  // work moves forward only while `route` polls.
  asio::io_context io;
  // Handed to the port below, so it has to be declared before it. No test here moves it forward.
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);

  // Sends one request through the flow router and returns its answer, synchronously from the
  // test's point of view. The coroutine has to finish on work that is ready now; one still waiting
  // when the poll ends counts as a failure.
  net::Response route(std::string method, std::string target, std::optional<std::string> type = std::nullopt,
                      std::string body = "") {
    // A new router for each call, over the same port: whatever links two calls of one test lives
    // in the port. The frame and the time source are left empty, so targets start at "/flows" with
    // no mount in front.
    auto router = flows::router_at(port, {}, {});
    net::Request request(std::move(method), std::move(target));
    // Without a type the header is left out altogether, which the API treats differently from a
    // wrong type: a run start with no type is accepted, one with "text/plain" gets 415.
    if (type) request.headers().add("content-type", *type);
    request.set_body(net::Body(std::move(body)));
    // Stays empty when the coroutine ends in an exception, because the handler then drops the
    // default response it is given. The expectation below turns that into a test failure.
    std::optional<net::Response> answer;
    asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, net::Response got) {
      if (!e) answer = std::move(got);
    });
    // An io_context that has run out of work is stopped, and a later poll would return at once
    // without running anything. Restarting first is what lets one test call `route` many times.
    io.restart();
    // Runs the handlers that are ready, including those they make ready in turn, and returns
    // without waiting for timers or outside events.
    io.poll();
    EXPECT_TRUE(answer);
    // Status 0 matches no status expected in these tests, so the caller's own checks fail too
    // rather than reading an empty optional.
    return answer ? std::move(*answer) : net::Response(0);
  }

  // Counts the calls of all operations since the test began, not those of the latest request. To
  // show that one request asked nothing, compare the count before and after it.
  std::size_t calls() const { return port->calls().size(); }
};

// ---------------------------------------------------------------------------
// Bodies

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Each refusal has to come before any operation is asked. The statuses separate the reasons: 415
// for the content type, 413 for the size, 400 for text that is not acceptable JSON, 422 for JSON
// of the wrong shape for a run start.
TEST_F(FlowApi, BodiesAreReadBeforeTheMachineIsAsked) {
  const std::string deep = nested(200);
  struct Case {
    std::string method;
    std::string path;
    std::optional<std::string> type;
    std::string body;
    int status;
  };
  // Several rows sit one step past a limit. {"k":…} around 128 arrays makes 129 levels, and the
  // wrapped "variables" row does the same. The blank body is 10 * 1024 * 1024 + 1 = 10485761
  // bytes; read as JSON it would be a 400, so its 413 shows that size is checked before parsing.
  // "application/jsonx" shows that a type merely beginning like JSON is not enough. The 422 rows
  // parse but are no object, or name "variables" twice.
  const std::vector<Case> cases = {
      {"PUT", "flows/a", "text/plain", "{}", 415},
      {"PUT", "flows/a", std::nullopt, "{}", 415},
      {"PUT", "flows/a/canvas", "application/jsonx", "{}", 415},
      {"PUT", "flows/a", "application/json", R"({"name":"A"}x)", 400},
      {"PUT", "flows/a", "application/json", "", 400},
      {"PUT", "flows/a/canvas", "application/json", deep, 400},
      {"PUT", "flows/a/canvas", "application/json", nested(129), 400},
      {"PUT", "flows/a", "application/json", "{\"k\":" + nested(128) + "}", 400},
      {"PUT", "flows/a", "application/json", std::string(10 * 1024 * 1024 + 1, ' '), 413},
      {"POST", "flows/a/run", "text/plain", "{}", 415},
      {"POST", "flows/a/run", "application/json", "", 400},
      {"POST", "flows/a/run", "application/json", "{", 400},
      {"POST", "flows/a/run", "application/json", "5", 422},
      {"POST", "flows/a/run", "application/json", R"("x")", 422},
      {"POST", "flows/a/run", "application/json", "null", 422},
      {"POST", "flows/a/run", "application/json", R"({"variables":1,"variables":2})", 422},
      {"POST", "flows/a/run", "application/json", "[]", 422},
      {"POST", "flows/a/run", "application/json", R"([{"b":"main"}])", 422},
      {"POST", "flows/a/run", "application/json", "{\"variables\":" + nested(128) + "}", 400},
  };
  for (const auto& c : cases) {
    // The first segment, "f", is the flow whose page is open; the path after "_api/api" names the
    // flow or run acted on. The two may differ.
    auto got = route(c.method, "/flows/f/_api/api/" + c.path, c.type, c.body);
    // Failure text is cut to 40 characters, as one of the bodies is over 10 MiB.
    EXPECT_EQ(got.status(), c.status) << c.method << " " << c.path << " " << c.body.substr(0, 40);
    EXPECT_EQ(header(got, "content-type").starts_with("text/plain"), true) << c.body.substr(0, 40);
  }
  // One check after the loop covers every row, since the count only grows. Nothing is scripted on
  // the port in this test.
  EXPECT_EQ(calls(), 0u);
  EXPECT_EQ(route("POST", "/flows/f/_api/api/flows/a/run", "text/plain", "{}").body(),
            "Expected request with `Content-Type: application/json`");
}

// A body may hold 128 levels of arrays and objects, its own included: the
// deepest the editor sends reaches the machine as it came.
TEST_F(FlowApi, BodiesOf128LevelsAreRead) {
  // The bare id is enough for a canvas save, whose answer does not depend on the flow coming back.
  port->on<Op::FlowsCanvasSave>().answer(read<machine::MachineMutation>(R"({"id":"a"})"));
  auto canvas = route("PUT", "/flows/f/_api/api/flows/a/canvas", "application/json", nested(128));
  EXPECT_EQ(canvas.status(), 200) << canvas.body();
  // An ASSERT, so that the test stops here when no request was recorded instead of indexing an
  // empty list on the next line.
  ASSERT_EQ(port->requests<Op::FlowsCanvasSave>().size(), 1u);
  EXPECT_EQ(json::to_text(port->requests<Op::FlowsCanvasSave>()[0].changes), nested(128));

  port->on<Op::FlowsRun>().answer(read<machine::MachineMutation>(R"({"id":"a","outcome":"queued","run":)" + RUN + "}"));
  // One level fewer than the canvas body, because the object holding "variables" is itself a
  // level: 1 + 127 = 128, the deepest accepted.
  const std::string variables = nested(127);
  auto run = route("POST", "/flows/f/_api/api/flows/a/run", "application/json", R"({"variables":)" + variables + "}");
  EXPECT_EQ(run.status(), 202) << run.body();
  ASSERT_EQ(port->requests<Op::FlowsRun>().size(), 1u);
  EXPECT_EQ(json::to_text(port->requests<Op::FlowsRun>()[0].variables), variables);
}

TEST_F(FlowApi, SaveBodiesTravelUnchanged) {
  const std::string mutation = R"({"id":"a","outcome":"saved","flow":)" + FLOW + "}";
  port->on<Op::FlowsSave>().answer(read<machine::MachineMutation>(mutation));
  // A "+json" suffix type with a parameter counts as JSON. The body is an array, which a save
  // passes on where a run start would answer 422: the shape of the changes is left to the machine.
  auto saved = route("PUT", "/flows/f/_api/api/flows/a", "application/merge-patch+json; charset=utf-8", "[1, 2]");
  EXPECT_EQ(saved.status(), 200);
  EXPECT_EQ(saved.body(), FLOW_OUT);
  EXPECT_EQ(header(saved, "content-type"), "application/json");
  ASSERT_EQ(port->requests<Op::FlowsSave>().size(), 1u);
  EXPECT_EQ(port->requests<Op::FlowsSave>()[0].id, "a");
  // The value travels, not the bytes: the space in "[1, 2]" is gone once the parsed changes are
  // written out again.
  EXPECT_EQ(json::to_text(port->requests<Op::FlowsSave>()[0].changes), "[1,2]");

  // A canvas save answers the same whatever the mutation holds; a head save
  // without the flow is an incomplete answer.
  port->on<Op::FlowsCanvasSave>().answer(read<machine::MachineMutation>(R"({"id":"a"})"));
  // The escaped segment is decoded before it becomes the operation's id, so "b%20c" asks for "b
  // c".
  auto canvas = route("PUT", "/flows/f/_api/api/flows/b%20c/canvas", "application/json", R"({"nodes":[]})");
  EXPECT_EQ(canvas.status(), 200);
  EXPECT_EQ(canvas.body(), R"({"updated":true})");
  EXPECT_EQ(port->requests<Op::FlowsCanvasSave>()[0].id, "b c");
  port->on<Op::FlowsSave>().answer(read<machine::MachineMutation>(R"({"id":"a"})"));
  auto head = route("PUT", "/flows/f/_api/api/flows/a", "application/json", "{}");
  EXPECT_EQ(head.status(), 403);
  // Just the start is compared here; ReadAnswers checks a whole body of this kind.
  EXPECT_TRUE(head.body().starts_with(R"({"detail":"missing_facts; cause:)")) << head.body();
}

// Follows the "variables" value from the browser's body into the run operation. When there is none
// to pass on, the machine gets an empty object rather than null.
TEST_F(FlowApi, RunStartVariables) {
  struct Case {
    std::optional<std::string> type;
    std::string body;
    std::string sent;
  };
  // With no content type the body is not read at all, so even "not json at all" starts a run with
  // {}. With a JSON type, a null "variables" counts as absent and unknown keys such as "other" are
  // ignored. A list or an object passes through as it is.
  const std::vector<Case> cases = {
      {std::nullopt, "", "{}"},
      {std::nullopt, "not json at all", "{}"},
      {"application/json", "{}", "{}"},
      {"application/json", R"({"variables":null,"other":1})", "{}"},
      {"application/json", R"({"variables":[1,"x"]})", R"([1,"x"])"},
      {"application/json", R"({"variables":{"b":"main"}})", R"({"b":"main"})"},
  };
  for (const auto& c : cases) {
    // Scripted afresh in each round, ahead of the request that will use it.
    port->on<Op::FlowsRun>().answer(
        read<machine::MachineMutation>(R"({"id":"a","outcome":"queued","run":)" + RUN + "}"));
    auto got = route("POST", "/flows/f/_api/api/flows/a/run", c.type, c.body);
    EXPECT_EQ(got.status(), 202) << c.body;
    EXPECT_EQ(got.body(), RUN_OUT);
    // Requests pile up over the rounds, so the latest one is the one this row caused.
    EXPECT_EQ(json::to_text(port->requests<Op::FlowsRun>().back().variables), c.sent) << c.body;
  }
}

// ---------------------------------------------------------------------------
// Answers

TEST_F(FlowApi, RunStartOutcomes) {
  // An empty `body` means that the row checks the status alone.
  struct Case {
    std::string mutation;
    int status;
    std::string body;
  };
  // A run counts as started, with 202, when the outcome is "queued" and the run is included.
  // "already_active" becomes 409 and names the active run. A missing run, an outcome the API does
  // not know ("started") and no outcome at all each give 403, so an unclear answer is not shown as
  // success.
  const std::vector<Case> cases = {
      {R"({"id":"a","outcome":"already_active","run":)" + RUN + "}",
       409,
       R"({"active_run_id":"r1","error":"flow a already has an active run (r1): abort it or wait for it to finish )"
       R"(before launching another"})"},
      {R"({"id":"a","outcome":"queued"})", 403, ""},
      {R"({"id":"a","outcome":"started","run":)" + RUN + "}", 403, ""},
      {R"({"id":"a","run":)" + RUN + "}", 403, ""},
  };
  for (const auto& c : cases) {
    port->on<Op::FlowsRun>().answer(read<machine::MachineMutation>(c.mutation));
    auto got = route("POST", "/flows/f/_api/api/flows/a/run");
    EXPECT_EQ(got.status(), c.status) << c.mutation;
    if (!c.body.empty()) {
      EXPECT_EQ(got.body(), c.body);
    }
  }
  // A failure of the port itself, unlike the rows above, where the machine did answer. The id in
  // the message is the one from the path, "a", not the page's "f".
  port->on<Op::FlowsRun>().fail(PortError::not_found());
  auto missing = route("POST", "/flows/f/_api/api/flows/a/run");
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.body(), R"({"error":"Flow not found: a"})");
}

TEST_F(FlowApi, ListKeepsFlowsOnly) {
  // Three entries go in and two come out: the middle one holds no flow and is dropped. "last_run"
  // is not part of the answer. Flow "c" lacks nodes and edges, so they are written as null, where
  // the first flow keeps its empty lists.
  port->on<Op::FlowsList>().answer(read<records::FlowsList>(R"({"flows":[{"flow":)" + FLOW + R"(,"last_run":)" + RUN +
                                                            R"(},{"last_run":null},{"flow":{"id":"c","name":"C"}}]})"));
  auto got = route("GET", "/flows/f/_api/api/flows");
  EXPECT_EQ(got.status(), 200);
  EXPECT_EQ(got.body(),
            R"({"flows":[)" + FLOW_OUT +
                R"(,{"id":"c","name":"C","description":null,"variables":null,"nodes":null,"edges":null,)"
                R"("settings":null,"viewport":null,"tags":null,"created_at":null,"updated_at":null}]})");

  // A read without a list gives an empty list, not the 403 that a single read gives when its flow
  // is missing.
  port->on<Op::FlowsList>().answer(records::FlowsList{});
  EXPECT_EQ(route("GET", "/flows/f/_api/api/flows").body(), R"({"flows":[]})");
  // The list has no "not found" of its own: both lines pass on.
  port->on<Op::FlowsList>().fail(PortError::not_found());
  auto failed = route("GET", "/flows/f/_api/api/flows");
  EXPECT_EQ(failed.status(), 404);
  EXPECT_TRUE(failed.body().starts_with(R"({"detail":)")) << failed.body();
}

// Reading one flow gives its object bare, with no wrapping key, and "flow_names" is not passed on.
// The failures that follow each keep a status of their own: 404 unknown, 403 incomplete, 503
// offline.
TEST_F(FlowApi, ReadAnswers) {
  port->on<Op::FlowsRead>().answer(read<records::FlowRead>(R"({"flow":)" + FLOW + R"(,"flow_names":[]})"));
  auto got = route("GET", "/flows/f/_api/api/flows/a");
  EXPECT_EQ(got.status(), 200);
  EXPECT_EQ(got.body(), FLOW_OUT);
  // Another flow than the editor's own is read as asked.
  EXPECT_EQ(port->requests<Op::FlowsRead>()[0].id, "a");

  port->on<Op::FlowsRead>().fail(PortError::not_found());
  auto missing = route("GET", "/flows/f/_api/api/flows/zz");
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.body(), R"({"error":"Flow not found: zz"})");

  // The read succeeds but holds no "flow". The answer carries two texts: "detail" with the cause
  // and the fix, and "error" with the sentence for the reader.
  port->on<Op::FlowsRead>().answer(read<records::FlowRead>(R"({"flow_names":[],"palette":[]})"));
  auto incomplete = route("GET", "/flows/f/_api/api/flows/a");
  EXPECT_EQ(incomplete.status(), 403);
  EXPECT_EQ(incomplete.body(),
            R"({"detail":"missing_facts; cause: a flows read returned a flow, node, edge, run or result without a )"
            R"(field the page draws; fix: update the machine's Tessaline so the flows operations send every field",)"
            R"("error":"This machine sent an incomplete flow, so this page can't be shown. Update the Tessaline on )"
            R"(that machine, then reload this page."})");

  port->on<Op::FlowsRead>().fail(PortError::offline());
  EXPECT_EQ(route("GET", "/flows/f/_api/api/flows/a").status(), 503);
}

// An unknown flow has no runs, so the machine's "not found" turns into 200 with an empty list.
// Other failures are not softened: a slow machine still gives 504.
TEST_F(FlowApi, RunsOfAnUnknownFlowAreNone) {
  port->on<Op::FlowsRuns>().fail(PortError::not_found());
  auto got = route("GET", "/flows/f/_api/api/flows/a/runs");
  EXPECT_EQ(got.status(), 200);
  EXPECT_EQ(got.body(), R"({"runs":[]})");
  port->on<Op::FlowsRuns>().answer(read<records::FlowRunsRead>(R"({"runs":[)" + RUN + "]}"));
  EXPECT_EQ(route("GET", "/flows/f/_api/api/flows/a/runs").body(), R"({"runs":[)" + RUN_OUT + "]}");
  port->on<Op::FlowsRuns>().fail(PortError::slow());
  EXPECT_EQ(route("GET", "/flows/f/_api/api/flows/a/runs").status(), 504);
}

// A run read joins two operations: the run with its results, then the sessions. A result keeps its
// channel if some session lists the same one; otherwise the channel becomes null and the result
// itself stays.
TEST_F(FlowApi, RunReadPrunesChannelsTheMachineNoLongerLists) {
  // One result for each case: "live" is listed below and kept, "gone" is not listed and is
  // cleared, and the third names no channel to begin with.
  port->on<Op::FlowRunRead>().answer(read<records::FlowRunDetail>(
      R"({"run":)" + RUN + R"(,"results":[{"id":"x1","channel":"live"},{"id":"x2","channel":"gone"},{"id":"x3"}]})"));
  port->on<Op::SessionsSummary>().answer(
      read<contract::ops::slice::SessionsSummary>(R"({"sessions":[{"id":"s1","channel":"live"}]})"));
  auto got = route("GET", "/flows/f/_api/api/flow-runs/r1");
  EXPECT_EQ(got.status(), 200);
  const auto answer = json::value_of_text(got.body()).value();
  // A reference into `answer`, which therefore has to outlive it.
  const auto& results = *answer.find("node_results")->as_array();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(*results[0].find("channel")->as_string(), "live");
  EXPECT_TRUE(results[1].find("channel")->is_null());
  EXPECT_TRUE(results[2].find("channel")->is_null());
  // The third result came with just an id, yet all 17 keys are written, the absent ones as null.
  EXPECT_EQ(results[2].as_object()->size(), 17u);
  // Both sides go through the same parse and write, so the comparison does not depend on how the
  // body was spaced.
  EXPECT_EQ(json::to_text(*answer.find("run")), json::to_text(json::value_of_text(RUN_OUT).value()));
  const auto target = port->requests<Op::FlowRunRead>()[0];
  // The flow id sent is the page's own, "f", even though the run that comes back says
  // "flow_id":"a". The run is picked out by `run_id`.
  EXPECT_EQ(target.id, "f");
  EXPECT_EQ(target.run_id, "r1");
  EXPECT_FALSE(target.after);
}

TEST_F(FlowApi, RunReadFailures) {
  // Naming a channel is what makes the handler ask for the sessions as well, so the cases using
  // this text reach the second operation.
  const std::string with_channel = R"({"run":)" + RUN + R"(,"results":[{"id":"x1","channel":"c"}]})";
  // No channel: one call only.
  port->on<Op::FlowRunRead>().answer(read<records::FlowRunDetail>(R"({"run":)" + RUN + R"(,"results":[]})"));
  EXPECT_EQ(route("GET", "/flows/f/_api/api/flow-runs/r1").body(), R"({"run":)" + RUN_OUT + R"(,"node_results":[]})");
  // The sessions were not asked for, as there was no channel to look up. This count holds because
  // it is the first request of the test.
  EXPECT_EQ(calls(), 1u);

  port->on<Op::FlowRunRead>().answer(read<records::FlowRunDetail>(with_channel));
  // The run was read, but its channels cannot be checked, so the whole read fails with the port's
  // status instead of showing channels that may be gone.
  port->on<Op::SessionsSummary>().fail(PortError::offline());
  EXPECT_EQ(route("GET", "/flows/f/_api/api/flow-runs/r1").status(), 503);

  port->on<Op::FlowRunRead>().answer(read<records::FlowRunDetail>(with_channel));
  // A summary without its "sessions" list is incomplete, not empty. Taking it as empty would clear
  // every channel in the run.
  port->on<Op::SessionsSummary>().answer(contract::ops::slice::SessionsSummary{});
  EXPECT_EQ(route("GET", "/flows/f/_api/api/flow-runs/r1").status(), 403);

  // A missing "results" is refused with 403, while the empty list at the top of this test is a
  // valid answer.
  port->on<Op::FlowRunRead>().answer(read<records::FlowRunDetail>(R"({"run":)" + RUN + "}"));
  EXPECT_EQ(route("GET", "/flows/f/_api/api/flow-runs/r1").status(), 403);

  port->on<Op::FlowRunRead>().fail(PortError::not_found());
  auto missing = route("GET", "/flows/f/_api/api/flow-runs/r9");
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.body(), R"({"error":"Run not found: r9"})");
}

TEST_F(FlowApi, RunDelete) {
  port->on<Op::FlowRunDelete>().answer(read<machine::MachineMutation>(R"({"id":"f"})"));
  auto got = route("DELETE", "/flows/f/_api/api/flow-runs/r1");
  EXPECT_EQ(got.status(), 200);
  EXPECT_EQ(got.body(), R"({"deleted":true})");
  // The operation's `id` is the flow of the page, while the message for an unknown run below names
  // the run from the path.
  EXPECT_EQ(port->requests<Op::FlowRunDelete>()[0].id, "f");
  port->on<Op::FlowRunDelete>().fail(PortError::not_found());
  auto missing = route("DELETE", "/flows/f/_api/api/flow-runs/r1");
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.body(), R"({"error":"Run not found: r1"})");
}

TEST_F(FlowApi, AgentRoster) {
  // Two agents share the name "Rev" and both are kept, apart by id. The workspace directory
  // arrives in the same read but does not appear in the answer.
  port->on<Op::FlowEditorFacts>().answer(read<records::FlowEditorFacts>(
      R"({"assistant_workspace_dir":"/w","agents":[{"id":"1","name":"Rev"},{"id":"2","name":"Rev","color":"#f00"}]})"));
  auto got = route("GET", "/flows/f/_api/api/flow-agents");
  EXPECT_EQ(got.status(), 200);
  EXPECT_EQ(got.body(),
            R"({"agents":[{"id":"1","name":"Rev","harness":null,"model":null,"effort":null,"purpose":null,)"
            R"("system_prompt":null,"color":null,"write_boundary":null,"created_at":null,"updated_at":null},)"
            R"({"id":"2","name":"Rev","harness":null,"model":null,"effort":null,"purpose":null,"system_prompt":null,)"
            R"("color":"#f00","write_boundary":null,"created_at":null,"updated_at":null}]})");
  EXPECT_EQ(port->requests<Op::FlowEditorFacts>()[0].id, "f");
  // Facts without agents give an empty list, so a machine that sends none is not treated as a
  // failure.
  port->on<Op::FlowEditorFacts>().answer(records::FlowEditorFacts{});
  EXPECT_EQ(route("GET", "/flows/f/_api/api/flow-agents").body(), R"({"agents":[]})");
  port->on<Op::FlowEditorFacts>().fail(PortError::not_found());
  EXPECT_EQ(route("GET", "/flows/f/_api/api/flow-agents").body(), R"({"error":"Flow not found: f"})");
}

// ---------------------------------------------------------------------------
// Run events

TEST_F(FlowApi, RunEventsStartMark) {
  // `mark` is checked twice: as the value sent to the machine and as the "after" echoed in the
  // answer.
  struct Case {
    std::string query;
    std::optional<std::int64_t> mark;
  };
  // A mark is a signed 64-bit whole number with an optional sign. Text that does not fit, such as
  // "7x", a lone "-" or one past the largest value, is not an error: the read runs as if no mark
  // was given. "%2B7" decodes to "+7" and reads as 7. Other fields are ignored, even one without
  // "=".
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"?after=%2B7", 7},
      {"?after=+7", std::nullopt},  // a plain "+" decodes to a space
      {"?after=-5", -5},
      {"?after=7x", std::nullopt},
      {"?after=", std::nullopt},
      {"?after=-", std::nullopt},
      {"?after=9223372036854775807", INT64_MAX},
      {"?after=9223372036854775808", std::nullopt},
      {"?other=1&after=3&x", 3},
  };
  for (const auto& c : cases) {
    port->on<Op::FlowRunEvents>().answer(records::FlowEventsRead{});
    auto got = route("GET", "/flows/f/_api/api/flow-runs/r1/events" + c.query);
    EXPECT_EQ(got.status(), 200) << c.query;
    const std::string after = c.mark ? std::to_string(*c.mark) : "null";
    EXPECT_EQ(got.body(), R"({"after":)" + after + R"(,"events":[],"run_id":"r1"})") << c.query;
    EXPECT_EQ(port->requests<Op::FlowRunEvents>().back().after, c.mark) << c.query;
  }
  // Giving the field twice is refused, although each value alone would be fine, since there is no
  // telling which one is meant.
  const auto twice = route("GET", "/flows/f/_api/api/flow-runs/r1/events?after=1&after=2");
  EXPECT_EQ(twice.status(), 400);
  EXPECT_EQ(twice.body(), "The field \"after\" is given twice.\n");
  // One request for each row and none for the refused query, so the refusal came before the
  // machine was asked.
  EXPECT_EQ(port->requests<Op::FlowRunEvents>().size(), cases.size());
}

TEST_F(FlowApi, RunEventsAnswer) {
  // The outer "run_id" comes from the path, while each event keeps the one it was sent with, here
  // "other". Payload keys come out sorted, "a" before "b". An event with no fields is kept, all
  // nulls. "next_after" is not passed on, and "after" echoes the request, so it stays null.
  port->on<Op::FlowRunEvents>().answer(read<records::FlowEventsRead>(
      R"({"events":[{"run_id":"other","seq":1,"event_type":"node_started","payload":{"b":1,"a":2}},{}],"next_after":1})"));
  auto got = route("GET", "/flows/f/_api/api/flow-runs/r1/events");
  EXPECT_EQ(got.body(),
            R"({"after":null,"events":[{"at":null,"event_type":"node_started","node_id":null,"payload":{"a":2,"b":1},)"
            R"("run_id":"other","seq":1},{"at":null,"event_type":null,"node_id":null,"payload":null,"run_id":null,)"
            R"("seq":null}],"run_id":"r1"})");
  port->on<Op::FlowRunEvents>().fail(PortError::not_found());
  EXPECT_EQ(route("GET", "/flows/f/_api/api/flow-runs/r1/events").body(), R"({"error":"Run not found: r1"})");
}

// ---------------------------------------------------------------------------
// The work queue

TEST(FlowQueueFilter, ReadsTheQueryAsOneTable) {
  struct Case {
    std::string query;
    std::string filter_or_refusal;  // the request's JSON, or the refusal
  };
  // Values are judged after decoding: "limit=+25" holds a space and is refused, "%2B25" is 25. An
  // empty value sets nothing, even under an unknown name ("colour="), but still counts as given,
  // so "lane=&lane=beta" is a repeat. A repeated unknown name is reported as repeated, not
  // unknown. Limits end at 4294967295, the largest unsigned 32-bit number, and take one plus but
  // no minus, not even "-0". With two bad values, one is reported.
  const std::vector<Case> cases = {
      {"", R"({"lane":null,"kind":null,"mine":null,"blocking":null,"limit":null})"},
      {"lane=a+b&kind=%C3%A9", R"({"lane":"a b","kind":"é","mine":null,"blocking":null,"limit":null})"},
      {"mine=YES&blocking=0", R"({"lane":null,"kind":null,"mine":true,"blocking":false,"limit":null})"},
      {"mine=True&blocking=No", R"({"lane":null,"kind":null,"mine":true,"blocking":false,"limit":null})"},
      {"limit=%2B25", R"({"lane":null,"kind":null,"mine":null,"blocking":null,"limit":25})"},
      {"limit=4294967295", R"({"lane":null,"kind":null,"mine":null,"blocking":null,"limit":4294967295})"},
      {"mine", R"({"lane":null,"kind":null,"mine":null,"blocking":null,"limit":null})"},
      {"colour=", R"({"lane":null,"kind":null,"mine":null,"blocking":null,"limit":null})"},
      {"lane=alpha&lane=beta", "lane was given twice; send it once"},
      {"lane=&lane=beta", "lane was given twice; send it once"},
      {"colour=&colour=red", "colour was given twice; send it once"},
      {"mine=on", R"(mine must be true or false, not "on")"},
      {"blocking=%20true", R"(blocking must be true or false, not " true")"},
      {"limit=+25", R"(limit must be a whole number, not " 25")"},
      {"limit=-1", R"(limit must be a whole number, not "-1")"},
      {"limit=-0", R"(limit must be a whole number, not "-0")"},
      {"limit=%2B%2B1", R"(limit must be a whole number, not "++1")"},
      {"limit=%2B", R"(limit must be a whole number, not "+")"},
      {"limit=2.5", R"(limit must be a whole number, not "2.5")"},
      {"limit=4294967296", R"(limit must be a whole number, not "4294967296")"},
      {"colour=red", R"(unknown filter "colour"; use lane, kind, mine, blocking or limit)"},
      {"Lane=x", R"(unknown filter "Lane"; use lane, kind, mine, blocking or limit)"},
      {"mine=on&limit=x", R"(mine must be true or false, not "on")"},
      {"mine=%22a%5Cb%0A%01", R"(mine must be true or false, not "\"a\\b\n\u{1}")"},
      // NUL, a C1 control and a bidirectional control are escaped too, so the
      // refusal cannot reorder or hide what follows it.
      {"mine=a%00b%C2%85c%E2%80%AEd", R"(mine must be true or false, not "a\0b\u{85}c\u{202e}d")"},
      // Bytes that are not UTF-8 are read as U+FFFD, in the refusal and in the filter.
      {"%FFx=1", "unknown filter \"\xEF\xBF\xBDx\"; use lane, kind, mine, blocking or limit"},
      {"kind=a%C3", "{\"lane\":null,\"kind\":\"a\xEF\xBF\xBD\",\"mine\":null,\"blocking\":null,\"limit\":null}"},
  };
  for (const auto& c : cases) {
    auto got = flows::api::queue_filter(c.query);
    // Both outcomes become one string, so a refusal where a filter was expected, or the reverse,
    // shows up as a plain text difference.
    EXPECT_EQ(got ? json::to_text(*got) : got.error(), c.filter_or_refusal) << c.query;
  }
}

TEST_F(FlowApi, QueueAnswers) {
  port->on<Op::FlowQueueRead>().answer(read<machine::FlowQueueRead>(
      R"({"counts":{"pending":2},"items":[{"id":"q1","title":"T","claim_active":false}]})"));
  // The filter travels from the query into the operation: "%2B3" arrives as the number 3 and
  // fields not given arrive as null.
  auto got = route("GET", "/flows/f/_api/api/flow-todos?lane=bugs&limit=%2B3");
  EXPECT_EQ(got.status(), 200);
  EXPECT_EQ(got.body(),
            R"({"source":null,"counts":{"pending":2,"claimed":null,"done":null},"items":[{"id":"q1","title":"T",)"
            R"("body":null,"lane":null,"kind":null,"status":null,"claim_active":false,"queue_state":null,)"
            R"("run_id":null,"run_status":null}]})");
  EXPECT_EQ(json::to_text(port->requests<Op::FlowQueueRead>()[0]),
            R"({"lane":"bugs","kind":null,"mine":null,"blocking":null,"limit":3})");

  // A read with nothing in it passes through as nulls. Unlike the flow list, missing items do not
  // become [].
  port->on<Op::FlowQueueRead>().answer(machine::FlowQueueRead{});
  EXPECT_EQ(route("GET", "/flows/f/_api/api/flow-todos").body(), R"({"source":null,"counts":null,"items":null})");

  struct Case {
    std::string error;
    int status;
    std::string body;
  };
  // An error inside the machine's answer picks the status by its kind: "unconfigured" 503,
  // "config" 400, "auth" 502. An error object with no fields gets the kind "http", an empty
  // message and 502.
  const std::vector<Case> cases = {
      {R"({"kind":"unconfigured","message":"No queue set."})",
       503,
       R"({"error":{"kind":"unconfigured","message":"No queue set."}})"},
      {R"({"kind":"config","message":"bad"})", 400, R"({"error":{"kind":"config","message":"bad"}})"},
      {R"({"kind":"auth","message":"no"})", 502, R"({"error":{"kind":"auth","message":"no"}})"},
      {R"({})", 502, R"({"error":{"kind":"http","message":""}})"},
  };
  for (const auto& c : cases) {
    // Items are sent along with the error to show that the error wins: the expected bodies hold
    // the error alone.
    port->on<Op::FlowQueueRead>().answer(
        read<machine::FlowQueueRead>(R"({"items":[{"id":"q1"}],"error":)" + c.error + "}"));
    auto answer = route("GET", "/flows/f/_api/api/flow-todos");
    EXPECT_EQ(answer.status(), c.status) << c.error;
    EXPECT_EQ(answer.body(), c.body);
  }

  // Taken here because earlier requests in this test have already been counted; the refused filter
  // must leave it as it is.
  const std::size_t before = calls();
  auto refused = route("GET", "/flows/f/_api/api/flow-todos?colour=red");
  EXPECT_EQ(refused.status(), 400);
  // The refusal is the text `queue_filter` gives, wrapped as a "config" error, so the page reads
  // it in the same shape as an error from the machine. Its quotes are escaped for JSON.
  EXPECT_EQ(refused.body(),
            R"({"error":{"kind":"config","message":"unknown filter \"colour\"; use lane, kind, mine, blocking or )"
            R"(limit"}})");
  EXPECT_EQ(calls(), before);

  port->on<Op::FlowQueueRead>().fail(PortError::offline());
  EXPECT_EQ(route("GET", "/flows/f/_api/api/flow-todos").status(), 503);
}

// Known addresses asked with the wrong method answer 405, and a run's "stream" address answers
// 501. None of them reaches the machine.
TEST_F(FlowApi, OtherMethodsAndAddresses) {
  EXPECT_EQ(route("POST", "/flows/f/_api/api/flows").status(), 405);
  EXPECT_EQ(route("PATCH", "/flows/f/_api/api/flow-todos").status(), 405);
  EXPECT_EQ(route("GET", "/flows/f/_api/api/flows/a/canvas").status(), 405);
  EXPECT_EQ(route("GET", "/flows/f/_api/api/flow-runs/r/stream").status(), 501);
  EXPECT_EQ(calls(), 0u);
}

}  // namespace flow_api_test
