#include "tessaline_ui_contract/ops/slice_capabilities.hpp"

#include "json/record_impl.hpp"

#include <date/tz.h>

#include <algorithm>

#include "tessaline_ui_contract/op.hpp"

namespace tessaline_ui_contract::ops::slice {

bool names_time_zone(std::string_view name) {
  // The system's zone database, the same one that later turns times into
  // that zone's local time. Names are looked up in the database's own list,
  // never opened as paths.
  if (name.empty()) return false;
  try {
    return date::locate_zone(name) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

bool Capabilities::offers(std::string_view contract_name) const {
  if (!ops) return false;
  return std::find(ops->begin(), ops->end(), contract_name) != ops->end();
}

bool Capabilities::offers(Op op) const { return offers(name(op)); }

bool Capabilities::offers_all(std::span<const Op> needed) const {
  return std::all_of(needed.begin(), needed.end(), [&](Op op) { return offers(op); });
}

}  // namespace tessaline_ui_contract::ops::slice

// The readers and writers of this family's records, compiled once here.
namespace slice = tessaline_ui_contract::ops::slice;
TESSALINE_JSON_COMPILE(slice::Capabilities);
