/*
 * Walks a parsed JSON value depth first and rewrites its strings in place, gathering the hosts
 * met. The text entry point parses, runs that walk on its own copy, and serializes again only if a
 * host was found.
 */
#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_web/inert/address.hpp"

// The JSON side of scrubbing, apart from the rest so that the text side
// builds without the JSON layer.

namespace tessaline_web::inert {

void scrub_json(json::Value& value, const RowAddress& address, Hosts& hosts) {
  if (const auto* text = value.as_string()) {
    // A string that is an outside address as a whole is replaced entirely, so its path and query
    // go too; other strings are scrubbed piecemeal.
    if (looks_absolute(*text)) {
      if (const auto judged = address.resolve_text(*text); const auto* outside = std::get_if<Outside>(&judged)) {
        gather(hosts, outside->host);
        value = json::Value("[outside address: " + outside->host + "]");
        return;
      }
    }
    auto scrubbed = scrub(*text, address);
    for (const auto& host : scrubbed.hosts) gather(hosts, host);
    value = json::Value(std::move(scrubbed.text));
    return;
  }
  if (auto* items = value.as_array()) {
    for (auto& item : *items) scrub_json(item, address, hosts);
    return;
  }
  // Members are read-only here, so each value is copied, scrubbed and put into a rebuilt object
  // under its unchanged key.
  if (const auto* members = value.as_object()) {
    std::vector<std::pair<std::string, json::Value>> kept;
    kept.reserve(members->size());
    for (const auto& member : *members) {
      json::Value copy = member.value;
      scrub_json(copy, address, hosts);
      kept.emplace_back(member.key, std::move(copy));
    }
    value = json::Value::object(std::move(kept));
  }
}

std::optional<std::string> scrub_json_text(std::string_view text, const RowAddress& address, Hosts& hosts) {
  auto value = json::from_text<json::Value>(text);
  if (!value) return std::nullopt;
  // A separate list, since `hosts` may already hold entries from earlier calls: with one host
  // there, {"a":1} must still come back exactly as it came.
  Hosts found;
  scrub_json(*value, address, found);
  for (const auto& host : found) gather(hosts, host);
  if (found.empty()) return std::string(text);
  return json::to_text(*value);
}

}  // namespace tessaline_web::inert
