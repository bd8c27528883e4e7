// The pane's layout, the own window's first place, the divider's drag and
// browser-pane.json, as plain calculations.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pane/layout.hpp"
#include "pane/observe.hpp"
#include "pane/saved.hpp"

namespace {

using namespace tessaline_desktop::pane;
using tessaline_desktop::platform::Rect;
using tessaline_desktop::platform::Size;

// The common starting point: a shown pane with bar, divider and page beside the chat in a window
// 800 high. Tests change single facts from here; `title_across` keeps its default, so the pane
// starts at the top of the window.
LayoutFacts beside(double window_width, double width) {
  LayoutFacts facts;
  facts.window = {window_width, 800};
  facts.has_bar = true;
  facts.shown = true;
  facts.home = Home::Beside;
  facts.width = width;
  facts.has_divider = true;
  facts.current_page = true;
  return facts;
}

TEST(PaneLayout, BesideTheChatTheChatKeepsItsRoomAndThePaneItsMinimum) {
  struct Case {
    double window;
    double width;
    double chat;    // the chat's width, which is also where the line is
    // One point less than the pane's share, because the dividing line takes it: 1000 − 440 − 1 =
    // 559. At a window of 300 this would be −1, so it is held at 0.
    double column;  // the pane's column
    // The divider is 9 wide and starts 4 points left of the line, so at 440 it covers 436 to 445,
    // with 4 points to grab on either side.
    double divider_x;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The room is the window less the chat's 380 and the line: 700 − 381 = 319. The asked width is
  // first raised to at least 320 and then cut to the room, so in a small window the chat wins over
  // the pane's minimum.
  const Case cases[] = {
      {1000, 560, 440, 559, 436},
      {700, 560, 381, 318, 377},    // room 319: the chat keeps 381
      {300, 560, 300, 0, 296},      // room 0: the column is set 0 wide
      {1000, 250, 680, 319, 676},   // 250 is shown as 320
      {1000, nan, 440, 559, 436},   // not finite: 560
      {1000, 5000, 381, 618, 377},  // the chat's 380 and the line win
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.window << " wide, width " << c.width);
    auto layout = arrange(beside(c.window, c.width));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->chat.width, c.chat);
    EXPECT_EQ(layout->split, c.chat);
    ASSERT_TRUE(layout->bar);
    EXPECT_TRUE(layout->bar->visible);
    EXPECT_EQ(layout->bar->frame.x, c.chat + 1);
    EXPECT_EQ(layout->bar->frame.width, c.column);
    ASSERT_TRUE(layout->divider);
    EXPECT_TRUE(layout->divider->visible);
    EXPECT_EQ(layout->divider->frame, (Rect{c.divider_x, 0, 9, 800}));
  }
}

TEST(PaneLayout, NarrowBelow460AndTheOwnWindowsLeadBeyond15PointsCounts) {
  // Beside: the column 459 is narrow, 460 is not.
  for (auto [column, narrow] : {std::pair{459.0, true}, std::pair{460.0, false}}) {
    // The column is W − split − 1: ask for one point more to get it exactly.
    auto exact = arrange(beside(1000, column + 1));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->bar->frame.width, column);
    EXPECT_EQ(exact->narrow, narrow) << column;
  }
  // Own window: lead 84 takes 69 points off a 520-wide window.
  LayoutFacts own;
  own.window = {1000, 800};
  own.has_bar = true;
  own.shown = true;
  own.home = Home::Window;
  // Only the part of the lead above 15 counts. Lead 16 leaves 519 of 520, and 529 − 69 is exactly
  // 460, which is no longer narrow.
  for (auto [lead, width, narrow] :
       {std::tuple{84.0, 520.0, true}, std::tuple{16.0, 520.0, false}, std::tuple{84.0, 529.0, false}}) {
    own.own = Size{width, 700};
    own.lead = lead;
    auto layout = arrange(own);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->narrow, narrow) << lead << " " << width;
    // The lead changes only the narrow flag; the bar still spans the full window. It is also full
    // height, since no page is set.
    EXPECT_EQ(layout->bar->frame, (Rect{0, 0, width, 700}));
  }
}

