/*
 * Parses cron expressions, puts them into English and works out when they fire, in UTC seconds
 * since the epoch. `parse` turns each field into a bitset of allowed values and also keeps its
 * text: the firing functions read the bits, while `describe` leans on the text to tell `*` from a
 * written-out list. `count_between` counts whole days arithmetically through `fired_by`,
 * `next_after` searches forward by jumps, and `last_firings` combines the two. Bad input comes
 * back from `parse` as an error message; the other functions expect an `Expression` that `parse`
 * accepted.
 */
#include "test_support/cron.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "web_text/ascii.hpp"
#include "web_text/integer.hpp"

namespace test_support::cron {

namespace {

constexpr std::array<std::string_view, 12> MONTH_NAMES = {"January",
                                                          "February",
                                                          "March",
                                                          "April",
                                                          "May",
                                                          "June",
                                                          "July",
                                                          "August",
                                                          "September",
                                                          "October",
                                                          "November",
                                                          "December"};
constexpr std::array<std::string_view, 7> WEEKDAY_NAMES = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// One field's rules, with `low` and `high` both inclusive. `names` points into the constant arrays
// above and is not owned.
struct FieldSpec {
  std::string_view name;
  int low;
  int high;
  // Names by value from `low`, matched on their first three letters.
  const std::string_view* names = nullptr;
  std::size_t name_count = 0;
  // A day field, where `?` stands for `*`.
  bool day = false;
};

constexpr FieldSpec SECOND{"second", 0, 59};
constexpr FieldSpec MINUTE{"minute", 0, 59};
constexpr FieldSpec HOUR{"hour", 0, 23};
constexpr FieldSpec DAY{"day of month", 1, 31, nullptr, 0, true};
constexpr FieldSpec MONTH{"month", 1, 12, MONTH_NAMES.data(), MONTH_NAMES.size()};
// 7 is Sunday as well as 0.
constexpr FieldSpec WEEKDAY{"day of week", 0, 7, WEEKDAY_NAMES.data(), WEEKDAY_NAMES.size(), true};
constexpr FieldSpec YEAR{"year", FIRST_YEAR, LAST_YEAR};

std::string number_text(int value) { return std::to_string(value); }

// A number or, where the field has names, a name's first three letters.
std::expected<int, std::string> value_of(std::string_view text, const FieldSpec& spec) {
  if (text.empty()) return std::unexpected(std::string(spec.name) + " field has an empty value");
  if (text.find_first_not_of("0123456789") == std::string_view::npos) {
    // Cutting to five digits keeps the conversion within an int. Longer text than four digits is
    // refused whatever its value, so minute 0005 reads as 5 but 00005 is out of range.
    const int value = *web_text::unsigned_decimal<int>(text.substr(0, 5));
    if (text.size() > 4 || value < spec.low || value > spec.high) {
      return std::unexpected(std::string(spec.name) + " " + std::string(text) + " is out of range (" +
                             number_text(spec.low) + "-" + number_text(spec.high) + ")");
    }
    return value;
  }
  for (std::size_t i = 0; i < spec.name_count; ++i) {
    // Only the three-letter form matches, not the full name. The index counts from `low`: for
    // months "Jan" gives 1 + 0 = 1, for weekdays "Sat" gives 0 + 6 = 6.
    if (text.size() == 3 && web_text::ascii_iequals(text, spec.names[i].substr(0, 3))) {
      return spec.low + static_cast<int>(i);
    }
  }
  return std::unexpected(std::string(spec.name) + " " + std::string(text) + " is not a number" +
                         (spec.name_count > 0 ? " or a name" : ""));
}

// Reads one field, calling `set` with every value it holds; `star` says
// whether it was written starting with `*` (or `?` in a day field).
std::expected<void, std::string> read_field(std::string_view text, const FieldSpec& spec,
                                            const std::function<void(int)>& set, bool& star) {
  star = !text.empty() && (text.front() == '*' || (spec.day && text.front() == '?'));
  std::size_t start = 0;
  // `<=` rather than `<` gives an empty text, or the nothing after a trailing comma, one more
  // turn, where it is refused as an empty item. For "1," the second turn starts at 2, the text's
  // size.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = text.substr(start, comma - start);
    if (item.empty())
      return std::unexpected(std::string(spec.name) + " field '" + std::string(text) + "' has an empty item");
    std::string_view range = item;
    int step = 1;
    if (const auto slash = item.find('/'); slash != std::string_view::npos) {
      range = item.substr(0, slash);
      const std::string_view step_text = item.substr(slash + 1);
      // Four digits at most, so `stoi` cannot overflow; a sign is refused too, since only digits
      // pass.
      if (step_text.empty() || step_text.size() > 4 ||
          step_text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::unexpected(std::string(spec.name) + " step '" + std::string(step_text) + "' is not a number");
      }
      step = std::stoi(std::string(step_text));
      // A step of 0 would keep the loop that sets the values from ever ending.
      if (step == 0) return std::unexpected(std::string(spec.name) + " step 0 never moves");
    }
    int first = spec.low;
    int last = spec.high;
    // The field accepts 7, but an open end stops at Saturday, so `*` with a step does not reach
    // Sunday a second time as 7.
    if (spec.name == WEEKDAY.name) last = 6;
    if (range == "*" || (spec.day && range == "?")) {
      // every value, from the lowest
    } else if (const auto dash = range.find('-'); dash != std::string_view::npos) {
      auto a = value_of(range.substr(0, dash), spec);
      if (!a) return std::unexpected(a.error());
      auto b = value_of(range.substr(dash + 1), spec);
      if (!b) return std::unexpected(b.error());
      if (*b < *a) {
        return std::unexpected(std::string(spec.name) + " range " + std::string(range) + " runs backwards");
      }
      first = *a;
      last = *b;
    } else {
      auto a = value_of(range, spec);
      if (!a) return std::unexpected(a.error());
      first = *a;
      // A single value, or with a step the values from it to the end.
      last = item.find('/') == std::string_view::npos ? *a : last;
    }
    for (int v = first; v <= last; v += step) set(spec.name == WEEKDAY.name && v == 7 ? 0 : v);
    start = comma + 1;
  }
  return {};
}

// Sets one bit per value, at position value minus `offset`. Only the year field uses an offset,
// putting FIRST_YEAR at bit 0; elsewhere the bit's position is the value itself, so bit 0 of the
// days and months stays clear.
template <std::size_t N>
std::expected<void, std::string> field_bits(std::string_view text, const FieldSpec& spec, std::bitset<N>& bits,
                                            bool& star, int offset = 0) {
  return read_field(
      text, spec, [&](int v) { bits.set(static_cast<std::size_t>(v - offset)); }, star);
}

bool plain_number(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Callers check `plain_number` first, and `parse` has already limited the field to four digits, so
// `stoi` has no reason to throw here.
int number_of(std::string_view text) { return std::stoi(std::string(text)); }

std::string two_digits(int v) {
  char out[8];
  std::snprintf(out, sizeof out, "%02d", v);
  return out;
}

// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
    out += words[i];
  }
  return out;
}

