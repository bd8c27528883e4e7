// The flow editor's JSON API as the editor script speaks to it: a C++
// client over `net::Client` against the page host's flows row on loopback,
// over the stand-in machine of the studio sample data. The machine runs on
// a manual clock, so a run it starts stays queued until the test moves time.

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/record.hpp"
#include "net/client.hpp"
#include "net/server.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "page_rows.hpp"
#include "test_support/spawned.hpp"
#include "test_support/stand_in_data.hpp"
#include "test_support/stand_in_machine.hpp"

namespace flow_api_client_test {

namespace asio = boost::asio;
namespace pages = tessaline_web::pages;

constexpr std::string_view MOUNT = "/tessalines/m1";

// Returns a reference into the page table itself and throws when the row is absent, so a renamed
// row stops the tests at once.
const pages::Page& flows_row() {
  for (const auto& page : pages::PAGES) {
    if (page.name == "flows") return page;
  }
  throw std::logic_error("no flows row");
}

// Runs the server and the client on one runtime while the test thread waits for each answer. The
// handler captures the fixture and reads `machine` and `clock`, so both must stay in place until
// the server has stopped.
class FlowApiClient : public ::testing::Test {
 protected:
  FlowApiClient() {
    auto text = test_support::read_data_file(test_support::sample_data_folder() + "/machine-studio.json");
    auto seed = test_support::read_machine_seed(text.value());
    machine = test_support::StandInMachine::create(rt.executor(), clock, std::move(seed.value()));
    // Each request gets the row's router for the machine, as the page host
    // builds it, and the path below the machine's pages.
    auto serve = [this](net::Request request) -> asio::awaitable<net::Response> {
      tessaline_ui::request::Frame frame;
      frame.base = tessaline_ui::base::LinkBase::constant(std::string(MOUNT));
      auto router = page_rows::router_of(flows_row(), machine, frame, clock);
      std::string target(request.target());
      // The row's router knows nothing of the mount:
      // "/tessalines/m1/flows/flow-review/_api/api/flow-agents" reaches it as
      // "/flows/flow-review/_api/api/flow-agents". The router is built anew for each request, so
      // what one call saves for the next must live in the machine.
      if (target.starts_with(MOUNT)) target.erase(0, MOUNT.size());
      request.set_target(std::move(target));
      // Awaiting here keeps the local router alive in the coroutine's frame until its answer is
      // made.
      co_return co_await router.call(std::move(request));
    };
    server = std::make_unique<net::Server>(rt.executor(), serve);
    // Port 0 lets the system pick a free port, which `ask` then puts in its URLs.
    port = *server->listen("127.0.0.1", 0);
    server->start();
    net::ClientOptions options;
    options.proxies = net::ProxySettings{};
    client = std::make_unique<net::Client>(rt.executor(), options);
  }

  ~FlowApiClient() override {
    // The client goes before the server it talks to, and the wait lets the stop finish while the
    // runtime and the members used by the handler still exist.
    client.reset();
    test_support::spawn_future(rt.executor(), server->stop()).wait();
  }

  // One call of the editor under the API base of flow `fid`.
  net::ClientAnswer ask(std::string method, std::string fid, std::string path, std::string body = {},
                        std::string type = "application/json") {
    net::ClientRequest request;
    request.method = std::move(method);
    // `fid` sets only the API base; the flow or run acted on is named again in `path`, so the two
    // may differ, as when a missing flow is asked for under "flow-triage".
    request.url =
        "http://127.0.0.1:" + std::to_string(port) + std::string(MOUNT) + "/flows/" + fid + "/_api/api/" + path;
    request.headers.add("Accept", "application/json");
    if (!body.empty()) request.headers.add("Content-Type", std::move(type));
    request.body = std::move(body);
    // Blocks the calling thread, so it belongs on the test's own thread and not in a task of the
    // runtime that has to produce the answer.
    auto answer = test_support::spawn_future(rt.executor(), client->fetch(std::move(request), 1 << 22)).get();
    EXPECT_TRUE(answer.has_value());
    // A failed fetch has already been recorded by the expectation; the empty answer lets the
    // caller's own checks run without reading a missing value.
    return answer ? std::move(*answer) : net::ClientAnswer{};
  }

