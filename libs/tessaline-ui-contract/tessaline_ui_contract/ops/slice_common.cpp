#include "tessaline_ui_contract/ops/slice_common.hpp"

#include "json/query_impl.hpp"
#include "json/record_impl.hpp"

// The readers and writers of this family's records, compiled once here.
namespace slice = tessaline_ui_contract::ops::slice;
TESSALINE_JSON_COMPILE(slice::Read);
TESSALINE_JSON_COMPILE(slice::Notice);
TESSALINE_JSON_COMPILE_QUERY(slice::Read);