// The field's values by name ("Monday to Friday", "January, April and
// July") when it is a list of single values and ranges without steps; none
// otherwise.
std::optional<std::string> named(std::string_view text, const FieldSpec& spec) {
  if (text.find('/') != std::string_view::npos || text.find('*') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> words;
  std::size_t start = 0;
  // Maps a value written as a number or a name to its full name. Month 4 gives index 4 - 1 = 3,
  // "April"; weekday 7 is folded to index 0, so "5-7" becomes "Friday to Sunday".
  auto name = [&](std::string_view value) -> std::optional<std::string> {
    auto v = value_of(value, spec);
    if (!v) return std::nullopt;
    const int index = (spec.name == WEEKDAY.name && *v == 7) ? 0 : *v - spec.low;
    return std::string(spec.names[index]);
  };
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = text.substr(start, comma - start);
    if (const auto dash = item.find('-'); dash != std::string_view::npos) {
      auto a = name(item.substr(0, dash));
      auto b = name(item.substr(dash + 1));
      if (!a || !b) return std::nullopt;
      words.push_back(*a + " to " + *b);
    } else {
      auto a = name(item);
      if (!a) return std::nullopt;
      words.push_back(*a);
    }
    start = comma + 1;
  }
  return joined(words);
}

// The values a field's bits hold, lowest first.
template <std::size_t N>
std::vector<int> values_of(const std::bitset<N>& bits) {
  std::vector<int> out;
  for (std::size_t i = 0; i < N; ++i) {
    if (bits.test(i)) out.push_back(static_cast<int>(i));
  }
  return out;
}