  static json::Value value(const net::ClientAnswer& answer) {
    auto v = json::value_of_text(answer.body);
    EXPECT_TRUE(v.has_value()) << answer.body;
    return v.value_or(json::Value());
  }

  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* member = v.find(key);
    return member && member->as_string() ? *member->as_string() : std::string("<none>");
  }

  // Declared first and so destroyed last: the members below that were given its executor are gone
  // before it.
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<test_support::StandInMachine> machine;
  std::unique_ptr<net::Server> server;
  std::uint16_t port = 0;
  std::unique_ptr<net::Client> client;
};

// The steps share one machine and build on each other: the saves need the nodes read first, and
// the refusal and the list need the run started before them.
TEST_F(FlowApiClient, ReadSaveRunListAndDelete) {
  auto read = ask("GET", "flow-review", "flows/flow-review");
  ASSERT_EQ(read.status, 200u) << read.body;
  EXPECT_EQ(read.headers.get("content-type"), "application/json");
  const json::Value flow = value(read);
  EXPECT_EQ(text(flow, "name"), "Review pipeline");
  for (const char* key : {"id",
                          "name",
                          "description",
                          "variables",
                          "nodes",
                          "edges",
                          "settings",
                          "viewport",
                          "tags",
                          "created_at",
                          "updated_at"}) {
    EXPECT_NE(flow.find(key), nullptr) << key;
  }
  // With the eleven names checked above, the size shows that the answer has no other member.
  EXPECT_EQ(flow.as_object()->size(), 11u);
  const json::Value nodes = *flow.find("nodes");

  // The head, then the canvas, then the flow as the machine keeps it.
  auto head = ask("PUT", "flow-review", "flows/flow-review", R"({"name":"Review pipeline v2","tags":["ci"]})");
  ASSERT_EQ(head.status, 200u) << head.body;
  EXPECT_EQ(text(value(head), "name"), "Review pipeline v2");
  // The canvas goes out under another JSON media type than the head, and the save must still be
  // accepted.
  auto canvas = ask("PUT",
                    "flow-review",
                    "flows/flow-review/canvas",
                    R"({"nodes":)" + json::to_text(nodes) + R"(,"edges":[]})",
                    "application/vnd.flow+json");
  ASSERT_EQ(canvas.status, 200u) << canvas.body;
  EXPECT_EQ(canvas.body, R"({"updated":true})");
  // Reading back after both saves shows that neither undid the other: name and tags come from the
  // head, the empty edges from the canvas, and the nodes are as first read.
  const json::Value again = value(ask("GET", "flow-review", "flows/flow-review"));
  EXPECT_EQ(text(again, "name"), "Review pipeline v2");
  EXPECT_EQ(json::to_text(*again.find("edges")), "[]");
  EXPECT_EQ(json::to_text(*again.find("tags")), R"(["ci"])");
  EXPECT_EQ(json::to_text(*again.find("nodes")), json::to_text(nodes));

  // A start: queued; the same again while that run is active: 409 naming it.
  auto started = ask("POST", "flow-review", "flows/flow-review/run", R"({"variables":{"branch":"main"}})");
  ASSERT_EQ(started.status, 202u) << started.body;
  const json::Value run = value(started);
  EXPECT_EQ(text(run, "flow_id"), "flow-review");
  EXPECT_EQ(text(run, "status"), "queued");
  EXPECT_EQ(json::to_text(*run.find("variables")), R"({"branch":"main"})");
  EXPECT_EQ(run.as_object()->size(), 13u);
  const std::string run_id = text(run, "id");
  // This start has no body, and so no variables and no content type: the active run alone is
  // enough for the refusal.
  auto refused = ask("POST", "flow-review", "flows/flow-review/run");
  ASSERT_EQ(refused.status, 409u) << refused.body;
  // The opening parenthesis is a string of its own and the last raw string begins with the closing
  // one, so the text reads "active run (", the run's id, "): abort it".
  EXPECT_EQ(refused.body,
            R"({"active_run_id":")" + run_id + R"(","error":"flow flow-review already has an active run )" + "(" +
                run_id + R"(): abort it or wait for it to finish before launching another"})");

  // The runs: the one just started among them.
  auto listed = value(ask("GET", "flow-review", "flows/flow-review/runs"));
  std::vector<std::string> ids;
  for (const auto& one : *listed.find("runs")->as_array()) ids.push_back(text(one, "id"));
  // The order counts too: the sample data's run comes first, the new one after it.
  EXPECT_EQ(ids, (std::vector<std::string>{"run-0001", run_id}));
  // Listing the runs of an unknown flow gives an empty list, while reading an unknown flow, as at
  // the end of this test, gives an error text.
  EXPECT_EQ(ask("GET", "flow-review", "flows/nothing-here/runs").body, R"({"runs":[]})");

  // A run with its results: the channel of a session the machine no longer
  // lists is cleared.
  auto detail = ask("GET", "flow-review", "flow-runs/run-0001");
  ASSERT_EQ(detail.status, 200u) << detail.body;
  const json::Value facts = value(detail);
  EXPECT_EQ(text(*facts.find("run"), "status"), "completed");
  const auto& results = *facts.find("node_results")->as_array();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[2].find("channel")->is_null()) << detail.body;

  auto events = value(ask("GET", "flow-review", "flow-runs/run-0001/events?after=junk"));
  // An `after` that is no number does not fail the request: it comes back as null, along with five
  // events.
  EXPECT_TRUE(events.find("after")->is_null());
  EXPECT_EQ(text(events, "run_id"), "run-0001");
  EXPECT_EQ(events.find("events")->as_array()->size(), 5u);

  // Deleting a run; deleting it again finds nothing.
  auto deleted = ask("DELETE", "flow-triage", "flow-runs/run-0102");
  EXPECT_EQ(deleted.status, 200u) << deleted.body;
  EXPECT_EQ(deleted.body, R"({"deleted":true})");
  auto gone = ask("DELETE", "flow-triage", "flow-runs/run-0102");
  EXPECT_EQ(gone.status, 404u);
  EXPECT_EQ(gone.body, R"({"error":"Run not found: run-0102"})");
  EXPECT_EQ(ask("GET", "flow-triage", "flows/no-such-flow").body, R"({"error":"Flow not found: no-such-flow"})");
}

