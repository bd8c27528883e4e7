#pragma once

// The head of a session's page, the answer of "sessions/head": the session's
// row, its fork facts, its family, its open permission requests, its cost and
// context window, and where it went if it was renamed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui_contract/ops/shared_facts.hpp"
#include "tessaline_ui_contract/ops/sessions_facts.hpp"
#include "tessaline_ui_contract/ops/sessions_rows.hpp"

namespace tessaline_ui_contract::ops::sessions {

// Only `channel` is required. "parent_id", "resumable" and "can_answer" are
// left out when absent; every other absent value is written as null. Nested
// records are read by their own rules, and one they refuse refuses the head.
struct SessionHead {
  std::string channel;
  std::optional<SessionRow> session;
  std::optional<ForkRead> fork;
  std::optional<std::string> renamed_to;  // the channel the session now goes by
  std::optional<std::vector<SessionRow>> family;
  std::optional<std::string> parent_id;
  std::optional<bool> resumable;
  std::optional<std::vector<live::PermissionFact>> permissions;
  std::optional<bool> can_answer;
  std::optional<std::int32_t> utc_offset_seconds;
  std::optional<live::LiveCost> cost;
  std::optional<live::LiveContext> context;

  bool operator==(const SessionHead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionHead;
    return json::record<R>("SessionHead",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("session", &R::session, json::null_if_absent),
                           json::field("fork", &R::fork, json::null_if_absent),
                           json::field("renamed_to", &R::renamed_to, json::null_if_absent),
                           json::field("family", &R::family, json::null_if_absent),
                           json::field("parent_id", &R::parent_id, json::omit_if_absent),
                           json::field("resumable", &R::resumable, json::omit_if_absent),
                           json::field("permissions", &R::permissions, json::null_if_absent),
                           json::field("can_answer", &R::can_answer, json::omit_if_absent),
                           json::field("utc_offset_seconds", &R::utc_offset_seconds, json::null_if_absent),
                           json::field("cost", &R::cost, json::null_if_absent),
                           json::field("context", &R::context, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::sessions

// Compiled once, in sessions_head.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionHead);
