// Copying turns as text or as a Markdown transcript.

#include "tessaline_ui/pages/chat_view/chat_copy.hpp"

#include <algorithm>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "json/query_impl.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/person_view.hpp"
#include "tessaline_ui/events/prompt_marks.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/pages/chat_view/chat_reply.hpp"
#include "tessaline_ui/pages/chat_state/chat_state.hpp"
#include "tessaline_ui/pages/chat_view/chat_turns.hpp"
#include "tessaline_ui/pages/reply_notes/reply_notes.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "web_text/space.hpp"
#include "web_text/rfc3339.hpp"

namespace tessaline_ui::pages::chat_view {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using contract::ErrorCode;
using contract::PortError;
using contract::Result;

namespace {

PortError copy_refused(std::string human, std::string agent) {
  return PortError{ErrorCode::refused, contract::ErrorLines{std::move(human), std::move(agent)}};
}

PortError copy_bad_query(std::string_view cause) {
  return copy_refused(
      "This copy link is incomplete, so nothing was copied. Reload the page and use the Copy menu again.",
      fmt::format("copy_bad_query; cause: {}; fix: send turn=<n>, part=prompt|reply and range=one|before|after",
                  cause));
}

// Gives nothing when the key is absent or holds something other than a string, so a message is
// still copied, without a time.
std::optional<std::string> timestamp_of(const json::Value& event) {
  if (const json::Value* ts = event.find("timestamp")) {
    if (const std::string* text = ts->as_string()) return *text;
  }
  return std::nullopt;
}

// The view points into the event's own string, so the event must outlive it. A missing or
// non-string type reads as empty, which matches none of the types a reply is built from.
std::string_view event_type(const json::Value& event) {
  if (const json::Value* type = event.find("type")) {
    if (const std::string* text = type->as_string()) return *text;
  }
  return {};
}

// Measures the records as JSON text, including events that add no words to the copy. The walk's
// budget therefore limits how much transcript is held, not how long the answer gets.
std::size_t turn_size(const Turn& turn) {
  std::size_t size = 0;
  for (const TurnRecord& record : turn.records) size += json::to_text(record.event).size();
  return size;
}

Answer plain_answer(std::uint16_t status, std::string body, std::string_view cache) {
  Answer answer;
  answer.status = status;
  answer.set_header("Content-Type", "text/plain; charset=utf-8");
  answer.set_header("Cache-Control", std::string(cache));
  answer.body = std::move(body);
  return answer;
}

// The route's query as it reads: `turn` is checked by `digits_alone`.
struct CopyFields {
  // Kept as text so that `digits_alone` can check it while the form is read; `read_copy_query`
  // converts it afterwards.
  std::optional<std::string> turn;
  std::optional<std::string> part;
  std::optional<std::string> range;
  std::optional<std::string> as;

