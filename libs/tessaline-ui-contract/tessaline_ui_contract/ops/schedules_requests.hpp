#pragma once

// The requests of the schedule operations that carry more than a target:
// the page of run history asked for (`ScheduleRunsRequest`, a query), the
// cron expression to preview (`CronPreviewRequest`, a query) and the new
// schedule (`ScheduleCreateRequest`, a body). Toggle, trigger and delete
// carry a `MachineTarget`.
//
// No identifier rule or bound applies to these: the machine judges every
// value, the schedule's id and the cron expression included.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace tessaline_ui_contract::ops::schedules {

// One page of one schedule's run history. As a query: "id" always (also
// when empty), then "offset" and "limit" only when present, in decimal; a
// negative, fractional or empty count is refused. As JSON all three keys,
// null for an absent count.
struct ScheduleRunsRequest {
  std::string id;
  std::optional<std::uint64_t> offset;  // where the page starts in the history
  std::optional<std::uint64_t> limit;   // how many runs the page holds

  bool operator==(const ScheduleRunsRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ScheduleRunsRequest;
    return json::record<R>("ScheduleRunsRequest",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("offset", &R::offset, json::null_if_absent),
                           json::field("limit", &R::limit, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::schedules

namespace tessaline_ui_contract::ops::machine {

// The cron expression to preview: as a query the one pair "cron_expr", as
// JSON the object with that one key.
struct CronPreviewRequest {
  std::string cron_expr;

  bool operator==(const CronPreviewRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = CronPreviewRequest;
    return json::record<R>("CronPreviewRequest", json::array_with_all_fields, json::field("cron_expr", &R::cron_expr));
  }
};

// A new schedule. The four texts are required; all six keys are always
// written, an absent one as null, and an array holds exactly six values.
struct ScheduleCreateRequest {
  std::string name;
  std::string cron_expr;
  std::string project_dir;
  std::string prompt;
  std::optional<std::string> session_strategy;  // "fresh", "resume", "dedicated" in use
  std::optional<std::string> channel;           // the session a "resume" schedule resumes

  bool operator==(const ScheduleCreateRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ScheduleCreateRequest;
    return json::record<R>("ScheduleCreateRequest",
                           json::array_with_all_fields,
                           json::field("name", &R::name),
                           json::field("cron_expr", &R::cron_expr),
                           json::field("project_dir", &R::project_dir),
                           json::field("prompt", &R::prompt),
                           json::field("session_strategy", &R::session_strategy, json::null_if_absent),
                           json::field("channel", &R::channel, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::machine

namespace tessaline_ui_contract::ops::schedules {
// Two of the schedule requests belong to the machine requests; schedule code
// may name them here.
using machine::CronPreviewRequest;
using machine::ScheduleCreateRequest;
}  // namespace tessaline_ui_contract::ops::schedules

// Compiled once, in schedules.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::schedules::ScheduleRunsRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::CronPreviewRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::ScheduleCreateRequest);