// The step between evenly spaced values, when there are at least three of
// them; 0 otherwise.
int even_step(const std::vector<int>& values) {
  // Two values always look evenly spaced, so they are left to be listed one by one: {0, 30} gives
  // 0, {0, 15, 30, 45} gives 15. The values must ascend, as those from `values_of` do.
  if (values.size() < 3) return 0;
  const int step = values[1] - values[0];
  for (std::size_t i = 2; i < values.size(); ++i) {
    if (values[i] - values[i - 1] != step) return 0;
  }
  return step;
}

std::string number_list(const std::vector<int>& values) {
  std::vector<std::string> words;
  for (int v : values) words.push_back(number_text(v));
  return joined(words);
}

// "every 10 seconds from 14:30:00 to 14:30:50", "at 14:30:05 and 14:30:45":
// the seconds of one plain minute of one plain hour.
std::string seconds_of_minute(const Expression& e, int hour, int minute) {
  const std::string head = two_digits(hour) + ":" + two_digits(minute) + ":";
  const std::vector<int> seconds = values_of(e.seconds);
  // The bits decide here, not the text: seconds written "0,10,20" read as every 10 seconds just as
  // "0-20/10" would.
  if (const int step = even_step(seconds); step > 0) {
    return (step == 1 ? std::string("every second") : "every " + number_text(step) + " seconds") + " from " + head +
           two_digits(seconds.front()) + " to " + head + two_digits(seconds.back());
  }
  std::vector<std::string> times;
  for (int s : seconds) times.push_back(head + two_digits(s));
  return "at " + joined(times);
}

// "at minute 30", "at minutes 0 and 30", "every 5 minutes from minute 10 to
// 40": a minute field that is neither `*` nor `*/n`.
std::string minute_words(const Expression& e) {
  const std::string& m = e.minute_text;
  if (plain_number(m)) return "at minute " + m;
  const std::vector<int> minutes = values_of(e.minutes);
  if (const int step = even_step(minutes); step > 0) {
    return (step == 1 ? std::string("every minute") : "every " + number_text(step) + " minutes") + " from minute " +
           number_text(minutes.front()) + " to " + number_text(minutes.back());
  }
  return (minutes.size() == 1 ? "at minute " : "at minutes ") + number_list(minutes);
}

// Goes from the most specific wording to the general one, and the order matters: a fixed clock
// time first, then fields that step through seconds, then the combinations of minute and hour,
// each branch relying on the ones above having failed.
std::string time_words(const Expression& e) {
  const std::string& m = e.minute_text;
  const std::string& h = e.hour_text;
  const std::string& s = e.second_text;
  // Compares text: five-field expressions get "0" from `parse`, and then seconds go unmentioned. A
  // field written "00" is not equal to it, so a fixed time shows ":00".
  const bool whole_minute = s == "0";
  // "30 9 * * *" gives "at 09:30 UTC"; with a leading seconds field of 5 it gives "at 09:30:05
  // UTC".
  if (plain_number(m) && plain_number(h)) {
    if (!plain_number(s)) return seconds_of_minute(e, number_of(h), number_of(m)) + " UTC";
    std::string at = "at " + two_digits(number_of(h)) + ":" + two_digits(number_of(m));
    if (!whole_minute) at += ":" + two_digits(number_of(s));
    return at + " UTC";
  }
  if (m == "*" && h == "*" && s == "*") return "every second";
  if (m == "*" && h == "*" && s.starts_with("*/"))
    return s == "*/1" ? "every second" : "every " + s.substr(2) + " seconds";
  std::string words;
  if (m == "*" && h == "*") {
    words = "every minute";
  } else if (m.starts_with("*/") && h == "*") {
    words = m == "*/1" ? "every minute" : "every " + m.substr(2) + " minutes";
  } else if (h == "*") {
    words = minute_words(e) + " of every hour";
  } else if (h.starts_with("*/")) {
    words = minute_words(e) + " of every " + h.substr(2) + " hours";
  } else if (m == "*") {
    words = "every minute past hour " + h + " UTC";
  } else if (m.starts_with("*/")) {
    words = "every " + m.substr(2) + " minutes past hour " + h + " UTC";
  } else {
    words = minute_words(e) + " past hour " + h + " UTC";
  }
  if (!whole_minute) {
    const std::vector<int> seconds = values_of(e.seconds);
    words = (seconds.size() == 1 ? "at second " : "at seconds ") + number_list(seconds) + ", " + words;
  }
  return words;
}

}  // namespace

