#include "pane/layout.hpp"

#include <algorithm>
#include <cmath>

namespace tessaline_desktop::pane {

const char* home_name(Home home) { return home == Home::Window ? "Window" : "Beside"; }

double round_half_away(double value) { return std::round(value); }

namespace {

double room_in(double container) { return std::max(container - CHAT_MIN - 1, 0.0); }

double at_least_zero(double value) { return std::max(value, 0.0); }

// The bands between the tool row and the page.
double bands(const LayoutFacts& facts, bool narrow, double rest) {
  const double base = facts.note ? (narrow ? 112 : 92) : 40;
  double ask = 0;
  if (facts.question != QuestionBand::none) {
    ask = narrow && facts.question == QuestionBand::with_always ? 136 : 100;
  }
  const double band = base + ask + facts.apps_height;
  const double shown = std::min(band, rest);
  return std::isnan(shown) ? band : shown;
}

// The bar's height in a column `whole` high: the whole column while no page
// shows (the bar draws the blank tab's ground and words there), and only
// its rows above the page while one does. The bar is drawn without GL
// compositing, and what it paints as its own page changes (a tab made or
// closed, the blank tab's words hidden) reaches the screen even where a
// page's view lies over it: under the page it left its ground over the
// page's top rows after a blank tab closed, or over the whole of a page
// just loaded, and nothing painted the page there again.
double bar_height(const LayoutFacts& facts, double whole, double above_page) {
  return facts.current_page ? std::min(whole, at_least_zero(above_page)) : whole;
}

}  // namespace

double split_at(double container_width, double width) {
  const double room = room_in(container_width);
  const double want = std::isfinite(width) ? std::max(width, PANE_MIN) : PANE_DEFAULT;
  return round_half_away(container_width - std::min(want, room));
}

std::optional<Layout> arrange(const LayoutFacts& facts) {
  const double W = facts.window.width;
  const double H = facts.window.height;
  if (!(W > 0)) {
    return std::nullopt;
  }
  Layout out;
  const double T = std::min(H, TOOL_ROW);
  const bool beside = facts.has_bar && facts.shown && facts.home == Home::Beside;
  double chat_width = W;
  double split = 0;
  double column = 0;
  if (beside) {
    split = split_at(W, facts.width);
    chat_width = split;
    column = W - split - 1;
    out.split = split;
  }
  // The title bar across the window leaves the chat its whole width under
  // it only where the chat is the whole window.
  out.chat = {0, T, at_least_zero(chat_width), at_least_zero(H - T)};
  out.title = {0, 0, at_least_zero(facts.title_across ? W : chat_width), T};
  if (facts.has_divider) {
    out.divider = Place{.visible = false, .frame = {}};
  }

  if (facts.home == Home::Window) {
    if (!facts.own) {
      return out;
    }
    const double w = at_least_zero(facts.own->width);
    const double h = at_least_zero(facts.own->height);
    if (!(w > 0)) {
      return out;
    }
    bool narrow = false;
    if (facts.has_bar) {
      const double effective = w - std::max(facts.lead - 7 - 8, 0.0);
      narrow = effective < NARROW_BELOW;
      out.narrow = narrow;
    }
    const double top = std::min(h, TOOL_ROW);
    const double rest = h - top;
    const double band = bands(facts, narrow, rest);
    const double page_height = rest - band;
    if (facts.has_bar) {
      out.bar = Place{.visible = true, .frame = {0, 0, w, bar_height(facts, h, top + band)}};
    }
    if (facts.current_page) {
      out.page = Place{.visible = true, .frame = {0, top + band, w, at_least_zero(page_height)}};
    } else {
      out.page = Place{};
    }
    return out;
  }

  // Beside the chat.
  if (!beside) {
    if (facts.has_bar) {
      out.bar = Place{};
    }
    out.page = Place{};
    return out;
  }
  // Where the title bar runs across the window, the pane's column starts
  // under it.
  const double top = facts.title_across ? T : 0;
  const double column_height = at_least_zero(H - top);
  const bool narrow = column < NARROW_BELOW;
  out.narrow = narrow;
  const double rest = std::max(H - top - TOOL_ROW, 0.0);
  const double band = bands(facts, narrow, rest);
  const double page_height = rest - band;
  const double above_page = std::min(column_height, TOOL_ROW) + band;
  out.bar = Place{.visible = true,
                  .frame = {split + 1, top, at_least_zero(column), bar_height(facts, column_height, above_page)}};
  if (facts.current_page) {
    out.page = Place{.visible = true,
                     .frame = {split + 1, top + above_page, at_least_zero(column), at_least_zero(page_height)}};
  } else {
    out.page = Place{};
  }
  if (facts.has_divider) {
    out.divider = Place{.visible = true, .frame = {split - 4, 0, DIVIDER_WIDTH, at_least_zero(H)}};
  }
  return out;
}

platform::Rect place_own(platform::Rect chat, platform::Rect area, double width) {
  const double want = std::isfinite(width) ? std::max(width, 400.0) : 640.0;
  const double w = round_half_away(std::min(area.width, want));
  const double h = std::min(chat.height, area.height);
  const double chat_right = chat.x + chat.width;
  const double area_right = area.x + area.width;
  double x = 0;
  if (area_right >= chat_right + 8 + w) {
    x = chat_right + 8;
  } else if (chat.x - 8 - w >= area.x) {
    x = chat.x - 8 - w;
  } else {
    x = std::min(std::max(chat_right - w, area.x), area_right - w);
  }
  // Top-left coordinates: level with the chat's top, kept inside the area.
  const double area_bottom = area.y + area.height;
  const double y = std::max(std::min(chat.y, area_bottom - h), area.y);
  return {x, y, w, h};
}

double drag_grab(double container, double width, double x) {
  const double room = room_in(container);
  const double shown = std::min(room, std::isfinite(width) ? std::max(width, PANE_MIN) : PANE_DEFAULT);
  return x - (container - shown);
}

double drag_width(double container, double x, double grab) {
  const double room = room_in(container);
  const double candidate = container - (x - grab);
  const double wanted = std::isfinite(candidate) ? std::max(candidate, PANE_MIN) : PANE_DEFAULT;
  return round_half_away(std::min(room, wanted));
}

}  // namespace tessaline_desktop::pane
