// The stand-in machine: its state, the session and live operations, the
// replies it writes and the streams it serves. The machine-level operations
// (accounts, settings, agents, schedules, flows) are in
// stand_in_machine_admin.cpp.

#include "test_support/stand_in_machine.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "tessaline_ui_contract/ops/live_events.hpp"
#include "test_support/stand_in_machine_state.hpp"
#include "web_text/ascii.hpp"
#include "web_text/integer.hpp"
#include "web_text/rfc3339.hpp"
#include "web_text/utf8.hpp"
#include "web_text/space.hpp"

namespace test_support {

namespace {

using Clock = runtime::Clock;

// Scatters a 64-bit number, so that the plain counter behind `make_id` and `make_uuid` gives
// identifiers that look unrelated. The arithmetic wraps at 64 bits and each step can be undone, so
// two different inputs cannot give the same output.
std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Hashes a text byte by byte and takes the hash so far as its start, so that calls can be chained:
// `list_print` runs row after row through it. An empty text gives the start value back unchanged.
std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 0xcbf29ce484222325ULL) {
  // The bytes are read as unsigned: where `char` is signed, a byte above 0x7f would be widened
  // with ones and disturb the upper bits of the hash.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Writes the lowest `digits` hex digits from the right, padded with zeros; what does not fit is
// dropped. `hex(5, 4)` gives "0005" and `hex(0x1abc, 3)` gives "abc". `make_id` relies on the cut
// to keep 12 of a number's 16 digits.
std::string hex(std::uint64_t value, int digits) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = DIGITS[value & 0xf];
    value >>= 4;
  }
  return out;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March here, so that a leap day is the last day of its year and shifts
  // no month after it. 2024-02-29 becomes day 365 of the year 2023.
  y -= m <= 2 ? 1 : 0;
  // Integer division rounds toward zero, so a negative year is moved down first to get the floor:
  // year -1 gives (-1 - 399) / 400 = -1 and not 0. `yoe` then stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // `(153 * month + 2) / 5` is the number of days before a month when March is month 0: 0 for
  // March, 31 for April, 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 in this count, so that date comes out as 0: era 4 gives
  // 584388 days, and year 369 of the era with day 306 gives 135080, together 719468.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of `days_from_civil`, with the same March years. Day 0 becomes 719468: era 4, day
// 135080 of the era, year 369 of the era, day 306 of the year, month 10 counted from March. That
// is January 1, and the year 1969 goes up by one to 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365, with the century exceptions put back. Without
  // this the last days of long eras would land in the next year: for day 135080 it is (135080 - 92
  // + 3 - 0) / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2 ? 1 : 0;
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  // Must come before `substr`, which hands over fewer characters at the end of the text without
  // complaint: "2024-1" would otherwise pass with a one-digit month. On failure `out` keeps its
  // old value.
  if (at + count > text.size()) return false;
  const auto value = web_text::unsigned_decimal<int>(text.substr(at, count));
  if (!value) return false;
  out = *value;
  return true;
}

// ---------------------------------------------------------------------------
// Transcript events, in the shape agent transcripts are kept in.

json::Value obj(std::vector<std::pair<std::string, json::Value>> members) {
  return json::Value::object(std::move(members));
}

// A person's message holds its content as a plain string. Tool results are "user" events too, but
// hold an array of blocks; `prompt_text` tells the two apart by that, so the form matters for turn
// lists, prompts and fork points.
json::Value user_prompt_event(const std::string& uuid, const std::string& ts, std::uint64_t turn,
                              const std::string& text) {
  return obj({{"type", "user"},
              {"uuid", uuid},
              {"timestamp", ts},
              {"turn", turn},
              {"message", obj({{"role", "user"}, {"content", text}})}});
}

// `message_id` must be the one the reply's live pieces carried, so that a reader can match the
// streamed words with this finished event. `write_reply` passes the same id to both.
json::Value assistant_text_event(const std::string& uuid, const std::string& ts, std::uint64_t turn,
                                 const std::string& message_id, const std::string& model, const std::string& text) {
  return obj({{"type", "assistant"},
              {"uuid", uuid},
              {"timestamp", ts},
              {"turn", turn},
              {"message",
               obj({{"id", message_id},
                    {"role", "assistant"},
                    {"model", model},
                    {"content", json::Value::Array{obj({{"type", "text"}, {"text", text}})}}})}});
}

// `tool_use_id` is the thread through a tool call: the permission request, the receipt and the
// tool result carry it again, and `log_context` pairs a result with its call by it.
json::Value assistant_tool_event(const std::string& uuid, const std::string& ts, std::uint64_t turn,
                                 const std::string& message_id, const std::string& model,
                                 const std::string& tool_use_id, const ReplyToolSeed& tool) {
  return obj(
      {{"type", "assistant"},
       {"uuid", uuid},
       {"timestamp", ts},
       {"turn", turn},
       {"message",
        obj({{"id", message_id},
             {"role", "assistant"},
             {"model", model},
             {"content",
              json::Value::Array{
                  obj({{"type", "tool_use"}, {"id", tool_use_id}, {"name", tool.name}, {"input", tool.input}})}}})}});
}

// `is_error` is true for a denied call as `live_answer` writes it; `log_context` reads it back to
// mark the call "failed" or "ran".
json::Value tool_result_event(const std::string& uuid, const std::string& ts, std::uint64_t turn,
                              const std::string& tool_use_id, const std::string& text, bool is_error) {
  return obj({{"type", "user"},
              {"uuid", uuid},
              {"timestamp", ts},
              {"turn", turn},
              {"message",
               obj({{"role", "user"},
                    {"content",
                     json::Value::Array{obj({{"type", "tool_result"},
                                             {"tool_use_id", tool_use_id},
                                             {"content", text},
                                             {"is_error", is_error}})}}})}});
}

// `cost` is this turn's own cost; the session's running total is kept by `finish_turn`. `is_error`
// stays false even for an interrupted turn.
json::Value result_event(const std::string& uuid, const std::string& ts, std::uint64_t turn, bool interrupted,
                         double cost, std::uint64_t duration_ms) {
  std::vector<std::pair<std::string, json::Value>> members = {{"type", "result"},
                                                              {"uuid", uuid},
                                                              {"timestamp", ts},
                                                              {"turn", turn},
                                                              {"is_error", false},
                                                              {"duration_ms", duration_ms},
                                                              {"total_cost_usd", cost}};
  // The `interrupted` member is left out of a normal end altogether. `chat_window` looks for it
  // with the value true to mark a turn as stopped.
  if (interrupted) {
    members.emplace_back("subtype", "interrupted");
    members.emplace_back("interrupted", true);
  } else {
    members.emplace_back("subtype", "success");
  }
  return obj(std::move(members));
}

json::Value turn_complete_event(const std::string& uuid, const std::string& ts, std::uint64_t turn) {
  return obj({{"type", "turn_complete"}, {"uuid", uuid}, {"timestamp", ts}, {"turn", turn}});
}

// Names the request, the tool and the call, but not the tool's input: a reader finds that in the
// session's open permission facts.
json::Value permission_request_event(const std::string& uuid, const std::string& ts, std::uint64_t turn,
                                     const live::PermissionFact& fact) {
  return obj({{"type", "permission_request"},
              {"uuid", uuid},
              {"timestamp", ts},
              {"turn", turn},
              {"request_id", fact.request_id},
              {"tool_name", fact.tool_name.value_or("")},
              {"tool_use_id", fact.tool_use_id.value_or("")}});
}

// The record of a person's answer. `live_answer` writes it before the tool's result, in the turn
// that asked. The reason is the person's own message and is left out when there was none.
json::Value receipt_event(const std::string& uuid, const std::string& ts, std::uint64_t turn,
                          const live::PermissionFact& fact, bool allowed, const std::optional<std::string>& reason) {
  std::vector<std::pair<std::string, json::Value>> members = {{"type", "system"},
                                                              {"subtype", "permission_decision"},
                                                              {"uuid", uuid},
                                                              {"timestamp", ts},
                                                              {"turn", turn},
                                                              {"outcome", allowed ? "allowed" : "denied"},
                                                              {"who", "browser operator"},
                                                              {"request_id", fact.request_id},
                                                              {"tool_use_id", fact.tool_use_id.value_or("")}};
  if (reason) members.emplace_back("reason", *reason);
  return obj(std::move(members));
}

// The held-prompt events a daemon writes into a session's log: a message
// held behind the running turn, handed on when that turn ends, or withdrawn.
// Each is numbered with the turn it was written in.
json::Value prompt_queued_event(const std::string& uuid, std::uint64_t turn, const std::string& channel,
                                const live::HeldPromptFact& held) {
  // `id` is the held prompt's own identifier, the one `prompt_settled_event` names later, so that
  // a reader can strike the right message. The event takes the time the prompt was held, not a
  // fresh one.
  return obj({{"type", "prompt_queued"},
              {"uuid", uuid},
              {"turn", turn},
              {"channel", channel},
              {"id", held.id},
              {"content", held.content.value_or("")},
              {"ts", held.created_at.value_or("")}});
}

// `type` is "prompt_delivered" when `finish_turn` hands the message on and "prompt_cancelled" when
// `live_held_cancel` withdraws it; `id` is the held prompt's.
json::Value prompt_settled_event(std::string_view type, const std::string& uuid, std::uint64_t turn,
                                 const std::string& channel, const std::string& id, const std::string& ts) {
  return obj(
      {{"type", std::string(type)}, {"uuid", uuid}, {"turn", turn}, {"channel", channel}, {"id", id}, {"ts", ts}});
}

// Null both when the member is missing and when it is not a string, so callers need one check. The
// pointer leads into `v`: appending to a session's events may move them, so it must not be kept
// across an `append`.
const std::string* text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr ? m->as_string() : nullptr;
}

// The prompt text of a person's "user" event, or nothing for tool results
// and bookkeeping.
std::optional<std::string> prompt_text(const json::Value& event) {
  const std::string* type = text_member(event, "type");
  if (type == nullptr || *type != "user") return std::nullopt;
  // An event counts as bookkeeping when `isMeta` is the boolean true; a false or a value of
  // another kind lets it through.
  if (const json::Value* meta = event.find("isMeta"); meta != nullptr && meta->as_bool() && *meta->as_bool()) {
    return std::nullopt;
  }
  const json::Value* message = event.find("message");
  const json::Value* content = message != nullptr ? message->find("content") : nullptr;
  if (content == nullptr) return std::nullopt;
  if (const std::string* s = content->as_string()) return *s;
  const json::Value::Array* blocks = content->as_array();
  // An empty block list is no prompt, rather than an empty one.
  if (blocks == nullptr || blocks->empty()) return std::nullopt;
  std::string out;
  for (const json::Value& block : *blocks) {
    const std::string* kind = text_member(block, "type");
    const std::string* text = text_member(block, "text");
    // One block that is not text rejects the whole event, which is how tool results drop out. Text
    // blocks are joined with a line feed: "a" and "b" give "a\nb".
    if (kind == nullptr || *kind != "text" || text == nullptr) return std::nullopt;
    if (!out.empty()) out.push_back('\n');
    out += *text;
  }
  return out;
}

// Nothing when the event has no turn or one that does not read as an unsigned number. Callers take
// that as 0, which stands for "in no turn", since prompts number their turns from 1.
std::optional<std::uint64_t> turn_of(const json::Value& event) {
  const json::Value* t = event.find("turn");
  return t != nullptr ? t->as_u64() : std::nullopt;
}

const std::string* type_of(const json::Value& event) { return text_member(event, "type"); }

// The first line of a text, cut to 120 bytes at a character boundary.
std::string preview(std::string_view text) {
  // Without a line feed `find` gives `npos` and the text stays whole. The ellipsis marks a cut
  // line and comes on top of the 120 bytes; it does not tell of further lines that were dropped.
  text = text.substr(0, text.find('\n'));
  if (text.size() <= 120) return std::string(text);
  return std::string(web_text::utf8_prefix(text, 120)) + "…";
}

// Offsets of live pieces are counted with this, in characters and not in bytes, so a reader can
// place a piece whatever letters the reply holds.
std::size_t characters(std::string_view text) { return web_text::utf8_count(text); }

// A reply's text in pieces of a few words, split after spaces.
std::vector<std::string> pieces_of(const std::string& text) {
  // A piece takes at least 24 bytes and runs on to the next space, which it includes, so joining
  // the pieces gives the text back exactly. "The quick brown fox jumps over" splits into "The
  // quick brown fox jumps " and "over". Cutting after a space cannot split a UTF-8 character. An
  // empty text has no pieces.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.size(), start + 24);
    if (end < text.size()) {
      const std::size_t space = text.find(' ', end);
      end = space == std::string::npos ? text.size() : space + 1;
    }
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

// Matches parts of words in any ASCII case: "approv" covers "approve", "approval" and "approved".
bool mentions_permission(std::string_view text) {
  const std::string lower = web_text::ascii_lowered(text);
  return lower.find("permission") != std::string::npos || lower.find("approv") != std::string::npos;
}

live::LiveFrame frame_of(live::LiveFrame::Data data) { return live::LiveFrame{std::move(data)}; }

live::LiveFrame keep_alive_frame() { return frame_of(live::LiveFrame::KeepAlive{}); }

// ---------------------------------------------------------------------------
// Replies

// What a reply writes: a text, and before it, optionally, a tool call that
// needs a person's answer.
struct ReplyPlan {
  std::string text;
  std::optional<ReplyToolSeed> tool;
  // The reply's own pace between pieces; the machine's when absent.
  std::optional<Clock::Duration> step = std::nullopt;
  // The goal the session takes as the reply starts.
  std::optional<ops::sessions::GoalFact> goal = std::nullopt;
};

// Picks in two rounds: first the replies with a `match` word, where the first one in the data's
// order whose word stands in the prompt wins, then a draw among the rest. The order of the replies
// in a data file therefore decides between two words that both occur.
ReplyPlan choose_reply(const MachineSeed& data, std::uint64_t seed, const std::string& prompt) {
  std::string lower(prompt);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const ReplySeed& r : data.replies) {
    // A reply with an empty `match` would be found in every prompt, so it is passed over here; the
    // second round leaves it out as well, since it does have a `match`.
    if (!r.match || r.match->empty()) continue;
    std::string word(*r.match);
    for (char& c : word) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower.find(word) == std::string::npos) continue;
    // This is the one place where a reply's own pace and goal are taken over. A reply drawn in the
    // second round keeps to its text and tool.
    ReplyPlan plan{r.text, r.tool};
    if (r.step_ms) plan.step = std::chrono::milliseconds(*r.step_ms);
    plan.goal = r.goal;
    return plan;
  }
  std::vector<const ReplySeed*> with_tool;
  std::vector<const ReplySeed*> plain;
  for (const ReplySeed& r : data.replies) {
    if (r.match) continue;
    (r.tool ? with_tool : plain).push_back(&r);
  }
  // The tool replies are used when the prompt speaks of permission and there are some, or when
  // there are no plain ones. The pool can then be empty only if both lists are, which gives the
  // fixed "Done." below.
  const auto& pool = (mentions_permission(prompt) && !with_tool.empty()) || plain.empty() ? with_tool : plain;
  if (pool.empty()) return ReplyPlan{"Done.", std::nullopt};
  // The prompt's hash and the machine's seed fix the index, so the same prompt gets the same reply
  // in every run. Adding or removing a reply changes the pool's size and with it the picks of
  // other prompts.
  const ReplySeed& r = *pool[(fnv1a(prompt) ^ seed) % pool.size()];
  return ReplyPlan{r.text, r.tool};
}

