#pragma once

// A machine's schedules as its answers report them: one schedule
// (`ScheduleRead`), one firing of it (`ScheduleRunRead`), its cost totals
// (`ScheduleCostRead`), and the answers of "schedules/list",
// "schedules/runs" and "schedules/preview".
//
// Every key is written, null when absent, except "latest_runs" of
// `SchedulesList` and "total" and "next_offset" of `ScheduleRunsRead`, which
// are left out when absent. Words (trigger types, session strategies,
// overlap, statuses, reasons), times and cron expressions are the machine's
// and are carried unchecked; the free values keep their JSON as read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace tessaline_ui_contract::ops::schedules {

// One schedule. "id" and "name" are required; an array holds those two and
// up to the 24 others, which may be left off the end.
//
// Trigger types in use: "cron" (by `cron_expr`), "once" (at `once_at`),
// "event" (by `event_source`) and "chain" (after `chain_after`). Session
// strategies in use: "fresh", "resume" (the session in `channel`) and
// "dedicated".
struct ScheduleRead {
  std::string id;  // what toggle, trigger and delete send
  std::string name;
  std::optional<bool> enabled;
  std::optional<std::string> trigger_type;
  std::optional<std::string> cron_expr;
  std::optional<std::string> once_at;
  std::optional<std::string> event_source;
  std::optional<std::string> chain_after;
  std::optional<std::string> prompt;  // what each run sends
  std::optional<std::string> session_strategy;
  std::optional<std::string> channel;
  std::optional<std::string> project_dir;
  // Session settings as JSON text: a string, never parsed here.
  std::optional<std::string> settings_json;
  std::optional<double> max_cost_usd;
  std::optional<std::int64_t> timeout_secs;
  std::optional<bool> skip_if_no_change;
  std::optional<json::Value> condition;
  std::optional<std::string> overlap;
  std::optional<bool> reuse_or_recreate;
  std::optional<json::Value> persona;
  std::optional<json::Value> result_actions;
  std::optional<std::string> last_run_at;
  std::optional<std::string> next_run_at;
  std::optional<std::int64_t> run_count;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  bool operator==(const ScheduleRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ScheduleRead;
    return json::record<R>("ScheduleRead",
                           json::array_at_least(2),
                           json::field("id", &R::id),
                           json::field("name", &R::name),
                           json::field("enabled", &R::enabled, json::null_if_absent),
                           json::field("trigger_type", &R::trigger_type, json::null_if_absent),
                           json::field("cron_expr", &R::cron_expr, json::null_if_absent),
                           json::field("once_at", &R::once_at, json::null_if_absent),
                           json::field("event_source", &R::event_source, json::null_if_absent),
                           json::field("chain_after", &R::chain_after, json::null_if_absent),
                           json::field("prompt", &R::prompt, json::null_if_absent),
                           json::field("session_strategy", &R::session_strategy, json::null_if_absent),
                           json::field("channel", &R::channel, json::null_if_absent),
                           json::field("project_dir", &R::project_dir, json::null_if_absent),
                           json::field("settings_json", &R::settings_json, json::null_if_absent),
                           json::field("max_cost_usd", &R::max_cost_usd, json::null_if_absent),
                           json::field("timeout_secs", &R::timeout_secs, json::null_if_absent),
                           json::field("skip_if_no_change", &R::skip_if_no_change, json::null_if_absent),
                           json::field("condition", &R::condition, json::null_if_absent),
                           json::field("overlap", &R::overlap, json::null_if_absent),
                           json::field("reuse_or_recreate", &R::reuse_or_recreate, json::null_if_absent),
                           json::field("persona", &R::persona, json::null_if_absent),
                           json::field("result_actions", &R::result_actions, json::null_if_absent),
                           json::field("last_run_at", &R::last_run_at, json::null_if_absent),
                           json::field("next_run_at", &R::next_run_at, json::null_if_absent),
                           json::field("run_count", &R::run_count, json::null_if_absent),
                           json::field("created_at", &R::created_at, json::null_if_absent),
                           json::field("updated_at", &R::updated_at, json::null_if_absent));
  }
};

// One firing of a schedule. Only "id" is required; an array holds it and up
// to the 13 others, which may be left off the end.
struct ScheduleRunRead {
  std::string id;
  std::optional<std::string> schedule_id;
  std::optional<std::string> channel;  // the session the run used
  std::optional<std::string> status;
  std::optional<std::string> output;
  std::optional<std::string> error;
  std::optional<std::string> reason;
  std::optional<std::int64_t> tokens_in;
  std::optional<std::int64_t> tokens_out;
  std::optional<double> cost_usd;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> created_at;

