#pragma once

// Masking of secrets in text that leaves this host: the one mask of the
// program (`json::SecretMask`, json/secret_mask.hpp, where the forms it
// finds are described), under the contract's names, and the masked copy of
// a record.

#include <expected>

#include "json/error.hpp"
#include "json/record.hpp"
#include "json/secret_mask.hpp"

namespace tessaline_ui_contract {

// The replacement texts in use: the machine client's failure lines, and
// every answer a viewer gets (phone answers, event streams, pages).
inline constexpr std::string_view MASKED = "[masked]";
using json::REDACTED;

using json::SecretMask;

// Writes `record` as JSON, masks the text and reads it back as the same
// record type: the masked copy that may be answered, or the reading failure
// (a record must then not be answered at all).
template <class T>
std::expected<T, json::ReadError> masked_copy(const T& record, const SecretMask& mask) {
  return json::from_text<T>(mask.json(json::to_text(record)));
}

}  // namespace tessaline_ui_contract