// Splits on runs of spaces and tabs, assigns the fields by their number, then reads each into its
// bits. The first field that fails, in the order seconds to year, supplies the error.
std::expected<Expression, std::string> parse(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at >= text.size()) break;
    const std::size_t end = text.find_first_of(" \t", at);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    fields.push_back(text.substr(at, stop - at));
    at = stop;
  }
  // Five fields are the classic form, six add seconds in front, and seven add a year at the end as
  // well.
  if (fields.size() < 5 || fields.size() > 7) {
    return std::unexpected("expected five fields (minute, hour, day of month, month, day of week), found " +
                           (fields.empty() ? std::string("none") : std::to_string(fields.size())));
  }
  Expression e;
  // Joins the fields with single spaces, so expressions that differ only in blanks get the same
  // normalized text.
  for (std::string_view f : fields) e.normalized += (e.normalized.empty() ? "" : " ") + std::string(f);
  const bool with_seconds = fields.size() >= 6;
  // Position of the minute field; the four after it follow in fixed order. Missing seconds become
  // "0", firing once per matching minute, and a missing year becomes "*".
  const std::size_t first = with_seconds ? 1 : 0;
  e.second_text = with_seconds ? std::string(fields[0]) : "0";
  e.minute_text = fields[first];
  e.hour_text = fields[first + 1];
  e.day_text = fields[first + 2];
  e.month_text = fields[first + 3];
  e.weekday_text = fields[first + 4];
  e.year_text = fields.size() == 7 ? std::string(fields[6]) : "*";
  // Whether a field starts with `*` matters only for the two day fields, where it decides how they
  // combine in `day_matches`; for the others the answer is thrown away.
  bool ignored = false;
  if (auto r = field_bits(e.second_text, SECOND, e.seconds, ignored); !r) return std::unexpected(r.error());
  if (auto r = field_bits(e.minute_text, MINUTE, e.minutes, ignored); !r) return std::unexpected(r.error());
  if (auto r = field_bits(e.hour_text, HOUR, e.hours, ignored); !r) return std::unexpected(r.error());
  if (auto r = field_bits(e.day_text, DAY, e.days, e.days_star); !r) return std::unexpected(r.error());
  if (auto r = field_bits(e.month_text, MONTH, e.months, ignored); !r) return std::unexpected(r.error());
  if (auto r = field_bits(e.weekday_text, WEEKDAY, e.weekdays, e.weekdays_star); !r) return std::unexpected(r.error());
  if (auto r = field_bits(e.year_text, YEAR, e.years, ignored, FIRST_YEAR); !r) return std::unexpected(r.error());
  return e;
}

// Joins the time, the days, the months and the years, leaving out parts that restrict nothing. "30
// 9 * * 1-5" gives "at 09:30 UTC on Monday to Friday"; "0 0 1 1,7 *" gives "at 00:00 UTC on day 1
// of the month in January and July".
std::string describe(const Expression& e) {
  std::string out = time_words(e);
  // "every day" is added only after a fixed clock time; after wording such as "every 5 minutes" it
  // would say nothing new.
  const bool by_minutes = !(plain_number(e.minute_text) && plain_number(e.hour_text));
  std::string days;
  const bool day_given = !e.days_star;
  const bool weekday_given = !e.weekdays_star;
  auto weekday_words = [&] {
    auto names = named(e.weekday_text, WEEKDAY);
    return names ? "on " + *names : "on days of the week " + e.weekday_text;
  };
  auto day_words = [&] {
    return plain_number(e.day_text) ? "on day " + e.day_text + " of the month"
                                    : "on days " + e.day_text + " of the month";
  };
  // The "or" mirrors `day_matches`: with both fields restricted, either one is enough. "0 0 13 *
  // 5" gives "at 00:00 UTC on day 13 of the month or on Friday".
  if (day_given && weekday_given) {
    days = day_words() + " or " + weekday_words();
  } else if (day_given) {
    days = day_words();
  } else if (weekday_given) {
    days = weekday_words();
  } else if (e.day_text != "*" && e.day_text != "?") {
    days = "on days " + e.day_text + " of the month";
  } else if (!by_minutes) {
    days = "every day";
  }
  if (!days.empty()) out += " " + days;
  if (e.month_text != "*") {
    auto names = named(e.month_text, MONTH);
    out += names ? " in " + *names : " in months " + e.month_text;
  }
  if (e.year_text != "*") out += " in " + (plain_number(e.year_text) ? e.year_text : "years " + e.year_text);
  return out;
}

