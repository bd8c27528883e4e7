/*
 * Turns a session's stream of items into plain lines for a phone and hands them out one at a time.
 * PersonWatch::next drains a queue; when it is empty it waits on the feed, then queues what one
 * item or one change of approvals yields. An item goes through Backfill::rows first, which reads
 * transcript messages no live event told, and then through person_frames, which maps its typed
 * fragments to lines. Lines from all these sources pass the secret mask in add before they are
 * queued. The backfill's cursor and the last approvals reading are kept between items, so items
 * must be handled in feed order.
 */
#include "tessaline_web/stream/person.hpp"

#include <algorithm>
#include <utility>

#include "log_text/log.hpp"
#include "tessaline_ui/events/phone_view.hpp"
#include "tessaline_ui_contract/ops/sessions_queries.hpp"
#include "tessaline_ui_contract/ops/sessions_transcript.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_web/stream/failures.hpp"
#include "tessaline_web/stream/masked.hpp"

namespace tessaline_web::stream {

namespace {

namespace asio = boost::asio;
namespace person_ops = tessaline_ui_contract::ops::phone;
using person_ops::PersonControl;
using person_ops::PersonKind;

constexpr std::string_view PERSON_LOG_TARGET = "tessaline_web::stream::person";

PersonMessage control_line(PersonControl control, std::optional<std::string> text = std::nullopt,
                           std::optional<std::string> code = std::nullopt) {
  PersonMessage line;
  line.kind = PersonKind::control;
  line.control = control;
  line.text = std::move(text);
  line.code = std::move(code);
  return line;
}

PersonMessage gap_line(std::string_view text, std::string_view code) {
  return control_line(PersonControl::gap, std::string(text), std::string(code));
}

PersonControl control_of(BoundaryChange change) {
  switch (change) {
    case BoundaryChange::advance: return PersonControl::advance;
    case BoundaryChange::reset: return PersonControl::reset;
    case BoundaryChange::rebase: return PersonControl::rebase;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers that
  // check enum switches can warn when an enumerator is added.
  return PersonControl::advance;
}

// The request id of a live permission decision, when the event is one.
std::optional<std::string> decided_request(const json::Value& event) {
  if (!event.as_object()) return std::nullopt;
  // Gives null for a missing member and for one that is not a string, so both fail the test below
  // in the same way.
  const auto text_of = [&](std::string_view key) -> const std::string* {
    const json::Value* member = event.find(key);
    return member ? member->as_string() : nullptr;
  };
  const std::string* type = text_of("type");
  const std::string* subtype = text_of("subtype");
  const std::string* id = text_of("request_id");
  if (!type || *type != "system" || !subtype || *subtype != "permission_decision" || !id || id->empty()) {
    return std::nullopt;
  }
  return *id;
}

// Looked for in a fragment's drawn data, so it has to stay in step with the wording drawn there;
// if the two differ, the phone gets no history_skipped notice.
constexpr std::string_view SKIPPED_WORDS = "Earlier messages were skipped";

}  // namespace

PersonMessage approval_line(const tessaline_ui_contract::ops::live::PermissionFact& fact,
                            person_ops::ApprovalState state) {
  return PersonMessage::approval_line(fact.request_id, fact.tool_name, state);
}

// Slow, a failure and Gap each give one line without a position. A list of fragments gives zero or
// more lines and one position for the whole list.
PersonLines person_frames(const Item& item) {
  PersonLines out;
  if (std::holds_alternative<Slow>(item)) {
    out.lines.push_back(control_line(PersonControl::notice, std::string(SLOW_HUMAN), "slow"));
    return out;
  }
  if (const auto* failed = std::get_if<tessaline_ui_contract::PortError>(&item)) {
    out.lines.push_back(control_line(
        PersonControl::error, failed->lines.human, std::string(refusal_word(refusal_code(failed->lines.agent)))));
    return out;
  }
  if (std::holds_alternative<Gap>(item)) {
    out.lines.push_back(gap_line(RESUME_GAP_HUMAN, RESUME_GAP_CODE));
    return out;
  }
  // The three other alternatives have returned by now; a new one in Item would make this std::get
  // throw until it gets a branch above.
  const auto& fragments = std::get<std::vector<Fragment>>(item);
  std::optional<std::uint64_t> position;
  // The last id in the list stands for the whole item: with ids 7, none, 9, none the position is
  // 9.
  for (auto f = fragments.rbegin(); f != fragments.rend(); ++f) {
    if (f->id) {
      position = f->id;
      break;
    }
  }
  for (const Fragment& f : fragments) {
    // Tested before the typed check, because this notice is told by the drawn text and must also
    // come from a fragment with no typed form.
    if (f.event == names::EVENTS_DROPPED && f.data.find(SKIPPED_WORDS) != std::string::npos) {
      out.lines.push_back(
          control_line(PersonControl::notice, "Earlier messages were skipped. Reload for history.", "history_skipped"));
    }
    if (!f.typed) continue;
    std::visit(
        [&](const auto& form) {
          using T = std::decay_t<decltype(form)>;
          if constexpr (std::is_same_v<T, TypedEvent>) {
            // A live event is placed by the stream position, a stored one by its transcript index.
            auto line = form.live ? tessaline_ui::events::person_message(*form.view, std::nullopt, position)
                                  : tessaline_ui::events::person_message(*form.view, form.transcript_index);
            if (line) out.lines.push_back(std::move(*line));
            // A live decision also closes its approval, in addition to any line the event itself
            // gave. The event supplies only the request id, so no tool name is sent.
            if (form.live) {
              if (auto decided = decided_request(*form.view)) {
                out.lines.push_back(PersonMessage::approval_line(
                    std::move(*decided), std::nullopt, person_ops::ApprovalState::resolved));
              }
            }
          } else if constexpr (std::is_same_v<T, TypedStatus>) {
            // A machine word with no person status gives no line.
            if (const auto status = person_ops::person_status_from_machine(form.word)) {
              PersonMessage line;
              line.kind = PersonKind::status;
              line.status = status;
              out.lines.push_back(std::move(line));
            }
          } else if constexpr (std::is_same_v<T, TypedReplayComplete>) {
            PersonMessage line = control_line(PersonControl::replay_complete);
            line.count = form.count;
            out.lines.push_back(std::move(line));
          } else if constexpr (std::is_same_v<T, TypedBoundary>) {
            PersonMessage line = control_line(control_of(form.change));
            line.boundary = form.boundary;
            out.lines.push_back(std::move(line));
          }
        },
        *f.typed);
  }
  // Only the last line may carry the position, so that whoever has received it has received the
  // whole item. Three lines at position 9 go out as none, none, 9. With no lines, the position is
  // returned by itself.
  for (auto& line : out.lines) line.position.reset();
  if (out.lines.empty()) {
    out.position = position;
  } else {
    out.lines.back().position = position;
  }
  return out;
}

// --- The backfill ---

asio::awaitable<std::vector<PersonMessage>> Backfill::fetch(std::uint64_t from, std::uint64_t to,
                                                            const tessaline_ui_contract::UiPort& port) const {
  std::vector<PersonMessage> lines;
  // Needs from below to, as the subtraction is unsigned; rows checks this before it calls. The
  // range leaves out its end: from 40 to 43 reads events 40, 41 and 42.
  const std::uint64_t n = to - from;
  tessaline_ui_contract::ops::sessions::RawWindowRequest asked{channel_, to, n, true};
  auto window = co_await port.sessions_raw_window(std::move(asked));
  // The window must be exactly the one asked for. A shorter or shifted one would give messages
  // wrong indexes, so it is replaced whole by one gap line.
  const bool usable = window && window->channel == channel_ && window->start == from && window->end == to &&
                      window->events && window->events->size() == n;
  if (!usable) {
    lines.push_back(
        gap_line("Some new messages could not be read. Reload the session to see them.", "backfill_failed"));
    co_return lines;
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    // Events that have no form for a person are passed over, so fewer than n lines may come back.
    if (auto line = tessaline_ui::events::person_message((*window->events)[i], from + i)) {
      lines.push_back(std::move(*line));
    }
  }
  co_return lines;
}

// next_ is the transcript index after the last one accounted for, and live_ says whether a live
// event came since the last boundary. Both outlast the call, so a boundary is judged by what
// earlier items brought.
asio::awaitable<std::vector<PersonMessage>> Backfill::rows(std::span<const Fragment> fragments,
                                                           const tessaline_ui_contract::UiPort& port) {
  std::vector<PersonMessage> lines;
  for (const Fragment& f : fragments) {
    if (!f.typed) continue;
    if (const auto* mark = std::get_if<TypedBoundary>(&*f.typed)) {
      // The boundary is a transcript index, as the cursor is.
      const std::uint64_t boundary = mark->boundary;
      if (mark->change == BoundaryChange::advance) {
        // Reads only when the cursor is known, no live event came since the last boundary, and the
        // cursor is behind. At cursor 40, an advance to 43 fetches three events; had a live event
        // come first, nothing is fetched, since the messages would be told twice.
        if (next_ && !live_ && *next_ < boundary) {
          if (boundary - *next_ > BACKFILL_LIMIT) {
            lines.push_back(
                gap_line("Many messages arrived at once. Reload the session to see them.", "backfill_too_large"));
          } else {
            auto fetched = co_await fetch(*next_, boundary, port);
            for (auto& line : fetched) lines.push_back(std::move(line));
          }
        }
        // The cursor moves even when the fetch failed or was too large, so a gap is told once and
        // not tried again. The max keeps it from going back: cursor 50 and boundary 43 stay at 50.
        next_ = next_ ? std::max(*next_, boundary) : boundary;
      } else {
        // A reset or rebase may move the cursor back, from 50 to 12 for example, so here the
        // boundary is taken as it is.
        next_ = boundary;
      }
      live_ = false;
    } else if (const auto* row = std::get_if<TypedEvent>(&*f.typed)) {
      if (row->live) {
        live_ = true;
      } else if (row->transcript_index) {
        // Row 42 puts the cursor at 43, so a following advance to 43 finds nothing to fetch.
        const std::uint64_t after = *row->transcript_index + 1;
        next_ = next_ ? std::max(*next_, after) : after;
      }
    }
  }
  co_return lines;
}

// --- The stream ---

PersonWatch::PersonWatch(ItemFeed feed, std::shared_ptr<const tessaline_ui_contract::UiPort> port, Backfill backfill,
                         json::SecretMask secrets)
    : feed_(std::move(feed)), port_(std::move(port)), backfill_(std::move(backfill)), secrets_(std::move(secrets)) {}

void PersonWatch::add(PersonMessage line) {
  auto safe = masked(line, secrets_);
  if (!safe) {
    // Never sent unmasked.
    log_text::warn(PERSON_LOG_TARGET,
                   "phone line dropped; cause: its masked text no longer reads as a line; fix: none needed, the "
                   "phone's next reload reads the session again");
    return;
  }
  queue_.emplace_back(std::move(*safe));
}

void PersonWatch::add(PersonLines lines) {
  for (auto& line : lines.lines) add(std::move(line));
  // A position by itself holds no text, so it skips the mask; it still lets the phone move on past
  // an item that gave no lines.
  if (lines.position) queue_.emplace_back(PhonePosition{*lines.position});
}

// Compares readings by request id. With a and b held and b and c read, a is sent as resolved and c
// as pending, while b sends nothing. The first reading sends all its requests as pending.
void PersonWatch::approvals(const hub::ApprovalRead& reading, bool first) {
  const auto holds = [](const auto& list, const std::string& id) {
    return std::ranges::any_of(list, [&](const auto& fact) { return fact.request_id == id; });
  };
  if (!first) {
    for (const auto& old : last_) {
      if (!holds(reading.requests, old.request_id)) add(approval_line(old, person_ops::ApprovalState::resolved));
    }
  }
  for (const auto& fact : reading.requests) {
    if (first || !holds(last_, fact.request_id)) add(approval_line(fact, person_ops::ApprovalState::pending));
  }
  // Replaced only after both loops, which compare against the earlier reading.
  last_ = reading.requests;
}

asio::awaitable<std::optional<PhoneFrame>> PersonWatch::next() {
  // Loops because an item may queue nothing; the caller gets a frame or the end, not an empty
  // answer.
  for (;;) {
    if (taken_ < queue_.size()) co_return std::move(queue_[taken_++]);
    queue_.clear();
    taken_ = 0;
    switch (phase_) {
      case Phase::ended: co_return std::nullopt;
      case Phase::first: {
        // The first item is not the backfill's: it only greets.
        auto item = co_await feed_.item();
        if (!item) {
          phase_ = Phase::ended;
          break;
        }
        add(person_frames(*item));
        if (const auto reading = feed_.follow_approvals()) approvals(*reading, true);
        phase_ = Phase::running;
        break;
      }
      case Phase::running: {
        // Held here across the backfill's wait, since the span passed to rows points into this
        // item.
        auto next = co_await feed_.next();
        if (auto* item = std::get_if<Item>(&next)) {
          if (const auto* fragments = std::get_if<std::vector<Fragment>>(item)) {
            // Queued ahead of the item's own lines, so the missed messages come before the advance
            // line that revealed them.
            auto filled = co_await backfill_.rows(*fragments, *port_);
            for (auto& line : filled) add(std::move(line));
          }
          add(person_frames(*item));
        } else if (auto* change = std::get_if<ItemFeed::Approvals>(&next)) {
          // A cell emptied tells nothing.
          if (change->reading) approvals(*change->reading, false);
        } else {
          phase_ = Phase::ended;
        }
        break;
      }
    }
  }
}

asio::awaitable<tessaline_ui_contract::Result<PersonWatch>> watch_person(
    hub::Hub& hub, hub::HubKey key, std::shared_ptr<const tessaline_ui_contract::UiPort> port, Watch watch,
    WatchFacts facts) {
  // Typed fragments are what person_frames and the backfill read; without them most lines would be
  // missing.
  facts.typed = true;
  // The executor, secrets, channel and since are copied out first, because facts and watch are
  // moved into watch_items below.
  auto executor = facts.executor;
  json::SecretMask secrets = facts.secrets;
  Backfill backfill(watch.channel, watch.since);
  auto items = co_await watch_items(hub, std::move(key), port, std::move(watch), std::move(facts));
  if (!items) co_return std::unexpected(std::move(items.error()));
  co_return PersonWatch(ItemFeed::of(std::move(*items), std::move(executor), ItemFeed::Order::items_first),
                        std::move(port),
                        std::move(backfill),
                        std::move(secrets));
}

}  // namespace tessaline_web::stream
