#pragma once

// The phone API's records of single-session operations: the answers
// `PhoneTranscript`, `PhoneMessageFull`, `PhoneAccepted`, `PhoneSeen` and
// `PhoneAccess` (also the hosted door's access answer), the request bodies
// `PhonePrompt` and `PhoneAnswer`, and `SummaryWindowQuery`, the query by
// which the phone's bundle route knows the session rail's first-window read.
//
// They follow the rules of the other phone records (phone_api.hpp): `v`
// first in every answer, null for an absent optional field unless it is
// left out, strict about required and repeated keys, lenient about unknown
// ones. The request bodies carry no `v`; they are only read. No record
// holds a size limit: the phone routes check sizes before reading.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui_contract/ops/phone_api.hpp"
#include "tessaline_ui_contract/ops/person.hpp"

namespace tessaline_ui_contract::ops::phone {

// One window of a session's transcript as the person sees it.
struct PhoneTranscript {
  std::uint32_t v = PHONE_VERSION;
  std::string channel;
  std::optional<PersonStatus> status;   // see `status_for`
  std::vector<PersonMessage> messages;  // ordered by `order_lines`
  // The index of the window's first event when earlier events exist: the
  // phone's `before` for the window that ends here. Written as null when
  // absent.
  std::optional<std::uint64_t> before;
  // The machine's count of the transcript's events, where the session's
  // event stream goes on. Left out when absent, and absent whenever the
  // request asked for an earlier window.
  std::optional<std::uint64_t> since;

  bool operator==(const PhoneTranscript&) const = default;

  // `before` for a window whose first event has `first_index`: that index
  // when it is above zero, otherwise none.
  static constexpr std::optional<std::uint64_t> before_for(std::optional<std::uint64_t> first_index) {
    if (first_index && *first_index > 0) return first_index;
    return std::nullopt;
  }

  // `status`: "working" while the machine runs a turn, whatever its status
  // word says; otherwise the state that word maps to, none when it maps to
  // nothing.
  static constexpr std::optional<PersonStatus> status_for(bool turn_running,
                                                          std::optional<PersonStatus> of_status_word) {
    if (turn_running) return PersonStatus::working;
    return of_status_word;
  }

  // Orders lines by their transcript index, lines without one first, lines
  // of one index in the order given.
  static void order_lines(std::vector<PersonMessage>& lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const PersonMessage& a, const PersonMessage& b) {
      return a.index < b.index;  // an absent index orders before every index
    });
  }

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneTranscript;
    return json::record<R>("PhoneTranscript",
                           json::array_at_least(4),
                           json::field("v", &R::v),
                           json::field("channel", &R::channel),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("messages", &R::messages),
                           json::field("before", &R::before, json::null_if_absent),
                           json::field("since", &R::since, json::omit_if_absent));
  }
};

// One message found again by its identity, with its whole text.
struct PhoneMessageFull {
  std::uint32_t v = PHONE_VERSION;
  std::string channel;
  PersonMessage message;

  bool operator==(const PhoneMessageFull&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneMessageFull;
    return json::record<R>("PhoneMessageFull",
                           json::array_with_all_fields,
                           json::field("v", &R::v),
                           json::field("channel", &R::channel),
                           json::field("message", &R::message));
  }
};

// The answer to a write the machine took (prompt, stop, answer), sent with
// status 202. A refused write is a `PhoneError` instead, so `accepted` is
// always true.
struct PhoneAccepted {
  std::uint32_t v = PHONE_VERSION;
  bool accepted = true;
  std::optional<std::string> outcome;  // the machine's outcome word, unchanged

  bool operator==(const PhoneAccepted&) const = default;

  static PhoneAccepted of(std::optional<std::string> outcome) {
    return PhoneAccepted{PHONE_VERSION, true, std::move(outcome)};
  }

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneAccepted;
    return json::record<R>("PhoneAccepted",
                           json::array_at_least(2),
                           json::field("v", &R::v),
                           json::field("accepted", &R::accepted),
                           json::field("outcome", &R::outcome, json::null_if_absent));
  }
};

// The answer to marking a session seen: the seen time as the machine gave it.
struct PhoneSeen {
  std::uint32_t v = PHONE_VERSION;
  std::string channel;
  std::optional<std::string> seen_at;

  bool operator==(const PhoneSeen&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneSeen;
    return json::record<R>("PhoneSeen",
                           json::array_at_least(2),
                           json::field("v", &R::v),
                           json::field("channel", &R::channel),
                           json::field("seen_at", &R::seen_at, json::null_if_absent));
  }
};

// The member's access to one machine. Every field is required; an empty
// capability list is a valid one.
struct PhoneAccess {
  std::uint32_t v = PHONE_VERSION;
  std::string machine;                    // UUID form
  std::vector<std::string> capabilities;  // what the member's machine pass grants
  std::string expires_at;                 // RFC 3339

  bool operator==(const PhoneAccess&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneAccess;
    return json::record<R>("PhoneAccess",
                           json::array_with_all_fields,
                           json::field("v", &R::v),
                           json::field("machine", &R::machine),
                           json::field("capabilities", &R::capabilities),
                           json::field("expires_at", &R::expires_at));
  }
};

// The body of sending a prompt, `{"content": string}`. An empty or blank
// text reads; refusing it is the route's check.
struct PhonePrompt {
  std::string content;

  bool operator==(const PhonePrompt&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PhonePrompt;
    return json::record<R>("PhonePrompt", json::array_with_all_fields, json::field("content", &R::content));
  }
};

// What the person decided about a permission request.
enum class PhoneBehavior : std::uint8_t { allow, deny };

constexpr auto json_words(PhoneBehavior) { return std::to_array<std::string_view>({"allow", "deny"}); }

// The body of answering a permission request,
// `{"behavior": "allow"|"deny", "message"?: string}`.
struct PhoneAnswer {
  PhoneBehavior behavior = PhoneBehavior::deny;
  std::optional<std::string> message;  // a note to the agent

  bool operator==(const PhoneAnswer&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneAnswer;
    return json::record<R>("PhoneAnswer",
                           json::array_at_least(1),
                           json::field("behavior", &R::behavior),
                           json::field("message", &R::message, json::omit_if_absent));
  }
};

// The query of a session-summary read inside a page bundle, read from its
// URL query text (form-decoded before keys are matched). A query that does
// not read is simply no first-window read.
struct SummaryWindowQuery {
  std::string window;               // which window of the list: "first" for the rail's first
  std::optional<std::string> sel;   // the session the page has selected
  std::optional<std::string> open;  // the open rail groups, comma-separated

  bool operator==(const SummaryWindowQuery&) const = default;

  bool first_window() const { return window == "first"; }

  // `open` split at its commas; empty pieces are dropped.
  std::vector<std::string> open_groups() const;

  template <class = void>
  static constexpr auto json_record() {
    using R = SummaryWindowQuery;
    return json::record<R>("SummaryWindowQuery",
                           json::array_at_least(1),
                           json::field("window", &R::window),
                           json::field("sel", &R::sel, json::omit_if_absent),
                           json::field("open", &R::open, json::omit_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::phone

// Compiled once, in phone_session_ops.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneTranscript);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneMessageFull);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneAccepted);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneSeen);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneAccess);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhonePrompt);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneAnswer);
