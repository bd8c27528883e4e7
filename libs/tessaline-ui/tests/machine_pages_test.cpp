// A machine's small pages on a scripted machine: the agent definition
// pages and their posts, the Tags board, and the shell routes (the command
// palette's rows, the shortcuts sheet, the ping and the blank fragment).

#include <gtest/gtest.h>

#include "family_router.hpp"

#include <chrono>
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
#include "tessaline_ui/pages/tags/tags_module.hpp"
#include "tessaline_ui/pages/shell_routes/shell_routes_module.hpp"
#include "tessaline_ui/pages/agents/agents_module.hpp"
#include "tessaline_ui/pages/agents/agents.hpp"
#include "tessaline_ui/pages/shell_routes/shell_routes.hpp"
#include "tessaline_ui/pages/tags/tags.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/scripted_port.hpp"

namespace machine_pages_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace agents = tessaline_ui::pages::agents;
namespace tags = tessaline_ui::pages::tags;
namespace shell = tessaline_ui::pages::shell_routes;
namespace machine = contract::ops::machine;
namespace store = contract::ops::store;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using test_support::ScriptedPort;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Turns JSON text into a contract record. A text that doesn't parse fails the test and prints
// itself, but a default record is returned so that the test can run on to its other checks.
template <class T>
T read(const std::string& text) {
  auto got = json::from_text<T>(text);
  EXPECT_TRUE(got) << text;
  return got.value_or(T{});
}

// Every test gets its own loop, clock and scripted port. A test first queues the port's replies,
// then sends requests through a family's router, and last compares the answer and the recorded
// operations.
class MachinePages : public ::testing::Test {
 public:
  // Declared first because the port below takes this loop's executor and the clock while the
  // members are being initialised, in declaration order.
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  tessaline_ui::request::Frame frame;

  // Every link a page writes is expected to start with this base, while the requests in the tests
  // use addresses without it.
  void SetUp() override { frame.base = tessaline_ui::base::LinkBase::constant("/m/ab12"); }

  // Sends one request and runs it to its end on the test's own thread. The content type defaults
  // to a form so that posts need only a body; pass an empty optional to send no such header.
  net::Response call(net::Router router, std::string method, std::string target, std::string body = "",
                     std::optional<std::string> type = "application/x-www-form-urlencoded") {
    net::Request request(std::move(method), std::move(target));
    if (type) request.headers().add("content-type", *type);
    request.set_body(net::Body(std::move(body)));
    // Stays empty if the handler throws or is still waiting when the loop runs dry, which the
    // check below reports.
    std::optional<net::Response> answer;
    asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, net::Response got) {
      if (!e) answer = std::move(got);
    });
    // A loop that has run out of work counts as stopped, and polling it again would do nothing.
    // The restart lets one test make several calls.
    io.restart();
    // poll runs what is ready and never blocks, so a handler waiting for something the script
    // doesn't supply fails the test and doesn't hang it.
    io.poll();
    EXPECT_TRUE(answer);
    // Status 0 equals none of the statuses the tests expect, so a missing answer also fails the
    // caller's own check.
    return answer ? std::move(*answer) : net::Response(0);
  }
  // A new router and page state are built for each call; what carries over from one call to the
  // next is the port, with its queued replies and its record of requests.
  net::Response agent(std::string method, std::string target, std::string body = "") {
    return call(family_router(agents::MODULE, agents::PageState{port, frame}),
                std::move(method),
                std::move(target),
                std::move(body));
  }
  net::Response shell_call(std::string target) {
    return call(family_router(shell::MODULE, shell::PageState{port, frame, clock}), "GET", std::move(target));
  }
  // Names in the order the port was called, so comparing this list also pins the order of a page's
  // reads.
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& c : port->calls()) out.emplace_back(contract::name(c.op));
    return out;
  }
  // This helper and the two below each queue a reply for one read, so call them again before every
  // page request that needs them.
  void prefs() { port->on<Op::PrefsRead>().answer(contract::ops::slice::Prefs{}); }
  void agents_list(const std::string& text) { port->on<Op::AgentsRead>().answer(read<machine::AgentsRead>(text)); }
  // The default list offers only m1, so any other model on a definition counts as one that is not
  // in the list.
  void models(const std::string& text = R"({"models":[{"id":"m1","group":"G"}]})") {
    port->on<Op::AgentsModels>().answer(read<machine::AgentModelsRead>(text));
  }
};