  template <class = void>
  static constexpr auto json_record() {
    using R = CopyFields;
    return json::record<R>("CopyFields",
                           json::no_array,
                           json::field("turn", &R::turn, json::omit_if_absent, &digits_alone),
                           json::field("part", &R::part, json::omit_if_absent),
                           json::field("range", &R::range, json::omit_if_absent),
                           json::field("as", &R::as, json::omit_if_absent));
  }
};

// Maps a port error to an HTTP status, with 502 for codes not named here. The body is the human
// line, a blank line and the agent line.
Answer copy_failure(const PortError& error) {
  std::uint16_t status = 502;
  switch (error.code) {
    case ErrorCode::offline: status = 503; break;
    case ErrorCode::slow: status = 504; break;
    case ErrorCode::refused: status = 422; break;
    case ErrorCode::not_found: status = 404; break;
    default: status = 502; break;
  }
  return plain_answer(status, error.lines.human + "\n\n" + error.lines.agent, "no-store");
}

}  // namespace

// Null means the field is acceptable, and an absent field is. "12" passes; "12a" or a number above
// 64 bits gives the reason, a literal that needs no freeing.
const char* digits_alone(const std::optional<std::string>& text) {
  return text && !chat_state::query_number(*text) ? "invalid digit found in string" : nullptr;
}

std::expected<CopyQuery, std::string> read_copy_query(std::string_view query) {
  auto read = json::from_form<CopyFields>(query);
  if (!read) return std::unexpected(form_record::framework_query_text(read.error()));
  CopyQuery out{std::nullopt, std::move(read->part), std::move(read->range), std::move(read->as)};
  // A `turn` that is present has already passed the same parser in `digits_alone`, so an empty
  // `out.turn` means the key was not sent.
  if (read->turn) out.turn = chat_state::query_number(*read->turn);
  return out;
}

Result<CopyParts> copy_parts(const CopyQuery& query) {
  if (!query.turn) return std::unexpected(copy_bad_query("turn is missing"));
  CopyParts parts;
  parts.turn = *query.turn;
  // An absent part means the reply and an absent range means one turn, so `turn=5` alone copies
  // the reply of turn 5. An empty value is not absent and is refused.
  if (!query.part || *query.part == "reply") {
    parts.reply = true;
  } else if (*query.part == "prompt") {
    parts.reply = false;
  } else {
    return std::unexpected(copy_bad_query("part is not prompt or reply"));
  }
  if (!query.range || *query.range == "one") {
    parts.range = CopyRange::One;
  } else if (*query.range == "before") {
    parts.range = CopyRange::Before;
  } else if (*query.range == "after") {
    parts.range = CopyRange::After;
  } else {
    return std::unexpected(copy_bad_query("range is not one, before or after"));
  }
  return parts;
}

namespace copy {

asio::awaitable<Result<Window>> read(const contract::UiPort& port, std::string channel,
                                     std::optional<std::uint64_t> before, std::uint64_t n) {
  auto wire = co_await read_window(port, std::move(channel), before, n);
  if (!wire) co_return std::unexpected(std::move(wire.error()));
  co_return Window::from_wire(std::move(*wire), &events::person_view);
}

std::vector<Message> turn_messages(const Turn& turn) {
  // Splitting the records first puts the prompts ahead of queued commands, whatever their order in
  // the turn; within each list the record order stays.
  std::vector<const TurnRecord*> prompts;
  std::vector<const TurnRecord*> others;
  for (const TurnRecord& record : turn.records) {
    (events::is_user_prompt_event(record.event) ? prompts : others).push_back(&record);
  }
  std::vector<Message> out;
  auto add = [&](const TurnRecord& record, std::optional<std::string> words) {
    if (!words) return;
    // Trimmed again after the voice instruction is taken off, since removing it can leave space at
    // the ends. Text that ends up empty adds no message.
    std::string cleaned = events::spoken::strip_voice_instruction(web_text::trim_ascii_space(*words));
    std::string_view text = web_text::trim_ascii_space(cleaned);
    if (text.empty()) return;
    out.push_back(Message{std::string(text), timestamp_of(record.event), turn.number, false});
  };
  for (const TurnRecord* record : prompts) add(*record, events::extract_user_prompt_text_any(record->event));
  // Queued commands are the person's words too, so they are added with `reply` false and are
  // copied along with the prompt.
  for (const TurnRecord* record : others) add(*record, queued_command_text(record->event));

  std::vector<const json::Value*> reply_records;
  std::optional<std::string> reply_time;
  bool saw_assistant = false;
  for (const TurnRecord* record : others) {
    const std::string_view type = event_type(record->event);
    if (type != "assistant" && type != "result" && type != "error") continue;
    reply_records.push_back(&record->event);
    // The reply takes the time of its first assistant event. If that event has no timestamp, later
    // ones are not tried, and a reply made of result or error events alone has no time.
    if (type == "assistant" && !saw_assistant) {
      saw_assistant = true;
      reply_time = timestamp_of(record->event);
    }
  }
  if (!reply_records.empty()) {
    // A copy holds every error in full; the page cuts them.
    const Reply reply = build_reply(reply_records, std::numeric_limits<std::size_t>::max());
    std::vector<std::string> lines = reply.texts;
    for (const std::string& error : reply.errors) lines.push_back("Error: " + error);
    for (const std::string& refusal : reply.refusals) lines.push_back("Not answered: " + refusal);
    // Records without any text, error or refusal give no reply message, which `copy_route` reports
    // as gone when that reply was asked for.
    if (!lines.empty()) {
      std::string text;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += "\n\n";
        text += lines[i];
      }
      out.push_back(Message{std::move(text), std::move(reply_time), turn.number, true});
    }
  }
  return out;
}

// Walks from the newest wanted turn towards the oldest, with `cursor` as the last turn not yet
// read. With full windows, Before turn 200 reads 137 to 200 (start 136), then 73 to 136, and so on
// to start 0. After starts at the conversation's end and stops once a window reaches `turn`.
asio::awaitable<Result<Walk>> copied_from(ReadFn read, CopyRange range, std::uint64_t turn, runtime::Clock& clock) {
  const auto walk_deadline = clock.now() + WALK_LIMIT;
  // The oldest turn the range wants; whatever is left out runs from here up to the cursor.
  const std::uint64_t first_left_out = range == CopyRange::Before ? 1 : turn;
  Walk walk;
  std::size_t size = 0;
  std::uint64_t reads = 0;
  std::optional<std::uint64_t> cursor;
  if (range == CopyRange::Before) cursor = turn;
  for (;;) {
    // The deadline is one fixed point for the whole walk, so each read races against the time that
    // remains, not a fresh 60 seconds.
    auto one_read = read(cursor, TURNS_PER_READ);
    auto sleep = clock.sleep_until(walk_deadline);
    auto race = tessaline_ui_contract::together::unless(std::move(one_read), std::move(sleep));
    auto raced = co_await std::move(race);
    if (!raced) {
      // Out of time: what comes before the cursor is left out. Without a
      // single window there is nothing to copy.
      if (reads == 0 && walk.turns.empty()) co_return std::unexpected(PortError::slow());
      // After at least one window the walk keeps what it has. For After, a cursor already below
      // `turn` means nothing wanted is missing, so no gap is recorded.
      if (cursor && *cursor >= first_left_out) walk.left_out = std::pair{first_left_out, *cursor};
      break;
    }
    auto window = std::move(*raced);
    // Unlike running out of time, a failed read discards the turns collected so far and fails the
    // copy.
    if (!window) co_return std::unexpected(std::move(window.error()));
    for (auto it = window->turns.rbegin(); it != window->turns.rend(); ++it) {
      if (range == CopyRange::After && it->number < turn) continue;
      // Must come before the move on the next line, which empties the turn.
      size += turn_size(*it);
      walk.turns.push_back(std::move(*it));
    }
    const std::uint64_t start = window->window_start;
    // Start 0 means nothing is older. For After turn 100, a window of 45 to 108 has start 44,
    // below 100, so turn 100 is already covered.
    if (start == 0 || (range == CopyRange::After && start < turn)) break;
    // Checked after a window is added, so the size can pass the budget by up to one window.
    // `reads` counts the windows before this one: at 199 the two hundredth has just arrived, and
    // the walk stops.
    if (size > SIZE_BUDGET || reads >= MAX_READS - 1 || clock.now() >= walk_deadline) {
      walk.left_out = std::pair{first_left_out, start};
      break;
    }
    // A window that starts at the cursor made no progress; asking again would repeat the same
    // read.
    if (cursor && *cursor == start) break;
    cursor = start;
    ++reads;
  }
  // Windows were gathered newest first, and `unique` drops neighbours alone, so the sort must come
  // first. Being stable, it keeps the copy from the earlier read when two windows overlap.
  std::stable_sort(
      walk.turns.begin(), walk.turns.end(), [](const Turn& a, const Turn& b) { return a.number < b.number; });
  walk.turns.erase(
      std::unique(
          walk.turns.begin(), walk.turns.end(), [](const Turn& a, const Turn& b) { return a.number == b.number; }),
      walk.turns.end());
  co_return walk;
}

std::string transcript(std::string_view session, const std::vector<Message>& messages, std::string_view part_title,
                       std::chrono::sys_seconds now) {
  std::size_t prompts = 0;
  std::size_t replies = 0;
  for (const Message& message : messages) (message.reply ? replies : prompts) += 1;
  const std::string stamp = web_text::rfc3339_utc(now, web_text::Fraction::shortest, "Z");
  std::string out;
  out += fmt::format("# Tessaline transcript: {}\n\n", session);
  out += fmt::format("- Session: {}\n", session);
  out += fmt::format("- Part: {}\n", part_title);
  out += fmt::format("- Messages: user {}, assistant {}\n", prompts, replies);
  out += fmt::format("- Exported: {}\n\n---\n", stamp);
  std::size_t number = 0;
  for (const Message& message : messages) {
    ++number;
    const std::string_view role = message.reply ? "Assistant" : "User";
    if (message.time) {
      // The number counts messages, not turns: a turn with one prompt and its reply takes [1] and
      // [2].
      out += fmt::format("\n## [{}] {} \u2014 {}\n\n", number, role, *message.time);
    } else {
      out += fmt::format("\n## [{}] {}\n\n", number, role);
    }
    out += message.text;
    out += "\n";
  }
  return out;
}

// Starts from `not_found()` so that the code is kept and `copy_failure` answers 404; just the two
// lines are reworded.
PortError gone(std::uint64_t turn) {
  PortError error = PortError::not_found();
  error.lines.human =
      "That message is not in this conversation any more, so it can't be copied. Reload the page and try again.";
  error.lines.agent = fmt::format(
      "copy_turn_missing; cause: turn {} has no such message in the chat window read; fix: reload the page, the "
      "transcript may have been compacted or renamed",
      turn);
  return error;
}

}  // namespace copy