asio::awaitable<void> write_reply(std::weak_ptr<StandInMachine::State> weak, std::shared_ptr<Session> session,
                                  std::uint64_t generation, std::uint64_t turn, ReplyPlan plan, bool tool_done,
                                  std::string message_id);

// Starts a reply. Its message id is drawn here, under the machine's lock,
// so that the identifiers a machine makes follow the order of the calls it
// takes, whenever the reply's own steps run.
void spawn_reply(StandInMachine::State& st, const std::shared_ptr<Session>& session,
                 const std::shared_ptr<StandInMachine::State>& self, std::uint64_t turn, ReplyPlan plan,
                 bool tool_done) {
  // A run that still has to ask for its tool gets no id: it ends at the permission request and
  // draws its identifiers there. The run for the text, started by `live_answer`, draws one here.
  std::string message_id = plan.tool && !tool_done ? std::string() : st.make_id("msg");
  // The session's generation is copied as the reply starts. An interrupt, a removal or the closing
  // of the streams raises it, and the reply then finds that its turn is over. The coroutine takes
  // the machine as a weak pointer.
  spawn_detached(
      st.executor,
      self,
      write_reply(self, session, session->generation, turn, std::move(plan), tool_done, std::move(message_id)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Times

std::string rfc3339(Clock::WallTime time) {
  // Floors, so that a time before 1970 goes down to the full second like later ones. Fractions are
  // lost; `emit_prompt` formats its stamp another way for that reason.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  // The floor again for negative values: -1 second gives (-1 - 86399) / 86400 = day -1 with 86399
  // seconds left, which prints as 1969-12-31T23:59:59Z.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const std::int64_t rest = seconds - days * 86400;
  std::int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civil_from_days(days, y, m, d);
  char text[64];
  std::snprintf(text,
                sizeof text,
                "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                static_cast<long long>(y),
                m,
                d,
                static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return text;
}

// Reads date, time, an optional fraction and a zone that must be there, and nothing after it. The
// answer is a UTC time in whole seconds; a text in another form gives nothing.
std::optional<Clock::WallTime> parse_rfc3339(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The order of the tests matters: the length check stands before the first direct index, and the
  // short circuit keeps `text[4]` to `text[16]` from being read in a shorter text.
  if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
      !digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, h) || text[13] != ':' ||
      !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s)) {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds and runs into the next minute: 23:59:60 gives the
  // same time as 00:00:00 of the next day.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::size_t at = 19;
  // The fraction's digits are skipped, not kept, so two stamps within one second read as equal.
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  std::int64_t offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int oh = 0, om = 0;
    // `digits` checks its own range, but the colon is read directly, so its index is tested first.
    if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' || !digits(text, at + 4, 2, om)) {
      return std::nullopt;
    }
    // The offset is later subtracted, since local time runs ahead of UTC for a plus sign:
    // 02:00:00+02:00 has offset 7200 and gives 00:00:00 UTC.
    offset = (oh * 3600 + om * 60) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t secs =
      days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s - offset;
  return Clock::WallTime(std::chrono::duration_cast<Clock::WallTime::duration>(std::chrono::seconds(secs)));
}

// ---------------------------------------------------------------------------
// State

std::uint64_t Session::last_turn() const {
  // Takes the highest turn rather than the last event's, so events without a turn at the end do
  // not matter. An empty transcript gives 0, which makes the first prompt turn 1. The scan covers
  // the whole transcript on each call.
  std::uint64_t last = 0;
  for (const json::Value& e : data.events) last = std::max(last, turn_of(e).value_or(0));
  return last;
}

live::LiveCost Session::cost_now() const {
  // Works on a copy: the stored record changes in `finish_turn`, not by being read. A session
  // without a record starts from a total of zero.
  live::LiveCost cost = data.cost ? *data.cost : live::LiveCost{channel(), 0.0, std::nullopt, 0};
  // The turns are the transcript's, the live one among them, as every
  // other read counts them.
  cost.turn_count = last_turn();
  return cost;
}

// Builds the contract's `refused` error from two texts: the first is for the person at the screen,
// the second for an agent, with the cause and a way out.
PortError refused(std::string human, std::string agent) {
  return PortError{contract::ErrorCode::refused, contract::ErrorLines{std::move(human), std::move(agent)}};
}

PortError no_session(std::string_view channel) {
  return PortError{contract::ErrorCode::not_found,
                   contract::ErrorLines{"This session no longer exists on the machine.",
                                        "not_found; cause: no session is named " + std::string(channel) +
                                            " on this machine; fix: reload the session list"}};
}

// Looks through the machine's own list only and gives null when no session has the name. Sessions
// known through observation are reached by `find_by_id`.
std::shared_ptr<Session> StandInMachine::State::find(std::string_view channel) const {
  for (const auto& s : sessions) {
    if (s->channel() == channel) return s;
  }
  return nullptr;
}

// The machine's own sessions come first on purpose: an adopted session keeps the id of the
// observed one its transcript was copied from, and both stay in their lists. The adopted one,
// which goes on growing, must win.
std::shared_ptr<Session> StandInMachine::State::find_by_id(std::string_view id) const {
  for (const auto& s : sessions) {
    if (s->data.row.id == id) return s;
  }
  for (const auto& s : observed) {
    if (s->data.row.id == id) return s;
  }
  return nullptr;
}

// The identifier depends on the seed and on how many were drawn before, so a run with the same
// calls in the same order gives the same ones. Callers hold the lock: the counter is shared with
// `make_uuid`.
std::string StandInMachine::State::make_id(std::string_view prefix) {
  return std::string(prefix) + "-" + hex(splitmix(options.seed ^ splitmix(++counter)), 12);
}

std::string StandInMachine::State::make_uuid() {
  const std::uint64_t a = splitmix(options.seed ^ splitmix(++counter));
  const std::uint64_t b = splitmix(a ^ counter);
  // Of these 32 digits, the ones at index 12 and 16 give way to the version and the variant below.
  // The variant is chosen from the digit it replaces: '0' has code 48, 48 % 4 = 0, which gives
  // '8'; 'a' has code 97 and gives '9'.
  const std::string h = hex(a, 16) + hex(b, 16);
  // Version 4, variant 1.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-" +
         std::string(1, "89ab"[static_cast<unsigned char>(h[16]) % 4]) + h.substr(17, 3) + "-" + h.substr(20, 12);
}

std::string StandInMachine::State::now_text() const { return rfc3339(clock->wall_now()); }

std::int64_t StandInMachine::State::now_seconds() const {
  return std::chrono::floor<std::chrono::seconds>(clock->wall_now().time_since_epoch()).count();
}

// Builds a list row from the session's record and from facts held elsewhere: schedules, the parent
// session and the waiting facts. `list_print` hashes this row, so a member filled in here also
// decides when watchers are told of a change.
slice::SessionSummary StandInMachine::State::summary_row(const Session& s) const {
  const sessions::SessionRow& row = s.data.row;
  slice::SessionSummary out;
  out.id = row.id;
  out.channel = row.channel;
  out.status = row.status;
  out.project_dir = row.project_dir;
  out.model = row.model;
  out.updated_at = row.updated_at;
  out.account = row.account;
  out.last_reply_at = row.last_reply_at;
  out.last_context_tokens = row.last_context_tokens;
  out.last_prompted_at = row.last_prompted_at;
  out.pinned_at = row.pinned_at;
  out.tags = row.tags;
  out.background = row.background;
  out.needs_you = row.needs_you;
  out.activity_at = row.activity_at;
  out.activity_preview = row.activity_preview;
  // A session counts as scheduled while at least one enabled schedule names its channel; a
  // schedule without the `enabled` member counts as off.
  out.scheduled = std::any_of(data.schedules.begin(), data.schedules.end(), [&](const schedules::ScheduleRead& sc) {
    return sc.enabled.value_or(false) && sc.channel == row.channel;
  });
  if (row.parent_channel) {
    // The parent is looked up by name at each reading, so the id goes away by itself once the
    // parent is deleted.
    if (auto parent = find(*row.parent_channel)) out.parent_id = parent->data.row.id;
  }
  out.attention = s.data.attention;
  out.ask = s.data.ask;
  out.ask_kind = s.data.ask_kind;
  out.provider_account = row.provider_account;
  return out;
}

// A fingerprint of the whole list, archived sessions included. The hash runs on from row to row,
// so a changed order gives a new print just as a changed row does.
std::string StandInMachine::State::list_print() const {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const auto& s : sessions) hash = fnv1a(json::to_text(summary_row(*s)), hash);
  return hex(hash, 16);
}

void StandInMachine::State::offer(std::vector<Follower>& followers, const live::LiveFrame& frame, bool piece,
                                  bool goal) {
  // The answer of the lambda says whether the follower is dropped: yes when its reader is gone or
  // its feed takes no more, no when the frame is of a kind it did not ask for.
  std::erase_if(followers, [&](Follower& f) {
    auto feed = f.feed.lock();
    if (!feed) return true;
    if ((piece && !f.pieces) || (goal && !f.goal)) return false;
    if (feed->offer(frame)) return false;
    // A reader this far behind loses its stream rather than frames.
    feed->close();
    return true;
  });
}

void StandInMachine::State::end_all(std::vector<Follower>& followers) {
  for (Follower& f : followers) {
    if (auto feed = f.feed.lock()) {
      // A feed that does not take the end mark is closed outright, so its reader ends either way.
      // The list is empty afterwards.
      if (!feed->offer_end()) feed->close();
    }
  }
  followers.clear();
}

// Called after changes that may show in the list; it compares prints, so a call too many sends
// nothing. While the watch is held the old print stays as it is, and the release then sends one
// event for all that changed meanwhile.
void StandInMachine::State::list_changed() {
  if (watch_held) return;
  std::string now = list_print();
  if (now == print) return;
  print = std::move(now);
  live::LiveEvent event;
  // The position goes up with each event sent, not with each call.
  event.position = ++watch_position;
  event.source = "sessions_changed";
  event.event = obj({{"print", print}});
  offer(watchers, frame_of(std::move(event)));
}

// The one way an event enters a transcript while the machine runs and reaches its readers at once.
// The index must be taken before the push, since it is the event's place in the transcript; the
// stored copy is made first and the original moves into the frame.
void StandInMachine::State::append(Session& s, json::Value event) {
  const std::uint64_t index = s.data.events.size();
  s.data.events.push_back(event);
  // Told events are numbered anew after each transcript event; see `tell`.
  s.told = 0;
  live::LiveEvent live_event;
  live_event.position = event_position(index);
  live_event.source = "live_broadcast";
  live_event.transcript_index = index;
  live_event.event = std::move(event);
  offer(s.followers, frame_of(std::move(live_event)));
}

// Sends an event that is not kept: it gets no transcript index and a later reader does not see it
// in a replay. Its position is made from the transcript's length and a running number, so that
// several told in a row can be told apart.
void StandInMachine::State::tell(Session& s, json::Value event) {
  live::LiveEvent live_event;
  live_event.position = told_position(s.data.events.size(), ++s.told);
  live_event.source = "live_broadcast";
  live_event.event = std::move(event);
  offer(s.followers, frame_of(std::move(live_event)));
}

void StandInMachine::State::set_status(Session& s, std::string_view word) {
  // A repeated status sends nothing, so callers need not check. Where `row.status` is set
  // directly, as for "busy" in `start_prompt`, no status event goes out.
  if (s.data.row.status == word) return;
  s.data.row.status = std::string(word);
  tell(s, obj({{"type", "system"}, {"subtype", "status"}, {"status", std::string(word)}, {"timestamp", now_text()}}));
}

void StandInMachine::State::send_piece(Session& s, const live::LivePiece& piece) {
  offer(s.followers, frame_of(piece), true);
}

void StandInMachine::State::send_goal(Session& s) {
  // An empty goal is sent too: that is how a reader would learn that there is none.
  offer(s.followers, frame_of(live::LiveFrame::GoalUpdate{s.data.goal}), false, true);
}

// Counts feeds that still exist, not list entries: a reader that went away leaves its entry behind
// until the next `offer` on that list sweeps it out.
std::size_t StandInMachine::State::open_streams() const {
  auto live_count = [](const std::vector<Follower>& followers) {
    return static_cast<std::size_t>(
        std::count_if(followers.begin(), followers.end(), [](const Follower& f) { return !f.feed.expired(); }));
  };
  std::size_t n = live_count(watchers);
  for (const auto& s : sessions) n += live_count(s->followers);
  for (const auto& s : observed) n += live_count(s->followers);
  for (const auto& [_, followers] : canvas) n += live_count(followers);
  for (const auto& [_, followers] : runs) n += live_count(followers);
  return n;
}