// ---------------------------------------------------------------------------
// Agent definitions

TEST_F(MachinePages, AgentListReadsInOrderAndEscapes) {
  // The three definitions cover the ways a field can be present: the first has enabled set to
  // false and no description, the second has everything, the third only its id and name. The first
  // id and name also hold characters that need escaping.
  agents_list(
      R"({"agents":[{"id":"a/b c","name":"<rev\"iewer>","enabled":false},{"id":"x","name":"x","description":"d","source":"user","enabled":true},{"id":"y","name":"y"}]})");
  models();
  prefs();
  const auto page = agent("GET", "/agents");
  ASSERT_EQ(page.status(), 200) << page.body();
  // The list page reads its preferences last; the edit page reads them first.
  EXPECT_EQ(ops(), (std::vector<std::string>{"store/agents.read", "agents/models", "prefs.read"}));
  const std::string& body = page.body();
  // The id is percent-encoded as one path segment, so its slash becomes %2F and can't split the
  // address. The name is escaped as HTML instead.
  EXPECT_TRUE(has(body, R"(<a href="/m/ab12/agents/a%2Fb%20c">&lt;rev&quot;iewer&gt;</a>)")) << body;
  EXPECT_TRUE(has(body, R"(hx-post="/m/ab12/agents/a%2Fb%20c/_delete")"));
  EXPECT_TRUE(has(body, R"(hx-confirm="Delete agent &lt;rev&quot;iewer&gt;?")"));
  // Absent text reads unknown, while a stated false reads no. The third definition has no enabled
  // field and gets unknown in that column too, so absent is not taken for disabled.
  EXPECT_TRUE(has(body, "<td>unknown</td><td>unknown</td><td>no</td>")) << body;
  EXPECT_TRUE(has(body, "<td>d</td><td>user</td><td>yes</td>"));
  EXPECT_TRUE(has(body, "<td>unknown</td><td>unknown</td><td>unknown</td>"));
  EXPECT_TRUE(has(body, R"(hx-post="/m/ab12/agents/_create")"));
  EXPECT_TRUE(has(body, "Create agent"));
  // No reply is left over, so the page made each of the three reads it was scripted for.
  EXPECT_EQ(port->replies_left(), 0u);
}

TEST_F(MachinePages, AgentListEmptyMissingAndRefused) {
  agents_list(R"({"agents":[]})");
  models();
  prefs();
  EXPECT_TRUE(has(agent("GET", "/agents").body(), "No agent definitions yet."));
  // An answer without the agents member differs from an empty list: the empty list gets a friendly
  // page, the missing one is refused with 403 and an explanation.
  agents_list("{}");
  models();
  prefs();
  const auto missing = agent("GET", "/agents");
  EXPECT_EQ(missing.status(), 403);
  EXPECT_TRUE(has(missing.body(), "This machine sent incomplete agent definitions, so Agents can't be shown."))
      << missing.body();
  agents_list(R"({"agents":[]})");
  models();
  // The definitions and models arrive, but failed preferences still turn the whole page into a
  // 503.
  port->on<Op::PrefsRead>().fail(PortError::offline());
  EXPECT_EQ(agent("GET", "/agents").status(), 503);
}

