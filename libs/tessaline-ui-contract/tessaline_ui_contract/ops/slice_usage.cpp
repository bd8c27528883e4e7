#include "tessaline_ui_contract/ops/slice_usage.hpp"

#include "json/record_impl.hpp"

// The readers and writers of this family's records, compiled once here.
namespace slice = tessaline_ui_contract::ops::slice;
TESSALINE_JSON_COMPILE(slice::Tokens);
TESSALINE_JSON_COMPILE(slice::UsageRow);
TESSALINE_JSON_COMPILE(slice::SessionUse);
TESSALINE_JSON_COMPILE(slice::Report);
TESSALINE_JSON_COMPILE(slice::UsageReport);
