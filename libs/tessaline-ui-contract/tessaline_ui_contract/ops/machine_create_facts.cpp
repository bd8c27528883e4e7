#include "tessaline_ui_contract/ops/machine_create_facts.hpp"

#include "json/query_impl.hpp"
#include "json/record_impl.hpp"

// The readers and writers of the new-session facts, compiled once here.
namespace machine = tessaline_ui_contract::ops::machine;
TESSALINE_JSON_COMPILE(machine::CreateFactsRequest);
TESSALINE_JSON_COMPILE(machine::SessionCopy);
TESSALINE_JSON_COMPILE(machine::FormChoice);
TESSALINE_JSON_COMPILE(machine::ProjectChoice);
TESSALINE_JSON_COMPILE(machine::NewSessionFacts);
TESSALINE_JSON_COMPILE_QUERY(machine::CreateFactsRequest);
