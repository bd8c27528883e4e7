#pragma once

// Cron expressions as the stand-in machine reads them, in UTC: the five
// fields of cron (minute, hour, day of month, month, day of week), or the
// same with a seconds field before them (six) and a years field after them
// (seven), which is how the pages send a stored expression back to be
// described.
//
// Each field is `*`, a number, a range `a-b`, a step `*/n`, `a/n` or `a-b/n`,
// or a comma-separated list of those; months and days of the week may also
// be named by their first three letters (JAN, MON), in any case, and a day
// of the week may be 0 or 7 for Sunday. `?` stands for `*` in the two day
// fields. When both day fields are restricted, a day matches either of
// them, as cron has it.

#include <bitset>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support::cron {

inline constexpr int FIRST_YEAR = 1970;
inline constexpr int LAST_YEAR = 2099;

struct Expression {
  std::bitset<60> seconds;
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> days;     // 1 to 31
  std::bitset<13> months;   // 1 to 12
  std::bitset<7> weekdays;  // 0 (Sunday) to 6
  std::bitset<LAST_YEAR - FIRST_YEAR + 1> years;
  // Whether a day field was written starting with `*` (or `?`): it then
  // does not take part in the either-day rule.
  bool days_star = true;
  bool weekdays_star = true;
  // The fields as written, single-spaced.
  std::string normalized;
  // The fields one by one as written (seconds "0" and years "*" when the
  // expression had only five).
  std::string second_text, minute_text, hour_text, day_text, month_text, weekday_text, year_text;
};

// The expression, or why it is not one ("expected five fields ...", "minute
// 61 is out of range (0-59)", ...).
std::expected<Expression, std::string> parse(std::string_view text);

// When the expression runs, in words: "at 02:00 UTC every day", "every 15
// minutes", "at 09:00 UTC on Monday to Friday".
std::string describe(const Expression& expression);

// Whether the expression fires at this second (seconds since 1970, UTC).
bool fires_at(const Expression& expression, std::int64_t at);

// The first second after `after` at which the expression fires, or none
// when it fires no more before the end of its last year.
std::optional<std::int64_t> next_after(const Expression& expression, std::int64_t after);

// How many times the expression fires after `after`, up to and including
// `through`. Counted a day at a time (a day fires its hours times its
// minutes times its seconds), so a long gap over a per-second expression
// costs as little as one over a daily one.
std::int64_t count_between(const Expression& expression, std::int64_t after, std::int64_t through);

// The last `limit` firings after `after`, up to and including `through`,
// oldest first.
std::vector<std::int64_t> last_firings(const Expression& expression, std::int64_t after, std::int64_t through,
                                       std::size_t limit);

}  // namespace test_support::cron
