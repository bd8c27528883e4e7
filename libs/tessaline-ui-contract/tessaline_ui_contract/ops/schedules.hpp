#pragma once

// Records of the schedule operations: the answers with schedules, runs,
// costs and previews, and the requests.

#include "tessaline_ui_contract/ops/schedules_reads.hpp"
#include "tessaline_ui_contract/ops/schedules_requests.hpp"
