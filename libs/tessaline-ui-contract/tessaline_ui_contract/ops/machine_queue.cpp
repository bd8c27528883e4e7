/*
 * Supplies the single compiled copy of the queue records' JSON code that the header's extern
 * declarations refer to.
 */
#include "tessaline_ui_contract/ops/machine_queue.hpp"

#include "json/query_impl.hpp"
#include "json/record_impl.hpp"

// The readers and writers of the queue records, compiled once here.
namespace machine = tessaline_ui_contract::ops::machine;
TESSALINE_JSON_COMPILE(machine::FlowQueueRequest);
TESSALINE_JSON_COMPILE(machine::FlowQueueFilter);
TESSALINE_JSON_COMPILE(machine::FlowQueueSource);
TESSALINE_JSON_COMPILE(machine::FlowQueueCounts);
TESSALINE_JSON_COMPILE(machine::FlowQueueItem);
TESSALINE_JSON_COMPILE(machine::FlowQueueError);
TESSALINE_JSON_COMPILE(machine::FlowQueueRead);
// The request alone is also compiled as a query, which uses query_impl.hpp.
TESSALINE_JSON_COMPILE_QUERY(machine::FlowQueueRequest);
