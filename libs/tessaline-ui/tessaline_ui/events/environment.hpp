#pragma once

// The render-wide setting of the event rows (the viewer and the machine's
// time zone) and the time helpers every row uses.
//
// A page opens a scope with `Environment::scope` around its synchronous
// drawing; row functions read it with `Environment::current`. Outside any
// scope the default setting holds: no viewer, times in this computer's zone.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "markup/markup.hpp"

namespace date {
class time_zone;
}
namespace json {
class Value;
}

namespace tessaline_ui::events {

// An instant and the fixed offset (seconds east of UTC) it is shown in.
struct OffsetDateTime {
  std::chrono::sys_time<std::chrono::nanoseconds> instant;
  std::int32_t offset_seconds = 0;

  // The wall-clock time at the offset, formatted with "%H", "%M", "%S",
  // "%Y", "%m", "%d", "%-d" (the day without padding), "%A" and "%B"
  // (English day and month names), "%Z" and "%:z" (both the offset as
  // "+HH:MM": a fixed offset has no zone abbreviation) and "%%".
  std::string format(std::string_view pattern) const;
  friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

class Environment {
 public:
  std::optional<std::string> viewer;
  std::optional<std::int32_t> utc_offset_seconds;
  // An entry of the system's IANA zone table, or none.
  const date::time_zone* time_zone = nullptr;

  // The zone of that name, or none when the table does not know it.
  static const date::time_zone* find_zone(std::string_view name);

  // A copy of the innermost open scope's setting, or the default.
  static Environment current();

  // Runs `f` with this setting as the current one; the previous one comes
  // back when `f` returns or throws. Scopes nest.
  template <class F>
  decltype(auto) scope(F&& f) const {
    const Guard guard(*this);
    return std::forward<F>(f)();
  }

 private:
  class Guard {
   public:
    explicit Guard(const Environment& environment);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  };
};

// The years an instant in nanoseconds can hold whole (about 1677 to 2262,
// cut to full years with a day to spare for offsets). Times outside them
// are read as no time rather than wrapped around into another century.
inline constexpr int FIRST_YEAR = 1678;
inline constexpr int LAST_YEAR = 2261;

// Parses an RFC 3339 date-time ("2026-03-01T12:00:00.5+02:00"), keeping its
// own offset; none for a year outside FIRST_YEAR to LAST_YEAR.
std::optional<OffsetDateTime> parse_rfc3339(std::string_view text);

// The same instant in the display zone: the scope's zone, else its checked
// fixed offset, else this computer's zone.
OffsetDateTime local_datetime(std::chrono::sys_time<std::chrono::nanoseconds> instant);
inline OffsetDateTime local_datetime(const OffsetDateTime& t) { return local_datetime(t.instant); }

// The time of a transcript event: its "timestamp", or when that key is
// absent its "ts", as RFC 3339 text.
std::optional<OffsetDateTime> event_datetime(const json::Value& event);
std::optional<std::int64_t> ts_epoch_ms(const json::Value& event);
// "%H:%M" in the display zone.
std::optional<std::string> event_hhmm(const json::Value& event);

// "%H:%M" in the display zone of an RFC 3339 text, else its first five
// characters.
std::string timestamp_label(std::string_view text);
// `<time class="event__ts" datetime="…" title="…">label</time>`, or nothing
// for an empty text.
::markup::Markup ts_span(std::string_view text);
// The note naming the display zone's offset now.
::markup::Markup timezone_note(std::chrono::sys_time<std::chrono::nanoseconds> now);
::markup::Markup timezone_note();

// "1.2s" below ten seconds, then "45s", "3m 05s", "2h", "5d".
std::string fmt_duration_ms(std::uint64_t ms);

}  // namespace tessaline_ui::events
