/*
 * Masks JSON values in two ways: over the whole serialized text, which is then parsed and checked,
 * or by walking the value and masking each string and member name. The walk is the fallback when
 * the parse or the check fails.
 */
#include "tessaline_web/stream/masked.hpp"

#include "json/secret_mask.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaline_web::stream {

std::string masked_text(std::string text, const json::SecretMask& secrets) { return secrets.text(text); }

// Rebuilds arrays and objects recursively in their order; numbers, booleans and null come back
// unchanged.
json::Value masked_texts(const json::Value& value, const json::SecretMask& secrets) {
  if (const auto* text = value.as_string()) return json::Value(masked_text(*text, secrets));
  if (const auto* items = value.as_array()) {
    json::Value::Array out;
    out.reserve(items->size());
    for (const auto& item : *items) out.push_back(masked_texts(item, secrets));
    return json::Value(std::move(out));
  }
  if (const auto* members = value.as_object()) {
    std::vector<std::pair<std::string, json::Value>> out;
    out.reserve(members->size());
    for (const auto& member : *members) {
      out.emplace_back(masked_text(member.key, secrets), masked_texts(member.value, secrets));
    }
    return json::Value::object(std::move(out));
  }
  return value;
}

// Stops at the first hit and looks only at strings and member names, the same places
// `masked_texts` masks.
bool holds_secret(const json::Value& value, const json::SecretMask& secrets) {
  const auto in = [&](std::string_view text) { return secrets.found_in(text); };
  if (const auto* text = value.as_string()) return in(*text);
  if (const auto* items = value.as_array()) {
    return std::any_of(
        items->begin(), items->end(), [&](const json::Value& item) { return holds_secret(item, secrets); });
  }
  if (const auto* members = value.as_object()) {
    return std::any_of(members->begin(), members->end(), [&](const auto& member) {
      return in(member.key) || holds_secret(member.value, secrets);
    });
  }
  return false;
}

// For example, the secret `a"b` is written `a\"b` in the JSON text and is missed there; the parsed
// string holds it again, so the check sends the value to `masked_texts`.
json::Value masked(const json::Value& value, const json::SecretMask& secrets) {
  if (auto read = json::from_text<json::Value>(masked_text(json::to_text(value), secrets));
      read && !holds_secret(*read, secrets)) {
    return std::move(*read);
  }
  return masked_texts(value, secrets);
}

}  // namespace tessaline_web::stream
