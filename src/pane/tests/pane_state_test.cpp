// The pane's state in a headless window: start-up from the saved file,
// showing and hiding, moving to its own window and back, the divider, the
// window events, the keys and the hand-off to the main thread.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "pane/agent.hpp"
#include "pane/pane.hpp"
#include "pane_test_support.hpp"
#include "platform_words/words.hpp"
#include "runtime/clock.hpp"
#include "pane/saved.hpp"
#include "platform/headless_shell.hpp"
#include "platform/window_buttons.hpp"

namespace {

using namespace tessaline_desktop;
using namespace tessaline_desktop::pane;
using platform::HeadlessShell;
using platform::Rect;
using platform::WindowEvent;
using platform::WindowEventKind;

// What a harness gives the pane's start besides its saved place: the agent
// side, the always-allowed sites' file, whether the configuration folder is
// known.
struct AgentStart {
  std::shared_ptr<agent::Agent> agent;
  std::optional<std::string> sites_file;
  bool known_folder = true;
};

// A started headless shell with the chat window (1000 × 800), its title bar
// and chat view, the menu's two pane items, and the pane set up on it.
struct Harness {
  explicit Harness(std::optional<std::string> saved = std::nullopt, bool native_buttons = false,
                   std::optional<std::string> frame = std::nullopt, AgentStart agent_start = {})
      : folder(std::filesystem::temp_directory_path() /
               ("pane-state-" + std::to_string(::getpid()) + "-" + std::to_string(++count))),
        shell(std::nullopt, "test") {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (saved) {
      std::ofstream(folder / "browser-pane.json") << *saved;
    }
    if (frame) {
      std::ofstream(folder / "browser-window.json") << *frame;
    }
    if (agent_start.sites_file) {
      std::ofstream(folder / "browser-agent-sites.json") << *agent_start.sites_file;
    }
    buttons.native = native_buttons;
    buttons.lead = 84;
    shell.start([](platform::RunEvent&) {});
    platform::WindowSpec main;
    main.label = "main";
    main.title = "Tessaline";
    main.inner = {1000, 800};
    EXPECT_TRUE(shell.create_window(main));
    EXPECT_TRUE(shell.add_web_view("main", view("title-bar"), Rect{0, 0, 1000, 44}));
    EXPECT_TRUE(shell.add_web_view("main", view("main"), Rect{0, 44, 1000, 756}));
    platform::MenuItem show_item;
    show_item.id = "toggle-browser";
    show_item.title = "Show Browser";
    platform::MenuItem home_item;
    home_item.id = "browser-window";
    home_item.title = "Move Browser to Its Own Window";
    platform::MenuItem view_menu;
    view_menu.title = "View";
    view_menu.children = {show_item, home_item};
    shell.set_menu({view_menu}, [this](std::string_view id) {
      if (id == "toggle-browser") later(shell, [this] { toggle(shell); });
      if (id == "browser-window") later(shell, [this] { toggle_home(shell); });
    });
    shell.on_window_event("main", [this](const WindowEvent& event) { chat_window_events(shell, event); });
    started = init(shell,
                   buttons,
                   Start{.window = "main",
                         .chat_view = "main",
                         .title_bar = "title-bar",
                         .port = 4321,
                         .config_dir = agent_start.known_folder ? std::optional(folder) : std::nullopt,
                         .agent = agent_start.agent,
                         .checks = nullptr});
  }
  ~Harness() {
    drop();
    std::filesystem::remove_all(folder);
  }

  static platform::WebViewSpec view(std::string label) {
    platform::WebViewSpec spec;
    spec.label = std::move(label);
    spec.url = "http://127.0.0.1:4321/";
    return spec;
  }

