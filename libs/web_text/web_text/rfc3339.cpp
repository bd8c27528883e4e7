/*
 * Formats an instant by splitting it into day, second of day and nanoseconds, then overwriting the
 * zeros of a fixed template and appending fraction and zone.
 */
#include "web_text/rfc3339.hpp"

#include <cstdint>

namespace web_text {

std::string rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> at, Fraction fraction, std::string_view zone) {
  // Floor, not truncation, keeps the remainders non-negative before 1970: one nanosecond before
  // the epoch gives second 86399 of 1969-12-31 and 999'999'999 nanoseconds.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{day};
  const std::int64_t second_of_day = (seconds - day).count();
  std::int64_t nanos = (at - seconds).count();
  // Written digit by digit: pages write one or two for every row they draw.
  std::string out = "0000-00-00T00:00:00";
  // Fills from the right, so short values keep leading zeros: 5 at width 3 is "005".
  const auto put = [&](std::size_t where, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10)
      out[where + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<int>(date.year()), 4);
  put(5, static_cast<unsigned>(date.month()), 2);
  put(8, static_cast<unsigned>(date.day()), 2);
  put(11, second_of_day / 3600, 2);
  put(14, second_of_day / 60 % 60, 2);
  put(17, second_of_day % 60, 2);
  // Comes before the test for zero, so 999 nanoseconds under `micro` write no fraction at all.
  if (fraction == Fraction::micro) nanos -= nanos % 1000;
  if (nanos > 0) {
    int digits = 9;
    switch (fraction) {
      case Fraction::groups_of_three: digits = nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9; break;
      case Fraction::shortest:
        while (digits > 1 && nanos % 10 == 0) {
          nanos /= 10;
          --digits;
        }
        break;
      case Fraction::micro: digits = 6; break;
    }
    if (fraction != Fraction::shortest) {
      // Scales to the digits kept: 120'000'000 at 3 digits becomes 120. `shortest` has already
      // divided in its own loop.
      for (int i = digits; i < 9; ++i) nanos /= 10;
    }
    const std::size_t where = out.size() + 1;
    // Appends the point plus one placeholder per digit; `put` then overwrites all but the first.
    out.append(static_cast<std::size_t>(digits) + 1, '.');
    put(where, nanos, digits);
  }
  out += zone;
  return out;
}

}  // namespace web_text
