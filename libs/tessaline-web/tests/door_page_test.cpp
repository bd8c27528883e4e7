// The door's own page: which pages the Mac app draws itself (`in_app`),
// the hosted address, and `door_page::page` against the fake
// platform and its hosted door over loopback: the Sessions pane, the
// machine list, the page that opens in the browser, the htmx 204, every
// refusal and failure as a table, and the door listing cache.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/request.hpp"
#include "net/response.hpp"
#include "registry_fixture.hpp"
#include "tessaline_web/access/keys.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "page_rows.hpp"
#include "tessaline_web/door_page/page.hpp"
#include "test_support/fake_door.hpp"
#include "platform_words/words.hpp"

namespace door_page {
namespace {

using namespace fixture;
using namespace std::chrono_literals;
using tessaline_ui_contract::ErrorCode;
using tessaline_web::core::Config;
using tessaline_web::core::CoreRuntime;
using tessaline_web::core::HostedCore;
namespace drawer = tessaline_web::door_page;
namespace source = tessaline_web::source;
namespace pages = tessaline_web::pages;
namespace bodies = test_support::door_bodies;

// Takes the page from the table the program itself uses, so the cases below run against the real
// entries and a renamed page fails here with its name in the message. The reference points into
// that table, and nothing is copied.
const pages::Page& row(std::string_view name) {
  const auto found = std::ranges::find_if(pages::PAGES, [&](const pages::Page& p) { return p.name == name; });
  EXPECT_NE(found, pages::PAGES.end()) << name;
  return *found;
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The answer depends on the page, the path and, for the registry's root, the query. The first six
// cases are drawn in the app even for paths such as "x" or "anything/at/all", so for those pages
// the path does not decide.
TEST(DoorInApp, WhichPagesTheAppDrawsAsOneTable) {
  // The query is optional because a missing one and an empty one are different inputs. The
  // registry's root is tried with none at all as well as with several values.
  struct Case {
    std::string_view name;
    std::string_view path;
    std::optional<std::string_view> query;
    bool in_app;
  };
  // For "session" the path must fit completely: a name is required, "permissions" takes exactly
  // one further segment, and a trailing slash is refused. For the registry's root, new=yes counts
  // and new=0 does not, but open=1 beside new=0 does. The same kind of query below the root, x
  // with new=1, changes nothing.
  const std::vector<Case> cases = {
      {"rail", "anything/at/all", std::nullopt, true},
      {"chat_view", "sessions/a/chat", std::nullopt, true},
      {"clean_view", "", std::nullopt, true},
      {"composer_bar", "sessions/a/_composer", std::nullopt, true},
      {"session_info", "x", std::nullopt, true},
      {"session_views", "x", std::nullopt, true},
      {"recap", "sessions/a/prompts", std::nullopt, true},
      {"recap", "sessions/a/recap", std::nullopt, true},
      {"recap", "sessions/a/recaps", std::nullopt, false},
      {"recap", "sessions/a", std::nullopt, false},
      {"session", "sessions/a", std::nullopt, true},
      {"session", "sessions/", std::nullopt, false},
      {"session", "sessions/a/_pin", std::nullopt, true},
      {"session", "sessions/a/_tags", std::nullopt, true},
      {"session", "sessions/a/_context", std::nullopt, true},
      {"session", "sessions/a/permissions", std::nullopt, true},
      {"session", "sessions/a/permissions/req-1", std::nullopt, true},
      {"session", "sessions/a/permissions/req-1/more", std::nullopt, false},
      {"session", "sessions/a/permissions/", std::nullopt, false},
      {"session", "sessions/a/_rename", std::nullopt, false},
      {"session", "sessions/a/", std::nullopt, false},
      {"registry", "sessions/_create", std::nullopt, true},
      {"registry", "sessions/_create_controls", std::nullopt, true},
      {"registry", "sessions/_create/x", std::nullopt, false},
      {"registry", "", std::nullopt, false},
      {"registry", "", "new=0", false},
      {"registry", "", "new=0&open=1", true},
      {"registry", "", "new=yes", true},
      {"registry", "x", "new=1", false},
      {"subagents", "sessions/a/activity", std::nullopt, true},
      {"subagents", "sessions/a/agents/b", std::nullopt, false},
      {"accounts", "accounts", std::nullopt, false},
      {"flows", "flows", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_rows::in_app(row(c.name), c.path, c.query), c.in_app)
        << c.name << " " << c.path << " " << c.query.value_or("(none)");
  }
}

// The address is put together from an organisation slug, a domain, the machine's id in lower case
// and a path that is cleaned and encoded segment by segment.
TEST(DoorInApp, HostedAddressesAsOneTable) {
  const auto id = uuid("4F6A0C1E-2B3D-4E5F-8091-A2B3C4D5E6F7");
  const std::string root = "https://acme.morvane.app/tessalines/4f6a0c1e-2b3d-4e5f-8091-a2b3c4d5e6f7/";
  struct Case {
    std::string_view path;
    std::string address;
  };
  // Dot segments are dropped, not resolved: sessions/../x becomes sessions/x, so no path can climb
  // out of the machine's own address. An empty path keeps the slash after the id, while ".."
  // leaves no segment at all and loses it. Empty segments, as in a//b, are kept. A percent sign,
  // question mark or hash inside the path is encoded, so it cannot start an escape, a query or a
  // fragment; & = ; and @ stay.
  const std::vector<Case> cases = {
      {"", root},
      {"accounts", root + "accounts"},
      {"flows/f1/", root + "flows/f1/"},
      {"sessions/a b/chat", root + "sessions/a%20b/chat"},
      {"sessions/../x", root + "sessions/x"},
      {"./x/.", root + "x"},
      {"..", root.substr(0, root.size() - 1)},
      {"a//b", root + "a//b"},
      {"50%/q?x#y", root + "50%25/q%3Fx%23y"},
      {"caf\xc3\xa9/<\"`{}>\\", root + "caf%C3%A9/%3C%22%60%7B%7D%3E%5C"},
      {"a&b=c;d@e", root + "a&b=c;d@e"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drawer::hosted_address("acme", drawer::PLATFORM_DOMAIN, id, c.path), c.address) << c.path;
  }
  // A domain that is not well formed gives no address at all, so a caller must handle the empty
  // result before it draws a link.
  EXPECT_EQ(drawer::hosted_address("acme", "bad domain", id, ""), std::nullopt);
}

// A hosted core reaching machines through the fake's door, and the page
// drawn for the member of "acme".
class DoorPageTest : public RegistryTest {
 protected:
  // Builds the core once per test on the fixture's executor, clock and fake platform. The viewer's
  // organisation is set here because the listing cache compares it with the organisation of the
  // page request, and Ask uses "acme" as well.
  DoorPageTest() {
    Config c;
    c.mount = "/tessalines";
    c.auth_base = fake.auth_base();
    c.link_secret = std::string(64, 'a');
    c.tunnel_domain = "tunnels.tessaline.invalid";
    CoreRuntime r;
    r.executor = executor();
    // This is the fixture's own clock, so a test can move it to let a cached listing run out.
    r.clock = clock;
    // Answers each lookup with nothing, so no setting from outside the test can reach the core.
    r.variable = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    // The Door source is what gives the core its door; request_for dereferences core->door and
    // depends on it.
    auto made = HostedCore::with_source(c,
                                        tessaline_web::session_objects::SessionObjects::without_store(clock),
                                        source::Door{fake.door_template()},
                                        std::move(r));
    EXPECT_TRUE(made.has_value());
    core = *made;
    viewer = member();
    // If this differed from the default of Ask::org, a listing read beside the page would count as
    // made for another organisation and would not be shown.
    viewer.door_org = "acme";
  }

  // What one page request names. An empty module is the one whose route
  // fits the path best; a method, when given, is sent in place of GET or
  // POST.
  struct Ask {
    // "registry" with an empty path is the Sessions page, so an Ask without any fields asks for
    // that page as a document.
    std::string_view module = "registry";
    std::string_view path = "";
    std::vector<std::pair<std::string, std::string>> headers = {};
    // Chooses between GET and POST, and is ignored once method is filled in.
    bool get = true;
    // The slug the page is asked for. It is separate from the viewer's door_org, so a test can
    // make the two differ or pass a slug that is not valid.
    std::string_view org = "acme";
    std::string_view machine = MEMBER_MAC;
    // Written without the question mark; http puts it in front when there is something to send.
    std::string_view query = "";
    std::string_view method = "";
  };

  // A given method wins over get. With method "PUT" and get left at true the answer is false, so
  // the tests that name a method do not have to reset get.
  static bool is_get(const Ask& ask) { return ask.method.empty() ? ask.get : ask.method == "GET"; }

  // Fills in what the program's router would hand to the page. The callers keep the net::Request
  // in a local variable until the answer is there, and the page must not be run beyond that. Ask
  // holds views, so whatever they point at has to live as long; in the tests these are mostly
  // string literals.
  drawer::PageRequest request_for(const Ask& ask, const net::Request& request) {
    // With an empty module the path alone picks the page, so such a case also checks that the page
    // table leads the path to the right family. The result is dereferenced, so the path has to fit
    // some page.
    const pages::Page& page = ask.module.empty() ? *page_rows::page_for(ask.path) : row(ask.module);
    return drawer::PageRequest{
        .brand = std::nullopt,
        .core = *core,
        .door = *core->door,
        .page = page,
        .route = page_rows::route_for(page, ask.path, is_get(ask) ? "GET" : request.method_name()),
        .path = ask.path,
        .viewer = viewer,
        .mount = "/tessalines",
        .request = request,
        .org = ask.org,
        .id = uuid(ask.machine),
        .is_get = is_get(ask),
        .list_page = [this]() -> boost::asio::awaitable<net::Response> {
          // Counting the calls shows whether the page handed over to the machine list, and the
          // plain text below tells its answer from anything the door page draws.
          ++list_pages;
          co_return net::Response::text(200, "the machine list\n");
        },
    };
  }

  // The target is built from the same Ask as the page request, because the failure texts quote the
  // method and path. Header names are sent exactly as written, which lets one case use
  // "HX-Request" in place of the lower-case form.
  net::Request http(const Ask& ask) const {
    net::Request request(
        std::string(ask.method.empty() ? (ask.get ? "GET" : "POST") : ask.method),
        fmt::format("/tessalines/{}/{}{}{}", ask.machine, ask.path, ask.query.empty() ? "" : "?", ask.query));
    for (const auto& [name, value] : ask.headers) request.headers().add(name, value);
    return request;
  }

  // The request stays on this stack frame until run has the complete answer, so the page can refer
  // to it throughout.
  net::Response draw(const Ask& ask) {
    const net::Request request = http(ask);
    return run(drawer::page(request_for(ask, request)));
  }

  // The value 1 matters: with "true" the same request gets the machine list.
  net::Response pane() { return draw({.headers = {{"x-tessaline-pane", "1"}}}); }

  // Sets the rows the fake door lists for the member's machine from then on, as raw JSON. An
  // answer pushed for door_sessions is used up first, and after it the door returns to these rows.
  void listing(std::string rows, std::optional<std::uint64_t> total = std::nullopt) {
    fake.registry([&](test_support::RegistryModel& model) {
      model.door_listings[MEMBER_MAC] = test_support::DoorListing{std::move(rows), total};
    });
  }

  std::shared_ptr<HostedCore> core;
  clients::Viewer viewer;
  // Raised by the list_page callback of request_for. It runs on through a test, so a table of
  // cases sets it back to 0 before each one.
  int list_pages = 0;
};

// One working session that needs the person and one idle session, neither with a last reply, so
// the expected rows hold no times and do not depend on the clock.
const std::string PANE_OVERVIEW_ROWS =
    R"([{"channel":"fix login","status":"working","needs_you":true,"reason":"approval","unread":false},)"
    R"({"channel":"docs","status":"idle","needs_you":false,"unread":false}])";

// Follows one pane from end to end: the door is asked once, its JSON becomes sessions, the
// overview is drawn from them and wrapped in a template element.
TEST_F(DoorPageTest, TheSessionsPaneWrapsTheOverviewOfTheDoorsList) {
  // The total of 7 is more than the two rows, so that the hint proves the door's total was carried
  // through to the drawing.
  listing(PANE_OVERVIEW_ROWS, 7);
  const auto answer = pane();
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.header("cache-control"), std::optional<std::string_view>("no-store"));
  EXPECT_EQ(answer.header("content-type"), std::optional<std::string_view>("text/html; charset=utf-8"));
  // "fix login" is working but needs the person, so busy is 0 and the session stands in the first
  // list under "Wants approval".
  const std::string expected_overview =
      R"(<div class="detail__head"><h1 class="detail__title vy-display">Sessions</h1><a class="detail__action" )"
      R"(href="/tessalines/10000000-0000-4000-8000-000000000001/?new=1" data-pending="Opening…">New session</a></div>)"
      R"(<div class="detail__body"><div class="overview">)"
      R"(<div class="overview__stat"><span class="overview__num overview__num--attention">1</span><span class="overview__label">needs you</span></div>)"
      R"(<div class="overview__stat"><span class="overview__num overview__num--muted">0</span><span class="overview__label">busy</span></div>)"
      R"(<div class="overview__stat"><span class="overview__num">1</span><span class="overview__label">idle</span></div>)"
      R"(<div class="overview__stat"><span class="overview__num overview__num--muted">0</span><span class="overview__label">asleep</span></div>)"
      R"(</div><h2 class="overview__heading">Needs you</h2><ol class="overview__recent" aria-label="Sessions that need you">)"
      R"(<li><a href="/tessalines/10000000-0000-4000-8000-000000000001/sessions/fix%20login/chat"><span class="overview__session">)"
      R"(<span class="rail-dot rail-dot--attention" aria-hidden="true"></span><span class="overview__name">fix login</span></span>)"
      R"(<span class="overview__activity">Wants approval</span></a></li></ol>)"
      R"(<h2 class="overview__heading">Other sessions</h2><ol class="overview__recent" aria-label="Sessions">)"
      R"(<li><a href="/tessalines/10000000-0000-4000-8000-000000000001/sessions/docs/chat"><span class="overview__session">)"
      R"(<span class="rail-dot rail-dot--idle" aria-hidden="true"></span><span class="overview__name">docs</span></span>)"
      R"(<span class="overview__activity">Idle</span></a></li></ol>)"
      R"(<p class="overview__hint">Showing 2 of 7 sessions.</p></div>)";
  // The wrapper carries the title, shell and navigation values as data attributes, so the page
  // script can read them without looking into the content. Nothing may stand outside the template.
  EXPECT_EQ(answer.body(),
            R"(<template data-tessaline-pane="1" data-title="Sessions · Tessaline" data-pane-shell="list" )"
            R"(data-nav="home">)" +
                expected_overview + "</template>");
  EXPECT_EQ(list_pages, 0);
  const auto sent = fake.requests(PlatformCall::door_sessions);
  // Checked with ASSERT because the next lines read sent[0], which does not exist if the door was
  // never asked.
  ASSERT_EQ(sent.size(), 1u);
  // The leading /acme comes from the organisation in the door template; the rest is the API path
  // with the machine's id.
  EXPECT_EQ(sent[0].target, std::string("/acme/tessalines/_api/v1/") + MEMBER_MAC + "/sessions");
  // The door is called with the viewer's own token, so it answers with that person's rights.
  EXPECT_EQ(sent[0].header("authorization"), std::string("Bearer ") + MEMBER_TOKEN);
}

// What each request of a door machine's page is answered with, by module,
// path, method and headers.
TEST_F(DoorPageTest, WhichAnswerEachRequestGets) {
  // An empty list is enough here. Its "No sessions yet." marks the pane apart from the machine
  // list and from the page for the browser.
  listing("[]");
  struct Case {
    std::string name;
    Ask ask;
    std::uint16_t status;
    std::string_view marks;  // a text of the body; empty: an empty body
    int list_pages;
  };
  // A GET of the root is the pane when the header is exactly 1, and the machine list otherwise.
  // Other pages answer 204 to an htmx GET, whatever the header's value, and a 200 page to a plain
  // GET. A POST gets 503 in both forms, because nothing was carried out and a success status would
  // hide that.
  const std::vector<Case> cases = {
      {"the Sessions pane", {.headers = {{"x-tessaline-pane", "1"}}}, 200, "No sessions yet.", 0},
      {"the Sessions page as a document", {}, 200, "the machine list", 1},
      {"another value of the pane header", {.headers = {{"x-tessaline-pane", "true"}}}, 200, "the machine list", 1},
      {"the Sessions page by POST", {.get = false}, 503, "This page opens in your browser for now.", 0},
      {"another page by htmx",
       {.module = "accounts", .path = "accounts", .headers = {{"hx-request", "true"}}},
       204,
       "",
       0},
      {"another page by htmx, any value",
       {.module = "flows", .path = "flows", .headers = {{"HX-Request", ""}}},
       204,
       "",
       0},
      {"another page", {.module = "accounts", .path = "accounts"}, 200, "This page opens in your browser for now.", 0},
      {"another page by POST", {.module = "accounts", .path = "accounts", .get = false}, 503, "This page opens", 0},
      // An htmx post is the panel fragment of an unreachable machine, which
      // htmx does not swap in and the page shows as the post's failure.
      {"another page by htmx POST",
       {.module = "accounts", .path = "accounts", .headers = {{"hx-request", "true"}}, .get = false},
       503,
       "door_not_in_app; cause: POST /tessalines/",
       0},
      {"a schedule saved by htmx",
       {.module = "", .path = "schedules/_create", .headers = {{"hx-request", "true"}}, .get = false},
       503,
       "door_not_in_app; cause: POST /tessalines/",
       0},
      {"a registry page below the root",
       {.path = "sessions/_discover"},
       200,
       "This page opens in your browser for now.",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter belongs to the fixture, which all cases share. Without the reset, the cases
    // after the machine list would see its calls too.
    list_pages = 0;
    const auto answer = draw(c.ask);
    EXPECT_EQ(answer.status(), c.status);
    EXPECT_EQ(list_pages, c.list_pages);
    // An empty text is found in any body, so "no body" needs a comparison of its own.
    if (c.marks.empty()) {
      EXPECT_EQ(answer.body(), "");
    } else {
      EXPECT_TRUE(has(answer.body(), c.marks)) << answer.body();
    }
    // The machine list page is passed on as it came; every other answer is
    // the door page's own, secured.
    if (c.list_pages == 0) {
      EXPECT_EQ(answer.header("cache-control"), std::optional<std::string_view>("no-store"));
    }
  }
}

// Checks the frame with the machine menu, the explanation and both links as one text. The title is
// checked by itself, since the golden starts at the frame.
TEST_F(DoorPageTest, ThePageThatOpensInTheBrowserGolden) {
  fake.registry([&](test_support::RegistryModel& model) {
    // The heartbeat is 30 seconds old by the fixture's clock, which makes this machine "online" in
    // the switch. The second machine in the menu is left as the model has it and shows "status
    // unknown".
    const auto seen = test_support::rfc3339_text(clock->wall_now() - 30s);
    for (auto& m : model.machines) {
      if (m.id == MEMBER_MAC) m.last_heartbeat = seen;
    }
  });
  // The pane header with value 0 must have no effect. The path accounts/a b/../c has a space and a
  // dot segment, and the browser link ends in accounts/a%20b/c: the dots are dropped and the space
  // is encoded. The query is there to show that it is left out.
  const auto answer = draw({.module = "accounts",
                            .path = "accounts/a b/../c",
                            .headers = {{"x-tessaline-pane", "0"}},
                            .query = "tab=usage"});
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.header("cache-control"), std::optional<std::string_view>("no-store"));
  const std::string& body = answer.body();
  EXPECT_TRUE(has(body, "<title>Opens in your browser")) << body;
  const auto from = body.find(R"(<div class="st-frame")");
  // Searches from the start of the frame, so a closing pair further up in the page cannot be taken
  // by mistake.
  const auto to = body.find("</section></div>", from);
  // Both positions are asserted before substr uses them, because a start at npos would throw and
  // hide the body that explains the failure.
  ASSERT_NE(from, std::string::npos) << body;
  ASSERT_NE(to, std::string::npos) << body;
  // The 16 is the length of the closing text "</section></div>", 10 characters and 6, so the cut
  // includes both end tags.
  EXPECT_EQ(
      body.substr(from, to + 16 - from),
      R"(<div class="st-frame" style="max-width: 560px; margin: max(12vh, 48px) auto 48px; padding: 0 24px; )"
      R"(box-sizing: border-box;"><details class="st-switch"><summary aria-label="Machine: Mia's Mac, online. )"
      R"(Switch machine"><span class="st-dot" aria-hidden="true"></span><span class="st-name">Mia's Mac</span>)"
      R"(<span class="st-sep" aria-hidden="true">·</span><span class="st-word">online</span><svg class="st-chev" )"
      R"(viewBox="0 0 16 16" aria-hidden="true" focusable="false"><path d="M4 6l4 4 4-4"></path></svg></summary>)"
      R"(<div class="st-menu"><p class="st-menu-h" id="st-menu-h">Your machines</p><ul aria-labelledby="st-menu-h">)"
      R"(<li><a class="st-item" href="/tessalines/10000000-0000-4000-8000-000000000001/" aria-current="page">)"
      R"(<span class="st-dot" aria-hidden="true"></span><span class="st-item-name">Mia's Mac</span><span )"
      R"(class="st-when">online</span></a></li><li><a class="st-item" )"
      R"(href="/tessalines/10000000-0000-4000-8000-000000000003/"><span class="st-dot st-dot--neutral" )"
      R"(aria-hidden="true"></span><span class="st-item-name">build box</span><span class="st-when">status )"
      R"(unknown</span></a></li></ul><div class="st-menu-sep"></div><a class="st-item st-item--connect" )"
      R"(href="/tessaline/?list=1">Connect a machine</a></div></details><section class="st-panel" )"
      R"(aria-labelledby="st-line"><h1 class="st-line" id="st-line">This page opens in your browser for now.</h1>)"
      R"(<p class="st-next">)" TESSALINE_WORD_PRODUCT_HERE
      R"( shows your sessions and their chats. The other pages open at your )"
      R"(organisation’s Morvane address for now.</p><div class="st-actions"><a class="xkr-btn xkr-btn--primary )"
      R"(xkr-btn--md" href="https://acme.morvane.app/tessalines/10000000-0000-4000-8000-000000000001/accounts/a%20b/c">)"
      R"(Open in browser</a><a class="xkr-btn xkr-btn--ghost xkr-btn--md" )"
      R"(href="/tessalines/10000000-0000-4000-8000-000000000001/">Back to sessions</a></div></section></div>)");
  // The colleague's private machine is not offered; the query never reaches
  // the hosted address.
  EXPECT_FALSE(has(body, "10000000-0000-4000-8000-000000000002"));
  EXPECT_FALSE(has(body, "tab=usage"));
}

