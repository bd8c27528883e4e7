#pragma once

// The phone API's and the hosted door's records: the error body, machines,
// capabilities, session lists and approvals, single-session answers and
// requests, and the page bundle.

#include "tessaline_ui_contract/ops/phone_api.hpp"
#include "tessaline_ui_contract/ops/phone_bundle.hpp"
#include "tessaline_ui_contract/ops/phone_error.hpp"
#include "tessaline_ui_contract/ops/person.hpp"
#include "tessaline_ui_contract/ops/phone_session_ops.hpp"
