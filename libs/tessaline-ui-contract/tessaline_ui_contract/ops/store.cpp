/*
 * Compiles the JSON readers and writers of the store records, plus query code for the one request
 * record, whose `channel` field is checked by the function defined here.
 */
#include "tessaline_ui_contract/ops/store.hpp"

#include "json/query_impl.hpp"
#include "json/record_impl.hpp"

namespace tessaline_ui_contract::ops::store {

const char* check_store_channel(const std::optional<std::string>& channel) {
  // Bytes count, not characters: 100 two-byte letters make 200 and pass, 101 make 202 and are
  // refused.
  if (channel && channel->size() > STORE_CHANNEL_MAX_BYTES) return "expected at most 200 bytes";
  return nullptr;
}

}  // namespace tessaline_ui_contract::ops::store

// The readers and writers of this family's records, compiled once here.
namespace store = tessaline_ui_contract::ops::store;
TESSALINE_JSON_COMPILE(store::StoreOptionalChannel);
TESSALINE_JSON_COMPILE(store::StoreCommand);
TESSALINE_JSON_COMPILE(store::StoreCommands);
TESSALINE_JSON_COMPILE(store::StoreCompletion);
TESSALINE_JSON_COMPILE(store::StoreCompletions);
TESSALINE_JSON_COMPILE(store::StoreTaggedSession);
TESSALINE_JSON_COMPILE(store::StoreTags);
TESSALINE_JSON_COMPILE_QUERY(store::StoreOptionalChannel);
