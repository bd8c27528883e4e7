// The observe page on a scripted machine: the reads in their order, which
// session an identifier finds, the refusals and their statuses, and the
// document's counts, words, links and live region.

#include <gtest/gtest.h>

#include "family_router.hpp"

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
#include "tessaline_ui/pages/observe/observe_module.hpp"
#include "tessaline_ui/pages/observe/observe.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "test_support/scripted_port.hpp"

namespace observe_page_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace live = contract::ops::live;
namespace sessions = contract::ops::sessions;
namespace observe = tessaline_ui::pages::observe;
using contract::Op;
using contract::PortError;
using test_support::ScriptedPort;

// An exact, case-sensitive search: the expected fragments must match the page's escaping, spacing
// and attribute order.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Text that does not parse fails the test but not the process: the caller gets a default value
// instead of an empty result being dereferenced.
json::Value value_of(const std::string& text) {
  auto got = json::value_of_text(text);
  EXPECT_TRUE(got) << text;
  return got ? std::move(*got) : json::Value();
}

json::Value prompt(std::uint64_t i) {
  return value_of(R"({"type":"user","timestamp":"2026-03-01T10:00:00Z","message":{"role":"user","content":"record )" +
                  std::to_string(i) + R"("}})");
}
// The unused index keeps the signature equal to that of prompt, so either builder can be passed
// where a record maker is wanted.
json::Value bookkeeping(std::uint64_t) {
  return value_of(R"({"type":"queue-operation","operation":"enqueue","timestamp":"2026-03-01T10:00:00Z"})");
}

// The defaults describe a row the page accepts: a managed flag is present and the last change is
// RFC 3339. Tests spoil one field at a time from here. The angle brackets in the path are there to
// show up unescaped if the page forgets to escape them.
sessions::DiscoveredRow row(std::string id, std::optional<std::string> name = "terminal-hotfix") {
  sessions::DiscoveredRow r;
  r.session_id = std::move(id);
  r.session_name = std::move(name);
  r.project_path = "/home/dev/<infra>";
  r.last_modified = "2025-06-02T07:58:00Z";
  r.managed = false;
  return r;
}

// GoogleTest builds a new fixture for each test, so scripted answers and recorded calls do not
// carry over between tests, though they do add up across several loads within one test.
class ObservePage : public ::testing::Test {
 public:
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  // Members are initialised in the order they are declared, so io and clock must stay above the
  // port that is built from them.
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  std::shared_ptr<observe::PageState> state = std::make_shared<observe::PageState>();

  // The state shares the port and the clock with the fixture, so answers scripted after this point
  // still reach the page. The base given here is the prefix the link checks expect.
  void SetUp() override {
    state->frame.base = tessaline_ui::base::LinkBase::constant("/m/ab12");
    state->port = port;
    state->clock = clock;
  }

  contract::ops::slice::Capabilities caps(std::optional<std::string> zone = "Europe/Berlin", bool tail = false) {
    contract::ops::slice::Capabilities c;
    c.time_zone = std::move(zone);
    c.observe_tail = tail;
    return c;
  }

  // Scripts one answer for each read that comes before the stream. Tests that load the page again
  // script the reads again first.
  void reads(std::vector<sessions::DiscoveredRow> rows, contract::ops::slice::Capabilities c) {
    port->on<Op::PrefsRead>().answer(contract::ops::slice::Prefs{});
    port->on<Op::Capabilities>().answer(std::move(c));
    port->on<Op::SessionsDiscover>().answer(sessions::SessionDiscovery{std::move(rows), 0});
  }