TEST_F(MachinePages, AgentEditPage) {
  prefs();
  // The id in the answer differs from the one asked for, to show which of the two the page goes on
  // to use.
  agents_list(
      R"({"agents":[{"id":"other","name":"<b>","description":"d","prompt":"p","enabled":true,"tools":["a","b"],"model":"gone"}]})");
  models();
  const auto page = agent("GET", "/agents/x%20y");
  ASSERT_EQ(page.status(), 200) << page.body();
  EXPECT_EQ(ops(), (std::vector<std::string>{"prefs.read", "store/agents.read", "agents/models"}));
  // The path segment is decoded before it is sent to the machine: x%20y becomes x y.
  EXPECT_EQ(port->requests<Op::AgentsRead>()[0].id, "x y");
  const std::string& body = page.body();
  EXPECT_TRUE(has(body, "Agent: &lt;b&gt;"));
  // The form posts to the id the machine returned, not to the one in the address.
  EXPECT_TRUE(has(body, R"(hx-post="/m/ab12/agents/other/_update")")) << "the first definition is shown";
  // The tools array is joined with a comma and a space into a single text field.
  EXPECT_TRUE(has(body, R"(value="a, b")"));
  // A model that the machine no longer lists stays visible with a note, so opening the page
  // doesn't silently show another one.
  EXPECT_TRUE(has(body, "gone (not in the list)"));

  // Unknown ids: not_found, or an empty list, are the not-found page.
  prefs();
  // No models reply is queued for this case. The page answers 200 because an unknown agent has a
  // page of its own and is not treated as a failure.
  port->on<Op::AgentsRead>().fail(PortError::not_found());
  const auto gone = agent("GET", "/agents/zz");
  EXPECT_EQ(gone.status(), 200);
  EXPECT_TRUE(has(gone.body(), "Agent not found"));
  prefs();
  agents_list(R"({"agents":[]})");
  EXPECT_TRUE(has(agent("GET", "/agents/zz").body(), "Agent not found"));
  // A definition without its prompt is refused.
  prefs();
  agents_list(R"({"agents":[{"id":"x","name":"x","description":"d","enabled":true}]})");
  // The text is present except for the prompt, and the edit form is refused rather than shown with
  // an empty prompt, which a save could write back.
  EXPECT_EQ(agent("GET", "/agents/x").status(), 403);
  // The create address is never the edit page.
  EXPECT_EQ(agent("GET", "/agents/_create").status(), 405);
  // Together with the cases above this shows that every queued reply was used, including the
  // preferences of the refused and not-found pages.
  EXPECT_EQ(port->replies_left(), 0u);
}

TEST_F(MachinePages, AgentNamesNoAddressCouldOpenAreRefusedBeforeTheMachine) {
  // The names arrive form-encoded: rev%2Fone is rev/one, a%5Cb holds a backslash, and a plus is a
  // space, so the last is two dots with a space on each side. That one is refused too, so
  // surrounding spaces don't hide a dot name.
  for (const std::string_view name : {"rev%2Fone", "a%5Cb", ".", "..", "+..+"}) {
    for (const std::string_view path : {"/agents/_create", "/agents/a/_update"}) {
      const auto answer = agent("POST", std::string(path), "name=" + std::string(name) + "&prompt=p");
      // A refused name is answered with 200 and an error toast in the body, not with an error
      // status.
      EXPECT_EQ(answer.status(), 200) << path << " " << name;
      EXPECT_TRUE(has(answer.body(), "data-toast=\"error\"")) << answer.body();
      EXPECT_TRUE(has(answer.body(), "An agent name can't hold")) << path << " " << name << "\n" << answer.body();
    }
  }
  // No create or update reply was scripted, and none was asked for: the name is checked before the
  // port is called.
  EXPECT_TRUE(port->requests<Op::AgentsCreate>().empty());
  EXPECT_TRUE(port->requests<Op::AgentsUpdate>().empty());
}

