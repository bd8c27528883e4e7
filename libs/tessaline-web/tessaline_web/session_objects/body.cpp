/*
 * Folds a live session's frames into a pending `Update`, starting from the session head. `bind`
 * decides whether a body is wanted, seeds it with the head's cost, folds in the frames kept so
 * far, takes the open requests from the head and offers the first update. `Body::frame` keeps its
 * running values in `cost`, `turns`, `pending` and `transcript` and copies them into `update`, so
 * they outlast the clearing of an update the queue has taken.
 */
#include "tessaline_ui_contract/ops/sessions_head.hpp"
#include "tessaline_web/session_objects/body.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "json/record.hpp"
#include "log_text/log.hpp"
#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/held_prompts.hpp"
#include "tessaline_ui/events/person_view.hpp"
#include "tessaline_ui/events/refusals.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"

namespace tessaline_web::session_objects {

namespace {

using tessaline_ui_contract::ErrorCode;
using tessaline_ui_contract::ops::live::LiveEvent;
using tessaline_ui_contract::ops::live::LiveFrame;

// The pointer leads into `value` and is valid only while that lives; null means the member is
// missing or is no string.
const std::string* body_string(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr ? member->as_string() : nullptr;
}

const json::Value* body_member(const json::Value& value, std::string_view first, std::string_view second) {
  const json::Value* outer = value.find(first);
  return outer != nullptr ? outer->find(second) : nullptr;
}

// The compact JSON size of the list as the kept object stores it.
std::size_t body_transcript_bytes(const std::vector<KeptTurn>& turns) {
  // Starts with 2 for the brackets and adds a comma between turns: three turns of 10 bytes make 2
  // + 30 + 2 = 34.
  std::size_t bytes = 2;
  for (const KeptTurn& turn : turns) bytes += json::to_text(turn).size();
  if (turns.size() > 1) bytes += turns.size() - 1;
  return bytes;
}

// Drops the oldest turns, first by count (203 turns lose 3), then one by one until the size fits.
// A single turn above the byte limit goes too, which leaves the list empty.
void body_trim(std::vector<KeptTurn>& turns) {
  if (turns.size() > MAX_KEPT_TURNS) turns.erase(turns.begin(), turns.end() - MAX_KEPT_TURNS);
  while (!turns.empty() && body_transcript_bytes(turns) > MAX_TRANSCRIPT_BYTES) turns.erase(turns.begin());
}

std::int64_t body_non_negative(std::int64_t n) { return n > 0 ? n : 0; }

}  // namespace

std::string visible_turn(const json::Value::Array& content, const json::Value& message) {
  const bool every = tessaline_ui::events::is_refusal_message(message);
  std::string text;
  bool first = true;
  for (const json::Value& block : content) {
    const std::string* type = body_string(block, "type");
    if (!every && (type == nullptr || *type != "text")) continue;
    const std::string* piece = body_string(block, "text");
    if (piece == nullptr) continue;
    // The flag, not the text's length, decides about the line feed, so an empty first piece still
    // gets its own line.
    if (!first) text.push_back('\n');
    text += *piece;
    first = false;
  }
  return text;
}

void Body::frame(const LiveFrame& frame) {
  // Compared at the end, so a frame that repeats known values neither marks the body dirty nor
  // moves its time.
  const Update before = update;
  if (const auto* live = std::get_if<LiveEvent>(&frame.data)) {
    if (!live->event) return;
    const json::Value& event = *live->event;
    // Status, cost, context use and permission requests follow only "live_broadcast" events; the
    // transcript part further down takes events from other sources too.
    const bool broadcast = live->source && *live->source == "live_broadcast";
    const std::string* type = event.as_object() != nullptr ? body_string(event, "type") : nullptr;
    if (broadcast && type != nullptr) {
      const std::string* subtype = body_string(event, "subtype");
      if (*type == "permission_request") {
        const std::string* id = body_string(event, "request_id");
        if (id != nullptr && pending) {
          // A request seen twice is listed once, so the count stays right when a frame is
          // repeated.
          if (std::find(pending->begin(), pending->end(), *id) == pending->end()) {
            if (pending->size() >= MAX_PENDING_APPROVALS) {
              // Too many to track: no tracking from now on, and this frame
              // changes nothing else.
              pending.reset();
              update.pending_approvals.reset();
              return;
            }
            pending->push_back(*id);
          }
          update.pending_approvals = pending->size();
        }
      } else if (*type == "system" && subtype != nullptr && *subtype == "status") {
        if (const std::string* status = body_string(event, "status")) update.status = *status;
      } else if (*type == "result") {
        const auto usage = tessaline_ui::events::parse_result_usage(event);
        // Adds only to a known total. Where neither head nor snapshot gave one, it stays absent
        // instead of starting as a partial sum.
        if (cost) *cost += usage.cost_usd;
        // A refused result adds its cost but does not count as a turn.
        if (turns && !tessaline_ui::events::is_refused_result(event)) *turns += 1;
        update.cost = KeptCost{cost, turns};
        const std::int64_t input = body_non_negative(usage.input_tokens);
        const std::int64_t cached = body_non_negative(usage.cache_read_tokens);
        // Compares before adding, since signed overflow is undefined; `cached` is not negative, so
        // the subtraction cannot overflow. 1200 and 800 give 2000, and a sum too large stops at
        // the maximum.
        const std::int64_t used = input > std::numeric_limits<std::int64_t>::max() - cached
                                      ? std::numeric_limits<std::int64_t>::max()
                                      : input + cached;
        // A result without token counts leaves the earlier figure in place.
        if (used != 0) update.context_used = std::optional<std::int64_t>(used);
      } else if (*type == "system" && subtype != nullptr && *subtype == "permission_decision") {
        const std::string* id = body_string(event, "request_id");
        if (id != nullptr && pending) {
          // A decision on an unlisted request removes nothing.
          std::erase(*pending, *id);
          update.pending_approvals = pending->size();
        }
      }
    }
    if (auto view = tessaline_ui::events::person_view(event)) {
      const std::string* view_type = view->as_object() != nullptr ? body_string(*view, "type") : nullptr;
      std::optional<KeptTurn> turn;
      if (view_type != nullptr && (*view_type == "user" || *view_type == "user_prompt")) {
        // A user prompt without text still makes a turn, with empty text; an assistant message
        // without visible text makes none.
        turn = KeptTurn{"user", tessaline_ui::events::extract_user_prompt_text_any(*view).value_or(""), std::nullopt};
      } else if (view_type != nullptr && *view_type == "attachment") {
        const json::Value* prompt = body_member(*view, "attachment", "prompt");
        if (prompt != nullptr && prompt->as_string() != nullptr) turn = KeptTurn{"user", *prompt->as_string(), {}};
      } else if (view_type != nullptr && *view_type == "assistant") {
        const json::Value* content = body_member(*view, "message", "content");
        std::string text;
        if (content != nullptr && content->as_array() != nullptr) {
          text = visible_turn(*content->as_array(), *view);
        } else if (content != nullptr && content->as_string() != nullptr) {
          text = *content->as_string();
        }
        if (!text.empty()) turn = KeptTurn{"assistant", std::move(text), std::nullopt};
      }
      if (turn) {
        if (const std::string* at = body_string(*view, "timestamp")) turn->at = *at;
        // The reply time is recorded for any machine, the text below only for platform machines.
        if (turn->role == "assistant" && turn->at) update.last_reply_at = turn->at;
        if (objects && objects->platform_machine(update.machine)) {
          transcript.push_back(std::move(*turn));
          // Trimmed before the copy, so the update carries the whole list within its bounds, not
          // just the new turn.
          body_trim(transcript);
          update.transcript = transcript;
        }
      }
    }
  } else if (const auto* done = std::get_if<LiveFrame::ReplayComplete>(&frame.data)) {
    if (done->snapshot) {
      const auto& snapshot = *done->snapshot;
      if (snapshot.status) update.status = snapshot.status;
      // The snapshot's totals replace the running ones instead of adding to them, and later
      // results count on from there.
      if (snapshot.cost) {
        cost = snapshot.cost->total_usd;
        turns = snapshot.cost->turn_count;
        update.cost = KeptCost{cost, turns};
      }
      if (snapshot.context) {
        update.context_used = snapshot.context->used;
        update.context_window = snapshot.context->window;
      }
    }
  }
  // The time is stamped after the comparison; set earlier, it would make every frame look like a
  // change.
  if (!(update == before)) {
    const auto now = objects ? objects->clock()->wall_now() : std::chrono::system_clock::now();
    update.at = utc_text(now);
    dirty = true;
  }
}

boost::asio::awaitable<std::optional<Body>> bind(std::shared_ptr<SessionObjects> objects,
                                                 std::shared_ptr<const tessaline_ui_contract::UiPort> port,
                                                 std::string session, cache::ViewerKey viewer, Uuid machine,
                                                 std::vector<std::shared_ptr<const LiveFrame>> frames) {
  auto snapshot = co_await objects->machine_snapshot(viewer, machine);
  if (snapshot && objects->usable(viewer, machine, *snapshot)) co_return std::nullopt;
  if (!objects->accepts(viewer)) co_return std::nullopt;

  tessaline_ui_contract::ops::sessions::SessionTarget target;
  target.channel = session;
  auto head = co_await port->sessions_head(std::move(target));
  if (!head) {
    // Only these two codes say something about the session itself; after other failures no refusal
    // is recorded.
    if (head.error().code == ErrorCode::refused || head.error().code == ErrorCode::not_found) {
      objects->refused(viewer, session, machine);
    }
    log_text::warn(LOG_TARGET, "session object body skipped: session head unavailable");
    co_return std::nullopt;
  }
  if (head->channel != session || !head->session || head->session->channel != session) co_return std::nullopt;
  auto update = Update::row(machine, *head->session, objects->clock()->wall_now());
  if (!update) co_return std::nullopt;

  Body body(std::move(*update), viewer, objects);
  // Set before the frames are folded, because `result` events add only to totals that are present.
  if (head->cost) {
    body.cost = head->cost->total_usd;
    body.turns = head->cost->turn_count;
  }
  body.dirty = true;
  for (const auto& frame : frames) body.frame(*frame);
  // `pending` is still absent during the fold above, so requests in those frames are not tracked;
  // the head's list is then taken whole. A missing list, or one above the limit, leaves tracking
  // off.
  if (head->permissions && head->permissions->size() <= MAX_PENDING_APPROVALS) {
    std::vector<std::string> ids;
    ids.reserve(head->permissions->size());
    for (const auto& request : *head->permissions) ids.push_back(request.request_id);
    // The size has to be read before the next line moves the list away.
    body.update.pending_approvals = ids.size();
    body.pending = std::move(ids);
  }
  // If the queue does not take the update, it stays in the body with `dirty` set, so its facts
  // remain there for a later offer.
  if (objects->enqueue(viewer, body.update)) {
    body.update.clear();
    body.dirty = false;
  }
  co_return std::optional<Body>(std::move(body));
}

}  // namespace tessaline_web::session_objects
