#include "tessaline_ui_contract/ops/sessions_queries.hpp"
#include "tessaline_ui_contract/ops/sessions_transcript.hpp"
#include "tessaline_web/stream/catch_up.hpp"

#include <algorithm>
#include <utility>

#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/person_view.hpp"
#include "tessaline_ui/events/prompt_marks.hpp"
#include "tessaline_ui_contract/ops/link_fences.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_web/stream/frame_facts.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_web::stream {
namespace {

namespace live = tessaline_ui_contract::ops::live;
namespace ev = tessaline_ui::events;

// Unicode's White_Space characters.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// A non-empty `uuid` text.
const std::string* uuid_of(const json::Value& event) {
  const std::string* uuid = text_at(event, "uuid");
  return uuid != nullptr && !uuid->empty() ? uuid : nullptr;
}

std::optional<std::uint64_t> turn_of(const json::Value& event) {
  const json::Value* turn = event.find("turn");
  return turn ? turn->as_u64() : std::nullopt;
}

bool counted(const std::optional<json::Value>& view) { return view && ev::is_chat_relevant(*view); }

// The same for the chat view of `event`, given or made here.
bool counted(const CatchUp::GivenView& given, const json::Value& event) {
  if (given) return *given && ev::is_chat_relevant(**given);
  return counted(ev::chat_view(event));
}

std::optional<RowTime> time_of(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  if (auto at = ev::parse_rfc3339(*text)) return at->instant;
  return std::nullopt;
}

// The page-fenced, white-space-free words of each message of a queued
// prompt the window shows as an attachment.
void add_echoes(const json::Value& view, std::vector<std::string>& echoes) {
  const json::Value* attachment = view.find("attachment");
  const std::string* prompt = attachment ? text_at(*attachment, "prompt") : nullptr;
  if (prompt == nullptr) return;
  auto add = [&](std::string_view message) {
    echoes.push_back(without_white_space(tessaline_ui_contract::ops::link::after_page_fence(message)));
  };
  if (auto messages = ev::joined::split(*prompt)) {
    for (const auto& message : *messages) add(message.body);
  } else {
    add(*prompt);
  }
}

}  // namespace

std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    const auto c = web_text::decode_utf8(text, at);
    if (!c) {
      out.push_back(text[at++]);
      continue;
    }
    if (!white_space(*c)) out.append(text, start, at - start);
  }
  return out;
}

std::optional<std::string> prompt_words(const json::Value& event) {
  const std::string* type = text_at(event, "type");
  if (type == nullptr) return std::nullopt;
  if (*type == "user") {
    const json::Value* message = event.find("message");
    const json::Value* content = message ? message->find("content") : nullptr;
    if (content == nullptr) return std::nullopt;
    if (const std::string* text = content->as_string()) return without_white_space(*text);
    const json::Value::Array* items = content->as_array();
    if (items == nullptr) return std::nullopt;
    std::string joined;
    for (const json::Value& item : *items) {
      if (const std::string* text = text_at(item, "text")) joined += *text;
    }
    return without_white_space(joined);
  }
  if (*type == "user_prompt") {
    const json::Value* content = event.find("content");
    if (content != nullptr && !content->is_null()) {
      const std::string* text = content->as_string();
      if (text == nullptr) return std::nullopt;
      return without_white_space(*text);
    }
    if (const std::string* text = text_at(event, "text")) return without_white_space(*text);
  }
  return std::nullopt;
}

std::optional<RowTime> row_time(const json::Value& event) {
  if (auto at = time_of(text_at(event, "timestamp"))) return at;
  return time_of(text_at(event, "ts"));
}

boost::asio::awaitable<std::optional<CatchUp>> CatchUp::read(std::optional<std::uint64_t> since, std::uint64_t from,
                                                             const tessaline_ui_contract::UiPort& port,
                                                             std::string channel) {
  if (!since || *since <= from) co_return std::nullopt;
  tessaline_ui_contract::ops::sessions::RawWindowRequest request;
  request.channel = channel;
  request.before = *since;
  request.n = std::min(*since - from, CATCH_UP_WINDOW);
  request.history = true;
  auto answer = co_await port.sessions_raw_window(std::move(request));
  if (!answer) co_return std::nullopt;
  const auto& window = *answer;
  if (window.channel != channel || window.end != since || !window.start || !window.events) co_return std::nullopt;
  co_return from_window(*window.events, *since, *window.start <= from);
}

