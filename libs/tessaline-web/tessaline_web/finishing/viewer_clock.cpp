/*
 * Writes instants, given in seconds since 1970 UTC, as short local time text. Both clocks end in
 * `FixedOffset::words`: the computer's clock first looks up its zone's offset at the instant, the
 * viewer's takes its offset from a cookie. A null result from `viewer_clock` leaves the choice of
 * another clock to the caller.
 */
#include "tessaline_web/finishing/viewer_clock.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "net/request.hpp"
#include "web_text/integer.hpp"
#include "web_text/space.hpp"
#include "web_text/ascii.hpp"

namespace tessaline_web::finishing {
namespace {

constexpr std::int64_t FIRST_SECOND = -62135596800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t LAST_SECOND = 253402300799;   // 9999-12-31T23:59:59Z

struct LocalMoment {
  std::int64_t day;  // days since 1970-01-01
  int hour;
  int minute;
};

std::optional<LocalMoment> local(std::int64_t at, std::int64_t shift) {
  // Checked before the shift is added, so the sum cannot overflow, and again after it, since the
  // shift can push an edge instant out of the calendar.
  if (at < FIRST_SECOND || at > LAST_SECOND) return std::nullopt;
  const std::int64_t t = at + shift;
  if (t < FIRST_SECOND || t > LAST_SECOND) return std::nullopt;
  std::int64_t day = t / 86400;
  std::int64_t rest = t % 86400;
  // Division rounds toward zero, so instants before 1970 need a step down: -1 gives day 0, rest
  // -1, which becomes day -1, rest 86399, shown as 23:59.
  if (rest < 0) {
    rest += 86400;
    day -= 1;
  }
  return LocalMoment{day, static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60)};
}

}  // namespace

std::int64_t ComputerClock::offset_at(std::int64_t at) {
  const auto t = static_cast<std::time_t>(at);
  std::tm parts{};
  if (localtime_r(&t, &parts) == nullptr) return 0;
  return parts.tm_gmtoff;
}

// A time in the zone's offset at its own instant, as the computer's clock
// shows it then.
std::string ComputerClock::words(std::int64_t at, std::int64_t now) const {
  // `now` is read with the offset of `at` too, so "same day" compares both in one offset. Seconds
  // beyond a whole minute are cut off.
  return FixedOffset(static_cast<std::int32_t>(offset_at(at) / 60)).words(at, now);
}

std::string FixedOffset::words(std::int64_t at, std::int64_t now) const {
  const auto shown = local(at, seconds_);
  const auto current = local(now, seconds_);
  if (!shown || !current) return "unknown";
  if (shown->day == current->day) return fmt::format("{:02}:{:02}", shown->hour, shown->minute);
  static constexpr std::array<std::string_view, 7> DAYS = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  // The added 7 keeps the index from going negative: day -1 gives 6, "Wed".
  const auto weekday = ((shown->day % 7) + 7) % 7;  // 1970-01-01 was a Thursday
  return fmt::format("{} {:02}:{:02}", DAYS[static_cast<std::size_t>(weekday)], shown->hour, shown->minute);
}

std::shared_ptr<const FixedOffset> viewer_clock(const net::Headers& headers) {
  const std::string prefix = std::string(VIEWER_CLOCK_COOKIE) + "=";
  for (auto value : headers.get_all("cookie")) {
    if (!web_text::all_tab_or_visible_ascii(value)) continue;
    std::size_t start = 0;
    // A trailing ";" makes `start` equal the size, which `substr` still accepts as an empty piece.
    while (start <= value.size()) {
      const auto semi = value.find(';', start);
      const auto piece = web_text::trim_ows(
          value.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
      if (piece.starts_with(prefix)) {
        const auto minutes = web_text::signed_decimal<std::int32_t>(piece.substr(prefix.size()));
        // A bad value ends the search; later pieces and cookie headers are not tried.
        if (!minutes || *minutes < -MAX_OFFSET_MINUTES || *minutes > MAX_OFFSET_MINUTES) return nullptr;
        return std::make_shared<const FixedOffset>(*minutes);
      }
      if (semi == std::string_view::npos) break;
      start = semi + 1;
    }
  }
  return nullptr;
}

}  // namespace tessaline_web::finishing