TEST_F(MachinePages, AgentWrites) {
  port->on<Op::AgentsCreate>().answer(read<machine::MachineMutation>(R"({"id":"n","agent":{"id":"n","name":"rev"}})"));
  // Three fields are sent empty or false and model is not sent at all, so that the checks below
  // can tell an empty field from an absent one.
  const auto made = agent("POST", "/agents/_create", "name=rev&description=&prompt=p&tools=&enabled=false");
  EXPECT_EQ(made.status(), 200);
  // This header makes htmx reload the page, which is how the new agent gets into the list.
  EXPECT_EQ(made.header("hx-refresh").value_or(""), "true");
  EXPECT_TRUE(has(made.body(), "Agent 'rev' created")) << made.body();
  const auto sent = port->requests<Op::AgentsCreate>().at(0);
  // Creating sends no id; the machine picks it and returns it in its answer.
  EXPECT_FALSE(sent.id);
  // A field sent empty goes on as an empty string, whereas the model, which the form didn't hold,
  // stays unset.
  EXPECT_EQ(sent.tools, "");
  EXPECT_FALSE(sent.model);
  // As with an HTML checkbox, the presence of the field is what counts, so even enabled=false
  // turns it on. The second create sends no such field and gets false.
  EXPECT_TRUE(sent.enabled) << "any value of enabled is true";

  port->on<Op::AgentsCreate>().answer(read<machine::MachineMutation>(R"({"id":"n"})"));
  // The toast takes the name from the machine's answer. This answer has no agent record, so the
  // quotes are empty although the form said x.
  EXPECT_TRUE(has(agent("POST", "/agents/_create", "name=x").body(), "Agent '' created"));
  EXPECT_FALSE(port->requests<Op::AgentsCreate>().at(1).enabled);

  port->on<Op::AgentsUpdate>().fail(PortError::not_found());
  EXPECT_TRUE(has(agent("POST", "/agents/a%2Fb/_update", "name=x").body(),
                  "Agent not found. Choose an existing Name from the agent list."));
  // The encoded slash is decoded only after routing, so a/b reaches the machine as one id.
  EXPECT_EQ(port->requests<Op::AgentsUpdate>().at(0).id, "a/b");
  // A field that may appear once was sent twice, so the form can't be read and the answer is 422.
  // No update reply is queued for it.
  EXPECT_EQ(agent("POST", "/agents/a/_update", "tools=x&tools=y").status(), 422);

  struct Case {
    PortError error;
    std::string text;
  };
  // A refusal carries two lines, and here the second one decides. A line such as not_owner is
  // shown as it stands, but one starting with machine_write_refused is replaced by the general
  // sentence. Being offline adds advice on what to do next.
  const std::vector<Case> cases = {
      {PortError::not_found(), "Not found"},
      {PortError{ErrorCode::refused, {"Denied here.", "not_owner; cause: x"}}, "not_owner; cause: x"},
      {PortError{ErrorCode::refused, {"Denied.", "machine_write_refused; x"}}, "Could not delete the agent."},
      {PortError::offline(), "Could not delete the agent. Return to the Name in the agent list and try again."},
  };
  for (const auto& c : cases) {
    // One failure is queued per turn of the loop, so each delete meets exactly the error of its
    // own case.
    port->on<Op::AgentsDelete>().fail(c.error);
    const auto row = agent("POST", "/agents/a/_delete");
    // The failure is sent with 200 because htmx by default doesn't swap in the body of an error
    // response.
    EXPECT_EQ(row.status(), 200);
    // The answer takes the place of a table row, so it must be a row itself, with one cell across
    // all five columns.
    EXPECT_TRUE(row.body().starts_with(R"(<tr><td colspan="5">)")) << row.body();
    EXPECT_TRUE(has(row.body(), c.text)) << row.body();
  }
  port->on<Op::AgentsDelete>().answer(read<machine::MachineMutation>(R"({"id":"a"})"));
  const auto deleted = agent("POST", "/agents/a/_delete");
  EXPECT_EQ(deleted.status(), 200);
  // Success sends nothing at all, so the deleted agent's row is replaced by nothing.
  EXPECT_TRUE(deleted.body().empty());
}

// ---------------------------------------------------------------------------
// The Tags board

