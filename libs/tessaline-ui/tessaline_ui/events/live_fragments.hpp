#pragma once

// The small fragments that show a session's live state beside its log: the
// status pill, the head's status dot, the cost pill, the context meter and
// the note that stands in for the cost or the meter of a very long session.
// The event streams draw them for each status, cost or context frame; the
// session page draws the long-session note. Each is a pure function of its
// arguments; every inserted text is escaped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "markup/markup.hpp"

namespace tessaline_ui::events {

// The pill class and label of a session status word (compared exactly):
// "running" is labelled "idle", an unknown word "unknown".
struct StatusWords {
  std::string_view pill_class;
  std::string_view label;
};
StatusWords status_words(std::string_view status);

// `<span class="status-pill {class}" title="Status: {label}">…</span>`.
::markup::Markup render_status_pill(std::string_view status);
// The head's status mark (hidden from readers) and its spoken words.
::markup::Markup render_head_status_dot(std::string_view status);

// A session's cost so far.
struct Cost {
  // Dollars spent.
  double total_usd = 0;
  // Turns finished.
  std::uint64_t turn_count = 0;
};
// The cost pill; empty when no turn has finished.
::markup::Markup render_cost_pill(const Cost& cost);

// The note in place of the cost or the meter ("cost", "context").
::markup::Markup render_long_session_note(std::string_view what);

// A context reading as the meter reads it.
struct ContextReading {
  // Tokens in the context; absent counts as 0.
  std::optional<std::uint64_t> used;
  // The model's context window in tokens.
  std::optional<std::int64_t> window;
  // The model's name.
  std::optional<std::string> model;
  // Whether `used` was measured; only a measured count is drawn against the window.
  bool measured = false;
};

// Token counts in short words: "950", "2k", "1.2M".
std::string token_words(std::uint64_t tokens);

// The context meter of a reading. Any type with the four facts converts.
::markup::Markup render_ctx_meter(const ContextReading& reading);
template <class R>
requires requires(const R& r) {
  r.used;
  r.window;
  r.model;
  r.measured;
}
::markup::Markup render_ctx_meter(const R& reading) {
  ContextReading plain;
  if (reading.used) plain.used = static_cast<std::uint64_t>(*reading.used);
  if (reading.window) plain.window = static_cast<std::int64_t>(*reading.window);
  if (reading.model) plain.model = std::string(*reading.model);
  plain.measured = static_cast<bool>(reading.measured);
  return render_ctx_meter(plain);
}

}  // namespace tessaline_ui::events
