/*
 * Turns the time texts of transcript events into the clock labels, markup and durations that rows
 * show. A text goes through parse_rfc3339, which keeps its own offset, then local_datetime, which
 * replaces the offset with the display zone's while the instant stays the same, and then
 * OffsetDateTime::format. The display zone comes from the top of a per-thread stack of settings
 * that Guard pushes and pops, so a scope opened on one thread is not seen on another.
 */
#include "tessaline_ui/events/environment.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <vector>

#include "json/date_time.hpp"
#include "json/value.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_ui::events {

namespace {

using Nanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// The settings of the open scopes on this thread, innermost last.
thread_local std::vector<Environment> open_scopes;

// One second short of a day, 23:59:59, so the hours offset_words prints for an accepted fixed
// offset stay at 23 or below.
constexpr std::int32_t MAX_OFFSET = 86'399;

// The offset is looked up for the instant shown, not for now: a zone with summer time can give
// +01:00 for a January event and +02:00 for a July one.
std::int32_t zone_offset(const date::time_zone* zone, Nanos instant) {
  const auto info = zone->get_info(std::chrono::time_point_cast<std::chrono::seconds>(instant));
  return static_cast<std::int32_t>(info.offset.count());
}

// A failed lookup must not stop a page from drawing, so every exception becomes null, which
// local_datetime reads as offset 0.
const date::time_zone* computer_zone() {
  try {
    return date::current_zone();
  } catch (...) {
    return nullptr;  // no readable local zone: UTC
  }
}

constexpr std::array<std::string_view, 7> DAY_NAMES = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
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

// An offset east of UTC as "+HH:MM" or "-HH:MM".
std::string offset_words(std::int32_t offset) {
  // The sign is taken off first because division and remainder of a negative number would both be
  // negative: -19800 becomes 19800, then 5 and 30, printed as "-05:30". Odd seconds are dropped.
  const std::int32_t magnitude = offset < 0 ? -offset : offset;
  return fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
}

}  // namespace

std::string OffsetDateTime::format(std::string_view pattern) const {
  // The shifted value is read as if it were UTC, which yields the wall clock at the offset. The
  // floors round down rather than toward zero, so one second before 1970 is 23:59:59 of the
  // previous day, not a negative time.
  const auto local = instant + std::chrono::seconds(offset_seconds);
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(local - day)};
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A '%' that ends the pattern is copied as it is, which also keeps the read of pattern[++i]
    // inside the text.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out.push_back(pattern[i]);
      continue;
    }
    switch (pattern[++i]) {
      case 'Y': out += fmt::format("{:04}", static_cast<int>(ymd.year())); break;
      case 'm': out += fmt::format("{:02}", static_cast<unsigned>(ymd.month())); break;
      case 'd': out += fmt::format("{:02}", static_cast<unsigned>(ymd.day())); break;
      case 'H': out += fmt::format("{:02}", hms.hours().count()); break;
      case 'M': out += fmt::format("{:02}", hms.minutes().count()); break;
      case 'S': out += fmt::format("{:02}", hms.seconds().count()); break;
      // c_encoding counts from Sunday as 0, so DAY_NAMES must begin with Sunday; months count from
      // 1, hence the minus one below.
      case 'A': out += DAY_NAMES[std::chrono::weekday(day).c_encoding()]; break;
      case 'B': out += MONTH_NAMES[static_cast<unsigned>(ymd.month()) - 1]; break;
      case 'Z': out += offset_words(offset_seconds); break;
      case '-':
        // "%-d": the day of the month without padding.
        if (i + 1 < pattern.size() && pattern[i + 1] == 'd') {
          ++i;
          out += fmt::format("{}", static_cast<unsigned>(ymd.day()));
        } else {
          // Only "%-" is written here; the next character is then copied by the loop as plain
          // text, so "%-H" comes out unchanged.
          out += "%-";
        }
        break;
      case ':':
        // "%:z": the offset as +HH:MM.
        if (i + 1 < pattern.size() && pattern[i + 1] == 'z') {
          ++i;
          out += offset_words(offset_seconds);
        } else {
          out += "%:";
        }
        break;
      case '%': out.push_back('%'); break;
      default: out.push_back('%'); out.push_back(pattern[i]);
    }
  }
  return out;
}

const date::time_zone* Environment::find_zone(std::string_view name) {
  try {
    // locate_zone throws for a name it does not know; null instead lets local_datetime go on to
    // the fixed offset.
    return date::locate_zone(name);
  } catch (...) {
    return nullptr;
  }
}

Environment Environment::current() { return open_scopes.empty() ? Environment{} : open_scopes.back(); }

Environment::Guard::Guard(const Environment& environment) { open_scopes.push_back(environment); }

