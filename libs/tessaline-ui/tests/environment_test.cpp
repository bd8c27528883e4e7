// The render-wide setting of the event rows and the time helpers: display
// zone choice, event times, labels, the <time> element, the zone note and
// duration words.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "tessaline_ui/events/environment.hpp"
#include "json/value.hpp"

namespace {

using namespace tessaline_ui::events;
using json::Value;

// The key is a parameter because both `timestamp` and `ts` are read as event times, and the value
// may be of a kind that is no time at all.
Value event_at(std::string_view key, Value time) { return Value::object({{std::string(key), std::move(time)}}); }

// An event without a readable time gives "none", so a failed reading shows as a plain mismatch and
// no empty optional is dereferenced.
std::string hhmm_in(const Environment& environment, std::string_view time) {
  return environment.scope([&] { return event_hhmm(event_at("timestamp", Value(time))).value_or("none"); });
}

TEST(Environment, ScopesNestAndRestore) {
  EXPECT_FALSE(Environment::current().viewer.has_value());
  Environment outer;
  outer.viewer = "m-1";
  Environment inner;
  inner.viewer = "m-2";
  outer.scope([&] {
    EXPECT_EQ(Environment::current().viewer, "m-1");
    inner.scope([] { EXPECT_EQ(Environment::current().viewer, "m-2"); });
    EXPECT_EQ(Environment::current().viewer, "m-1");
    // The body only throws, so the lambda has to name its return type. The line after it checks
    // that leaving by exception brings back the outer setting, just as a normal return does.
    EXPECT_THROW(inner.scope([]() -> int { throw std::runtime_error("stop"); }), std::runtime_error);
    EXPECT_EQ(Environment::current().viewer, "m-1");
  });
  EXPECT_FALSE(Environment::current().viewer.has_value());
}

TEST(Environment, DisplayZone) {
  Environment berlin;
  berlin.time_zone = Environment::find_zone("Europe/Berlin");
  // A null zone would let the checks below run on the fallback zone, so the test stops here.
  ASSERT_NE(berlin.time_zone, nullptr);
  // Berlin moves to summer time on 29 March 2026 at 01:00 UTC. The first instant is still at UTC+1
  // (23:30 becomes 00:30), the second already at UTC+2 (12:00 becomes 14:00), so one fixed offset
  // could not satisfy both.
  EXPECT_EQ(hhmm_in(berlin, "2026-03-28T23:30:00Z"), "00:30");
  EXPECT_EQ(hhmm_in(berlin, "2026-03-29T12:00:00Z"), "14:00");
  // 19,800 seconds are 5 h 30 min; if the offset won, the next line would read 17:30.
  berlin.utc_offset_seconds = 19'800;  // the zone wins
  EXPECT_EQ(hhmm_in(berlin, "2026-03-29T12:00:00Z"), "14:00");

  Environment fixed;
  fixed.utc_offset_seconds = 19'800;
  EXPECT_EQ(hhmm_in(fixed, "2026-01-01T00:00:00Z"), "05:30");
  // 20:00 at -04:00 is midnight UTC, the same instant as the line above.
  EXPECT_EQ(hhmm_in(fixed, "2025-12-31T20:00:00-04:00"), "05:30");  // only the instant counts

  EXPECT_EQ(Environment::find_zone("Mars/Olympus"), nullptr);

  // Outside the checked range the computer's zone decides, as outside a scope.
  Environment wild;
  wild.utc_offset_seconds = 86'400;
  // The expected text is computed, not written out, because it depends on the zone of the machine
  // running the test.
  const std::string outside = hhmm_in(Environment{}, "2026-03-01T12:00:00Z");
  EXPECT_EQ(hhmm_in(wild, "2026-03-01T12:00:00Z"), outside);
}

TEST(EventTime, KeysAndForms) {
  // Fractions of a millisecond are cut, not rounded: 1.999999999 s gives 1999, not 2000.
  EXPECT_EQ(ts_epoch_ms(event_at("ts", Value("1970-01-01T00:00:01.999999999Z"))), 1999);
  EXPECT_EQ(ts_epoch_ms(event_at("timestamp", Value("1970-01-01T01:00:00+01:00"))), 0);
  // A `timestamp` of the wrong kind hides a good `ts`: the second key is no fallback for an
  // unreadable first.
  Value both = Value::object({{"timestamp", Value(5)}, {"ts", Value("2026-01-01T00:00:00Z")}});
  EXPECT_FALSE(event_datetime(both).has_value());
  EXPECT_TRUE(event_datetime(event_at("ts", Value("2026-01-01T00:00:00Z"))).has_value());
  // In order: empty, no time of day, a day February lacks, hour 24, no offset, an offset without
  // its colon, a point without digits, and a trailing character.
  const char* bad[] = {"",
                       "2026-01-01",
                       "2026-02-30T00:00:00Z",
                       "2026-01-01T24:00:00Z",
                       "2026-01-01T00:00:00",
                       "2026-01-01T00:00:00+0100",
                       "2026-01-01T00:00:00.Z",
                       "2026-01-01T00:00:00Zx"};
  for (const char* text : bad) EXPECT_FALSE(event_datetime(event_at("ts", Value(text))).has_value()) << text;
  EXPECT_FALSE(event_datetime(Value("2026-01-01T00:00:00Z")).has_value());

  // Years an instant in nanoseconds cannot hold are no time, never a time
  // wrapped into another century.
  for (const char* text : {"2300-01-01T12:00:00Z", "9999-12-31T23:59:59Z", "1600-01-01T00:00:00Z"}) {
    EXPECT_FALSE(event_datetime(event_at("ts", Value(text))).has_value()) << text;
    EXPECT_FALSE(ts_epoch_ms(event_at("ts", Value(text))).has_value()) << text;
  }
  // The last and first years that fit whole. The offset is taken off before the result is given:
  // 23:59:59 at +14:00 is 09:59:59 UTC, and midnight at -14:00 is 14:00 UTC.
  EXPECT_EQ(ts_epoch_ms(event_at("ts", Value("2261-12-31T23:59:59+14:00"))), 9'214'595'999'000);
  EXPECT_EQ(ts_epoch_ms(event_at("ts", Value("1678-01-01T00:00:00-14:00"))), -9'214'509'600'000);
}

TEST(EventTime, LabelsAndTimeElement) {
  Environment utc;
  utc.utc_offset_seconds = 0;
  utc.scope([] {
    EXPECT_EQ(timestamp_label("2026-01-01T09:05:00Z"), "09:05");
    EXPECT_EQ(timestamp_label("yesterday"), "yeste");
    EXPECT_EQ(timestamp_label("ab"), "ab");
    // The cut counts characters, not bytes: six two-byte letters become five, which is ten bytes.
    // Cutting at five bytes would split the third letter.
    EXPECT_EQ(timestamp_label("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"),
              "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(ts_span("").str(), "");
    EXPECT_EQ(ts_span("a<b").str(), R"(<time class="event__ts" datetime="a&lt;b" title="a&lt;b">a&lt;b</time>)");
    // Only the visible label is converted to the display zone; both attributes keep the text as
    // the event gave it.
    EXPECT_EQ(
        ts_span("2026-01-01T09:05:00+02:00").str(),
        R"(<time class="event__ts" datetime="2026-01-01T09:05:00+02:00" title="2026-01-01T09:05:00+02:00">07:05</time>)");
  });
}

TEST(EventTime, TimezoneNote) {
  // A fixed July instant keeps the note independent of the clock and puts St John's in summer
  // time, where its offset is -02:30 and not the -03:30 of winter.
  const auto now = parse_rfc3339("2026-07-01T12:00:00Z")->instant;
  Environment india;
  india.utc_offset_seconds = 19'800;
  EXPECT_EQ(india.scope([&] { return timezone_note(now).str(); }),
            "<p class=\"event-toolbar__timezone muted\">Times use the daemon\xE2\x80\x99s local time zone (+05:30, "
            "UTC+05:30).</p>");
  Environment west;
  west.time_zone = Environment::find_zone("America/St_Johns");
  EXPECT_NE(west.scope([&] { return timezone_note(now).str(); }).find("(-02:30, UTC-02:30)"), std::string::npos);
}

TEST(Durations, Words) {
  // Below ten seconds one decimal is rounded, with an exact half going to the even digit: 1250
  // gives 1.2 and 1750 gives 1.8. Hence 9999 reads "10.0s" while 10,000 reads "10s". From there on
  // the rest is cut, so 59,999 stays "59s" and never shows as a minute.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0.0s"},
      {1234, "1.2s"},
      {1250, "1.2s"},
      {1750, "1.8s"},
      {9999, "10.0s"},
      {10'000, "10s"},
      {59'999, "59s"},
      {60'000, "1m 00s"},
      {65'000, "1m 05s"},
      {3'599'999, "59m 59s"},
      {3'600'000, "1h"},
      {7'200'000, "2h"},
      {86'400'000, "1d"},
      {432'000'000, "5d"},
  };
  for (const auto& [ms, words] : cases) EXPECT_EQ(fmt_duration_ms(ms), words) << ms;
}

}  // namespace