namespace {

using State = StandInMachine::State;

// Moves the row's times to now. The preview stays unless a text is given, so a mere change of
// state keeps the last words of the conversation in the list.
void touch(State& st, Session& s, std::optional<std::string> preview_text = std::nullopt) {
  const std::string now = st.now_text();
  s.data.row.updated_at = now;
  s.data.row.activity_at = now;
  if (preview_text) s.data.row.activity_preview = preview(*preview_text);
}

// Derives the waiting facts of the row from the open permission requests; call it after each
// change of that list. The first request speaks for the others: without a description, a request
// for the tool "Bash" reads "Allow Bash?". With none open the three texts are cleared.
void set_waiting_facts(Session& s) {
  const bool waiting = !s.data.permissions.empty();
  s.data.row.needs_you = waiting;
  if (waiting) {
    const live::PermissionFact& first = s.data.permissions.front();
    s.data.attention = "approval";
    s.data.ask = first.description ? *first.description : "Allow " + first.tool_name.value_or("a tool") + "?";
    s.data.ask_kind = "approval";
  } else {
    s.data.attention.reset();
    s.data.ask.reset();
    s.data.ask_kind.reset();
  }
}

// Ends the turn in the transcript and puts the session back to rest; the
// next held prompt, if any, starts at once.
void finish_turn(State& st, const std::shared_ptr<State>& self, const std::shared_ptr<Session>& session,
                 std::uint64_t turn, bool interrupted, double cost);

// Starts a person's prompt: the turn's first event, the reply behind it.
// Answers the outcome word.
contract::Result<std::string> start_prompt(State& st, const std::shared_ptr<State>& self,
                                           const std::shared_ptr<Session>& session, const std::string& text,
                                           bool hold_when_busy) {
  Session& s = *session;
  // Checked before anything is changed, so a refused prompt leaves the session as it was.
  if (s.data.row.archived.value_or(false)) {
    return std::unexpected(refused(
        "This session is archived. Restore it before you send it a message.",
        "refused; cause: the session " + s.channel() + " is archived; fix: restore it with sessions/cleanup first"));
  }
  std::string outcome = "sent";
  // A sleeping session is woken with a status event and then goes straight on with the prompt; the
  // outcome word tells the caller that both happened.
  if (s.data.row.status == "sleeping") {
    st.set_status(s, "running");
    outcome = "woken";
  }
  if (s.working()) {
    if (!hold_when_busy) {
      return std::unexpected(refused("The session is busy with a turn. Wait for it or stop it first.",
                                     "refused; cause: the session " + s.channel() +
                                         " is working on a turn; fix: interrupt it or send the message later"));
    }
    // The message waits in the session's held list, and its queued event carries the turn it waits
    // behind. The list is worked off by `finish_turn`, first in, first out. "held" is also the
    // outcome word, which `live_prompt` turns into "queued".
    s.data.held.push_back(live::HeldPromptFact{st.make_id("held"), text, st.now_text(), "held"});
    st.append(s, prompt_queued_event(st.make_uuid(), s.last_turn(), s.channel(), s.data.held.back()));
    touch(st, s);
    st.list_changed();
    return std::string("held");
  }
  // Must be read before the prompt is appended; afterwards `last_turn` gives this very number.
  const std::uint64_t turn = s.last_turn() + 1;
  const std::string now = st.now_text();
  // A new turn answers what the last one asked: the session no longer waits
  // for the person (but for a tool request still open).
  if (s.data.permissions.empty()) {
    s.data.attention.reset();
    s.data.ask.reset();
    s.data.ask_kind.reset();
  }
  st.append(s, user_prompt_event(st.make_uuid(), now, turn, text));
  s.data.row.last_prompted_at = now;
  s.data.row.status = "busy";
  s.data.working = true;
  s.current = live::CurrentPromptFact{text, now};
  touch(st, s, text);
  st.list_changed();
  // Comes last, when the turn stands in the transcript and the session is marked working. The
  // reply runs on its own and takes the lock for its steps, so it cannot begin on a half-started
  // turn.
  spawn_reply(st, session, self, turn, choose_reply(st.data, st.options.seed, text), false);
  return outcome;
}

void finish_turn(State& st, const std::shared_ptr<State>& self, const std::shared_ptr<Session>& session,
                 std::uint64_t turn, bool interrupted, double cost) {
  // The caller holds the lock and vouches that `turn` is the running one. `write_reply` calls this
  // for a normal end, `interrupt` for a stopped one with a cost of 0.
  Session& s = *session;
  const std::string now = st.now_text();
  st.append(s, result_event(st.make_uuid(), now, turn, interrupted, cost, 4200));
  st.append(s, turn_complete_event(st.make_uuid(), now, turn));
  // The working marks are cleared before a held prompt is handed on below; otherwise
  // `start_prompt` would find the session busy and hold the message again.
  s.data.working = false;
  s.current.reset();
  s.waiting.reset();
  s.writing.clear();
  s.data.row.status = "running";
  // An interrupted turn leaves the time of the last reply as it was, since no reply was finished.
  if (!interrupted) s.data.row.last_reply_at = now;
  live::LiveCost& c = s.data.cost ? *s.data.cost : s.data.cost.emplace(live::LiveCost{s.channel(), 0.0, {}, 0});
  c.channel = s.channel();
  // Adds to the total, starting from 0 where the record has none: two full replies at 0.0125 make
  // 0.025.
  c.total_usd = c.total_usd.value_or(0.0) + cost;
  c.turn_count = turn;
  set_waiting_facts(s);
  touch(st, s);
  // One held prompt is handed on per finished turn; the next follows when that turn ends. After an
  // interrupt nothing is handed on: the messages stay held until a later turn ends normally.
  if (!interrupted && !s.data.held.empty()) {
    live::HeldPromptFact next = std::move(s.data.held.front());
    s.data.held.erase(s.data.held.begin());
    // The delivery is written with the number of the turn that just ended; the prompt itself then
    // opens the next one.
    st.append(s, prompt_settled_event("prompt_delivered", st.make_uuid(), turn, s.channel(), next.id, now));
    (void)start_prompt(st, self, session, next.content.value_or(""), true);
  }
  st.list_changed();
}

// Writes one reply in steps: either the tool call with its permission request, after which it
// ends, or the text in pieces, the finished message and the turn's end. It holds the machine
// weakly and no lock while it waits, so after each wait it must get the machine, take the lock and
// check that its turn still runs.
asio::awaitable<void> write_reply(std::weak_ptr<State> weak, std::shared_ptr<Session> session, std::uint64_t generation,
                                  std::uint64_t turn, ReplyPlan plan, bool tool_done, std::string message_id) {
  std::shared_ptr<runtime::Clock> clock;
  Clock::Duration step{};
  {
    auto st = weak.lock();
    if (!st) co_return;
    clock = st->clock;
    // With seeded steps switched off, a reply's own `step_ms` is ignored and the machine's step
    // applies. The choice is made once, as the reply starts.
    step = st->seeded_reply_steps ? plan.step.value_or(st->options.reply_step) : st->options.reply_step;
  }
  // Each step waits on the clock, then takes the lock and goes on only while
  // the turn it belongs to is still the session's (no interrupt, no delete).
  auto wait = [&]() -> asio::awaitable<bool> {
    // A step of zero skips the sleep. A sleep that answers false was ended early, and the reply
    // ends with it.
    if (step > Clock::Duration::zero() && !co_await clock->sleep_for(step)) co_return false;
    co_return true;
  };
  // Must be called under the lock, since `removed` and the generation are changed under it.
  auto still_current = [&] { return !session->removed && session->generation == generation; };
  // The wait before a piece or the turn's end, and then as many more as a
  // hold of the replies asks (see hold_replies). A held reply looks again
  // every step (at least 100 ms, so a machine with no step does not spin).
  auto next_step = [&]() -> asio::awaitable<bool> {
    if (!co_await wait()) co_return false;
    for (;;) {
      {
        // This scope gives up the lock and the machine before the sleep below; kept across it,
        // they would block other calls and keep the machine alive.
        auto st = weak.lock();
        if (!st) co_return false;
        std::lock_guard lock(st->mutex);
        if (!still_current()) co_return false;
        if (!st->replies_held) co_return true;
        // The allowance is shared by the machine's replies: after `hold_replies(true, 3)` three
        // steps pass in total, whichever session they belong to, and the rest wait.
        if (st->reply_steps_left > 0) {
          --st->reply_steps_left;
          co_return true;
        }
      }
      if (!co_await clock->sleep_for(std::max<Clock::Duration>(step, std::chrono::milliseconds(100)))) co_return false;
    }
  };

  if (plan.tool && !tool_done) {
    // Plain `wait` and not `next_step`: a hold of the replies does not keep back a permission
    // request.
    if (!co_await wait()) co_return;
    auto st = weak.lock();
    if (!st) co_return;
    std::lock_guard lock(st->mutex);
    if (!still_current()) co_return;
    Session& s = *session;
    const std::string now = st->now_text();
    // The same id goes into the tool call, the permission fact and the waiting mark, so that the
    // answer's events can refer to the call.
    const std::string tool_use_id = st->make_id("toolu");
    st->append(
        s,
        assistant_tool_event(
            st->make_uuid(), now, turn, st->make_id("msg"), s.data.row.model.value_or(""), tool_use_id, *plan.tool));
    live::PermissionFact fact;
    fact.request_id = st->make_id("perm");
    fact.tool_name = plan.tool->name;
    fact.tool_use_id = tool_use_id;
    // A tool without input leaves the fact's input absent instead of sending a null.
    if (!plan.tool->input.is_null()) fact.input = plan.tool->input;
    fact.decision_reason = "this tool asks a person first";
    // An allow or a deny is all these tools need of the person.
    fact.requires_user_interaction = false;
    fact.created_at = now;
    fact.display_name = plan.tool->name;
    fact.description = plan.tool->description;
    st->append(s, permission_request_event(st->make_uuid(), now, turn, fact));
    s.data.permissions.push_back(fact);
    // Remembers which request this turn is stuck on. `interrupt` needs it to withdraw just that
    // request and not others the session may have open.
    s.waiting = WaitingTool{fact.request_id, tool_use_id, 0, turn};
    set_waiting_facts(s);
    touch(*st, s);
    st->list_changed();
    // The rest waits for the answer (live/answer), which starts a reply of
    // its own for the text.
    co_return;
  }

  const std::vector<std::string> parts = pieces_of(plan.text);
  {
    auto st = weak.lock();
    if (!st) co_return;
    const Clock::Duration pace = st->options.reply_pace;
    // `reply_pace` is the least time a whole reply should take, spread over its pieces and the
    // closing step. With 4 pieces, a pace of 10 s and a step of 500 ms, each step lasts 10 / 5 = 2
    // s. The larger value wins, so the pace can slow a reply but not hurry it. The added one also
    // keeps an empty reply from dividing by zero.
    if (pace > Clock::Duration::zero()) step = std::max(step, pace / static_cast<std::int64_t>(parts.size() + 1));
  }
  std::uint64_t offset = 0;
  for (const std::string& part : parts) {
    if (!co_await next_step()) co_return;
    auto st = weak.lock();
    if (!st) co_return;
    std::lock_guard lock(st->mutex);
    // Checked once more, because `next_step` let go of the lock when it returned and an interrupt
    // may have come in between.
    if (!still_current()) co_return;
    // Offset 0 means the first piece, since a piece is not empty and moves the offset on. The goal
    // is thus set and sent once, ahead of the first words.
    if (offset == 0 && plan.goal) {
      // The agent takes the reply's goal as it starts writing.
      session->data.goal = plan.goal;
      // The data may leave out when the goal was set; it then counts from now.
      if (session->data.goal && !session->data.goal->set_at) session->data.goal->set_at = st->now_text();
      st->send_goal(*session);
    }
    live::LivePiece piece{turn, message_id, 0, offset, part};
    if (offset == 0) session->writing.clear();
    // Kept beside being sent: `open_session_stream` gives these pieces to a reader that comes in
    // during the reply.
    session->writing.push_back(piece);
    st->send_piece(*session, piece);
    offset += characters(part);
  }
  // The closing step before the end of the turn, which is why the pace above is divided by one
  // more than the number of pieces.
  if (!co_await next_step()) co_return;
  auto st = weak.lock();
  if (!st) co_return;
  std::lock_guard lock(st->mutex);
  if (!still_current()) co_return;
  Session& s = *session;
  // Emptied before the finished message is appended, so a reader that comes later gets the text
  // from the transcript and not a second time as pieces.
  s.writing.clear();
  st->append(s,
             assistant_text_event(
                 st->make_uuid(), st->now_text(), turn, message_id, s.data.row.model.value_or(""), plan.text));
  live::LiveContext& ctx =
      s.data.context ? *s.data.context : s.data.context.emplace(live::LiveContext{s.channel(), 0, 200000, true, {}});
  // The context grows by the reply's bytes plus a flat 400: a reply of 100 bytes adds 500. The row
  // repeats the figure for the session list.
  ctx.used = ctx.used.value_or(0) + static_cast<std::int64_t>(plan.text.size() + 400);
  s.data.row.last_context_tokens = ctx.used;
  touch(*st, s, plan.text);
  // Still under the lock taken for the finished message, so no other call sees the message without
  // the end of its turn. A held prompt may start the next turn in here.
  finish_turn(*st, st, session, turn, false, 0.0125);
}

}  // namespace

// ---------------------------------------------------------------------------
// Making the machine

namespace {

// Sends a keep-alive frame on every open stream at the machine's interval,
// for as long as the machine lives; its wait ends when the machine goes.
// Runs on a strand (the stop's listener needs a serial executor).
asio::awaitable<void> keep_alive_loop(std::weak_ptr<State> weak, std::shared_ptr<runtime::Stop> gone) {
  const auto ear = gone->listen(co_await asio::this_coro::executor);
  if (!ear) co_return;
  for (;;) {
    std::shared_ptr<runtime::Clock> clock;
    Clock::Duration every{};
    {
      auto st = weak.lock();
      // The clock is copied out so that the wait below does not hold the machine: the loop's weak
      // pointer must be able to fail once the machine is gone.
      if (!st) co_return;
      clock = st->clock;
      every = st->options.keep_alive;
    }
    if (ear->stopped() || !co_await ear->run(clock->sleep_for(every))) co_return;
    auto st = weak.lock();
    if (!st) co_return;
    std::lock_guard lock(st->mutex);
    // Offering the frame also sweeps out followers whose readers have left, so the lists do not
    // grow on a machine where nothing else happens.
    const live::LiveFrame frame = keep_alive_frame();
    State::offer(st->watchers, frame);
    for (auto& s : st->sessions) State::offer(s->followers, frame);
    for (auto& [_, followers] : st->canvas) State::offer(followers, frame);
    for (auto& [_, followers] : st->runs) State::offer(followers, frame);
  }
}

}  // namespace

