/*
 * Applies one length and blankness rule to required and optional identifiers, and compiles the
 * JSON and query forms of the target records.
 */
#include "tessaline_ui_contract/ops/machine_ids.hpp"

#include "tessaline_ui_contract/attention.hpp"
#include "json/query_impl.hpp"
#include "json/record_impl.hpp"

namespace tessaline_ui_contract::ops::machine {

namespace {
// The size counts bytes, not characters: 100 two-byte letters pass, 101 (202 bytes) do not.
bool fits_short(const std::string& text) { return text.size() <= SHORT_MAX_BYTES && !attention::blank(text); }
}  // namespace

const char* check_short(const std::string& text) {
  return fits_short(text) ? nullptr : "expected a nonblank identifier of at most 200 bytes";
}

// The absence test must come first, since dereferencing an empty optional is undefined.
const char* check_optional_short(const std::optional<std::string>& text) {
  return !text || fits_short(*text) ? nullptr : "expected at most 200 bytes";
}

}  // namespace tessaline_ui_contract::ops::machine

// The readers and writers of the targets, compiled once here.
namespace machine = tessaline_ui_contract::ops::machine;
TESSALINE_JSON_COMPILE(machine::MachineTarget);
TESSALINE_JSON_COMPILE(machine::FlowRunTarget);
TESSALINE_JSON_COMPILE(machine::AgentReadRequest);
TESSALINE_JSON_COMPILE_QUERY(machine::MachineTarget);
TESSALINE_JSON_COMPILE_QUERY(machine::FlowRunTarget);
TESSALINE_JSON_COMPILE_QUERY(machine::AgentReadRequest);