// scope holds its Guard as a local, so guards end in reverse order of opening and the entry
// removed is the one this guard pushed.
Environment::Guard::~Guard() { open_scopes.pop_back(); }

std::optional<OffsetDateTime> parse_rfc3339(std::string_view s) {
  const auto t = json::read_date_time(s);
  if (!t) return std::nullopt;
  // The year as written, at the text's own offset.
  const std::chrono::year_month_day written{
      std::chrono::floor<std::chrono::days>(t->seconds + std::chrono::seconds(t->offset_seconds))};
  // The year must be checked before the sum below, which converts to nanoseconds and could
  // overflow 64 bits for far years. It is the year at the text's own offset, so
  // 2262-01-01T00:30:00+02:00 is turned away although its instant is still in 2261 in UTC.
  const int year = static_cast<int>(written.year());
  if (year < FIRST_YEAR || year > LAST_YEAR) return std::nullopt;  // beyond nanoseconds since 1970
  return OffsetDateTime{t->seconds + t->fraction, t->offset_seconds};
}

OffsetDateTime local_datetime(Nanos instant) {
  const Environment environment = Environment::current();
  if (environment.time_zone != nullptr) return {instant, zone_offset(environment.time_zone, instant)};
  // An offset of a whole day or more is ignored as if none were set, and the computer's zone is
  // used.
  if (environment.utc_offset_seconds && *environment.utc_offset_seconds >= -MAX_OFFSET &&
      *environment.utc_offset_seconds <= MAX_OFFSET) {
    return {instant, *environment.utc_offset_seconds};
  }
  // Looked up once, on the first call that gets this far, and kept for the life of the process; a
  // later change of the computer's zone is not noticed.
  static const date::time_zone* const computer = computer_zone();
  return {instant, computer != nullptr ? zone_offset(computer, instant) : 0};
}

std::optional<OffsetDateTime> event_datetime(const json::Value& event) {
  if (event.as_object() == nullptr) return std::nullopt;
  const auto* value = event.find("timestamp");
  if (value == nullptr) value = event.find("ts");
  // A "timestamp" of the wrong type still hides "ts": the event then has no time.
  if (value == nullptr || value->as_string() == nullptr) return std::nullopt;
  return parse_rfc3339(*value->as_string());
}

std::optional<std::int64_t> ts_epoch_ms(const json::Value& event) {
  const auto t = event_datetime(event);
  if (!t) return std::nullopt;
  return std::chrono::floor<std::chrono::milliseconds>(t->instant).time_since_epoch().count();
}

std::optional<std::string> event_hhmm(const json::Value& event) {
  const auto t = event_datetime(event);
  if (!t) return std::nullopt;
  return local_datetime(*t).format("%H:%M");
}

std::string timestamp_label(std::string_view text) {
  if (const auto t = parse_rfc3339(text)) return local_datetime(*t).format("%H:%M");
  std::size_t end = 0;
  // Counts characters, not bytes, so that the cut never splits a UTF-8 sequence: "héllo wörld"
  // gives "héllo", which is six bytes.
  for (int chars = 0; chars < 5 && end < text.size(); ++chars) {
    ++end;
    while (end < text.size() && web_text::is_utf8_continuation(static_cast<unsigned char>(text[end]))) ++end;
  }
  return std::string(text.substr(0, end));
}

::markup::Markup ts_span(std::string_view text) {
  if (text.empty()) return {};
  std::string out = R"(<time class="event__ts" datetime=")";
  ::markup::append_escaped(out, text);
  out.append(R"(" title=")");
  ::markup::append_escaped(out, text);
  out.append("\">");
  ::markup::append_escaped(out, timestamp_label(text));
  out.append("</time>");
  // The text entered the string only through append_escaped, which is what allows declaring it
  // finished markup; a raw append added above would break that.
  return ::markup::Markup::assume_safe(std::move(out));
}

::markup::Markup timezone_note(Nanos now) {
  const std::string words = offset_words(local_datetime(now).offset_seconds);
  return ::markup::Markup::assume_safe(fmt::format(
      "<p class=\"event-toolbar__timezone muted\">Times use the daemon\u2019s local time zone ({}, UTC{}).</p>",
      words,
      words));
}

::markup::Markup timezone_note() {
  return timezone_note(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::string fmt_duration_ms(std::uint64_t ms) {
  if (ms < 10'000) return fmt::format("{:.1f}s", static_cast<double>(ms) / 1000.0);
  // Whole units only, the remainder dropped: 185'000 ms is 185 s and reads "3m 05s", while
  // 7'199'000 ms is 7199 s and reads "1h".
  const std::uint64_t s = ms / 1000;
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m {:02}s", s / 60, s % 60);
  if (s < 86'400) return fmt::format("{}h", s / 3600);
  return fmt::format("{}d", s / 86'400);
}

}  // namespace tessaline_ui::events