TEST_F(MachinePages, TagsBoardColumnsInByteOrder) {
  // The first session has two tags and belongs in two columns; the second has an empty list and
  // goes under Untagged. Its tags are given as b then a, so the column order can't simply come
  // from the input.
  port->on<Op::TagsRead>().answer(read<store::StoreTags>(
      R"({"sessions":[{"id":"1","channel":"a b/c","tags":["b","a"],"status":"Running"},{"id":"2","channel":"u","tags":[]},{"id":"3","channel":"z","tags":["Zeta"],"status":"idle","project_dir":"/p"}]})"));
  prefs();
  const auto page = call(family_router(tags::MODULE, tags::PageState{port, frame}), "GET", "/tags");
  ASSERT_EQ(page.status(), 200) << page.body();
  EXPECT_EQ(ops(), (std::vector<std::string>{"store/tags.read", "prefs.read"}));
  const std::string& body = page.body();
  const auto zeta = body.find(R"(<span class="kanban__tag">Zeta</span>)");
  const auto a = body.find(R"(<span class="kanban__tag">a</span>)");
  const auto b = body.find(R"(<span class="kanban__tag">b</span>)");
  const auto untagged =
      body.find(R"(<span class="kanban__tag muted">(Untagged)</span><span class="kanban__count">1</span>)");
  ASSERT_NE(untagged, std::string::npos) << body;
  // Byte order puts capitals before small letters, so Zeta comes before a and b. The untagged
  // column stands last whatever the tags are.
  EXPECT_TRUE(zeta < a && a < b && b < untagged) << body;
  // The link uses the channel and not the session id, encoded as one segment: the space becomes
  // %20 and the slash %2F.
  EXPECT_TRUE(has(body, R"(href="/m/ab12/sessions/a%20b%2Fc")"));
  // The counts measure different things: three distinct tags (Zeta, a, b), but two sessions that
  // have at least one tag. The session with two tags is counted once among the tagged.
  EXPECT_TRUE(has(body, "3 tags"));
  EXPECT_TRUE(has(body, "2 tagged"));
  EXPECT_TRUE(has(body, "1 untagged"));
  // Only the third session has a project directory; the cards of the others say unknown.
  EXPECT_TRUE(has(body, R"(<span class="kanban__card-project">unknown</span>)"));
  EXPECT_TRUE(has(body, "xkr-badge--success")) << body;
}

TEST_F(MachinePages, TagsBoardRefusesASessionWithoutTags) {
  // The second session has no tags member. An empty list would mean untagged, but a missing one
  // means the data is incomplete, and then the whole board is refused rather than that one session
  // being left out.
  port->on<Op::TagsRead>().answer(
      read<store::StoreTags>(R"({"sessions":[{"id":"1","channel":"a","tags":["x"]},{"id":"2","channel":"b"}]})"));
  prefs();
  const auto page = call(family_router(tags::MODULE, tags::PageState{port, frame}), "GET", "/tags");
  EXPECT_EQ(page.status(), 403);
  EXPECT_TRUE(has(page.body(), "This machine sent an incomplete list of sessions, so Tags can't be shown."));
  port->on<Op::TagsRead>().fail(PortError::slow());
  // A port that is too slow becomes 504, apart from the 503 used for a machine that is offline.
  EXPECT_EQ(call(family_router(tags::MODULE, tags::PageState{port, frame}), "GET", "/tags").status(), 504);
}

// ---------------------------------------------------------------------------
// The shell routes

TEST(ShellRoutes, SafeUiAddresses) {
  struct Case {
    std::string url;
    bool safe;
  };
  // An address must begin with /ui/ including the last slash, and no second slash may follow
  // directly. Spaces, backslashes and bytes outside ASCII are refused. So is a piece that is just
  // one or two dots, also when written as %2E in either case, and also after a question mark or a
  // hash. Dots that are only part of a piece, as in ..b or three encoded dots, are allowed.
  const std::vector<Case> cases = {
      {"/ui/", true},
      {"/ui/schedules", true},
      {"/ui/a/b?x=1#y", true},
      {"/settings", false},
      {"/ui", false},
      {"/ui//x", false},
      {"/ui/a b", false},
      {"/ui/a\\b", false},
      {"/ui/../x", false},
      {"/ui/a/%2E%2e/b", false},
      {"/ui/x?..", false},
      {"/ui/x#.", false},
      {"/ui/caf\xc3\xa9", false},
      {"/ui/a/..b", true},
      {"/ui/%2e%2e%2e", true},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::safe_ui_address(c.url), c.safe) << c.url;
}