std::shared_ptr<StandInMachine> StandInMachine::create(asio::any_io_executor executor,
                                                       std::shared_ptr<runtime::Clock> clock, MachineSeed seed,
                                                       StandInOptions options) {
  // Builds the machine in a fixed order: sessions are moved out of the seed, gaps in the seed are
  // filled, the seed is stored, the list's print is taken, and only then do replies, runs and the
  // keep-alive loop start, as they read that state.
  auto machine = std::shared_ptr<StandInMachine>(new StandInMachine());
  machine->machine_id_ = seed.machine_id;
  machine->name_ = seed.name;
  machine->version_ = seed.version.empty() ? "1.0.1" : seed.version;
  auto st = std::make_shared<State>();
  st->executor = executor;
  st->clock = std::move(clock);
  st->options = options;
  st->seeded_reply_steps = options.seeded_reply_steps;
  for (SessionSeed& s : seed.sessions) {
    auto session = std::make_shared<Session>();
    session->data = std::move(s);
    // Uses the world's clock and not the time in the data, so the reply is fresh whatever present
    // the data was written for.
    if (session->data.warm) session->data.row.last_reply_at = rfc3339(st->clock->wall_now());
    // A machine's row carries background work only while there is some: a
    // record of no agents and no tasks is none.
    if (const auto& work = session->data.row.background;
        work && work->agents.value_or(0) == 0 && work->tasks.value_or(0) == 0) {
      session->data.row.background.reset();
    }
    // A machine's row says a session waits for the person whenever a tool
    // request is open: sample data lists the requests, the row follows them.
    if (!session->data.permissions.empty()) set_waiting_facts(*session);
    if (session->data.working) {
      // A session that starts busy must be able to name the prompt it works on. The transcript is
      // searched from its end, so the latest prompt is taken; one without a timestamp gets an
      // empty time.
      for (auto it = session->data.events.rbegin(); it != session->data.events.rend(); ++it) {
        if (auto text = prompt_text(*it)) {
          const json::Value* ts = it->find("timestamp");
          session->current = live::CurrentPromptFact{*text, ts && ts->as_string() ? *ts->as_string() : ""};
          break;
        }
      }
    }
    st->sessions.push_back(std::move(session));
  }
  seed.sessions.clear();
  for (ObservedSeed& o : seed.observed) {
    auto session = std::make_shared<Session>();
    session->data.row.id = o.session_id;
    // Observed sessions live in a list of their own that `find` does not search; the channel name
    // serves the streams opened on them.
    session->data.row.channel = "observed-" + o.session_id;
    session->data.row.status = "idle";
    // The rounds repeat the same events, identifiers and all: 3 events with `repeat` 100 make a
    // transcript of 300.
    for (std::uint32_t round = 0; round < o.repeat; ++round) {
      for (const json::Value& event : o.events) session->data.events.push_back(event);
    }
    st->observed.push_back(std::move(session));
  }
  seed.observed.clear();
  for (const RenamedSeed& moved : seed.renamed) st->renamed[moved.from] = moved.to;
  // Data that names no operations gets the contract's full list; data that does name some can play
  // a machine that knows fewer.
  if (!seed.capabilities.ops) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < contract::OP_COUNT; ++i)
      names.emplace_back(contract::name(static_cast<contract::Op>(i)));
    seed.capabilities.ops = std::move(names);
  }
  if (!seed.capabilities.contract_major) seed.capabilities.contract_major = slice::Capabilities::CONTRACT_MAJOR;
  if (!seed.capabilities.daemon_version) seed.capabilities.daemon_version = machine->version_;
  if (seed.subscription_key) {
    // The key's public half and fingerprint stand for what the data says.
    if (auto key = SealKey::from_private_hex(*seed.subscription_key)) {
      // Overwrites what the data says, so that the public texts fit the private key that
      // credentials are opened with. A key that does not read leaves the data's texts alone and
      // the machine without a seal key.
      seed.subscriptions.public_key = key->public_text();
      seed.subscriptions.fingerprint = key->pin();
      st->seal_key = std::make_shared<const SealKey>(std::move(*key));
    }
  }
  st->data = std::move(seed);
  // Taken after the seed is in place, since the rows draw on its schedules. With the starting list
  // as the base, the first event to a watcher tells of a real change.
  st->print = st->list_print();
  machine->state_ = st;

  // Sessions that were writing a reply when the data was taken go on with it.
  std::lock_guard lock(st->mutex);
  // Takes up replies that were under way in the data, with `tool_done` set so that they write text
  // at once. A session with an open permission request is left waiting; answering the request
  // starts its reply.
  for (const auto& session : st->sessions) {
    if (session->data.working && session->data.streaming && session->data.permissions.empty()) {
      spawn_reply(*st, session, st, session->last_turn(), ReplyPlan{*session->data.streaming, std::nullopt}, true);
    }
  }
  if (st->options.carry_on_runs) st->carry_on_runs(st);
  if (st->options.keep_alive > Clock::Duration::zero()) {
    const auto strand = asio::make_strand(executor);
    // The loop's coroutine is made here but started on the strand, because its stop listener needs
    // a serial executor. An interval of zero means no keep-alive frames.
    asio::post(strand, [strand, ticker = keep_alive_loop(st, st->gone)]() mutable {
      asio::co_spawn(strand, std::move(ticker), asio::detached);
    });
  }
  return machine;
}

StandInMachine::~StandInMachine() {
  // Tells the keep-alive loop to end its wait before the streams are closed. The check covers a
  // machine whose state was not yet set.
  if (state_) state_->gone->request();
  close_streams();
}

// Gives a copy of the row, so the caller can read it without the lock while the session goes on
// changing. An unknown name gives nothing.
std::optional<sessions::SessionRow> StandInMachine::session(std::string_view channel) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(channel);
  if (!s) return std::nullopt;
  return s->data.row;
}

// A copy as well. An unknown session and one with no events both give an empty list.
std::vector<json::Value> StandInMachine::transcript(std::string_view channel) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(channel);
  if (!s) return {};
  return s->data.events;
}

std::size_t StandInMachine::tasks_in_flight() const { return state_->tasks.load(); }

std::size_t StandInMachine::open_streams() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_streams();
}

void StandInMachine::hold_replies(bool held, std::size_t steps) {
  std::lock_guard lock(state_->mutex);
  state_->replies_held = held;
  // Releasing the hold also clears what was left of the allowance, so a later hold does not
  // inherit it. Replies that are waiting notice at their next look.
  state_->reply_steps_left = held ? steps : 0;
}

// Affects replies started from now on; one already running has read its step.
void StandInMachine::pace_replies(bool seeded) { state_->seeded_reply_steps = seeded; }

void StandInMachine::hold_watch(bool held, std::size_t) {
  std::lock_guard lock(state_->mutex);
  state_->watch_held = held;
  // Catches up on what was kept back: one event if the list differs from the last print sent, none
  // if it is the same again.
  if (!held) state_->list_changed();
}

void StandInMachine::hold_runs(bool held, std::size_t steps) {
  std::lock_guard lock(state_->mutex);
  state_->runs_held = held;
  // Emptied first, so the allowances of an earlier hold do not carry over. Runs that are queued or
  // running then get `steps` each; those without an entry have no steps left before the hold.
  state_->steps_before_hold.clear();
  if (!held || steps == 0) return;
  for (const auto& r : state_->data.flow_runs) {
    if (r.run.status == "queued" || r.run.status == "running") state_->steps_before_hold[r.run.id] = steps;
  }
}

// Puts a prompt into the transcript and before its readers without starting a turn: no reply is
// written, the status stays and list watchers are not told. The answer names the event's index,
// turn and time so that a caller can follow it through to the reader.
std::optional<StandInMachine::Emitted> StandInMachine::emit_prompt(std::string_view channel, std::string text) {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(channel);
  if (!s) return std::nullopt;
  const Clock::WallTime at = state_->clock->wall_now();
  // Index and turn are read before the append, which would move both on by one.
  const std::uint64_t index = s->data.events.size();
  const std::uint64_t turn = s->last_turn() + 1;
  // Stamped to the millisecond, as agents write their transcripts: a row
  // stamped to the second reads as no later than one drawn earlier in the
  // same second.
  const std::string stamp = web_text::rfc3339_utc(
      std::chrono::floor<std::chrono::milliseconds>(at), web_text::Fraction::groups_of_three, "Z");
  state_->append(*s, user_prompt_event(state_->make_uuid(), stamp, turn, text));
  return Emitted{index, turn, at};
}

// Ends the open streams; the caller holds the lock. Raising the generations also stops replies in
// progress at their next check, so a turn under way here stays unfinished.
void StandInMachine::State::close_all() {
  ++epoch;
  // The sessions seen only through observation have readers too.
  for (auto* list : {&sessions, &observed}) {
    for (auto& s : *list) {
      ++s->generation;
      end_all(s->followers);
    }
  }
  end_all(watchers);
  for (auto& [_, followers] : canvas) end_all(followers);
  for (auto& [_, followers] : runs) end_all(followers);
}

// Adds a reader to a list, unless the streams have been ended for good. Then it joins nothing and
// gets the end mark right behind the frames already put in its feed.
void StandInMachine::State::follow(std::vector<Follower>& followers, Follower follower) {
  if (!streams_ended) {
    followers.push_back(std::move(follower));
    return;
  }
  if (auto feed = follower.feed.lock(); feed && !feed->offer_end()) feed->close();
}

// Ends the streams open now; readers may connect again afterwards. `end_streams` differs in that
// later ones are ended too.
void StandInMachine::close_streams() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->close_all();
}

void StandInMachine::end_streams() {
  std::lock_guard lock(state_->mutex);
  // Set under the same lock and before the closing, so that no stream can slip in between.
  state_->streams_ended = true;
  state_->close_all();
}

// ---------------------------------------------------------------------------
// Session lists

