#include "tessaline_ui_contract/ops/slice_summary.hpp"

#include "json/record_impl.hpp"

// The readers and writers of this family's records, compiled once here.
namespace slice = tessaline_ui_contract::ops::slice;
TESSALINE_JSON_COMPILE(slice::BackgroundWork);
TESSALINE_JSON_COMPILE(slice::SummaryWindow);
TESSALINE_JSON_COMPILE(slice::SessionSummary);
TESSALINE_JSON_COMPILE(slice::SessionsSummary);
