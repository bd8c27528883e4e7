#pragma once

// The phone API's records of machines and session lists: `PhoneMachines`,
// `PhoneCapabilities` with its `PhoneFeatures`, `PhoneSessions` with its
// `PhoneSession` rows (also the hosted door's session-list answer),
// `PhoneSessionsChanged` and `PhoneApprovals`.
//
// Every answer begins with `v`: written as 1, required on reading, any
// unsigned 32-bit value accepted. Absent optional fields are written as null
// unless a field says it is left out; missing and null read alike as absent.
// Unknown keys are skipped, a repeated key fails. Times and machine
// identities are carried as the texts they are; nothing here parses them.
//
// The small functions beside the records are the rules by which the phone
// routes fill them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaline_ui_contract/attention.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui_contract/ops/person.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"

namespace tessaline_ui_contract::ops::phone {

// The version every phone answer is written with.
inline constexpr std::uint32_t PHONE_VERSION = 1;

// ---------------------------------------------------------------------------
// Machines

// One machine the member may see.
struct PhoneMachine {
  std::string id;                           // the machine's identity, UUID form
  std::optional<std::string> name;          // as the registry gives it, masked
  bool online = false;                      // see `heartbeat_online`
  std::optional<std::string> last_seen_at;  // the last heartbeat, RFC 3339
  bool can_open = true;                     // true when the registry does not say

  bool operator==(const PhoneMachine&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneMachine;
    return json::record<R>("PhoneMachine",
                           json::array_at_least(5),
                           json::field("id", &R::id),
                           json::field("name", &R::name, json::null_if_absent),
                           json::field("online", &R::online),
                           json::field("last_seen_at", &R::last_seen_at, json::null_if_absent),
                           json::field("can_open", &R::can_open));
  }
};

// The answer of the machine list, in the registry's order.
struct PhoneMachines {
  std::uint32_t v = PHONE_VERSION;
  std::vector<PhoneMachine> machines;

  bool operator==(const PhoneMachines&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneMachines;
    return json::record<R>(
        "PhoneMachines", json::array_with_all_fields, json::field("v", &R::v), json::field("machines", &R::machines));
  }
};

// How long after its last heartbeat a machine still counts as online:
// fewer than 121 whole seconds.
inline constexpr std::chrono::seconds HEARTBEAT_FRESH{121};

// Whether a machine whose last heartbeat was `last` is online at `now`:
// less than 121 seconds have passed (120.9 is online, 121 is not); a
// heartbeat dated in the future counts as online; no heartbeat is offline.
bool heartbeat_online(std::optional<std::chrono::system_clock::time_point> last,
                      std::chrono::system_clock::time_point now);

// ---------------------------------------------------------------------------
// Capabilities

// One flag per phone feature, each true when the machine speaks contract 1
// and offers the operation the feature rests on. All ten are written; on
// reading the first nine are required and `seen` is false when missing.
struct PhoneFeatures {
  bool sessions = false;    // "sessions.summary"
  bool transcript = false;  // "sessions/transcript"
  bool message = false;     // "sessions/event_full"
  bool events = false;      // "live/page_events"
  bool prompt = false;      // "live/prompt"
  bool stop = false;        // "live/interrupt"
  bool approvals = false;   // "live/permissions"
  bool answer = false;      // "live/answer"
  bool watch = false;       // "sessions/watch"
  bool seen = false;        // "sessions/seen"

  bool operator==(const PhoneFeatures&) const = default;

  // The flags of a machine's capabilities: all false unless it reports
  // contract major 1 and lists operations.
  static PhoneFeatures of(const slice::Capabilities& capabilities);

  // Whether the machine lacks a feature the phone cannot do without: any
  // of `sessions`, `transcript`, `events` and `prompt`.
  bool needs_update() const { return !(sessions && transcript && events && prompt); }

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneFeatures;
    return json::record<R>("PhoneFeatures",
                           json::array_at_least(9),
                           json::field("sessions", &R::sessions),
                           json::field("transcript", &R::transcript),
                           json::field("message", &R::message),
                           json::field("events", &R::events),
                           json::field("prompt", &R::prompt),
                           json::field("stop", &R::stop),
                           json::field("approvals", &R::approvals),
                           json::field("answer", &R::answer),
                           json::field("watch", &R::watch),
                           json::field("seen", &R::seen, json::defaulted));
  }
};

// The sentence a phone shows while a machine needs an update.
inline constexpr std::string_view NEEDS_UPDATE_HUMAN =
    "This machine needs a Tessaline update before the app can show its sessions. Update Tessaline on the "
    "machine, then try again.";

// What one machine offers to the phone.
struct PhoneCapabilities {
  std::uint32_t v = PHONE_VERSION;
  std::string machine;                 // the machine's identity, UUID form
  std::optional<std::string> version;  // the daemon version of its handshake
  PhoneFeatures features;
  bool needs_update = false;         // `features.needs_update()`
  std::optional<std::string> human;  // NEEDS_UPDATE_HUMAN while needs_update

  bool operator==(const PhoneCapabilities&) const = default;

  // The answer for a machine from its capabilities handshake.
  static PhoneCapabilities of(std::string machine, const slice::Capabilities& capabilities);

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneCapabilities;
    return json::record<R>("PhoneCapabilities",
                           json::array_at_least(5),
                           json::field("v", &R::v),
                           json::field("machine", &R::machine),
                           json::field("version", &R::version, json::null_if_absent),
                           json::field("features", &R::features),
                           json::field("needs_update", &R::needs_update),
                           json::field("human", &R::human, json::null_if_absent));
  }
};

