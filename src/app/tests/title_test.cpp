// The title bar's state object, its note and window title, the machine
// list with its 30 s store on a manual clock and its sign-in boundaries, the
// machine menu through the headless shell's pop-up menu, and the placement
// of the window's buttons as a calculation.

#include <cmath>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/channel.hpp"
#include "tessaline_desktop/chat_view.hpp"
#include "tessaline_desktop/menu.hpp"
#include "tessaline_desktop/title.hpp"
#include "tessaline_desktop/window_events.hpp"
#include "test_support/log_capture.hpp"
#include "window_support.hpp"

namespace {

using namespace window_test;
namespace asio = boost::asio;

constexpr std::string_view STUDIO = "0123abcd-abcd-4ef0-89ab-0123456789ab";
// The hex digits here are upper case, while several tests put the same id in lower case into a
// `Place`. The machine's name is still found, so matching a place with a listed machine has to
// ignore case.
constexpr std::string_view LAPTOP = "99999999-ABCD-4EF0-89AB-0123456789AB";

// A list read that answers when the test says so.
struct ScriptedList {
  explicit ScriptedList(asio::io_context& io) : io(io) {}

  // The closure captures `this`, and a coroutine lambda reaches its captures through the closure
  // object, so the list and the returned function both have to live until a read they started has
  // ended. The fields are looked at when a read runs, not when `list` is called, so a test can
  // change them between reads.
  ListMachines list() {
    return [this]() -> asio::awaitable<std::optional<MachineAnswer>> {
      // Counted before both checks below, so a read that finds nothing running, or is held back,
      // counts too.
      ++reads;
      if (!running) co_return std::nullopt;
      if (!hold) co_return answer;
      // A held read waits on a gate of its own. The coroutine and `gates` share it, so `release`
      // can drop its reference right after sending without destroying a channel the coroutine has
      // yet to resume from. The read returns what `answer` holds when it resumes, not what it held
      // at the start.
      auto gate = std::make_shared<runtime::Channel<int>>(io.get_executor(), 1);
      gates.push_back(gate);
      (void)co_await gate->receive();
      co_return answer;
    };
  }
  void release() {
    for (auto& gate : gates) gate->try_send(1);
    gates.clear();
  }

  asio::io_context& io;
  bool running = true;
  bool hold = false;
  MachineAnswer answer = std::vector<KnownMachine>{{std::string(STUDIO), "studio"}, {std::string(LAPTOP), "laptop"}};
  int reads = 0;
  std::vector<std::shared_ptr<runtime::Channel<int>>> gates;
};

// Stores what `work` answers in `into`.
asio::awaitable<void> keep(asio::awaitable<MachineAnswer> work, std::optional<MachineAnswer>& into) {
  // `into` stays empty until the read has ended, so a test can tell a read in flight from an
  // answered one. It is a reference, so the optional has to outlive the spawned coroutine.
  into = co_await std::move(work);
}

// Joins the window's title state, the scripted list and the machine menu on one thread. `io` is
// declared before `list`, which keeps a reference to it. Destruction runs the other way, so the
// bar's own references to the menu and the machines go before the list and the context they work
// on.
struct Bar : Window {
  Bar() : list(io) {
    make_title();
    machines = std::make_shared<TitleMachines>(title_of(), list.list(), clock);
    menu = std::make_shared<MachineMenu>(shell, title_of(), machines, io.get_executor());
    shell.set_menu(build_menu(shell.default_menu()).value(), [this](std::string_view id) { events(id); });
  }