namespace {

// The one filter and pager behind both session lists. Archived sessions are left out unless asked
// for; a tag must match exactly, and the search text is looked for, in its own case, in the name,
// the folder and the preview.
sessions::SessionRows list_rows(const State& st, const sessions::SessionListRequest& request) {
  std::vector<sessions::SessionRow> rows;
  for (const auto& s : st.sessions) {
    const sessions::SessionRow& row = s->data.row;
    if (row.archived.value_or(false) && !request.include_archived.value_or(false)) continue;
    if (request.tag) {
      const auto& tags = row.tags;
      if (!tags || std::find(tags->begin(), tags->end(), *request.tag) == tags->end()) continue;
    }
    if (request.q && !request.q->empty()) {
      const std::string hay =
          row.channel + " " + row.project_dir.value_or("") + " " + row.activity_preview.value_or("");
      if (hay.find(*request.q) == std::string::npos) continue;
    }
    rows.push_back(row);
  }
  sessions::SessionRows out;
  // Counted after the filters and before the paging, so a page can tell how many rows match in
  // all.
  out.total = rows.size();
  // An offset past the end is brought back to it and gives an empty page. With 250 rows and the
  // default limit of 100, offset 100 gives rows 100 to 199 and the next offset 200; offset 200
  // gives 50 rows and no next offset.
  const std::uint64_t offset = std::min<std::uint64_t>(request.offset.value_or(0), rows.size());
  const std::uint64_t limit = request.limit.value_or(100);
  const std::uint64_t end = std::min<std::uint64_t>(rows.size(), offset + limit);
  out.sessions = std::vector<sessions::SessionRow>(rows.begin() + static_cast<std::ptrdiff_t>(offset),
                                                   rows.begin() + static_cast<std::ptrdiff_t>(end));
  if (end < rows.size()) out.next_offset = end;
  out.activity_bytes_read = 0;
  return out;
}

// Copies the row as it stands, so it belongs after the changes an operation makes.
sessions::SessionAction action(const Session& s, std::string outcome) {
  return sessions::SessionAction{s.channel(), s.data.row, std::move(outcome)};
}

// Turn numbers and their events, for the chat window and the fork points.
std::map<std::uint64_t, std::vector<std::uint64_t>> turns_of(const Session& s) {
  // Maps a turn's number to the indexes of its events, in transcript order. Events without a turn
  // are left out, and the map hands the turns back in ascending order.
  std::map<std::uint64_t, std::vector<std::uint64_t>> turns;
  for (std::uint64_t i = 0; i < s.data.events.size(); ++i) {
    const std::uint64_t t = turn_of(s.data.events[i]).value_or(0);
    if (t > 0) turns[t].push_back(i);
  }
  return turns;
}

// The side table that draws a window of events: turns, dates, and which
// call each tool result answers, in the seven-member form the log renderer
// reads.
json::Value log_context(const Session& s, std::uint64_t start, std::uint64_t end) {
  json::Value::Array turn_meta, tool_ms, result_calls, date_starts, tool_outcomes, permissions, merged;
  struct Call {
    std::uint64_t seq;
    std::uint64_t block;
    std::string name;
  };
  std::map<std::string, Call> calls;
  std::map<std::uint64_t, std::uint64_t> tools_in_turn;
  std::string last_date;
  // Starts at the first event even when the window begins later: a tool result inside the window
  // may answer a call that stands before it. What goes into the lists is then limited to events
  // from `start` on.
  for (std::uint64_t i = 0; i < end && i < s.data.events.size(); ++i) {
    const json::Value& e = s.data.events[i];
    const json::Value* message = e.find("message");
    const json::Value* content = message != nullptr ? message->find("content") : nullptr;
    const json::Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
    const std::string* type = type_of(e);
    if (blocks != nullptr && type != nullptr) {
      for (std::uint64_t b = 0; b < blocks->size(); ++b) {
        const json::Value& block = (*blocks)[b];
        const std::string* kind = text_member(block, "type");
        if (kind == nullptr) continue;
        if (*type == "assistant" && *kind == "tool_use") {
          const std::string* id = text_member(block, "id");
          const std::string* name = text_member(block, "name");
          if (id != nullptr) calls[*id] = Call{i, b, name != nullptr ? *name : ""};
          ++tools_in_turn[turn_of(e).value_or(0)];
        } else if (*type == "user" && *kind == "tool_result" && i >= start) {
          const std::string* id = text_member(block, "tool_use_id");
          if (id == nullptr) continue;
          auto call = calls.find(*id);
          // A result whose call is not in the transcript is left out, since there is no place to
          // point to.
          if (call == calls.end()) continue;
          result_calls.push_back(json::Value::Array{i,
                                                    b,
                                                    obj({{"seq", call->second.seq},
                                                         {"block", call->second.block},
                                                         {"name", call->second.name},
                                                         {"args", ""}})});
          const json::Value* err = block.find("is_error");
          const bool failed = err != nullptr && err->as_bool() && *err->as_bool();
          tool_outcomes.push_back(json::Value::Array{call->second.seq, call->second.block, failed ? "failed" : "ran"});
        }
      }
    }
    if (i >= start) {
      const std::string* ts = text_member(e, "timestamp");
      const std::string date = ts != nullptr ? ts->substr(0, 10) : std::string();
      // The last date is remembered from inside the window only, so the first dated event there
      // opens a date whatever came before. Events 10, 11 and 12 dated the 1st, the 1st and the 2nd
      // give 10 and 12.
      if (!date.empty() && date != last_date) date_starts.push_back(i);
      if (!date.empty()) last_date = date;
    }
  }
  // A second pass, because a turn's tool calls come after its prompt and are fully counted only
  // once the first pass is through.
  for (std::uint64_t i = start; i < end && i < s.data.events.size(); ++i) {
    if (prompt_text(s.data.events[i])) {
      const std::uint64_t t = turn_of(s.data.events[i]).value_or(0);
      turn_meta.push_back(json::Value::Array{i, nullptr, tools_in_turn[t]});
    }
  }
  // Three of the lists are sent empty, to keep the form whole.
  return obj({{"turn_meta", std::move(turn_meta)},
              {"tool_ms", std::move(tool_ms)},
              {"result_calls", std::move(result_calls)},
              {"date_starts", std::move(date_starts)},
              {"tool_outcomes", std::move(tool_outcomes)},
              {"result_permissions", std::move(permissions)},
              {"merged_receipts", std::move(merged)}});
}

sessions::SessionTranscript raw_window(const State& st, const Session& s, std::optional<std::uint64_t> before,
                                       std::optional<std::uint64_t> n) {
  const std::uint64_t total = s.data.events.size();
  // `before` is the exclusive end, so a page is followed by asking with its `start`. With 120
  // events and the default of 50 the windows are 70 to 120, 20 to 70 and 0 to 20. Both `min` calls
  // keep the unsigned subtraction from going below zero.
  const std::uint64_t end = std::min(before.value_or(total), total);
  const std::uint64_t start = end - std::min(n.value_or(50), end);
  sessions::SessionTranscript out;
  out.channel = s.channel();
  out.status = s.data.row.status;
  out.utc_offset_seconds = st.data.capabilities.utc_offset_seconds;
  out.replayable = true;
  out.total = total;
  out.start = start;
  out.end = end;
  out.events = std::vector<json::Value>(s.data.events.begin() + static_cast<std::ptrdiff_t>(start),
                                        s.data.events.begin() + static_cast<std::ptrdiff_t>(end));
  out.log_context = log_context(s, start, end);
  out.pending = sessions::SessionTranscript::Values{};
  out.working = s.working();
  return out;
}

inline constexpr std::uint64_t CHAT_PAGE = 20;

// The same paging as `raw_window`, but counted in turns. With 45 turns the first page has start 25
// and end 45 and shows turns 26 to 45; asking again with 25 shows turns 6 to 25.
sessions::SessionTranscript chat_window(const State& st, const Session& s, std::optional<std::uint64_t> before,
                                        std::optional<std::uint64_t> n) {
  const auto turns = turns_of(s);
  const std::uint64_t turn_count = s.last_turn();
  const std::uint64_t end = std::min(before.value_or(turn_count), turn_count);
  const std::uint64_t start = end - std::min(n.value_or(CHAT_PAGE), end);
  sessions::SessionTranscript out;
  out.channel = s.channel();
  out.status = s.data.row.status;
  out.utc_offset_seconds = st.data.capabilities.utc_offset_seconds;
  out.replayable = true;
  out.pending = sessions::SessionTranscript::Values{};
  out.working = s.working();
  if (s.working()) out.live_turn = turn_count;
  out.turn_count = turn_count;
  out.window_start = start;
  out.window_end = end;
  out.page = CHAT_PAGE;
  out.transcript_total = s.data.events.size();
  sessions::SessionTranscript::Values list;
  // The turns shown are `start + 1` to `end`, since turn numbers begin at 1. A number without
  // events is still sent, with an empty list, so the numbering has no holes.
  for (std::uint64_t number = start + 1; number <= end; ++number) {
    json::Value::Array pairs;
    bool stopped = false;
    if (auto it = turns.find(number); it != turns.end()) {
      for (std::uint64_t index : it->second) {
        const json::Value& e = s.data.events[index];
        // Each event travels with its index in the transcript, as the chat window alone would not
        // tell where it stands.
        pairs.push_back(json::Value::Array{index, e});
        const std::string* type = type_of(e);
        const json::Value* interrupted = e.find("interrupted");
        if (type != nullptr && *type == "result" && interrupted != nullptr && interrupted->as_bool() &&
            *interrupted->as_bool()) {
          stopped = true;
        }
      }
    }
    list.push_back(obj({{"number", number}, {"events", std::move(pairs)}, {"stopped", stopped}}));
  }
  out.turns = std::move(list);
  sessions::SessionTranscript::Values held;
  for (const live::HeldPromptFact& h : s.data.held) {
    held.push_back(obj({{"id", h.id}, {"content", h.content.value_or("")}, {"created_at", h.created_at.value_or("")}}));
  }
  out.held = std::move(held);
  out.goal = s.data.goal;
  return out;
}

}  // namespace

contract::Pending<slice::SessionsSummary> StandInMachine::sessions_summary(slice::Read) const {
  // The guard can be held to the end because nothing in the body awaits; the same goes for the
  // other operations here. A `co_await` added under it would keep the mutex locked while suspended
  // and might go on in another thread.
  std::lock_guard lock(state_->mutex);
  slice::SessionsSummary out;
  std::vector<slice::SessionSummary> rows;
  // "api-client" last replied three minutes before the first list read:
  // with the five-minute cache and its one-minute lead, the rail starts
  // warning a minute after the world starts.
  if (!state_->cooling_reply_at) state_->cooling_reply_at = state_->now_seconds() - 180;
  for (const auto& s : state_->sessions) {
    if (s->data.row.archived.value_or(false)) continue;
    rows.push_back(state_->summary_row(*s));
    // Changes the outgoing copy; the stored row keeps its own time.
    if (rows.back().channel == "api-client") {
      rows.back().last_reply_at =
          rfc3339(std::chrono::system_clock::time_point(std::chrono::seconds(*state_->cooling_reply_at)));
    }
  }
  out.sessions = std::move(rows);
  out.now = state_->now_seconds();
  out.cache_ttl_secs = 300;
  out.cache_alert_lead_secs = 60;
  // Taken from the stored rows, as `list_changed` does, so a reader can compare it with the print
  // in a watch event.
  out.print = state_->list_print();
  co_return out;
}

contract::Pending<sessions::SessionRows> StandInMachine::sessions_rail(sessions::SessionListRequest request) const {
  std::lock_guard lock(state_->mutex);
  co_return list_rows(*state_, request);
}

contract::Pending<sessions::SessionRows> StandInMachine::sessions_registry(sessions::SessionListRequest request) const {
  std::lock_guard lock(state_->mutex);
  co_return list_rows(*state_, request);
}

// ---------------------------------------------------------------------------
// Lifecycle writes

contract::Pending<sessions::SessionAction> StandInMachine::sessions_create(
    sessions::SessionCreateRequest request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  // An empty name and a taken one get the same refusal, before anything is made.
  if (request.channel.empty() || st.find(request.channel)) {
    co_return std::unexpected(refused(
        "A session with this name already exists. Choose another name.",
        "name_taken; cause: the channel " + request.channel + " is taken or empty; fix: pick a new session name"));
  }
  auto session = std::make_shared<Session>();
  sessions::SessionRow& row = session->data.row;
  const std::string now = st.now_text();
  row.id = st.make_uuid();
  row.channel = request.channel;
  row.status = "running";
  row.project_dir = request.project_dir;
  // The machine's defaults, with what the form chose on top (the settings
  // object is the machine's own form: text members by name).
  session->data.settings = st.data.settings.defaults;
  // A reference into the session's settings, so the choices below land on top of the machine's
  // defaults. Members of the request that are missing, empty or not text leave the default in
  // place.
  machine::PublicSettings& chosen = session->data.settings ? *session->data.settings : session->data.settings.emplace();
  if (request.settings) {
    for (auto [key, field] : {std::pair{"harness", &chosen.harness},
                              std::pair{"model", &chosen.model},
                              std::pair{"effort", &chosen.effort},
                              std::pair{"permission_mode", &chosen.permission_mode},
                              std::pair{"account", &chosen.account}}) {
      const json::Value* value = request.settings->find(key);
      if (value != nullptr && value->as_string() != nullptr && !value->as_string()->empty())
        *field = *value->as_string();
    }
  }
  // The row repeats model and account from the settings, so it is filled after the form's choices
  // were applied.
  row.model = chosen.model;
  row.account = chosen.account;
  row.created_at = now;
  row.updated_at = now;
  row.tags = request.tags.value_or(std::vector<std::string>{});
  row.needs_you = false;
  if (request.worktree.value_or(false)) {
    row.worktree_path = request.project_dir + "/.worktrees/" + request.channel;
    row.worktree_branch = request.channel;
  }
  // New sessions go to the front. The session must be in the list before its first prompt starts,
  // because `start_prompt` tells the watchers of the list as it then stands.
  st.sessions.insert(st.sessions.begin(), session);
  std::string outcome = "created";
  if (request.initial_prompt && !request.initial_prompt->empty()) {
    auto started = start_prompt(st, state_, session, *request.initial_prompt, true);
    if (!started) co_return std::unexpected(started.error());
  }
  st.list_changed();
  co_return action(*session, outcome);
}

contract::Pending<sessions::SessionAction> StandInMachine::sessions_adopt(sessions::SessionAdoptRequest request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  auto found =
      std::find_if(st.data.discovered.begin(), st.data.discovered.end(), [&](const sessions::DiscoveredRow& d) {
        return d.session_id == request.claude_session_id;
      });
  if (found == st.data.discovered.end()) co_return std::unexpected(contract::PortError::not_found());
  if (found->managed.value_or(false)) {
    co_return std::unexpected(refused("This session already runs under Tessaline.",
                                      "already_managed; cause: the session " + request.claude_session_id +
                                          " is already managed; fix: open it from the session list"));
  }
  // The name is the one asked for, else the one the session had, else "adopted-" with the first 8
  // characters of its id.
  const std::string channel =
      request.channel.value_or(found->session_name.value_or("adopted-" + request.claude_session_id.substr(0, 8)));
  if (st.find(channel)) {
    co_return std::unexpected(refused("A session with this name already exists. Choose another name.",
                                      "name_taken; cause: the channel " + channel + " is taken; fix: pick a new name"));
  }
  auto session = std::make_shared<Session>();
  sessions::SessionRow& row = session->data.row;
  const std::string now = st.now_text();
  row.id = request.claude_session_id;
  row.channel = channel;
  row.status = "running";
  row.project_dir = found->project_path;
  row.account = request.account;
  row.created_at = now;
  row.updated_at = now;
  row.tags = std::vector<std::string>{};
  row.needs_you = false;
  // The session goes on from its whole conversation, as the machine reads
  // it from the session's own transcript.
  if (const auto outside = st.find_by_id(request.claude_session_id); outside && outside != session) {
    // The transcript is copied, so the observed session keeps its own and its readers are not
    // disturbed.
    session->data.events = outside->data.events;
    for (const json::Value& event : session->data.events) {
      const json::Value* type = event.find("type");
      const json::Value* at = event.find("timestamp");
      if (type == nullptr || at == nullptr || type->as_string() == nullptr || at->as_string() == nullptr) continue;
      // The events are walked in order and later ones overwrite earlier ones, which leaves the
      // times of the last reply, prompt and activity. Events without a type or time were skipped
      // above.
      if (*type->as_string() == "assistant") row.last_reply_at = *at->as_string();
      if (prompt_text(event)) row.last_prompted_at = *at->as_string();
      row.activity_at = *at->as_string();
    }
  }
  // Marks the discovered row, so that a second attempt is refused as already managed.
  found->managed = true;
  st.sessions.insert(st.sessions.begin(), session);
  st.list_changed();
  co_return action(*session, "adopted");
}

contract::Pending<sessions::SessionDiscovery> StandInMachine::sessions_discover(slice::Read) const {
  std::lock_guard lock(state_->mutex);
  co_return sessions::SessionDiscovery{state_->data.discovered, 0};
}

namespace {

// Whether a name holds nothing but white space.
bool text_is_blank(std::string_view text) { return web_text::trim_ascii_space(text).empty(); }

// Marks the session before letting go of it: a reply waiting for its next step still holds the
// session by its own pointer and must find it removed. Its readers are ended, then it leaves the
// list; callers keep theirs until they return.
void remove_session(State& st, const std::shared_ptr<Session>& session) {
  session->removed = true;
  ++session->generation;
  State::end_all(session->followers);
  std::erase(st.sessions, session);
}

}  // namespace

contract::Pending<sessions::SessionAction> StandInMachine::sessions_delete(sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  remove_session(*state_, s);
  state_->list_changed();
  // The answer has no row, since there is none any more.
  co_return sessions::SessionAction{request.channel, std::nullopt, "deleted"};
}

