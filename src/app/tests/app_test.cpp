/*
 * Drives the desktop application's set-up, chat view, menu, quit and logging against a headless
 * shell and a scripted host, with no real window or server. A test builds the application from
 * services it controls, starts the shell, feeds it page, window, menu or quit events, then reads
 * what the shell, the host and the captured log recorded. Work the application posts to the main
 * thread waits until `drain` runs it, so a check before a `drain` sees the state before that work
 * and a check after it sees the result. The clearing of the pane's data and the quit timer are
 * held as plain callbacks, which lets a test finish them in either order, or late, without
 * waiting.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "app_context_support.hpp"

#include "pane/driving.hpp"
#include "platform/headless_shell.hpp"
#include "platform/pane_store.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_desktop/app.hpp"
#include "tessaline_desktop/logging.hpp"
#include "tessaline_desktop/menu.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace tessaline_desktop;
using platform::Decision;
using platform::HeadlessShell;
using platform::RunEvent;

using app_tests::context;

// Stands in for the web host: it opens no socket, answers `serve` with a fixed port and an entry
// the test may change, and records each other call so a test can count it. The hook given to
// `on_sign_in_change` and the driver given to `lend_pane` are kept, because tests call them
// directly.
class FakeHost final : public DesktopHost {
 public:
  std::expected<HostStarted, std::string> serve() override {
    // Counted before the refusal, so a refused attempt still shows in `serves`.
    ++serves;
    if (refuse) return std::unexpected(std::string("no port can be bound"));
    return HostStarted{.port = 4321, .entry = entry, .stand_in = {}};
  }
  void follow_page(std::string_view url) override { followed.emplace_back(url); }
  void stop() override { ++stops; }
  void end_loan() override { ++loans_ended; }
  void on_sign_in_change(std::function<void(std::uint64_t)> hook) override { sign_in_changed = std::move(hook); }
  void lend_pane(std::shared_ptr<pane::agent::Driver> driver) override { lent = std::move(driver); }

  // Its port has to agree with the 4321 that `serve` reports; the chat view opens on this address
  // and the base address checked in the tests is its origin.
  std::string entry = "http://127.0.0.1:4321/_desktop/enter?k=abc";
  // Set before the shell starts, since set-up is what calls `serve`.
  bool refuse = false;
  int serves = 0;
  int stops = 0;
  int loans_ended = 0;
  std::function<void(std::uint64_t)> sign_in_changed;
  std::vector<std::string> followed;
  std::shared_ptr<pane::agent::Driver> lent;
};

// Ties one application to a headless shell and a `FakeHost`, with services that record instead of
// act. The application holds references to the shell and the host, so `app` is declared after both
// and is destroyed before them. The services capture `this`, so a harness must stay where it was
// built.
struct Harness {
  explicit Harness(bool can_clear = true, std::optional<std::filesystem::path> home = std::nullopt,
                   const std::function<void(AppServices&)>& more = {})
      : shell(std::move(home), std::string(APP_ID)) {
    AppServices services;
    // With `clear_at_once` true the clearing completes inside the call; with false the completion
    // is parked in `pending_clear` and the test decides when, or whether, it comes.
    services.clear_pane_store = [this](std::function<void()> done) {
      ++clearings;
      if (clear_at_once)
        done();
      else
        pending_clear = std::move(done);
    };
    // No time passes here: the delay is noted and the work runs only when a test calls `timer`.
    // There is one slot, so a later request replaces an earlier one.
    services.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
      timer_delay = delay;
      timer = std::move(work);
    };
    services.can_clear_before_quit = can_clear;
    services.on_ready = [this](const HostStarted& started) { ready_entry = started.entry; };
    // Runs after the defaults are filled in and before the application takes the services, so a
    // test can add to them or replace any of them.
    if (more) more(services);
    app = std::make_unique<App>(shell, context(), host, std::move(services));
  }
  bool start() {
    // `app` is looked up on each event, not copied, so the harness must still hold an application
    // whenever the shell delivers one; tests that reset it do so as their last step.
    return shell.start([this](RunEvent& event) { app->on_run_event(event); });
  }

  HeadlessShell shell;
  FakeHost host;
  std::unique_ptr<App> app;
  int clearings = 0;
  bool clear_at_once = true;
  std::function<void()> pending_clear;
  std::function<void()> timer;
  std::chrono::milliseconds timer_delay{0};
  std::string ready_entry;
};

// Follows one successful start from the host's answer to the finished window, then checks what
// each of the two views may do.
TEST(Setup, OpensTheMainWindowWithItsTitleBarAndChatViewOnTheEntry) {
  test_support::LogCapture logs;
  Harness h;
  ASSERT_TRUE(h.start());
  ASSERT_FALSE(h.app->setup_failure()) << *h.app->setup_failure();
  EXPECT_EQ(h.host.serves, 1);
  EXPECT_TRUE(h.app->serving());
  EXPECT_EQ(h.app->base_address(), "http://127.0.0.1:4321");
  // The ready callback receives the host's full entry, key included, while the base address above
  // is cut down to scheme, host and port.
  EXPECT_EQ(h.ready_entry, h.host.entry);

  const auto& window = h.shell.windows().at("main");
  EXPECT_EQ(window.spec.title, "Tessaline");
  EXPECT_EQ(window.spec.inner.width, 1280);
  EXPECT_EQ(window.spec.inner.height, 860);
  EXPECT_EQ(window.spec.min_inner.width, 720);
  EXPECT_EQ(window.spec.min_inner.height, 520);

  const auto* bar = h.shell.view("title-bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->url, "tessaline-shell://app/title-bar.html");
  EXPECT_EQ(bar->bounds.y, 0);
  EXPECT_EQ(bar->bounds.width, 1280);
  EXPECT_EQ(bar->bounds.height, 44);
  EXPECT_TRUE(h.shell.fetch_shell_page(bar->url).has_value());

  const auto* chat = h.shell.view("main");
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->url, h.host.entry);
  // The chat view begins where the 44 high title bar ends and takes the rest of the window: 860 -
  // 44 = 816.
  EXPECT_EQ(chat->bounds.y, 44);
  EXPECT_EQ(chat->bounds.height, 860 - 44);
  EXPECT_EQ(chat->spec.init_scripts,
            (std::vector<std::string>{std::string(LINK_SCRIPT), "window.morvaneMacApp = true;"}));
  EXPECT_TRUE(chat->focused);
  EXPECT_TRUE(h.shell.has_quit_hook());

  // The title bar calls its granted command; the chat view is refused. Its
  // page gets the bar's state once it has loaded.
  EXPECT_EQ(h.shell.page_calls("title-bar", "title_bar", R"({"action":"machines","x":10,"y":20})").value_or(""),
            "null");
  // The same command from the chat view has no value: the grant belongs to the calling view, not
  // to the command alone.
  EXPECT_FALSE(h.shell.page_calls("main", "title_bar", "null").has_value());
  h.shell.page_loads("title-bar", platform::PageLoad::finished, "tessaline-shell://app/title-bar.html");
  h.shell.drain();
  EXPECT_EQ(h.shell.view("title-bar")->scripts.back(),
            R"(window.titleBar && titleBar.show({"lead":16.0,"menu":false,"note":null,"text":"Tessaline"}))");

  auto lines = logs.lines();
  // The log line is matched whole, so the port is logged but the entry's key must not be added to
  // it.
  EXPECT_NE(std::ranges::find(lines, "info tessaline-web is serving this window on 127.0.0.1 port=4321"), lines.end())
      << logs.text();
  EXPECT_NE(std::ranges::find(lines, "info title bar ready lead=16"), lines.end()) << logs.text();
}

TEST(Setup, ResizingLaysTheViewsOutAgainAndFocusDimsTheTitle) {
  Harness h;
  ASSERT_TRUE(h.start());
  h.shell.resize("main", platform::Size{900, 600});
  EXPECT_EQ(h.shell.view("title-bar")->bounds.width, 900);
  EXPECT_EQ(h.shell.view("main")->bounds.height, 600 - 44);
  // The window is lower than the title bar, and 30 - 44 would be -14; the chat view's height has
  // to stop at 0.
  h.shell.resize("main", platform::Size{900, 30});
  EXPECT_EQ(h.shell.view("main")->bounds.height, 0);
  h.shell.window_event("main", platform::WindowEvent{.kind = platform::WindowEventKind::focused, .focused = false});
  // Losing focus reaches the bar as a script, so the last script run in its view is the one to
  // check.
  EXPECT_EQ(h.shell.view("title-bar")->scripts.back(), "window.titleBar && titleBar.active(false)");
}

TEST(Setup, AFailedStartEndsTheLoopWith101) {
  Harness h;
  h.host.refuse = true;
  // The result is not asserted because set-up is meant to fail; the exit code is read after the
  // posted work has run.
  h.start();
  h.shell.drain();
  EXPECT_EQ(h.shell.exited(), 101);
  EXPECT_EQ(h.app->setup_failure(), "no port can be bound");
  EXPECT_TRUE(h.shell.windows().empty());
  // A host that never served is not kept, so there is nothing to stop.
  EXPECT_EQ(h.host.stops, 0);

  Harness bad_entry;
  bad_entry.host.entry = "http://127.0.0.1:9/elsewhere";
  bad_entry.host.entry = "http://example.test/_desktop/enter?k=1";
  bad_entry.start();
  bad_entry.shell.drain();
  EXPECT_EQ(bad_entry.shell.exited(), 101);
}

// The browser pane starts once the chat view is in the window, with the
// views' labels and the host's port, and its failure fails set-up before
// the host is kept; the update loop starts once the host is kept.
TEST(Setup, ThePaneStartsBesideTheChatViewAndTheUpdateLoopOnceTheHostIsKept) {
  struct Case {
    const char* name;
    bool pane_refuses;
  };
  for (const Case& c : {Case{"the pane starts", false}, Case{"the pane refuses", true}}) {
    HeadlessShell shell(std::nullopt, std::string(APP_ID));
    FakeHost host;
    std::optional<PaneStart> pane_start;
    bool chat_view_there = false;
    int updates = 0;
    bool serving_at_updates = false;
    // The services are moved into the application before it exists, so the update callback reaches
    // it through this pointer, which is filled in right after construction and before the shell
    // starts.
    App* running = nullptr;
    AppServices services;
    services.start_pane = [&](const PaneStart& start) -> std::expected<void, std::string> {
      pane_start = start;
      // Looked up inside the callback, because only there does it show that both views existed at
      // the moment the pane was started.
      chat_view_there = shell.view("main") != nullptr && shell.view("title-bar") != nullptr;
      if (c.pane_refuses) return std::unexpected(std::string("the pane's data store could not be made"));
      return {};
    };
    services.start_updates = [&] {
      ++updates;
      serving_at_updates = running != nullptr && running->serving();
    };
    App app(shell, context(), host, std::move(services));
    running = &app;
    shell.start([&app](RunEvent& event) { app.on_run_event(event); });
    shell.drain();

    ASSERT_TRUE(pane_start) << c.name;
    EXPECT_EQ(pane_start->window, "main");
    EXPECT_EQ(pane_start->chat_view, "main");
    EXPECT_EQ(pane_start->title_bar, "title-bar");
    EXPECT_EQ(pane_start->port, 4321);
    EXPECT_TRUE(chat_view_there) << c.name;
    if (c.pane_refuses) {
      // The pane's own error text becomes the set-up failure unchanged, and the exit code is the
      // same 101 as for a host that cannot serve.
      EXPECT_EQ(app.setup_failure(), "the pane's data store could not be made");
      EXPECT_EQ(shell.exited(), 101);
      EXPECT_FALSE(app.serving());
      EXPECT_EQ(updates, 0);
    } else {
      EXPECT_FALSE(app.setup_failure()) << *app.setup_failure();
      EXPECT_EQ(updates, 1);
      EXPECT_TRUE(serving_at_updates);
    }
  }
}

// The app's own pane starts its network guard at set-up and routes the
// pane's store through it; without a store it starts none.
TEST(Setup, TheOwnPaneRoutesItsStoreThroughItsGuard) {
  // The executor is given in both rounds, so the store alone decides whether the guard is started
  // and the route set.
  for (const bool with_store : {true, false}) {
    test_support::LogCapture logs;
    // Declared before the harness so that it outlives the application whose work runs on it.
    runtime::Runtime rt{1};
    platform::HeadlessPaneStore store;
    Harness h(true, std::nullopt, [&](AppServices& services) {
      services.executor = rt.executor();
      if (with_store) services.pane_store = &store;
    });
    ASSERT_TRUE(h.start());
    ASSERT_FALSE(h.app->setup_failure()) << *h.app->setup_failure();
    const bool routed =
        logs.text().find("info the browser pane's connections go through its own proxy") != std::string::npos;
    EXPECT_EQ(routed, with_store);
    EXPECT_EQ(store.route().has_value(), with_store);
    // WebRTC is switched off together with the routing, so a store without a route is left as it
    // was.
    EXPECT_EQ(store.webrtc_off(), with_store);
    if (with_store) {
      EXPECT_EQ(store.route()->host, "127.0.0.1");
      // The port is picked at run time, so the test can only ask that a real one was filled in,
      // not which.
      EXPECT_NE(store.route()->port, 0);
      // With failover allowed, a connection could go round the guard when the proxy does not
      // answer.
      EXPECT_FALSE(store.route()->failover_allowed);
    }
    h.app.reset();
  }
}

// An agent's step answered "Always allow" runs on the runtime; the pane the
// host borrows has the Settings window read its sites again, on the main
// thread.
TEST(Setup, TheLentPaneRefreshesTheSettingsWindowAfterAnAlwaysAllow) {
  runtime::Runtime rt{1};
  int refreshes = 0;
  bool on_main = false;
  // The inner callback uses `h` while `h` is still being built; that works because it is only
  // stored now and first runs after the harness is complete.
  Harness h(true, std::nullopt, [&](AppServices& services) {
    services.executor = rt.executor();
    services.settings_window.refresh = [&] {
      ++refreshes;
      on_main = h.shell.on_main_thread();
    };
  });
  ASSERT_TRUE(h.start());
  ASSERT_FALSE(h.app->setup_failure()) << *h.app->setup_failure();
  ASSERT_NE(h.host.lent, nullptr);
  ASSERT_TRUE(h.host.lent->refresh_settings);
  // A separate thread takes the place of the runtime. Joining it before the check means
  // `refreshes` is read with no other thread running, so 0 shows that the call was posted and not
  // run in place.
  std::thread([&] { h.host.lent->refresh_settings(); }).join();
  EXPECT_EQ(refreshes, 0);  // nothing until the main thread runs it
  h.shell.drain();
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(on_main);
  h.app.reset();
}

// Sends the chat view every sort of address and checks both the answer and what left the window. A
// denied navigation is not always a dropped one: an https address of another site is refused in
// the view and opened outside.
TEST(ChatView, LinksToOtherSitesLeaveTheWindow) {
  Harness h;
  ASSERT_TRUE(h.start());
  // Same scheme, host and port as the base address, so the chat view goes there itself; the view's
  // address further down shows that this is the only navigation that took effect.
  EXPECT_EQ(h.shell.page_navigates("main", "http://127.0.0.1:4321/tessalines/m/1/sessions"), Decision::allow);
  EXPECT_EQ(
      h.shell.page_navigates("main", "tessaline-desktop://open?in=outside&url=https%3A%2F%2Fdocs.example%2Fa%3Fb%3D1"),
      Decision::deny);
  EXPECT_EQ(h.shell.page_navigates("main", "tessaline-desktop://open?in=pane&url=https%3A%2F%2Fsite.example%2F"),
            Decision::deny);
  // Not http or https: never opened.
  EXPECT_EQ(h.shell.page_navigates("main", "tessaline-desktop://open?in=outside&url=file%3A%2F%2F%2Fetc%2Fpasswd"),
            Decision::deny);
  EXPECT_EQ(h.shell.page_navigates("main", "https://other.example/"), Decision::deny);
  // Plain http of another origin is refused and opens nothing.
  EXPECT_EQ(h.shell.page_navigates("main", "http://127.0.0.1:4322/"), Decision::deny);
  // A new window is never made in the shell; its address takes the same way out as a link to
  // another site.
  EXPECT_EQ(h.shell.page_opens_window("main", "https://popup.example/"), Decision::deny);
  // The link meant for the pane goes to the pane in a later turn: a tab's
  // page opens on it, and nothing more leaves the window.
  EXPECT_EQ(h.shell.view("pane-page-1"), nullptr);
  h.shell.drain();
  // The list is compared whole and in order, so it also proves that the file address, the plain
  // http address and the link for the pane were not opened outside.
  EXPECT_EQ(
      h.shell.opened_outside(),
      (std::vector<std::string>{"https://docs.example/a?b=1", "https://other.example/", "https://popup.example/"}));
  ASSERT_NE(h.shell.view("pane-page-1"), nullptr);
  EXPECT_EQ(h.shell.view("pane-page-1")->url, "https://site.example/");
  EXPECT_EQ(h.shell.view("main")->url, "http://127.0.0.1:4321/tessalines/m/1/sessions");
  // The page's origin is the host's in both requests, so only the kind of capture decides: the
  // microphone is granted and the camera is not.
  EXPECT_EQ(h.shell.page_asks_capture(
                {.view = "main", .origin = "http://127.0.0.1:4321/a", .kind = platform::CaptureKind::microphone}),
            Decision::allow);
  EXPECT_EQ(h.shell.page_asks_capture(
                {.view = "main", .origin = "http://127.0.0.1:4321/a", .kind = platform::CaptureKind::camera}),
            Decision::deny);

  h.shell.page_loads("main", platform::PageLoad::started, "http://127.0.0.1:4321/a");
  h.shell.page_loads("main", platform::PageLoad::finished, "http://127.0.0.1:4321/a?k=1");
  // The two load events leave a single entry, and it is the path alone: neither the origin nor the
  // `?k=1` reaches the host.
  EXPECT_EQ(h.host.followed, std::vector<std::string>{"/a"});
}

// Flattens one level of a menu for comparison, with separators written as `---`; children are not
// visited, so a submenu is passed in separately.
std::vector<std::string> menu_titles(const std::vector<platform::MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.separator ? "---" : item.title);
  return out;
}

// The menu is built on the shell's own default menu, and an item whose part
// is not in this build (no Settings window, no updater, no browser pane) is
// shown disabled and cannot be chosen: never an item that silently does
// nothing.
TEST(Setup, TheMenuShowsItemsWithoutTheirPartDisabled) {
  for (const bool parts : {false, true}) {
    SCOPED_TRACE(parts ? "with the parts" : "without them");
    int settings_opened = 0;
    int checks = 0;
    Harness h(true, std::nullopt, [&](AppServices& services) {
      // Leaving here keeps the callbacks empty, and an empty callback is how the application
      // learns that a part is absent.
      if (!parts) return;
      services.settings_window.open = [&] { ++settings_opened; };
      services.check_for_updates = [&] { ++checks; };
    });
    // Must be set before the start, because set-up builds the application's menu on top of it.
    h.shell.menu_base = platform::header_bar_menu("Tessaline");
    ASSERT_TRUE(h.start());
    const auto& menu = h.shell.menu();
    ASSERT_EQ(menu_titles(menu), (std::vector<std::string>{"Tessaline", "View"}));
    EXPECT_EQ(
        menu_titles(menu[0].children),
        (std::vector<std::string>{
            "About Tessaline", "Check for Updates…", "---", "Sign Out…", "Settings…", "---", "---", "Quit Tessaline"}));
    // `find_item` is given the whole menu and finds items by id inside the submenus, so these
    // checks do not depend on titles or positions.
    EXPECT_EQ(find_item(menu, "open-settings")->enabled, parts);
    EXPECT_EQ(find_item(menu, "check-for-updates")->enabled, parts);
    // The browser pane is the window's own in either build.
    EXPECT_TRUE(find_item(menu, "toggle-browser")->enabled);
    EXPECT_TRUE(find_item(menu, "browser-window")->enabled);
    // Clicked in both rounds: the counts stay 0 without the parts, which shows that a disabled
    // item cannot be chosen.
    h.shell.click_menu("open-settings");
    h.shell.click_menu("check-for-updates");
    EXPECT_EQ(settings_opened, parts ? 1 : 0);
    EXPECT_EQ(checks, parts ? 1 : 0);
  }
}

TEST(Setup, TheMenuTheSignInHookAndTheLoanFollowTheRunningHost) {
  test_support::LogCapture logs;
  Harness h;
  h.app->end_agent_loan();  // before the host runs: nothing
  EXPECT_EQ(h.host.loans_ended, 0);
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.host.sign_in_changed);

  // The menu is the default one with the application's items; Sign Out…
  // follows the chat's place.
  const auto* sign_out = find_item(h.shell.menu(), "sign-out");
  // The pointer is kept across the page load below, so the item has to change in place; rebuilding
  // the menu would leave it pointing at nothing.
  ASSERT_NE(sign_out, nullptr);
  EXPECT_FALSE(sign_out->enabled);
  h.shell.page_loads("main", platform::PageLoad::finished, "http://127.0.0.1:4321/tessalines/");
  EXPECT_TRUE(sign_out->enabled);
  // The item moves the chat view itself: until now it stood on the entry address.
  h.shell.click_menu("all-machines");
  EXPECT_EQ(h.shell.view("main")->url, "http://127.0.0.1:4321/tessalines/");

  // A change of the sign-in ends the loan on the main thread.
  h.host.sign_in_changed(4);
  EXPECT_EQ(h.host.loans_ended, 0);
  h.shell.drain();
  EXPECT_EQ(h.host.loans_ended, 1);

  h.shell.close_windows();
  h.shell.drain();
  ASSERT_EQ(h.shell.exited(), 0);
  // After the host was taken out at exit: nothing to end, and nothing to post to.
  h.app->end_agent_loan();
  // The host may still fire its hook after the loop has ended. The post then fails, which is
  // logged as an error, and the count stays at 1.
  h.host.sign_in_changed(5);
  EXPECT_EQ(h.host.loans_ended, 1);
  EXPECT_EQ(logs.lines_of("tessaline_desktop").back(),
            "error could not reach the main thread to end the browser pane's Morvane sign-in error=\"the event loop is "
            "gone\"");
}

// Cookies are kept unless the file is an object whose `keep_cookies` is the boolean false. The
// string `"false"`, an array around the object, an empty file and broken JSON all read as on, so a
// damaged file never causes a clearing.
TEST(KeepCookies, OnUnlessTheFileSaysTheBooleanFalse) {
  // The process id keeps test runs that overlap from sharing a folder.
  auto folder = std::filesystem::temp_directory_path() / ("keep-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  struct Case {
    const char* text;
    bool keep;
  };
  for (auto [text, keep] : std::initializer_list<Case>{{R"({"keep_cookies":false})", false},
                                                       {R"({"keep_cookies":true})", true},
                                                       {R"({"keep_cookies":"false"})", true},
                                                       {R"([{"keep_cookies":false}])", true},
                                                       {"", true},
                                                       {"{broken", true},
                                                       {R"({"other":false})", true}}) {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before it is read back; truncating removes the previous case.
    std::ofstream(folder / "browser-settings.json", std::ios::trunc) << text;
    EXPECT_EQ(read_keep_cookies(folder), keep) << text;
  }
  std::filesystem::remove_all(folder);
  // The folder is gone by now: a missing file, like no folder at all, means on.
  EXPECT_TRUE(read_keep_cookies(folder));
  EXPECT_TRUE(read_keep_cookies(std::nullopt));
}

TEST(RunEvents, ClosingTheLastWindowWithKeepCookiesOnExitsAndStopsTheHostOnce) {
  Harness h;
  ASSERT_TRUE(h.start());
  h.shell.close_windows();
  h.shell.drain();
  EXPECT_EQ(h.shell.exited(), 0);
  EXPECT_EQ(h.clearings, 0);
  EXPECT_EQ(h.host.stops, 1);
  EXPECT_FALSE(h.app->serving());
  // A second exit event finds no running host.
  RunEvent exit;
  // Built by hand and handed straight to the application, because the shell has already exited and
  // sends no second event.
  exit.kind = platform::RunEventKind::exit;
  h.app->on_run_event(exit);
  EXPECT_EQ(h.host.stops, 1);
}

TEST(RunEvents, KeepCookiesOffHoldsTheExitUntilThePanesDataIsGone) {
  test_support::LogCapture logs;
  Harness h;
  h.clear_at_once = false;
  ASSERT_TRUE(h.start());
  // Changed after set-up, to show that the flag is read when the exit is requested and not fixed
  // at launch.
  h.app->flags().keep = false;
  h.shell.close_windows();
  h.shell.drain();
  // The exit request was held: the clearing has begun, its completion is still parked, and the
  // loop goes on.
  EXPECT_FALSE(h.shell.exited().has_value());
  EXPECT_EQ(h.clearings, 1);
  EXPECT_EQ(h.timer_delay, std::chrono::milliseconds(4000));
  EXPECT_EQ(logs.lines_of("tessaline_desktop::settings").back(),
            "info Keep cookies is off: the browser's cookies and site data go before Tessaline closes");

  // A second exit request without a code during the clearing goes ahead at once.
  h.pending_clear();
  h.shell.drain();
  EXPECT_EQ(h.shell.exited(), 0);
  EXPECT_EQ(h.host.stops, 1);
  // The timer's late finish does nothing more.
  h.timer();
  // The timer's callback is still held after the exit and may fire late, so it has to find the
  // quit already settled and leave it so.
  EXPECT_TRUE(h.app->flags().quit_cleared);
}

TEST(RunEvents, TheFourSecondLimitEndsAClearingThatNeverFinishes) {
  Harness h;
  h.clear_at_once = false;
  ASSERT_TRUE(h.start());
  h.app->flags().keep = false;
  h.shell.quit_from_keyboard();  // the quit hook puts it off
  h.shell.drain();
  EXPECT_FALSE(h.shell.exited().has_value());
  // Stops here if no timer was asked for, since calling an empty function would throw.
  ASSERT_TRUE(h.timer);
  // The clearing's completion is never called in this test, so the timer alone lets the quit
  // through.
  h.timer();
  h.shell.drain();
  EXPECT_EQ(h.shell.exited(), 0);
  EXPECT_EQ(h.clearings, 1);
}

// Keep cookies is off, which would normally hold the quit; with `can_clear_before_quit` false no
// clearing is begun and nothing delays the exit.
TEST(RunEvents, ASystemThatCannotClearExitsAtOnce) {
  Harness h(false);
  ASSERT_TRUE(h.start());
  h.app->flags().keep = false;
  h.shell.quit_from_keyboard();
  h.shell.drain();
  EXPECT_EQ(h.shell.exited(), 0);
  EXPECT_EQ(h.clearings, 0);
}

TEST(Logging, TheFixedFilter) {
  using log_text::Level;
  EXPECT_TRUE(log_filter_passes(Level::info, "tessaline_desktop"));
  EXPECT_FALSE(log_filter_passes(Level::debug, "tessaline_desktop"));
  // The `net` parts are held to warnings. The match is on whole name segments: `net` and
  // `net::server` are cut at info, while `network_guard` below passes although it starts with the
  // same letters.
  EXPECT_FALSE(log_filter_passes(Level::info, "net::server"));
  EXPECT_FALSE(log_filter_passes(Level::info, "net"));
  EXPECT_TRUE(log_filter_passes(Level::warn, "net::client"));
  EXPECT_TRUE(log_filter_passes(Level::warn, "webkit"));
  EXPECT_TRUE(log_filter_passes(Level::info, "network_guard"));
  // Takes the value of the `NO_COLOR` variable: unset or empty leaves colour on, and any text,
  // such as `1`, turns it off.
  EXPECT_TRUE(log_colour(nullptr));
  EXPECT_TRUE(log_colour(""));
  EXPECT_FALSE(log_colour("1"));
}

// A log file whose disk is full (the file is /dev/full): said once on
// standard error, where every line still goes, with the file's path and the
// system's reason.
TEST(Logging, AFullDiskIsSaidOnceOnStandardError) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("tessaline-log-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  // `/dev/full` opens normally and fails each write with "no space left", so the failure comes on
  // the first line logged and not when the log is installed.
  fs::create_symlink("/dev/full", folder / "tessaline.log");
  const fs::path captured = folder / "stderr.txt";
  // Kept because installing the log replaces the process-wide logger, which the other tests share.
  const auto before = spdlog::default_logger();
  // Empties what is already buffered, so that it goes to the real standard error and not into the
  // captured file.
  std::fflush(stderr);
  // Holds the real standard error open while descriptor 2 points at the file, so that it can be
  // put back.
  const int saved = ::dup(2);
  const int into = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(into, 0);
  ::dup2(into, 2);
  ::close(into);
  ::setenv("NO_COLOR", "1", 1);
  const auto opened = install_logging(folder);
  for (int i = 0; i < 3; ++i) log_text::warn("tessaline_desktop", "line " + std::to_string(i));
  spdlog::set_default_logger(before);
  // Flushed before descriptor 2 is switched back, or lines still buffered would miss the file.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  // Checked only now because a failed assertion returns at once, which would leave standard error
  // redirected for the tests that follow.
  ASSERT_EQ(opened, folder / "tessaline.log");

  std::ifstream in(captured);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  fs::remove_all(folder);
  // Three warnings and one notice. The notice comes straight after the first line, whose write
  // failed; the two later lines bring no second one.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with(" WARN tessaline_desktop: line 0")) << lines[0];
  EXPECT_NE(lines[1].find(" WARN tessaline_desktop: the log file cannot be written; cause: No space left on device; "
                          "fix: free space on its disk (or make it writable): the log goes on on standard error, and "
                          "into the file again once it can path=\"" +
                          (folder / "tessaline.log").string() + "\""),
            std::string::npos)
      << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" WARN tessaline_desktop: line 1")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with(" WARN tessaline_desktop: line 2")) << lines[3];
}

}  // namespace

namespace {

// The terminate road with Keep cookies off, step by step: what each request
// is answered, how many clearings ran, and whether the app has ended.
TEST(QuitClearing, TerminateRequestsWhileWaitingAndAfterTheQuit) {
  // One harness lives through all the steps, so each row depends on the state the rows before it
  // left behind.
  test_support::LogCapture logs;
  Harness h;
  h.clear_at_once = false;
  ASSERT_TRUE(h.start());
  h.app->flags().keep = false;

  struct Step {
    std::string what;         // "terminate", "exit", "cleared", "timer"
    // Read only for "terminate" rows, which must therefore set it.
    std::optional<bool> now;  // the terminate answer, where asked
    int clearings;
    bool ended;
  };
  const std::vector<Step> steps = {
      {"terminate", false, 1, false},
      // A second request while waiting: later, with no second clearing.
      {"terminate", false, 1, false},
      // The shell's own exit request while the terminate road clears is not held.
      {"exit", std::nullopt, 1, false},
      {"cleared", std::nullopt, 1, true},
      // After the quit went ahead: now.
      {"terminate", true, 1, true},
      // The late timer does nothing more.
      {"timer", std::nullopt, 1, true},
  };
  // Each step ends with a `drain`, because an allowed quit is posted; without it `ended` would be
  // compared too early.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.what == "terminate") {
      EXPECT_EQ(h.app->should_terminate(), *step.now);
    } else if (step.what == "exit") {
      // The event goes to the application only, not through the shell, so an exit that is not
      // prevented still does not end the loop in this step.
      RunEvent event;
      event.kind = platform::RunEventKind::exit_requested;
      h.app->on_run_event(event);
      EXPECT_FALSE(event.prevented());
    } else if (step.what == "cleared") {
      ASSERT_TRUE(h.pending_clear);
      h.pending_clear();
    } else if (step.what == "timer") {
      ASSERT_TRUE(h.timer);
      h.timer();
    }
    h.shell.drain();
    EXPECT_EQ(h.clearings, step.clearings);
    EXPECT_EQ(h.shell.exited().has_value(), step.ended);
  }
  EXPECT_EQ(h.timer_delay, std::chrono::milliseconds(4000));
  auto lines = logs.lines_of("tessaline_desktop::settings");
  // Counted rather than searched for, since a second terminate request must not announce the
  // clearing again. This text ends in "quits", where the road through a closed window says
  // "closes".
  EXPECT_EQ(std::ranges::count(
                lines, "info Keep cookies is off: the browser's cookies and site data go before Tessaline quits"),
            1);
  EXPECT_EQ(std::ranges::count(lines, "info Tessaline quits why=\"the browser's cookies and site data are cleared\""),
            1)
      << logs.text();
}

TEST(QuitClearing, TheDeadlineQuitsOnceAndSaysWhy) {
  test_support::LogCapture logs;
  Harness h;
  h.clear_at_once = false;
  ASSERT_TRUE(h.start());
  h.app->flags().keep = false;
  EXPECT_FALSE(h.app->should_terminate());
  // The deadline comes first here, while the clearing is still pending; the quit goes ahead
  // without it.
  h.timer();
  h.shell.drain();
  EXPECT_EQ(h.shell.exited(), 0);
  h.pending_clear();  // the late completion does nothing
  h.shell.drain();
  auto lines = logs.lines_of("tessaline_desktop::settings");
  // Matches on the start of the line, so a second quit line would be counted whichever reason it
  // gave.
  EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("info Tessaline quits"); }),
            1);
  // The reason has to be the deadline's: the late completion must not have the clearing reported
  // as finished.
  EXPECT_NE(std::ranges::find(lines,
                              "info Tessaline quits why=\"the browser's data did not finish clearing in time; the "
                              "next launch removes the rest\""),
            lines.end())
      << logs.text();
}

}  // namespace
