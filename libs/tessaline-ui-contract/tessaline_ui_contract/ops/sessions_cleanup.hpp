#pragma once

// Records of the operations that work on many sessions at once: discovery
// ("sessions/discover": `SessionDiscovery` of `DiscoveredRow`) and bulk
// cleanup ("sessions/cleanup": `SessionCleanupRequest` answered by
// `SessionCleanup` with its `CleanupSkip` rows).
//
// Words ("kind", "status", "state", the action and the skip reasons) travel
// as free text; no list is sorted, filtered or capped here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace tessaline_ui_contract::ops::sessions {

// One agent session found on a machine, possibly started outside this system.
// Every key is written, null when absent.
struct DiscoveredRow {
  std::string session_id;  // the agent program's own identifier of the session
  std::optional<std::string> session_name;
  std::optional<std::string> project_path;
  std::optional<std::string> last_modified;
  std::optional<bool> managed;  // already runs under this system
  std::optional<bool> live;     // the agent program still has it open
  std::optional<std::uint32_t> pid;
  std::optional<std::string> kind;
  std::optional<std::string> status;
  std::optional<std::string> state;

  bool operator==(const DiscoveredRow&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = DiscoveredRow;
    return json::record<R>("DiscoveredRow",
                           json::array_at_least(1),
                           json::field("session_id", &R::session_id),
                           json::field("session_name", &R::session_name, json::null_if_absent),
                           json::field("project_path", &R::project_path, json::null_if_absent),
                           json::field("last_modified", &R::last_modified, json::null_if_absent),
                           json::field("managed", &R::managed, json::null_if_absent),
                           json::field("live", &R::live, json::null_if_absent),
                           json::field("pid", &R::pid, json::null_if_absent),
                           json::field("kind", &R::kind, json::null_if_absent),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("state", &R::state, json::null_if_absent));
  }
};

// The answer of "sessions/discover". A "dropped" of 0 is a count of none; an
// absent one is no count.
struct SessionDiscovery {
  std::optional<std::vector<DiscoveredRow>> sessions;
  std::optional<std::uint64_t> dropped;  // older sessions the machine left out

  bool operator==(const SessionDiscovery&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionDiscovery;
    return json::record<R>("SessionDiscovery",
                           json::array_any_length,
                           json::field("sessions", &R::sessions, json::null_if_absent),
                           json::field("dropped", &R::dropped, json::null_if_absent));
  }
};

// The body of "sessions/cleanup": the channels to act on and what to do
// ("archive", "restore" or "delete"; any text is carried). No limit on the
// number of channels is set here.
struct SessionCleanupRequest {
  std::vector<std::string> channels;
  std::string action;

  bool operator==(const SessionCleanupRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionCleanupRequest;
    return json::record<R>("SessionCleanupRequest",
                           json::array_with_all_fields,
                           json::field("channels", &R::channels),
                           json::field("action", &R::action));
  }
};

// One session the cleanup left alone. "reason" is written as null when
// absent; "detail" (the machine's explanation, used with "failed") is left out.
struct CleanupSkip {
  std::string channel;
  std::optional<std::string> reason;
  std::optional<std::string> detail;

  bool operator==(const CleanupSkip&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = CleanupSkip;
    return json::record<R>("CleanupSkip",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("reason", &R::reason, json::null_if_absent),
                           json::field("detail", &R::detail, json::omit_if_absent));
  }
};

// The answer of "sessions/cleanup": the channels done and those skipped. A
// requested channel in neither list has no reported result.
struct SessionCleanup {
  std::optional<std::vector<std::string>> done;
  std::optional<std::vector<CleanupSkip>> skipped;

  bool operator==(const SessionCleanup&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionCleanup;
    return json::record<R>("SessionCleanup",
                           json::array_any_length,
                           json::field("done", &R::done, json::null_if_absent),
                           json::field("skipped", &R::skipped, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::sessions

// Compiled once, in sessions_cleanup.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::DiscoveredRow);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionDiscovery);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionCleanupRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::CleanupSkip);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionCleanup);
