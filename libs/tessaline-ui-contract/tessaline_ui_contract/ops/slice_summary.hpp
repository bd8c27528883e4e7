#pragma once

// Sessions summary: the answer of "sessions.summary", the list beside every
// session page. Times are RFC 3339 text carried unchecked; clocks and
// lifetimes are whole seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace tessaline_ui_contract::ops::slice {

// A session's running background work. Also the `background` of the
// machine's full session row.
struct BackgroundWork {
  std::optional<std::uint32_t> agents;
  std::optional<std::uint32_t> tasks;

  bool operator==(const BackgroundWork&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = BackgroundWork;
    return json::record<R>("BackgroundWork",
                           json::array_any_length,
                           json::field("agents", &R::agents, json::null_if_absent),
                           json::field("tasks", &R::tasks, json::null_if_absent));
  }
};

// The counts of a list cut down to its first window: how many rows stand
// only as stubs, and how many asleep and closed families they form.
struct SummaryWindow {
  std::optional<std::uint64_t> sessions;
  std::optional<std::uint64_t> asleep;
  std::optional<std::uint64_t> closed;

  bool operator==(const SummaryWindow&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SummaryWindow;
    return json::record<R>("SummaryWindow",
                           json::array_any_length,
                           json::field("sessions", &R::sessions, json::null_if_absent),
                           json::field("asleep", &R::asleep, json::null_if_absent),
                           json::field("closed", &R::closed, json::null_if_absent));
  }
};

// One session of the summary list. `source` is absent for a row as the
// machine sent it, "machine" for a row made from a kept machine-session
// object and "window_stub" for a row the rail reduced to a stub.
// `needs_you`, `attention`, `ask` and `ask_kind` are the facts the attention
// rules class a session by.
struct SessionSummary {
  std::string id;
  std::string channel;
  std::optional<std::string> source;
  std::optional<std::string> status;
  std::optional<std::string> project_dir;
  std::optional<std::string> model;
  std::optional<std::string> updated_at;
  std::optional<std::string> account;
  std::optional<std::string> last_reply_at;
  std::optional<std::int64_t> last_context_tokens;
  std::optional<std::string> last_prompted_at;
  std::optional<std::string> pinned_at;
  std::optional<std::vector<std::string>> tags;
  std::optional<BackgroundWork> background;
  std::optional<bool> needs_you;
  std::optional<std::string> activity_at;
  std::optional<std::string> activity_preview;
  std::optional<bool> scheduled;
  std::optional<std::string> parent_id;
  std::optional<std::string> attention;
  std::optional<std::string> turn_ended_at;
  std::optional<std::string> ask;
  std::optional<std::string> ask_kind;
  std::optional<std::string> provider_account;

  bool operator==(const SessionSummary&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionSummary;
    return json::record<R>("SessionSummary",
                           json::array_at_least(2),
                           json::field("id", &R::id),
                           json::field("channel", &R::channel),
                           json::field("source", &R::source, json::omit_if_absent),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("project_dir", &R::project_dir, json::null_if_absent),
                           json::field("model", &R::model, json::null_if_absent),
                           json::field("updated_at", &R::updated_at, json::null_if_absent),
                           json::field("account", &R::account, json::null_if_absent),
                           json::field("last_reply_at", &R::last_reply_at, json::null_if_absent),
                           json::field("last_context_tokens", &R::last_context_tokens, json::null_if_absent),
                           json::field("last_prompted_at", &R::last_prompted_at, json::null_if_absent),
                           json::field("pinned_at", &R::pinned_at, json::null_if_absent),
                           json::field("tags", &R::tags, json::null_if_absent),
                           json::field("background", &R::background, json::null_if_absent),
                           json::field("needs_you", &R::needs_you, json::null_if_absent),
                           json::field("activity_at", &R::activity_at, json::null_if_absent),
                           json::field("activity_preview", &R::activity_preview, json::null_if_absent),
                           json::field("scheduled", &R::scheduled, json::null_if_absent),
                           json::field("parent_id", &R::parent_id, json::null_if_absent),
                           json::field("attention", &R::attention, json::omit_if_absent),
                           json::field("turn_ended_at", &R::turn_ended_at, json::omit_if_absent),
                           json::field("ask", &R::ask, json::omit_if_absent),
                           json::field("ask_kind", &R::ask_kind, json::omit_if_absent),
                           json::field("provider_account", &R::provider_account, json::omit_if_absent));
  }
};

// The answer of "sessions.summary": the rows, the machine's clock, the
// memory-cache lifetime and warning lead, the list's fingerprint and the
// counts of a shortened list. Every field may be absent; the rail judges
// what it needs.
struct SessionsSummary {
  std::optional<std::vector<SessionSummary>> sessions;
  std::optional<std::int64_t> now;
  std::optional<std::int64_t> cache_ttl_secs;
  std::optional<std::int64_t> cache_alert_lead_secs;
  std::optional<std::string> print;
  std::optional<SummaryWindow> window;

  bool operator==(const SessionsSummary&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionsSummary;
    return json::record<R>("SessionsSummary",
                           json::array_any_length,
                           json::field("sessions", &R::sessions, json::null_if_absent),
                           json::field("now", &R::now, json::null_if_absent),
                           json::field("cache_ttl_secs", &R::cache_ttl_secs, json::null_if_absent),
                           json::field("cache_alert_lead_secs", &R::cache_alert_lead_secs, json::null_if_absent),
                           json::field("print", &R::print, json::omit_if_absent),
                           json::field("window", &R::window, json::omit_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::slice

// Compiled once, in slice_summary.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::BackgroundWork);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::SummaryWindow);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::SessionSummary);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::SessionsSummary);
