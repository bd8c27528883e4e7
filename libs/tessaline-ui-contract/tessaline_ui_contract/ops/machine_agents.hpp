#pragma once

// Agent definitions: `PublicAgent` (one definition as a machine keeps it),
// `AgentsRead` (the answer of "store/agents.read"), `AgentWriteRequest` (the
// body of "agents/create" and "agents/update") and `AgentModelsRead` (the
// answer of "agents/models"). The reads take `AgentReadRequest` and the
// delete `MachineTarget` (machine_ids.hpp); the writes answer a
// `MachineMutation` (machine_writes.hpp) that may carry the `PublicAgent`.

#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui_contract/ops/machine_choices.hpp"
#include "tessaline_ui_contract/ops/machine_ids.hpp"

namespace tessaline_ui_contract::ops::machine {

// One agent definition. Only `id` and `name` are required; an empty list of
// tools or tags is kept apart from an absent one. Times are the machine's
// texts, not parsed. Pages that draw one agent want `description`, `prompt`
// and `enabled`, but the record reads without them.
struct PublicAgent {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> prompt;
  std::optional<std::string> model;
  std::optional<std::vector<std::string>> tools;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> source;  // where the definition comes from
  std::optional<bool> enabled;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  bool operator==(const PublicAgent&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = PublicAgent;
    return json::record<R>("PublicAgent",
                           json::array_at_least(2),
                           json::field("id", &R::id),
                           json::field("name", &R::name),
                           json::field("description", &R::description, json::null_if_absent),
                           json::field("prompt", &R::prompt, json::null_if_absent),
                           json::field("model", &R::model, json::null_if_absent),
                           json::field("tools", &R::tools, json::null_if_absent),
                           json::field("tags", &R::tags, json::null_if_absent),
                           json::field("source", &R::source, json::null_if_absent),
                           json::field("enabled", &R::enabled, json::null_if_absent),
                           json::field("created_at", &R::created_at, json::null_if_absent),
                           json::field("updated_at", &R::updated_at, json::null_if_absent));
  }
};

// The machine's agent definitions, in its order. Absent (the machine sent
// none) is not an empty list; one definition that does not read fails all.
struct AgentsRead {
  std::optional<std::vector<PublicAgent>> agents;

  bool operator==(const AgentsRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = AgentsRead;
    return json::record<R>(
        "AgentsRead", json::array_any_length, json::field("agents", &R::agents, json::null_if_absent));
  }
};

// The body of "agents/create" and "agents/update". The client writes every
// key; the router is lenient about some: a missing `description` reads as
// the empty text and a missing `enabled` as false, while null for either is
// refused. `id` is absent in a create and names the agent in an update, and
// is the one field held to the identifier rule. `tools` and `tags` are single
// comma-separated texts here, as the forms collect them; the machine turns
// them into the lists of `PublicAgent`.
//
// As an array: at least the seven values up to `tags` (which may be null);
// an eighth is `enabled`.
struct AgentWriteRequest {
  std::optional<std::string> id;
  std::string name;
  std::string description;
  std::string prompt;
  std::optional<std::string> model;
  std::optional<std::string> tools;
  std::optional<std::string> tags;
  bool enabled = false;

  bool operator==(const AgentWriteRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = AgentWriteRequest;
    return json::record<R>("AgentWriteRequest",
                           json::array_at_least(7),
                           json::field("id", &R::id, json::null_if_absent, check_optional_short),
                           json::field("name", &R::name),
                           json::field("description", &R::description, json::defaulted),
                           json::field("prompt", &R::prompt),
                           json::field("model", &R::model, json::null_if_absent),
                           json::field("tools", &R::tools, json::null_if_absent),
                           json::field("tags", &R::tags, json::null_if_absent),
                           json::field("enabled", &R::enabled, json::defaulted));
  }
};

// The models an agent may be given; absent and empty differ.
struct AgentModelsRead {
  std::optional<std::vector<ModelChoice>> models;

  bool operator==(const AgentModelsRead&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = AgentModelsRead;
    return json::record<R>(
        "AgentModelsRead", json::array_any_length, json::field("models", &R::models, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::machine

namespace tessaline_ui_contract::ops::flows {

// The flow editor and the agent pages take the model choices as a flow
// answer as well; it is the one record above.
using machine::AgentModelsRead;

}  // namespace tessaline_ui_contract::ops::flows

// Compiled once, in machine_agents.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::PublicAgent);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::AgentsRead);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::AgentWriteRequest);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::AgentModelsRead);
