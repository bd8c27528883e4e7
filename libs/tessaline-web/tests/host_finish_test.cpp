// The finishing of a module's answer: which machine failure is weighed,
// when the panel replaces the module's answer, and what every answer that
// stays goes through (the retry bootstrap for whole pages, the 10 MiB body
// cap, the secrets taken out of body and Location, the hosted headers).
// Then the modules themselves, run as the page host runs them over an
// observed port of the studio's stand-in machine and finished: the answers
// they keep as their own whatever the machine failed.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host_run.hpp"
#include "page_rows.hpp"
#include "json/secret_mask.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_web/cache/page_cache.hpp"
#include "tessaline_web/page_context/page_context.hpp"
#include "tessaline_web/finishing/bootstrap.hpp"
#include "tessaline_web/finishing/finish.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"
#include "test_support/spawned.hpp"
#include "test_support/stand_in_data.hpp"
#include "test_support/stand_in_machine.hpp"

namespace {

namespace finishing = tessaline_web::finishing;
namespace observed = tessaline_web::observed;
namespace pages = tessaline_web::pages;
using tessaline_ui_contract::ErrorCode;
using tessaline_ui_contract::PortError;

PortError error_of(ErrorCode code, std::string human, std::string agent) {
  PortError e;
  e.code = code;
  e.lines.human = std::move(human);
  e.lines.agent = std::move(agent);
  return e;
}

// Hands back a reference into the page table itself, so the tests can keep its address in their
// case rows. A name with no row throws, which fails the test at once instead of checking some
// other page.
const pages::Page& row_named(std::string_view name) {
  for (const auto& p : pages::PAGES) {
    if (p.name == name) return p;
  }
  throw std::runtime_error("no row");
}

TEST(Finishing, WhichFailureIsWeighed) {
  // The two entries differ in code, in both lines and in the dropped flag, so picking the wrong
  // one cannot compare equal to the expected one.
  const observed::FailureEntry a{error_of(ErrorCode::offline, "a", "a;"), false};
  const observed::FailureEntry b{error_of(ErrorCode::not_found, "b", "b;"), true};
  // `drawn` is the error the answer carries, `failures` is what the port listed in order, and an
  // empty `chosen` means that no failure is to be weighed.
  struct Case {
    std::string name;
    std::optional<PortError> drawn;
    std::vector<observed::FailureEntry> failures;
    bool whole_page;
    std::optional<observed::FailureEntry> chosen;
  };
  // A drawn error has to match a listed one in full. In the third row the code is offline and the
  // human line is "a", as in entry a, but the agent line is "other" and not "a;", so nothing is
  // chosen. It does not fall back to the last entry b either, although with nothing drawn a
  // fragment would get b.
  const std::vector<Case> cases = {
      {"drawn and listed", b.error, {a, b}, true, b},
      {"drawn, listed twice: the first", a.error, {a, b, a}, false, a},
      {"drawn, the same code but other lines", error_of(ErrorCode::offline, "a", "other"), {a, b}, false, std::nullopt},
      {"nothing drawn, a fragment: the last", std::nullopt, {a, b}, false, b},
      {"nothing drawn, a whole page", std::nullopt, {a, b}, true, std::nullopt},
      {"nothing failed", std::nullopt, {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    net::Response answer(200);
    // The drawn error travels in the answer's extensions, keyed by its type. Rows without one
    // leave the slot empty, which is a different case from a drawn error that matches nothing.
    if (c.drawn) answer.extensions().insert(*c.drawn);
    EXPECT_EQ(finishing::chosen_failure(answer, c.failures, c.whole_page), c.chosen) << c.name;
    // This has to come after the call above, because choosing also takes the error out of the
    // answer. It holds for rows that choose nothing too.
    EXPECT_FALSE(answer.extensions().contains<PortError>()) << c.name;
  }
}

TEST(Finishing, WhenThePanelReplacesTheAnswer) {
  const auto& session = row_named("session");
  const auto& prefs = row_named("prefs");
  const auto& flows = row_named("flows");
  const auto& completions = row_named("completions");
  const auto& composer = row_named("composer_bar");
  // `dropped` becomes the second member of the failure entry, `htmx` and `domain` are passed on as
  // they are, and `panel` is the expected decision.
  struct Case {
    std::string name;
    const pages::Page* page;
    std::string path;
    ErrorCode code;
    bool dropped;
    bool htmx;
    bool domain;
    bool panel;
  };
  // The rows are best read in pairs that differ in little. A refused page GET gives the panel
  // without the mark and keeps the module's answer with it, while offline gives the panel on the
  // same path even with the mark set. Changing the order of the checks in panel_instead would show
  // up in one of these pairs.
  const std::vector<Case> cases = {
      {"offline", &session, "sessions/c1/tags", ErrorCode::offline, false, true, true, true},
      {"unknown_op, htmx too", &session, "sessions/c1/tags", ErrorCode::unknown_op, true, true, true, true},
      {"not_found that dropped the capabilities",
       &session,
       "sessions/c1/tags",
       ErrorCode::not_found,
       true,
       true,
       true,
       true},
      {"refused, page GET without the mark",
       &session,
       "sessions/c1/tags",
       ErrorCode::refused,
       false,
       false,
       false,
       true},
      {"refused, page GET with the mark", &session, "sessions/c1/tags", ErrorCode::refused, false, false, true, false},
      {"not_found, htmx without the mark",
       &session,
       "sessions/c1/tags",
       ErrorCode::not_found,
       false,
       true,
       false,
       false},
      {"prefs keeps its answer", &prefs, "preferences/enter-key", ErrorCode::offline, true, false, false, false},
      // The paths whose answers the row says are the module's own.
      {"the Pin's JSON, offline", &session, "sessions/c1/_pin", ErrorCode::offline, false, false, false, false},
      {"the editor API, not_found",
       &flows,
       "flows/f/_api/api/flows/x/runs",
       ErrorCode::not_found,
       false,
       false,
       false,
       false},
      {"the editor API, unknown_op",
       &flows,
       "flows/f/_api/api/flow-agents",
       ErrorCode::unknown_op,
       true,
       false,
       false,
       false},
      {"the run's results fragment", &flows, "flows/f/runs/r/__results", ErrorCode::offline, false, true, false, false},
      {"a flow page is no API", &flows, "flows/f/runs/r", ErrorCode::offline, false, false, false, true},
      {"not the API of a flow", &flows, "flows/_api/api/flows", ErrorCode::offline, false, false, false, true},
      {"completions, slow", &completions, "completions", ErrorCode::slow, false, false, false, false},
      {"the send in place", &composer, "sessions/c1/_prompt", ErrorCode::config, false, false, false, false},
      {"the sleep-time toast", &composer, "sessions/c1/sleep_after", ErrorCode::offline, false, false, false, false},
      {"the interrupt is not", &composer, "sessions/c1/_interrupt", ErrorCode::offline, false, false, false, true},
  };
  for (const auto& c : cases) {
    // The lines are the same in every row, so the decision can only depend on the code, the
    // dropped flag, the route and the two booleans.
    const observed::FailureEntry entry{error_of(c.code, "h", "a;"), c.dropped};
    // The route and not the page is what decides: "flows/f/runs/r" and "flows/f/runs/r/__results"
    // belong to the same row of the table, yet offline brings the panel for the first and leaves
    // the second to the module.
    const pages::Route* route = page_rows::route_for(*c.page, c.path);
    EXPECT_EQ(finishing::panel_instead(route, entry, c.htmx, c.domain), c.panel) << c.name;
  }
}

// Runs finish alone on answers made in the test. No module and no machine take part, so a change
// seen in the response comes from the finishing.
class FinishTest : public ::testing::Test {
 protected:
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  json::SecretMask secrets =
      json::SecretMask(json::REDACTED, {"cred-1", "pass-token-9", "", "link-secret"}, json::SecretMask::Forms::plain);
  // The request headers that finish is shown. They last for the whole test, so a header added once
  // applies to each later call in it.
  net::Headers headers;

  // No machine port is set in the parts, as nothing here calls an operation. Each call makes a new
  // port, so failures cannot carry over from one finish to the next.
  std::shared_ptr<observed::ObservedPort> port() {
    observed::ObservedParts parts;
    parts.objects = tessaline_web::session_objects::SessionObjects::without_store(clock);
    parts.secrets = secrets;
    parts.clock = clock;
    return observed::ObservedPort::make(std::move(parts));
  }

  // Fills the inputs as for a GET without touching `whole_page`, which keeps its default. The
  // inputs hold plain pointers to the page row and to the fixture's headers; both outlive the
  // call, because run returns only with the finished response.
  net::Response finish(net::Response answer, const pages::Page& page, std::string_view path) {
    finishing::FinishInputs in;
    in.page = &page;
    in.route = page_rows::route_for(page, path);
    in.get = true;
    in.headers = &headers;
    in.port = port();
    in.secrets = secrets;
    // Should the panel ever stand in here, the status becomes 599 and the status checks of the
    // tests fail.
    in.panel = [](PortError, bool) -> boost::asio::awaitable<net::Response> { co_return net::Response(599); };
    return host_test::run(finishing::finish(std::move(answer), std::move(in)));
  }
};

TEST_F(FinishTest, BodyCapRedactionAndHeaders) {
  const auto& tags = row_named("tags");
  // Exactly 10 MiB is sent; one byte more is the too-large failure (a path
  // that is none of the row's whole pages, so no bootstrap adds to it).
  auto fits = finish(net::Response::text(200, std::string(finishing::MODULE_BODY_LIMIT, 'x')), tags, "tags/x");
  EXPECT_EQ(fits.status(), 200);
  EXPECT_EQ(fits.body().size(), finishing::MODULE_BODY_LIMIT);
  auto over = finish(net::Response::text(200, std::string(finishing::MODULE_BODY_LIMIT + 1, 'x')), tags, "tags/x");
  // The cap answers with its own 502 and plain text, not with the panel, which would have shown as
  // 599.
  EXPECT_EQ(over.status(), 502);
  EXPECT_EQ(over.body(), "The machine's answer is too large. Try a smaller request.\n");

  // The secrets leave the body and the Location; the module's private mark
  // and its length go; the hosted headers come.
  auto moved = net::Response::redirect("/tessalines/x/tags?t=pass-token-9&c=cred-1", 303);
  // The last secret directly follows an HTML entity, without a space between them. It must still
  // be found, and the entity itself must come through unchanged.
  moved.set_body("see pass-token-9 and link-secret and &quot;cred-1");
  moved.extensions().insert(tessaline_ui::DomainAnswer{});
  // A length set before redaction would be wrong afterwards: each "pass-token-9" shrinks from 12
  // characters to the 10 of "[redacted]", while "cred-1" grows from 6 to 10. That is why the
  // header must be gone from the finished answer.
  moved.headers().set("content-length", "3");
  auto done = finish(std::move(moved), tags, "tags");
  EXPECT_EQ(done.status(), 303);
  EXPECT_EQ(done.header("location"), "/tessalines/x/tags?t=[redacted]&c=[redacted]");
  EXPECT_EQ(done.body(), "see [redacted] and [redacted] and &quot;[redacted]");
  EXPECT_FALSE(done.extensions().contains<tessaline_ui::DomainAnswer>());
  EXPECT_FALSE(done.header("content-length").has_value());
  EXPECT_EQ(done.header("cache-control"), "no-store");
  EXPECT_TRUE(done.header("content-security-policy").has_value());

  // A Location that is not plain text stays as it is.
  auto odd = net::Response::redirect("/x", 303);
  // The hex escape ends at the "p", which is no hex digit, so the value is "/x", the single byte
  // 0x80 and then the whole word. Were the next letter one of a to f, the escape would swallow it.
  odd.headers().set("location", "/x\x80pass-token-9");
  EXPECT_EQ(finish(std::move(odd), tags, "tags").header("location"), "/x\x80pass-token-9");

  // htmx's redirect of a fragment answer is an address the browser
  // follows too: the same redaction, the same exception.
  struct Case {
    std::string value;
    std::string sent;
  };
  // The reference points into the braced list, which the range-for keeps alive until the loop
  // ends. The second row is the value used for Location above, so both headers are held to one
  // rule.
  for (const Case& c : {Case{"/tessalines/x/chat?t=pass-token-9#cred-1", "/tessalines/x/chat?t=[redacted]#[redacted]"},
                        Case{"/x\x80pass-token-9", "/x\x80pass-token-9"}}) {
    net::Response fragment(204);
    fragment.headers().set("hx-redirect", c.value);
    EXPECT_EQ(finish(std::move(fragment), tags, "tags").header("hx-redirect"), c.sent) << c.value;
  }
}

TEST_F(FinishTest, WholePagesGetTheBootstrapUnlessAskedAsAPane) {
  const auto& chat = row_named("chat_view");
  const std::string page = "<html><body><p>chat</p></body></html>";
  auto whole = finish(net::Response::html(200, page), chat, "sessions/c1/chat");
  // The script is looked for anywhere in the body, so the test does not fix where in the page it
  // is put. The next check makes sure that the retry marker did not come along with it.
  EXPECT_NE(whole.body().find(finishing::SHORT_SCRIPT), std::string::npos);
  EXPECT_EQ(whole.body().find(finishing::RETRY_MARKER), std::string::npos);
  // Not one of the row's whole pages, a failure status, or a pane: as it is.
  EXPECT_EQ(finish(net::Response::html(200, page), chat, "sessions/c1/copy").body(), page);
  // Same page row and path as the first call; only the status differs, so the status alone keeps
  // the script out.
  EXPECT_EQ(finish(net::Response::html(404, page), chat, "sessions/c1/chat").body(), page);
  // Added last on purpose: the header stays in the fixture, and set any earlier it would have been
  // the reason for the unchanged bodies above.
  headers.add("x-tessaline-pane", "1");
  EXPECT_EQ(finish(net::Response::html(200, page), chat, "sessions/c1/chat").body(), page);
}

// ---------------------------------------------------------------------------
// The modules' own answers, through the observed port and the finishing

// The studio machine, with the operations a test names failing as it says.
class FailingStudio final : public tessaline_ui_contract::UiPort {
 public:
  FailingStudio(std::shared_ptr<const tessaline_ui_contract::UiPort> machine,
                std::map<tessaline_ui_contract::Op, PortError> failing)
      : machine_(std::move(machine)), failing_(std::move(failing)) {}

// Writes one override for an operation: look up its Op value, refuse with the mapped error if
// there is one, otherwise forward the request. The list macro below applies it to its operations,
// so an operation added to that list is covered without an edit here. A // comment must not be put
// inside the body, since the joined lines would make it swallow the rest.
#define TESSALINE_FAILING_METHOD(variant, method, name, path, verb, Request, Answer)                           \
  tessaline_ui_contract::Pending<tessaline_ui_contract::Answer> method(tessaline_ui_contract::Request request) \
      const override {                                                                                         \
    if (auto found = failing_.find(tessaline_ui_contract::Op::variant); found != failing_.end()) {             \
      return refuse<tessaline_ui_contract::Answer>(found->second);                                             \
    }                                                                                                          \
    return machine_->method(std::move(request));                                                               \
  }
  TESSALINE_UI_OPS(TESSALINE_FAILING_METHOD)
#undef TESSALINE_FAILING_METHOD

 private:
  // The error is taken by value so that it lives in the coroutine's own frame and not as a
  // reference into the caller. The map keeps its copy, so the same operation refuses again on a
  // second call.
  template <class A>
  static tessaline_ui_contract::Pending<A> refuse(PortError error) {
    co_return std::unexpected(std::move(error));
  }

  std::shared_ptr<const tessaline_ui_contract::UiPort> machine_;
  std::map<tessaline_ui_contract::Op, PortError> failing_;
};

// The status the test's machine panel answers: the panel stood in for the
// module's answer.
constexpr std::uint16_t PANEL = 599;

// Each ask builds its own machine, port and caches from the seed file, so the rows of a table do
// not see each other's changes. Only the runtime, the clock and `prepare` are shared between the
// calls of one test.
class ModuleAnswers : public ::testing::Test {
 public:
  using Failing = std::map<tessaline_ui_contract::Op, PortError>;

  // One request of a page path (with its query) to its module over the
  // studio machine failing `failing`, finished as the page host does.
  net::Response ask(std::string method, std::string path, Failing failing = {},
                    std::vector<std::pair<std::string, std::string>> headers = {}, std::string form = {}) {
    auto text = test_support::read_data_file(test_support::sample_data_folder() + "/machine-studio.json");
    auto seed = test_support::read_machine_seed(text.value());
    auto studio = test_support::StandInMachine::create(rt.executor(), clock, std::move(seed.value()));
    // Runs on the bare machine, before the failing wrapper exists, so the preparation works even
    // when the test makes the same operation fail.
    if (prepare) prepare(*studio);
    observed::ObservedParts parts;
    parts.objects = tessaline_web::session_objects::SessionObjects::without_store(clock);
    parts.port = std::make_shared<FailingStudio>(studio, std::move(failing));
    parts.capability_cache = std::make_shared<observed::CapabilityCache>(clock);
    parts.page_cache = std::make_shared<tessaline_web::cache::PageCache>(clock);
    parts.contexts = std::make_shared<tessaline_web::page_context::PageContexts>(clock);
    parts.clock = clock;
    auto port = observed::ObservedPort::make(std::move(parts));

    // Page and route lookup want the path without its query: "completions?channel=nobody" becomes
    // "completions". Without a question mark find gives npos, and substr then returns the whole
    // path. The request further down keeps the query.
    const std::string page_path = path.substr(0, path.find('?'));
    const pages::Page* page = page_rows::page_for(page_path);
    EXPECT_NE(page, nullptr) << path;
    // The expectation above only records the failure and goes on, and gtest's ASSERT forms cannot
    // be used in a function that returns a value. Status 0 ends the call before the null page is
    // dereferenced.
    if (page == nullptr) return net::Response(0);
    tessaline_ui::request::Frame frame;
    frame.base = tessaline_ui::base::LinkBase::constant("/tessalines/m1");
    // One copy serves both the request to the module and the finishing, which keeps a pointer to
    // it. The form's content type is added to the request only.
    net::Headers copied;
    for (auto& [name, value] : headers) copied.add(name, value);
    net::Request inner(method, "/" + path);
    for (const auto& field : copied) inner.headers().add(field.name, field.value);
    if (!form.empty()) inner.headers().add("content-type", "application/x-www-form-urlencoded");
    inner.set_body(net::Body(std::move(form)));
    auto router = page_rows::router_of(*page, port, frame, clock);
    // Blocks until the module has answered, so by the time finish starts the module's call has
    // returned and its failures can be weighed.
    auto answer = test_support::spawn_future(rt.executor(), router.call(std::move(inner))).get();

    finishing::FinishInputs in;
    in.page = page;
    in.route = page_rows::route_for(*page, page_path);
    in.get = method == "GET";
    // Set only for GETs of whole pages in two of the rows. A flow's run page is therefore finished
    // with false, and as the first table shows, the last listed failure then counts even when the
    // answer carries none.
    in.whole_page =
        in.get && page_rows::whole_page(*page, page_path) && (page->name == "registry" || page->name == "chat_view");
    in.headers = &copied;
    in.port = port;
    // Ignores the error and the flag it is given. The tests need to know only that the panel was
    // asked for, which the status and the fixed text tell.
    in.panel = [](PortError, bool) -> boost::asio::awaitable<net::Response> {
      co_return net::Response::text(PANEL, "the machine panel\n");
    };
    // The wait also keeps the pointer to the local `copied` valid, since this function does not
    // return before finish is done.
    return test_support::spawn_future(rt.executor(), finishing::finish(std::move(answer), std::move(in))).get();
  }

  // Declared first, so it is destroyed after the clock and `prepare`.
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  // What is done to the studio machine before the request.
  std::function<void(test_support::StandInMachine&)> prepare;
};

bool answer_holds(const net::Response& answer, std::string_view piece) {
  return answer.body().find(piece) != std::string::npos;
}

// The answers a page script reads come as the module drew them, in their
// own form, whatever the machine failed: never the panel, a page for a
// person that the script cannot read.
TEST_F(ModuleAnswers, TheAnswersAPageScriptReadsAreTheModules) {
  using tessaline_ui_contract::Op;
  // One object serves both as the failure put into the machine and as the source of the text
  // expected back, so the roster row follows the wording if it changes.
  const PortError offline = PortError::offline();
  // `shows` is a piece to be found anywhere in the body, which is why several of the JSON pieces
  // below break off in the middle.
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    Failing failing;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string form;
    std::uint16_t status;
    std::string type;  // how the content type begins
    std::string shows;
  };
  // The status is each module's own choice: an offline machine gives 503 for the roster and the
  // completions, 502 for the Pin, 500 for the sleep time and 200 for the run's results. A common
  // status for offline would break these rows.
  const std::vector<Case> cases = {
      {"the runs of a flow the machine does not know",
       "GET",
       "flows/flow-ports/_api/api/flows/no-such-flow/runs",
       {},
       {},
       "",
       200,
       "application/json",
       R"({"runs":[]})"},
      {"a run the machine does not know",
       "GET",
       "flows/flow-ports/_api/api/flow-runs/run-none",
       {},
       {},
       "",
       404,
       "application/json",
       R"({"error":"Run not found: run-none"})"},
      {"the roster of an offline machine",
       "GET",
       "flows/flow-ports/_api/api/flow-agents",
       {{Op::FlowEditorFacts, offline}},
       {},
       "",
       503,
       "application/json",
       R"({"detail":")" + offline.lines.agent},
      {"the completions of a session the machine does not know",
       "GET",
       "completions?channel=nobody",
       {{Op::CompletionsRead, PortError::not_found()}},
       {{"accept", "application/json"}},
       "",
       404,
       "application/json",
       R"({"error":{"code":"session_not_found",)"},
      {"the completions of an offline machine",
       "GET",
       "completions",
       {{Op::CompletionsRead, offline}},
       {{"accept", "application/json"}},
       "",
       503,
       "application/json",
       R"({"error":{"code":"offline",)"},
      {"the Pin in place on an offline machine",
       "POST",
       "sessions/fix-login-redirect/_pin",
       {{Op::SessionsPin, offline}},
       {{"x-tessaline-pin", "1"}, {"accept", "application/json"}},
       "pinned=1",
       502,
       "application/json",
       R"({"error":{"code":"pin_failed",)"},
      {"the sleep time on an offline machine",
       "POST",
       "sessions/fix-login-redirect/sleep_after",
       {{Op::SessionsSleepAfter, offline}},
       {},
       "sleep_after=300",
       500,
       "text/html",
       R"(<div data-toast="error")"},
      {"the run's results on an offline machine",
       "GET",
       "flows/flow-review/runs/run-0001/__results",
       {{Op::FlowRunRead, offline}},
       {{"hx-request", "true"}},
       "",
       200,
       "text/html",
       R"(<div id="run-results">)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = ask(c.method, c.path, c.failing, c.headers, c.form);
    EXPECT_EQ(answer.status(), c.status) << answer.body().substr(0, 600);
    // A missing header turns into an empty string, so the check fails instead of throwing.
    // Comparing only the beginning leaves room for a charset.
    EXPECT_TRUE(answer.header("content-type").value_or("").starts_with(c.type));
    EXPECT_TRUE(answer_holds(answer, c.shows)) << answer.body().substr(0, 600);
    // The module's mark is for the host alone and must not reach the browser as a header.
    EXPECT_FALSE(answer.header("x-tessaline-domain-answer").has_value());
  }
}

// A whole page the module drew with success after a failure it met and
// answered for itself is the page; one that failed for real is the panel.
TEST_F(ModuleAnswers, AWholePageDrawnAfterAFailureItMetIsThePage) {
  using tessaline_ui_contract::Op;
  struct Case {
    std::string name;
    std::string path;
    Failing failing;
    std::uint16_t status;
    std::string shows;
  };
  // The first and last rows ask for the same path. When the flow's read says not_found the module
  // still draws the run page with 200, but when the run's own read is offline the answer is the
  // panel with 599.
  const std::vector<Case> cases = {
      {"the run page of a flow that is gone",
       "flows/flow-review/runs/run-0001",
       {{Op::FlowsRead, PortError::not_found()}},
       200,
       "<title>Run \u00b7 Review pipeline"},
      {"an agent the machine does not have",
       "agents/agent-gone",
       {{Op::AgentsRead, PortError::not_found()}},
       200,
       "Agent not found"},
      {"an observed session the machine no longer streams",
       "observe/c0ffee00-1111-4222-8333-444455556666",
       {{Op::LiveObserve, PortError::not_found()}},
       200,
       "No active session found matching ID"},
      {"the run page of a machine gone offline",
       "flows/flow-review/runs/run-0001",
       {{Op::FlowRunRead, PortError::offline()}},
       PANEL,
       "the machine panel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = ask("GET", c.path, c.failing);
    EXPECT_EQ(answer.status(), c.status) << answer.body().substr(0, 600);
    EXPECT_TRUE(answer_holds(answer, c.shows)) << answer.body().substr(0, 3000);
  }
}

// A plain post to a session renamed on its machine lands under the new
// name: the module's 303 to the renamed address, never the host's panel
// saying the session no longer exists.
TEST_F(ModuleAnswers, APlainPostToARenamedSessionLandsUnderTheNewName) {
  // Each ask makes a fresh machine, so the rename is done again for every row. A failed ASSERT
  // leaves only this lambda: the request is still sent, and the failure is recorded.
  prepare = [this](test_support::StandInMachine& studio) {
    tessaline_ui_contract::ops::sessions::SessionRenameRequest ask{"fix-login-redirect", "login-fix"};
    auto renamed = test_support::spawn_future(rt.executor(), studio.sessions_rename(std::move(ask))).get();
    ASSERT_TRUE(renamed.has_value());
  };
  struct Case {
    std::string name;
    std::string path;
    std::string form;
    std::string location;
  };
  // The requests use the old name, and each address must carry the machine's current one,
  // login-fix. Rename and Fork also post a name of their own, yet "other-name" and "login-fork"
  // must not appear in the address.
  const std::vector<Case> cases = {
      {"Sleep", "sessions/fix-login-redirect/_sleep", "back=", "/tessalines/m1/sessions/login-fix/chat"},
      {"a tag's \u00d7", "sessions/fix-login-redirect/_tags", "remove=auth", "/tessalines/m1/sessions/login-fix/chat"},
      {"Rename", "sessions/fix-login-redirect/_rename", "new_channel=other-name", "/tessalines/m1/sessions/login-fix"},
      {"Fork", "sessions/fix-login-redirect/_fork", "name=login-fork", "/tessalines/m1/sessions/login-fix/chat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No operation fails and no htmx header is sent, so this is what a browser's plain form does.
    // The non-empty form makes ask add the form content type.
    const auto answer = ask("POST", c.path, {}, {}, c.form);
    EXPECT_EQ(answer.status(), 303) << answer.body().substr(0, 600);
    EXPECT_EQ(answer.header("location"), c.location);
    EXPECT_FALSE(answer_holds(answer, "no longer exists")) << answer.body().substr(0, 600);
  }
}

}  // namespace