// Checks the query, then either reads one turn or walks a range. `state` is a reference used after
// suspensions, so the caller must keep it alive until the answer is ready.
asio::awaitable<Answer> copy_route(const chat_state::PageState& state, std::string channel, CopyQuery query) {
  auto parts = copy_parts(query);
  if (!parts) co_return copy_failure(parts.error());
  const bool as_html = query.as && *query.as == "html";
  // Any `as` value other than "html" is ignored and gives plain text. As a missing part means the
  // reply, `as=html` needs an explicit `part=prompt`.
  if (as_html && (parts->reply || parts->range != CopyRange::One)) {
    co_return copy_failure(
        copy_refused("Only one message you sent can be drawn this way. Reload the page.",
                     "copy_bad_query; cause: as=html needs part=prompt and range=one; fix: drop as=html for "
                     "a reply or a range"));
  }
  auto port = state.port;
  if (parts->range == CopyRange::One) {
    // `before` includes the turn it names: before 5 with n 1 is expected to hold turn 5 itself.
    // The walk's cursor relies on the same counting.
    auto window = co_await copy::read(*port, channel, parts->turn, 1);
    if (!window) co_return copy_failure(window.error());
    const Turn* found = nullptr;
    for (const Turn& turn : window->turns) {
      if (turn.number == parts->turn) found = &turn;
    }
    if (!found) co_return copy_failure(copy::gone(parts->turn));
    std::string text;
    bool any = false;
    // A turn can hold several messages from the person, such as a prompt and a queued command;
    // they are joined by a blank line.
    for (const Message& message : copy::turn_messages(*found)) {
      if (message.reply != parts->reply) continue;
      if (any) text += "\n\n";
      text += message.text;
      any = true;
    }
    // The turn exists but has no message of the wanted part, for example a prompt not yet
    // answered; this gets the same 404 as a missing turn.
    if (!any) co_return copy_failure(copy::gone(parts->turn));
    if (as_html) {
      Answer answer = Answer::html(200, reply_notes::prompt_html(text));
      answer.set_header("Cache-Control", "private, no-store");
      co_return answer;
    }
    co_return plain_answer(200, std::move(text), "private, no-store");
  }
  // Captures the port and channel by value, so they live as long as the walk, which owns this
  // function and calls it after suspensions.
  copy::ReadFn read = [port, channel](std::optional<std::uint64_t> before, std::uint64_t n) {
    return copy::read(*port, channel, before, n);
  };
  auto walk = co_await copy::copied_from(std::move(read), parts->range, parts->turn, *state.clock);
  if (!walk) co_return copy_failure(walk.error());
  std::vector<Message> messages;
  const std::uint64_t asked = parts->turn;
  for (const Turn& turn : walk->turns) {
    for (Message& message : copy::turn_messages(turn)) {
      bool keep = false;
      if (parts->range == CopyRange::Before) {
        // The named message is itself part of the range. Before turn 5 with the prompt keeps turns
        // 1 to 4 and the prompt of turn 5; with the reply it keeps that reply too.
        keep = turn.number < asked || (turn.number == asked && (!message.reply || parts->reply));
      } else {
        // The mirror case: after turn 5 with the reply drops that turn's prompt, while with the
        // prompt both are kept.
        keep = turn.number > asked || (turn.number == asked && (message.reply || !parts->reply));
      }
      if (keep) messages.push_back(std::move(message));
    }
  }
  const std::string label = parts->reply ? "the reply" : "your message";
  std::string title = parts->range == CopyRange::Before ? fmt::format("from the start to turn {} ({})", asked, label)
                                                        : fmt::format("from turn {} ({}) to the end", asked, label);
  // The gap goes into the title, so the transcript's Part line and the header below both tell the
  // reader the copy is incomplete.
  if (walk->left_out) {
    title += fmt::format("; turns {} to {} are left out, the conversation is too long to copy at once",
                         walk->left_out->first,
                         walk->left_out->second);
  }
  // The export stamp needs calendar time, so it uses `wall_now()`; the walk's deadline runs on
  // `now()`.
  const auto now = std::chrono::floor<std::chrono::seconds>(state.clock->wall_now());
  Answer answer = plain_answer(200, copy::transcript(channel, messages, title, now), "private, no-store");
  answer.set_header("x-copy-part", title);
  co_return answer;
}

}  // namespace tessaline_ui::pages::chat_view
