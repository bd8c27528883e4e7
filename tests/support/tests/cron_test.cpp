// The stand-in machine's cron: what it refuses and why, its words for an
// expression, and the next time an expression fires, in UTC.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "test_support/cron.hpp"
#include "test_support/stand_in_machine.hpp"

namespace {

namespace cron = test_support::cron;

// The cron functions take and return whole seconds since the Unix epoch, so the tests write their
// times as RFC 3339 text and convert them here. `floor` drops a fraction towards the earlier
// second, so 07:00:13.250 would count as 07:00:13.
std::int64_t seconds_of(const char* text) {
  const auto at = test_support::parse_rfc3339(text);
  EXPECT_TRUE(at) << text;
  return std::chrono::floor<std::chrono::seconds>(at->time_since_epoch()).count();
}

// The way back from `seconds_of`: comparing text rather than numbers makes a failed check show two
// readable dates.
std::string text_of(std::int64_t seconds) {
  return test_support::rfc3339(runtime::Clock::WallTime(std::chrono::seconds(seconds)));
}

// The reasons are compared word for word, so a change of wording in the parser has to be made here
// too. With two bad fields the reason names the first: "61 99 * * *" is refused for its minute 61,
// not its hour 99. An empty expression is said to have "none" rather than 0 fields.
TEST(CronTest, AnExpressionThatDoesNotReadIsRefusedWithItsReason) {
  const struct {
    const char* expression;
    const char* reason;
  } cases[] = {
      {"61 99 * * *", "minute 61 is out of range (0-59)"},
      {"0 24 * * *", "hour 24 is out of range (0-23)"},
      {"0 9 0 * *", "day of month 0 is out of range (1-31)"},
      {"0 9 * 13 *", "month 13 is out of range (1-12)"},
      {"0 9 * * 8", "day of week 8 is out of range (0-7)"},
      {"every day", "expected five fields (minute, hour, day of month, month, day of week), found 2"},
      {"", "expected five fields (minute, hour, day of month, month, day of week), found none"},
      {"0 0 0 0 0 0 0 0", "expected five fields (minute, hour, day of month, month, day of week), found 8"},
      {"5-1 * * * *", "minute range 5-1 runs backwards"},
      {"*/0 * * * *", "minute step 0 never moves"},
      {"0 9 * FOO *", "month FOO is not a number or a name"},
      {"? 9 * * *", "minute ? is not a number"},
      {"1,,2 * * * *", "minute field '1,,2' has an empty item"},
      {"99999 * * * *", "minute 99999 is out of range (0-59)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto parsed = cron::parse(c.expression);
    // The reason is read only after this has shown that the parse failed.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.reason);
  }
}

// The field count decides how an expression reads: five start at the minute, six put seconds
// first, and seven add a year at the end. So "0 30 14 * * *" is 14:30:00, not minute 0 of hour 30.
// When both the day of month and the day of week are limited, the words join them with "or", since
// either one is enough to fire.
TEST(CronTest, TheWordsSayWhenAnExpressionRuns) {
  const struct {
    const char* expression;
    const char* words;
  } cases[] = {
      {"0 2 * * *", "at 02:00 UTC every day"},
      {"30 14 * * *", "at 14:30 UTC every day"},
      {"0 9 * * 1-5", "at 09:00 UTC on Monday to Friday"},
      {"0 8 * * MON", "at 08:00 UTC on Monday"},
      {"0 8 * * 1,3,5", "at 08:00 UTC on Monday, Wednesday and Friday"},
      {"*/15 * * * *", "every 15 minutes"},
      {"* * * * *", "every minute"},
      {"30 * * * *", "at minute 30 of every hour"},
      {"0 */2 * * *", "at minute 0 of every 2 hours"},
      {"0 9-17 * * *", "at minute 0 past hour 9-17 UTC"},
      {"0 0 1 JAN,jul *", "at 00:00 UTC on day 1 of the month in January and July"},
      {"0 12 13 * 5", "at 12:00 UTC on day 13 of the month or on Friday"},
      {"0 12 1-7 2-4 *", "at 12:00 UTC on days 1-7 of the month in February to April"},
      // The forms the pages send a stored expression in: seconds first, and
      // a year after.
      {"0 0 2 * * * *", "at 02:00 UTC every day"},
      {"0 30 14 * * *", "at 14:30 UTC every day"},
      {"15 30 14 * * * 2027", "at 14:30:15 UTC every day in 2027"},
      // A seconds field that is not one number: each of its firings.
      {"0/10 30 14 * * *", "every 10 seconds from 14:30:00 to 14:30:50 UTC every day"},
      {"* 30 14 * * *", "every second from 14:30:00 to 14:30:59 UTC every day"},
      {"5,45 0 9 * * 1-5", "at 09:00:05 and 09:00:45 UTC on Monday to Friday"},
      {"* * * * * *", "every second"},
      {"*/20 * * * * *", "every 20 seconds"},
      {"0,30 * * * * *", "at seconds 0 and 30, every minute"},
      // A minute field of several values.
      {"0,30 * * * *", "at minutes 0 and 30 of every hour"},
      {"0,20,40 * * * *", "every 20 minutes from minute 0 to 40 of every hour"},
      {"10-12 */3 * * *", "every minute from minute 10 to 12 of every 3 hours"},
      {"5,7 9-17 * * *", "at minutes 5 and 7 past hour 9-17 UTC"},
      {"*/15 9 * * *", "every 15 minutes past hour 9 UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto parsed = cron::parse(c.expression);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(cron::describe(*parsed), c.words);
  }
  // Leading and trailing blanks go, and a run of spaces or tabs between fields becomes one space.
  EXPECT_EQ(cron::parse("  0  9\t* * 1-5 ")->normalized, "0 9 * * 1-5");
}

TEST(CronTest, TheNextRunIsTheFirstFiringAfterTheGivenTime) {
  // A Monday morning.
  const std::int64_t monday = seconds_of("2026-12-28T07:00:13Z");
  const struct {
    const char* expression;
    // Empty where the expression never fires again: 31 February does not exist, and the year 2025
    // is already past on the Monday the search starts from.
    std::optional<const char*> next;
  } cases[] = {
      {"30 14 * * *", "2026-12-28T14:30:00Z"},
      {"0 9 * * 1-5", "2026-12-28T09:00:00Z"},
      {"0 2 * * *", "2026-12-29T02:00:00Z"},
      {"*/15 * * * *", "2026-12-28T07:15:00Z"},
      {"0 8 * * 1", "2026-12-28T08:00:00Z"},
      {"0 10 * * 7", "2027-01-03T10:00:00Z"},
      {"0 10 * * 0", "2027-01-03T10:00:00Z"},
      {"0 0 29 2 *", "2028-02-29T00:00:00Z"},
      // The 13th or a Friday, whichever comes first.
      {"0 12 13 * 5", "2027-01-01T12:00:00Z"},
      {"15 10 * * * *", "2026-12-28T07:10:15Z"},
      {"0 0 0 1 1 * 2030", "2030-01-01T00:00:00Z"},
      {"0 0 31 2 *", std::nullopt},
      {"0 0 0 1 1 * 2025", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto parsed = cron::parse(c.expression);
    ASSERT_TRUE(parsed) << parsed.error();
    const auto next = cron::next_after(*parsed, monday);
    if (!c.next) {
      EXPECT_EQ(next, std::nullopt);
      // There is no firing to look at, so the checks below, which read `*next`, are passed over.
      continue;
    }
    ASSERT_TRUE(next);
    EXPECT_EQ(text_of(*next), *c.next);
    EXPECT_TRUE(cron::fires_at(*parsed, *next));
    // `fires_at` judges single seconds, not whole minutes: 14:30:00 fires for "30 14 * * *" and
    // 14:29:59 does not. This holds for the cases above because none of them fires in two seconds
    // running; "* * * * * *" would fail it.
    EXPECT_FALSE(cron::fires_at(*parsed, *next - 1));
  }
  // A firing time itself is not after itself: the next one is a day on.
  const auto daily = cron::parse("30 14 * * *");
  EXPECT_EQ(text_of(*cron::next_after(*daily, seconds_of("2026-12-28T14:30:00Z"))), "2026-12-29T14:30:00Z");
}

// Every firing in a span, found one by one: what the counts must agree with.
std::vector<std::int64_t> stepped(const cron::Expression& e, std::int64_t after, std::int64_t through) {
  std::vector<std::int64_t> out;
  // Each firing found becomes the time to search after, so the loop moves on only because
  // `next_after` answers strictly later times. It ends at the first firing past `through`, or when
  // there are no more; a firing exactly at `through` is kept.
  for (auto at = cron::next_after(e, after); at && *at <= through; at = cron::next_after(e, *at)) out.push_back(*at);
  return out;
}

TEST(CronTest, TheFiringsInASpanAreCountedAndTheLastOnesNamed) {
  const struct {
    const char* expression;
    const char* after;
    const char* through;
    // Sums show how the count was reached. For "0/10 30 14 * * *", 5 are the firings at :10 to :50
    // after 14:30:05 on the first day, and 3 are :00, :10 and :20 on the second. For "0 9 * *
    // 1-5", 2 are Thursday and Friday, 5 the full week after, and 1 the Monday of 4 January.
    std::int64_t count;
  } cases[] = {
      {"30 14 * * *", "2026-12-28T07:00:13Z", "2027-01-04T07:00:13Z", 7},
      // The end itself counts, the start does not.
      {"30 14 * * *", "2026-12-28T14:30:00Z", "2026-12-29T14:30:00Z", 1},
      {"0/10 30 14 * * *", "2026-12-28T14:30:05Z", "2026-12-29T14:30:20Z", 5 + 3},
      {"0,30 * * * *", "2026-12-28T07:00:13Z", "2026-12-28T09:30:00Z", 5},
      {"0 9 * * 1-5", "2026-12-24T00:00:00Z", "2027-01-05T00:00:00Z", 2 + 5 + 1},
      {"0 12 13 * 5", "2026-12-01T00:00:00Z", "2027-02-01T00:00:00Z", 5 + 6},
      {"0 0 29 2 *", "2026-01-01T00:00:00Z", "2033-01-01T00:00:00Z", 2},
      {"0 0 0 1 1 * 2030", "2026-01-01T00:00:00Z", "2099-01-01T00:00:00Z", 1},
      {"*/15 * * * *", "2026-12-28T07:00:13Z", "2026-12-28T07:00:13Z", 0},
      {"* * * * * *", "2026-12-28T23:59:58Z", "2026-12-29T00:00:02Z", 4},
      {"0 0 31 2 *", "2026-01-01T00:00:00Z", "2030-01-01T00:00:00Z", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " after " + c.after);
    auto parsed = cron::parse(c.expression);
    ASSERT_TRUE(parsed) << parsed.error();
    const auto after = seconds_of(c.after);
    const auto through = seconds_of(c.through);
    const auto each = stepped(*parsed, after, through);
    // The stepped list is held to the hand-worked count first, so that it can then serve as the
    // measure for `last_firings`.
    EXPECT_EQ(static_cast<std::int64_t>(each.size()), c.count);
    EXPECT_EQ(cron::count_between(*parsed, after, through), c.count);
    // The limits fall on both sides of the counts: 50 is more than any case has, so the whole list
    // must come back, while 1 and 3 cut the longer ones short.
    for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{50}}) {
      // Without the smaller of the two, stepping back from `end()` would pass the start of a list
      // shorter than the limit. With no firings it is 0 and the expected list is empty.
      const std::size_t kept = std::min(limit, each.size());
      // The latest firings are wanted, still in rising order: the earlier ones are dropped from
      // the front.
      EXPECT_EQ(cron::last_firings(*parsed, after, through, limit),
                std::vector<std::int64_t>(each.end() - static_cast<std::ptrdiff_t>(kept), each.end()))
          << "limit " << limit;
    }
  }
  // A year and a half of every second: counted, not walked.
  const auto every_second = cron::parse("* * * * * *");
  const auto start = seconds_of("2025-06-01T00:00:00Z");
  const auto end = seconds_of("2026-12-01T00:00:00Z");
  // The start is left out and the end counted, so the count is the plain difference: 548 days of
  // 86400 seconds, 47347200 firings.
  EXPECT_EQ(cron::count_between(*every_second, start, end), end - start);
  EXPECT_EQ(cron::last_firings(*every_second, start, end, 2), (std::vector<std::int64_t>{end - 1, end}));
}

}  // namespace
