#pragma once

// Dates and times as JSON carries them: RFC 3339 text
// ("2026-03-01T12:00:00.5+02:00"). One reader serves every record and page
// that reads such a time; each keeps its own precision and range.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace json {

// An RFC 3339 date-time taken apart: the instant in whole seconds, what is
// written below the second, and the offset it was written with.
struct DateTime {
  std::chrono::sys_seconds seconds;   // the instant, UTC, cut to the second
  std::chrono::nanoseconds fraction;  // below the second; digits past the ninth are dropped
  std::int32_t offset_seconds = 0;    // east of UTC, as written ("Z" is 0)
};

// Reads "YYYY-MM-DD(T|t| )HH:MM:SS[.f+](Z|z|+HH:MM|-HH:MM)" with a real
// calendar day, hours to 23, minutes and seconds to 59 and nothing after it;
// nothing for any other text.
std::optional<DateTime> read_date_time(std::string_view text);

}  // namespace json