  std::string menu_text(std::string_view id) {
    auto menu = shell.menu();
    auto* item = platform::find_menu_item(menu, id);
    return item != nullptr ? item->title : std::string("(none)");
  }
  const platform::HeadlessView& at(std::string_view label) { return *shell.view(label); }
  std::optional<Saved> saved() {
    if (!std::filesystem::exists(folder / "browser-pane.json")) return std::nullopt;
    return read_saved(folder / "browser-pane.json");
  }
  std::string file(std::string_view name = "browser-pane.json") {
    std::ifstream in(folder / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static inline int count = 0;
  std::filesystem::path folder;
  HeadlessShell shell;
  platform::HeadlessWindowButtons buttons;
  std::expected<void, std::string> started;
};

bool has_line(const pane_test::LogCapture& logs, std::string_view line) {
  auto lines = logs.lines();
  return std::ranges::find(lines, line) != lines.end();
}

TEST(PaneState, StartsHiddenWithItsSavedPlace) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    const char* ready;
    const char* home_item;
  };
  const Case cases[] = {
      {"no file",
       std::nullopt,
       "info browser pane ready (closed) width=560.0 home=Beside",
       "Move Browser to Its Own Window"},
      {"width and home",
       R"({"width":612.0,"window":true})",
       "info browser pane ready (closed) width=612.0 home=Window",
       "Move Browser Back Beside Chat"},
      {"width 0 is no width",
       R"({"width":0,"window":true})",
       "info browser pane ready (closed) width=560.0 home=Window",
       "Move Browser Back Beside Chat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pane_test::LogCapture logs;
    Harness h(c.file);
    ASSERT_TRUE(h.started) << h.started.error();
    EXPECT_TRUE(has_line(logs, c.ready)) << logs.text();
    // Hidden: no bar, no own window; the chat takes the whole width.
    EXPECT_EQ(h.shell.view("pane-bar"), nullptr);
    EXPECT_FALSE(h.shell.windows().contains("browser"));
    EXPECT_EQ(h.at("main").bounds, (Rect{0, 44, 1000, 756}));
    EXPECT_EQ(h.menu_text("toggle-browser"), "Show Browser");
    EXPECT_EQ(h.menu_text("browser-window"), c.home_item);
  }
  // Without its chat window the pane does not start.
  HeadlessShell empty(std::nullopt, "test");
  platform::SystemWindowButtons none;
  EXPECT_FALSE(init(empty,
                    none,
                    Start{.window = "main",
                          .chat_view = "main",
                          .title_bar = "title-bar",
                          .port = 0,
                          .config_dir = std::nullopt,
                          .agent = nullptr,
                          .checks = nullptr}));
}

// Start-up loads the always-allowed sites from the configuration folder; a
// forget asked for by a sign-in change before start-up runs as they load.
TEST(PaneState, StartUpLoadsTheAlwaysAllowedSites) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool forget_first;
    bool known_folder;
    std::vector<std::string> listed;
    bool file_after;
  };
  const Case cases[] = {
      {"kept sites, the platform domain never listed",
       R"({"allowed":["docs.example","morvane.test","a.example",7,"a.example"]})",
       false,
       true,
       {"a.example", "docs.example"},
       true},
      {"no file", std::nullopt, false, true, {}, false},
      {"not JSON", "{\"allowed\":", false, true, {}, true},
      {"forgotten before start-up", R"({"allowed":["docs.example"]})", true, true, {}, false},
      {"no configuration folder", std::nullopt, false, false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto agent =
        std::make_shared<agent::Agent>(std::make_shared<runtime::ManualClock>(), std::string(pane_tests::PLATFORM));
    if (c.forget_first) agent->forget_sites();
    EXPECT_FALSE(agent->sites.loaded());
    Harness h(std::nullopt, false, std::nullopt, AgentStart{agent, c.file, c.known_folder});
    const auto& folder = h.folder;
    ASSERT_TRUE(h.started) << h.started.error();
    ASSERT_TRUE(agent->sites.loaded());
    EXPECT_EQ(agent->sites.list(pane_tests::PLATFORM), c.listed);
    EXPECT_EQ(agent->sites_forgotten(), c.forget_first ? 1U : 0U);
    EXPECT_EQ(std::filesystem::exists(folder / "browser-agent-sites.json"), c.file_after);
    // An always allow is kept in the file from now on, when there is a folder.
    EXPECT_EQ(agent->settle(sites::Site{"new.example"}, sites::Answer::always_allow, agent->sites_forgotten()),
              sites::Settled::go_on);
    EXPECT_TRUE(agent->sites.allowed("new.example"));
    EXPECT_EQ(std::filesystem::exists(folder / "browser-agent-sites.json"), c.known_folder);
  }
}

TEST(PaneState, ShowBrowserOpensThePaneBesideTheChatAndHidesItAgain) {
  pane_test::LogCapture logs;
  Harness h;
  h.shell.click_menu("toggle-browser");
  // Handed off: nothing happens inside the menu's handler.
  EXPECT_EQ(h.shell.view("pane-bar"), nullptr);
  h.shell.drain();
  ASSERT_NE(h.shell.view("pane-bar"), nullptr);
  EXPECT_EQ(h.at("pane-bar").url, "tessaline-shell://app/pane-bar.html");
  EXPECT_TRUE(h.at("pane-bar").visible);
  // Title across (the system draws the buttons): the column under it.
  EXPECT_EQ(h.at("pane-bar").bounds, (Rect{441, 44, 559, 756}));
  EXPECT_EQ(h.at("main").bounds, (Rect{0, 44, 440, 756}));
  EXPECT_TRUE(h.at("pane-divider").visible);
  EXPECT_EQ(h.at("pane-divider").bounds, (Rect{436, 0, 9, 800}));
  EXPECT_TRUE(h.at("pane-bar").focused);
  EXPECT_EQ(h.menu_text("toggle-browser"), "Hide Browser");
  EXPECT_TRUE(has_line(logs, "info browser pane tool bar made")) << logs.text();
  // Show Browser with no tabs makes one blank tab; the bar is told its
  // tabs, that the front tab is empty, the empty page state, that it is not
  // narrow and where it stands, then the keyboard goes to the address.
  const auto& scripts = h.at("pane-bar").scripts;
  ASSERT_GE(scripts.size(), 6U);
  EXPECT_EQ(std::vector<std::string>(scripts.end() - 6, scripts.end()),
            (std::vector<std::string>{
                R"(window.paneBar && paneBar.tabs && paneBar.tabs({"full":false,"tabs":[{"agent":null,"front":true,)"
                R"("id":1,"loading":false,"title":"","url":"","using":false}]}))",
                "window.paneBar && paneBar.empty(true)",
                R"(window.paneBar && paneBar.show({"url":"","title":"","loading":false,"progress":0.0,"back":false,)"
                R"("forward":false}))",
                "window.paneBar && paneBar.narrow && paneBar.narrow(false)",
                R"(window.paneBar && paneBar.place && paneBar.place({"window":false}))",
                "window.paneBar && paneBar.focusAddress()",
            }));

  // The bar shows its own page only.
  EXPECT_EQ(h.shell.page_navigates("pane-bar", "https://example.com/"), platform::Decision::deny);
  EXPECT_EQ(h.shell.page_opens_window("pane-bar", "https://example.com/"), platform::Decision::deny);

  h.shell.click_menu("toggle-browser");
  h.shell.drain();
  // Hidden with no tab's page, the bar goes with its page process; Show
  // Browser makes it again.
  EXPECT_EQ(h.shell.view("pane-bar"), nullptr);
  EXPECT_FALSE(h.at("pane-divider").visible);
  EXPECT_EQ(h.at("main").bounds, (Rect{0, 44, 1000, 756}));
  EXPECT_TRUE(h.at("main").focused);
  EXPECT_EQ(h.menu_text("toggle-browser"), "Show Browser");
  // Showing and hiding saves nothing.
  EXPECT_FALSE(h.saved());
}

TEST(PaneState, DraggingTheDividerSetsAndSavesTheWidth) {
  pane_test::LogCapture logs;
  Harness h;
  h.shell.click_menu("toggle-browser");
  h.shell.drain();
  h.shell.drag_divider("pane-divider", platform::DragPhase::start, 438);
  h.shell.drag_divider("pane-divider", platform::DragPhase::move, 600);
  EXPECT_EQ(h.at("main").bounds.width, 602);
  EXPECT_FALSE(h.saved());
  h.shell.drag_divider("pane-divider", platform::DragPhase::end, 500);
  EXPECT_EQ(h.at("main").bounds.width, 502);
  EXPECT_EQ(h.at("pane-bar").bounds, (Rect{503, 44, 497, 756}));
  EXPECT_EQ(h.file(), R"({"width":498.0,"window":false})");
  EXPECT_TRUE(has_line(logs, "info browser pane width saved width=498")) << logs.text();
  // Far to the left: the chat keeps 381.
  h.shell.drag_divider("pane-divider", platform::DragPhase::start, 502);
  h.shell.drag_divider("pane-divider", platform::DragPhase::end, -100);
  EXPECT_EQ(h.at("main").bounds.width, 381);
  EXPECT_EQ(h.file(), R"({"width":619.0,"window":false})");
}

TEST(PaneState, ThePaneMovesToItsOwnWindowAndBack) {
  pane_test::LogCapture logs;
  Harness h;
  h.shell.click_menu("toggle-browser");
  h.shell.drain();
  h.shell.click_menu("browser-window");
  h.shell.drain();
  ASSERT_TRUE(h.shell.windows().contains("browser"));
  const auto& own = h.shell.windows().at("browser");
  EXPECT_EQ(own.spec.title, "Browser");
  EXPECT_EQ(own.inner.width, 640);
  EXPECT_EQ(own.spec.min_inner.width, 400);
  EXPECT_EQ(own.spec.min_inner.height, 360);
  EXPECT_TRUE(own.visible);
  // The chat at 100, 1000 wide in a 1440-wide area: right-aligned at 460.
  EXPECT_EQ(own.frame.x, 460);
  EXPECT_EQ(h.at("pane-bar").window, "browser");
  EXPECT_EQ(h.at("pane-bar").bounds, (Rect{0, 0, 640, 800}));
  EXPECT_FALSE(h.at("pane-divider").visible);
  EXPECT_EQ(h.at("main").bounds, (Rect{0, 44, 1000, 756}));
  EXPECT_EQ(h.menu_text("browser-window"), "Move Browser Back Beside Chat");
  EXPECT_EQ(h.file(), R"({"width":560.0,"window":true})");
  EXPECT_TRUE(has_line(logs, "info the browser pane's own window made lead=16.0")) << logs.text();
  EXPECT_TRUE(has_line(logs, "info the browser pane moved to its own window")) << logs.text();

  // Again: the window is brought forward; nothing moves or is logged again.
  const auto moves =
      std::ranges::count_if(h.shell.calls(), [](const auto& c) { return c.starts_with("move_web_view"); });
  h.shell.click_menu("toggle-browser");  // hides
  h.shell.drain();
  EXPECT_FALSE(h.shell.windows().at("browser").visible);
  h.shell.click_menu("toggle-browser");  // shows it in its own window again
  h.shell.drain();
  EXPECT_TRUE(h.shell.windows().at("browser").visible);
  EXPECT_EQ(std::ranges::count_if(h.shell.calls(), [](const auto& c) { return c.starts_with("move_web_view"); }),
            moves);

  h.shell.click_menu("browser-window");
  h.shell.drain();
  EXPECT_EQ(h.at("pane-bar").window, "main");
  EXPECT_TRUE(h.shell.windows().contains("browser"));  // hidden, not closed
  EXPECT_FALSE(h.shell.windows().at("browser").visible);
  EXPECT_EQ(h.at("pane-bar").bounds, (Rect{441, 44, 559, 756}));
  EXPECT_TRUE(h.at("pane-divider").visible);
  EXPECT_EQ(h.file(), R"({"width":560.0,"window":false})");
  EXPECT_TRUE(has_line(logs, "info the browser pane moved back beside the chat")) << logs.text();
}

TEST(PaneState, TheOwnWindowOpensAgainWherePersonLeftIt) {
  {
    Harness h;
    h.shell.click_menu("browser-window");
    h.shell.drain();
    ASSERT_TRUE(h.shell.windows().contains("browser"));
    EXPECT_EQ(h.shell.windows().at("browser").frame.x, 460);
    // Moved, then resized: each place is remembered.
    ASSERT_TRUE(h.shell.move_window("browser", 300, 120));
    h.shell.window_event("browser", WindowEvent{.kind = WindowEventKind::moved});
    EXPECT_EQ(h.file("browser-window.json"), R"({"x":300.0,"y":120.0,"width":640.0,"height":800.0})");
    h.shell.resize("browser", {700, 650.4});
    EXPECT_EQ(h.file("browser-window.json"), R"({"x":300.0,"y":120.0,"width":700.0,"height":650.0})");
    // Hidden, or beside the chat, the window's moves are not the pane's place.
    h.shell.click_menu("toggle-browser");
    h.shell.drain();
    ASSERT_TRUE(h.shell.move_window("browser", 0, 0));
    h.shell.window_event("browser", WindowEvent{.kind = WindowEventKind::moved});
    h.shell.click_menu("toggle-browser");
    h.shell.drain();
    h.shell.click_menu("browser-window");
    h.shell.drain();
    ASSERT_EQ(h.at("pane-bar").window, "main");
    h.shell.resize("browser", {500, 500});
    EXPECT_EQ(h.file("browser-window.json"), R"({"x":300.0,"y":120.0,"width":700.0,"height":650.0})");
  }
  struct Case {
    const char* name;
    const char* frame;
    platform::Size inner;
    double x;
  };
  const Case cases[] = {
      // A remembered frame is used as it is, wherever the chat is.
      {"remembered", R"({"x":300,"y":120,"width":700,"height":650})", {700, 650}, 300},
      // Never below the window's minimum.
      {"too small", R"({"x":300,"y":120,"width":100,"height":100})", {400, 360}, 300},
      // A file that holds no frame: placed beside the chat, as the first time.
      {"no frame", R"({"x":300,"y":120,"width":0,"height":650})", {640, 800}, 460},
  };
  for (const auto& c : cases) {
    Harness h(R"({"width":560,"window":true})", false, c.frame);
    h.shell.click_menu("toggle-browser");
    h.shell.drain();
    ASSERT_TRUE(h.shell.windows().contains("browser")) << c.name;
    const auto& own = h.shell.windows().at("browser");
    EXPECT_EQ(own.inner, c.inner) << c.name;
    EXPECT_EQ(own.frame.x, c.x) << c.name;
    EXPECT_EQ(h.at("pane-bar").window, "browser") << c.name;
  }
}

TEST(PaneState, TheOwnWindowIsNamedAfterTheFrontPage) {
  Harness h(R"({"width":560,"window":true})");
  auto& shell = h.shell;
  auto title = [&] { return shell.windows().at("browser").title; };
  follow(shell, pane_tests::url("https://one.example/"));
  shell.drain();
  ASSERT_TRUE(shell.windows().contains("browser"));
  EXPECT_EQ(title(), "Browser");
  shell.page_titled("pane-page-1", "One \u00b7 docs ");
  shell.drain();
  EXPECT_EQ(title(), "One \u00b7 docs ");  // as the page has it, untrimmed
  // Another front page: its title, or "Browser" while it shows only blanks.
  follow(shell, pane_tests::url("https://two.example/"));
  shell.drain();
  EXPECT_EQ(title(), "Browser");
  shell.page_titled("pane-page-2", " \t\u3000");
  shell.drain();
  EXPECT_EQ(title(), "Browser");
  select_tab(shell, 1);
  EXPECT_EQ(title(), "One \u00b7 docs ");
  close_tab(shell, 1);
  EXPECT_EQ(title(), "Browser");
}

TEST(PaneState, TheOwnWindowsCloseButtonHidesThePane) {
  Harness h(R"({"width":560,"window":true})");
  h.shell.click_menu("toggle-browser");
  h.shell.drain();
  ASSERT_TRUE(h.shell.windows().contains("browser"));
  EXPECT_EQ(h.at("pane-bar").window, "browser");
  // The window stays at once; the pane hides in a later turn.
  EXPECT_TRUE(h.shell.request_close("browser"));
  EXPECT_EQ(h.menu_text("toggle-browser"), "Hide Browser");
  h.shell.drain();
  EXPECT_TRUE(h.shell.windows().contains("browser"));
  EXPECT_FALSE(h.shell.windows().at("browser").visible);
  EXPECT_EQ(h.menu_text("toggle-browser"), "Show Browser");
  // The next Show Browser shows it in its own window again.
  h.shell.click_menu("toggle-browser");
  h.shell.drain();
  EXPECT_TRUE(h.shell.windows().at("browser").visible);
}

TEST(PaneState, TheChatWindowsDestructionClosesTheOwnWindowLater) {
  Harness h;
  h.shell.click_menu("browser-window");
  h.shell.drain();
  ASSERT_TRUE(h.shell.windows().contains("browser"));
  ASSERT_TRUE(h.shell.destroy_window("main"));
  EXPECT_TRUE(h.shell.windows().contains("browser"));
  h.shell.drain();
  EXPECT_FALSE(h.shell.windows().contains("browser"));
}

TEST(PaneState, WindowEventsFollowTheWindowThatHoldsThePane) {
  Harness h({}, true);
  h.shell.click_menu("toggle-browser");
  h.shell.drain();
  auto active_calls = [&] {
    return std::ranges::count_if(h.at("pane-bar").scripts,
                                 [](const auto& s) { return s.find("paneBar.active(") != std::string::npos; });
  };
  // Beside the chat: the chat window's focus does not drive the bar.
  h.shell.window_event("main", WindowEvent{.kind = WindowEventKind::focused, .focused = false});
  EXPECT_EQ(active_calls(), 0);
  // A resize of the chat window lays the pane out again.
  h.shell.resize("main", {1200, 800});
  EXPECT_EQ(h.at("pane-bar").bounds.x, 641);

  h.shell.click_menu("browser-window");
  h.shell.drain();
  // Native buttons placed: the lead is theirs.
  EXPECT_EQ(h.at("pane-bar").scripts.back(),
            R"(window.paneBar && paneBar.place && paneBar.place({"lead":84.0,"window":true}))");
  const auto before = active_calls();
  h.shell.window_event("main", WindowEvent{.kind = WindowEventKind::focused, .focused = true});
  EXPECT_EQ(active_calls(), before);
  h.shell.window_event("browser", WindowEvent{.kind = WindowEventKind::focused, .focused = true});
  EXPECT_EQ(active_calls(), before + 1);

  // Resizing the own window places its buttons before laying out; a lead
  // that moves by half a point or less is not told.
  h.buttons.placed.clear();
  h.buttons.lead = 84.5;
  const auto scripts = h.at("pane-bar").scripts.size();
  h.shell.resize("browser", {700, 700});
  EXPECT_EQ(h.buttons.placed, (std::vector<std::string>{"browser"}));
  EXPECT_EQ(h.at("pane-bar").bounds, (Rect{0, 0, 700, 700}));
  EXPECT_EQ(h.at("pane-bar").scripts.size(), scripts + 1);  // narrow only
  auto told = [&](std::string_view lead) {
    return std::ranges::count_if(h.at("pane-bar").scripts,
                                 [&](const auto& s) { return s.find(lead) != std::string::npos; });
  };
  h.buttons.lead = 90;
  h.shell.resize("browser", {700, 700});
  EXPECT_EQ(told(R"("lead":90.0)"), 1);
  // Full screen: the lead is 16.
  h.shell.set_fullscreen("browser", true);
  EXPECT_EQ(told(R"({"lead":16.0,"window":true})"), 1);
}

TEST(PaneState, AStepThatFindsThePaneLentIsSkipped) {
  pane_test::LogCapture logs;
  Harness h({}, true);
  h.shell.click_menu("browser-window");
  h.shell.drain();
  // Placing the buttons sends a window event while the pane is lent.
  h.buttons.while_placing = [&] { h.shell.window_event("browser", WindowEvent{.kind = WindowEventKind::resized}); };
  h.shell.resize("browser", {700, 700});
  EXPECT_EQ(std::ranges::count(logs.lines(), "warning browser pane busy; a step was skipped"), 1) << logs.text();
  // A nested step returns nothing and runs nothing.
  bool ran = false;
  with([&](Pane&) { ran = with([](Pane&) {}); });
  EXPECT_FALSE(ran);
  // With no pane, nothing runs and nothing is logged.
  drop();
  const auto lines = logs.lines().size();
  EXPECT_FALSE(with([](Pane&) {}));
  h.shell.window_event("main", WindowEvent{.kind = WindowEventKind::resized});
  EXPECT_EQ(logs.lines().size(), lines) << logs.text();
}

TEST(PaneState, LaterKeepsCallOrderAndNeverRunsInsideItsCaller) {
  pane_test::LogCapture logs;
  Harness h;
  std::vector<int> order;
  later(h.shell, [&] { order.push_back(1); });
  later(h.shell, [&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  h.shell.drain();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Once the loop is gone: one warning, and the step never runs.
  h.shell.refuse_posts = true;
  later(h.shell, [&] { order.push_back(3); });
  h.shell.drain();
  EXPECT_EQ(order.size(), 2u);
  EXPECT_EQ(std::ranges::count(
                logs.lines(), "warning browser pane: could not reach the main thread error=\"the event loop is gone\""),
            1)
      << logs.text();
}

TEST(PaneState, PaneKeysAreTakenOnlyWithTheKeyboardInThePane) {
  Harness h;
  auto press = [&](std::string window, std::string view, std::string characters) {
    platform::KeyPress p;
    p.window = std::move(window);
    p.view = std::move(view);
    p.command = true;
    p.characters = std::move(characters);
    return h.shell.press_key(p);
  };
  // Hidden: no key is the pane's.
  EXPECT_FALSE(press("main", "main", "w"));
  h.shell.click_menu("toggle-browser");
  h.shell.drain();
  // In the chat: passes through.
  EXPECT_FALSE(press("main", "main", "w"));
  EXPECT_FALSE(press("main", "main", "t"));
  // In the bar: Command-W with no front tab closes the pane, in a later turn.
  EXPECT_TRUE(press("main", "pane-bar", "w"));
  EXPECT_EQ(h.menu_text("toggle-browser"), "Hide Browser");
  h.shell.drain();
  EXPECT_EQ(h.menu_text("toggle-browser"), "Show Browser");
  EXPECT_FALSE(press("main", "pane-bar", "w"));
  // In its own window, only that window's keys count.
  h.shell.click_menu("browser-window");
  h.shell.drain();
  EXPECT_FALSE(press("main", "pane-bar", "t"));
  EXPECT_TRUE(press("browser", "pane-bar", "t"));
  h.shell.drain();
}

// The bar's scripts that call `name`, in order.
std::vector<std::string> bar_calls(Harness& h, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& script : h.at("pane-bar").scripts) {
    if (script.find(std::string(name) + "(") != std::string::npos) out.push_back(script);
  }
  return out;
}

std::string strip_of(Harness& h) {
  auto strip = with([](Pane& p) {
    std::string out;
    for (const auto& tab : p.tabs.list) {
      out += std::to_string(tab.id) + (p.tabs.current == tab.id ? "* " : " ");
    }
    return out;
  });
  (void)h;
  return strip.value_or("(no pane)");
}

TEST(PaneTabSteps, TypedAddressesNewTabsTheTabLimitAndClosing) {
  pane_test::LogCapture logs;
  Harness h;
  auto& shell = h.shell;
  shell.click_menu("toggle-browser");
  shell.drain();
  EXPECT_EQ(strip_of(h), "1* ");
  EXPECT_TRUE(h.at("pane-bar").focused);
  // Typing an address loads it in the blank tab: its page is made on it.
  go(shell, pane_tests::url("https://example.com/"));
  ASSERT_NE(shell.view("pane-page-1"), nullptr);
  EXPECT_EQ(h.at("pane-page-1").url, "https://example.com/");
  EXPECT_TRUE(h.at("pane-page-1").visible);
  EXPECT_EQ(h.at("pane-page-1").bounds, (Rect{441, 128, 559, 672}));
  EXPECT_EQ(bar_calls(h, "leaveAddress").size(), 1U);
  EXPECT_EQ(bar_calls(h, "paneBar.empty").back(), "window.paneBar && paneBar.empty(false)");
  EXPECT_NE(bar_calls(h, "paneBar.tabs").back().find(R"("url":"https://example.com/")"), std::string::npos);
  // The app's own server is refused and nothing loads.
  go(shell, pane_tests::url("http://127.0.0.1:4321/"));
  EXPECT_EQ(h.at("pane-page-1").url, "https://example.com/");
  EXPECT_TRUE(has_line(logs, "warning the browser pane refused an address why=\"the app's own server\""))
      << logs.text();

  // Seven more tabs fill the list; the ninth is refused with the note.
  for (int i = 0; i < 7; ++i) new_tab(shell);
  EXPECT_EQ(strip_of(h), "1 2 3 4 5 6 7 8* ");
  EXPECT_NE(bar_calls(h, "paneBar.tabs").back().find(R"({"full":true,)"), std::string::npos);
  new_tab(shell);
  EXPECT_EQ(strip_of(h), "1 2 3 4 5 6 7 8* ");
  EXPECT_EQ(bar_calls(h, "paneBar.note").back(),
            "window.paneBar && paneBar.note && paneBar.note({\"open\":false,\"seq\":1,\"text\":\"This browser holds 8 "
            "tabs at most. Close one (" TESSALINE_WORD_SHORTCUT_KEY "W), then try again.\"})");
  // A chat link with the list full shows the same note, keeping its number.
  follow(shell, pane_tests::url("https://docs.example/"));
  EXPECT_EQ(bar_calls(h, "paneBar.note").size(), 1U);

  // Closing the current tab makes its right neighbour current, else the left.
  select_tab(shell, 1);
  close_tab(shell, 1);
  EXPECT_EQ(shell.view("pane-page-1"), nullptr);
  EXPECT_EQ(strip_of(h), "2* 3 4 5 6 7 8 ");
  // The note went with the tab action.
  EXPECT_EQ(bar_calls(h, "paneBar.note").back(), "window.paneBar && paneBar.note && paneBar.note(null)");
  select_tab(shell, 8);
  close_tab(shell, 8);
  EXPECT_EQ(strip_of(h), "2 3 4 5 6 7* ");
  // An id that is not there selects nothing but tells the bar again.
  const auto told = bar_calls(h, "paneBar.tabs").size();
  select_tab(shell, 99);
  EXPECT_EQ(bar_calls(h, "paneBar.tabs").size(), told + 1);
  EXPECT_EQ(strip_of(h), "2 3 4 5 6 7* ");
  // Ids are never reused.
  new_tab(shell);
  EXPECT_EQ(strip_of(h), "2 3 4 5 6 7 9* ");
  for (std::uint64_t id : {2, 3, 4, 5, 6, 7}) close_tab(shell, id);
  EXPECT_EQ(h.menu_text("toggle-browser"), "Hide Browser");
  close_tab(shell, 9);
  EXPECT_EQ(h.menu_text("toggle-browser"), "Show Browser");
  EXPECT_TRUE(has_line(logs, "info the browser pane's last tab closed, and the pane with it")) << logs.text();
}

TEST(PaneTabSteps, ChatLinksReuseABlankTabThenOpenNewOnesAndPagesKeepToThePolicy) {
  pane_test::LogCapture logs;
  Harness h;
  auto& shell = h.shell;
  follow(shell, pane_tests::url("https://one.example/"));
  EXPECT_EQ(strip_of(h), "1* ");
  EXPECT_EQ(h.menu_text("toggle-browser"), "Hide Browser");
  follow(shell, pane_tests::url("https://two.example/"));
  EXPECT_EQ(strip_of(h), "1 2* ");
  EXPECT_EQ(h.at("pane-page-2").url, "https://two.example/");
  EXPECT_FALSE(h.at("pane-page-1").visible);

  // A page's navigations go through the load policy.
  EXPECT_EQ(shell.page_navigates("pane-page-2", "file:///etc/passwd"), platform::Decision::deny);
  EXPECT_EQ(shell.page_navigates("pane-page-2", "http://localhost:4321/x"), platform::Decision::deny);
  EXPECT_EQ(shell.page_navigates("pane-page-2", "http://localhost:4322/x"), platform::Decision::allow);
  EXPECT_EQ(shell.page_navigates("pane-page-2", "data:text/plain,hi"), platform::Decision::allow);
  EXPECT_TRUE(has_line(logs, "warning the browser pane refused an address why=\"not a web address\" scheme=file"))
      << logs.text();
  // A link with a target opens a tab right after its opener, in front; a
  // data address opens nothing.
  select_tab(shell, 1);
  EXPECT_EQ(shell.page_opens_window("pane-page-1", "https://three.example/"), platform::Decision::deny);
  EXPECT_EQ(shell.page_opens_window("pane-page-1", "data:text/html,x"), platform::Decision::deny);
  shell.drain();
  EXPECT_EQ(strip_of(h), "1 3* 2 ");
  EXPECT_EQ(h.at("pane-page-3").url, "https://three.example/");
  // The page's loads reach the bar for its tab.
  shell.page_loads("pane-page-3", platform::PageLoad::finished, "https://three.example/");
  EXPECT_EQ(
      bar_calls(h, "paneBar.tabShow").back(),
      R"(window.paneBar && paneBar.tabShow && paneBar.tabShow(3, {"loading":false,"title":"","url":"https://three.example/"}))");
}

TEST(PaneTabSteps, NotesKeepTheirNumberAndOffersCarryOnlyTheOrigin) {
  Harness h;
  auto& shell = h.shell;
  shell.click_menu("toggle-browser");
  shell.drain();
  note_with(std::string("one"), std::nullopt);
  note_with(std::string("one"), std::nullopt);
  note_with(std::string("two"), std::nullopt);
  EXPECT_EQ(bar_calls(h, "paneBar.note"),
            (std::vector<std::string>{
                R"(window.paneBar && paneBar.note && paneBar.note({"open":false,"seq":1,"text":"one"}))",
                R"(window.paneBar && paneBar.note && paneBar.note({"open":false,"seq":2,"text":"two"}))"}));
  // An old number leaves the newer note; no number clears whatever shows.
  dismiss_note(1);
  EXPECT_EQ(bar_calls(h, "paneBar.note").size(), 2U);
  dismiss_note(std::nullopt);
  EXPECT_EQ(bar_calls(h, "paneBar.note").back(), "window.paneBar && paneBar.note && paneBar.note(null)");

  // A page's offer carries the origin only; a second page offer is ignored;
  // a typed one replaces it.
  offer_new_tab(false, pane_tests::url("https://user:pw@example.com:8443/private/path?q=1#f"));
  offer_new_tab(false, pane_tests::url("https://other.example/"));
  offer_new_tab(false, pane_tests::url("ftp://example.com/"));
  auto offer = with([](Pane& p) { return p.note_offer ? p.note_offer->href() : std::string(); });
  EXPECT_EQ(offer, "https://example.com:8443/");
  EXPECT_EQ(
      bar_calls(h, "paneBar.note").back(),
      "window.paneBar && paneBar.note && paneBar.note({\"open\":true,\"seq\":4,\"text\":\"This tab was used by an "
      "agent on Morvane, so it stays on Morvane. Open example.com in a new tab?\"})");
  offer_new_tab(true, pane_tests::url("https://typed.example/a?b"));
  offer = with([](Pane& p) { return p.note_offer ? p.note_offer->href() : std::string(); });
  EXPECT_EQ(offer, "https://typed.example/a?b");
  // Opening with a stale number does nothing; the current one opens a tab
  // after the current one and clears the note.
  note_open(shell, 4);
  EXPECT_EQ(strip_of(h), "1* ");
  note_open(shell, 5);
  EXPECT_EQ(strip_of(h), "1 2* ");
  EXPECT_EQ(h.at("pane-page-2").url, "https://typed.example/a?b");
  EXPECT_EQ(bar_calls(h, "paneBar.note").back(), "window.paneBar && paneBar.note && paneBar.note(null)");
}

TEST(PaneTabSteps, AnAgentsMarkHoldsThePaneAndItsQuestionsShowInTheBar) {
  pane_test::LogCapture logs;
  Harness h;
  auto& shell = h.shell;
  auto clock = std::make_shared<runtime::ManualClock>();
  auto agent = std::make_shared<agent::Agent>(clock, std::string(pane_tests::PLATFORM));
  with([&](Pane& p) { p.agent = agent; });

  mark(shell, std::string("chat-a"));
  mark(shell, std::string("chat-a"));
  EXPECT_EQ(h.menu_text("toggle-browser"), "Hide Browser");
  auto lines = logs.lines();
  EXPECT_EQ(std::ranges::count(lines, "info the browser pane opened for a session's agent"), 1);
  EXPECT_EQ(bar_calls(h, "paneBar.agent").back(), R"(window.paneBar && paneBar.agent("chat-a"))");
  // The person's tab actions show who holds the pane and do nothing else.
  new_tab(shell);
  go(shell, pane_tests::url("https://example.com/"));
  EXPECT_EQ(strip_of(h), "");
  EXPECT_EQ(bar_calls(h, "paneBar.note").back(),
            "window.paneBar && paneBar.note && paneBar.note({\"open\":false,\"seq\":1,\"text\":\"chat-a’s agent is "
            "using this browser. Press Stop to switch, open or close tabs.\"})");
  // A chat link opens behind the agent's tab.
  follow(shell, pane_tests::url("https://one.example/"));
  follow(shell, pane_tests::url("https://two.example/"));
  EXPECT_EQ(strip_of(h), "1* 2 ");
  EXPECT_NE(bar_calls(h, "paneBar.tabs")
                .back()
                .find(R"("front":true,"id":1,"loading":false,"title":"","url":)"
                      R"("https://one.example/","using":true)"),
            std::string::npos);
  mark(shell, std::string());
  new_tab(shell);
  EXPECT_NE(bar_calls(h, "paneBar.note").back().find("The session’s agent is using this browser."), std::string::npos);

  // A question shows, is kept for a bar that loads again, and goes.
  sites::Question question{
      .site = "example.com", .channel = "chat-a", .ask = std::nullopt, .id = 12, .action = std::nullopt};
  ask(shell, question);
  EXPECT_EQ(bar_calls(h, "paneBar.ask").back(),
            R"(window.paneBar && paneBar.ask({"always":true,"channel":"chat-a","id":"12","site":"example.com"}))");
  EXPECT_EQ(with([](Pane& p) { return p.question; }), QuestionBand::with_always);
  shell.page_loads("pane-bar", platform::PageLoad::finished, "tessaline-shell://app/pane-bar.html");
  EXPECT_EQ(bar_calls(h, "paneBar.agent").back(), R"(window.paneBar && paneBar.agent(""))");
  EXPECT_EQ(bar_calls(h, "paneBar.ask").back(),
            R"(window.paneBar && paneBar.ask({"always":true,"channel":"chat-a","id":"12","site":"example.com"}))");
  ask(shell, std::nullopt);
  EXPECT_EQ(bar_calls(h, "paneBar.ask").back(), "window.paneBar && paneBar.ask(null)");
  EXPECT_EQ(with([](Pane& p) { return p.question; }), QuestionBand::none);

  // Without a holder, a tab held on the platform domain stays there: the
  // typed outside address is offered in a new tab instead.
  mark(shell, std::nullopt);
  agent->hold_tab(1);
  select_tab(shell, 1);
  go(shell, pane_tests::url("https://outside.example/x"));
  EXPECT_EQ(h.at("pane-page-1").url, "https://one.example/");
  auto offer = with([](Pane& p) { return p.note_offer ? p.note_offer->href() : std::string(); });
  EXPECT_EQ(offer, "https://outside.example/x");
  // A page of that tab asking to leave is refused and offered too.
  EXPECT_EQ(shell.page_navigates("pane-page-1", "https://leave.example/y"), platform::Decision::deny);
}

// Nothing shows a hidden pane's views: its pages end with it, each tab
// keeping its address and title; shown again, the front tab loads its
// address again, and a background tab does when it is picked. A tab held on
// the platform domain stays held across it.
TEST(PaneTabSteps, AHiddenPaneEndsItsPagesAndATabShownAgainLoadsItsAddressAgain) {
  struct Case {
    const char* name;
    const char* saved;
    std::function<void(Harness&)> hide;
  };
  const Case cases[] = {
      {"Hide Browser", R"({"width":560,"window":false})", [](Harness& h) { h.shell.click_menu("toggle-browser"); }},
      {"the own window's close button",
       R"({"width":560,"window":true})",
       [](Harness& h) { EXPECT_TRUE(h.shell.request_close("browser")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pane_test::LogCapture logs;
    Harness h(c.saved);
    auto& shell = h.shell;
    auto clock = std::make_shared<runtime::ManualClock>();
    auto agent = std::make_shared<agent::Agent>(clock, std::string(pane_tests::PLATFORM));
    with([&](Pane& p) { p.agent = agent; });
    follow(shell, pane_tests::url("https://one.example/a"));
    follow(shell, pane_tests::url("https://two.example/b"));
    shell.page_titled("pane-page-1", "One");
    shell.drain();
    agent->hold_tab(1);
    ASSERT_NE(shell.view("pane-page-1"), nullptr);

    c.hide(h);
    shell.drain();
    EXPECT_EQ(h.menu_text("toggle-browser"), "Show Browser");
    EXPECT_EQ(shell.view("pane-page-1"), nullptr);
    EXPECT_EQ(shell.view("pane-page-2"), nullptr);
    EXPECT_EQ(shell.view("pane-bar"), nullptr);
    EXPECT_TRUE(PAGES.get().empty());
    EXPECT_EQ(strip_of(h), "1 2* ");
    EXPECT_TRUE(has_line(logs, "info the hidden browser pane's pages ended; their tabs keep their addresses pages=2"))
        << logs.text();

    // Shown again: the front tab's page is made with its address; the bar
    // names the other tab by what it kept, and the keyboard stays where it
    // was (the front tab is not blank).
    shell.click_menu("toggle-browser");
    shell.drain();
    ASSERT_NE(shell.view("pane-page-2"), nullptr);
    EXPECT_EQ(h.at("pane-page-2").url, "https://two.example/b");
    EXPECT_TRUE(h.at("pane-page-2").visible);
    EXPECT_EQ(shell.view("pane-page-1"), nullptr);
    EXPECT_EQ(PAGES.get(), (std::vector<std::uint64_t>{2}));
    EXPECT_TRUE(bar_calls(h, "paneBar.focusAddress").empty());
    EXPECT_EQ(bar_calls(h, "paneBar.empty").back(), "window.paneBar && paneBar.empty(false)");
    EXPECT_NE(bar_calls(h, "paneBar.tabs")
                  .back()
                  .find(R"("front":false,"id":1,"loading":false,"title":"One","url":"https://one.example/a")"),
              std::string::npos)
        << bar_calls(h, "paneBar.tabs").back();

    // The other tab, picked, loads its address again, still held.
    select_tab(shell, 1);
    shell.drain();
    ASSERT_NE(shell.view("pane-page-1"), nullptr);
    EXPECT_EQ(h.at("pane-page-1").url, "https://one.example/a");
    EXPECT_TRUE(h.at("pane-page-1").visible);
    EXPECT_FALSE(h.at("pane-page-2").visible);
    EXPECT_TRUE(agent->tab_held(1));
    EXPECT_EQ(shell.page_navigates("pane-page-1", "https://leave.example/"), platform::Decision::deny);
    // Each page was made once for its showing, never twice.
    auto lines = logs.lines();
    EXPECT_EQ(std::ranges::count(lines, "info browser pane page made store=\"its own\" tab=1"), 2);
    EXPECT_EQ(std::ranges::count(lines, "info browser pane page made store=\"its own\" tab=2"), 2);
    EXPECT_FALSE(logs.text().find("could not make the page") != std::string::npos) << logs.text();
  }
}

// While an agent holds the pane its pages stay, hidden or not; once it lets
// go of a hidden pane they end.
TEST(PaneTabSteps, AHiddenPaneKeepsItsPagesWhileAnAgentHoldsIt) {
  Harness h;
  auto& shell = h.shell;
  follow(shell, pane_tests::url("https://one.example/"));
  shell.drain();
  mark(shell, std::string("chat-a"));
  close();
  EXPECT_EQ(h.menu_text("toggle-browser"), "Show Browser");
  EXPECT_NE(shell.view("pane-page-1"), nullptr);
  EXPECT_NE(shell.view("pane-bar"), nullptr);
  mark(shell, std::nullopt);
  EXPECT_EQ(shell.view("pane-page-1"), nullptr);
  EXPECT_EQ(shell.view("pane-bar"), nullptr);
  // Let go of a shown pane, its pages stay.
  show(shell);
  shell.drain();
  mark(shell, std::string("chat-a"));
  mark(shell, std::nullopt);
  ASSERT_NE(shell.view("pane-page-1"), nullptr);
  EXPECT_EQ(h.at("pane-page-1").url, "https://one.example/");
}

}  // namespace
