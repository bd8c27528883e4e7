#include "tessaline_web/clients/records.hpp"

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/record_impl.hpp"
#include "json/writer.hpp"

namespace tessaline_web::clients {

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::optional<UtcTime> UtcTime::parse(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (s.size() < 20 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year(year),
                                        std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::size_t i = 19;
  std::int64_t micros = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    std::int64_t scale = 100'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      micros += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else {
    int oh = 0, om = 0;
    if (i + 6 != s.size() || (s[i] != '+' && s[i] != '-') || !digits(s, i + 1, 2, oh) || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  }
  if (i != s.size()) return std::nullopt;
  const auto local = std::chrono::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                     std::chrono::seconds(second) + std::chrono::microseconds(micros);
  return UtcTime{local - std::chrono::seconds(offset)};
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
