#pragma once

// Session rows and the session lists and lifecycle answers that carry them:
// `SessionRow`, `SessionListRequest` (the query of "sessions/rail" and
// "sessions/registry"), `SessionRows` (their answer), `SessionTarget` (one
// session by its channel: the body of the simple writes and the query of the
// session reads) and `SessionAction` (the answer of every lifecycle write).
//
// Rows carry every word and time as the machine sent it; nothing here checks
// a status word, an RFC 3339 time, a length or a range, and lists keep the
// machine's order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"

namespace tessaline_ui_contract::ops::sessions {

// One session of a machine as an entry of a list. Only `id` and `channel`
// are required. The first twenty keys are always written (null when absent);
// the last six are left out when absent.
struct SessionRow {
  std::string id;       // the machine's own identifier of the session
  std::string channel;  // the name every other session operation uses
  std::optional<std::string> status;
  std::optional<std::string> project_dir;
  std::optional<std::string> worktree_path;
  std::optional<std::string> model;
  std::optional<std::string> account;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  // An empty list means no tags; absent means the machine sent none.
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> pinned_at;
  std::optional<std::string> parent_channel;
  std::optional<std::int32_t> fork_turn;
  std::optional<std::string> last_reply_at;
  std::optional<std::string> last_prompted_at;
  std::optional<std::int64_t> last_context_tokens;
  std::optional<slice::BackgroundWork> background;
  std::optional<bool> needs_you;
  std::optional<std::string> activity_at;
  std::optional<std::string> activity_preview;
  std::optional<std::string> worktree_branch;
  std::optional<bool> archived;
  std::optional<std::string> seat;
  std::optional<std::string> team;
  std::optional<std::string> topology_id;
  std::optional<std::string> provider_account;

  bool operator==(const SessionRow&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionRow;
    return json::record<R>("SessionRow",
                           json::array_at_least(2),
                           json::field("id", &R::id),
                           json::field("channel", &R::channel),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("project_dir", &R::project_dir, json::null_if_absent),
                           json::field("worktree_path", &R::worktree_path, json::null_if_absent),
                           json::field("model", &R::model, json::null_if_absent),
                           json::field("account", &R::account, json::null_if_absent),
                           json::field("created_at", &R::created_at, json::null_if_absent),
                           json::field("updated_at", &R::updated_at, json::null_if_absent),
                           json::field("tags", &R::tags, json::null_if_absent),
                           json::field("pinned_at", &R::pinned_at, json::null_if_absent),
                           json::field("parent_channel", &R::parent_channel, json::null_if_absent),
                           json::field("fork_turn", &R::fork_turn, json::null_if_absent),
                           json::field("last_reply_at", &R::last_reply_at, json::null_if_absent),
                           json::field("last_prompted_at", &R::last_prompted_at, json::null_if_absent),
                           json::field("last_context_tokens", &R::last_context_tokens, json::null_if_absent),
                           json::field("background", &R::background, json::null_if_absent),
                           json::field("needs_you", &R::needs_you, json::null_if_absent),
                           json::field("activity_at", &R::activity_at, json::null_if_absent),
                           json::field("activity_preview", &R::activity_preview, json::null_if_absent),
                           json::field("worktree_branch", &R::worktree_branch, json::omit_if_absent),
                           json::field("archived", &R::archived, json::omit_if_absent),
                           json::field("seat", &R::seat, json::omit_if_absent),
                           json::field("team", &R::team, json::omit_if_absent),
                           json::field("topology_id", &R::topology_id, json::omit_if_absent),
                           json::field("provider_account", &R::provider_account, json::omit_if_absent));
  }
};

// The query of "sessions/rail" and "sessions/registry". Every key is
// optional and no default or bound is set here: the machine applies its own.
//
// As a query, absent keys write no pair. As a JSON value (a page bundle's
// read), "offset", "limit", "tag" and "q" are always present, null when
// absent, and "include_archived" only when set.
struct SessionListRequest {
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> tag;
  std::optional<std::string> q;
  std::optional<bool> include_archived;

  bool operator==(const SessionListRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionListRequest;
    return json::record<R>("SessionListRequest",
                           json::array_any_length,
                           json::field("offset", &R::offset, json::null_if_absent),
                           json::field("limit", &R::limit, json::null_if_absent),
                           json::field("tag", &R::tag, json::null_if_absent),
                           json::field("q", &R::q, json::null_if_absent),
                           json::field("include_archived", &R::include_archived, json::omit_if_absent));
  }
};

// One page of a machine's session list. Every key is written, null when absent;
// an empty "sessions" array is an empty page, not an absent one.
struct SessionRows {
  std::optional<std::vector<SessionRow>> sessions;
  std::optional<std::uint64_t> total;
  // The offset of the next page; absent on the last page.
  std::optional<std::uint64_t> next_offset;
  std::optional<std::uint64_t> activity_bytes_read;

  bool operator==(const SessionRows&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionRows;
    return json::record<R>("SessionRows",
                           json::array_any_length,
                           json::field("sessions", &R::sessions, json::null_if_absent),
                           json::field("total", &R::total, json::null_if_absent),
                           json::field("next_offset", &R::next_offset, json::null_if_absent),
                           json::field("activity_bytes_read", &R::activity_bytes_read, json::null_if_absent));
  }
};

// One session named by its channel. The channel is not checked: an empty or
// blank text reaches the port, and the machine decides.
struct SessionTarget {
  std::string channel;

  bool operator==(const SessionTarget&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionTarget;
    return json::record<R>("SessionTarget", json::array_with_all_fields, json::field("channel", &R::channel));
  }
};

// The answer of a lifecycle write: the session's channel, its row after the
// action when the machine sends it, and the machine's word for what happened
// (for a composer send: "sent", "held", "woken" or "queued"; the record
// carries any word). Every key is written, null when absent.
struct SessionAction {
  std::string channel;
  std::optional<SessionRow> session;
  std::optional<std::string> outcome;

  bool operator==(const SessionAction&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionAction;
    return json::record<R>("SessionAction",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("session", &R::session, json::null_if_absent),
                           json::field("outcome", &R::outcome, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::sessions

// Compiled once, in sessions_rows.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionRow);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionListRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionRows);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionTarget);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionAction);
