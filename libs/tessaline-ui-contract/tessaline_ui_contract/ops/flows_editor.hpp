#pragma once

// What the flow editor needs from the machine besides the flow itself: the
// directory its assistant works in and the roster of agents it may place on
// the canvas. (The palette of node kinds comes with the flow's read.)
//
// Every key is written, null when absent; an absent roster (null) differs
// from an empty one ([]), and agents keep the machine's order. None of the
// agents' values is checked or interpreted here.

#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace tessaline_ui_contract::ops::flows {

// One agent the editor can place in a flow; distinct from the machine's
// agent definitions. "id" and "name" are required; an array holds those two
// and up to the nine others, which may be left off the end.
struct FlowRosterAgent {
  std::string id;
  std::string name;
  std::optional<std::string> harness;  // the agent program it runs on
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> purpose;
  std::optional<std::string> system_prompt;
  std::optional<std::string> color;
  std::optional<std::string> write_boundary;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  bool operator==(const FlowRosterAgent&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowRosterAgent;
    return json::record<R>("FlowRosterAgent",
                           json::array_at_least(2),
                           json::field("id", &R::id),
                           json::field("name", &R::name),
                           json::field("harness", &R::harness, json::null_if_absent),
                           json::field("model", &R::model, json::null_if_absent),
                           json::field("effort", &R::effort, json::null_if_absent),
                           json::field("purpose", &R::purpose, json::null_if_absent),
                           json::field("system_prompt", &R::system_prompt, json::null_if_absent),
                           json::field("color", &R::color, json::null_if_absent),
                           json::field("write_boundary", &R::write_boundary, json::null_if_absent),
                           json::field("created_at", &R::created_at, json::null_if_absent),
                           json::field("updated_at", &R::updated_at, json::null_if_absent));
  }
};

// The answer of "flows/editor.facts". Both parts are optional; an array may
// hold up to both. A fault in any agent fails the whole answer.
struct FlowEditorFacts {
  // The directory on the machine in which the editor's assistant works.
  std::optional<std::string> assistant_workspace_dir;
  std::optional<std::vector<FlowRosterAgent>> agents;

  bool operator==(const FlowEditorFacts&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowEditorFacts;
    return json::record<R>("FlowEditorFacts",
                           json::array_any_length,
                           json::field("assistant_workspace_dir", &R::assistant_workspace_dir, json::null_if_absent),
                           json::field("agents", &R::agents, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::flows

// Compiled once, in flows_editor.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowRosterAgent);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::flows::FlowEditorFacts);
