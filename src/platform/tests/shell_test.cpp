/*
 * Checks the shell's rules as plain functions, and the shell as a whole through `HeadlessShell`.
 * The first tests feed tables to the functions: whose page an address is, which view may call a
 * command, whose frame a navigation belongs to, what a run of load events reports, where folders
 * lie. The shell tests play both sides: they create windows and views and set handlers as an app
 * would, act as the page or the person, and read the state back. Exit requests are queued, so
 * their outcome is read after `run` or `drain`.
 */
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/headless_shell.hpp"
#include "platform/secret_items.hpp"

namespace {

using namespace tessaline_desktop::platform;

TEST(ShellPages, OnlyTheShellsOwnOriginCounts) {
  struct Case {
    const char* url;
    bool own;
  };
  for (auto [url, own] : std::initializer_list<Case>{
           {"tessaline-shell://app/title-bar.html", true},
           {"tessaline-shell://app/", true},
           {"tessaline-shell://app.evil/title-bar.html", false},
           {"tessaline-shell://app", false},
           {"tessaline-shell://other/title-bar.html", false},
           {"http://127.0.0.1:4000/title-bar.html", false},
           {"", false},
       }) {
    EXPECT_EQ(is_shell_page(url), own) << url;
  }
}

TEST(CommandCheck, NeedsTheCommandTheViewsLabelAndAShellPage) {
  // Each grant maps a command to the labels of the views that may call it. The refusals below
  // break one condition at a time: a label not listed for the command, a command with no grant, or
  // a page outside the shell's origin under a label that is listed.
  CommandGrants grants{{"title_bar", {"title-bar"}}, {"plugin:window|start_dragging", {"pane-bar", "title-bar"}}};
  auto call = [](std::string view, std::string url, std::string command) {
    return CommandCall{
        .view = std::move(view), .page_url = std::move(url), .command = std::move(command), .payload = "null"};
  };
  const std::string own = "tessaline-shell://app/title-bar.html";
  EXPECT_TRUE(command_allowed(grants, call("title-bar", own, "title_bar")));
  EXPECT_TRUE(command_allowed(grants, call("pane-bar", own, "plugin:window|start_dragging")));
  EXPECT_FALSE(command_allowed(grants, call("pane-bar", own, "title_bar")));
  EXPECT_FALSE(command_allowed(grants, call("main", own, "title_bar")));
  EXPECT_FALSE(command_allowed(grants, call("title-bar", own, "settings")));
  EXPECT_FALSE(command_allowed(grants, call("title-bar", "https://elsewhere.example/", "title_bar")));
  // Labels are matched exactly: no prefix, no case folding.
  EXPECT_FALSE(command_allowed(grants, call("title-bar2", own, "title_bar")));
  EXPECT_FALSE(command_allowed(grants, call("Title-Bar", own, "title_bar")));
}

// A navigation whose frame the engine does not tell: a frame's own load (a
// plain `<iframe src>`: no target, no gesture) is never read as the main
// frame's, so no handler opens its address elsewhere.
TEST(NavigationFrame, OnlyAPersonsActWithoutANamedFrameIsTheMainFrames) {
  struct Case {
    const char* what;
    NavigationFacts facts;
    bool main_frame;
  };
  // A new window counts as the main frame's even when it names a target, and the target `_top`
  // counts even without a gesture. An empty target and `_self` count only with a gesture, and a
  // named frame does not count even with one. The target words match in any letter case, as
  // `_PARENT` and `_Top` show. The first two rows carry the same facts: the two cases cannot be
  // told apart, so both get the careful answer.
  for (const auto& c : std::initializer_list<Case>{
           {"a frame loading its address", {.new_window = false, .target = "", .user_gesture = false}, false},
           {"a script moving the page", {.new_window = false, .target = "", .user_gesture = false}, false},
           {"a person's click on a link", {.new_window = false, .target = "", .user_gesture = true}, true},
           {"a person's click aimed at itself", {.new_window = false, .target = "_self", .user_gesture = true}, true},
           {"a person's click aimed at the parent",
            {.new_window = false, .target = "_PARENT", .user_gesture = true},
            true},
           {"a script aimed at itself", {.new_window = false, .target = "_self", .user_gesture = false}, false},
           {"a link aimed at a named frame", {.new_window = false, .target = "side", .user_gesture = true}, false},
           {"a link aimed at the top", {.new_window = false, .target = "_Top", .user_gesture = false}, true},
           {"a new window", {.new_window = true, .target = "", .user_gesture = false}, true},
           {"a new window by its name", {.new_window = true, .target = "side", .user_gesture = false}, true},
       }) {
    EXPECT_EQ(main_frame_of(c.facts), c.main_frame) << c.what;
  }
}

// The engine's load events of one view, as a script of steps separated by
// ", ": "start P", "commit P", "finish P", "fail P" (the engine then shows
// its error page) and "stop P" (a load stopped or replaced: no error page),
// where P names a page: a and b load, f is refused. The answer is what the
// shell reports, in the same form: "started P", "finished P", "failed P".
std::string reports_of(std::string_view steps) {
  // The lookup with `at` throws for a letter that is not here, so a slip in a script fails the
  // test instead of passing unseen.
  const std::map<char, std::string> pages = {
      {'a', "https://a.example/"}, {'b', "https://b.example/"}, {'f', "http://gone.example:81/"}};
  // One reader takes the whole script, because what it reports for an event depends on the events
  // before it: `finish f` is dropped after a failure but reported after a plain commit.
  LoadReader reader;
  std::string reports;
  while (!steps.empty()) {
    const auto end = steps.find(", ");
    const std::string_view step = steps.substr(0, end);
    // When no ", " is left this was the last step, and the empty rest ends the loop. Otherwise the
    // rest starts two characters on: "start a, commit a" gives the step "start a" and leaves
    // "commit a".
    steps = end == std::string_view::npos ? std::string_view() : steps.substr(end + 2);
    const std::string_view word = step.substr(0, step.find(' '));
    const char page = step.back();
    const std::string& url = pages.at(page);
    std::optional<PageLoad> load;
    if (word == "start") load = reader.event(EngineLoad::started, url);
    if (word == "commit") load = reader.event(EngineLoad::committed, url);
    if (word == "finish") load = reader.event(EngineLoad::finished, url);
    // The second argument tells whether the engine shows its error page after this failure. With
    // false the load was stopped or replaced, and the table expects no report for it.
    if (word == "fail") load = reader.failed(url, true);
    if (word == "stop") load = reader.failed(url, false);
    if (!load) continue;
    if (!reports.empty()) reports += ", ";
    switch (*load) {
      case PageLoad::started: reports += "started "; break;
      case PageLoad::finished: reports += "finished "; break;
      case PageLoad::failed: reports += "failed "; break;
    }
    // The letter comes from the step, as the reader gives back only the kind of load.
    reports += page;
  }
  return reports;
}

// A failed load and the engine's error page after it report the failure
// alone: neither the failed load's own finish nor the error page's commit
// and finish is a load of the address. The loads around them report as
// always.
TEST(LoadReader, AFailedLoadAndItsErrorPageReportTheFailureAlone) {
  // The engine's error page for f, after f failed.
  const std::string error_page = "start f, commit f, finish f";
  struct Case {
    const char* what;
    std::string steps;
    const char* reports;
  };
  // Traced for the refused load: `start f` reports nothing, since "started" comes with the commit;
  // `fail f` gives "failed f"; the load's own `finish f` and the error page's three events are
  // swallowed. The swallowing must also end in time: once the error page has finished, or another
  // page has loaded instead, a new load of f reports again.
  for (const auto& c : std::initializer_list<Case>{
           {"a page that loads", "start a, commit a, finish a", "started a, finished a"},
           {"a load refused before its commit", "start f, fail f, finish f, " + error_page, "failed f"},
           {"a load broken off after its commit",
            "start f, commit f, fail f, finish f, " + error_page,
            "started f, failed f"},
           {"a load stopped or replaced: no failure, no finish, no error page",
            "start f, stop f, finish f, start b, commit b, finish b",
            "started b, finished b"},
           {"the person's next page after the error page",
            "start f, fail f, finish f, " + error_page + ", start b, commit b, finish b",
            "failed f, started b, finished b"},
           {"a reload of the failed address that loads this time",
            "start f, fail f, finish f, " + error_page + ", start f, commit f, finish f",
            "failed f, started f, finished f"},
           {"a reload that fails again",
            "start f, fail f, finish f, " + error_page + ", start f, fail f, finish f, " + error_page,
            "failed f, failed f"},
           {"another page before the error page starts: it loads, and a later load of the address is its own",
            "start f, fail f, finish f, start b, commit b, finish b, start f, commit f, finish f",
            "failed f, started b, finished b, started f, finished f"},
           {"another page that starts first and is replaced by the error page",
            "start f, fail f, finish f, start b, stop b, finish b, " + error_page,
            "failed f"},
           {"the error page replaced before it finishes by a page that loads",
            "start f, fail f, finish f, start f, commit f, stop f, finish f, start b, commit b, finish b",
            "failed f, started b, finished b"},
       }) {
    EXPECT_EQ(reports_of(c.steps), c.reports) << c.what;
  }
}

// An absolute folder in the variable replaces the default `.local/share`, and the app's id is
// appended in both cases. Logs go under `.local/state` instead, in a `logs` folder below the id.
TEST(Folders, FollowTheXdgRules) {
  EXPECT_EQ(data_dir_under("/home/p", "", "io.app"), "/home/p/.local/share/io.app");
  EXPECT_EQ(data_dir_under("/home/p", "/data", "io.app"), "/data/io.app");
  // A relative folder in the variable is ignored.
  EXPECT_EQ(data_dir_under("/home/p", "rel", "io.app"), "/home/p/.local/share/io.app");
  EXPECT_EQ(log_dir_under("/home/p", "", "io.app"), "/home/p/.local/state/io.app/logs");
  HeadlessShell no_home(std::nullopt, "io.app");
  EXPECT_FALSE(no_home.log_dir().has_value());
  EXPECT_FALSE(no_home.data_dir().has_value());
}

TEST(HeadlessShell, RunsPostedWorkOnItsMainThreadUntilAnExitGoesAhead) {
  HeadlessShell shell(std::nullopt, "io.app");
  std::vector<std::string> events;
  std::thread::id worker_saw;
  // `run` returns only after the exit has gone ahead, and gives its code. The handler sees `ready`
  // first, then the exit request, which it could hold back, then `exit`.
  int code = shell.run([&](RunEvent& event) {
    switch (event.kind) {
      case RunEventKind::ready:
        events.push_back("ready");
        // Another thread posts; the step runs on the main thread.
        std::thread([&] {
          (void)shell.post([&] {
            worker_saw = std::this_thread::get_id();
            events.push_back(shell.on_main_thread() ? "posted on main" : "posted elsewhere");
            // The 3 travels as the code of the exit request and comes back as the result of `run`.
            shell.request_exit(3);
          });
        }).join();
        break;
      case RunEventKind::exit_requested:
        // The -1 would mark a request without a code, the kind that closing the last window makes.
        events.push_back("exit_requested " + std::to_string(event.code.value_or(-1)));
        break;
      case RunEventKind::exit: events.push_back("exit"); break;
    }
  });
  EXPECT_EQ(code, 3);
  // The join inside the ready handler keeps the main thread busy until the work is queued, so
  // "posted on main" can only have run after that handler returned.
  EXPECT_EQ(events, (std::vector<std::string>{"ready", "posted on main", "exit_requested 3", "exit"}));
  EXPECT_EQ(worker_saw, std::this_thread::get_id());
  // The loop is gone: posting fails.
  EXPECT_FALSE(shell.post([] {}).has_value());
}

TEST(HeadlessShell, ClosingTheLastWindowAsksToExitWithoutACodeAndTheHandlerMayHoldItBack) {
  HeadlessShell shell(std::nullopt, "io.app");
  int requests = 0;
  // `start` takes the handler without running a loop; the test runs the queued work itself with
  // `drain`.
  ASSERT_TRUE(shell.start([&](RunEvent& event) {
    if (event.kind == RunEventKind::exit_requested) {
      ++requests;
      // The first request, from the closed window, is held back; the later `request_exit(0)` is
      // let through, so the handler must not refuse every time.
      if (requests == 1) {
        EXPECT_FALSE(event.code.has_value());
        event.prevent_exit();
      }
    }
  }));
  ASSERT_TRUE(
      shell.create_window(WindowSpec{.label = "main", .title = "T", .inner = {1280, 860}, .min_inner = {720, 520}}));
  std::vector<WindowEventKind> seen;
  shell.on_window_event("main", [&](const WindowEvent& event) { seen.push_back(event.kind); });
  shell.close_windows();
  shell.drain();
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(shell.exited().has_value());
  // Closing this way gives `destroyed` alone: the window's handler is not asked first, unlike with
  // `request_close`.
  EXPECT_EQ(seen, std::vector<WindowEventKind>{WindowEventKind::destroyed});
  shell.request_exit(0);
  shell.drain();
  EXPECT_EQ(shell.exited(), 0);
}

TEST(HeadlessShell, ViewsNavigationsCommandsAndTheQuitHook) {
  HeadlessShell shell(std::nullopt, "io.app");
  ASSERT_TRUE(shell.start({}));
  ShellPages pages;
  pages.pages.emplace("/title-bar.html", ShellPage{.content_type = "text/html", .bytes = "<p>bar</p>"});
  pages.content_security_policy = "default-src 'none'";
  shell.serve_shell_pages(pages);
  // The grant names the view `title-bar` alone. The handler pastes the payload into a JSON string,
  // so payload 1 comes back as "done 1" with its quotes.
  shell.on_command({{"title_bar", {"title-bar"}}},
                   [](const CommandCall& call) -> CommandReply { return "\"done " + call.payload + "\""; });
  ASSERT_TRUE(shell.create_window(WindowSpec{.label = "main", .title = "T", .inner = {800, 600}, .min_inner = {}}));
  ASSERT_TRUE(shell.add_web_view(
      "main",
      WebViewSpec{
          .label = "title-bar", .url = "tessaline-shell://app/title-bar.html", .init_scripts = {}, .title_bar = true},
      Rect{0, 0, 800, 44}));
  ASSERT_TRUE(shell.add_web_view(
      "main",
      WebViewSpec{.label = "main", .url = "http://127.0.0.1:1/", .init_scripts = {"a", "b"}, .title_bar = false},
      Rect{0, 44, 800, 556}));
  // A view needs a window that exists: an unknown window label is an error.
  EXPECT_FALSE(
      shell
          .add_web_view("nowhere", WebViewSpec{.label = "x", .url = "", .init_scripts = {}, .title_bar = false}, Rect{})
          .has_value());

  // Both calls name the same command and payload; they differ in the view, and `main` is not in
  // the grant.
  EXPECT_EQ(shell.page_calls("title-bar", "title_bar", "1").value_or("refused"), "\"done 1\"");
  EXPECT_FALSE(shell.page_calls("main", "title_bar", "1").has_value());
  // The title bar navigated away from the shell's pages loses its grant.
  shell.page_navigates("title-bar", "https://elsewhere.example/");
  EXPECT_FALSE(shell.page_calls("title-bar", "title_bar", "1").has_value());

  shell.on_navigation("main", [](const NavigationRequest& request) {
    return request.url.starts_with("http://127.0.0.1:1/") ? Decision::allow : Decision::deny;
  });
  // A denied navigation leaves the view where it was, as its unchanged url shows on the next line.
  EXPECT_EQ(shell.page_navigates("main", "https://elsewhere.example/"), Decision::deny);
  EXPECT_EQ(shell.view("main")->url, "http://127.0.0.1:1/");
  // No capture handler is set in this test, and without one the answer is deny.
  EXPECT_EQ(shell.page_asks_capture(CaptureRequest{.view = "main", .origin = "x", .kind = CaptureKind::camera}),
            Decision::deny);

  // The query is no part of the lookup: `/title-bar.html?x=1` finds the page stored as
  // `/title-bar.html`.
  EXPECT_TRUE(shell.fetch_shell_page("tessaline-shell://app/title-bar.html?x=1").has_value());
  EXPECT_FALSE(shell.fetch_shell_page("tessaline-shell://app/missing.html").has_value());

  // The hook captures this by reference, so flipping it later changes the answer of the hook
  // already set.
  bool allow_quit = false;
  ASSERT_TRUE(shell.set_quit_hook([&] { return allow_quit; }));
  // A second hook is refused and the first stays in charge. The quit just below proves it, since
  // the refused hook would have allowed the exit.
  EXPECT_FALSE(shell.set_quit_hook([] { return true; }).has_value());
  shell.quit_from_keyboard();
  shell.drain();
  EXPECT_FALSE(shell.exited().has_value());
  allow_quit = true;
  shell.quit_from_keyboard();
  shell.drain();
  EXPECT_EQ(shell.exited(), 0);
}

TEST(HeadlessShell, AWindowsHandlerMayKeepItOpenOnACloseRequest) {
  HeadlessShell shell(std::nullopt, "test");
  shell.start([](RunEvent&) {});
  WindowSpec spec;
  spec.label = "browser";
  spec.inner = {640, 480};
  ASSERT_TRUE(shell.create_window(spec));
  ASSERT_TRUE(
      shell.add_web_view("browser",
                         WebViewSpec{.label = "bar", .url = "about:blank", .init_scripts = {}, .title_bar = false},
                         Rect{0, 0, 1, 1}));
  bool keep = true;
  std::vector<WindowEventKind> seen;
  shell.on_window_event("browser", [&](const WindowEvent& event) {
    seen.push_back(event.kind);
    if (event.kind == WindowEventKind::close_requested && keep) event.keep_open();
  });
  // The answer tells whether the window stayed open: true while the handler calls `keep_open`,
  // false once it lets the window go.
  EXPECT_TRUE(shell.request_close("browser"));
  EXPECT_TRUE(shell.windows().contains("browser"));
  keep = false;
  EXPECT_FALSE(shell.request_close("browser"));
  // Destroyed with its views.
  EXPECT_FALSE(shell.windows().contains("browser"));
  EXPECT_EQ(shell.view("bar"), nullptr);
  // The request that was held back leaves no `destroyed`; the second one is followed by it, which
  // makes three events for two requests.
  EXPECT_EQ(seen,
            (std::vector<WindowEventKind>{
                WindowEventKind::close_requested, WindowEventKind::close_requested, WindowEventKind::destroyed}));
}

TEST(HeadlessShell, ViewsMoveBetweenWindowsAndMenuTextsChange) {
  HeadlessShell shell(std::nullopt, "test");
  shell.start([](RunEvent&) {});
  for (const char* label : {"main", "browser"}) {
    WindowSpec spec;
    spec.label = label;
    spec.inner = {640, 480};
    ASSERT_TRUE(shell.create_window(spec));
  }
  ASSERT_TRUE(
      shell.add_web_view("main",
                         WebViewSpec{.label = "bar", .url = "about:blank", .init_scripts = {}, .title_bar = false},
                         Rect{1, 2, 3, 4}));
  // The move changes the window a view belongs to and keeps its bounds, {1, 2, 3, 4}, as they
  // were. An unknown view or window is refused.
  ASSERT_TRUE(shell.move_web_view("bar", "browser"));
  EXPECT_EQ(shell.view("bar")->window, "browser");
  EXPECT_EQ(shell.view("bar")->bounds, (Rect{1, 2, 3, 4}));
  EXPECT_FALSE(shell.move_web_view("bar", "nowhere"));
  EXPECT_FALSE(shell.move_web_view("none", "main"));
  ASSERT_TRUE(shell.set_view_visible("bar", false));
  EXPECT_FALSE(shell.view("bar")->visible);

  int drags = 0;
  // An `end` adds 10 and another phase adds 1, so one start and one end make 11 when the callback
  // runs once for each.
  ASSERT_TRUE(shell.add_divider(
      "main", "line", Rect{}, [&](const DividerDrag& drag) { drags += drag.phase == DragPhase::end ? 10 : 1; }));
  // A label already in use is refused, so `line` still names the first divider in the drags below.
  EXPECT_FALSE(shell.add_divider("main", "line", Rect{}, {}));
  shell.drag_divider("line", DragPhase::start, 5);
  shell.drag_divider("line", DragPhase::end, 6);
  EXPECT_EQ(drags, 11);

  MenuItem item;
  item.id = "toggle-browser";
  item.title = "Show Browser";
  shell.set_menu({item}, {});
  // Texts are changed by item id, and an id that is not in the menu is refused.
  ASSERT_TRUE(shell.set_menu_text("toggle-browser", "Hide Browser"));
  EXPECT_EQ(shell.menu()[0].title, "Hide Browser");
  EXPECT_FALSE(shell.set_menu_text("none", "x"));

  ASSERT_TRUE(shell.hide_window("browser"));
  EXPECT_EQ(shell.window_visible("browser"), false);
  // Bringing a hidden window to the front also shows it again.
  ASSERT_TRUE(shell.front_window("browser"));
  EXPECT_EQ(shell.window_visible("browser"), true);
  ASSERT_TRUE(shell.move_window("browser", 460, 75));
  // The move sets the corner alone: 640 by 480 is still the inner size given at creation.
  EXPECT_EQ(shell.window_frame("browser"), (Rect{460, 75, 640, 480}));
}

// One key goes through its whole life: absent, added, refused as a duplicate, updated, copied and
// removed, with the status of each step.
TEST(MemorySecretItems, KeepsOneItemPerKeyAndAnswersEachStatus) {
  MemorySecretItems items;
  ItemKey key{"s", "a"};
  EXPECT_EQ(items.copy(key).error(), ITEM_NOT_FOUND);
  EXPECT_EQ(items.add(key, "1"), ITEM_OK);
  EXPECT_EQ(items.add(key, "2"), ITEM_DUPLICATE);
  EXPECT_EQ(items.update(key, "2"), ITEM_OK);
  EXPECT_EQ(items.copy(key).value(), "2");
  // The status set here takes the place of the copy's answer although the item is there. The
  // remove after it still succeeds, so the switch does not reach removes.
  items.fail_copy = -128;
  EXPECT_EQ(items.copy(key).error(), -128);
  EXPECT_EQ(items.remove(key), ITEM_OK);
  EXPECT_EQ(items.remove(key), ITEM_NOT_FOUND);
  // The log keeps failed calls too, in call order: eight calls, eight words.
  EXPECT_EQ(items.operations(), "copy add add update copy copy remove remove");
}

}  // namespace