  // Work on the io_context can queue work on the shell and the reverse, so both are run in turn
  // until a round finds neither with anything to do. `restart` is needed because a context that
  // ran out of work counts as stopped, and `poll` would then return at once. The limit of 100
  // rounds keeps work that renews itself from hanging the test.
  void settle() {
    for (int round = 0; round < 100; ++round) {
      io.restart();
      auto ran = io.poll();
      ran += shell.drain();
      if (ran == 0) return;
    }
  }
  // Works for a list that answers at once. With `hold` set, `got` would still be empty after
  // `settle` and `value` would throw, so the test of a read in flight spawns `keep` itself with an
  // optional that stays alive.
  MachineAnswer read(bool fresh) {
    std::optional<MachineAnswer> got;
    auto reading = machines->machines(fresh);
    asio::co_spawn(io, keep(std::move(reading), got), asio::detached);
    settle();
    return got.value();
  }

  asio::io_context io;
  ScriptedList list;
  std::shared_ptr<TitleMachines> machines;
  std::shared_ptr<MachineMenu> menu;
  MenuEvents events{shell, title_of(), MenuActions{}};
};

TEST(TitleBar, TheStateObjectInKeyOrder) {
  struct Case {
    Place place;
    double lead;
    std::optional<std::string> note;
    std::string json;
    std::string words;
  };
  // The rows fix the edges of the state: a missing note is `null` but an empty one stays `""`, a
  // lead that is not a number becomes `null` because JSON has no NaN, and a machine the list lacks
  // falls back to the application's name while keeping its menu. The default place has no menu.
  const std::vector<Case> cases = {
      {{}, 16, std::nullopt, R"({"lead":16.0,"menu":false,"note":null,"text":"Tessaline"})", "Tessaline"},
      {{PlaceKind::mount, ""},
       81,
       std::string("Downloading Tessaline 1.0.2: 5%"),
       R"({"lead":81.0,"menu":true,"note":"Downloading Tessaline 1.0.2: 5%","text":"All machines"})",
       "All machines"},
      {{PlaceKind::machine, "99999999-abcd-4ef0-89ab-0123456789ab"},
       16,
       std::nullopt,
       R"({"lead":16.0,"menu":true,"note":null,"text":"laptop"})",
       "laptop"},
      {{PlaceKind::machine, "11111111-abcd-4ef0-89ab-0123456789ab"},
       16,
       std::nullopt,
       R"({"lead":16.0,"menu":true,"note":null,"text":"Tessaline"})",
       "Tessaline"},
      {{},
       std::numeric_limits<double>::quiet_NaN(),
       std::string(""),
       R"({"lead":null,"menu":false,"note":"","text":"Tessaline"})",
       "Tessaline"},
  };
  for (const auto& c : cases) {
    TitleState state;
    state.machines = {{std::string(LAPTOP), "laptop"}};
    state.place = c.place;
    state.lead = c.lead;
    state.note = c.note;
    EXPECT_EQ(title_state_json(state), c.json);
    EXPECT_EQ(title_words(state).text, c.words);
  }
}

TEST(TitleBar, TheNoteAndTheWindowTitle) {
  Bar bar;
  platform::HeadlessWindowButtons buttons;
  // The title works on a copy of the bar's state, so the changes below do not reach `bar.title`.
  Title title(bar.title->copy(), &buttons);
  title.send(bar.shell);
  // The window already says "Tessaline": nothing is placed again.
  EXPECT_TRUE(buttons.placed.empty());
  // `note` both stores the text and sends the state, as the script checked next shows without a
  // call to `send`.
  note(bar.shell, &title, std::string("Downloading Tessaline 1.0.2: 10%"));
  EXPECT_EQ(
      bar.shell.view("title-bar")->scripts.back(),
      R"(window.titleBar && titleBar.show({"lead":16.0,"menu":false,"note":"Downloading Tessaline 1.0.2: 10%","text":"Tessaline"}))");
  note(bar.shell, &title, std::nullopt);
  EXPECT_NE(bar.shell.view("title-bar")->scripts.back().find(R"("note":null)"), std::string::npos);
  // `with` changes the state and `send` publishes it. The new place turns the window's title from
  // "Tessaline" into "All machines", and that change of title is what gets the buttons placed,
  // once.
  title.with([](TitleState& s) { s.place = {PlaceKind::mount, ""}; });
  title.send(bar.shell);
  EXPECT_EQ(bar.shell.windows().at("main").title, "All machines");
  EXPECT_EQ(buttons.placed, std::vector<std::string>{"main"});
  // Without the state the note is dropped.
  note(bar.shell, nullptr, std::string("x"));
}

TEST(TitleBar, TheListIsKeptThirtySecondsOnTheMonotonicClock) {
  Bar bar;
  test_support::LogCapture log;
  ASSERT_TRUE(bar.read(false).has_value());
  EXPECT_EQ(bar.list.reads, 1);
  EXPECT_NE(log.text().find("info the title bar read the machine list count=2 ids="), std::string::npos) << log.text();
  bar.clock->advance(std::chrono::seconds(29));
  EXPECT_EQ(bar.read(false).value().size(), 2u);
  EXPECT_EQ(bar.list.reads, 1);
  // A fresh read skips the store.
  (void)bar.read(true);
  EXPECT_EQ(bar.list.reads, 2);
  // The last read was at 29 s, so the clock now stands at 59 s and the list is exactly 30 s old.
  // That already counts as too old: the store holds for less than 30 s, not up to and including
  // it.
  bar.clock->advance(std::chrono::seconds(30));
  (void)bar.read(false);
  EXPECT_EQ(bar.list.reads, 3);
  // A stored instant later than the clock still counts as fresh.
  bar.title->with([&](TitleState& s) { s.machines_read = bar.clock->now() + std::chrono::seconds(100); });
  (void)bar.read(false);
  EXPECT_EQ(bar.list.reads, 3);
}

TEST(TitleBar, ASignInBoundaryDropsAReadInFlight) {
  Bar bar;
  // Holding the answer leaves the read suspended between its start and its result, which is the
  // gap in which the boundary has to fall.
  bar.list.hold = true;
  std::optional<MachineAnswer> got;
  auto reading = bar.machines->machines(true);
  asio::co_spawn(bar.io, keep(std::move(reading), got), asio::detached);
  bar.settle();
  ASSERT_FALSE(got);
  // The sign-in page loads while the list is read.
  ChatView chat(
      bar.shell,
      std::string(BASE),
      bar.pane,
      ChatViewParts{.title = bar.title_of(), .page_drawn = {}, .follow_page = {}, .loaded = {}, .stand_in = {}});
  // The chat view was given the bar's title state through `title_of`, so a finished load of the
  // sign-in page reaches the same state the waiting read would store into. The release has to come
  // after it, or the read would end before the boundary.
  chat.page_load(platform::PageLoad::finished, std::string(BASE) + "/_desktop/sign-in");
  bar.list.release();
  bar.settle();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->error(), machine_list_stale());
  // This was the bar's first read, so an empty list without an instant proves that the late answer
  // was not stored. A list from before the sign-in would otherwise be shown after it.
  EXPECT_TRUE(bar.title->copy().machines.empty());
  EXPECT_FALSE(bar.title->copy().machines_read.has_value());
  // No web host yet: not ready, and nothing stored.
  bar.list.hold = false;
  // The scripted list now answers with no value at all, which is different from an error:
  // `machines` turns it into its own "not ready" error.
  bar.list.running = false;
  EXPECT_EQ(bar.read(true).error(), machine_list_not_ready());
}

