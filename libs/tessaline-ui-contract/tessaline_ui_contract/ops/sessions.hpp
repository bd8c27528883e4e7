#pragma once

// Records of the session operations, by family.

#include "tessaline_ui_contract/ops/sessions_answers.hpp"
#include "tessaline_ui_contract/ops/sessions_changes.hpp"
#include "tessaline_ui_contract/ops/sessions_cleanup.hpp"
#include "tessaline_ui_contract/ops/sessions_facts.hpp"
#include "tessaline_ui_contract/ops/sessions_goal.hpp"
#include "tessaline_ui_contract/ops/sessions_head.hpp"
#include "tessaline_ui_contract/ops/sessions_queries.hpp"
#include "tessaline_ui_contract/ops/sessions_rows.hpp"
#include "tessaline_ui_contract/ops/sessions_subagents.hpp"
#include "tessaline_ui_contract/ops/sessions_transcript.hpp"
#include "tessaline_ui_contract/ops/sessions_writes.hpp"
