#pragma once

// One flow's whole definition (`FlowDefinition`, with its run limits
// `FlowSettingsRead` and the editor canvas's last view `FlowViewportRead`),
// the answer of "flows/read" (`FlowRead`, with the machine's flow names and
// the editor's node palette) and the body of "flows/create".
//
// Wherever a definition, its settings or its viewport are carried they are
// optional: null or a missing key is none, written back as null. Every key of
// these records is always written, null when absent, and an absent list
// (null) differs from an empty one ([]). Values are carried as the machine
// sent them; the flow pages decide what they need before drawing a flow.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui_contract/ops/flows_graph.hpp"

namespace tessaline_ui_contract::ops::flows {

// A flow's run limits. All four are optional, so {} and [] both give a
// present record with nothing set; an array may hold up to all four.
struct FlowSettingsRead {
  std::optional<double> max_cost_usd;        // US dollars
  std::optional<std::int64_t> timeout_secs;  // a run's time limit
  std::optional<std::int32_t> concurrency_limit;
  std::optional<std::string> on_error;  // the machine's word for its failure policy

  bool operator==(const FlowSettingsRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowSettingsRead;
    return json::record<R>("FlowSettingsRead",
                           json::array_any_length,
                           json::field("max_cost_usd", &R::max_cost_usd, json::null_if_absent),
                           json::field("timeout_secs", &R::timeout_secs, json::null_if_absent),
                           json::field("concurrency_limit", &R::concurrency_limit, json::null_if_absent),
                           json::field("on_error", &R::on_error, json::null_if_absent));
  }
};

// Where the flow editor's canvas was last scrolled to and how far it was
// zoomed. All three are optional; an array may hold up to all three.
struct FlowViewportRead {
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> zoom;

  bool operator==(const FlowViewportRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowViewportRead;
    return json::record<R>("FlowViewportRead",
                           json::array_any_length,
                           json::field("x", &R::x, json::null_if_absent),
                           json::field("y", &R::y, json::null_if_absent),
                           json::field("zoom", &R::zoom, json::null_if_absent));
  }
};

// One flow as its machine keeps it. "id" and "name" are required; an array
// holds those two and up to the nine others, which may be left off the end.
struct FlowDefinition {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  // The flow's variables as the machine shaped them; JSON null reads as absent.
  std::optional<json::Value> variables;
  std::optional<std::vector<FlowNodeRead>> nodes;
  std::optional<std::vector<FlowEdgeRead>> edges;
  std::optional<FlowSettingsRead> settings;
  std::optional<FlowViewportRead> viewport;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  bool operator==(const FlowDefinition&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowDefinition;
    return json::record<R>("FlowDefinition",
                           json::array_at_least(2),
                           json::field("id", &R::id),
                           json::field("name", &R::name),
                           json::field("description", &R::description, json::null_if_absent),
                           json::field("variables", &R::variables, json::null_if_absent),
                           json::field("nodes", &R::nodes, json::null_if_absent),
                           json::field("edges", &R::edges, json::null_if_absent),
                           json::field("settings", &R::settings, json::null_if_absent),
                           json::field("viewport", &R::viewport, json::null_if_absent),
                           json::field("tags", &R::tags, json::null_if_absent),
                           json::field("created_at", &R::created_at, json::null_if_absent),
                           json::field("updated_at", &R::updated_at, json::null_if_absent));
  }
};

// A flow of the machine by identifier and name; the flow pages look flow ids
// up in these. Both are required, and an array holds exactly both.
struct FlowName {
  std::string id;
  std::string name;

  bool operator==(const FlowName&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowName;
    return json::record<R>(
        "FlowName", json::array_with_all_fields, json::field("id", &R::id), json::field("name", &R::name));
  }
};

// One kind of node the flow editor offers. Every field is optional, so {} is
// a valid entry; an array may hold up to all seven.
struct FlowPaletteEntry {
  // The "node_type" that a node created from this entry carries.
  std::optional<std::string> node_type;
  std::optional<std::string> label;
  std::optional<std::string> category;  // the palette group
  std::optional<std::string> color;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> inputs;
  std::optional<std::vector<std::string>> outputs;

  bool operator==(const FlowPaletteEntry&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowPaletteEntry;
    return json::record<R>("FlowPaletteEntry",
                           json::array_any_length,
                           json::field("node_type", &R::node_type, json::null_if_absent),
                           json::field("label", &R::label, json::null_if_absent),
                           json::field("category", &R::category, json::null_if_absent),
                           json::field("color", &R::color, json::null_if_absent),
                           json::field("description", &R::description, json::null_if_absent),
                           json::field("inputs", &R::inputs, json::null_if_absent),
                           json::field("outputs", &R::outputs, json::null_if_absent));
  }
};

// The answer of "flows/read": the flow asked for, the machine's flows by
// name, and the editor's palette. All optional; a fault in any name or
// palette entry fails the whole answer.
struct FlowRead {
  std::optional<FlowDefinition> flow;
  std::optional<std::vector<FlowName>> flow_names;
  std::optional<std::vector<FlowPaletteEntry>> palette;

  bool operator==(const FlowRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowRead;
    return json::record<R>("FlowRead",
                           json::array_any_length,
                           json::field("flow", &R::flow, json::null_if_absent),
                           json::field("flow_names", &R::flow_names, json::null_if_absent),
                           json::field("palette", &R::palette, json::null_if_absent));
  }
};

// The body of "flows/create". The name is neither trimmed nor checked: the
// machine decides. Both keys are always written, and an array holds exactly
// both values (the description possibly null).
struct FlowCreateRequest {
  std::string name;
  std::optional<std::string> description;

  bool operator==(const FlowCreateRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowCreateRequest;
    return json::record<R>("FlowCreateRequest",
                           json::array_with_all_fields,
                           json::field("name", &R::name),
                           json::field("description", &R::description, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::flows

// Compiled once, in flows_definitions.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowSettingsRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowViewportRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowDefinition);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowName);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowPaletteEntry);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowCreateRequest);