  // A replay of `count` records ending at `total` (the earlier ones left
  // out, as the gap the count accounts for), made by `make`.
  void replay(std::uint64_t count, std::uint64_t total, json::Value (*make)(std::uint64_t) = prompt) {
    auto feed = port->on<Op::LiveObserve>().stream("observe");
    // The count must not exceed the total, or the unsigned subtraction wraps. With 50 and 57,499
    // the indexes run from 57,449 to 57,498 and the positions from 57,450 to 57,499.
    for (std::uint64_t i = total - count; i < total; ++i) {
      live::LiveEvent e;
      e.position = i + 1;
      e.transcript_index = i;
      e.event = make(i);
      feed->frame(live::LiveFrame{std::move(e)});
    }
    live::LiveFrame::ReplayComplete done;
    // Positions must keep growing, so the closing control takes the one after the last record:
    // 57,500 in the same example.
    done.position = total + 1;
    // The count is of the records actually sent while the boundary is the whole transcript's
    // length; together they let the reading accept the missing earlier indexes as a gap.
    done.replay_count = count;
    done.transcript_boundary = total;
    feed->frame(live::LiveFrame{std::move(done)});
  }

  // Sends one GET through the module's router and runs it to its end on this thread. The replies
  // must be scripted before the call, since nothing else can feed the port while it runs.
  net::Response get(std::string target) {
    auto router = family_router(observe::MODULE, *state);
    net::Request request("GET", std::move(target));
    std::optional<net::Response> answer;
    asio::co_spawn(io, router.call(std::move(request)), [&](std::exception_ptr e, net::Response got) {
      // An exception leaves the answer empty, which the expectation below reports as a failure.
      if (!e) answer = std::move(got);
    });
    // An io_context that ran out of work is stopped, and a second poll would return at once
    // without running anything; restarting it lets one test load several pages.
    io.restart();
    // Polling runs only what is ready and does not wait, so a request stuck on a missing frame
    // fails the test instead of hanging it.
    io.poll();
    EXPECT_TRUE(answer);
    // Status 0 matches no expected status, so the caller's own checks fail too.
    return answer ? std::move(*answer) : net::Response(0);
  }

  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& call : port->calls()) out.emplace_back(contract::name(call.op));
    return out;
  }
};

