#include "tessaline_ui/form_record.hpp"

#include "web_text/ascii.hpp"

namespace tessaline_ui::form_record {

std::string unreadable_text(const json::ReadError& error, bool flag) {
  const std::string field = "The field \"" + error.field + "\"";
  switch (error.kind) {
    case json::ErrorKind::duplicate_field: return field + " is given twice.\n";
    case json::ErrorKind::missing_field: return field + " is missing.\n";
    default: return field + (flag ? " must be true or false.\n" : " must be a whole number.\n");
  }
}

std::optional<net::Response> not_a_form(const net::Request& request) {
  const auto type = request.header("content-type");
  if (type && web_text::ascii_lowered(*type).starts_with("application/x-www-form-urlencoded")) return std::nullopt;
  return net::Response::text(415, "This address takes a form (application/x-www-form-urlencoded).\n");
}

}  // namespace tessaline_ui::form_record
