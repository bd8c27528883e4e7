#include "tessaline_ui_contract/ops/machine_agents.hpp"

#include "json/record_impl.hpp"

// The readers and writers of the agent records, compiled once here.
namespace machine = tessaline_ui_contract::ops::machine;
TESSALINE_JSON_COMPILE(machine::PublicAgent);
TESSALINE_JSON_COMPILE(machine::AgentsRead);
TESSALINE_JSON_COMPILE(machine::AgentWriteRequest);
TESSALINE_JSON_COMPILE(machine::AgentModelsRead);