TEST_F(ObservePage, ALongTranscriptsLatestWindow) {
  reads({row("c0ffee00-1111-4222-8333-444455556666")}, caps());
  replay(50, 57'499);
  auto page = get("/observe/c0ffee00-1111-4222-8333-444455556666");
  ASSERT_EQ(page.status(), 200);
  const std::string& body = page.body();
  // Checks both the order and that each read happens once.
  EXPECT_EQ(ops(), (std::vector<std::string>{"prefs.read", "capabilities", "sessions/discover", "live/observe"}));
  const auto asked = port->requests<Op::LiveObserve>();
  ASSERT_EQ(asked.size(), 1u);
  // The capabilities here do not offer a tail, so the machine is asked for the whole replay and
  // the page cuts the window itself.
  EXPECT_EQ(asked[0].tail, std::nullopt);
  EXPECT_EQ(asked[0].before, std::nullopt);
  EXPECT_TRUE(has(body, R"(<span class="section-label__actions">50 of 57,499 records</span>)")) << body;
  const std::string address = "/m/ab12/observe/c0ffee00-1111-4222-8333-444455556666";
  // The live stream resumes from the total, right after the last record shown, index 57,498.
  EXPECT_TRUE(has(body, R"(sse-connect=")" + address + R"(/stream?since=57499")"));
  EXPECT_TRUE(has(body, R"(data-sse-base=")" + address + R"(/stream")"));
  EXPECT_TRUE(has(body, R"(data-sse-since="57499")"));
  // The older window ends where this one begins: 57,499 - 50 = 57,449.
  EXPECT_TRUE(has(body, R"(href=")" + address + R"(?before=57449">Load older</a>)"));
  EXPECT_TRUE(has(body, R"(<div id="latest" class="log-latest" aria-hidden="true"></div>)"));
  EXPECT_FALSE(has(body, "Back to latest"));
  EXPECT_TRUE(has(body, "<title>terminal-hotfix · observe"));
  EXPECT_TRUE(has(body, "Started outside Tessaline"));
  // 07:58 UTC is 09:58 summer time in Berlin.
  EXPECT_TRUE(has(body, "Last active Mon 2 Jun, 09:58 CEST")) << body;
  EXPECT_TRUE(has(body, "/home/dev/&lt;infra&gt;"));
  EXPECT_TRUE(has(body, "islands/observe-scroll.js"));
}

TEST_F(ObservePage, AnOlderWindowDoesNotStream) {
  reads({row("c0ffee00-1111-4222-8333-444455556666")}, caps());
  replay(50, 57'499);
  // The shortened identifier is found by prefix, yet the links below carry the full one. Records 0
  // to 49 lie in the replay's gap, so this window holds none of the prompts that were sent.
  auto page = get("/observe/c0ffee00?before=50");
  ASSERT_EQ(page.status(), 200);
  const std::string& body = page.body();
  EXPECT_FALSE(has(body, "sse-connect"));
  EXPECT_FALSE(has(body, "data-sse-base"));
  EXPECT_FALSE(has(body, "data-sse-since"));
  EXPECT_FALSE(has(body, R"(id="latest")"));
  EXPECT_TRUE(has(body, R"(href="/m/ab12/observe/c0ffee00-1111-4222-8333-444455556666#latest">Back to latest</a>)"))
      << body;
}

TEST_F(ObservePage, ExactIdentifierFirstThenPrefix) {
  // The longer identifier is listed first and also begins with "ab", so a lookup that took the
  // first prefix match would open the wrong session.
  reads({row("ab-long", "prefixed"), row("ab", "exact")}, caps());
  replay(1, 1);
  auto page = get("/observe/ab");
  EXPECT_TRUE(has(page.body(), "<title>exact · observe"));
  EXPECT_EQ(port->requests<Op::LiveObserve>().at(0).session_id, "ab");

  // Both rows match the prefix and the first listed wins. It has no name, so the title falls back
  // to the identifier's first eight characters.
  reads({row("8f3e2c1a-0000-4000-8000-000000000001", std::nullopt), row("8f3e2c1a-0000-4000-8000-000000000002")},
        caps());
  replay(1, 1);
  page = get("/observe/8f3e");
  EXPECT_TRUE(has(page.body(), "<title>8f3e2c1a · observe")) << page.body();
  // Requests pile up over the test, so the second load's is at index 1.
  EXPECT_EQ(port->requests<Op::LiveObserve>().at(1).session_id, "8f3e2c1a-0000-4000-8000-000000000001");
}

TEST_F(ObservePage, Refusals) {
  // A zone the machine does not name: 501 before the list is asked.
  port->on<Op::PrefsRead>().answer(contract::ops::slice::Prefs{});
  port->on<Op::Capabilities>().answer(caps(std::nullopt));
  EXPECT_EQ(get("/observe/x").status(), 501);
  port->on<Op::PrefsRead>().answer(contract::ops::slice::Prefs{});
  port->on<Op::Capabilities>().answer(caps("Mars/Olympus"));
  EXPECT_EQ(get("/observe/x").status(), 501);
  // Two loads with two reads each: neither went on to sessions/discover.
  EXPECT_EQ(ops(), (std::vector<std::string>{"prefs.read", "capabilities", "prefs.read", "capabilities"}));

  // No such session: the card, 200, the identifier as asked.
  reads({row("abc")}, caps());
  // The path is percent-decoded to zz<b> before the lookup, and must be escaped again when the
  // card repeats it.
  auto page = get("/observe/zz%3Cb%3E");
  EXPECT_EQ(page.status(), 200);
  EXPECT_TRUE(has(page.body(), "No active session found matching ID <code>zz&lt;b&gt;</code>."));

  // A row lacking its managed flag, or a last change that is not RFC 3339.
  auto lacking = row("abc");
  lacking.managed.reset();
  reads({lacking}, caps());
  page = get("/observe/abc");
  EXPECT_EQ(page.status(), 403);
  EXPECT_TRUE(has(page.body(), "missing_facts; cause: sessions/discover"));
  auto undated = row("abc");
  undated.last_modified = "yesterday";
  reads({undated}, caps());
  EXPECT_EQ(get("/observe/abc").status(), 403);

  // The stream refused: not found is the card, offline the note.
  reads({row("abc")}, caps());
  // The list still names the session here; it is the stream that no longer finds it, and the page
  // answers as for an unknown identifier.
  port->on<Op::LiveObserve>().fail(PortError::not_found());
  page = get("/observe/abc");
  EXPECT_EQ(page.status(), 200);
  EXPECT_TRUE(has(page.body(), "Discover other sessions"));
  reads({row("abc")}, caps());
  port->on<Op::LiveObserve>().fail(PortError::offline());
  EXPECT_EQ(get("/observe/abc").status(), 503);
}

TEST_F(ObservePage, TailMachinesAreAskedForTheWindow) {
  reads({row("abc")}, caps("Europe/Berlin", true));
  auto feed = port->on<Op::LiveObserve>().stream("observe");
  // Ending the stream before the load gives a replay with neither records nor a control.
  feed->end();
  EXPECT_EQ(get("/observe/abc?before=30").status(), 403);  // a tail replay without its control
  // The request is recorded although the page was refused, so its window can still be checked.
  const auto asked = port->requests<Op::LiveObserve>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].tail, 50u);
  EXPECT_EQ(asked[0].before, 30u);
}

observe::Observed observed() {
  auto got = observe::Observed::from_row(row("abc"));
  EXPECT_TRUE(got);
  return got.value_or(observe::Observed{});
}

// The words of a window, drawn from a history made by hand.
TEST_F(ObservePage, WindowWords) {
  // Without a before, start plus rows equals the total, as in 150 + 50 = 200; with one, they add
  // up to before instead, as in 0 + 50 = 50. The wording depends on which of the two it is and on
  // whether the start is 0.
  struct Case {
    const char* name;
    std::uint64_t rows;
    std::uint64_t meta;  // bookkeeping rows among them, first
    std::uint64_t total;
    std::uint64_t start;
    std::optional<std::uint64_t> before;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty", 0, 0, 0, 0, std::nullopt, "Nothing has been recorded in this session yet."},
      {"latest bookkeeping",
       50,
       50,
       200,
       150,
       std::nullopt,
       "No messages in the latest 50 records, only bookkeeping. Load older to look further back."},
      {"older bookkeeping at the start",
       50,
       50,
       200,
       0,
       50,
       "No messages in these 50 records, only bookkeeping. This is where the session starts."},
      {"all bookkeeping from the start",
       50,
       50,
       50,
       0,
       std::nullopt,
       "No messages in this session yet, only bookkeeping."},
      {"one latest record", 1, 1, 9, 8, std::nullopt, "No messages in the latest record, only bookkeeping."},
      {"one older record", 1, 1, 9, 8, 9, "No messages in this record, only bookkeeping."},
      {"three hidden", 50, 3, 50, 0, std::nullopt, "3 bookkeeping records (queue, attachments, settings) are hidden."},
      {"one hidden", 50, 1, 50, 0, std::nullopt, "1 bookkeeping record (queue, attachments, settings) is hidden."},
  };
  for (const Case& c : cases) {
    observe::History h;
    h.total = c.total;
    h.start = c.start;
    for (std::uint64_t i = 0; i < c.rows; ++i) {
      h.indexes.push_back(c.start + i);
      // With 50 rows and 3 bookkeeping ones, indexes 0 to 2 are bookkeeping and the other 47 are
      // prompts.
      h.records.push_back(i < c.meta ? bookkeeping(i) : prompt(i));
    }
    tessaline_ui::request::Frame frame;
    const auto ctx = tessaline_ui::request::Context::make(
        frame, tessaline_ui::HeaderList{}, "/ui/observe/abc", tessaline_ui::request::Prefs{});
    // The renderer takes no context argument, so it is called inside the scope of the one made
    // above.
    const std::string body =
        ctx.sync_scope([&] { return observe::render_observe_page(observed(), h, c.before).str(); });
    EXPECT_TRUE(has(body, c.expected)) << c.name << "\n" << body;
    if (c.total == 0) {
      EXPECT_TRUE(has(body, "0 of 0 records")) << c.name;
    }
  }
}

// The cases sit on either side of the first separator, keep the zeros of a full group, and need
// two separators in the last.
TEST(ObserveText, Thousands) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {57'499, "57,499"}, {1'234'567, "1,234,567"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(observe::thousands(n), text);
}

}  // namespace observe_page_test
