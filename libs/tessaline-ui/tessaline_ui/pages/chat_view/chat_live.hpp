#pragma once

// What the session page's stream draws of the chat page, drawn as the page
// draws it, so that the page asks nothing more after a live row: a live
// prompt's message, and the newest turn as the stream follows it (its
// records from its prompt on, the replay's and the live ones) with its tool
// fold and its reply's actions as the turn's card drawn again shows them.
// Drawing needs the request and event-environment scopes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "markup/markup.hpp"
#include "tessaline_ui/pages/chat_view/chat_turns.hpp"

namespace tessaline_ui::pages::chat_view {

// The prompt message of a live row of the session's stream, drawn as the
// card of turn `turn_number` draws a prompt record: none when `event` is not
// the person's prompt (the same test as the turn's own records).
std::optional<markup::Markup> live_prompt_card(std::uint64_t turn_number, std::uint64_t index,
                                               const json::Value& event);

// The chat page's newest turn as the stream follows it, numbered by its
// records' transcript indexes. Its records are the views the stream was
// handed, kept shared and read only: the streams of one session keep one
// copy of each.
class NewestTurn {
 public:
  // The records kept for one turn at most: a longer turn is no longer
  // drawn by the stream, and the page keeps what it drew of it.
  static constexpr std::size_t RECORDS_KEPT = 400;

  // Takes one record (a chat view at a transcript index, when it has one);
  // `card` numbers a turn its prompt starts (else the machine's turn
  // counter does). Whether the record joined a turn kept whole.
  bool follow(const json::Value& view, std::optional<std::uint64_t> index, std::optional<std::uint64_t> card);
  // The same for a view kept elsewhere, shared rather than copied (never
  // null). `prompt`: whether the view is a prompt record
  // (`is_prompt_record`), when the caller was told it with the view.
  bool follow(std::shared_ptr<const json::Value> view, std::optional<std::uint64_t> index,
              std::optional<std::uint64_t> card, std::optional<bool> prompt = std::nullopt);

  // The turn's number on its card; none before a record of a turn came.
  std::optional<std::uint64_t> number() const;
  // The turn's tool fold as its card draws it; empty for no tool call.
  markup::Markup tool_fold() const;
  // The actions under the turn's reply as its card draws them.
  markup::Markup reply_actions(std::string_view channel) const;

 private:
  struct Record {
    std::uint64_t index = 0;
    std::shared_ptr<const json::Value> view;
  };
  struct Followed {
    // The turn's number on its card.
    std::uint64_t number = 0;
    // Its records from the prompt on, in the wire's order.
    std::vector<Record> records;
    // A record of it says it was stopped.
    bool stopped = false;
    // The machine's turn counter on its records.
    std::uint64_t machine_turn = 0;
    // The transcript index of the last record.
    std::uint64_t last_index = 0;
    // Every record from the prompt on is kept: the stream may draw the turn.
    bool whole = true;
  };
  // The turn as the card reads it.
  TurnRecords records() const;

  std::optional<Followed> newest_;
};

}  // namespace tessaline_ui::pages::chat_view
