// The platform's apps in a headless pane: the Apps drawer's states and
// heights, a late answer into a closed drawer, and picks that go stale at
// each step, against a store whose cookie write completes when the test
// says.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "pane/agent.hpp"
#include "pane/morvane.hpp"
#include "pane/pane.hpp"
#include "pane/policy.hpp"
#include "platform/headless_shell.hpp"
#include "platform/pane_data.hpp"
#include "platform/window_buttons.hpp"
#include "platform_words/words.hpp"
#include "runtime/clock.hpp"

namespace {

using namespace tessaline_desktop;
using namespace tessaline_desktop::pane;

// The web host's side, played: answers are held until the test gives them.
class HeldApps final : public morvane::AppsSource {
 public:
  bool running() const override { return up; }
  std::optional<std::uint64_t> generation() const override { return gen; }
  // Keeps the callback instead of calling it, so the drawer stays in its loading state until a
  // test calls the held entry. The refusal or the tiles passed in then play the host's answer.
  void list(std::function<void(std::expected<std::vector<morvane::Tile>, morvane::Refusal>)> done) override {
    lists.push_back(std::move(done));
  }
  // The slug and the callback are pushed together, so asked[i] names the app that sessions[i]
  // answers for. An empty asked is how the refusal tests show that no request went out.
  void session(std::string slug, std::function<void(std::expected<morvane::Grant, morvane::Refusal>)> done) override {
    asked.push_back(slug);
    sessions.push_back(std::move(done));
  }

  // The defaults describe a running host with a sign-in under generation 1, the same number
  // grant() uses by default, so an untouched rig lets a pick succeed.
  bool up = true;
  std::optional<std::uint64_t> gen = 1;
  std::vector<std::function<void(std::expected<std::vector<morvane::Tile>, morvane::Refusal>)>> lists;
  std::vector<std::string> asked;
  std::vector<std::function<void(std::expected<morvane::Grant, morvane::Refusal>)>> sessions;
};

// Builds a started pane around the held apps and the scripted store. The pane, the store hook and
// the apps hook are reached through free functions rather than through the rig, so rigs must live
// one after another: the destructor of one clears the hooks for any other still alive.
struct AppsRig {
  AppsRig() : shell(std::nullopt, "test") {
    shell.start([](platform::RunEvent&) {});
    platform::WindowSpec main;
    main.label = "main";
    main.title = "Tessaline";
    main.inner = {1000, 800};
    EXPECT_TRUE(shell.create_window(main));
    // The labels are the ones init is given below as title bar and chat view, so both views exist
    // before the pane starts. They share one rectangle because no test here looks at where they
    // sit.
    for (const char* label : {"title-bar", "main"}) {
      platform::WebViewSpec spec;
      spec.label = label;
      spec.url = "http://127.0.0.1:4321/";
      EXPECT_TRUE(shell.add_web_view("main", spec, platform::Rect{0, 0, 1000, 400}));
    }
    EXPECT_TRUE(init(shell,
                     buttons,
                     Start{.window = "main",
                           .chat_view = "main",
                           .title_bar = "title-bar",
                           .port = 4321,
                           .config_dir = std::nullopt,
                           .agent = agent,
                           .checks = nullptr}));
    // Runs before the two hooks are set, so this rig's store and apps are attached to state
    // already reset from an earlier test.
    morvane::reset();
    morvane::use_store(&store);
    morvane::use_apps(apps);
    // A pick comes from the bar's drawer: the bar is there.
    ensure_bar(shell);
  }
  // The store was handed over as a plain pointer to a member. Members are destroyed after this
  // body, so unhooking here means the pointer is gone before the store is.
  ~AppsRig() {
    morvane::use_apps(nullptr);
    morvane::use_store(nullptr);
    morvane::reset();
    drop();
  }
  // The drawer states the bar was told, in order.
  std::vector<std::string> drawer() const {
    // Stays empty when the bar has no view. Otherwise each matching script loses its fixed head
    // and its closing parenthesis: a script ending in "paneBar.apps(null)" gives "null", which is
    // what a closed drawer looks like in these tests.
    std::vector<std::string> out;
    const auto* bar = shell.view("pane-bar");
    if (bar == nullptr) return out;
    const std::string head = "window.paneBar && paneBar.apps && paneBar.apps(";
    for (const auto& script : bar->scripts) {
      if (script.starts_with(head)) out.push_back(script.substr(head.size(), script.size() - head.size() - 1));
    }
    return out;
  }
  // A grant for the "crm" app on the acme host under the platform's domain. Passing a generation
  // other than the one in HeldApps makes it a grant from another sign-in.
  morvane::Grant grant(std::uint64_t generation = 1) const {
    const std::string host = "acme." + std::string(policy::platform_domain());
    return morvane::Grant{.cookie_name = "__Host-wq8_session_acme",
                          .cookie_value = "tok",
                          .host = host,
                          .open = *web_text::web_url::parse("https://" + host + "/crm/"),
                          .generation = generation};
  }
  // Plays an agent starting to drive. It works because the pane was started with this same shared
  // agent object, so moving its window here is seen by the next step of a pick.
  void drive() { agent->window.move_to(std::chrono::seconds(60)); }

