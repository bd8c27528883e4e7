#pragma once

// The session and machine objects kept in an object store, so that pages can
// still show a machine's sessions when the machine cannot be reached.
//
// - `KeptSession`: the kept state of one session. It never stands alone: its
//   keys sit beside its owner's keys in one JSON object (a flattened part).
// - `MachineObject`, `MachineSessionObject`: what a machine writes about
//   itself and about each of its sessions. This side only reads them.
//
// All of them are read from held JSON values (objects out of the store); the
// same rules hold for text. Times are RFC 3339 text carried unchecked.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"

namespace tessaline_ui_contract::session_object {

// What a session has cost so far.
struct KeptCost {
  std::optional<double> total_usd;
  std::optional<std::uint64_t> turn_count;

  // Compares what the stored form keeps. A total that is not finite (NaN or
  // an infinity) is written as null and reads back absent, so it equals an
  // absent total and any other non-finite one; finite totals compare as
  // numbers (0 equals -0).
  friend bool operator==(const KeptCost& a, const KeptCost& b);

  template <class = void>
  static constexpr auto json_record() {
    using R = KeptCost;
    return json::record<R>("KeptCost",
                           json::array_with_all_fields,
                           json::field("total_usd", &R::total_usd, json::null_if_absent),
                           json::field("turn_count", &R::turn_count, json::null_if_absent));
  }
};

// How much of the model's context a session uses, in tokens.
struct KeptContext {
  std::optional<std::int64_t> used;
  std::optional<std::int64_t> window;

  bool operator==(const KeptContext&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = KeptContext;
    return json::record<R>("KeptContext",
                           json::array_with_all_fields,
                           json::field("used", &R::used, json::null_if_absent),
                           json::field("window", &R::window, json::null_if_absent));
  }
};

// One kept turn of the conversation: "user" or "assistant", what was said,
// and when.
struct KeptTurn {
  std::string role;
  std::string text;
  std::optional<std::string> at;

  bool operator==(const KeptTurn&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = KeptTurn;
    return json::record<R>("KeptTurn",
                           json::array_with_all_fields,
                           json::field("role", &R::role),
                           json::field("text", &R::text),
                           json::field("at", &R::at, json::null_if_absent));
  }
};

// The kept state of one session. Declared as a record so that owners can
// flatten it (`json::flatten(&Owner::kept)`); it has no array form.
struct KeptSession {
  std::string channel;
  std::optional<std::string> status;
  KeptCost cost;
  KeptContext context;
  std::optional<std::uint64_t> pending_approvals;
  std::optional<bool> needs_you;
  std::optional<std::string> last_reply_at;
  std::optional<std::string> activity_at;
  std::string seen_at;                              // when this state was observed
  std::string class_;                               // the writer's class word (JSON key "class")
  std::optional<std::vector<KeptTurn>> transcript;  // empty and absent differ

  // Field by field in declaration order, stopping at the first difference,
  // the transcript turn by turn. The write-behind store rewrites a stored
  // state only when it differs from the wanted one, so the cost compares as
  // stored (see KeptCost): a NaN total equals itself instead of making every
  // comparison differ and every sighting a rewrite.
  bool operator==(const KeptSession&) const = default;

  // Inserts the eleven keys into an owner's object value, replacing keys of
  // the same name; a null owner becomes an object, any other kind of value
  // is left as it is. The object keeps its keys in byte order.
  void write_into(json::Value& owner) const;

  template <class = void>
  static constexpr auto json_record() {
    using R = KeptSession;
    return json::record<R>("KeptSession",
                           json::no_array,
                           json::field("channel", &R::channel),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("cost", &R::cost),
                           json::field("context", &R::context),
                           json::field("pending_approvals", &R::pending_approvals, json::null_if_absent),
                           json::field("needs_you", &R::needs_you, json::null_if_absent),
                           json::field("last_reply_at", &R::last_reply_at, json::null_if_absent),
                           json::field("activity_at", &R::activity_at, json::null_if_absent),
                           json::field("seen_at", &R::seen_at),
                           json::field("class", &R::class_),
                           json::field("transcript", &R::transcript, json::null_if_absent));
  }
};

// What a machine keeps about itself: format version (1 is the one in use),
// writer ("machine"), its identifier, its last sweep and sighting, and the
// inventory of its session objects.
struct MachineObject {
  std::uint8_t v = 0;
  std::string source;
  json::Uuid machine{};
  std::string swept_at;
  std::string seen_at;
  std::optional<std::map<std::string, std::string>> inventory;
  std::optional<bool> inventory_complete;  // absent counts as complete

  bool operator==(const MachineObject&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = MachineObject;
    return json::record<R>("MachineObject",
                           json::array_at_least(6),
                           json::field("v", &R::v),
                           json::field("source", &R::source),
                           json::field("machine", &R::machine),
                           json::field("swept_at", &R::swept_at),
                           json::field("seen_at", &R::seen_at),
                           json::field("inventory", &R::inventory, json::null_if_absent),
                           json::field("inventory_complete", &R::inventory_complete, json::null_if_absent));
  }
};

// A session's background work as a machine keeps it.
struct MachineBackground {
  std::uint32_t agents = 0;
  std::uint32_t tasks = 0;

  bool operator==(const MachineBackground&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = MachineBackground;
    return json::record<R>("MachineBackground",
                           json::array_with_all_fields,
                           json::field("agents", &R::agents),
                           json::field("tasks", &R::tasks));
  }
};

// What a machine keeps about one of its sessions: its own facts and, at the
// same level of the JSON object, the keys of the session's `KeptSession`.
struct MachineSessionObject {
  std::uint8_t v = 0;
  std::string source;
  json::Uuid machine{};
  std::string session;
  std::vector<json::Uuid> readers;  // who may read the object
  std::string stamp;
  std::optional<std::string> pinned_at;
  bool archived = false;
  std::optional<std::string> turn_ended_at;
  MachineBackground background;
  KeptSession kept;

  bool operator==(const MachineSessionObject&) const = default;

  // The session-list row this object stands for while the machine is silent
  // (`source` "machine"). Cannot fail.
  ops::slice::SessionSummary summary() const;

  template <class = void>
  static constexpr auto json_record() {
    using R = MachineSessionObject;
    return json::record<R>("MachineSessionObject",
                           json::no_array,
                           json::field("v", &R::v),
                           json::field("source", &R::source),
                           json::field("machine", &R::machine),
                           json::field("session", &R::session),
                           json::field("readers", &R::readers),
                           json::field("stamp", &R::stamp),
                           json::field("pinned_at", &R::pinned_at, json::null_if_absent),
                           json::field("archived", &R::archived),
                           json::field("turn_ended_at", &R::turn_ended_at, json::null_if_absent),
                           json::field("background", &R::background),
                           json::flatten(&R::kept));
  }
};

}  // namespace tessaline_ui_contract::session_object

// Compiled once, in session_object.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::session_object::KeptCost);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::session_object::KeptContext);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::session_object::KeptTurn);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::session_object::KeptSession);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::session_object::MachineObject);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::session_object::MachineBackground);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::session_object::MachineSessionObject);