TEST(MachineMenu, ItemsForEachAnswer) {
  const Place on_studio{PlaceKind::machine, std::string(STUDIO)};
  // Flattens an item to `id|title|on` or `id|title|off`, with `|check` and `|checked` added where
  // they apply, so one comparison covers the items' order, ids and flags. A separator becomes
  // `---`.
  auto titles = [](const std::vector<platform::MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
      out.push_back(item.separator ? "---"
                                   : fmt::format("{}|{}|{}{}{}",
                                                 item.id,
                                                 item.title,
                                                 item.enabled ? "on" : "off",
                                                 item.check_item ? "|check" : "",
                                                 item.checked ? "|checked" : ""));
    }
    return out;
  };
  MachineAnswer machines =
      std::vector<KnownMachine>{{std::string(STUDIO), "R&D studio"}, {std::string(LAPTOP), "my_laptop"}};
  EXPECT_EQ(titles(machine_menu_items(machines, on_studio)),
            (std::vector<std::string>{fmt::format("machine:{}|R&&D studio|on|check|checked", STUDIO),
                                      fmt::format("machine:{}|my_laptop|on|check", LAPTOP),
                                      "---",
                                      "all-machines|All Machines|on"}));
  // On the machine list, or on a machine the list lacks, nothing is checked.
  for (const Place& place :
       {Place{PlaceKind::mount, ""}, Place{PlaceKind::machine, "11111111-abcd-4ef0-89ab-0123456789ab"}}) {
    for (const auto& item : machine_menu_items(machines, place)) EXPECT_FALSE(item.checked);
  }
  EXPECT_EQ(titles(machine_menu_items(std::vector<KnownMachine>{}, on_studio)),
            (std::vector<std::string>{
                "machines-none|No machines are connected yet|off", "---", "all-machines|All Machines|on"}));
  // The first text is for the user and becomes the disabled item's title, with its ampersand
  // doubled like a machine's name. The second is the detail for the log and does not appear in the
  // menu.
  MachineAnswer failed = std::unexpected(
      MachineListError{"Sign in to Tessaline & see your machines.", "machine_list_signed_out: HTTP 401: x"});
  EXPECT_EQ(titles(machine_menu_items(failed, on_studio)),
            (std::vector<std::string>{"machines-unavailable|Sign in to Tessaline && see your machines.|off",
                                      "---",
                                      "all-machines|All Machines|on"}));
}

