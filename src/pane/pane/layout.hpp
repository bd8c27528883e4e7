#pragma once

// Where the browser pane's views go, as a plain calculation: the window's
// size and the pane's facts in, the frames out, in points from the top left
// of the window's content. `Pane::arrange` applies the answer.
//
// Beside the chat, the chat keeps at least 380 points and the divider's
// line 1; the pane wants at least 320 and gives way to the chat. The bar
// spans the pane's column (or the whole own window); its top 44 points are
// its tool row and the bands under it (tab strip, note, question, Apps
// drawer) lie above the page, which fills the rest.

#include <cstdint>
#include <optional>

#include "platform/shell.hpp"

namespace tessaline_desktop::pane {

namespace policy {

// Where the pane lives.
enum class Home : std::uint8_t {
  Beside,  // beside the chat, in the chat window
  Window,  // in its own window
};

}  // namespace policy

using policy::Home;

// The variant's name, as logged.
const char* home_name(Home home);

// The question band of the bar: none, or a question with or without the
// Always allow button.
enum class QuestionBand : std::uint8_t { none, with_always, without_always };

inline constexpr double CHAT_MIN = 380;
inline constexpr double PANE_MIN = 320;
inline constexpr double PANE_DEFAULT = 560;
inline constexpr double TOOL_ROW = 44;
inline constexpr double NARROW_BELOW = 460;
inline constexpr double DIVIDER_WIDTH = 9;

// What the layout reads.
struct LayoutFacts {
  // The chat window's content size.
  platform::Size window;
  bool has_bar = false;
  bool shown = false;
  Home home = Home::Beside;
  // The width the person wants (points); may be anything.
  double width = PANE_DEFAULT;
  // The chat's title bar runs across the whole window above the content
  // (where the window system draws it, as in a header bar): the pane's
  // column then starts under it instead of beside it.
  bool title_across = false;
  // The own window's content size, when it exists.
  std::optional<platform::Size> own;
  // Where the bar's own controls start in the own window.
  double lead = 16;
  bool has_divider = false;
  // Whether there is a current tab with a page.
  bool current_page = false;
  bool note = false;
  QuestionBand question = QuestionBand::none;
  double apps_height = 0;
};

// One view's place: hidden, or shown at a frame.
struct Place {
  bool visible = false;
  platform::Rect frame;

  bool operator==(const Place&) const = default;
};

// What the layout gives; a part left empty is not touched.
struct Layout {
  // The chat's view and its title bar.
  platform::Rect chat;
  platform::Rect title;
  std::optional<Place> bar;
  std::optional<Place> divider;
  // The current tab's page; every other page is hidden.
  std::optional<Place> page;
  // What the bar is told (`paneBar.narrow`), when it is told.
  std::optional<bool> narrow;
  // Where the chat ends and the line is, beside the chat.
  std::optional<double> split;
};

// Rounds half away from zero.
double round_half_away(double value);

// The split point beside the chat for a container `container_width` wide:
// the chat's width, the line's x.
double split_at(double container_width, double width);

// The layout, or nothing when the chat window has no width.
std::optional<Layout> arrange(const LayoutFacts& facts);

// The first frame of the pane's own window, in screen points from the top
// left: right of the chat with an 8-point gap when it fits in the work
// area, else left of it, else right-aligned with the chat and moved into
// the area.
platform::Rect place_own(platform::Rect chat, platform::Rect area, double width);

// The pane's width after a divider drag, and the grab at its start.
// `container` is the chat window's content width; `x` the pointer's.
double drag_grab(double container, double width, double x);
double drag_width(double container, double x, double grab);

}  // namespace tessaline_desktop::pane