namespace {

// Whether the expression may fire on this day: its year, month and days.
bool day_matches(const Expression& e, std::chrono::sys_days day) {
  using namespace std::chrono;
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  // The range check must come first, because the subtraction would give a bit position outside the
  // set for other years.
  if (y < FIRST_YEAR || y > LAST_YEAR || !e.years.test(static_cast<std::size_t>(y - FIRST_YEAR))) return false;
  if (!e.months.test(static_cast<unsigned>(ymd.month()))) return false;
  const bool day_ok = e.days.test(static_cast<unsigned>(ymd.day()));
  const bool weekday_ok = e.weekdays.test(weekday{day}.c_encoding());
  const bool either = !e.days_star && !e.weekdays_star;
  return either ? (day_ok || weekday_ok) : (day_ok && weekday_ok);
}

// How many times a matching day fires at or before this second of the day
// (-1 for none of it): the hours before it whole, then the minutes of its
// hour before it whole, then the seconds of its minute.
std::int64_t fired_by(const Expression& e, std::int64_t second_of_day) {
  // `count_between` passes -1 when its span starts at midnight.
  if (second_of_day < 0) return 0;
  const auto hour = static_cast<std::size_t>(second_of_day / 3600);
  const auto minute = static_cast<std::size_t>(second_of_day / 60 % 60);
  const auto second = static_cast<std::size_t>(second_of_day % 60);
  auto below = [](const auto& bits, std::size_t n) {
    std::int64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += bits.test(i) ? 1 : 0;
    return count;
  };
  // With hours {9, 17}, minutes {0, 30} and second 0, an hour holds 2 firings. For 17:10:00
  // (second 61800) the one earlier hour gives 2, minute 0 gives 1 more, and minute 10 is not set,
  // so the answer is 3.
  const auto per_minute = static_cast<std::int64_t>(e.seconds.count());
  const std::int64_t per_hour = static_cast<std::int64_t>(e.minutes.count()) * per_minute;
  std::int64_t count = below(e.hours, hour) * per_hour;
  if (!e.hours.test(hour)) return count;
  count += below(e.minutes, minute) * per_minute;
  if (!e.minutes.test(minute)) return count;
  // The bound is `second + 1` so that the given second itself is counted.
  return count + below(e.seconds, second + 1);
}

}  // namespace

bool fires_at(const Expression& e, std::int64_t at) {
  using namespace std::chrono;
  const sys_seconds instant{seconds(at)};
  // `floor` rounds towards the past, so times before 1970 still give a time of day from 0 to
  // 86399.
  const sys_days day = floor<days>(instant);
  const hh_mm_ss<seconds> time{instant - day};
  return day_matches(e, day) && e.hours.test(static_cast<std::size_t>(time.hours().count())) &&
         e.minutes.test(static_cast<std::size_t>(time.minutes().count())) &&
         e.seconds.test(static_cast<std::size_t>(time.seconds().count()));
}

// Counts the firings in (after, through]: `after` itself is left out and `through` is included, so
// adjoining spans add up without counting a firing twice. An empty or reversed span gives 0.
std::int64_t count_between(const Expression& e, std::int64_t after, std::int64_t through) {
  using namespace std::chrono;
  if (through <= after) return 0;
  const std::int64_t end_day = floor<days>(sys_seconds{seconds(through)}).time_since_epoch().count();
  std::int64_t count = 0;
  // Day by day; a year or a month the expression skips is passed whole.
  for (std::int64_t d = floor<days>(sys_seconds{seconds(after + 1)}).time_since_epoch().count(); d <= end_day;) {
    const sys_days day{days(d)};
    const year_month_day ymd{day};
    const int y = static_cast<int>(ymd.year());
    if (y > LAST_YEAR) break;
    if (y < FIRST_YEAR || !e.years.test(static_cast<std::size_t>(y - FIRST_YEAR))) {
      d = sys_days{year{y + 1} / January / 1}.time_since_epoch().count();
      continue;
    }
    if (!e.months.test(static_cast<unsigned>(ymd.month()))) {
      // Adding a month to a year_month carries into the next year, so a skipped December leads to
      // January 1.
      d = sys_days{(year_month{ymd.year(), ymd.month()} + months(1)) / 1}.time_since_epoch().count();
      continue;
    }
    if (day_matches(e, day)) {
      const std::int64_t start = d * 86400;
      // Clips the span to this day, in seconds since its midnight. Days in the middle run from 0
      // to 86399; only the first and last can be cut short.
      const std::int64_t first = std::max(after + 1, start) - start;
      const std::int64_t last = std::min(through, start + 86399) - start;
      // Both ends are inclusive, hence `first - 1`: the firings up to `last` minus those before
      // `first`.
      count += fired_by(e, last) - fired_by(e, first - 1);
    }
    ++d;
  }
  return count;
}