TEST(PaneLayout, BandsLieBetweenTheToolRowAndThePage) {
  struct Case {
    const char* name;
    double column;  // asked width + 1
    bool note;
    QuestionBand question;
    double apps;
    double band;
  };
  // In a wide column the strip takes 40, the note 52 and a question 100, with or without Always
  // allow: 40 + 52 + 100 = 192. A column of 400 is narrow, and there the same kind of rows with
  // Always allow need 248.
  const Case cases[] = {
      {"tab strip alone", 561, false, QuestionBand::none, 0, 40},
      {"narrow, note and Always allow", 401, true, QuestionBand::with_always, 0, 248},
      {"wide, note, no Always allow", 561, true, QuestionBand::without_always, 0, 192},
      {"wide, Always allow takes 100", 561, false, QuestionBand::with_always, 0, 140},
      {"the Apps drawer adds its height", 561, false, QuestionBand::none, 120, 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto facts = beside(1000, c.column);
    facts.note = c.note;
    facts.question = c.question;
    facts.apps_height = c.apps;
    auto layout = arrange(facts);
    ASSERT_TRUE(layout && layout->page);
    // The tool row's 44 points come on top of the band. For the narrow case the page starts at 44
    // + 248 = 292 and is 508 high.
    EXPECT_EQ(layout->page->frame.y, 44 + c.band);
    EXPECT_EQ(layout->page->frame.height, 800 - 44 - c.band);
  }
  // Bands taller than the room: the page is 0 high, never less.
  auto facts = beside(1000, 560);
  // The tool row and bands need 44 + 192 = 236 points here, far more than the window's 100, so an
  // unclamped height would be negative.
  facts.window.height = 100;
  facts.note = true;
  facts.question = QuestionBand::with_always;
  auto layout = arrange(facts);
  ASSERT_TRUE(layout && layout->page);
  EXPECT_EQ(layout->page->frame.height, 0);
}

// The bar never lies under the page: while a page shows, the bar holds only
// its rows above it; with none, the whole column (the blank tab's ground).
TEST(PaneLayout, TheBarEndsWhereThePageBegins) {
  struct Case {
    const char* name;
    Home home;
    bool title_across;
    bool page;
    bool note;
    Rect bar;
    // Empty means the page is laid out but not visible; its frame is then not checked.
    std::optional<Rect> page_frame;
  };
  // Without a note the bar is the 44 of the tool row plus the 40 of the tab strip, 84 in all.
  // Under a title across, everything moves down by 44, so the page starts at 128 and keeps 800 −
  // 128 = 672.
  const Case cases[] = {
      {"beside, a page", Home::Beside, false, true, false, {441, 0, 559, 84}, Rect{441, 84, 559, 716}},
      {"beside, a page and a note", Home::Beside, false, true, true, {441, 0, 559, 136}, Rect{441, 136, 559, 664}},
      {"beside, no page", Home::Beside, false, false, false, {441, 0, 559, 800}, std::nullopt},
      {"beside under a title across, a page",
       Home::Beside,
       true,
       true,
       false,
       {441, 44, 559, 84},
       Rect{441, 128, 559, 672}},
      {"beside under a title across, no page", Home::Beside, true, false, false, {441, 44, 559, 756}, std::nullopt},
      {"own window, a page", Home::Window, false, true, false, {0, 0, 600, 84}, Rect{0, 84, 600, 616}},
      {"own window, no page", Home::Window, false, false, false, {0, 0, 600, 700}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto facts = beside(1000, 560);
    facts.home = c.home;
    // Set for every case, including those beside the chat, where the size of an own window must
    // not affect the result.
    facts.own = Size{600, 700};
    facts.title_across = c.title_across;
    facts.current_page = c.page;
    facts.note = c.note;
    auto layout = arrange(facts);
    ASSERT_TRUE(layout && layout->bar && layout->page);
    EXPECT_TRUE(layout->bar->visible);
    EXPECT_EQ(layout->bar->frame, c.bar);
    EXPECT_EQ(layout->page->visible, c.page_frame.has_value());
    if (c.page_frame) {
      EXPECT_EQ(layout->page->frame, *c.page_frame);
    }
  }
  // A window shorter than the bar's rows: the bar is the whole column, the
  // page 0 high.
  auto facts = beside(1000, 560);
  // 60 is less than the bar's usual 84, so the bar is cut to the window instead of running past
  // its lower edge.
  facts.window.height = 60;
  auto layout = arrange(facts);
  ASSERT_TRUE(layout && layout->bar && layout->page);
  EXPECT_EQ(layout->bar->frame, (Rect{441, 0, 559, 60}));
  EXPECT_EQ(layout->page->frame.height, 0);
}

TEST(PaneLayout, HiddenOrElsewhereTheChatTakesTheWholeWidth) {
  struct Case {
    const char* name;
    bool shown;
    Home home;
    bool own;
  };
  for (const auto& c : {Case{"hidden beside the chat", false, Home::Beside, false},
                        Case{"home Window before the own window exists", true, Home::Window, false},
                        Case{"in its own window", true, Home::Window, true}}) {
    SCOPED_TRACE(c.name);
    auto facts = beside(1000, 560);
    facts.shown = c.shown;
    facts.home = c.home;
    if (c.own) facts.own = Size{640, 700};
    auto layout = arrange(facts);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->chat, (Rect{0, 44, 1000, 756}));
    EXPECT_EQ(layout->title, (Rect{0, 0, 1000, 44}));
    ASSERT_TRUE(layout->divider);
    EXPECT_FALSE(layout->divider->visible);
    // A pane hidden beside the chat still gets a bar and a page, marked not visible. Before the
    // own window exists there is nothing to place them in, so both are empty; code reading the
    // layout has to tell the two apart.
    if (c.home == Home::Beside) {
      EXPECT_FALSE(layout->bar->visible);
      EXPECT_FALSE(layout->page->visible);
    } else if (!c.own) {
      EXPECT_FALSE(layout->bar);
      EXPECT_FALSE(layout->page);
    } else {
      EXPECT_EQ(layout->bar->frame, (Rect{0, 0, 640, 84}));
      EXPECT_EQ(layout->page->frame, (Rect{0, 84, 640, 616}));
    }
  }
  // No width: nothing is laid out.
  auto facts = beside(0, 560);
  // A window without width gives an empty result rather than frames of size 0, so callers must
  // check it before use.
  EXPECT_FALSE(arrange(facts));
}

TEST(PaneLayout, WhereTheTitleBarRunsAcrossThePaneStartsUnderIt) {
  auto facts = beside(1000, 560);
  facts.title_across = true;
  auto layout = arrange(facts);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->title, (Rect{0, 0, 1000, 44}));
  // The chat loses the same 44 points at the top as the pane, so both columns begin level under
  // the title.
  EXPECT_EQ(layout->chat, (Rect{0, 44, 440, 756}));
  EXPECT_EQ(layout->bar->frame, (Rect{441, 44, 559, 84}));
  EXPECT_EQ(layout->page->frame, (Rect{441, 128, 559, 672}));
}