// What a page script reads in place of a page: every route whose answers
// are its family's JSON answers that family's failure, with the failing
// status of an unreachable machine, never the page that opens in the
// browser; by whatever method it is asked, htmx or not.
TEST_F(DoorPageTest, EveryJsonRouteAnswersItsOwnFailure) {
  // The sentence for the person. It is the same for all routes, while the second text names the
  // request that was refused.
  const std::string human =
      "Nothing was changed. This machine is reached through your organisation\u2019s Morvane address right now, and "
      "this app cannot do this there. Open this page in your browser, or try again in a minute.";
  // The path goes in twice, once for the refused request and once for the address to open. None of
  // the paths in the table needs encoding, so the plain text is also what the hosted address
  // shows; a path with a space would need a different expectation.
  const auto agent = [](std::string_view method, std::string_view path) {
    return fmt::format(
        "door_not_in_app; cause: {} /tessalines/{}/{} is not carried through the hosted door, and no daemon of the "
        "machine on " TESSALINE_WORD_THIS_COMPUTER
        " answers; fix: retry once one answers, or open https://acme.morvane.app/tessalines/{}/{}",
        method,
        MEMBER_MAC,
        path,
        MEMBER_MAC,
        path);
  };
  // The families' three forms of a failure.
  const auto flows = [&](std::string_view method, std::string_view path) {
    // Doubled braces are how fmt writes a single one. In this form both texts are plain strings,
    // with the technical one under "detail".
    return fmt::format(R"({{"detail":"{}","error":"{}"}})", agent(method, path), human);
  };
  // Nests the texts in an error object with the message before the details. The voice form below
  // has the same fields in the opposite order, and since bodies are compared as text the two
  // cannot share one function.
  const auto lists = [&](std::string_view method, std::string_view path) {
    return fmt::format(R"({{"error":{{"code":"offline","message":"{}","details":"{}"}}}})", human, agent(method, path));
  };
  const auto voice = [&](std::string_view method, std::string_view path) {
    return fmt::format(R"({{"error":{{"code":"offline","details":"{}","message":"{}"}}}})", agent(method, path), human);
  };
  // Has the code at the top and both texts under "lines", so a client of this family finds nothing
  // under "error".
  const auto port_error = [&](std::string_view method, std::string_view path) {
    return fmt::format(R"({{"code":"offline","lines":{{"human":"{}","agent":"{}"}}}})", human, agent(method, path));
  };
  using Form = std::function<std::string(std::string_view, std::string_view)>;
  struct Case {
    std::string_view method;
    std::string_view path;
    Form body;
  };
  // The family follows from the start of the path, not from its last part: POST of api/sessions
  // below a flow has the flows form, while api/sessions/a/prompt at the top has the voice form.
  const std::vector<Case> cases = {
      {"GET", "completions", lists},
      {"GET", "flows/f1/_api/api/flows", flows},
      {"GET", "flows/f1/_api/api/flows/f1", flows},
      {"PUT", "flows/f1/_api/api/flows/f1", flows},
      {"PUT", "flows/f1/_api/api/flows/f1/canvas", flows},
      {"POST", "flows/f1/_api/api/flows/f1/run", flows},
      {"GET", "flows/f1/_api/api/flows/f1/runs", flows},
      {"GET", "flows/f1/_api/api/flow-runs/r1", flows},
      {"DELETE", "flows/f1/_api/api/flow-runs/r1", flows},
      {"GET", "flows/f1/_api/api/flow-runs/r1/events", flows},
      {"GET", "flows/f1/_api/api/flow-agents", flows},
      {"GET", "flows/f1/_api/api/flow-todos", flows},
      {"POST", "flows/f1/_api/api/sessions", flows},
      {"POST", "api/sessions/a/prompt", voice},
      {"GET", "api/voices", port_error},
      {"POST", "api/audio/synthesize", port_error},
  };
  for (const Case& c : cases) {
    // An htmx GET of an ordinary page is a 204 without a body, and a script waiting for JSON could
    // do nothing with that. Both variants must give the same failure, so the JSON routes have to
    // be told apart before the htmx rule applies.
    for (const bool htmx : {false, true}) {
      SCOPED_TRACE(fmt::format("{} {}{}", c.method, c.path, htmx ? " by htmx" : ""));
      // The empty module makes the path choose the page. The default get stays true even for PUT
      // and DELETE, and is_get goes by the method instead.
      Ask ask{.module = "", .path = c.path, .method = c.method};
      if (htmx) ask.headers = {{"hx-request", "true"}};
      const auto answer = draw(ask);
      EXPECT_EQ(answer.status(), 503);
      // Compares the start of the content type, so a charset after it does not matter.
      EXPECT_TRUE(answer.header("content-type").value_or("").starts_with("application/json"))
          << answer.header("content-type").value_or("(none)");
      EXPECT_EQ(answer.body(), c.body(c.method, c.path));
      EXPECT_EQ(answer.header("cache-control"), std::optional<std::string_view>("no-store"));
    }
  }
  // The door was never asked for a list, nor the machine list drawn.
  EXPECT_EQ(fake.count(PlatformCall::door_sessions), 0u);
  EXPECT_EQ(list_pages, 0);
}