std::optional<CatchUp> CatchUp::from_window(std::span<const json::Value> events, std::uint64_t end, bool covers) {
  CatchUp out;
  out.end = end;
  out.covers = covers;
  for (const json::Value& event : events) {
    const std::string* uuid = uuid_of(event);
    if (uuid != nullptr) out.uuids.insert(*uuid);
    const std::optional<json::Value> view = ev::chat_view(event);
    if (view && text_is(*view, "type", "attachment")) add_echoes(*view, out.echoes);
    if (!counted(view)) continue;

    const std::string* type = text_at(event, "type");
    if (const auto turn = turn_of(event); type != nullptr && turn) {
      auto entry = std::find_if(out.turns.begin(), out.turns.end(), [&](const auto& t) {
        return std::get<0>(t) == *type && std::get<1>(t) == *turn;
      });
      if (entry == out.turns.end()) {
        out.turns.emplace_back(*type, *turn, 1);
      } else {
        ++std::get<2>(*entry);
      }
      out.max_turn = std::max(out.max_turn.value_or(*turn), *turn);
    }
    if (const auto at = row_time(event); at && (!out.latest || *at > *out.latest)) out.latest = at;
    if (uuid != nullptr && type != nullptr && *type == "assistant") {
      out.last_reply = *uuid;
      for (auto& prompt : out.prompts) prompt.second = false;
    }
    if (ev::is_user_prompt_event(*view)) {
      if (auto words = prompt_words(*view)) out.prompts.emplace_back(std::move(*words), true);
    }
  }
  if (!out.last_reply && out.prompts.empty() && out.echoes.empty() && out.turns.empty()) return std::nullopt;
  return out;
}

bool CatchUp::held(const live::LiveFrame& frame, const GivenView& view) {
  if (frame.kind() == live::LiveFrameKind::boundary_reset) {
    echoes.clear();
    renumbered = true;
  }
  const live::LiveEvent* item = live_event(frame);
  if (item != nullptr && text_is(*item->event, "type", "assistant")) {
    if (const auto turn = turn_of(*item->event)) replied_turns.insert(*turn);
  }
  // Placed by the machine in the transcript, a live event is on the page
  // exactly when it is below what the page drew. Told by its words, turn or
  // time instead, a new prompt written in the same second as the turn
  // before it ended (a machine that writes its times to the second), or
  // with the same words as an earlier prompt, passes for one the page
  // shows, and the page draws the new turn into the last one.
  if (item != nullptr && item->transcript_index && !renumbered) {
    if (*item->transcript_index < end) return true;
    done = true;
    return false;
  }

  if (done) {
    if (item == nullptr) return false;
    const json::Value& event = *item->event;
    if (limit && item->position < *limit) return !lacks(event);
    if (const std::string* uuid = uuid_of(event); uuid != nullptr && uuids.contains(*uuid)) return true;
    if (joined_echo(event)) return true;
    // The event's person view is drawn only for an event whose turn the
    // window could hold: a later turn's live event (every one once the
    // page is past what it drew) is told apart by its fields alone.
    return may_be_turn_drawn(event) && counted(view, event) && turn_drawn(event);
  }

  // A live frame below the limit is settled history: held unless the page's
  // complete window lacks it; `seen` still learns from it.
  const auto* any_event = std::get_if<live::LiveEvent>(&frame.data);
  if (any_event != nullptr && any_event->source && *any_event->source == LIVE_BROADCAST && limit &&
      any_event->position < *limit) {
    const bool is_held = !(any_event->event && lacks(*any_event->event));
    if (seen(frame, view) == Seen::hold_and_end) done = true;
    return is_held;
  }
  switch (seen(frame, view)) {
    case Seen::pass: return false;
    case Seen::hold: return true;
    case Seen::hold_and_end: done = true; return true;
    case Seen::pass_and_end: done = true; return false;
  }
  return false;
}

