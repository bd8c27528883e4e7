#pragma once

// The reply of one turn: `build_reply` sums the turn's reply records
// ("assistant", "result" and "error" events) into a `Reply`, and the reply
// body draws it: the messages (a live fold of notes, or a stack that opens on
// the final message), errors, the stopped line, refusals and the live caret.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "markup/markup.hpp"

namespace tessaline_ui::pages::chat_view {

// Errors and shown refusals are cut to this many bytes, then "...".
inline constexpr std::size_t REPLY_ERROR_BYTES = 400;

struct Reply {
  std::optional<double> cost;                // US dollars, from the first result that has one
  std::optional<std::uint64_t> duration_ms;  // from the first result that has one
  std::vector<markup::Markup> messages;      // one per non-blank text block
  std::vector<std::string> texts;            // the plain text behind each message
  std::vector<std::string> errors;           // each cut to the cap build_reply was given
  std::vector<std::string> refusals;         // whole
  std::optional<std::string> model;          // the first assistant record's that names one
  bool stopped = false;

  bool operator==(const Reply&) const = default;
};

// Sums the reply records in order. Never fails: a member of the wrong type
// counts as absent. Errors are cut to `error_bytes` for the page; a copy of
// the turn asks for them whole.
Reply build_reply(const std::vector<const json::Value*>& records, std::size_t error_bytes = REPLY_ERROR_BYTES);

// The messages: nothing, a live fold of earlier notes and the live message,
// one final message, or the stack of messages opening on the last.
markup::Markup render_reply_text(const std::vector<markup::Markup>& messages, bool live);

// The reply body: the messages, errors, the stopped line, refusals and, when
// live, the caret.
markup::Markup reply_body(const Reply& reply, bool live);

// The chat's live caret, `span#chat-caret`.
markup::Markup live_caret();

// "$" and the cost: four decimals above 0 and below 0.01, else two.
std::string cost_text(double cost);
// "850ms", "12.3s", "3m07s".
std::string duration_text(std::uint64_t ms);

}  // namespace tessaline_ui::pages::chat_view