// Finds the newest firings in (after, through], at most `limit`, oldest first. It locates the
// starting point by counting, so it need not list all the earlier firings of a long span.
std::vector<std::int64_t> last_firings(const Expression& e, std::int64_t after, std::int64_t through,
                                       std::size_t limit) {
  const std::int64_t wanted = std::min(count_between(e, after, through), static_cast<std::int64_t>(limit));
  std::vector<std::int64_t> out;
  if (wanted == 0) return out;
  // The latest start that still leaves `wanted` firings before `through`
  // is the second before the first of them.
  std::int64_t low = after;
  std::int64_t high = through;
  // Bisection keeps two facts true: the span from `low` holds at least `wanted` firings, the span
  // from `high` fewer. The second holds at the start because (through, through] is empty and
  // `wanted` is not 0. With firings at 100, 200 and 300, `through` 350 and 2 wanted, `low` ends at
  // 199.
  while (high - low > 1) {
    const std::int64_t middle = low + (high - low) / 2;
    (count_between(e, middle, through) >= wanted ? low : high) = middle;
  }
  for (auto at = next_after(e, low); at && *at <= through && std::cmp_less(out.size(), wanted);
       at = next_after(e, *at)) {
    out.push_back(*at);
  }
  return out;
}

// Gives the first firing strictly later than `after`, or none once the search passes LAST_YEAR.
// That limit is what ends the search for dates that never come, such as February 30.
std::optional<std::int64_t> next_after(const Expression& e, std::int64_t after) {
  using namespace std::chrono;
  std::int64_t at = after + 1;
  // Each turn moves to the start of the next day, hour, minute or second
  // that could match, so a search over the remaining years stays short.
  for (;;) {
    const sys_seconds instant{seconds(at)};
    const sys_days day = floor<days>(instant);
    const year_month_day ymd{day};
    const int y = static_cast<int>(ymd.year());
    // Checked on every turn, since any of the jumps below can cross into a new year.
    if (y > LAST_YEAR) return std::nullopt;
    const std::int64_t day_start = duration_cast<seconds>(day.time_since_epoch()).count();
    const auto next_day = day_start + 86400;
    if (y < FIRST_YEAR || !e.years.test(static_cast<std::size_t>(y - FIRST_YEAR))) {
      at = duration_cast<seconds>(sys_days{year{y + 1} / January / 1}.time_since_epoch()).count();
      continue;
    }
    if (!e.months.test(static_cast<unsigned>(ymd.month()))) {
      const year_month next = year_month{ymd.year(), ymd.month()} + months(1);
      at = duration_cast<seconds>(sys_days{next / 1}.time_since_epoch()).count();
      continue;
    }
    if (!day_matches(e, day)) {
      at = next_day;
      continue;
    }
    const std::int64_t into = at - day_start;
    const auto hour = static_cast<std::size_t>(into / 3600);
    const auto minute = static_cast<std::size_t>(into / 60 % 60);
    const auto second = static_cast<std::size_t>(into % 60);
    if (!e.hours.test(hour)) {
      // Jumps land on the start of the next unit, and `continue` checks everything again from the
      // year down. From hour 23 this is the next midnight, so the day is tested anew.
      at = day_start + static_cast<std::int64_t>(hour + 1) * 3600;
      continue;
    }
    if (!e.minutes.test(minute)) {
      at = day_start + static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute + 1) * 60;
      continue;
    }
    if (!e.seconds.test(second)) {
      // Seconds move one at a time, at most to the next minute, where the minute check takes over.
      // With only second 0 set, 09:30:01 walks to 09:31:00.
      ++at;
      continue;
    }
    return at;
  }
}

}  // namespace test_support::cron
