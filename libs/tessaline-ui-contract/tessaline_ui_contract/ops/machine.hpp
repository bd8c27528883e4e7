#pragma once

// Records of machine administration: identifiers and targets, write answers,
// agent definitions, the flow work queue, machine and per-session settings,
// picker choices and new-session facts.

#include "tessaline_ui_contract/ops/machine_agents.hpp"
#include "tessaline_ui_contract/ops/machine_choices.hpp"
#include "tessaline_ui_contract/ops/machine_create_facts.hpp"
#include "tessaline_ui_contract/ops/machine_ids.hpp"
#include "tessaline_ui_contract/ops/machine_queue.hpp"
#include "tessaline_ui_contract/ops/machine_session_settings.hpp"
#include "tessaline_ui_contract/ops/machine_settings.hpp"
#include "tessaline_ui_contract/ops/machine_writes.hpp"
