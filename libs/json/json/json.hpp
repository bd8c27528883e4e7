#pragma once

// The contract's JSON layer as its callers see it: reader, writer, free
// values, declared records and their entry points, and the URL query form.
// The engines (record_impl.hpp, query_impl.hpp, tagged.hpp) are included only
// where readers and writers are compiled.

#include "json/error.hpp"
#include "json/query.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
