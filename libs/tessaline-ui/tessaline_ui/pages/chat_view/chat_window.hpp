#pragma once

// The chat page's transcript window. The machine's `sessions/transcript`
// answer keeps turns, pending prompts, held messages and notices as raw JSON,
// so the chat view re-reads it as a record of its own (`WindowWire`, every
// key optional) and then checks every fact it draws from (`Window`). A fact
// that is missing or unreadable gives `missing_facts()`, never a guess.
//
// Wire records read a nested element as an object under its keys or as an
// array of its fields in order: `TurnWire` with two or three elements,
// `AccountNoticeWire` with three or four, the others with all of theirs.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar_facts.hpp"
#include "tessaline_ui/pages/rail/rail_status.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/shared_facts.hpp"
#include "tessaline_ui_contract/ops/sessions_transcript.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::chat_view {

using tessaline_ui_contract::PortError;

// One turn on the wire: its number, its (index, event) pairs and whether it
// was stopped.
struct TurnWire {
  using Pair = std::tuple<std::uint64_t, json::Value>;

  std::optional<std::uint64_t> number;
  std::optional<std::vector<Pair>> events;
  std::optional<bool> stopped;

  bool operator==(const TurnWire&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = TurnWire;
    return json::record<R>("TurnWire",
                           json::array_at_least(2),
                           json::field("number", &R::number, json::omit_if_absent),
                           json::field("events", &R::events, json::omit_if_absent),
                           json::field("stopped", &R::stopped, json::omit_if_absent));
  }
};

// A prompt waiting to be sent.
struct PromptWire {
  std::optional<std::string> content;
  std::optional<std::string> ts;  // RFC 3339 with an offset

  bool operator==(const PromptWire&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PromptWire;
    return json::record<R>("PromptWire",
                           json::array_with_all_fields,
                           json::field("content", &R::content, json::omit_if_absent),
                           json::field("ts", &R::ts, json::omit_if_absent));
  }
};

// A message the machine holds back until the running turn ends.
struct HeldWire {
  std::optional<std::string> id;
  std::optional<std::string> content;
  std::optional<std::string> created_at;  // RFC 3339 with an offset

  bool operator==(const HeldWire&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = HeldWire;
    return json::record<R>("HeldWire",
                           json::array_with_all_fields,
                           json::field("id", &R::id, json::omit_if_absent),
                           json::field("content", &R::content, json::omit_if_absent),
                           json::field("created_at", &R::created_at, json::omit_if_absent));
  }
};

// A notice about the session's account, placed after a turn.
struct AccountNoticeWire {
  std::optional<std::uint64_t> after_turn;
  std::optional<std::string> text;
  std::optional<std::string> details;
  std::optional<std::string> subtype;

  bool operator==(const AccountNoticeWire&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = AccountNoticeWire;
    return json::record<R>("AccountNoticeWire",
                           json::array_at_least(3),
                           json::field("after_turn", &R::after_turn, json::omit_if_absent),
                           json::field("text", &R::text, json::omit_if_absent),
                           json::field("details", &R::details, json::omit_if_absent),
                           json::field("subtype", &R::subtype, json::omit_if_absent));
  }
};

// A prompt the machine could not deliver, with why and what to do.
struct UndeliveredWire {
  std::optional<std::uint64_t> after_turn;
  std::optional<std::string> content;
  std::optional<std::string> reason;
  std::optional<std::string> remedy;

  bool operator==(const UndeliveredWire&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = UndeliveredWire;
    return json::record<R>("UndeliveredWire",
                           json::array_with_all_fields,
                           json::field("after_turn", &R::after_turn, json::omit_if_absent),
                           json::field("content", &R::content, json::omit_if_absent),
                           json::field("reason", &R::reason, json::omit_if_absent),
                           json::field("remedy", &R::remedy, json::omit_if_absent));
  }
};

// The transcript answer as the chat view reads it: fifteen keys, each
// optional; every other key of the answer is skipped.
struct WindowWire {
  std::optional<std::string> status;
  std::optional<bool> working;
  std::optional<std::uint64_t> turn_count;
  std::optional<std::uint64_t> window_start;
  std::optional<std::uint64_t> window_end;
  std::optional<std::uint64_t> page;
  std::optional<std::uint64_t> transcript_total;
  std::optional<bool> replayable;
  std::optional<std::vector<TurnWire>> turns;
  std::optional<std::vector<PromptWire>> pending;
  std::optional<std::vector<HeldWire>> held;
  std::optional<std::vector<AccountNoticeWire>> account_notices;
  std::optional<std::vector<UndeliveredWire>> undelivered;
  std::optional<std::uint64_t> live_turn;
  std::optional<tessaline_ui_contract::ops::sessions::GoalFact> goal;