TEST(PaneLayout, TheOwnWindowGoesBesideTheChatWhereItFits) {
  // Lower than the 900-high chat windows below, so those cases also show the height being cut to
  // 875.
  const Rect area{0, 0, 1440, 875};
  struct Case {
    const char* name;
    Rect chat;
    double width;
    Rect placed;
  };
  // The gap to the chat is 8 and the right side is tried first: 100 + 600 + 8 = 708, and 708 + 640
  // still fits in 1440. On the left, 800 − 8 − 640 gives 152. With no room on either side the
  // right edges line up: 1100 − 640 = 460.
  const Case cases[] = {
      // 640 fits neither right (1108 + 640 > 1440) nor left (100 − 8 − 640 < 0).
      {"right-aligned with the chat", {100, 0, 1000, 900}, 640, {460, 0, 640, 875}},
      {"right of the chat", {100, 0, 600, 900}, 640, {708, 0, 640, 875}},
      {"left of the chat", {800, 20, 600, 500}, 640, {152, 20, 640, 500}},
      {"at least 400 wide", {100, 0, 600, 500}, 300, {708, 0, 400, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place_own(c.chat, area, c.width), c.placed);
  }
}

TEST(PaneLayout, TheDividerFollowsThePointerFromWhereItWasTaken) {
  // The line at 440; a press at 438 takes hold 2 points left of it.
  const double grab = drag_grab(1000, 560, 438);
  EXPECT_EQ(grab, -2);
  // The grab is taken off the pointer before the width is measured from the right edge: 1000 −
  // (500 + 2) = 498. Without it the line would jump by 2 points at the first move.
  EXPECT_EQ(drag_width(1000, 500, grab), 498);
  // Far left: the room (619); far right: the minimum (320).
  EXPECT_EQ(drag_width(1000, -5000, grab), 619);
  // 701 is 380 for the chat, 1 for the line and the pane's minimum of 320. Below that the room is
  // under the minimum and wins: 600 − 381 = 219, wherever the pointer goes.
  EXPECT_EQ(drag_width(1000, 5000, grab), 320);
  // A container under 701 wide: every drag gives the room.
  EXPECT_EQ(drag_width(600, 100, 0), 219);
  EXPECT_EQ(drag_width(600, 590, 0), 219);
  // Half points round away from zero.
  EXPECT_EQ(drag_width(1000, 500.5, 0), 500);
  // The width before rounding is 500.5; rounding halves to the even number would give 500 here, so
  // this is the check that tells the two rules apart.
  EXPECT_EQ(drag_width(1000, 499.5, 0), 501);
}

TEST(PaneSaved, TheFileKeepsWidthAndHome) {
  struct Case {
    const char* text;
    Saved saved;
  };
  // The two keys are judged separately, so a bad width does not lose the home. Zero, negative or
  // quoted widths become 560, and `window` counts only as a real boolean. 250 is kept as read; the
  // minimum of 320 is applied by `arrange`, not here.
  const Case cases[] = {
      {R"({"width":612.5,"window":false})", {612.5, Home::Beside}},
      {R"({"width":0,"window":true})", {560, Home::Window}},
      {R"({"width":"700"})", {560, Home::Beside}},
      {R"({"width":250})", {250, Home::Beside}},
      {R"({"window":1})", {560, Home::Beside}},
      {R"({"width":-3,"window":true})", {560, Home::Window}},
      {"not json", {560, Home::Beside}},
      {"", {560, Home::Beside}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_saved_text(c.text), c.saved) << c.text;
  }
  EXPECT_EQ(saved_text(612.4, Home::Beside), R"({"width":612.0,"window":false})");
  EXPECT_EQ(saved_text(612.5, Home::Beside), R"({"width":613.0,"window":false})");
  EXPECT_EQ(saved_text(560, Home::Window), R"({"width":560.0,"window":true})");
  // JSON has no way to write infinity, so the width becomes null and the text stays valid JSON.
  EXPECT_EQ(saved_text(std::numeric_limits<double>::infinity(), Home::Beside), R"({"width":null,"window":false})");
}

TEST(PaneSaved, WritingReplacesTheFileWhole) {
  // The process id keeps test runs at the same time apart, and the extra level "deep" means the
  // write has to create more than one folder.
  const auto folder = std::filesystem::temp_directory_path() / ("pane-saved-" + std::to_string(::getpid())) / "deep";
  std::filesystem::remove_all(folder.parent_path());
  const auto file = folder / "browser-pane.json";
  // The folder is made; a missing file reads as the defaults.
  EXPECT_EQ(read_saved(file), Saved{});
  // The width is rounded on the way out, so 612.5 reads back as 613.
  ASSERT_TRUE(write_saved(file, 612.5, Home::Window));
  EXPECT_EQ(read_saved(file), (Saved{613, Home::Window}));
  // A temporary file left by a write that died does not count, and the
  // next write replaces it.
  { std::ofstream(folder / "browser-pane.json.tmp") << "{\"width\":"; }
  EXPECT_EQ(read_saved(file), (Saved{613, Home::Window}));
  ASSERT_TRUE(write_saved(file, 700, Home::Beside));
  EXPECT_EQ(read_saved(file), (Saved{700, Home::Beside}));
  EXPECT_FALSE(std::filesystem::exists(folder / "browser-pane.json.tmp"));
  // A file that cannot be replaced (a folder in its place) is an error.
  std::filesystem::remove(file);
  // A folder with something in it now stands at the file's path. The write has to report this by
  // returning false, not by throwing.
  std::filesystem::create_directories(file / "x");
  EXPECT_FALSE(write_saved(file, 700, Home::Beside));
  std::filesystem::remove_all(folder.parent_path());
}

TEST(PaneSaved, TheOwnWindowsFrameIsFourNumbersWithASize) {
  struct Case {
    const char* text;
    std::optional<Rect> frame;
  };
  // The position may be negative, as on a screen left of the main one, but a width of 0 is
  // refused. One missing, quoted or overflowing number (1e999 does not fit a double) drops the
  // whole frame; no part of it is filled in.
  const Case cases[] = {
      {R"({"x":300,"y":120.5,"width":700,"height":650})", Rect{300, 120.5, 700, 650}},
      {R"({"x":-40,"y":0,"width":640,"height":875})", Rect{-40, 0, 640, 875}},
      {R"({"x":300,"y":120,"width":0,"height":650})", std::nullopt},
      {R"({"x":300,"y":120,"width":700})", std::nullopt},
      {R"({"x":"300","y":120,"width":700,"height":650})", std::nullopt},
      {R"({"x":1e999,"y":120,"width":700,"height":650})", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_own_frame_text(c.text), c.frame) << c.text;
  }
  EXPECT_EQ(own_frame_text(Rect{299.5, 0.4, 700.2, 650}), R"({"x":300.0,"y":0.0,"width":700.0,"height":650.0})");

  const auto folder = std::filesystem::temp_directory_path() / ("pane-frame-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  const auto file = folder / "browser-window.json";
  // Unlike the saved width and home, a frame has no default: a missing file reads as empty.
  EXPECT_EQ(read_own_frame(file), std::nullopt);
  ASSERT_TRUE(write_own_frame(file, Rect{10, 20, 640, 800}));
  EXPECT_EQ(read_own_frame(file), (Rect{10, 20, 640, 800}));
  EXPECT_FALSE(std::filesystem::exists(folder / "browser-window.json.tmp"));
  std::filesystem::remove_all(folder);
}

TEST(PaneShown, JsonKeepsEveryKeyInOrder) {
  struct Case {
    observe::Shown shown;
    const char* json;
  };
  const Case cases[] = {
      {{"about:blank", "", false, 1.0, false, false},
       R"({"url":"about:blank","title":"","loading":false,"progress":1.0,"back":false,"forward":false})"},
      {{"", "", true, 0.1, true, false},
       R"({"url":"","title":"","loading":true,"progress":0.1,"back":true,"forward":false})"},
      {{"https://example.com/?q=\"a\"", "Tab\t\"one\"", false, 0.1 + 0.2, false, true},
       R"({"url":"https://example.com/?q=\"a\"","title":"Tab\t\"one\"","loading":false,"progress":0.30000000000000004,"back":false,"forward":true})"},
      {{"x", "y", false, 0, false, false},
       R"({"url":"x","title":"y","loading":false,"progress":0.0,"back":false,"forward":false})"},
  };
  for (const auto& c : cases) {
    // The comparison is on the exact text, so key order, escaping and number form all count. Whole
    // numbers keep their ".0", and 0.1 + 0.2 is written with all the digits needed to read the
    // same double back.
    EXPECT_EQ(observe::to_json(c.shown), c.json);
  }
}

}  // namespace