Seen CatchUp::seen(const live::LiveFrame& frame, const GivenView& view) {
  switch (frame.kind()) {
    case live::LiveFrameKind::boundary_reset: return Seen::pass_and_end;
    case live::LiveFrameKind::boundary: {
      const auto& boundary = std::get<live::LiveFrame::Boundary>(frame.data);
      return boundary.transcript_boundary && *boundary.transcript_boundary >= end ? Seen::pass_and_end : Seen::pass;
    }
    case live::LiveFrameKind::event: break;
    default: return Seen::pass;
  }
  const auto& item = std::get<live::LiveEvent>(frame.data);
  if (!item.event) return Seen::pass;
  const json::Value& event = *item.event;
  const std::string* uuid = uuid_of(event);

  if (!item.source || *item.source != LIVE_BROADCAST) {
    if (uuid != nullptr && last_reply && *uuid == *last_reply) return Seen::pass_and_end;
    if (item.transcript_index && *item.transcript_index >= end) return Seen::pass_and_end;
    return Seen::pass;
  }

  if (!counted(view, event)) return Seen::pass;
  if (turn_drawn(event)) return Seen::hold;
  if (uuid != nullptr) {
    if (last_reply && *uuid == *last_reply) {
      last_reply.reset();
      std::erase_if(prompts, [](const auto& prompt) { return !prompt.second; });
      return prompts.empty() ? Seen::hold_and_end : Seen::hold;
    }
    if (uuids.contains(*uuid)) return Seen::hold;
  }
  if (joined_echo(event)) return Seen::hold;
  const auto at = row_time(event);
  if (at && latest && *at > *latest) return Seen::pass_and_end;
  const bool at_or_before = at && latest && *at <= *latest;

  const std::string* type = text_at(event, "type");
  if (type != nullptr && *type == "assistant") {
    if (at_or_before) return Seen::hold;
    return uuid == nullptr || covers || !last_reply ? Seen::pass_and_end : Seen::hold;
  }
  if (type != nullptr && *type == "user_prompt") {
    if (const auto words = prompt_words(event)) {
      const auto match = std::find_if(prompts.begin(), prompts.end(), [&](const auto& p) { return p.first == *words; });
      if (match != prompts.end()) {
        prompts.erase(match);
        return Seen::hold;
      }
    }
    if (at_or_before) return Seen::hold;
    return !last_reply || covers ? Seen::pass_and_end : Seen::hold;
  }
  return at_or_before || last_reply ? Seen::hold : Seen::pass;
}

bool CatchUp::lacks(const json::Value& event) const {
  if (!covers || !text_is(event, "type", "assistant")) return false;
  const std::string* uuid = uuid_of(event);
  if (uuid == nullptr || uuids.contains(*uuid)) return false;
  return counted(ev::person_view(event));
}

bool CatchUp::joined_echo(const json::Value& event) {
  if (!text_is(event, "type", "user_prompt")) return false;
  const json::Value* synthetic = event.find("synthetic");
  if (synthetic == nullptr || synthetic->as_bool() == nullptr || !*synthetic->as_bool()) return false;
  const auto words = prompt_words(event);
  if (!words) return false;

  const json::Value* joined = event.find("joined");
  const bool is_joined = joined != nullptr && joined->as_bool() != nullptr && *joined->as_bool();
  const auto turn = turn_of(event);
  if (!is_joined && !done && !(turn && replied_turns.contains(*turn))) {
    const bool prompted = std::any_of(prompts.begin(), prompts.end(), [&](const auto& p) { return p.first == *words; });
    if (prompted) return false;
  }
  const auto echo = std::find(echoes.begin(), echoes.end(), *words);
  if (echo == echoes.end()) return false;
  echoes.erase(echo);
  return true;
}

namespace {

// The entry of `turns` that holds `event` (its type and turn, some count
// left), else none. The turn is compared first: most entries differ there.
template <class Turns>
auto* counted_entry(Turns& turns, const json::Value& event, std::uint64_t turn) {
  const std::string* type_text = text_at(event, "type");
  const std::string_view type = type_text ? std::string_view(*type_text) : std::string_view();
  for (auto& entry : turns) {
    auto& [t, n, count] = entry;
    if (n == turn && count > 0 && t == type) return &entry;
  }
  return static_cast<decltype(&turns.front())>(nullptr);
}

}  // namespace

// No entry of `turns` is of a turn above `max_turn`, the highest among
// them: an event of a later turn (every live event once the agent is past
// what the page drew) is told at once, without going through the entries.

bool CatchUp::may_be_turn_drawn(const json::Value& event) const {
  const auto turn = turn_of(event);
  if (!turn || !max_turn || *turn > *max_turn) return false;
  return *turn < *max_turn || counted_entry(turns, event, *turn) != nullptr;
}

bool CatchUp::turn_drawn(const json::Value& event) {
  const auto turn = turn_of(event);
  if (!turn || !max_turn || *turn > *max_turn) return false;
  if (auto* entry = counted_entry(turns, event, *turn)) {
    --std::get<2>(*entry);
    return true;
  }
  return *turn < *max_turn;
}

}  // namespace tessaline_web::stream
