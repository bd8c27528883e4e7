// RFC 3339 date-times as records and pages read them.

#include "json/date_time.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// One accepted text and the parts it must give. `seconds` is the instant in UTC with the offset
// already taken off, `fraction` is what lies beyond the whole second, and `offset` is in seconds,
// positive east of UTC.
struct DateTimeCase {
  std::string_view text;
  sys_seconds seconds;
  nanoseconds fraction;
  std::int32_t offset;
};

// Most rows write the same noon differently: 14:00 at +02:00 and 11:30 at -00:30 are both 12:00
// UTC. Thirteen fraction digits give the same nanoseconds as the first nine, and 00:30 at +01:00
// falls on the day before.
TEST(JsonDateTime, ReadsTheInstantItsFractionAndItsOffset) {
  const sys_seconds noon = sys_days(2026y / March / 1) + 12h;
  const DateTimeCase cases[] = {
      {"2026-03-01T12:00:00Z", noon, 0ns, 0},
      {"2026-03-01t12:00:00z", noon, 0ns, 0},
      {"2026-03-01 12:00:00Z", noon, 0ns, 0},
      {"2026-03-01T14:00:00+02:00", noon, 0ns, 7200},
      {"2026-03-01T11:30:00-00:30", noon, 0ns, -1800},
      {"2026-03-01T12:00:00.5Z", noon, 500ms, 0},
      {"2026-03-01T12:00:00.123456789Z", noon, 123456789ns, 0},
      {"2026-03-01T12:00:00.1234567891234Z", noon, 123456789ns, 0},
      {"2026-03-01T00:30:00+01:00", sys_days(2026y / February / 28) + 23h + 30min, 0ns, 3600},
      {"2024-02-29T12:00:00Z", sys_days(2024y / February / 29) + 12h, 0ns, 0},
      {"0001-01-01T00:00:00Z", sys_days(year(1) / January / 1), 0ns, 0},
  };
  for (const auto& c : cases) {
    const auto t = json::read_date_time(c.text);
    // Must be an ASSERT, since the lines below dereference `t`.
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->fraction, c.fraction) << c.text;
    EXPECT_EQ(t->offset_seconds, c.offset) << c.text;
  }
}

// Near misses, mostly one slip each: 29 February outside a leap year, second 60, a point without
// digits, an offset without its colon, a trailing space, a sign in place of a year digit.
TEST(JsonDateTime, RefusesAnythingElse) {
  for (std::string_view text : {"",
                                "2026-03-01",
                                "2026-03-01T12:00:00",
                                "2026-03-01T12:00Z",
                                "2026-02-29T12:00:00Z",
                                "2026-13-01T12:00:00Z",
                                "2026-03-01T24:00:00Z",
                                "2026-03-01T12:60:00Z",
                                "2026-03-01T12:00:60Z",
                                "2026-03-01T12:00:00.Z",
                                "2026-03-01T12:00:00+0200",
                                "2026-03-01T12:00:00+24:00",
                                "2026-03-01T12:00:00Z ",
                                "2026-03-01X12:00:00Z",
                                "+026-03-01T12:00:00Z"}) {
    EXPECT_FALSE(json::read_date_time(text)) << text;
  }
}

}  // namespace