TEST_F(FlowApiClient, RosterAndWorkQueue) {
  auto roster = value(ask("GET", "flow-review", "flow-agents"));
  ASSERT_EQ(roster.find("agents")->as_array()->size(), 1u);
  EXPECT_EQ(text(roster.find("agents")->as_array()->front(), "name"), "Reviewer");

  // "%2B5" decodes to "+5"; the signed number is accepted and shown in the filter below as plain
  // 5. Filters that were not given are shown as null.
  auto bugs = ask("GET", "flow-review", "flow-todos?lane=bugs&limit=%2B5");
  ASSERT_EQ(bugs.status, 200u) << bugs.body;
  const json::Value queue = value(bugs);
  EXPECT_EQ(queue.as_object()->size(), 3u);
  ASSERT_EQ(queue.find("items")->as_array()->size(), 1u);
  EXPECT_EQ(text(queue.find("items")->as_array()->front(), "id"), "q-101");
  EXPECT_EQ(json::to_text(*queue.find("source")->find("filter")),
            R"({"blocking":null,"kind":null,"lane":"bugs","limit":5,"mine":null})");

  auto refused = ask("GET", "flow-review", "flow-todos?lane=bugs&mine=maybe");
  EXPECT_EQ(refused.status, 400u);
  // Here `error` is an object with a kind and a message, unlike the plain string of the flow and
  // run errors, so a client must handle both shapes.
  EXPECT_EQ(refused.body, R"({"error":{"kind":"config","message":"mine must be true or false, not \"maybe\""}})");
}

}  // namespace flow_api_client_test
