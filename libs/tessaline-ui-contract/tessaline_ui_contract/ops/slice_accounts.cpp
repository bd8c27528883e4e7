#include "tessaline_ui_contract/ops/slice_accounts.hpp"

#include "json/record_impl.hpp"

// The readers and writers of this family's records, compiled once here.
namespace slice = tessaline_ui_contract::ops::slice;
TESSALINE_JSON_COMPILE(slice::UsageWindow);
TESSALINE_JSON_COMPILE(slice::ProbeFailure);
TESSALINE_JSON_COMPILE(slice::Account);
TESSALINE_JSON_COMPILE(slice::ProviderWindow);
TESSALINE_JSON_COMPILE(slice::ProviderAccount);
TESSALINE_JSON_COMPILE(slice::AccountsRead);
TESSALINE_JSON_COMPILE(slice::AccountsRefresh);
