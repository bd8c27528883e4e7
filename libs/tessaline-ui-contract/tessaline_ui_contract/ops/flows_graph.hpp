#pragma once

// A flow's graph: its typed nodes (`FlowNodeRead`, with the canvas position
// `FlowPoint` and size `FlowSize`) and the edges that join them
// (`FlowEdgeRead`), carried inside a flow definition; and the body of the two
// save operations, `FlowSaveRequest`.
//
// A node's "config" and a save's "changes" are held as parsed JSON values that
// nothing here looks into. Node and edge identifiers are carried as they come:
// only the flow identifier of a save is checked, by the identifier rule.

#include <optional>
#include <string>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui_contract/ops/machine_ids.hpp"

namespace tessaline_ui_contract::ops::flows {

// Where a node sits on the editor's canvas. Either coordinate may be absent;
// an array may hold up to both, each possibly left off.
struct FlowPoint {
  std::optional<double> x;
  std::optional<double> y;

  bool operator==(const FlowPoint&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowPoint;
    return json::record<R>("FlowPoint",
                           json::array_any_length,
                           json::field("x", &R::x, json::null_if_absent),
                           json::field("y", &R::y, json::null_if_absent));
  }
};

// A node's size on the canvas, with the same rules as `FlowPoint`.
struct FlowSize {
  std::optional<double> width;
  std::optional<double> height;

  bool operator==(const FlowSize&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowSize;
    return json::record<R>("FlowSize",
                           json::array_any_length,
                           json::field("width", &R::width, json::null_if_absent),
                           json::field("height", &R::height, json::null_if_absent));
  }
};

// One node of a flow. Only its identifier within the flow is required (an
// empty one included); every key is written, null when absent.
struct FlowNodeRead {
  std::string id;
  std::optional<std::string> node_type;
  std::optional<std::string> label;
  // Repeated, with the kind, by a run's per-node results.
  std::optional<std::string> node_key;
  // Shaped by the node's kind; JSON null reads as absent.
  std::optional<json::Value> config;
  std::optional<FlowPoint> position;
  std::optional<FlowSize> size;

  bool operator==(const FlowNodeRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowNodeRead;
    return json::record<R>("FlowNodeRead",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("node_type", &R::node_type, json::null_if_absent),
                           json::field("label", &R::label, json::null_if_absent),
                           json::field("node_key", &R::node_key, json::null_if_absent),
                           json::field("config", &R::config, json::null_if_absent),
                           json::field("position", &R::position, json::null_if_absent),
                           json::field("size", &R::size, json::null_if_absent));
  }
};

// One edge of a flow, from a node (and a connection point on it) to another.
// Only its identifier is required; every key is written, null when absent.
struct FlowEdgeRead {
  std::string id;
  std::optional<std::string> source;
  std::optional<std::string> target;
  std::optional<std::string> source_handle;
  std::optional<std::string> target_handle;
  std::optional<std::string> edge_type;

  bool operator==(const FlowEdgeRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowEdgeRead;
    return json::record<R>("FlowEdgeRead",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("source", &R::source, json::null_if_absent),
                           json::field("target", &R::target, json::null_if_absent),
                           json::field("source_handle", &R::source_handle, json::null_if_absent),
                           json::field("target_handle", &R::target_handle, json::null_if_absent),
                           json::field("edge_type", &R::edge_type, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::flows

namespace tessaline_ui_contract::ops::machine {

// The body of "flows/save" and "flows/canvas.save": the flow, checked by the
// identifier rule when the relay router reads it, and the editor's changes
// as a JSON value that is required but may be JSON null. Both keys are
// always written; an array holds exactly both values.
struct FlowSaveRequest {
  std::string id;
  json::Value changes;

  bool operator==(const FlowSaveRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowSaveRequest;
    return json::record<R>("FlowSaveRequest",
                           json::array_with_all_fields,
                           json::field("id", &R::id, json::required, check_short),
                           json::field("changes", &R::changes));
  }
};

}  // namespace tessaline_ui_contract::ops::machine

namespace tessaline_ui_contract::ops::flows {
// The save body belongs to the machine requests; flow code may name it here.
using machine::FlowSaveRequest;
}  // namespace tessaline_ui_contract::ops::flows

// Compiled once, in flows_graph.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowPoint);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowSize);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowNodeRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowEdgeRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::FlowSaveRequest);