contract::Pending<sessions::SessionAction> StandInMachine::sessions_wake(sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  // A session that is not asleep is left as it is, and the answer is "woken" all the same.
  if (s->data.row.status == "sleeping") {
    state_->set_status(*s, "running");
    touch(*state_, *s);
  }
  state_->list_changed();
  co_return action(*s, "woken");
}

contract::Pending<sessions::SessionAction> StandInMachine::sessions_sleep(sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  // Checked before the status changes: sleeping in the middle of a turn would leave its reply
  // writing into a sleeping session.
  if (s->working()) {
    co_return std::unexpected(
        refused("The session is busy with a turn, so it can't sleep now.",
                "sleep_busy; cause: sleep refused: Busy; fix: stop the turn of " + request.channel + " first"));
  }
  state_->set_status(*s, "sleeping");
  touch(*state_, *s);
  state_->list_changed();
  co_return action(*s, "asleep");
}

contract::Pending<sessions::SessionAction> StandInMachine::sessions_fork(sessions::SessionForkRequest request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  auto s = st.find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  if (text_is_blank(request.name)) {
    co_return std::unexpected(
        refused("The fork needs a name.", "fork_name_invalid; cause: a fork needs a name; fix: type one"));
  }
  // Stands before the check for taken names, which this case would also meet, so that it gets its
  // own reason.
  if (request.name == request.channel) {
    co_return std::unexpected(refused("A fork needs a name of its own.",
                                      "fork_own_name; cause: a fork needs a different name; fix: pick a new name"));
  }
  if (st.find(request.name)) {
    co_return std::unexpected(refused("A session with this name already exists. Choose another name.",
                                      "fork_name_taken; cause: a session with the fork's name already exists; fix: "
                                      "pick a new name"));
  }
  auto fork = std::make_shared<Session>();
  // A fork takes the row and the settings over, then resets what belongs to the original alone.
  // Cost, context, open requests and held prompts are not copied, so it starts without them.
  fork->data.row = s->data.row;
  fork->data.settings = s->data.settings;
  sessions::SessionRow& row = fork->data.row;
  const std::string now = st.now_text();
  row.id = st.make_uuid();
  row.channel = request.name;
  row.status = "running";
  row.created_at = now;
  row.updated_at = now;
  row.pinned_at.reset();
  row.archived.reset();
  row.needs_you = false;
  row.parent_channel = s->channel();
  row.fork_turn = request.turn_index;
  // The cut is the last turn the fork keeps; without a usable index it keeps the whole
  // conversation. With turns 1 to 5 and index 3 it holds turns 1 to 3, and its next prompt becomes
  // turn 4. Events without a turn count as 0 and are kept.
  const std::uint64_t cut =
      request.turn_index && *request.turn_index >= 0 ? static_cast<std::uint64_t>(*request.turn_index) : s->last_turn();
  for (const json::Value& e : s->data.events) {
    if (turn_of(e).value_or(0) <= cut) fork->data.events.push_back(e);
  }
  // In the list before the first prompt, for the same reason as in `sessions_create`.
  st.sessions.insert(st.sessions.begin(), fork);
  if (request.initial_prompt && !request.initial_prompt->empty()) {
    auto started = start_prompt(st, state_, fork, *request.initial_prompt, true);
    if (!started) co_return std::unexpected(started.error());
  }
  st.list_changed();
  co_return action(*fork, "forked");
}

contract::Pending<sessions::SessionAction> StandInMachine::sessions_rename(
    sessions::SessionRenameRequest request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  auto s = st.find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  const RenameRule* rule = nullptr;
  for (const RenameRule& r : st.data.rename_rules) {
    // The loop runs on, so the last of several rules for a channel applies.
    if (r.channel == request.channel) rule = &r;
  }
  // Checked before a rule adds its suffix, which would make an empty name look like a real one.
  if (text_is_blank(request.new_channel)) {
    co_return std::unexpected(refused("Invalid request: new_channel cannot be empty",
                                      "invalid_request; cause: new_channel cannot be empty; fix: pass a name"));
  }
  if (rule && rule->suffix) request.new_channel += *rule->suffix;
  // Looks up the name with the suffix already added, since that is the name the session would get.
  // Asking for the present name is refused too, as the session itself holds it.
  if ((rule && rule->taken) || st.find(request.new_channel)) {
    co_return std::unexpected(refused(
        "A session with this name already exists. Choose another name.",
        "rename_occupied; cause: Channel already occupied: " + request.new_channel + "; fix: pick another name"));
  }
  // Forks point to their parent by name, so they must follow the rename or lose it.
  for (auto& other : st.sessions) {
    if (other->data.row.parent_channel == request.channel) other->data.row.parent_channel = request.new_channel;
  }
  s->data.row.channel = request.new_channel;
  if (s->data.cost) s->data.cost->channel = request.new_channel;
  if (s->data.context) s->data.context->channel = request.new_channel;
  // The old name now leads to the new one, and a name in use must not lead anywhere: after a
  // rename from A to B and back to A, only B to A remains and a reader is not sent in a circle.
  st.renamed[request.channel] = request.new_channel;
  st.renamed.erase(request.new_channel);
  touch(st, *s);
  st.list_changed();
  co_return action(*s, "renamed");
}

contract::Pending<sessions::SessionCleanup> StandInMachine::sessions_cleanup(
    sessions::SessionCleanupRequest request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  // An unknown action is refused before the first session is touched, so nothing is half done.
  if (request.action != "archive" && request.action != "restore" && request.action != "delete") {
    co_return std::unexpected(refused("This machine does not know that cleanup action.",
                                      "refused; cause: the cleanup action " + request.action +
                                          " is not archive, restore or delete; fix: send one of those"));
  }
  sessions::SessionCleanup out;
  out.done = std::vector<std::string>{};
  out.skipped = std::vector<sessions::CleanupSkip>{};
  for (const std::string& channel : request.channels) {
    auto s = st.find(channel);
    if (!s) {
      out.skipped->push_back(sessions::CleanupSkip{channel, "not_found", std::nullopt});
      continue;
    }
    // A busy session may be restored but not archived or deleted. The channels are judged one by
    // one: a skipped one does not keep the others from being done.
    if (s->working() && request.action != "restore") {
      out.skipped->push_back(sessions::CleanupSkip{channel, "busy", std::nullopt});
      continue;
    }
    // An archived session keeps sleeping and carries the tag "archived",
    // as a machine's Clean up lists it; restoring takes the tag away.
    std::vector<std::string>& tags = s->data.row.tags ? *s->data.row.tags : s->data.row.tags.emplace();
    // Taken away whatever the action, so that archiving twice leaves the tag there once.
    std::erase(tags, std::string("archived"));
    if (request.action == "archive") {
      s->data.row.archived = true;
      st.set_status(*s, "sleeping");
      tags.push_back("archived");
    } else if (request.action == "restore") {
      s->data.row.archived = false;
      st.set_status(*s, "sleeping");
    } else {
      remove_session(st, s);
    }
    // Archiving and restoring change the row, not what the session did:
    // its last activity stays, so that a restored session is listed as
    // asleep since then, not as active a moment ago.
    if (!s->removed) s->data.row.updated_at = st.now_text();
    out.done->push_back(channel);
  }
  st.list_changed();
  co_return out;
}

contract::Pending<sessions::SessionAction> StandInMachine::sessions_pin(sessions::SessionPinRequest request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  // Pinning a session again moves its pin time to now.
  if (request.pinned) {
    s->data.row.pinned_at = state_->now_text();
  } else {
    s->data.row.pinned_at.reset();
  }
  state_->list_changed();
  co_return action(*s, request.pinned ? "pinned" : "unpinned");
}

contract::Pending<sessions::SessionAction> StandInMachine::sessions_tags_edit(
    sessions::SessionTagsEditRequest request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  std::vector<std::string>& tags = s->data.row.tags ? *s->data.row.tags : s->data.row.tags.emplace();
  // The removal runs first: a tag named in both parts of the request ends up on the session, at
  // the end of its list. A tag that is already there is not added twice.
  if (request.remove) std::erase(tags, *request.remove);
  if (request.add && !request.add->empty() && std::find(tags.begin(), tags.end(), *request.add) == tags.end()) {
    tags.push_back(*request.add);
  }
  state_->list_changed();
  co_return action(*s, "tagged");
}

contract::Pending<sessions::SessionSeen> StandInMachine::sessions_seen(sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  // Kept beside the row and not in it, so the list's print does not change and there is nothing to
  // tell the watchers.
  s->seen_at = state_->now_text();
  co_return sessions::SessionSeen{s->channel(), s->seen_at};
}

// ---------------------------------------------------------------------------
// Session reads

contract::Pending<sessions::SessionInfo> StandInMachine::sessions_info(sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  // Facts given in the data win; just the channel is set anew, because the session may have been
  // renamed since. Otherwise the answer is put together from the row and the settings.
  if (s->data.info) {
    sessions::SessionInfo info = *s->data.info;
    info.channel = s->channel();
    co_return info;
  }
  const auto& settings = s->data.settings;
  sessions::SessionInfo info;
  info.channel = s->channel();
  info.record_id = s->data.row.id;
  info.harness = settings && settings->harness ? settings->harness : std::optional<std::string>("claude-code");
  info.harness_name = "Claude Code";
  info.reported_at = s->data.row.created_at;
  info.reported_source = "init";
  sessions::HarnessFacts init;
  init.model = s->data.row.model;
  init.cwd = s->data.row.project_dir;
  init.permission_mode = settings ? settings->permission_mode : std::nullopt;
  init.session_id = s->data.row.id;
  init.harness = info.harness;
  init.mcp_servers = std::vector<sessions::McpFact>{};
  info.init = std::move(init);
  sessions::InfoFact folder;
  folder.key = "project_dir";
  folder.value = s->data.row.project_dir;
  folder.label = "Project folder";
  folder.value_kind = "path";
  info.facts = std::vector<sessions::InfoFact>{std::move(folder)};
  info.utc_offset_seconds = state_->data.capabilities.utc_offset_seconds;
  co_return info;
}

namespace {

// The lists and counts are present and empty rather than absent, which says that the tree was read
// and holds no changes.
sessions::SessionChanges clean_tree(const Session& s) {
  sessions::SessionChanges c;
  c.channel = s.channel();
  c.branch = s.data.row.worktree_branch.value_or("main");
  c.staged = std::vector<sessions::GitFile>{};
  c.unstaged = std::vector<sessions::GitFile>{};
  c.untracked = std::vector<std::string>{};
  c.omitted = std::array<std::uint64_t, 3>{0, 0, 0};
  c.totals = std::array<std::uint64_t, 3>{0, 0, 0};
  c.diff_bytes_capped = false;
  c.cwd = s.data.row.project_dir;
  c.touched = std::vector<sessions::TouchedFileRead>{};
  c.file_edits = 0;
  c.shell_commands = 0;
  c.outcome = "ok";
  return c;
}

sessions::SessionChanges changes_of(const Session& s) {
  sessions::SessionChanges c = s.data.changes ? *s.data.changes : clean_tree(s);
  c.channel = s.channel();
  return c;
}

// A last line without a line feed counts as a line: "a\nb" and "a\nb\n" both give 2, an empty text
// gives 0.
std::uint64_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + (text.ends_with('\n') ? 0 : 1);
}

// Each line of the text with the mark before it, as a diff writes them.
std::string marked_lines(std::string_view text, char mark) {
  // Each line gets a line feed, also a last one that had none: "a\nb" with '-' becomes "-a\n-b\n".
  // The line count in a hunk's header therefore fits what is written here.
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(mark);
    out.append(text.substr(start, end - start));
    out.push_back('\n');
    start = end + 1;
  }
  return out;
}

// Null when there is no input, no such member or a member that is not text. The pointer is good as
// long as the input itself.
const std::string* input_text(const std::optional<json::Value>& input, std::string_view key) {
  if (!input) return nullptr;
  const json::Value* v = input->find(key);
  return v != nullptr ? v->as_string() : nullptr;
}