TEST(ShellRoutes, CommandsRewriteAndLeaveOut) {
  // Must exist before the commands are rewritten, since the lines checked at the end are logged
  // during that call.
  test_support::LogCapture log;
  // Ten rows go in and seven come out. Bad fails the address rule; Raw and Events name session
  // views that are left out. The rows after Chat are near misses that have to stay.
  std::vector<store::StoreCommand> rows = {
      {"Schedules", "d", "/ui/schedules"},
      {"Bad", std::nullopt, "/ui/../x"},
      {"Raw", std::nullopt, "/ui/sessions/abc/raw?x=1"},
      {"Events", std::nullopt, "/ui/sessions/abc/events"},
      {"Chat", std::nullopt, "/ui/sessions/abc/chat"},
      {"Upper", std::nullopt, "/ui/sessions/abc/Raw"},
      {"Empty", std::nullopt, "/ui/sessions//raw"},
      {"Deeper", std::nullopt, "/ui/sessions/abc/raw/x"},
      {"None", "n", std::nullopt},
      {"Root", std::nullopt, "/ui/"},
  };
  const auto got = shell::commands(rows, "/tessalines/m1");
  ASSERT_TRUE(got);
  std::vector<std::optional<std::string>> urls;
  for (const auto& row : *got) urls.push_back(row.url);
  // The base takes the place of the leading /ui, so /ui/schedules becomes
  // /tessalines/m1/schedules. The left-out views match by exact shape: a query after raw doesn't
  // save it, but a capital letter, an empty session or one more segment makes it a different
  // address. Input order is kept.
  EXPECT_EQ(urls,
            (std::vector<std::optional<std::string>>{"/tessalines/m1/schedules",
                                                     "/tessalines/m1/sessions/abc/chat",
                                                     "/tessalines/m1/sessions/abc/Raw",
                                                     "/tessalines/m1/sessions//raw",
                                                     "/tessalines/m1/sessions/abc/raw/x",
                                                     std::nullopt,
                                                     "/tessalines/m1/"}));
  // The row without an address is kept and keeps its missing address; index 5 is its place once
  // three earlier rows are gone.
  EXPECT_EQ(got->at(5).label, "None");
  EXPECT_EQ(got->at(5).description, "n");
  const std::string text = log.text();
  // The two reasons for leaving a row out have different log levels: a bad address is a warning, a
  // view that isn't hosted is only a debug line.
  EXPECT_TRUE(has(text, "warning command palette row left out: its address is not a /ui/ path label=Bad")) << text;
  EXPECT_TRUE(has(text, "debug command palette row left out: Clean and Raw are not hosted views (TSN-235) label=Raw"));
  EXPECT_TRUE(has(text, "label=Events"));
  // No list at all stays no list; it isn't turned into an empty one. The route below depends on
  // this to answer null.
  EXPECT_FALSE(shell::commands(std::nullopt, "/b"));
}

TEST_F(MachinePages, ApiCommandsAnswers) {
  port->on<Op::CommandsRead>().answer(
      read<store::StoreCommands>(R"({"commands":[{"label":"S","description":null,"url":"/ui/schedules"}]})"));
  // The channel is passed on to the machine and the unknown parameter is ignored.
  const auto listed = shell_call("/api/commands?channel=c1&other=2");
  EXPECT_EQ(listed.status(), 200);
  // The missing description is written as null and not left out, so every row has the same three
  // members.
  EXPECT_EQ(listed.body(), R"([{"label":"S","description":null,"url":"/m/ab12/schedules"}])");
  EXPECT_EQ(port->requests<Op::CommandsRead>().at(0).channel, "c1");
  port->on<Op::CommandsRead>().answer(read<store::StoreCommands>(R"({"commands":null})"));
  // The machine's null and its empty list stay apart in the answer: the first gives null, the
  // second an empty array.
  EXPECT_EQ(shell_call("/api/commands").body(), "null");
  port->on<Op::CommandsRead>().answer(read<store::StoreCommands>(R"({"commands":[]})"));
  EXPECT_EQ(shell_call("/api/commands").body(), "[]");
  port->on<Op::CommandsRead>().fail(PortError::offline());
  const auto failed = shell_call("/api/commands");
  EXPECT_EQ(failed.status(), 503);
  const auto offline = PortError::offline();
  // The expected text is built from the error's own two lines: the agent line goes into details
  // and the human line into message. Members come in alphabetical order, and the comparison is
  // byte for byte.
  EXPECT_EQ(failed.body(),
            R"({"error":{"code":"offline","details":")" + offline.lines.agent + R"(","message":")" +
                offline.lines.human + R"("}})");
  // A repeated channel is refused while the query is being read. No reply is queued for this call,
  // and the answer is plain text instead of the JSON error form.
  const auto twice = shell_call("/api/commands?channel=a&channel=b");
  EXPECT_EQ(twice.status(), 400);
  EXPECT_EQ(twice.body(), "Failed to deserialize query string: duplicate field `channel`");
  EXPECT_EQ(port->replies_left(), 0u);
}

