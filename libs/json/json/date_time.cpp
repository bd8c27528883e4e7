/*
 * Parses in one left-to-right pass: fixed columns up to the seconds, then an index `i` that walks
 * the optional fraction and the zone. The first failed check returns nothing, so no partly read
 * value gets out.
 */
#include "json/date_time.hpp"

#include "web_text/integer.hpp"

namespace json {

namespace {

// The `n` decimal digits at `at`, or false when any is missing or not a digit.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  // `substr` shortens a run that crosses the end, so without this a lone "5" could pass for two
  // digits.
  if (at + n > s.size()) return false;
  const auto v = web_text::unsigned_decimal<int>(s.substr(at, n));
  if (!v) return false;
  out = *v;
  return true;
}

}  // namespace

std::optional<DateTime> read_date_time(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test comes first to keep the fixed indexes in range; 20 is the 19 fixed characters
  // plus at least a `Z`.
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
  std::int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t length = web_text::leading_decimal_digits(s.substr(i));
    if (length == 0) return std::nullopt;
    nanos = static_cast<std::int64_t>(*web_text::decimal_fraction(s.substr(i, length), 9));
    i += length;
  }
  std::int32_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else {
    int oh = 0, om = 0;
    // The length test refuses a missing zone and keeps reads up to `s[i + 5]` in bounds.
    if (i + 6 != s.size() || (s[i] != '+' && s[i] != '-') || !digits(s, i + 1, 2, oh) || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  }
  if (i != s.size()) return std::nullopt;
  const auto local = std::chrono::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                     std::chrono::seconds(second);
  // Local time is UTC plus the offset, hence the subtraction: 00:30 on 1 January at +01:00 gives
  // 23:30 on 31 December.
  return DateTime{local - std::chrono::seconds(offset), std::chrono::nanoseconds(nanos), offset};
}

}  // namespace json
