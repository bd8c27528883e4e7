#pragma once

// The answer of "flows/list": one row per flow of the machine, each with the
// flow's definition and its most recent run. Every key is written, null when
// absent; rows keep the machine's order.

#include <optional>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui_contract/ops/flows_definitions.hpp"
#include "tessaline_ui_contract/ops/flows_runs.hpp"

namespace tessaline_ui_contract::ops::flows {

// One flow of the list. Both parts are optional here (the list page refuses a
// row without a definition); an array may hold up to both.
struct FlowListRow {
  std::optional<FlowDefinition> flow;
  std::optional<FlowRunRead> last_run;  // absent when the flow never ran

  bool operator==(const FlowListRow&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowListRow;
    return json::record<R>("FlowListRow",
                           json::array_any_length,
                           json::field("flow", &R::flow, json::null_if_absent),
                           json::field("last_run", &R::last_run, json::null_if_absent));
  }
};

// The machine's flows. A fault in any row fails the whole list.
struct FlowsList {
  std::optional<std::vector<FlowListRow>> flows;

  bool operator==(const FlowsList&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowsList;
    return json::record<R>("FlowsList", json::array_any_length, json::field("flows", &R::flows, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::flows

// Compiled once, in flows_lists.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowListRow);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowsList);
