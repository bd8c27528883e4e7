/*
 * Turns single stream records into chat markup and keeps the newest turn's records in memory
 * between them. A prompt opens a turn in `follow` and drops the one before; later records join by
 * the machine's turn counter. The tool fold and the reply's actions are drawn afresh from the kept
 * records at each call, so `follow` has to take a record before they can show it. Once a turn
 * can't be kept whole its records are let go, and only its number stays of use until the next
 * prompt.
 */
#include "tessaline_ui/pages/chat_view/chat_live.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/event_fields.hpp"
#include "tessaline_ui/events/refusals.hpp"

namespace tessaline_ui::pages::chat_view {

std::optional<markup::Markup> live_prompt_card(std::uint64_t turn_number, std::uint64_t index,
                                               const json::Value& event) {
  if (!is_prompt_record(event)) return std::nullopt;
  // A prompt whose text can't be extracted still gets its card, with empty text.
  return prompt_card(turn_number, index, event, events::extract_user_prompt_text_any(event).value_or(std::string()));
}

bool NewestTurn::follow(const json::Value& view, std::optional<std::uint64_t> index,
                        std::optional<std::uint64_t> card) {
  return follow(std::make_shared<const json::Value>(view), index, card);
}

bool NewestTurn::follow(std::shared_ptr<const json::Value> shared, std::optional<std::uint64_t> index,
                        std::optional<std::uint64_t> card, std::optional<bool> prompt) {
  const json::Value& view = *shared;
  const std::uint64_t machine_turn = events::fields::turn_of(view);
  if (prompt ? *prompt : is_prompt_record(view)) {
    // A prompt opens a turn, but a second one of the same numbered turn
    // (messages the turn took in) joins it.
    if (!newest_ || machine_turn == 0 || machine_turn != newest_->machine_turn) {
      newest_.emplace();
      newest_->machine_turn = machine_turn;
      // The caller's card number wins, since the page may number its cards differently from the
      // machine.
      newest_->number = card.value_or(machine_turn);
      newest_->whole = index.has_value();
      if (index) newest_->last_index = *index;
      if (newest_->whole) newest_->records.push_back(Record{*index, std::move(shared)});
      return newest_->whole;
    }
  } else if (!newest_ || machine_turn != newest_->machine_turn) {
    // A record of another turn is passed over and leaves the followed turn as it was.
    return false;
  }
  Followed& newest = *newest_;
  if (!newest.whole) return false;
  // A record met again (replayed after the replay's events) is kept once.
  if (index && *index <= newest.last_index) {
    // With records 10 and 12 kept, 10 again answers true, while 11 answers false because it was
    // never kept.
    return std::ranges::any_of(newest.records, [&](const Record& r) { return r.index == *index; });
  }
  // Without its index, or past the bound, the turn is no longer followed.
  if (!index || newest.records.size() >= RECORDS_KEPT) {
    // This lasts until a new prompt opens a turn; later records of this one stop at the `whole`
    // test above.
    newest.whole = false;
    newest.records.clear();
    newest.records.shrink_to_fit();
    return false;
  }
  newest.last_index = *index;
  if (events::is_stopped_result(view)) newest.stopped = true;
  newest.records.push_back(Record{*index, std::move(shared)});
  return true;
}

std::optional<std::uint64_t> NewestTurn::number() const {
  if (!newest_) return std::nullopt;
  return newest_->number;
}

// The result borrows plain pointers to the kept views, so it must be used before the next
// `follow`, which may release them.
TurnRecords NewestTurn::records() const {
  TurnRecords out;
  if (!newest_) return out;
  out.records.reserve(newest_->records.size());
  for (const Record& record : newest_->records)
    out.records.push_back(TurnRecords::Record{record.index, record.view.get()});
  out.stopped = newest_->stopped;
  return out;
}

markup::Markup NewestTurn::tool_fold() const {
  if (!newest_) return markup::Markup();
  return tool_trace(records());
}

markup::Markup NewestTurn::reply_actions(std::string_view channel) const {
  if (!newest_) return markup::Markup();
  return chat_view::reply_actions(channel, newest_->number, turn_reply(records()), false);
}

}  // namespace tessaline_ui::pages::chat_view
