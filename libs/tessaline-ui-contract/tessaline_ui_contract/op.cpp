/*
 * Turns contract text back into an `Op` by scanning the table in order; the first match wins.
 */
#include "tessaline_ui_contract/op.hpp"

namespace tessaline_ui_contract {

std::optional<Op> op_named(std::string_view contract_name) {
  for (Op op : ALL_OPS) {
    if (name(op) == contract_name) return op;
  }
  return std::nullopt;
}

// The leading slash counts: "/tags/read" finds `TagsRead`, "tags/read" finds nothing.
std::optional<Op> op_at_path(std::string_view op_path) {
  for (Op op : ALL_OPS) {
    if (path(op) == op_path) return op;
  }
  return std::nullopt;
}

}  // namespace tessaline_ui_contract