TEST(MachineMenu, TitlesShowAsWritten) {
  struct Case {
    std::string name;
    std::string title;
    std::string shown;
  };
  for (const auto& c : std::vector<Case>{{"R&D", "R&&D", "R&D"},
                                         {"a && b", "a &&&& b", "a && b"},
                                         {"my_laptop", "my_laptop", "my_laptop"},
                                         {"_&_", "_&&_", "_&_"},
                                         {"&", "&&", "&"}}) {
    // A menu title takes a single `&` as a mark for the next letter, so a literal one is written
    // twice: the two in "a && b" become four, and showing the title halves them again. Underscores
    // are left as they are.
    EXPECT_EQ(platform::menu_text(c.name), c.title);
    EXPECT_EQ(platform::menu_label_shown(c.title), c.shown);
  }
}

TEST(MachineMenu, APressOpensTheMenuAndAChoiceOpensTheMachine) {
  Bar bar;
  bar.title->with([](TitleState& s) { s.place = {PlaceKind::machine, std::string(STUDIO)}; });
  test_support::LogCapture log;
  bar.menu->open(120, 40);
  bar.settle();
  // A reference into the shell, read here before the choice below closes the menu.
  const auto& open = bar.shell.pop_up();
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->window, "main");
  EXPECT_EQ(open->at.x, 120);
  EXPECT_EQ(open->at.y, 40);
  EXPECT_TRUE(open->items.front().checked);
  EXPECT_EQ(bar.shell.view("title-bar")->scripts.back(), "window.titleBar && titleBar.menu(true)");
  // A choice does two things: it releases the title bar's button with `menu(false)` and opens the
  // machine's page in the main view. The id goes into the address as the list wrote it, upper case
  // included.
  bar.shell.choose_pop_up(std::string("machine:") + std::string(LAPTOP));
  EXPECT_EQ(bar.shell.view("title-bar")->scripts.back(), "window.titleBar && titleBar.menu(false)");
  EXPECT_EQ(bar.shell.view("main")->url, std::string(BASE) + "/tessalines/" + std::string(LAPTOP) + "/?open=1");
  // A second press within 30 s uses the stored list; "All Machines" opens the list.
  bar.menu->open(120, 40);
  bar.settle();
  EXPECT_EQ(bar.list.reads, 1);
  bar.shell.choose_pop_up(std::string("all-machines"));
  EXPECT_EQ(bar.shell.view("main")->url, std::string(BASE) + "/tessalines/");
  // Dismissed: nothing opens, the button is released.
  bar.menu->open(1, 2);
  bar.settle();
  bar.shell.choose_pop_up(std::nullopt);
  EXPECT_EQ(bar.shell.view("main")->url, std::string(BASE) + "/tessalines/");
  EXPECT_EQ(bar.shell.view("title-bar")->scripts.back(), "window.titleBar && titleBar.menu(false)");
}

