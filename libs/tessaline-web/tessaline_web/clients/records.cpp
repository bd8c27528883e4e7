/*
 * Converts the registry's date-times between text and UTC microseconds, and compiles the JSON
 * readers and writers of its records. A JSON time is read through `parse` and written through
 * `text`, so both directions keep the same precision.
 */
#include "tessaline_web/clients/records.hpp"

#include <fmt/format.h>

#include "json/date_time.hpp"
#include "json/reader.hpp"
#include "json/record_impl.hpp"
#include "json/writer.hpp"
#include "web_text/rfc3339.hpp"
#include "json/uuid_forms.hpp"

namespace tessaline_web::clients {

std::optional<UtcTime> UtcTime::parse(std::string_view s) {
  const auto t = json::read_date_time(s);
  if (!t) return std::nullopt;
  // Only the fraction is rounded, down to whole microseconds: .1234567 seconds becomes .123456.
  return UtcTime{t->seconds + std::chrono::floor<std::chrono::microseconds>(t->fraction)};
}

std::string UtcTime::text() const { return web_text::rfc3339_utc(instant, web_text::Fraction::micro, "Z"); }

void UtcTime::json_read(json::Reader& r, UtcTime& out) {
  const std::string_view text = r.read_string_view();
  const auto parsed = parse(text);
  if (!parsed) {
    r.fail(json::ErrorKind::invalid_value, "invalid value: expected an RFC 3339 date and time");
  }
  out = *parsed;
}

void UtcTime::json_write(json::Writer& w, const UtcTime& v) { w.string(v.text()); }

std::optional<Uuid> parse_any_uuid(std::string_view text) { return json::parse_any_uuid(text); }

}  // namespace tessaline_web::clients

// The readers and writers of the registry's records, compiled once here.
namespace clients = tessaline_web::clients;
// `RefusalCode` and `WriteRefusalInner` have no line here; they are the `error` members of
// `Refusal` and `WriteRefusal`. `TunnelRoute` has no JSON form: `RouteAnswer::route` builds it.
TESSALINE_JSON_COMPILE(clients::UtcTime);
TESSALINE_JSON_COMPILE(clients::Machine);
TESSALINE_JSON_COMPILE(clients::Machines);
TESSALINE_JSON_COMPILE(clients::Grant);
TESSALINE_JSON_COMPILE(clients::Grants);
TESSALINE_JSON_COMPILE(clients::OrgMember);
TESSALINE_JSON_COMPILE(clients::Members);
TESSALINE_JSON_COMPILE(clients::Refusal);
TESSALINE_JSON_COMPILE(clients::WriteRefusal);
TESSALINE_JSON_COMPILE(clients::GrantBody);
TESSALINE_JSON_COMPILE(clients::Pass);
TESSALINE_JSON_COMPILE(clients::RouteAnswer);
TESSALINE_JSON_COMPILE(clients::BrandingAnswer);
