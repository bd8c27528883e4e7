#pragma once

// Facts that more than one record family carries: a session's cost and
// context and its pending permission requests (the live records and the
// session head), a prompt's picture (live prompts and the composer's send),
// and a session's goal (the goal answer, the transcript window and the
// goal_update frame). They stand here so that the families need only this
// header, not each other.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace tessaline_ui_contract::ops::live {

// What a session has cost so far. `head_total_usd` is left out when absent;
// the other absent figures are written as null. A total that is not finite
// is written as null.
struct LiveCost {
  std::string channel;
  std::optional<double> total_usd;
  std::optional<double> head_total_usd;
  std::optional<std::uint64_t> turn_count;

  bool operator==(const LiveCost&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = LiveCost;
    return json::record<R>("LiveCost",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("total_usd", &R::total_usd, json::null_if_absent),
                           json::field("head_total_usd", &R::head_total_usd, json::omit_if_absent),
                           json::field("turn_count", &R::turn_count, json::null_if_absent));
  }
};

// How full a session's model context is, in tokens. Every absent figure is
// written as null; nothing is checked beyond the types.
struct LiveContext {
  std::string channel;
  std::optional<std::int64_t> used;
  std::optional<std::int64_t> window;
  std::optional<bool> measured;
  std::optional<std::string> model;

  bool operator==(const LiveContext&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = LiveContext;
    return json::record<R>("LiveContext",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("used", &R::used, json::null_if_absent),
                           json::field("window", &R::window, json::null_if_absent),
                           json::field("measured", &R::measured, json::null_if_absent),
                           json::field("model", &R::model, json::null_if_absent));
  }
};

// One open permission request of an agent: a tool call waiting for a
// person's allow or deny. All eleven keys are always written, absent values
// as null.
struct PermissionFact {
  std::string request_id;
  std::optional<std::string> tool_name;
  std::optional<std::string> tool_use_id;
  std::optional<json::Value> input;  // the tool call's input; JSON null reads as absent
  std::optional<std::string> decision_reason;
  std::optional<bool> requires_user_interaction;
  std::optional<std::string> created_at;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> blocked_path;
  std::optional<std::string> agent_id;

  bool operator==(const PermissionFact&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PermissionFact;
    return json::record<R>(
        "PermissionFact",
        json::array_at_least(1),
        json::field("request_id", &R::request_id),
        json::field("tool_name", &R::tool_name, json::null_if_absent),
        json::field("tool_use_id", &R::tool_use_id, json::null_if_absent),
        json::field("input", &R::input, json::null_if_absent),
        json::field("decision_reason", &R::decision_reason, json::null_if_absent),
        json::field("requires_user_interaction", &R::requires_user_interaction, json::null_if_absent),
        json::field("created_at", &R::created_at, json::null_if_absent),
        json::field("display_name", &R::display_name, json::null_if_absent),
        json::field("description", &R::description, json::null_if_absent),
        json::field("blocked_path", &R::blocked_path, json::null_if_absent),
        json::field("agent_id", &R::agent_id, json::null_if_absent));
  }
};

// One picture sent with a prompt; `data` is opaque text (neither side
// decodes it). Note the order: `data` before `mime_type`.
struct PromptImage {
  std::string data;
  std::string mime_type;
  std::optional<std::string> name;

  bool operator==(const PromptImage&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PromptImage;
    return json::record<R>("PromptImage",
                           json::array_at_least(2),
                           json::field("data", &R::data),
                           json::field("mime_type", &R::mime_type),
                           json::field("name", &R::name, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::live

namespace tessaline_ui_contract::ops::sessions {

// A session's goal: a condition in words that the agent works towards and
// that is checked until it is met, given up or cleared. Every field is
// optional and every key is always written (null when absent); the status
// word and the times travel as the machine sent them, unchecked. Carried by
// `SessionGoal`, the transcript window and the `goal_update` frame.
struct GoalFact {
  std::optional<std::string> condition;
  std::optional<std::string> set_at;        // RFC 3339 text
  std::optional<std::string> status;        // "active", "met", "cleared", "gave_up" or any other word
  std::optional<std::uint32_t> checks;      // checks of an active goal so far
  std::optional<std::string> last_reason;   // why the latest check found it not met
  std::optional<std::string> at;            // when the goal reached its status, RFC 3339 text
  std::optional<std::uint64_t> iterations;  // checks a met goal took
  std::optional<std::string> reason;        // why it was met or given up

  bool operator==(const GoalFact&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = GoalFact;
    return json::record<R>("GoalFact",
                           json::array_any_length,
                           json::field("condition", &R::condition, json::null_if_absent),
                           json::field("set_at", &R::set_at, json::null_if_absent),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("checks", &R::checks, json::null_if_absent),
                           json::field("last_reason", &R::last_reason, json::null_if_absent),
                           json::field("at", &R::at, json::null_if_absent),
                           json::field("iterations", &R::iterations, json::null_if_absent),
                           json::field("reason", &R::reason, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::sessions

// Compiled once, in shared_facts.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveCost);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::LiveContext);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::PermissionFact);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::live::PromptImage);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::GoalFact);