TEST(MachineMenu, AFailedReadIsShownAndAMenuThatCannotOpenIsLogged) {
  Bar bar;
  test_support::LogCapture log;
  // A failed read does not keep the menu from opening: the reason takes the place of the machines.
  bar.list.answer = std::unexpected(
      MachineListError{"Sign in to Tessaline to see your machines.", "machine_list_signed_out: HTTP 401: no"});
  bar.menu->open(10, 40);
  bar.settle();
  ASSERT_TRUE(bar.shell.pop_up().has_value());
  EXPECT_EQ(bar.shell.pop_up()->items.front().title, "Sign in to Tessaline to see your machines.");
  EXPECT_NE(log.text().find("warning the machine menu shows why it has no machines detail="), std::string::npos)
      << log.text();
  bar.shell.choose_pop_up(std::nullopt);
  bar.shell.refuse_pop_ups = true;
  bar.menu->open(10, 40);
  bar.settle();
  EXPECT_NE(log.text().find("warning the machine menu could not open error="), std::string::npos) << log.text();
  // The button has to be released on this path too. No menu is open whose closing could do it, so
  // the button would otherwise stay pressed.
  EXPECT_EQ(bar.shell.view("title-bar")->scripts.back(), "window.titleBar && titleBar.menu(false)");
}

TEST(MachineMenu, TheRefreshAfterAPageNamesTheMachine) {
  Bar bar;
  test_support::LogCapture log;
  bar.title->with([](TitleState& s) { s.place = {PlaceKind::machine, "99999999-abcd-4ef0-89ab-0123456789ab"}; });
  bar.menu->refresh();
  bar.settle();
  EXPECT_EQ(bar.shell.windows().at("main").title, "laptop");
  bar.list.answer = std::unexpected(MachineListError{"x", "machine_list_failed: HTTP 500: x"});
  // The clock has not moved since the first refresh, yet the count below is 2, so a refresh reads
  // afresh instead of using the 30 s store. That is how the new error gets through at all.
  bar.menu->refresh();
  bar.settle();
  EXPECT_NE(log.text().find("warning the title bar could not name the machine detail="), std::string::npos);
  EXPECT_EQ(bar.list.reads, 2);
}

// --- The window's buttons as a calculation ---

LightsFrame frame(double close_x, double minimise_x, double width = 14, double height = 14) {
  LightsFrame f;
  f.window_height = 860;
  // Coordinates grow upwards: the container's bottom edge is at 838 and its top at 838 + 22 = 860,
  // the window's height. The third button is set as far from the second as the second is from the
  // first, so `frame(7, 27)` puts it at 47.
  f.container = platform::Rect{0, 838, 1280, 22};
  f.buttons = {platform::Rect{close_x, 841, width, height},
               platform::Rect{minimise_x, 841, width, height},
               platform::Rect{minimise_x + (minimise_x - close_x), 841, width, height}};
  return f;
}

