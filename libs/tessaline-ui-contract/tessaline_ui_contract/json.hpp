#pragma once

// The contract's JSON layer: reader, writer, free values, declared records,
// tagged unions and the URL query form.

#include "tessaline_ui_contract/json/error.hpp"
#include "tessaline_ui_contract/json/query.hpp"
#include "tessaline_ui_contract/json/reader.hpp"
#include "tessaline_ui_contract/json/record.hpp"
#include "tessaline_ui_contract/json/tagged.hpp"
#include "tessaline_ui_contract/json/value.hpp"
#include "tessaline_ui_contract/json/writer.hpp"
