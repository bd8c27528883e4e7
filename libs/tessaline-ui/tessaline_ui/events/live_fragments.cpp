// Live fragments: status pill, head dot, cost pill, long-session note and
// context meter.

#include "tessaline_ui/events/live_fragments.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "markup/builder.hpp"
#include "tarnel_ui/primitives/display.hpp"

namespace tessaline_ui::events {

using markup::Builder;
using markup::Markup;
namespace dot = tarnel_ui::primitives::status_dot;

namespace live_fragments_impl {

// The views point at string literals, so a row and its copies stay valid for the whole run of the
// program.
struct StatusRow {
  std::string_view word;
  StatusWords words;
  dot::Status dot;
};

// The size must match the rows: an eighth row fails to compile without it, while a missing one
// leaves a blank row that an empty status would match.
constexpr std::array<StatusRow, 7> STATUS_ROWS{{
    {"starting", {"status-pill--starting", "starting"}, dot::Status::Success},
    {"running", {"status-pill--running", "idle"}, dot::Status::Success},
    {"busy", {"status-pill--busy", "busy"}, dot::Status::Accent},
    {"sleeping", {"status-pill--sleeping", "sleeping"}, dot::Status::Neutral},
    {"closed", {"status-pill--closed", "closed"}, dot::Status::Neutral},
    {"observing", {"status-pill--observing", "observing"}, dot::Status::Neutral},
    {"historical", {"status-pill--historical", "historical"}, dot::Status::Neutral},
}};
// Its word is not compared with anything; row_of falls back to this row after its loop finds no
// match.
constexpr StatusRow UNKNOWN{"", {"status-pill--unknown", "unknown"}, dot::Status::Neutral};

// Returns a reference to a constant with static storage, so callers may hold it. The match is
// exact: "Busy" gets the unknown row.
const StatusRow& row_of(std::string_view status) {
  for (const auto& row : STATUS_ROWS) {
    if (row.word == status) return row;
  }
  return UNKNOWN;
}

}  // namespace live_fragments_impl

using live_fragments_impl::row_of;

StatusWords status_words(std::string_view status) { return row_of(status).words; }

Markup render_status_pill(std::string_view status) {
  const auto words = status_words(status);
  // The title uses the table's label, so a status such as "paused" reads "Status: unknown" and the
  // given word is not shown.
  const std::string title = fmt::format("Status: {}", words.label);
  return markup::build([&](Builder& b) {
    b.el("span").cls("status-pill").cls(words.pill_class).attr("title", title).body([&] {
      b.el("span").cls("status-pill__dot").text("\u25CF");
      b.el("span").cls("status-pill__label").text(words.label);
    });
  });
}

Markup render_head_status_dot(std::string_view status) {
  const auto& row = row_of(status);
  const std::string words = fmt::format("Status: {}", row.words.label);
  return markup::build([&](Builder& b) {
    // The mark is hidden from assistive technology, so the second span must carry the same words
    // for it.
    b.el("span")
        .cls("head-status-dot__mark")
        .attr("aria-hidden", "true")
        .attr("title", words)
        .html(dot::render({.status = row.dot, .label = std::nullopt, .outline = false}));
    b.el("span").cls("head-status-dot__sr").text(words);
  });
}

Markup render_cost_pill(const Cost& cost) {
  if (cost.turn_count == 0) return Markup();
  // Smaller sums get more decimals: 0.0042 gives "$0.0042", 0.25 gives "$0.250" and 3.5 gives
  // "$3.50". The choice is made on the unrounded sum.
  const int decimals = cost.total_usd < 0.01 ? 4 : cost.total_usd < 1 ? 3 : 2;
  // The nested braces take their precision from the argument after the sum, so decimals must stay
  // second.
  const std::string text = fmt::format(
      "${:.{}f} \u00B7 {} {}", cost.total_usd, decimals, cost.turn_count, cost.turn_count == 1 ? "turn" : "turns");
  return markup::build([&](Builder& b) { b.el("span").cls("cost-pill").text(text); });
}

Markup render_long_session_note(std::string_view what) {
  const std::string text = fmt::format("{} not shown", what);
  return markup::build([&](Builder& b) {
    b.el("span").cls("ctx-meter__text").attr("title", "Not shown for very long sessions").text(text);
  });
}

// Thousands are rounded half up in whole numbers: 1499 gives "1k" and 1500 gives "2k". Millions
// keep one decimal: 1240000 gives "1.2M".
std::string token_words(std::uint64_t tokens) {
  if (tokens < 1000) return std::to_string(tokens);
  if (tokens < 1000000) return fmt::format("{}k", (tokens + 500) / 1000);
  return fmt::format("{:.1f}M", static_cast<double>(tokens) / 1000000.0);
}

Markup render_ctx_meter(const ContextReading& reading) {
  const std::uint64_t used = reading.used.value_or(0);
  const std::string used_words = token_words(used);
  if (!reading.measured) {
    const std::string text = used_words + " tokens used";
    return markup::build([&](Builder& b) { b.el("span").cls("ctx-meter__text").text(text); });
  }
  // The sign is tested before the cast; a window of -1 would otherwise turn into a huge unsigned
  // number and pass. A count equal to the window is still usable, and one above it is treated as
  // if the window were unknown.
  const bool usable = reading.window && *reading.window > 0 && used <= static_cast<std::uint64_t>(*reading.window);
  if (!usable) {
    const std::string title = "window unknown for " + reading.model.value_or("unknown model");
    const std::string text = used_words + " ctx";
    return markup::build([&](Builder& b) { b.el("span").cls("ctx-meter__text").attr("title", title).text(text); });
  }
  const auto window = static_cast<std::uint64_t>(*reading.window);
  double share = static_cast<double>(used) / static_cast<double>(window) * 100.0;
  share = std::clamp(share, 0.0, 100.0);
  // The width is printed with one decimal, so these two steps keep the ends honest: 20 of 200000
  // tokens is 0.01% and is drawn as 0.1, not 0.0, and 199950 of 200000 is 99.975% and is drawn as
  // 99.9, not 100.0.
  if (share > 0 && share < 0.1) share = 0.1;
  if (share > 99.9 && share < 100) share = 99.9;
  // Both limits are exclusive. With a window of 200000, 170000 tokens (85%) give the warning bar
  // and 190000 (95%) the critical one.
  const std::string_view bar = share > 92   ? "ctx-meter__bar ctx-meter__bar--critical"
                               : share > 80 ? "ctx-meter__bar ctx-meter__bar--warning"
                                            : "ctx-meter__bar";
  const std::string amounts = fmt::format("{} / {}", used_words, token_words(window));
  // Without a locale option fmt writes a point as the decimal mark, which CSS needs.
  const std::string style = fmt::format("width:{:.1f}%", share);
  return markup::build([&](Builder& b) {
    b.el("span")
        .cls("ctx-meter__track")
        .attr("aria-hidden", "true")
        .attr("title", "context after last turn: " + amounts)
        .body([&] { b.el("span").cls(bar).attr("style", style).end(); });
    b.el("span").cls("ctx-meter__text").text(amounts + " ctx");
  });
}

}  // namespace tessaline_ui::events
