/*
 * Runs the window event handler and the application menu against a headless shell and checks the
 * traces they leave. The event tests pass events to WindowEvents, then compare the lead kept in
 * the title's state, the recorded button placings and the scripts sent to the title-bar page. The
 * menu tests read a built menu back, or hand ids to MenuEvents and look at the chat view's
 * address, the counters, the pane steps and the dialogs. Posted work must be drained before it
 * shows, which bar_scripts() does.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/value.hpp"

#include "tessaline_desktop/menu.hpp"
#include "tessaline_desktop/window_events.hpp"
#include "test_support/log_capture.hpp"
#include "window_support.hpp"
#include "platform_words/words.hpp"

namespace {

using namespace window_test;
using platform::WindowEvent;
using platform::WindowEventKind;

// Builds the exact script a new lead must produce. The number goes through the JSON writer, not
// fmt, so it is spelled as JSON spells it; doubled braces come out single.
std::string show(double lead) {
  return fmt::format(R"(window.titleBar && titleBar.show({{"lead":{},"menu":false,"note":null,"text":"Tessaline"}}))",
                     json::to_text(json::Value(lead)));
}

// The base constructor starts the shell before events receives it, and buttons is declared ahead
// of events because members are built in declaration order. title_of() passes a function that
// looks the title up when called, so make_title() may come later.
struct Buttons : Window {
  Buttons() : events(shell, buttons, title_of()) {}
  platform::HeadlessWindowButtons buttons;
  WindowEvents events;
};

TEST(WindowEvents, LightsAndLeadAfterResizeScaleAndTheme) {
  struct Case {
    const char* name;
    WindowEventKind kind;
    bool fullscreen;
    bool native;
    std::optional<double> placed_lead;
    double stored;
    double after;  // the stored lead afterwards
    bool sent;
    std::size_t placings;
  };
  // The lead changes only when it moves by more than half a point: from 78, 78.4 and 78.5 leave it
  // alone, while 78.51 is stored and sent. In full screen nothing is placed and the target is 16
  // whatever the buttons would report, so 78 becomes 16 but 16.3 stays.
  const Case cases[] = {
      {"buttons placed, lead moved", WindowEventKind::resized, false, true, 78, 16, 78, true, 1},
      {"scale change", WindowEventKind::scale_factor_changed, false, true, 78, 16, 78, true, 1},
      {"theme change", WindowEventKind::theme_changed, false, true, 78, 16, 78, true, 1},
      {"within half a point", WindowEventKind::resized, false, true, 78.4, 78, 78, false, 1},
      {"exactly half a point", WindowEventKind::resized, false, true, 78.5, 78, 78, false, 1},
      {"just over half a point", WindowEventKind::resized, false, true, 78.51, 78, 78.51, true, 1},
      {"smaller lead", WindowEventKind::resized, false, true, 70, 78, 70, true, 1},
      {"full screen", WindowEventKind::resized, true, true, 78, 78, 16, true, 0},
      {"full screen, lead already 16", WindowEventKind::resized, true, true, 78, 16.3, 16.3, false, 0},
      {"full screen without a native window", WindowEventKind::resized, true, false, 78, 78, 16, true, 0},
      {"no native window", WindowEventKind::resized, false, false, 78, 16, 16, false, 0},
      {"placing gave no lead", WindowEventKind::resized, false, true, std::nullopt, 16, 16, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buttons w;
    w.make_title(c.stored);
    w.shell.set_fullscreen("main", c.fullscreen);  // itself a resize event
    w.shell.drain();
    // The script list is cumulative, so this baseline separates the event under test from the
    // setup. Clearing the placings and writing the lead back serve the same end.
    auto scripts_before = w.bar_scripts().size();
    w.buttons.placed.clear();
    w.title->with([&](TitleState& s) { s.lead = c.stored; });
    w.buttons.native = c.native;
    w.buttons.lead = c.placed_lead;

    w.events(WindowEvent{.kind = c.kind, .focused = false});
    auto scripts = w.bar_scripts();
    EXPECT_DOUBLE_EQ(w.title->copy().lead, c.after);
    EXPECT_EQ(w.buttons.placed.size(), c.placings);
    if (c.sent) {
      // An ASSERT, because back() on an empty list is undefined.
      ASSERT_EQ(scripts.size(), scripts_before + 1);
      EXPECT_EQ(scripts.back(), show(c.after));
    } else {
      EXPECT_EQ(scripts.size(), scripts_before);
    }
  }
}

TEST(WindowEvents, EnteringAndLeavingFullScreen) {
  Buttons w;
  w.make_title(78);
  w.shell.on_window_event("main", [&](const WindowEvent& e) { w.events(e); });
  w.shell.set_fullscreen("main", true);
  EXPECT_EQ(w.bar_scripts(), std::vector<std::string>{show(16)});
  EXPECT_TRUE(w.buttons.placed.empty());
  w.shell.set_fullscreen("main", false);
  // The first script is still in the list because scripts accumulate. The 78 is the buttons'
  // default lead, as this test sets none.
  EXPECT_EQ(w.bar_scripts(), (std::vector<std::string>{show(16), show(78)}));
  EXPECT_EQ(w.buttons.placed, std::vector<std::string>{"main"});
}

TEST(WindowEvents, APlacingThatResizesTheWindowPlacesAndSendsNothingMore) {
  Buttons w;
  w.make_title(16);
  int inner_events = 0;
  // Stands for a placing that makes the window resize, which re-enters the handler from inside its
  // own call. A nested event that placed again would run this callback again, so inner_events
  // would pass 1.
  w.buttons.while_placing = [&] {
    ++inner_events;
    EXPECT_TRUE(placing_lights());
    w.events(WindowEvent{.kind = WindowEventKind::resized, .focused = false});
    w.events(WindowEvent{.kind = WindowEventKind::focused, .focused = true});
  };
  w.events(WindowEvent{.kind = WindowEventKind::resized, .focused = false});
  EXPECT_FALSE(placing_lights());
  EXPECT_EQ(inner_events, 1);
  EXPECT_EQ(w.buttons.placed.size(), 1u);
  // The focus inside the placing still tells the page; the lead goes once.
  EXPECT_EQ(w.bar_scripts(), (std::vector<std::string>{"window.titleBar && titleBar.active(true)", show(78)}));
}

TEST(WindowEvents, FocusTellsThePageAndPlacesTheButtonsWithoutSendingTheLead) {
  for (bool on : {false, true}) {
    Buttons w;
    w.make_title(16);
    w.shell.set_fullscreen("main", true);
    w.shell.drain();
    // Far enough from the stored 16 that taking the lead on focus would show in both the scripts
    // and the state.
    w.buttons.lead = 90;
    w.events(WindowEvent{.kind = WindowEventKind::focused, .focused = on});
    EXPECT_EQ(w.bar_scripts(), std::vector<std::string>{fmt::format("window.titleBar && titleBar.active({})", on)});
    // Placed even in full screen (the question is not asked), and the lead stays.
    EXPECT_EQ(w.buttons.placed.size(), 1u);
    EXPECT_DOUBLE_EQ(w.title->copy().lead, 16);
  }
}

// Until make_title() runs, title_of() yields null and the handler must drop even events it would
// otherwise act on. The expectations stand at the end to cover both loops; an empty exited() shows
// that close_requested and destroyed do not end the application here.
TEST(WindowEvents, OtherEventsAndEventsBeforeTheTitleBarDoNothing) {
  Buttons w;
  for (auto kind : {WindowEventKind::resized, WindowEventKind::focused, WindowEventKind::theme_changed}) {
    w.events(WindowEvent{.kind = kind, .focused = true});  // no title bar yet
  }
  w.make_title(16);
  for (auto kind : {WindowEventKind::moved,
                    WindowEventKind::close_requested,
                    WindowEventKind::destroyed,
                    WindowEventKind::drag_drop}) {
    w.events(WindowEvent{.kind = kind, .focused = false});
  }
  EXPECT_TRUE(w.bar_scripts().empty());
  EXPECT_TRUE(w.buttons.placed.empty());
  EXPECT_FALSE(w.shell.exited().has_value());
}

// --- The application menu ---

std::vector<std::string> titles(const std::vector<platform::MenuItem>& items) {
  std::vector<std::string> out;
  // Separators become "---" so that an expected list also pins their positions. Submenus are not
  // entered and need their own call.
  for (const auto& item : items) out.push_back(item.separator ? "---" : item.title);
  return out;
}

TEST(Menu, TheApplicationItemsTakeTheirPlacesInTheDefaultMenu) {
  auto menu = build_menu(default_menu()).value();
  ASSERT_EQ(titles(menu), (std::vector<std::string>{"Tessaline", "Edit", "View", "Window"}));
  EXPECT_EQ(titles(menu[0].children),
            (std::vector<std::string>{"About Tessaline",
                                      "Check for Updates…",
                                      "---",
                                      "Sign Out…",
                                      "Settings…",
                                      "---",
                                      "---",
                                      "Services",
                                      "---",
                                      "Hide Tessaline",
                                      "Hide Others",
                                      "Show All",
                                      "---",
                                      "Quit Tessaline"}));
  const auto* sign_out = find_item(menu, "sign-out");
  ASSERT_NE(sign_out, nullptr);
  EXPECT_FALSE(sign_out->enabled);
  EXPECT_EQ(find_item(menu, "open-settings")->accelerator, "CmdOrCtrl+,");
  EXPECT_TRUE(find_item(menu, "check-for-updates")->accelerator.empty());
  EXPECT_EQ(titles(menu[2].children),
            (std::vector<std::string>{"Show Browser", "Move Browser to Its Own Window", "---", "Toggle Full Screen"}));
  EXPECT_EQ(find_item(menu, "toggle-browser")->accelerator, "Alt+CmdOrCtrl+B");
  EXPECT_EQ(find_item(menu, "browser-window")->accelerator, "Shift+Alt+CmdOrCtrl+B");
  // The shell's own items carry no id of the application's.
  EXPECT_EQ(find_item(menu, ""), nullptr);
}

// With no View menu to extend, build_menu appends one holding just the two browser items, without
// the separator and Toggle Full Screen of the default menu. An empty menu gives a lone View.
TEST(Menu, MenusWithoutViewOrWithoutAnApplicationMenu) {
  auto base = default_menu();
  std::erase_if(base, [](const platform::MenuItem& m) { return m.title == "View"; });
  auto menu = build_menu(base).value();
  ASSERT_EQ(titles(menu), (std::vector<std::string>{"Tessaline", "Edit", "Window", "View"}));
  EXPECT_EQ(titles(menu.back().children), (std::vector<std::string>{"Show Browser", "Move Browser to Its Own Window"}));

  // A first entry that is not a submenu gets no application items.
  platform::MenuItem lone;
  lone.id = "lone";
  lone.title = "Lone";
  menu = build_menu({lone}).value();
  EXPECT_EQ(titles(menu), (std::vector<std::string>{"Lone", "View"}));
  EXPECT_EQ(find_item(menu, "sign-out"), nullptr);
  menu = build_menu({}).value();
  EXPECT_EQ(titles(menu), std::vector<std::string>{"View"});
}

TEST(Menu, MachineIds) {
  EXPECT_TRUE(is_machine_id("0123abcd-ABCD-4ef0-89ab-0123456789AB"));
  // An id is 36 characters: hexadecimal digits of either case in groups of 8, 4, 4, 4 and 12,
  // joined by hyphens. The fifth text keeps the length at 36 but moves the last hyphen one place,
  // so counting characters is not enough. Ids become part of an address, hence the path among the
  // refused.
  for (std::string_view bad : {"0123abcd_ABCD-4ef0-89ab-0123456789AB",
                               "0123abcd-ABCD-4ef0-89ab-0123456789A",
                               "0123abcd-ABCD-4ef0-89ab-0123456789ABC",
                               "0123abcg-ABCD-4ef0-89ab-0123456789AB",
                               "0123abcd-ABCD-4ef0-89ab0-123456789AB",
                               "../../../../auth/logout?x=aaaaaaaaaaa",
                               ""}) {
    EXPECT_FALSE(is_machine_id(bad)) << bad;
  }
}

// Puts a recording callback behind each action. The callbacks use counters declared after events,
// which works because they run only when an id is handled, after construction is complete.
struct MenuWindow : Window {
  MenuWindow()
      : events(shell, title_of(),
               MenuActions{.check_for_updates = [this] { ++checks; },
                           .open_settings = [this] { ++settings; },
                           .toggle_browser = [this] { pane.later(pane_step(PaneAction::toggle)); },
                           .browser_window = [this] { pane.later(pane_step(PaneAction::toggle_home)); }}) {}
  MenuEvents events;
  int checks = 0;
  int settings = 0;
};

TEST(Menu, EachIdDoesItsOneThing) {
  struct Case {
    std::string id;
    std::string chat;  // where the chat view goes ("" stays)
    int checks;
    int settings;
    std::vector<PaneAction> steps;
  };
  const std::string start = std::string(BASE) + "/";
  // Ids match exactly, so the capitalised check-for-updates does nothing. The text after
  // "machine:" must be a machine id and enters the address with its letter case kept; a malformed
  // one leaves the view where it started.
  const std::vector<Case> cases = {
      {"check-for-updates", "", 1, 0, {}},
      {"open-settings", "", 0, 1, {}},
      {"toggle-browser", "", 0, 0, {PaneAction::toggle}},
      {"browser-window", "", 0, 0, {PaneAction::toggle_home}},
      {"all-machines", "/tessalines/", 0, 0, {}},
      {"machine:0123ABCD-ABCD-4EF0-89AB-0123456789AB",
       "/tessalines/0123ABCD-ABCD-4EF0-89AB-0123456789AB/?open=1",
       0,
       0,
       {}},
      {"machine:0123ABCD_ABCD-4EF0-89AB-0123456789AB", "", 0, 0, {}},
      {"machine:0123ABCD-ABCD-4EF0-89AB-0123456789A", "", 0, 0, {}},
      {"machine:../../auth/logout", "", 0, 0, {}},
      {"machine:", "", 0, 0, {}},
      {"Check-For-Updates", "", 0, 0, {}},
      {"quit", "", 0, 0, {}},
      {"", "", 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    MenuWindow w;
    w.make_title();
    w.events(c.id);
    EXPECT_EQ(w.shell.view("main")->url, c.chat.empty() ? start : std::string(BASE) + c.chat);
    EXPECT_EQ(w.checks, c.checks);
    EXPECT_EQ(w.settings, c.settings);
    std::vector<PaneAction> steps;
    for (const auto& step : w.pane.steps) steps.push_back(step.action);
    EXPECT_EQ(steps, c.steps);
    EXPECT_TRUE(w.shell.open_dialogs().empty());
  }
  // Without the title bar's state the machine menu opens nothing.
  MenuWindow w;
  w.events("all-machines");
  EXPECT_EQ(w.shell.view("main")->url, start);
}

TEST(Menu, SignOutAsksFirstAndOnlySignOutPostsIt) {
  test_support::LogCapture logs;
  struct Case {
    std::optional<std::size_t> button;
    bool leaves;
  };
  // The number indexes the dialog's buttons: 0 is Sign Out and 1 is Cancel. An answer of nullopt
  // chooses no button and must not sign out.
  for (auto [button, leaves] : {Case{1, false}, Case{std::nullopt, false}, Case{0, true}}) {
    MenuWindow w;
    w.make_title();
    w.events("sign-out");
    ASSERT_EQ(w.shell.open_dialogs().size(), 1u);
    const auto& dialog = w.shell.open_dialogs().front();
    EXPECT_EQ(dialog.title, "Sign out of Tessaline?");
    EXPECT_EQ(dialog.message,
              "Tessaline forgets your sign-in on " TESSALINE_WORD_THIS_COMPUTER
              ". To sign in again, you approve " TESSALINE_WORD_THIS_COMPUTER " on Morvane’s page in your browser.");
    EXPECT_EQ(dialog.kind, platform::DialogKind::warning);
    EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Sign Out", "Cancel"}));
    const auto scripts_before = w.shell.view("main")->scripts.size();
    w.shell.answer_dialog(button);
    // Confirmed, the sign-out is posted from the chat's page at once: no
    // second page asks again, and no GET of "/auth/logout" is loaded.
    EXPECT_EQ(w.shell.view("main")->url, std::string(BASE) + "/");
    const auto& scripts = w.shell.view("main")->scripts;
    ASSERT_EQ(scripts.size(), scripts_before + (leaves ? 1 : 0));
    if (leaves) {
      EXPECT_EQ(scripts.back(), tessaline_desktop::post_form_script(std::string(BASE) + "/auth/logout"));
    }
  }
  // Pins the whole script. It falls back to documentElement because a page may not have a body
  // yet, and calls submit through the prototype because a form control named submit would hide the
  // form's own method.
  EXPECT_EQ(tessaline_desktop::post_form_script("http://127.0.0.1:4312/auth/logout"),
            "(function () { var form = document.createElement('form'); form.method = 'post'; "
            "form.action = \"http://127.0.0.1:4312/auth/logout\"; "
            "(document.body || document.documentElement).appendChild(form); "
            "HTMLFormElement.prototype.submit.call(form); })();");
  auto lines = logs.lines_of("tessaline_desktop::title");
  // One capture spans all three rounds, yet one line is expected: only the confirmed round logs.
  EXPECT_EQ(lines, std::vector<std::string>{"info signing out from the Tessaline menu"});
}

}  // namespace