// The same routes when the machine's record or the organisation cannot be
// had: the family's JSON with the panel's status.
TEST_F(DoorPageTest, AJsonRouteGetsItsOwnFormOfTheRecordAndOrganisationFailures) {
  // One queued answer, used up by the first draw. The second draw gets the real record from the
  // model and so comes as far as the organisation.
  fake.push(PlatformCall::machine_get, PlatformAnswer::json(500, "{}"));
  auto answer = draw({.module = "", .path = "flows/f1/_api/api/flows/f1", .method = "PUT"});
  EXPECT_EQ(answer.status(), 503);
  EXPECT_TRUE(answer.body().starts_with(R"({"detail":"registry_unavailable; cause: )")) << answer.body();
  // "Acme" is refused for its capital letter. The machine's record must be read by then, or the
  // code would be the registry's and not "config".
  answer = draw({.module = "", .path = "completions", .org = "Acme"});
  EXPECT_EQ(answer.status(), 500);
  // The match stops after "This " because the next word is the name for the kind of app, which
  // comes from a macro.
  EXPECT_TRUE(answer.body().starts_with(R"({"error":{"code":"config","message":"This )")) << answer.body();
}

// The machine's registry record could not be had: each failure's answer.
TEST_F(DoorPageTest, RegistryFailuresAsOneTable) {
  // An answer is queued when the failure comes from the platform itself. Where it is empty, the
  // machine's id alone makes the model refuse.
  struct Case {
    std::string name;
    std::optional<PlatformAnswer> answer;  // none: the model answers
    std::string_view machine;
    std::uint16_t status;
    std::vector<std::string_view> marks;
  };
  // A refused credential reads just like a machine that does not exist, so the page does not tell
  // the two apart. A private machine is different: the answer names its owner, so that the person
  // knows whom to ask. The last case is one byte over ANSWER_LIMIT and gives 502, and has no text
  // to look for.
  const std::vector<Case> cases = {
      {"unavailable",
       PlatformAnswer::json(500, "{}"),
       MEMBER_MAC,
       503,
       {"We couldn\u2019t look up this machine just now.",
        "registry_unavailable; cause: morvane-auth GET /v1/tessaline-instances/{id} could not be read; fix: check "
        "the connection and retry",
        "data-hosted-retry"}},
      {"private",
       std::nullopt,
       COLLEAGUE_MAC,
       403,
       {"This is Cal Colleague\u2019s private machine. Ask Cal Colleague to share it with you, then open it again.",
        "private_machine; cause: morvane-auth GET /v1/tessaline-instances/{id} answered 403 TESSALINE_PRIVATE"}},
      {"not found",
       std::nullopt,
       OUTSIDE_MAC,
       404,
       {"Machine not found. Check the address or choose a machine you can access.\n"}},
      {"refused credential", PlatformAnswer::json(401, "{}"), MEMBER_MAC, 404, {"Machine not found."}},
      {"too large", PlatformAnswer::oversized(200, clients::ANSWER_LIMIT + 1, true), MEMBER_MAC, 502, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer) fake.push(PlatformCall::machine_get, *c.answer);
    const auto answer = draw({.module = "accounts", .path = "accounts", .machine = c.machine});
    EXPECT_EQ(answer.status(), c.status);
    for (std::string_view mark : c.marks) EXPECT_TRUE(has(answer.body(), mark)) << mark << "\n" << answer.body();
    // The member's token was sent with the request, so no failure text may repeat it.
    EXPECT_FALSE(has(answer.body(), MEMBER_TOKEN));
  }
  EXPECT_EQ(fake.count(PlatformCall::door_sessions), 0u);
}

// The platform never answers, and run_past_limit takes the page beyond its time limit. An htmx GET
// of this page would normally be a 204, but the record is needed first, so the timeout decides the
// answer.
TEST_F(DoorPageTest, ASlowRegistryGivesTheSlowPanel) {
  fake.push(PlatformCall::machine_get, PlatformAnswer::no_answer());
  const net::Request request = http({.headers = {{"hx-request", "1"}}});
  const auto answer = run_past_limit(drawer::page(request_for({.module = "accounts", .path = "accounts"}, request)));
  EXPECT_EQ(answer.status(), 504);
  const auto slow = tessaline_ui_contract::PortError::slow();
  // Takes the expected words from PortError::slow, so a change of wording there needs no change
  // here.
  EXPECT_TRUE(has(answer.body(), slow.lines.agent)) << answer.body();
}

// A slug that is no plain organisation name gives the door_org_invalid
// panel, and only once the machine's record was read.
TEST_F(DoorPageTest, AnOrganisationThatIsNoPlainNameAsOneTable) {
  // A slug of 64 characters is refused for its length alone. It is a named string because the
  // table keeps a view of it while the loop runs.
  const std::string too_long(64, 'a');
  for (std::string_view org : {std::string_view(""),
                               std::string_view("-acme"),
                               std::string_view("acme-"),
                               std::string_view("Acme"),
                               std::string_view(too_long)}) {
    SCOPED_TRACE(org);
    // The counter runs on through the loop, so each case compares with the value taken just before
    // it.
    const std::size_t asked = fake.count(PlatformCall::machine_get);
    const auto answer = draw({.headers = {{"x-tessaline-pane", "1"}}, .org = org});
    EXPECT_EQ(answer.status(), 500);
    EXPECT_TRUE(
        has(answer.body(), "This " TESSALINE_WORD_APP_KIND " could not tell which organisation you are signed in to."));
    EXPECT_TRUE(has(answer.body(), "door_org_invalid; cause: the signed-in session's org slug is missing"))
        << answer.body();
    // Exactly one more read of the record shows the order: first the machine, then the slug. It
    // also shows that a bad slug does not lead to a second try.
    EXPECT_EQ(fake.count(PlatformCall::machine_get), asked + 1);
  }
  // A machine that is not found says so first.
  const auto missing = draw({.org = "", .machine = OUTSIDE_MAC});
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(fake.count(PlatformCall::door_sessions), 0u);
}

// The door refused the Sessions pane's list: the panel with the door's
// error, masked, and 426 when the door wants a newer machine.
TEST_F(DoorPageTest, DoorRefusalsOfTheListAsOneTable) {
  // The fake door repeats the member's token in the text for the person and in the technical text,
  // as a careless error message could, so that masking has to work on both.
  const std::string echo = std::string("seen ") + MEMBER_TOKEN;
  struct Case {
    std::uint16_t door_status;
    std::uint16_t status;
    std::string_view word;  // the panel's state word
  };
  // The page's status is not simply the door's. 403, 404, 426 and 504 are passed on, while 401 and
  // 429 become 403 and 500 becomes 503. The state word still tells door_signed_out, door_forbidden
  // and door_busy apart, though all three answer 403.
  const std::vector<Case> cases = {
      {401, 403, "door_signed_out"},
      {403, 403, "door_forbidden"},
      {404, 404, "door_not_found"},
      {426, 426, "door_too_old"},
      {429, 403, "door_busy"},
      {500, 503, "door_broken"},
      {504, 504, "door_late"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.door_status);
    // Cuts off the five characters of "door_": for "door_busy" the fake sends the code "busy", and
    // the panel has to put the prefix back.
    const std::string code(c.word.substr(5));
    fake.push(PlatformCall::door_sessions,
              PlatformAnswer::json(c.door_status, bodies::phone_error(code, "Door says " + echo, "agent " + echo)));
    const auto answer = pane();
    EXPECT_EQ(answer.status(), c.status);
    // The address in the cause has neither the port nor the organisation's prefix, although the
    // request itself carries the prefix. The text after the status is the door's own technical
    // line with the token replaced.
    EXPECT_TRUE(has(answer.body(),
                    std::string(c.word) + "; cause: GET 127.0.0.1/tessalines/_api/v1/" + MEMBER_MAC +
                        "/sessions answered HTTP " + std::to_string(c.door_status) + ": agent seen [redacted]; fix: "))
        << answer.body();
    EXPECT_FALSE(has(answer.body(), MEMBER_TOKEN));
    // A refusal is wrapped like the list, so the page script can put it in the same place.
    EXPECT_TRUE(has(answer.body(), "data-tessaline-pane")) << answer.body();
  }
  // Nothing failed is kept: each request asked the door.
  EXPECT_EQ(fake.count(PlatformCall::door_sessions), cases.size());
}

// The listing cache of the hosted core: a read started beside the machine
// list is awaited and reused; one for another organisation, or one that
// failed, is not shown, and the door is asked again.
TEST_F(DoorPageTest, TheSessionsPaneTakesTheReadStartedBeside) {
  // The model's rows have no session called "beside". The name in the drawn page therefore tells
  // which of the two answers was used.
  listing(PANE_OVERVIEW_ROWS);
  auto gate = fake.hold();
  // The answer is held back at the gate, which keeps the read beside unfinished for as long as the
  // test needs it.
  fake.push(PlatformCall::door_sessions,
            PlatformAnswer::held(gate, PlatformAnswer::json(200, bodies::sessions(R"([{"channel":"beside"}])", 1))));
  ASSERT_NE(core->read_sessions_beside(viewer, uuid(MEMBER_MAC)), nullptr);
  // Waits until the request has reached the fake, so the queued answer belongs to the read beside
  // and cannot be taken by the page.
  ASSERT_TRUE(eventually([&] { return fake.in_flight() == 1; }));
  const net::Request request = http({.headers = {{"x-tessaline-pane", "1"}}});
  // Started without waiting for the answer. The request is declared before it and lives until
  // pending.get() has returned.
  auto pending = start(drawer::page(request_for({.headers = {{"x-tessaline-pane", "1"}}}, request)));
  // The page waits for the read beside; it sends no read of its own.
  ASSERT_TRUE(eventually([&] { return fake.count(PlatformCall::machine_get) == 1; }));
  // A wait of zero only asks for the state at this moment: the page has not answered while the
  // gate is shut.
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  gate->release();
  const auto answer = pending.get();
  EXPECT_EQ(answer.status(), 200);
  EXPECT_TRUE(has(answer.body(), R"(<span class="overview__name">beside</span>)")) << answer.body();
  // One door call for the read beside and none for the page, which is what sharing the read means.
  EXPECT_EQ(fake.count(PlatformCall::door_sessions), 1u);
  // While the entry lives, the next pane reuses it.
  EXPECT_TRUE(has(pane().body(), R"(<span class="overview__name">beside</span>)"));
  EXPECT_EQ(fake.count(PlatformCall::door_sessions), 1u);
}

TEST_F(DoorPageTest, AReadBesideForAnotherOrganisationOrThatFailedIsNotShown) {
  listing(PANE_OVERVIEW_ROWS);
  // Made for another organisation's slug: the door is asked directly.
  clients::Viewer elsewhere = viewer;
  elsewhere.door_org = "globex";
  auto cell = core->read_sessions_beside(elsewhere, uuid(MEMBER_MAC));
  ASSERT_NE(cell, nullptr);
  // Waits for the read to finish before the pane is drawn, so the case is about a complete result
  // that is turned down and not one still under way.
  ASSERT_TRUE(eventually([&] { return cell->value().has_value(); }));
  auto answer = pane();
  EXPECT_EQ(answer.status(), 200);
  EXPECT_TRUE(has(answer.body(), R"(<span class="overview__name">docs</span>)"));
  // One call for the other organisation and one by the page itself.
  EXPECT_EQ(fake.count(PlatformCall::door_sessions), 2u);

  // A failed read beside: the page asks again and shows that outcome.
  clock->advance(11s);
  // Queued once, for the read beside. The page's own read after it gets the model's rows and
  // succeeds.
  fake.push(PlatformCall::door_sessions, PlatformAnswer::json(503, "{}"));
  cell = core->read_sessions_beside(viewer, uuid(MEMBER_MAC));
  ASSERT_NE(cell, nullptr);
  ASSERT_TRUE(eventually([&] { return cell->value().has_value(); }));
  // The value has two levels: the outer one says that the read is finished, the inner one whether
  // it brought a list.
  EXPECT_FALSE(cell->value()->has_value());
  answer = pane();
  EXPECT_EQ(answer.status(), 200);
  EXPECT_TRUE(has(answer.body(), R"(<span class="overview__name">docs</span>)"));
  // Two calls from the first half, one for the failed read and one by the page. A failure that was
  // kept and shown would leave the count at 3.
  EXPECT_EQ(fake.count(PlatformCall::door_sessions), 4u);
}

}  // namespace
}  // namespace door_page
