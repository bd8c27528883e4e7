#pragma once

// Instants written as RFC 3339 date-times in UTC: "2026-03-01T12:00:00",
// a fraction of a second when there is one, and the zone ("Z" or
// "+00:00", whichever the reader of the text expects).

#include <chrono>
#include <string>
#include <string_view>

namespace web_text {

// How a fraction of a second is written. A whole second has none.
enum class Fraction {
  groups_of_three,  // 3, 6 or 9 digits: the fewest of those that hold it
  shortest,         // up to 9 digits, without trailing zeros
  micro,            // 6 digits, below a microsecond dropped
};

// `at` in UTC, to the nanosecond the fraction rule keeps. (Nanoseconds in
// 64 bits reach from 1677 to 2262: the year is always four digits.)
std::string rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> at, Fraction fraction, std::string_view zone);

}  // namespace web_text