  bool operator==(const WindowWire&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = WindowWire;
    return json::record<R>("WindowWire",
                           json::no_array,
                           json::field("status", &R::status, json::omit_if_absent),
                           json::field("working", &R::working, json::omit_if_absent),
                           json::field("turn_count", &R::turn_count, json::omit_if_absent),
                           json::field("window_start", &R::window_start, json::omit_if_absent),
                           json::field("window_end", &R::window_end, json::omit_if_absent),
                           json::field("page", &R::page, json::omit_if_absent),
                           json::field("transcript_total", &R::transcript_total, json::omit_if_absent),
                           json::field("replayable", &R::replayable, json::omit_if_absent),
                           json::field("turns", &R::turns, json::omit_if_absent),
                           json::field("pending", &R::pending, json::omit_if_absent),
                           json::field("held", &R::held, json::omit_if_absent),
                           json::field("account_notices", &R::account_notices, json::omit_if_absent),
                           json::field("undelivered", &R::undelivered, json::omit_if_absent),
                           json::field("live_turn", &R::live_turn, json::omit_if_absent),
                           json::field("goal", &R::goal, json::omit_if_absent));
  }
};

// One record of a turn: the number the machine paired with the event, and
// the event's person view.
struct TurnRecord {
  std::uint64_t index = 0;
  json::Value event;

  bool operator==(const TurnRecord&) const = default;
};

// A checked turn. Turns count from 1; turn 0 gathers what stands before the
// first prompt.
struct Turn {
  std::uint64_t number = 0;
  std::vector<TurnRecord> records;  // person views only, in the wire's order
  bool stopped = false;

  bool operator==(const Turn&) const = default;
};

// A prompt waiting to be sent, with the time and offset it was written with.
struct Pending {
  std::string content;
  events::OffsetDateTime at;

  bool operator==(const Pending&) const = default;
};

// A message held back by the machine.
struct Held {
  std::string id;
  std::string content;
  events::OffsetDateTime at;

  bool operator==(const Held&) const = default;
};

// An account notice: `kind` is "codex" for a Codex fallback, else "account".
struct AccountNotice {
  std::optional<std::uint64_t> after_turn;
  std::string text;
  std::string details;
  std::string kind;

  bool operator==(const AccountNotice&) const = default;
};

// A prompt that was not delivered.
struct UndeliveredNotice {
  std::optional<std::uint64_t> after_turn;
  std::string content;
  std::string reason;
  std::string remedy;

  bool operator==(const UndeliveredNotice&) const = default;
};

// A notice placed after the turn `after_turn` names (apart when it names none).
using Notice = std::variant<AccountNotice, UndeliveredNotice>;

// The reduced copy of an event that people are shown, or none when the
// event is not shown to people; the event renderer's person view.
using PersonView = std::optional<json::Value> (*)(const json::Value& event);

// The checked window: every fact the chat page, the turn cards and the copy
// route draw from. Texts are kept byte for byte; numbers are not compared
// with each other.
struct Window {
  std::vector<Turn> turns;
  std::vector<Pending> pending;
  std::vector<Held> held;
  std::vector<Notice> notices;  // account notices first, then undelivered prompts
  rail::Status status = rail::Status::Starting;
  bool working = false;
  std::uint64_t turn_count = 0;
  std::uint64_t window_start = 0;
  std::uint64_t window_end = 0;  // one past the window's last turn
  std::uint64_t page = 0;        // turns per window the machine applied
  std::uint64_t transcript_total = 0;
  bool replayable = false;
  std::optional<std::uint64_t> live_turn;

  bool operator==(const Window&) const = default;

  // Checks the wire record in a fixed order; the first missing or unreadable
  // fact gives `missing_facts()`. Each event goes through `person_view`;
  // pairs without a view are dropped. The goal is not kept.
  static tessaline_ui_contract::Result<Window> from_wire(WindowWire wire, PersonView person_view);
};

// Re-reads a transcript answer as the chat view's wire record: writes it in
// its JSON form and reads that back. Any failure is `missing_facts()`.
tessaline_ui_contract::Result<WindowWire> as_wire(tessaline_ui_contract::ops::sessions::SessionTranscript answer);

// The window read: `sessions/transcript` for the channel with the route's
// `before` and `n`, view "chat"; the answer re-read by `as_wire`. A machine
// failure comes back as it stands.
tessaline_ui_contract::Pending<WindowWire> read_window(const tessaline_ui_contract::UiPort& port, std::string channel,
                                                       std::optional<std::uint64_t> before,
                                                       std::optional<std::uint64_t> n);

}  // namespace tessaline_ui::pages::chat_view
