#pragma once

// The contract's JSON layer as its callers see it: reader, writer, free
// values, declared records and their entry points, and the URL query form.
// The engines (record_impl.hpp, query_impl.hpp, tagged.hpp) are included only
// where readers and writers are compiled.

#include "tessaline_ui_contract/json/error.hpp"
#include "tessaline_ui_contract/json/query.hpp"
#include "tessaline_ui_contract/json/reader.hpp"
#include "tessaline_ui_contract/json/record.hpp"
#include "tessaline_ui_contract/json/value.hpp"
#include "tessaline_ui_contract/json/writer.hpp"