TEST(Lights, PlacementRows) {
  struct Case {
    std::string name;
    LightsFrame frame;
    double spacing_before;
    std::optional<double> lead;
    double spacing;
  };
  auto full = frame(7, 27);
  full.full_screen = true;
  auto no_zoom = frame(7, 27);
  no_zoom.buttons[2].reset();
  // The pad is (44 - height) / 2, rounded: 15 for 14 points, and 15.5, so 16, for 13. The lead is
  // pad + two spacings + width + 12, so 15 + 40 + 14 + 12 = 81. A measured spacing counts when it
  // lies strictly between one and three widths, so 14 and 42 fall back to 20 while 14.5 stands. A
  // spacing kept from before wins over the measured one, and 0 means none was kept.
  const std::vector<Case> cases = {
      {"14-point buttons 20 apart", frame(7, 27), 0, 81, 20},
      {"in full screen", full, 0, std::nullopt, 0},
      {"without a zoom button", no_zoom, 0, std::nullopt, 0},
      {"three widths apart", frame(7, 49), 0, round(15 + 2 * 20 + 14 + 12), 20},
      {"one width apart", frame(7, 21), 0, round(15 + 2 * 20 + 14 + 12), 20},
      {"just over one width", frame(7, 21.5), 0, round(15 + 2 * 14.5 + 14 + 12), 14.5},
      {"a spacing kept from before", frame(7, 40), 22, round(15 + 44 + 14 + 12), 22},
      {"13-point buttons: pad rounds halves away", frame(7, 27, 13, 13), 0, round(16 + 40 + 13 + 12), 20},
  };
  for (const auto& c : cases) {
    auto plan = plan_lights(c.frame, c.spacing_before);
    ASSERT_EQ(plan.has_value(), c.lead.has_value()) << c.name;
    if (!plan) continue;
    EXPECT_EQ(plan->lead, *c.lead) << c.name;
    EXPECT_EQ(plan->spacing, c.spacing) << c.name;
  }
}

TEST(Lights, TheContainerGrowsBelowFortyThreePointNine) {
  // The bar is 44 points high with a tolerance of a tenth of a point. At 43.8 the container is
  // made 44 high and its bottom edge moves to 860 - 44 = 816 so that its top stays at the window's
  // top. From 43.9 on the plan leaves it alone.
  for (auto [height, grows] : {std::pair{43.8, true}, std::pair{43.9, false}, std::pair{44.0, false}}) {
    auto f = frame(7, 27);
    f.container->height = height;
    auto plan = plan_lights(f, 0).value();
    EXPECT_EQ(plan.container.has_value(), grows) << height;
    if (grows) {
      EXPECT_EQ(plan.container->y, 860 - 44);
      EXPECT_EQ(plan.container->height, 44);
      EXPECT_EQ(plan.container->width, 1280);
    }
  }
}

TEST(Lights, PlacingTwiceMovesNothingTheSecondTime) {
  auto f = frame(7, 27);
  auto plan = plan_lights(f, 0).value();
  // pad 15: the buttons' tops 15 points below the window's top.
  ASSERT_TRUE(plan.moves[0].has_value());
  EXPECT_EQ(plan.moves[0]->x, 15);
  // A button's `y` is its bottom edge, so the pad and the button's own height both come off the
  // window's height: 860 - 15 - 14 = 831.
  EXPECT_EQ(plan.moves[0]->y, 860 - 15 - 14);
  EXPECT_EQ(plan.moves[2]->x, 55);
  // Carries out the plan by hand. All three moves are present because the buttons started at 7, 27
  // and 47 and belong at 15, 35 and 55.
  for (std::size_t i = 0; i < 3; ++i) {
    f.buttons[i]->x = plan.moves[i]->x;
    f.buttons[i]->y = plan.moves[i]->y;
  }
  // Off by a quarter point or less: still in place.
  f.buttons[1]->x += 0.25;
  // The kept spacing of 20 matters here. Measured again, the nudged button would give 20.25 and
  // put the third at 15 + 40.5 = 55.5, half a point from where it stands, so it would move, and
  // the buttons could creep with each placing.
  auto again = plan_lights(f, plan.spacing).value();
  for (const auto& move : again.moves) EXPECT_FALSE(move.has_value());
  f.buttons[1]->x += 0.01;
  EXPECT_TRUE(plan_lights(f, plan.spacing)->moves[1].has_value());
}

}  // namespace
