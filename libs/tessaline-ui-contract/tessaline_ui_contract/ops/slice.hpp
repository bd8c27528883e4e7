#pragma once

// Records of the handshake, summary, account, account choice, usage,
// preference and subscription operations, and the two small records they
// share.

#include "tessaline_ui_contract/ops/slice_account_choice.hpp"
#include "tessaline_ui_contract/ops/slice_accounts.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_ui_contract/ops/slice_common.hpp"
#include "tessaline_ui_contract/ops/slice_prefs.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"
#include "tessaline_ui_contract/ops/slice_usage.hpp"
