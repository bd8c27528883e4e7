#include "tessaline_web/clients/records.hpp"

#include <fmt/format.h>

#include "json/date_time.hpp"
#include "json/reader.hpp"
#include "json/record_impl.hpp"
#include "json/writer.hpp"

namespace tessaline_web::clients {

std::optional<UtcTime> UtcTime::parse(std::string_view s) {
  const auto t = json::read_date_time(s);
  if (!t) return std::nullopt;
  return UtcTime{t->seconds + std::chrono::floor<std::chrono::microseconds>(t->fraction)};
}

std::string UtcTime::text() const {
  const auto day = std::chrono::floor<std::chrono::days>(instant);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss<std::chrono::microseconds> tod{instant - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}",
                                static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()),
                                static_cast<unsigned>(ymd.day()),
                                tod.hours().count(),
                                tod.minutes().count(),
                                tod.seconds().count());
  if (tod.subseconds().count() != 0) out += fmt::format(".{:06}", tod.subseconds().count());
  out.push_back('Z');
  return out;
}

void UtcTime::json_read(json::Reader& r, UtcTime& out) {
  const std::string_view text = r.read_string_view();
  const auto parsed = parse(text);
  if (!parsed) {
    r.fail(json::ErrorKind::invalid_value, "invalid value: expected an RFC 3339 date and time");
  }
  out = *parsed;
}

void UtcTime::json_write(json::Writer& w, const UtcTime& v) { w.string(v.text()); }

std::optional<Uuid> parse_any_uuid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() == 45) {
    constexpr std::string_view URN = "urn:uuid:";
    for (std::size_t i = 0; i < URN.size(); ++i) {
      const char c = text[i];
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != URN[i]) return std::nullopt;
    }
    text = text.substr(URN.size());
  }
  if (text.size() != 36 && text.size() != 32) return std::nullopt;
  return json::parse_uuid(text);
}

}  // namespace tessaline_web::clients

// The readers and writers of the registry's records, compiled once here.
namespace clients = tessaline_web::clients;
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