  platform::HeadlessShell shell;
  platform::HeadlessWindowButtons buttons;
  // Filled in by its initializer before the constructor body runs, which is why init can already
  // be given it there.
  std::shared_ptr<agent::Agent> agent =
      std::make_shared<agent::Agent>(std::make_shared<runtime::SystemClock>(), std::string(policy::platform_domain()));
  std::shared_ptr<HeldApps> apps = std::make_shared<HeldApps>();
  // Logs a cookie operation when it is asked for but leaves it pending until complete(), which
  // gives the tests a gap between a write and its completion.
  platform::ScriptedPaneData store;
};

TEST(AppsDrawer, LookupStatesHeightsAndALateAnswer) {
  const std::string d(policy::platform_domain());
  struct Case {
    std::string name;
    bool up;
    // Empty when the host is not running: the drawer then gets its refusal with no list request to
    // answer.
    std::optional<std::expected<std::vector<morvane::Tile>, morvane::Refusal>> answer;
    bool closed_first;
    std::vector<std::string> drawer;
  };
  auto tiles = [](std::size_t n) {
    std::vector<morvane::Tile> out;
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(morvane::Tile{.slug = "s" + std::to_string(i),
                                  .label = "App " + std::to_string(i),
                                  .address = "https://acme.example/crm/"});
    }
    return out;
  };
  const std::string loading = R"({"height":122,"loading":true})";
  const std::vector<Case> cases = {
      {"before the host runs",
       false,
       std::nullopt,
       false,
       {loading,
        R"({"code":"pane_not_ready","detail":"the app's own server is not running yet","height":202,"said":"Tessaline is still starting. Open Apps again in a moment."})"}},
      {"signed out",
       true,
       std::unexpected(morvane::Refusal{"pane_signed_out", "no sign-in"}),
       false,
       {loading,
        R"({"code":"pane_signed_out","detail":"no sign-in","height":202,"said":"Sign in to Tessaline first. Your apps show here once you are signed in."})"}},
      {"two apps",
       true,
       tiles(2),
       false,
       {loading,
        R"({"height":162,"tiles":[{"at":"acme.example/crm","label":"App 0","slug":"s0"},{"at":"acme.example/crm","label":"App 1","slug":"s1"}]})"}},
      {"no app on the org's address",
       true,
       tiles(0),
       false,
       {loading,
        R"({"code":"pane_no_tiles","detail":"GET /v1/launchpad/apps listed no tile on https://{org}.)" + d +
            R"(/","height":202,"said":"Your organisation has no apps on its own address yet."})"}},
      {"closed before the answer", true, tiles(2), true, {loading, "null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppsRig rig;
    rig.apps->up = c.up;
    // The tile list lives outside the rig, so the count is read here instead of being taken as
    // zero.
    const auto tiles_before = morvane::tiles().size();
    morvane::show_apps(rig.shell);
    if (c.closed_first) morvane::close_apps();
    // Without an answer nothing is drained, so in the first case both the loading state and the
    // refusal must reach the bar within show_apps itself.
    if (c.answer) {
      ASSERT_EQ(rig.apps->lists.size(), 1U);
      rig.apps->lists.front()(*c.answer);
      // Calling the held callback is not enough: the drawer is told in a step queued on the shell,
      // which runs here.
      rig.shell.drain();
    }
    EXPECT_EQ(rig.drawer(), c.drawer);
    if (c.closed_first) {
      EXPECT_EQ(morvane::tiles().size(), tiles_before);  // the list keeps its last value
    }
  }
  // Nine apps fill the drawer to its most.
  AppsRig rig;
  morvane::show_apps(rig.shell);
  rig.apps->lists.front()(tiles(9));
  rig.shell.drain();
  EXPECT_TRUE(rig.drawer().back().starts_with(R"({"height":360,)")) << rig.drawer().back();
  // A close while closed does not touch the bar.
  morvane::close_apps();
  // Counted after the first close, which may itself tell the bar "null". Only the second close has
  // to leave the count unchanged.
  const auto told = rig.drawer().size();
  morvane::close_apps();
  EXPECT_EQ(rig.drawer().size(), told);
}

// Follows one pick through its gates: request, grant, cookie write, completion, page. Each drain
// runs the step queued by the one before it.
TEST(AppsPick, APickWritesExactlyTheGrantsCookieThenOpensTheApp) {
  pane_test::LogCapture logs;
  AppsRig rig;
  morvane::open_app(rig.shell, "crm");
  ASSERT_EQ(rig.apps->asked, (std::vector<std::string>{"crm"}));
  rig.apps->sessions.front()(rig.grant());
  rig.shell.drain();
  // At this point the write has been asked for and not completed.
  ASSERT_EQ(rig.store.log, (std::vector<std::string>{"add-cookie __Host-wq8_session_acme"}));
  ASSERT_TRUE(rig.store.complete());
  rig.shell.drain();
  ASSERT_EQ(rig.store.held_cookies.size(), 1U);
  const auto& c = rig.store.held_cookies.front();
  EXPECT_EQ(c.domain, rig.grant().host);
  // Browsers accept a "__Host-" name only with the secure flag and the path "/". No expiry makes
  // it a session cookie.
  EXPECT_TRUE(c.secure && c.http_only && !c.expires && c.same_site == platform::SameSite::lax && c.path == "/");
  EXPECT_TRUE(morvane::QUEUE.clean());
  ASSERT_FALSE(rig.drawer().empty());
  EXPECT_EQ(rig.drawer().back(), "null");
  const auto* page = rig.shell.view(page_label(1));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->url, rig.grant().open.href());
}

// Makes a pick stale at one point per case and checks the store log, the cookies left and the log
// line. Before the write, nothing may reach the store; after it, the cookie must be deleted again.
TEST(AppsPick, StalePicksAtEachStep) {
  struct Case {
    std::string name;
    std::string when;  // where the pick goes stale
    std::vector<std::string> store_log;
    std::size_t cookies_left;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"a newer pick while the request is out",
       "request",
       {},
       0,
       "info a pane sign-in answered after the app's sign-in changed, a newer pick, or an agent driving the pane was "
       "dropped; nothing was written"},
      {"an agent starts while the request is out",
       "request-agent",
       {},
       0,
       "info a pane sign-in answered after the app's sign-in changed, a newer pick, or an agent driving the pane was "
       "dropped; nothing was written"},
      {"an agent starts while the request is out; the answer lands while the pane is lent",
       "request-agent-lent",
       {},
       0,
       "info a pane sign-in answered after the app's sign-in changed, a newer pick, or an agent driving the pane was "
       "dropped; nothing was written"},
      {"the sign-in changed before the answer",
       "generation",
       {},
       0,
       "info a pane sign-in answered after the app's sign-in changed, a newer pick, or an agent driving the pane was "
       "dropped; nothing was written"},
      {"the grant was made under another sign-in than the pick's",
       "grant-generation",
       {},
       0,
       "info a pane sign-in answered after the app's sign-in changed, a newer pick, or an agent driving the pane was "
       "dropped; nothing was written"},
      {"an agent starts between the write and its completion",
       "write",
       {"add-cookie __Host-wq8_session_acme", "delete-cookie __Host-wq8_session_acme"},
       0,
       "info the pick stopped being current while the pane's cookie was written; it is deleted before anything else "
       "runs, and nothing opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pane_test::LogCapture logs;
    AppsRig rig;
    morvane::open_app(rig.shell, "crm");
    ASSERT_EQ(rig.apps->sessions.size(), 1U);
    // Moves the shared pick number on, as a newer pick would, without sending a second request
    // that would add to the held sessions.
    if (c.when == "request") ++morvane::PICK;
    if (c.when.starts_with("request-agent")) rig.drive();
    // The current sign-in becomes 2 while the grant still says 1. The "grant-generation" case is
    // the mirror image: the sign-in stays 1 and the grant says 2. Either mismatch must drop the
    // answer.
    if (c.when == "generation") rig.apps->gen = 2;
    bool later_job = false;
    rig.apps->sessions.front()(rig.grant(c.when == "grant-generation" ? 2 : 1));
    if (c.when == "request-agent-lent") {
      // The answer's step runs while another step holds the pane.
      EXPECT_TRUE(with([&](Pane&) { rig.shell.drain(); }));
    }
    rig.shell.drain();
    if (c.when == "write") {
      // Another job waits behind the write: the deletion goes first.
      morvane::enqueue([&] { later_job = true; });
      // The agent starts after the write was sent and before it completes. The first complete()
      // ends the write, and the drain then queues the deletion ahead of the waiting job. The
      // second complete() ends the deletion, and only then may that job run.
      rig.drive();
      ASSERT_TRUE(rig.store.complete());
      rig.shell.drain();
      EXPECT_FALSE(later_job);
      ASSERT_TRUE(rig.store.complete());
      rig.shell.drain();
      EXPECT_TRUE(later_job);
    }
    EXPECT_EQ(rig.store.log, c.store_log);
    EXPECT_EQ(rig.store.held_cookies.size(), c.cookies_left);
    auto lines = logs.lines();
    // The whole line has to match, including its leading "info" level.
    EXPECT_NE(std::ranges::find(lines, c.line), lines.end()) << logs.text();
    // Nothing opened in the tab made for the pick.
    const auto* page = rig.shell.view(page_label(1));
    // A missing page and a blank one are both accepted, since either way the app's address was not
    // loaded.
    if (page != nullptr) {
      EXPECT_EQ(page->url, "about:blank");
    }
  }
}

TEST(AppsPick, RefusalsBeforeAnyRequest) {
  {
    AppsRig rig;
    // running() still says true here, so the missing generation alone must be enough to refuse the
    // pick.
    rig.apps->gen.reset();
    morvane::open_app(rig.shell, "crm");
    EXPECT_TRUE(rig.apps->asked.empty());
    ASSERT_FALSE(rig.drawer().empty());
    EXPECT_EQ(
        rig.drawer().back(),
        R"({"code":"pane_not_ready","detail":"the app's own server is not running yet","height":202,"said":"Morvane did not open that app. Try again in a minute, or open it in your browser."})");
  }
  {
    // Eight used tabs: no room for the app.
    AppsRig rig;
    (void)with([](Pane& p) {
      // Eight adds just fit the limit, so each returns an id through which the tab can be marked
      // used. The pick would need a ninth.
      for (int i = 0; i < 8; ++i) {
        auto id = p.tabs.add(std::nullopt, std::nullopt, false);
        p.tabs.find(*id)->used = true;
      }
    });
    morvane::open_app(rig.shell, "crm");
    EXPECT_TRUE(rig.apps->asked.empty());
    ASSERT_FALSE(rig.drawer().empty());
    // The shortcut key's name is joined in at compile time between two raw strings, so the
    // sentence reads "(", the key, then "W)".
    EXPECT_EQ(
        rig.drawer().back(),
        R"({"code":"pane_tab_limit","detail":"8 tabs are open, the most the browser pane holds","height":202,"said":"that app did not open. This browser holds 8 tabs at most. Close one ()" TESSALINE_WORD_SHORTCUT_KEY
        R"(W), then try again."})");
  }
}

// A platform that cannot be reached: the person is asked to check this
// computer's connection, in this system's word for it.
TEST(AppsSentences, AnUnreachablePlatformNamesThisComputer) {
  EXPECT_EQ(morvane::list_sentence("pane_unreachable"),
            "Morvane did not list your apps. Check " TESSALINE_WORD_THIS_COMPUTER
            "\u2019s connection, then open Apps again.");
  EXPECT_EQ(morvane::open_sentence("pane_unreachable", "CRM"),
            "Morvane did not open CRM. Check " TESSALINE_WORD_THIS_COMPUTER
            "\u2019s connection, then pick it from Apps again.");
#if !defined(__APPLE__)
  // The expected texts above are built from the same word macro, so they would still match if it
  // named a Mac on another system. Searching for the literal word catches that.
  EXPECT_EQ(morvane::list_sentence("pane_unreachable").find("Mac"), std::string::npos);
  EXPECT_EQ(morvane::open_sentence("pane_unreachable", "CRM").find("Mac"), std::string::npos);
#endif
}

TEST(TabPages, APageWaitsForTheStoreQueueToRunDry) {
  struct Case {
    std::string name;
    int jobs;  // store jobs running or waiting when the page is asked for
  };
  for (const auto& c : std::vector<Case>{{"queue clean", 0}, {"one job runs", 1}, {"one runs and one waits", 2}}) {
    SCOPED_TRACE(c.name);
    AppsRig rig;
    // with() wraps the callback's result in an optional of its own. value_or folds the two layers,
    // so a missing pane and a refused tab both end as an empty value.
    const auto tab = with([](Pane& p) -> std::optional<std::uint64_t> {
                       auto added = p.tabs.add(std::nullopt, std::nullopt, false);
                       return added ? std::optional(*added) : std::nullopt;
                     }).value_or(std::nullopt);
    ASSERT_TRUE(tab);
    // An empty job keeps the queue occupied until finish() is called, so the first one runs and a
    // second one waits behind it.
    for (int i = 0; i < c.jobs; ++i) morvane::enqueue([] {});
    make_page(rig.shell, *tab, *web_text::web_url::parse("https://example.org/"));
    // With two jobs, the page must be missing before each finish() and appear after the second
    // drain. With none, the loop is skipped and make_page must have made the page at once.
    for (int i = 0; i < c.jobs; ++i) {
      EXPECT_EQ(rig.shell.view(page_label(*tab)), nullptr) << "jobs left " << c.jobs - i;
      morvane::finish();
      rig.shell.drain();
    }
    const auto* page = rig.shell.view(page_label(*tab));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->url, "https://example.org/");
  }
}

// A page held back by the store queue is made when the queue runs dry only
// for a tab that is still there and has no page by then: one page however
// often it was asked for, none for a tab closed meanwhile.
TEST(TabPages, AHeldBackPageIsMadeOnceAndNotForAClosedTab) {
  struct Case {
    std::string name;
    int asked;
    bool closed;
    bool made;
  };
  for (const auto& c : std::vector<Case>{{"asked twice", 2, false, true}, {"tab closed", 1, true, false}}) {
    SCOPED_TRACE(c.name);
    pane_test::LogCapture logs;
    AppsRig rig;
    const auto tab = with([](Pane& p) -> std::optional<std::uint64_t> {
                       auto added = p.tabs.add(std::nullopt, std::nullopt, false);
                       return added ? std::optional(*added) : std::nullopt;
                     }).value_or(std::nullopt);
    ASSERT_TRUE(tab);
    morvane::enqueue([] {});
    for (int i = 0; i < c.asked; ++i) make_page(rig.shell, *tab, *web_text::web_url::parse("https://example.org/"));
    // The tab goes away after the page was asked for and before the queue runs dry, so the check
    // for a living tab has to happen when the page is made.
    if (c.closed) with([&](Pane& p) { (void)p.tabs.remove(*tab); });
    morvane::finish();
    rig.shell.drain();
    EXPECT_EQ(rig.shell.view(page_label(*tab)) != nullptr, c.made);
    // One view under the label does not show that only one attempt was made. A second attempt that
    // failed would leave the view in place, and the log is where it would show.
    EXPECT_EQ(logs.text().find("could not make the page"), std::string::npos) << logs.text();
  }
}

}  // namespace