// ---------------------------------------------------------------------------
// Session lists

// One row of a machine's session list. Only `channel` is required. `reason`
// and `rank` are left out when absent (they are present only while the
// session waits); every other optional field is written as null.
struct PhoneSession {
  std::string channel;
  std::optional<PersonStatus> status;
  std::optional<std::string> model;
  std::optional<std::string> last_reply_at;
  bool needs_you = false;  // the session is in one of the five waiting classes
  std::optional<attention::NeedsReason> reason;
  std::optional<std::uint8_t> rank;  // smaller first: see `attention_rank`
  std::optional<std::string> waiting_since;
  bool unread = false;  // news that is no reason to wait; false while needs_you

  bool operator==(const PhoneSession&) const = default;

  // Sets `needs_you`, `reason`, `rank` and `unread` from the session's
  // attention class and the agent's ask (which ranks a weighty decision
  // first among decisions). `waiting_since` is the caller's.
  void set_standing(attention::Standing standing, std::optional<std::string_view> ask);

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneSession;
    return json::record<R>("PhoneSession",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("model", &R::model, json::null_if_absent),
                           json::field("last_reply_at", &R::last_reply_at, json::null_if_absent),
                           json::field("needs_you", &R::needs_you, json::defaulted),
                           json::field("reason", &R::reason, json::omit_if_absent),
                           json::field("rank", &R::rank, json::omit_if_absent),
                           json::field("waiting_since", &R::waiting_since, json::null_if_absent),
                           json::field("unread", &R::unread, json::defaulted));
  }
};

// One page of a machine's session list: the phone API's answer and the
// hosted door's, in one format.
struct PhoneSessions {
  std::uint32_t v = PHONE_VERSION;
  std::vector<PhoneSession> sessions;
  // Where the next page begins; see `next_page_offset`.
  std::optional<std::uint64_t> next_offset;
  // How many rows the whole list holds; the phone API always gives it.
  std::optional<std::uint64_t> total;

  bool operator==(const PhoneSessions&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneSessions;
    return json::record<R>("PhoneSessions",
                           json::array_at_least(2),
                           json::field("v", &R::v),
                           json::field("sessions", &R::sessions),
                           json::field("next_offset", &R::next_offset, json::null_if_absent),
                           json::field("total", &R::total, json::null_if_absent));
  }
};

// The offset of the page after one of `rows` rows at `offset` in a list of
// `total`: present only when the page has rows and more rows follow.
constexpr std::optional<std::uint64_t> next_page_offset(std::uint64_t offset, std::uint64_t rows, std::uint64_t total) {
  if (rows == 0 || offset >= total || rows >= total - offset) return std::nullopt;
  return offset + rows;
}

// The word every change event carries.
inline constexpr std::string_view SESSIONS_CHANGED = "sessions_changed";

// One event of the session-list change stream: the list's fingerprint after
// the change, copied from the rail's change event.
struct PhoneSessionsChanged {
  std::uint32_t v = PHONE_VERSION;
  std::string kind{SESSIONS_CHANGED};
  std::string print;

  bool operator==(const PhoneSessionsChanged&) const = default;

  static PhoneSessionsChanged of(std::string print) {
    return PhoneSessionsChanged{PHONE_VERSION, std::string(SESSIONS_CHANGED), std::move(print)};
  }

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneSessionsChanged;
    return json::record<R>("PhoneSessionsChanged",
                           json::array_with_all_fields,
                           json::field("v", &R::v),
                           json::field("kind", &R::kind),
                           json::field("print", &R::print));
  }
};

// ---------------------------------------------------------------------------
// Approvals

// One waiting permission request as the machine reports it. Every optional
// field is written as null when absent; `input` passes any JSON value
// through as it came (a null input reads as absent).
struct PhoneApproval {
  std::string request_id;
  std::optional<std::string> tool;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<json::Value> input;
  std::optional<std::string> created_at;

  bool operator==(const PhoneApproval&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneApproval;
    return json::record<R>("PhoneApproval",
                           json::array_at_least(1),
                           json::field("request_id", &R::request_id),
                           json::field("tool", &R::tool, json::null_if_absent),
                           json::field("display_name", &R::display_name, json::null_if_absent),
                           json::field("description", &R::description, json::null_if_absent),
                           json::field("input", &R::input, json::null_if_absent),
                           json::field("created_at", &R::created_at, json::null_if_absent));
  }
};

// The permission requests that wait in one session, and whether this member
// may answer them from the phone.
struct PhoneApprovals {
  std::uint32_t v = PHONE_VERSION;
  std::string channel;
  bool can_answer = false;
  std::vector<PhoneApproval> approvals;

  bool operator==(const PhoneApprovals&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PhoneApprovals;
    return json::record<R>("PhoneApprovals",
                           json::array_with_all_fields,
                           json::field("v", &R::v),
                           json::field("channel", &R::channel),
                           json::field("can_answer", &R::can_answer),
                           json::field("approvals", &R::approvals));
  }
};

}  // namespace tessaline_ui_contract::ops::phone

// Compiled once, in phone_api.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneMachine);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneMachines);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneFeatures);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneCapabilities);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneSession);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneSessions);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneSessionsChanged);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneApproval);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PhoneApprovals);