TEST(ShellRoutes, PingWritesTheTimeWithItsDigits) {
  using namespace std::chrono;
  // 1,700,000,000 seconds after the epoch is 22:13:20 on 14 November 2023 in UTC; each case adds
  // only a fraction to it.
  const sys_time<nanoseconds> second{seconds(1'700'000'000)};
  struct Case {
    nanoseconds fraction;
    std::string text;
  };
  // The fraction is written in groups of three digits, as few as hold the value exactly: none for
  // zero, three for 120 milliseconds, six for 5 microseconds, nine for 7 nanoseconds. Zeros within
  // a group stay, so the first fraction is .120 and not .12.
  const std::vector<Case> cases = {
      {nanoseconds(0), "2023-11-14T22:13:20+00:00"},
      {milliseconds(120), "2023-11-14T22:13:20.120+00:00"},
      {microseconds(5), "2023-11-14T22:13:20.000005+00:00"},
      {nanoseconds(7), "2023-11-14T22:13:20.000000007+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::ping(second + c.fraction).body, "<span class=\"ok\">pong · " + c.text + "</span>");
  }
  EXPECT_TRUE(shell::blank_fragment().body.empty());
  // The sheet is made without a port or any page state, so its text depends only on the platform
  // it was built for.
  const std::string sheet = shell::keyboard_shortcuts().body;
  EXPECT_TRUE(
      has(sheet,
          R"(<dialog id="keyboard-shortcuts" class="keyboard-shortcuts" aria-labelledby="keyboard-shortcuts-title">)"))
      << sheet;
  // Both keyboards' keys with the Command key, only Control's without it.
#if defined(__APPLE__)
  EXPECT_TRUE(
      has(sheet,
          "<dt><kbd>⌘\\</kbd> / <kbd>Ctrl+\\</kbd></dt><dd>Focus: show this session's chat alone, or leave focus</dd>"))
      << sheet;
  EXPECT_TRUE(has(sheet, "<dt><kbd>⌘↵</kbd> / <kbd>Ctrl+Enter</kbd></dt><dd>Send from the composer</dd>")) << sheet;
#else
  EXPECT_TRUE(has(sheet, "<dt><kbd>Ctrl+\\</kbd></dt><dd>Focus: show this session's chat alone, or leave focus</dd>"))
      << sheet;
  EXPECT_TRUE(has(sheet, "<dt><kbd>Ctrl+Enter</kbd></dt><dd>Send from the composer</dd>")) << sheet;
  EXPECT_TRUE(has(sheet, "<dt><kbd>Ctrl+K</kbd></dt><dd>Open the command palette</dd>")) << sheet;
  // The Command sign must not appear anywhere in the sheet on this platform, not just be missing
  // from the rows checked above.
  EXPECT_FALSE(has(sheet, "⌘")) << sheet;
#endif
  // A form with the dialog method closes its dialog in the browser without sending a request, so
  // the button needs no script.
  EXPECT_TRUE(has(sheet, R"(<form method="dialog"><button class="btn" type="submit" autofocus>Close</button></form>)"));
}

}  // namespace machine_pages_test