// What an allowed tool did to the session's working tree, as its changes
// answer then tells: an edit changes a file (a tracked one shows in the
// unstaged diff), a write makes one (a new one is untracked), a shell
// command counts as one.
void record_tool_change(Session& s, const live::PermissionFact& fact) {
  const std::string tool = fact.tool_name.value_or("");
  const bool edit = tool == "Edit" || tool == "MultiEdit";
  const bool write = tool == "Write";
  // Other tools leave no trace in the working tree. Past this point the session has a changes
  // record, made from a clean tree when there was none.
  if (!edit && !write && tool != "Bash") return;
  sessions::SessionChanges& c = s.data.changes ? *s.data.changes : s.data.changes.emplace(clean_tree(s));
  if (tool == "Bash") {
    c.shell_commands = c.shell_commands.value_or(0) + 1;
    return;
  }
  const std::string* file = input_text(fact.input, "file_path");
  if (file == nullptr || file->empty()) return;
  // Paths in the tree are the project's own.
  std::string path = *file;
  const std::string root = c.cwd.value_or(s.data.row.project_dir.value_or(""));
  // The slash is part of the comparison, so the folder /work/app does not claim /work/app2. In
  // /work/app, the file /work/app/src/a.c becomes src/a.c; a path outside stays whole.
  if (!root.empty() && path.starts_with(root + "/")) path.erase(0, root.size() + 1);
  auto& staged = c.staged ? *c.staged : c.staged.emplace();
  auto& unstaged = c.unstaged ? *c.unstaged : c.unstaged.emplace();
  auto& untracked = c.untracked ? *c.untracked : c.untracked.emplace();
  const auto named = [&](const sessions::GitFile& f) { return f.path == path; };
  const bool is_new = std::find(untracked.begin(), untracked.end(), path) != untracked.end();
  const bool tracked =
      std::any_of(staged.begin(), staged.end(), named) || std::any_of(unstaged.begin(), unstaged.end(), named);
  std::string removed;
  std::string added;
  if (edit) {
    if (const std::string* old_text = input_text(fact.input, "old_string")) removed = *old_text;
    if (const std::string* new_text = input_text(fact.input, "new_string")) added = *new_text;
  } else if (const std::string* content = input_text(fact.input, "content")) {
    added = *content;
  }
  // Three cases follow: a write to a file in none of the lists makes it untracked; an edit, or a
  // write to a tracked file, goes into the unstaged diff; an edit of an untracked file changes no
  // list, since a diff does not show such files.
  if (write && !tracked) {
    // A file of the session's own making: git does not know it yet.
    if (!is_new) untracked.push_back(path);
  } else if (!is_new) {
    auto entry = std::find_if(unstaged.begin(), unstaged.end(), named);
    if (entry == unstaged.end()) {
      unstaged.push_back(sessions::GitFile{path, "M", 0, 0, std::string(), 0});
      entry = std::prev(unstaged.end());
    }
    const std::uint64_t dels = line_count(removed);
    const std::uint64_t adds = line_count(added);
    entry->adds = entry->adds.value_or(0) + adds;
    entry->dels = entry->dels.value_or(0) + dels;
    // Each change adds a hunk to the file's diff. Replacing "a" by "a\nb" writes "@@ -1,1 +1,2 @@"
    // and then the lines "-a", "+a" and "+b".
    entry->diff = entry->diff.value_or("") + "@@ -1," + std::to_string(dels) + " +1," + std::to_string(adds) + " @@\n" +
                  marked_lines(removed, '-') + marked_lines(added, '+');
  }
  auto& touched = c.touched ? *c.touched : c.touched.emplace();
  auto kept =
      std::find_if(touched.begin(), touched.end(), [&](const sessions::TouchedFileRead& t) { return t.path == path; });
  // Copied out before the erase, which would leave `kept` pointing at nothing. The entry then goes
  // back in at the front with one more edit.
  sessions::TouchedFileRead entry =
      kept != touched.end() ? *kept
                            : sessions::TouchedFileRead{path, 0, 0, path, std::vector<sessions::TouchPayloadRead>{}};
  if (kept != touched.end()) touched.erase(kept);
  entry.edits = entry.edits.value_or(0) + 1;
  auto& payloads = entry.payloads ? *entry.payloads : entry.payloads.emplace();
  payloads.push_back(sessions::TouchPayloadRead{tool, fact.input});
  // Most recent first.
  touched.insert(touched.begin(), std::move(entry));
  c.file_edits = c.file_edits.value_or(0) + 1;
  const auto omitted = c.omitted.value_or(std::array<std::uint64_t, 3>{0, 0, 0});
  // The totals count what is listed plus what the record says was left out: 3 unstaged files with
  // 2 omitted give 5.
  c.totals = std::array<std::uint64_t, 3>{
      staged.size() + omitted[0], unstaged.size() + omitted[1], untracked.size() + omitted[2]};
}

}  // namespace

contract::Pending<sessions::SessionChanges> StandInMachine::sessions_changes(sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  sessions::SessionChanges c = changes_of(*s);
  // The summary leaves the diffs and the tool inputs to the detail read.
  for (auto* list : {&c.staged, &c.unstaged}) {
    if (*list) {
      for (auto& f : **list) f.diff.reset();
    }
  }
  if (c.touched) {
    for (auto& t : *c.touched) t.payloads.reset();
  }
  co_return c;
}

contract::Pending<sessions::SessionChanges> StandInMachine::sessions_changes_detail(
    sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  co_return changes_of(*s);
}

contract::Pending<sessions::SessionRecap> StandInMachine::sessions_recap(sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  if (s->data.recap) {
    sessions::SessionRecap r = *s->data.recap;
    r.channel = s->channel();
    co_return r;
  }
  // No recap made for this session: a state the chat draws nothing for. A
  // failed recap is a summary call that did not answer, which only the
  // data names.
  sessions::SessionRecap r;
  r.channel = s->channel();
  r.state = "none";
  co_return r;
}

contract::Pending<sessions::SessionSubagents> StandInMachine::sessions_subagents(
    sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  co_return sessions::SessionSubagents{s->channel(), s->data.subagents, s->data.tasks};
}

contract::Pending<sessions::SessionActivity> StandInMachine::sessions_activity(sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  sessions::SessionActivity out;
  out.channel = s->channel();
  out.reported = true;
  out.harness_name = "Claude Code";
  out.busy = s->working();
  out.utc_offset_seconds = state_->data.capabilities.utc_offset_seconds;
  out.subagents = s->data.subagents;
  out.tasks = s->data.tasks;
  co_return out;
}

contract::Pending<sessions::SessionGoal> StandInMachine::sessions_goal(sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  co_return sessions::SessionGoal{s->channel(), s->data.goal};
}

contract::Pending<sessions::SessionHead> StandInMachine::sessions_head(sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  const State& st = *state_;
  auto s = st.find(request.channel);
  // Living sessions come first, so a name that was given to a new session leads there and not to
  // the renamed one. The answer for an old name tells one rename; after two, a reader asks again
  // with the name it got.
  if (!s) {
    if (auto moved = st.renamed.find(request.channel); moved != st.renamed.end()) {
      sessions::SessionHead head;
      head.channel = request.channel;
      head.renamed_to = moved->second;
      co_return head;
    }
    co_return std::unexpected(no_session(request.channel));
  }
  sessions::SessionHead head;
  head.channel = s->channel();
  head.session = s->data.row;
  std::uint64_t bytes = 0;
  // The size of the transcript as JSON text, with one byte more for each event, as a log with one
  // event per line takes.
  for (const json::Value& e : s->data.events) bytes += json::to_text(e).size() + 1;
  head.fork = sessions::ForkRead{bytes, s->data.row.model, !s->data.events.empty(), s->channel() + "-fork"};
  std::vector<sessions::SessionRow> family;
  for (const auto& other : st.sessions) {
    if (other == s) continue;
    // The family is the session's own forks and the session it was forked from; other forks of the
    // same parent are not in it.
    if (other->data.row.parent_channel == s->channel() ||
        (s->data.row.parent_channel && other->channel() == *s->data.row.parent_channel)) {
      family.push_back(other->data.row);
    }
  }
  head.family = std::move(family);
  if (s->data.row.parent_channel) {
    if (auto parent = st.find(*s->data.row.parent_channel)) head.parent_id = parent->data.row.id;
  }
  head.resumable = !s->data.row.archived.value_or(false);
  head.permissions = s->data.permissions;
  head.can_answer = true;
  head.utc_offset_seconds = st.data.capabilities.utc_offset_seconds;
  // The head's cost is the session's own (its `head_total_usd`), which a
  // machine sends with every head.
  live::LiveCost cost = s->cost_now();
  // Filled from the total where the data gives no head figure, so that the head has a number even
  // for a session without any cost.
  if (!cost.head_total_usd) cost.head_total_usd = cost.total_usd.value_or(0.0);
  if (!cost.turn_count) cost.turn_count = s->last_turn();
  head.cost = std::move(cost);
  // Without context facts the head names the session and leaves the figures out, while
  // `live_context` answers with zero used.
  head.context = s->data.context ? *s->data.context : live::LiveContext{s->channel(), {}, {}, {}, {}};
  co_return head;
}

contract::Pending<sessions::SessionPrompts> StandInMachine::sessions_prompts(sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  std::vector<std::string> prompts;
  for (const json::Value& e : s->data.events) {
    if (auto text = prompt_text(e)) prompts.push_back(std::move(*text));
  }
  co_return sessions::SessionPrompts{s->channel(), std::move(prompts)};
}

contract::Pending<sessions::ForkTurnsRead> StandInMachine::sessions_fork_turns(sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  std::vector<sessions::ForkTurnRead> turns;
  // One entry per turn that has events. The three numbers are the same here; `turn_index` is the
  // value `sessions_fork` takes as its cut. The prompt shown is the first one of the turn.
  for (const auto& [number, events] : turns_of(*s)) {
    sessions::ForkTurnRead t;
    t.number = number;
    t.last_number = number;
    t.turn_index = static_cast<std::int32_t>(number);
    for (std::uint64_t index : events) {
      if (auto text = prompt_text(s->data.events[index])) {
        t.prompt = preview(*text);
        break;
      }
    }
    turns.push_back(std::move(t));
  }
  co_return sessions::ForkTurnsRead{s->channel(), std::move(turns)};
}

contract::Pending<sessions::SessionTranscript> StandInMachine::sessions_transcript(
    sessions::SessionTranscriptRequest request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  // `before` and `n` count turns in the chat view and events otherwise.
  if (request.view == "chat") co_return chat_window(*state_, *s, request.before, request.n);
  co_return raw_window(*state_, *s, request.before, request.n);
}

contract::Pending<sessions::SessionTranscript> StandInMachine::sessions_raw_window(
    sessions::RawWindowRequest request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  co_return raw_window(*state_, *s, request.before, request.n);
}

namespace {

const json::Value* event_by_id(const std::vector<json::Value>& events, std::string_view id) {
  for (const json::Value& e : events) {
    const std::string* uuid = text_member(e, "uuid");
    if (uuid != nullptr && *uuid == id) return &e;
  }
  return nullptr;
}

const ImageSeed* image_of(const Session& s, const sessions::SessionReadQuery& q) {
  for (const ImageSeed& image : s.data.images) {
    // All three parts must fit, since one event can hold several pictures. A part left out of the
    // request counts as empty or 0, as it does in the data.
    if (image.event_id == q.event_id.value_or("") && image.block == q.block.value_or(0) &&
        image.item == q.item.value_or(0)) {
      return &image;
    }
  }
  return nullptr;
}

}  // namespace

contract::Pending<sessions::SessionEventRead> StandInMachine::sessions_event_full(
    sessions::SessionReadQuery request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  const json::Value* e = event_by_id(s->data.events, request.event_id.value_or(""));
  if (e == nullptr) co_return std::unexpected(contract::PortError::not_found());
  co_return sessions::SessionEventRead{s->channel(), *e};
}

contract::Pending<sessions::SessionImageRead> StandInMachine::sessions_event_image(
    sessions::SessionReadQuery request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  const ImageSeed* image = image_of(*s, request);
  if (image == nullptr) co_return std::unexpected(contract::PortError::not_found());
  co_return sessions::SessionImageRead{s->channel(), image->mime_type, image->data_base64};
}

contract::Pending<sessions::SubagentTranscriptRead> StandInMachine::subagent_transcript(
    sessions::SessionReadQuery request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  const std::string agent = request.agent.value_or("");
  auto it = s->data.subagent_events.find(agent);
  auto row = std::find_if(s->data.subagents.begin(), s->data.subagents.end(), [&](const sessions::SubagentRow& r) {
    return r.id == agent;
  });
  // Not found only when the agent has neither a row nor events: one that is listed but has written
  // nothing yet gets an empty window.
  if (it == s->data.subagent_events.end() && row == s->data.subagents.end()) {
    co_return std::unexpected(contract::PortError::not_found());
  }
  // Lives to the end of the function because `events` may refer to it.
  const std::vector<json::Value> none;
  const std::vector<json::Value>& events = it != s->data.subagent_events.end() ? it->second : none;
  const std::uint64_t total = events.size();
  const std::uint64_t end = std::min(request.before.value_or(total), total);
  const std::uint64_t start = end - std::min<std::uint64_t>(50, end);
  sessions::SubagentTranscriptRead out;
  out.channel = s->channel();
  out.agent = agent;
  out.events = std::vector<json::Value>(events.begin() + static_cast<std::ptrdiff_t>(start),
                                        events.begin() + static_cast<std::ptrdiff_t>(end));
  out.total = total;
  out.start = start;
  out.end = end;
  if (row != s->data.subagents.end()) out.subagent = *row;
  out.utc_offset_seconds = state_->data.capabilities.utc_offset_seconds;
  const auto& bare = s->data.subagents_without_context;
  // Leaving early leaves `log_context` absent; the others get one with empty lists, which is a
  // different answer.
  if (std::find(bare.begin(), bare.end(), agent) != bare.end()) co_return out;
  out.log_context = obj({{"turn_meta", json::Value::Array{}},
                         {"tool_ms", json::Value::Array{}},
                         {"result_calls", json::Value::Array{}},
                         {"date_starts", json::Value::Array{}},
                         {"tool_outcomes", json::Value::Array{}},
                         {"result_permissions", json::Value::Array{}},
                         {"merged_receipts", json::Value::Array{}}});
  co_return out;
}

contract::Pending<sessions::SubagentEventRead> StandInMachine::subagent_event_full(
    sessions::SessionReadQuery request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  const std::string agent = request.agent.value_or("");
  auto it = s->data.subagent_events.find(agent);
  if (it == s->data.subagent_events.end()) co_return std::unexpected(contract::PortError::not_found());
  const json::Value* e = event_by_id(it->second, request.event_id.value_or(""));
  if (e == nullptr) co_return std::unexpected(contract::PortError::not_found());
  co_return sessions::SubagentEventRead{
      s->channel(), agent, request.event_id.value_or(""), *e, request.part, request.block, request.preview};
}

contract::Pending<sessions::SubagentImageRead> StandInMachine::subagent_image(
    sessions::SessionReadQuery request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  const ImageSeed* image = image_of(*s, request);
  if (image == nullptr) co_return std::unexpected(contract::PortError::not_found());
  co_return sessions::SubagentImageRead{
      s->channel(), request.agent.value_or(""), request.event_id.value_or(""), image->mime_type, image->data_base64};
}

