/*
 * Sends commands as the title bar, the browser bar and the Settings page would, and checks the
 * reply text together with what the command did behind it. The Commands fixture wires the handler
 * to a real Settings object that saves into a temporary folder, to counters in place of the
 * Settings window's actions, and to a pane that records its steps. Tables build a new fixture for
 * each row, so no row sees another's steps or settings. Calls go straight to the handler except in
 * the last test, which puts the headless shell and the application's grants in front of it.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "tessaline_desktop/settings.hpp"
#include "tessaline_desktop/settings_window.hpp"
#include "tessaline_desktop/shell_commands.hpp"
#include "test_support/log_capture.hpp"
#include "window_support.hpp"

namespace {

using namespace window_test;

// Given when the address does not read as a whole unsigned 64-bit number. One leading plus is
// taken, so "+3" is tab 3, while "+", "++3", "-3", "3a" and " 2" are refused. 18446744073709551615
// is the largest value that fits; one more is refused and does not wrap round to 0.
constexpr std::string_view NO_TAB = "the browser bar named no tab: send the tab's number in address";
// Given for an id that does not read as a number, such as "x" or "-1", or that is absent. A
// readable id with no open question behind it is no error: "+99" is answered with null and clears
// the bar's question.
constexpr std::string_view NO_QUESTION = "the browser bar answered no question: send its id in address";
// Given for a slug that is absent, empty or too long: 200 letters pass and 201 do not. Control
// characters are refused too, U+007F and U+0085 among them, while U+00A0 and letters outside ASCII
// pass through unchanged.
constexpr std::string_view NO_APP = "the browser bar named no app to open: send its slug in address";
constexpr std::string_view PANE_ONLY = "only Tessaline's browser bar may use this";

// The shell, the agent and the pane are inherited, so they exist before the members here that are
// built from them. The callbacks capture this, so the fixture must not be copied or moved.
struct Commands : Window {
  Commands()
      : folder(std::filesystem::temp_directory_path() / ("commands-" + std::to_string(::getpid()))),
        settings(keep, folder / "browser-settings.json", agent, false,
                 SettingsWindow{.open = [this] { ++opened; },
                                .refresh = [this] { ++refreshed; },
                                .confirm_clear = [this] { ++confirms; },
                                .close = [this] { ++closed; }}),
        commands(shell, CommandParts{.agent = agent,
                                     .pane = &pane,
                                     .settings = &settings,
                                     .machines = [this](double x, double y) { menus.emplace_back(x, y); }}) {
    // The folder's name is the same for all fixtures of one run, so leftovers have to go before
    // the sites are loaded; a site allowed in an earlier case would otherwise appear in this one.
    std::filesystem::remove_all(folder);
    // The file does not exist yet, and loading it leaves the list of sites empty, as the first
    // state reply further down shows.
    agent->sites.load(folder / "browser-agent-sites.json");
  }
  ~Commands() { std::filesystem::remove_all(folder); }

  // Calls the handler without passing the shell's grants, so a refusal seen through this comes
  // from the handler's own check of the view's name. The page's address is the same for all views
  // and plays no part in telling them apart.
  platform::CommandReply call(std::string_view view, std::string_view command, std::string_view payload) {
    return commands(platform::CommandCall{.view = std::string(view),
                                          .page_url = "tessaline-shell://app/x.html",
                                          .command = std::string(command),
                                          .payload = std::string(payload)});
  }
  // Puts the agent's window at sixty seconds, after which the handler takes the pane as driven:
  // clear-data, apps and open-app are then refused.
  void drive() { agent->window.move_to(std::chrono::seconds(60)); }

  // Members are built in the order they are declared, and the order matters: settings takes its
  // path from folder and refers to keep, and commands points at settings.
  std::filesystem::path folder;
  std::atomic<bool> keep{true};
  Settings settings;
  ShellCommands commands;
  // The counters are set to zero after settings and commands are built, so a callback run during
  // construction would not be counted.
  int opened = 0;
  int refreshed = 0;
  int confirms = 0;
  int closed = 0;
  std::vector<std::pair<double, double>> menus;
};

// Folds a reply and an error into one string, so that a table can hold either in one column. An
// error "x" becomes "ERR x", and a success with nothing to tell is the JSON text null.
std::string reply_text(const platform::CommandReply& reply) { return reply ? *reply : "ERR " + reply.error(); }

// The checks run in a fixed order: the arguments, then the view, then the action's name. So "Go"
// sent by the title bar to the pane command is told that the view may not use it, while the same
// "Go" from the browser bar gets the list of actions. An empty object from main fails on its
// missing action before the view is looked at.
TEST(ShellCommands, EachCommandBelongsToOneViewAndReadsItsArgumentsFirst) {
  struct Case {
    std::string view;
    std::string command;
    std::string payload;
    std::string reply;
  };
  // A null argument counts as an absent one: a null action is "missing", and a null x gives the
  // title bar's own message about the place. A value of the wrong type is refused earlier, by the
  // reading of arguments, as with x sent as the text "1" or the fit height sent as the number 500.
  const std::vector<Case> cases = {
      {"pane-bar", "title_bar", R"({"action":"machines","x":1,"y":2})", "ERR only Tessaline's title bar may use this"},
      {"title-bar", "pane", R"({"action":"go","address":"x"})", "ERR " + std::string(PANE_ONLY)},
      {"title-bar", "pane", R"({"action":"Go"})", "ERR " + std::string(PANE_ONLY)},
      {"main", "pane", R"({"action":"close"})", "ERR " + std::string(PANE_ONLY)},
      {"title-bar", "settings", R"({"action":"state"})", "ERR only Tessaline's Settings window may use this"},
      {"pane-bar", "settings", R"({"action":"state"})", "ERR only Tessaline's Settings window may use this"},
      // The arguments are read before the view is checked.
      {"main", "pane", R"({})", "ERR the pane command could not read its argument action: it is missing"},
      {"title-bar",
       "title_bar",
       R"({"action":null})",
       "ERR the title_bar command could not read its argument action: it is missing"},
      {"title-bar",
       "title_bar",
       R"({"action":7})",
       "ERR the title_bar command could not read its argument action: it is not text"},
      {"title-bar",
       "title_bar",
       R"({"action":"machines","x":"1","y":2})",
       "ERR the title_bar command could not read its argument x: it is not a number"},
      {"settings",
       "settings",
       R"({"action":"fit","value":500})",
       "ERR the settings command could not read its argument value: it is not text"},
      {"pane-bar",
       "pane",
       R"({"action":"go","address":["a"]})",
       "ERR the pane command could not read its argument address: it is not text"},
      {"pane-bar", "pane", "null", "ERR the pane command could not read its arguments: send one JSON object"},
      {"pane-bar", "pane", "{broken", "ERR the pane command could not read its arguments: send one JSON object"},
      {"main", "open_devtools", "{}", "ERR the command open_devtools is not known"},
      // The title bar's one action.
      {"title-bar",
       "title_bar",
       R"({"action":"machines","x":12.5})",
       "ERR the title bar sent no place for the machine menu: send x and y in window points"},
      {"title-bar",
       "title_bar",
       R"({"action":"machines","x":null,"y":3})",
       "ERR the title bar sent no place for the machine menu: send x and y in window points"},
      // A number out of range does not read: the arguments are refused whole.
      {"title-bar",
       "title_bar",
       R"({"action":"machines","x":1e400,"y":3})",
       "ERR the title_bar command could not read its arguments: send one JSON object"},
      {"title-bar",
       "title_bar",
       R"({"action":"Machines","x":1,"y":2})",
       "ERR the title bar asked for 'Machines', which it does not have: use machines"},
      {"settings",
       "settings",
       R"({"action":"reset"})",
       "ERR the Settings window asked for 'reset', which it does not have: use state, remove-site, keep-cookies, "
       "clear-data, fit or close"},
      {"pane-bar",
       "pane",
       R"({"action":"Go"})",
       "ERR the browser bar asked for 'Go', which it does not have: use go, back, forward, reload, stop, outside, "
       "close, window, beside, new-tab, select-tab, close-tab, note-open, dismiss-note, stop-agent, allow-once, "
       "always-allow, deny, settings, apps, close-apps or open-app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view + " " + c.command + " " + c.payload);
    Commands w;
    EXPECT_EQ(reply_text(w.call(c.view, c.command, c.payload)), c.reply);
    // A refusal has to come before any effect: no row may leave a step on the pane or open a menu.
    EXPECT_TRUE(w.pane.steps.empty());
    EXPECT_TRUE(w.menus.empty());
  }
}

TEST(ShellCommands, TheMachineMenuOpensAtAFinitePoint) {
  Commands w;
  EXPECT_EQ(reply_text(w.call("title-bar", "title_bar", R"({"action":"machines","x":12.5,"y":12.5})")), "null");
  // A negative coordinate and a zero are both ordinary places. Zero must not be mistaken for an
  // absent value, and nothing is clamped to the window.
  EXPECT_EQ(reply_text(w.call("title-bar", "title_bar", R"({"action":"machines","x":-3,"y":0})")), "null");
  // Both points arrive in the order sent and unchanged, fractions included.
  EXPECT_EQ(w.menus, (std::vector<std::pair<double, double>>{{12.5, 12.5}, {-3, 0}}));
}

TEST(ShellCommands, TheSettingsWindowFitsItsPage) {
  test_support::LogCapture logs;
  struct Case {
    std::optional<std::string> value;
    double height;
  };
  // A readable height is rounded to a whole number, halves upwards, and held between 300 and 720:
  // "480.5" gives 481, "433.49" gives 433, "120" gives 300 and "2000" gives 720. Whatever does not
  // read as a finite number gives 420, so "inf" is not clamped to 720. The whole text has to be a
  // decimal number: one leading plus is taken, but spaces, a unit or a hexadecimal form are not.
  // "0x200" would be 512, within the range, and still gives 420.
  const std::vector<Case> cases = {{"480.5", 481},
                                   {"120", 300},
                                   {"2000", 720},
                                   {"1000", 720},
                                   {"12", 300},
                                   {"-1", 300},
                                   {"abc", 420},
                                   {std::nullopt, 420},
                                   {"NaN", 420},
                                   {"inf", 420},
                                   {"-inf", 420},
                                   {"433.5", 434},
                                   {"433.49", 433},
                                   {"+500", 500},
                                   {" 500 ", 420},
                                   {"500px", 420},
                                   {"", 420},
                                   {"0x200", 420}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(none)"));
    // The rule is checked twice, on the function alone and then through the command, where the
    // window's own limits on its size could still spoil the result.
    EXPECT_DOUBLE_EQ(settings_height(c.value), c.height);
    Commands w;
    // The real Settings window: its minimum must let the page fit it down.
    settings_window(w.shell, {}).open();
    // The person cannot resize this window, yet the command still has to change its height.
    ASSERT_FALSE(w.shell.windows().at("settings").spec.resizable);
    // With no value the key is left out altogether. Otherwise the height goes as text, since the
    // command refuses a JSON number here.
    std::string payload = c.value ? json::to_text(json::Value::object({{"action", "fit"}, {"value", *c.value}}))
                                  : std::string(R"({"action":"fit"})");
    EXPECT_EQ(reply_text(w.call("settings", "settings", payload)), "null");
    auto inner = w.shell.inner_size("settings").value();
    EXPECT_EQ(inner.width, 520);
    EXPECT_EQ(inner.height, c.height);
  }
  // The capture spans the whole loop, so the last line belongs to the table's last row, "0x200",
  // which falls back to 420. A row added at the end has to keep that height, or this text has to
  // change with it.
  EXPECT_EQ(logs.lines_of("tessaline_desktop::settings").back(),
            "info the Settings window fits its page height=420 inner=520x420");
  // No Settings window: nothing happens.
  Commands w;
  // A fit that arrives when the window is not there is answered as a success, and it must not
  // create a window either.
  EXPECT_EQ(reply_text(w.call("settings", "settings", R"({"action":"fit","value":"600"})")), "null");
  EXPECT_FALSE(w.shell.inner_size("settings").has_value());
}

TEST(ShellCommands, SettingsStateKeepCookiesSitesAndClearing) {
  test_support::LogCapture logs;
  Commands w;
  // The state action takes no value, and one sent along does not make it fail.
  EXPECT_EQ(reply_text(w.call("settings", "settings", R"({"action":"state","value":"ignored"})")),
            R"({"keep_cookies":true,"memory_store":false,"sites":[]})");

  const std::string bad_value =
      "ERR Tessaline could not change Keep cookies.\n\n[settings_bad_value] send value \"true\" or \"false\"";
  // The value has to match exactly: capitals, "1", a leading space and no value at all are refused
  // alike, and none is read as false.
  for (std::string_view payload : {R"({"action":"keep-cookies","value":"TRUE"})",
                                   R"({"action":"keep-cookies","value":"1"})",
                                   R"({"action":"keep-cookies"})",
                                   R"({"action":"keep-cookies","value":" false"})"}) {
    EXPECT_EQ(reply_text(w.call("settings", "settings", payload)), bad_value) << payload;
  }
  // The four refusals above left the choice as it was.
  EXPECT_TRUE(w.keep);
  // A change is answered with the same object as the state action, already holding the new choice.
  EXPECT_EQ(reply_text(w.call("settings", "settings", R"({"action":"keep-cookies","value":"false"})")),
            R"({"keep_cookies":false,"memory_store":false,"sites":[]})");
  EXPECT_FALSE(w.keep);
  // The file is read straight after the reply, so the choice has to be on disk by the time the
  // command answers.
  std::ifstream saved(w.folder / "browser-settings.json");
  std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, R"({"keep_cookies":false})");
  EXPECT_EQ(reply_text(w.call("settings", "settings", R"({"action":"keep-cookies","value":"true"})")),
            R"({"keep_cookies":true,"memory_store":false,"sites":[]})");

  // Sites: 1 to 253 bytes.
  w.agent->sites.settle(pane::sites::Site{"example.org"}, pane::sites::Answer::always_allow, 0, "morvane.example");
  w.agent->sites.settle(pane::sites::Site{"alpha.example"}, pane::sites::Answer::always_allow, 0, "morvane.example");
  // The sites come back in order of name, not in the order they were allowed: example.org was
  // settled first and is listed second.
  EXPECT_EQ(reply_text(w.call("settings", "settings", R"({"action":"state"})")),
            R"({"keep_cookies":true,"memory_store":false,"sites":["alpha.example","example.org"]})");
  const std::string no_site =
      "ERR Tessaline could not tell which site to remove.\n\n[settings_no_site] send the site in value";
  // No value, an empty one and one of 254 bytes all get the same error, just outside the limits on
  // either side.
  for (const std::string& payload : {std::string(R"({"action":"remove-site"})"),
                                     std::string(R"({"action":"remove-site","value":""})"),
                                     R"({"action":"remove-site","value":")" + std::string(254, 'a') + R"("})"}) {
    EXPECT_EQ(reply_text(w.call("settings", "settings", payload)), no_site);
  }
  EXPECT_EQ(reply_text(w.call("settings", "settings", R"({"action":"remove-site","value":"example.org"})")),
            R"({"keep_cookies":true,"memory_store":false,"sites":["alpha.example"]})");
  // At 253 bytes the name is accepted. No such site is in the list, and removing it is no error:
  // the reply is the state, unchanged.
  EXPECT_EQ(reply_text(w.call(
                "settings", "settings", R"({"action":"remove-site","value":")" + std::string(253, 'a') + R"("})")),
            R"({"keep_cookies":true,"memory_store":false,"sites":["alpha.example"]})");

  // Clearing the pane's data asks the person, unless an agent drives the pane.
  EXPECT_EQ(reply_text(w.call("settings", "settings", R"({"action":"clear-data"})")), R"({"asked":true})");
  // The reply says that the question was asked, not that anything was cleared; the person's answer
  // comes later, through the dialog.
  EXPECT_EQ(w.confirms, 1);
  w.drive();
  EXPECT_EQ(reply_text(w.call("settings", "settings", R"({"action":"clear-data"})")),
            "ERR A session's agent is using the browser. Press Stop in the browser, then clear its data.\n\n"
            "[browser_in_use] Clear data closes the browser's page, so it waits until no session's agent is driving "
            "it; press Stop in the browser's bar");
  // Still one: with an agent driving, the refusal comes before the question, so the person is not
  // asked about something that cannot be done now.
  EXPECT_EQ(w.confirms, 1);

  // Escape and Ctrl+W in the page close the window, whoever drives the pane.
  EXPECT_EQ(reply_text(w.call("settings", "settings", R"({"action":"close"})")), "null");
  EXPECT_EQ(w.closed, 1);

  auto lines = logs.lines_of("tessaline_desktop::settings");
  // The lines are searched for, not taken from the end, because other actions followed these two
  // and may have logged lines of their own.
  EXPECT_NE(std::ranges::find(lines, "info Keep cookies changed keep_cookies=false"), lines.end()) << logs.text();
  EXPECT_NE(std::ranges::find(lines, "info the person removed a site the agent may always act on site=example.org"),
            lines.end())
      << logs.text();
}

TEST(ShellCommands, AKeepCookiesChoiceThatCannotBeSavedStillHolds) {
  test_support::LogCapture logs;
  Commands w;
  // A folder without write permission would not stop a process that runs as root. A file cannot be
  // renamed over a folder whoever runs the test, so the save fails in either case.
  std::filesystem::create_directories(w.folder);
  std::filesystem::create_directories(w.folder / "browser-settings.json");  // a folder where the file goes
  auto reply = w.call("settings", "settings", R"({"action":"keep-cookies","value":"false"})");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with(
      "Tessaline could not save this setting. It holds until you quit.\n\n[settings_not_saved] writing "))
      << reply.error();
  EXPECT_TRUE(reply.error().ends_with("; check the folder's permissions")) << reply.error();
  // The error reply does not mean that nothing changed: the new choice is in force for this run,
  // and just the saving failed.
  EXPECT_FALSE(w.keep);
  EXPECT_TRUE(logs.lines_of("tessaline_desktop::settings")
                  .back()
                  .starts_with("warning could not save Keep cookies; the choice holds until the app quits"));
}

// A call ends in one of three ways: an error and no step, null and a step, or null and no step.
// The last is what go gives for an address it cannot use, such as "nowhere", so null alone does
// not show that the pane was told anything. That is why each row compares the steps as well as the
// reply.
TEST(ShellCommands, PaneActionsCheckBeforeTheReplyAndHandTheRestToThePane) {
  struct Case {
    std::string payload;
    // An agent at work blocks apps and open-app, but select-tab, stop-agent and close-apps still
    // have to reach the pane.
    bool driving;
    std::string reply;
    std::vector<PaneStep> steps;
  };
  // Builds the step a row expects. Left-out arguments stand for a step without an address or
  // number, so forward, sent with the address "ignored", would fail its row if that text were
  // passed on.
  auto step = [](PaneAction a, std::string address = {}, std::optional<std::uint64_t> n = {}) {
    return pane_step(a, std::move(address), n);
  };
  const std::string apps_driving =
      "ERR the Apps menu is off while a session's agent is using the browser; press Stop first";
  // Driving is checked before the slug: an empty address gets this text while an agent drives, and
  // the message about the missing slug otherwise.
  const std::string app_driving =
      "ERR an app cannot be opened while a session's agent is using the browser; press Stop first";
  // The same unreadable number is treated differently by action. For select-tab and close-tab it
  // is an error, since there is no telling which tab was meant. For note-open and dismiss-note it
  // is not: "seven" still gives a step, one that carries no number.
  const std::vector<Case> cases = {
      {R"({"action":"go"})", false, "null", {}},
      {R"({"action":"go","address":null})", false, "null", {}},
      {R"({"action":"go","address":"nowhere"})", false, "null", {}},
      {R"({"action":"go","address":"docs.example"})", false, "null", {step(PaneAction::go, "https://docs.example/")}},
      {R"({"action":"back"})", false, "null", {step(PaneAction::back)}},
      {R"({"action":"forward","address":"ignored"})", false, "null", {step(PaneAction::forward)}},
      {R"({"action":"reload"})", false, "null", {step(PaneAction::reload)}},
      {R"({"action":"stop"})", false, "null", {step(PaneAction::stop)}},
      {R"({"action":"outside"})", false, "null", {step(PaneAction::outside)}},
      {R"({"action":"close"})", false, "null", {step(PaneAction::close)}},
      {R"({"action":"window"})", false, "null", {step(PaneAction::pop_out)}},
      {R"({"action":"beside"})", false, "null", {step(PaneAction::dock)}},
      {R"({"action":"new-tab"})", false, "null", {step(PaneAction::new_tab)}},
      {R"({"action":"select-tab","address":"+3"})", false, "null", {step(PaneAction::select_tab, {}, 3)}},
      {R"({"action":"select-tab","address":"3"})", true, "null", {step(PaneAction::select_tab, {}, 3)}},
      {R"({"action":"select-tab","address":"3a"})", false, "ERR " + std::string(NO_TAB), {}},
      {R"({"action":"select-tab","address":"-3"})", false, "ERR " + std::string(NO_TAB), {}},
      {R"({"action":"select-tab","address":"+"})", false, "ERR " + std::string(NO_TAB), {}},
      {R"({"action":"select-tab","address":"++3"})", false, "ERR " + std::string(NO_TAB), {}},
      {R"({"action":"select-tab","address":"18446744073709551616"})", false, "ERR " + std::string(NO_TAB), {}},
      {R"({"action":"select-tab"})", false, "ERR " + std::string(NO_TAB), {}},
      {R"({"action":"close-tab","address":"18446744073709551615"})",
       false,
       "null",
       {step(PaneAction::close_tab, {}, 18446744073709551615ull)}},
      {R"({"action":"close-tab","address":" 2"})", false, "ERR " + std::string(NO_TAB), {}},
      {R"({"action":"note-open","address":"+7"})", false, "null", {step(PaneAction::note_open, {}, 7)}},
      {R"({"action":"note-open","address":"seven"})", false, "null", {step(PaneAction::note_open)}},
      {R"({"action":"dismiss-note"})", false, "null", {step(PaneAction::dismiss_note)}},
      {R"({"action":"dismiss-note","address":"4"})", false, "null", {step(PaneAction::dismiss_note, {}, 4)}},
      {R"({"action":"stop-agent"})", true, "null", {step(PaneAction::stop_agent)}},
      {R"({"action":"deny","address":"99"})", false, "null", {step(PaneAction::clear_question)}},
      {R"({"action":"allow-once","address":"+99"})", false, "null", {step(PaneAction::clear_question)}},
      {R"({"action":"always-allow","address":"x"})", false, "ERR " + std::string(NO_QUESTION), {}},
      {R"({"action":"allow-once"})", false, "ERR " + std::string(NO_QUESTION), {}},
      {R"({"action":"deny","address":"-1"})", false, "ERR " + std::string(NO_QUESTION), {}},
      {R"({"action":"apps"})", false, "null", {step(PaneAction::show_apps)}},
      {R"({"action":"apps"})", true, apps_driving, {}},
      {R"({"action":"close-apps"})", true, "null", {step(PaneAction::close_apps)}},
      {R"({"action":"open-app","address":"crm"})", false, "null", {step(PaneAction::open_app, "crm")}},
      {R"({"action":"open-app","address":"ünïcode-app"})", false, "null", {step(PaneAction::open_app, "ünïcode-app")}},
      {R"({"action":"open-app","address":"crm"})", true, app_driving, {}},
      {R"({"action":"open-app","address":""})", true, app_driving, {}},
      {R"({"action":"open-app","address":""})", false, "ERR " + std::string(NO_APP), {}},
      {R"({"action":"open-app"})", false, "ERR " + std::string(NO_APP), {}},
      {R"({"action":"open-app","address":")" + std::string(201, 'a') + R"("})",
       false,
       "ERR " + std::string(NO_APP),
       {}},
      {R"({"action":"open-app","address":")" + std::string(200, 'a') + R"("})",
       false,
       "null",
       {step(PaneAction::open_app, std::string(200, 'a'))}},
      {R"({"action":"open-app","address":"a\nb"})", false, "ERR " + std::string(NO_APP), {}},
      {R"({"action":"open-app","address":"a\u007fb"})", false, "ERR " + std::string(NO_APP), {}},
      {R"({"action":"open-app","address":"a\u0085b"})", false, "ERR " + std::string(NO_APP), {}},
      {R"({"action":"open-app","address":"a\u00a0b"})", false, "null", {step(PaneAction::open_app, "a\u00a0b")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload + (c.driving ? " (driving)" : ""));
    // A new fixture for each row, so the steps compared below are this row's alone.
    Commands w;
    if (c.driving) w.drive();
    EXPECT_EQ(reply_text(w.call("pane-bar", "pane", c.payload)), c.reply);
    EXPECT_EQ(w.pane.steps, c.steps);
  }
}

TEST(ShellCommands, AnAnswerGoesToTheOpenQuestionWithThatId) {
  for (auto [action, answer] : {std::pair{"allow-once", pane::sites::Answer::allow_once},
                                std::pair{"always-allow", pane::sites::Answer::always_allow},
                                std::pair{"deny", pane::sites::Answer::deny}}) {
    Commands w;
    // Shared with the sender, which is handed over to the gate; the list of answers has to outlive
    // it to be read here.
    auto answers = std::make_shared<std::vector<pane::sites::Answer>>();
    auto id = w.agent->gate.open("docs.example", std::make_unique<RecordingSender>(answers));
    // One above the id of the open question, so it belongs to no question, as when the bar still
    // shows one that is already gone.
    auto payload = json::to_text(json::Value::object({{"action", action}, {"address", std::to_string(id + 1)}}));
    EXPECT_EQ(reply_text(w.call("pane-bar", "pane", payload)), "null");
    // The open question must not take an answer meant for another id. The pane is told to clear
    // the bar's question instead.
    EXPECT_TRUE(answers->empty());
    EXPECT_EQ(w.pane.steps, std::vector<PaneStep>{pane_step(PaneAction::clear_question)});
    // Now the right id, which shows as well that the question stayed open through the stray
    // answer.
    payload = json::to_text(json::Value::object({{"action", action}, {"address", std::to_string(id)}}));
    EXPECT_EQ(reply_text(w.call("pane-bar", "pane", payload)), "null");
    EXPECT_EQ(*answers, std::vector<pane::sites::Answer>{answer});
    // The one step is still that of the stray answer above; answering the open question added
    // none.
    EXPECT_EQ(w.pane.steps.size(), 1u);  // the bar's question is not cleared from here
  }
}

TEST(ShellCommands, ThePanesSettingsActionOpensTheSettingsWindow) {
  Commands w;
  // This action arrives as a pane command but is passed on to the Settings object's window, so the
  // pane itself records no step.
  EXPECT_EQ(reply_text(w.call("pane-bar", "pane", R"({"action":"settings"})")), "null");
  EXPECT_EQ(w.opened, 1);
  EXPECT_TRUE(w.pane.steps.empty());
}

TEST(ShellCommands, TheShellsGrantsKeepEveryOtherViewOut) {
  // Through the headless shell with the application's grants: the handler
  // never sees a call the grants refuse.
  static const AppContext context = build_app_context(embedded_shell_files()).value();
  Commands w;
  // Counts the calls that get past the grants, whatever the handler then makes of them.
  int seen = 0;
  w.shell.on_command(context.grants, [&](const platform::CommandCall& call) {
    ++seen;
    return w.commands(call);
  });
  (void)w.shell.add_web_view("main", view("settings", "tessaline-shell://app/settings.html"), {});
  (void)w.shell.add_web_view("main", view("pane-bar", "tessaline-shell://app/pane-bar.html"), {});
  (void)w.shell.add_web_view("main", view("pane-page-1", "https://docs.example/"), {});
  struct Case {
    std::string view;
    std::string command;
    bool allowed;
  };
  // Being one of the application's own views is not enough: main gets none of the three commands.
  // The page in the browser's tab is refused the pane command, though the bar next to it may use
  // it.
  const std::vector<Case> cases = {
      {"title-bar", "title_bar", true},
      {"title-bar", "settings", false},
      {"title-bar", "pane", false},
      {"settings", "settings", true},
      {"settings", "title_bar", false},
      {"settings", "pane", false},
      {"pane-bar", "pane", true},
      {"pane-bar", "title_bar", false},
      {"pane-bar", "settings", false},
      {"main", "title_bar", false},
      {"main", "settings", false},
      {"main", "pane", false},
      {"pane-page-1", "pane", false},
      {"main", "plugin:window|start_dragging", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view + " " + c.command);
    int before = seen;
    (void)w.shell.page_calls(c.view, c.command, R"({"action":"state"})");
    // The count is compared and not the reply, because the title_bar and pane commands have no
    // action named state. Their allowed rows end in the handler's error, which a look at the reply
    // could take for a refusal by the grants.
    EXPECT_EQ(seen - before, c.allowed ? 1 : 0);
  }
  // The title bar showing a page of another origin gets no command either.
  (void)w.shell.navigate("title-bar", "https://evil.example/");
  int before = seen;
  // These arguments are complete and the view is the right one, so the handler would have accepted
  // the call. The refusal therefore comes from the grants, which go by the page's origin as well
  // as the view's name.
  EXPECT_FALSE(w.shell.page_calls("title-bar", "title_bar", R"({"action":"machines","x":1,"y":1})").has_value());
  EXPECT_EQ(seen, before);
}

}  // namespace