  bool operator==(const ScheduleRunRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ScheduleRunRead;
    return json::record<R>("ScheduleRunRead",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("schedule_id", &R::schedule_id, json::null_if_absent),
                           json::field("channel", &R::channel, json::null_if_absent),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("output", &R::output, json::null_if_absent),
                           json::field("error", &R::error, json::null_if_absent),
                           json::field("reason", &R::reason, json::null_if_absent),
                           json::field("tokens_in", &R::tokens_in, json::null_if_absent),
                           json::field("tokens_out", &R::tokens_out, json::null_if_absent),
                           json::field("cost_usd", &R::cost_usd, json::null_if_absent),
                           json::field("duration_ms", &R::duration_ms, json::null_if_absent),
                           json::field("started_at", &R::started_at, json::null_if_absent),
                           json::field("completed_at", &R::completed_at, json::null_if_absent),
                           json::field("created_at", &R::created_at, json::null_if_absent));
  }
};

// The cost totals of one schedule. All optional; an array may hold up to all
// nine.
struct ScheduleCostRead {
  std::optional<std::string> schedule_id;
  std::optional<std::string> schedule_name;
  std::optional<double> total_cost_usd;
  std::optional<std::int64_t> total_tokens_in;
  std::optional<std::int64_t> total_tokens_out;
  std::optional<std::int64_t> run_count;
  std::optional<std::int64_t> completed_count;
  std::optional<std::int64_t> failed_count;
  std::optional<std::string> last_run_at;

  bool operator==(const ScheduleCostRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ScheduleCostRead;
    return json::record<R>("ScheduleCostRead",
                           json::array_any_length,
                           json::field("schedule_id", &R::schedule_id, json::null_if_absent),
                           json::field("schedule_name", &R::schedule_name, json::null_if_absent),
                           json::field("total_cost_usd", &R::total_cost_usd, json::null_if_absent),
                           json::field("total_tokens_in", &R::total_tokens_in, json::null_if_absent),
                           json::field("total_tokens_out", &R::total_tokens_out, json::null_if_absent),
                           json::field("run_count", &R::run_count, json::null_if_absent),
                           json::field("completed_count", &R::completed_count, json::null_if_absent),
                           json::field("failed_count", &R::failed_count, json::null_if_absent),
                           json::field("last_run_at", &R::last_run_at, json::null_if_absent));
  }
};

// The answer of "schedules/list": the schedules, their cost totals and their
// most recent runs (each naming its schedule). One bad element fails the
// whole answer. "latest_runs" is left out when absent.
struct SchedulesList {
  std::optional<std::vector<ScheduleRead>> schedules;
  std::optional<std::vector<ScheduleCostRead>> costs;
  std::optional<std::vector<ScheduleRunRead>> latest_runs;

  bool operator==(const SchedulesList&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SchedulesList;
    return json::record<R>("SchedulesList",
                           json::array_any_length,
                           json::field("schedules", &R::schedules, json::null_if_absent),
                           json::field("costs", &R::costs, json::null_if_absent),
                           json::field("latest_runs", &R::latest_runs, json::omit_if_absent));
  }
};

// The answer of "schedules/runs": one page of one schedule's run history.
// "total" and "next_offset" are left out when absent.
struct ScheduleRunsRead {
  std::optional<ScheduleRead> schedule;
  std::optional<std::vector<ScheduleRunRead>> runs;
  std::optional<std::uint64_t> total;        // runs in the whole history
  std::optional<std::uint64_t> next_offset;  // the "offset" of the following page

  bool operator==(const ScheduleRunsRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ScheduleRunsRead;
    return json::record<R>("ScheduleRunsRead",
                           json::array_any_length,
                           json::field("schedule", &R::schedule, json::null_if_absent),
                           json::field("runs", &R::runs, json::null_if_absent),
                           json::field("total", &R::total, json::omit_if_absent),
                           json::field("next_offset", &R::next_offset, json::omit_if_absent));
  }
};

// The answer of "schedules/preview": one next firing time, never a list, or
// why the machine did not take the expression. All optional.
struct CronPreviewRead {
  std::optional<std::string> normalized;  // the expression as the machine normalized it
  std::optional<std::string> description;
  std::optional<std::string> next_run_at;
  std::optional<std::string> error;

  bool operator==(const CronPreviewRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = CronPreviewRead;
    return json::record<R>("CronPreviewRead",
                           json::array_any_length,
                           json::field("normalized", &R::normalized, json::null_if_absent),
                           json::field("description", &R::description, json::null_if_absent),
                           json::field("next_run_at", &R::next_run_at, json::null_if_absent),
                           json::field("error", &R::error, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::schedules

// Compiled once, in schedules.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::schedules::ScheduleRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::schedules::ScheduleRunRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::schedules::ScheduleCostRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::schedules::SchedulesList);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::schedules::ScheduleRunsRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::schedules::CronPreviewRead);
