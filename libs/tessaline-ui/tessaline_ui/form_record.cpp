/*
 * Holds the parts of query and form reading that do not depend on a record type: the wording of
 * refusals, the check that a request declares a form, and a reader for a free set of names.
 */
#include "tessaline_ui/form_record.hpp"

#include "web_text/percent.hpp"

namespace tessaline_ui::form_record {

std::string unreadable_text(const json::ReadError& error, bool flag) {
  const std::string field = "The field \"" + error.field + "\"";
  switch (error.kind) {
    case json::ErrorKind::duplicate_field: return field + " is given twice.\n";
    case json::ErrorKind::missing_field: return field + " is missing.\n";
    // The flag matters only here; a repeated or missing field reads the same either way.
    default: return field + (flag ? " must be true or false.\n" : " must be a whole number.\n");
  }
}

std::optional<net::Response> not_a_form(const net::Request& request) {
  const auto type = request.header("content-type");
  // A request with no content type is refused as well.
  if (type && web_text::declares_form(*type)) return std::nullopt;
  return net::Response::text(415, "This address takes a form (application/x-www-form-urlencoded).\n");
}

std::map<std::string, std::string> read_named(std::string_view text, std::span<const std::string_view> names,
                                              Take take) {
  std::map<std::string, std::string> out;
  for (auto& [key, value] : json::parse_form_bytes(text)) {
    bool known = false;
    for (const std::string_view name : names) known = known || key == name;
    if (!known) continue;
    // For "a=1&a=2" last keeps 2 and first keeps 1, as try_emplace leaves an existing entry alone.
    if (take == Take::last) {
      out.insert_or_assign(std::move(key), std::move(value));
    } else {
      out.try_emplace(std::move(key), std::move(value));
    }
  }
  return out;
}

std::string framework_query_text(const json::ReadError& error) {
  std::string out = "Failed to deserialize query string: ";
  if (error.kind == json::ErrorKind::invalid_value) out += error.field + ": ";
  return out + error.message;
}

}  // namespace tessaline_ui::form_record
