#pragma once

// The viewer's clock: the cookie `morvane_viewer_utc_offset` (minutes east
// of UTC, -840 to 840) that the page frame's script keeps, turned into the
// local-time source of a hosted page's frame.

#include <cstdint>
#include <memory>
#include <string>

#include "tessaline_ui/request.hpp"

namespace net {
class Headers;
}

namespace tessaline_web::finishing {

inline constexpr std::string_view VIEWER_CLOCK_COOKIE = "morvane_viewer_utc_offset";
inline constexpr std::int32_t MAX_OFFSET_MINUTES = 840;

// A fixed offset from UTC.
class FixedOffset final : public tessaline_ui::request::LocalTime {
 public:
  explicit FixedOffset(std::int32_t minutes) : seconds_(std::int64_t{minutes} * 60) {}
  // "HH:MM" when `at` falls on the same local day as `now`, else "Ddd HH:MM";
  // "unknown" when either is outside the calendar (years 1 to 9999).
  std::string words(std::int64_t at, std::int64_t now) const override;
  std::int64_t offset_seconds() const { return seconds_; }

 private:
  std::int64_t seconds_;
};

// The clock of the computer the pages are drawn on, in its own time zone at
// each instant (summer time included). The desktop window's pages never
// carry the clock cookie (its guard lets no cookie through), and the window
// runs on the viewer's own computer, so this is the viewer's clock there.
class ComputerClock final : public tessaline_ui::request::LocalTime {
 public:
  std::string words(std::int64_t at, std::int64_t now) const override;
  // The zone's offset from UTC at `at`, in seconds east; 0 where the system
  // cannot say.
  static std::int64_t offset_at(std::int64_t at);
};

// The first cookie piece named `morvane_viewer_utc_offset` decides: a signed
// decimal of -840 to 840 gives its source; anything else, or no such piece,
// gives none.
std::shared_ptr<const FixedOffset> viewer_clock(const net::Headers& headers);

}  // namespace tessaline_web::finishing