contract::Pending<sessions::ComposerFacts> StandInMachine::sessions_composer_facts(
    sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  const State& st = *state_;
  auto s = st.find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  // The session's settings are taken as a whole or not at all: a member missing there is not
  // filled from the defaults, which are sent separately. The model is the exception and falls back
  // to the row.
  const machine::PublicSettings settings =
      s->data.settings.value_or(st.data.settings.defaults.value_or(machine::PublicSettings{}));
  const machine::PublicSettings defaults = st.data.settings.defaults.value_or(machine::PublicSettings{});
  sessions::ComposerFacts out;
  out.channel = s->channel();
  out.harness = settings.harness.value_or("claude-code");
  out.model = settings.model ? settings.model : s->data.row.model;
  out.effort = settings.effort;
  out.permission_mode = settings.permission_mode;
  out.interactive_permissions = settings.interactive_permissions.value_or(true);
  out.seat = s->data.row.seat.has_value();
  out.account = s->data.row.account;
  out.idle_timeout_secs = settings.idle_timeout_secs;
  out.record_model = s->data.row.model;
  out.project_dir = s->data.row.project_dir.value_or("");
  std::vector<json::Value> rows;
  for (const machine::ModelChoice& m : st.data.settings.models.value_or(std::vector<machine::ModelChoice>{})) {
    std::vector<std::pair<std::string, json::Value>> members = {{"id", m.id}, {"label", m.label.value_or(m.id)}};
    if (m.note) members.emplace_back("note", *m.note);
    if (m.effort) members.emplace_back("effort", *m.effort);
    rows.push_back(obj(std::move(members)));
  }
  out.picker_rows = std::move(rows);
  out.picker_own = std::vector<std::string>{};
  out.default_model = defaults.model;
  out.default_effort = defaults.effort;
  out.default_idle_secs = st.data.settings.idle_timeout_default_secs.value_or(3600);
  std::vector<std::string> accounts;
  std::map<std::string, std::string> labels;
  for (const slice::Account& a : st.data.accounts.accounts.value_or(std::vector<slice::Account>{})) {
    accounts.push_back(a.name);
    // Accounts without a label are missing from the map but present in the list, so the name can
    // stand in.
    if (a.label) labels[a.name] = *a.label;
  }
  out.accounts = std::move(accounts);
  out.account_labels = std::move(labels);
  co_return out;
}

// ---------------------------------------------------------------------------
// Prompts, answers, interrupts

contract::Pending<live::LiveAction> StandInMachine::live_prompt(live::LivePrompt request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  auto started = start_prompt(*state_, state_, s, request.content, true);
  if (!started) co_return std::unexpected(started.error());
  // This operation has its own word for a message that waits: "queued" instead of "held".
  co_return live::LiveAction{s->channel(), *started == "held" ? std::string("queued") : *started};
}

contract::Pending<sessions::SessionAction> StandInMachine::sessions_composer_send(
    sessions::ComposerSendRequest request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  // Applied before the message is looked at, so a choice of model or effort stays even if the
  // message is blank. The reply started below already carries the new model, which it reads from
  // the row.
  if (request.model || request.effort || request.permission_mode) {
    machine::PublicSettings& settings = s->data.settings ? *s->data.settings : s->data.settings.emplace();
    if (request.model) {
      settings.model = request.model;
      s->data.row.model = request.model;
    }
    if (request.effort) settings.effort = request.effort;
    if (request.permission_mode) settings.permission_mode = request.permission_mode;
  }
  // An empty message only wakes a sleeping session, as the message box's
  // Wake does: it starts no turn.
  if (text_is_blank(request.message)) {
    // A blank message is an error for a session that is awake; for a sleeping one it is the wake.
    if (s->data.row.status != "sleeping") {
      co_return std::unexpected(refused("Type a message first.",
                                        "empty_message; cause: the message is empty; fix: type "
                                        "a message before sending it"));
    }
    state_->set_status(*s, "running");
    touch(*state_, *s);
    state_->list_changed();
    co_return action(*s, "woken");
  }
  auto started = start_prompt(*state_, state_, s, request.message, true);
  if (!started) co_return std::unexpected(started.error());
  co_return action(*s, *started);
}

namespace {

contract::Result<std::string> interrupt(State& st, const std::shared_ptr<State>& self,
                                        const std::shared_ptr<Session>& s) {
  // Stopping a session at rest is no error; the word tells that there was nothing to stop.
  if (!s->working()) return std::string("idle");
  // Raised before the turn is closed, so that the reply still waiting for its next step finds its
  // turn over and writes nothing more.
  ++s->generation;
  const std::uint64_t turn = s->last_turn();
  if (s->waiting) {
    // Withdraws the request this turn was waiting on; requests that came with the sample data stay
    // open.
    std::erase_if(s->data.permissions,
                  [&](const live::PermissionFact& f) { return f.request_id == s->waiting->request_id; });
  }
  finish_turn(st, self, s, turn, true, 0.0);
  return std::string("interrupted");
}

}  // namespace

contract::Pending<live::LiveAction> StandInMachine::live_interrupt(live::LiveTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  auto done = interrupt(*state_, state_, s);
  co_return live::LiveAction{s->channel(), *done};
}

contract::Pending<sessions::SessionAction> StandInMachine::sessions_interrupt(sessions::SessionTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  auto done = interrupt(*state_, state_, s);
  co_return action(*s, *done);
}

contract::Pending<live::LiveAction> StandInMachine::live_answer(live::LiveAnswer request) const {
  std::lock_guard lock(state_->mutex);
  State& st = *state_;
  auto s = st.find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  auto found = std::find_if(s->data.permissions.begin(), s->data.permissions.end(), [&](const live::PermissionFact& f) {
    return f.request_id == request.request_id;
  });
  if (found == s->data.permissions.end()) {
    co_return std::unexpected(
        PortError{contract::ErrorCode::not_found,
                  contract::ErrorLines{"This permission request was already answered or has expired.",
                                       "not_found; cause: no open permission request " + request.request_id + " on " +
                                           request.channel + "; fix: reload the session to see its open requests"}});
  }
  // Copied before the erase, as the events and the tool change below still need it.
  const live::PermissionFact fact = *found;
  s->data.permissions.erase(found);
  const bool allowed = request.behavior == "allow";
  const std::uint64_t turn = s->last_turn();
  const std::string now = st.now_text();
  // The receipt comes first, then the tool's result, both in the turn that asked.
  st.append(*s, receipt_event(st.make_uuid(), now, turn, fact, allowed, request.message));
  std::optional<ReplyToolSeed> tool;
  // Finds what the tool answers by its name among the replies in the data; the last one with that
  // tool counts. Without a result there, an allowed call answers "Done.".
  for (const ReplySeed& r : st.data.replies) {
    if (r.tool && fact.tool_name == r.tool->name) tool = r.tool;
  }
  const std::string result =
      allowed ? (tool && tool->result ? *tool->result : std::string("Done."))
              : "The person denied this tool call." + (request.message ? " " + *request.message : std::string());
  st.append(*s, tool_result_event(st.make_uuid(), now, turn, fact.tool_use_id.value_or(""), result, !allowed));
  if (allowed) record_tool_change(*s, fact);
  set_waiting_facts(*s);
  touch(st, *s);
  s->waiting.reset();
  // A tool request is asked in the middle of a turn: with the last one
  // answered the turn goes on and ends, as an agent's does, whether the
  // request came live or with the sample data.
  if (s->data.permissions.empty()) {
    std::string text = allowed ? "Done — the tool ran and its output is above." : "Understood, I left it alone.";
    for (const ReplySeed& r : st.data.replies) {
      if (allowed && r.tool && fact.tool_name == r.tool->name) text = r.text;
    }
    // Set here because a request from the sample data may come with a session that was not marked
    // as working; the reply to follow ends the turn like any other.
    s->data.working = true;
    s->data.row.status = "busy";
    spawn_reply(st, s, state_, turn, ReplyPlan{std::move(text), std::nullopt}, true);
  }
  st.list_changed();
  co_return live::LiveAction{s->channel(), allowed ? "allowed" : "denied"};
}

contract::Pending<live::LiveHeld> StandInMachine::live_held(live::LiveTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  co_return live::LiveHeld{s->channel(), s->data.held};
}

contract::Pending<sessions::SessionAction> StandInMachine::live_held_cancel(sessions::HeldCancelRequest request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  const auto removed = std::erase_if(s->data.held, [&](const live::HeldPromptFact& h) { return h.id == request.id; });
  // Also the case when the message was handed on to the agent in the meantime: it has left the
  // held list then.
  if (removed == 0) co_return std::unexpected(contract::PortError::not_found());
  state_->append(
      *s,
      prompt_settled_event(
          "prompt_cancelled", state_->make_uuid(), s->last_turn(), s->channel(), request.id, state_->now_text()));
  state_->list_changed();
  co_return action(*s, "cancelled");
}

contract::Pending<live::LiveCurrent> StandInMachine::live_current(live::LiveTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  std::vector<live::CurrentPromptFact> prompts;
  if (s->current) prompts.push_back(*s->current);
  co_return live::LiveCurrent{s->channel(), std::move(prompts)};
}

contract::Pending<live::LivePermissions> StandInMachine::live_permissions(live::LiveTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  co_return live::LivePermissions{s->channel(), s->data.permissions, true};
}

contract::Pending<live::LiveCost> StandInMachine::live_cost(live::LiveTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  co_return s->cost_now();
}

contract::Pending<live::LiveContext> StandInMachine::live_context(live::LiveTarget request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  if (s->data.context) co_return *s->data.context;
  // A session without context facts answers with nothing used out of 200000, and with the row's
  // model.
  co_return live::LiveContext{s->channel(), 0, 200000, false, s->data.row.model};
}

// ---------------------------------------------------------------------------
// Streams

namespace {

// A stream's feed, with room for what it replays and a margin for what
// follows before its reader catches up.
std::shared_ptr<StreamFeed> new_feed(const State& st, std::size_t replay) {
  // The extra room sets how far a reader may fall behind: once its feed takes no more frames,
  // `offer` closes the stream.
  return std::make_shared<StreamFeed>(st.executor, replay + 1024);
}

// Fills a new feed in a fixed order, transcript events, the closing snapshot, the goal and the
// pieces of a reply under way, and then joins it to the session's followers. The caller holds the
// lock throughout, so no event can fall between the replay and the live part or come twice.
live::LiveEvents open_session_stream(State& st, Session& s, std::optional<std::uint64_t> after, bool pieces, bool goal,
                                     std::uint64_t from, std::uint64_t to,
                                     std::optional<live::ObserveWindowFact> window) {
  auto feed = new_feed(st, to - from + 2);
  const std::uint64_t floor = after.value_or(0);
  std::uint64_t replayed = 0;
  for (std::uint64_t i = from; i < to; ++i) {
    // A reader that resumes has what lies up to `after`, that position included. Without `after`
    // nothing is skipped, not even a position of 0.
    if (event_position(i) <= floor && after) continue;
    live::LiveEvent e;
    e.position = event_position(i);
    e.source = "transcript_replay";
    e.transcript_index = i;
    e.event = s.data.events[i];
    feed->frame(frame_of(std::move(e)));
    ++replayed;
  }
  const std::uint64_t total = s.data.events.size();
  bool sent = replayed > 0;
  // Left out for a reader that is already at the transcript's end. One that starts afresh gets it
  // even when there is nothing to replay.
  if (!after || replay_position(total) > *after) {
    live::LiveSnapshot snapshot;
    snapshot.observe_window = std::move(window);
    snapshot.status = s.data.row.status;
    // A machine's replay always closes with the session's cost: the page
    // streams refuse a snapshot without one.
    snapshot.cost = s.cost_now();
    snapshot.context = s.data.context;
    feed->frame(frame_of(live::LiveFrame::ReplayComplete{replay_position(total), replayed, total, snapshot}));
    sent = true;
  }
  if (goal) {
    feed->frame(frame_of(live::LiveFrame::GoalUpdate{s.data.goal}));
    sent = true;
  }
  // A reader that takes pieces and comes in while a message is being
  // written gets what went out of it so far, so the words are not lost.
  if (pieces) {
    for (const live::LivePiece& piece : s.writing) {
      feed->frame(frame_of(piece));
      sent = true;
    }
  }
  // Gives a reader that is up to date something to receive at once, instead of silence until the
  // next event.
  if (!sent) feed->frame(keep_alive_frame());
  st.follow(s.followers, Follower{feed, pieces, goal});
  live::LiveEvents events = live::LiveEvents::upstream(s.channel(), after, StreamFeed::body(feed), st.clock);
  // A session without turns sets none, as 0 is not a turn.
  if (const std::uint64_t turn = s.last_turn(); turn > 0) events.set_turn(turn);
  return events;
}

}  // namespace

contract::Pending<live::LiveEvents> StandInMachine::live_events(live::LiveResume request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  co_return open_session_stream(*state_,
                                *s,
                                request.after,
                                request.pieces.value_or(false),
                                request.goal.value_or(false),
                                0,
                                s->data.events.size(),
                                std::nullopt);
}

// The same stream as `live_events`, opened over the whole transcript.
contract::Pending<live::LiveEvents> StandInMachine::live_page_events(live::LiveResume request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find(request.channel);
  if (!s) co_return std::unexpected(no_session(request.channel));
  co_return open_session_stream(*state_,
                                *s,
                                request.after,
                                request.pieces.value_or(false),
                                request.goal.value_or(false),
                                0,
                                s->data.events.size(),
                                std::nullopt);
}

contract::Pending<live::LiveEvents> StandInMachine::live_observe(live::ObserveResume request) const {
  std::lock_guard lock(state_->mutex);
  auto s = state_->find_by_id(request.session_id);
  if (!s) co_return std::unexpected(contract::PortError::not_found());
  const std::uint64_t total = s->data.events.size();
  // Brings the window into the transcript: the end first, then a start no later than it. With
  // `from` and `tail` both given, the later start wins: of 500 events, a tail of 100 gives 400 to
  // 500, and with `from` 450 it is 450 to 500.
  std::uint64_t to = std::min(request.before.value_or(total), total);
  std::uint64_t from = std::min<std::uint64_t>(request.from.value_or(0), to);
  if (request.tail) from = std::max(from, to - std::min<std::uint64_t>(*request.tail, to));
  // The snapshot carries the window and the table that draws it, made for the same range as the
  // events sent.
  live::ObserveWindowFact window{from, to, total, log_context(*s, from, to)};
  co_return open_session_stream(*state_, *s, request.after, false, false, from, to, std::move(window));
}

contract::Pending<live::LiveEvents> StandInMachine::sessions_watch(slice::Read) const {
  std::lock_guard lock(state_->mutex);
  auto feed = new_feed(*state_, 1);
  // A first frame for the reader at once. It gets no print here; the one to compare with comes
  // with `sessions_summary`, and changes follow from `list_changed`.
  feed->frame(keep_alive_frame());
  state_->follow(state_->watchers, Follower{feed, false, false});
  co_return live::LiveEvents::upstream("sessions", std::nullopt, StreamFeed::body(feed), state_->clock);
}

}  // namespace test_support
