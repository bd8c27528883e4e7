// The hosted door's Sessions overview: golden documents for a list with
// sessions that need the person, a busy list, and one of more than twenty
// sessions; the counting rules, the channel's encoding and the ages.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/door_page/overview.hpp"

namespace door_overview {
namespace {

using tessaline_ui_contract::attention::NeedsReason;
using tessaline_ui_contract::ops::phone::PersonStatus;
using tessaline_web::door_page::PhoneSession;
using namespace std::chrono_literals;

// The goldens below spell this prefix out again inside their links, so a change here has to be
// repeated in each expected document.
constexpr const char* MOUNT = "/tessalines";
// Parsed from upper-case text, while the goldens carry the same id in lower case. The links are
// therefore written from the parsed value and not from the text that was sent.
const auto MACHINE = *tessaline_web::clients::parse_any_uuid("4F6A0C1E-2B3D-4E5F-8091-A2B3C4D5E6F7");
// 2026-12-16T12:00:00Z
const auto NOW = std::chrono::system_clock::time_point{} + std::chrono::seconds(1'797'422'400);

// The defaults describe a session that does not need the person, has nothing unread and has no
// known last reply, so a test names just the fields it is about. An empty status stands for a
// machine that sent none, which the page words as "Status unknown".
PhoneSession session(std::string channel, std::optional<PersonStatus> status, bool needs_you = false,
                     std::optional<NeedsReason> reason = std::nullopt, std::optional<std::string> last = std::nullopt,
                     bool unread = false) {
  PhoneSession s;
  s.channel = std::move(channel);
  s.status = status;
  s.needs_you = needs_you;
  s.reason = reason;
  s.last_reply_at = std::move(last);
  s.unread = unread;
  return s;
}

// Draws with the fixed NOW, so that the ages in the goldens do not depend on when the test runs.
// The result is copied into a string because view() is taken from a temporary that is gone once
// the function returns. Without a total, the overview falls back on the number of sessions in the
// list.
std::string draw(const std::vector<PhoneSession>& sessions, std::optional<std::uint64_t> total = std::nullopt) {
  return std::string(tessaline_web::door_page::overview(MOUNT, MACHINE, total, sessions, NOW).view());
}

// A session that needs the person is counted there and nowhere else: "fix login" is working and
// "deploy" is idle, yet busy stays 0 and idle is 1. "ghost" has no status and enters no count, so
// the four sessions add up to 3. The list is split the same way, needing sessions first, and both
// halves keep the order they came in.
TEST(DoorOverview, NeedsYouGolden) {
  // Measured from 12:00:00Z, 11:55:00 gives "5m". 13:59:30 at +02:00 is 11:59:30Z, 30 seconds ago,
  // hence "now". The 14th at 11:00:00.250 is a little under 2 days and 1 hour ago, hence "2d".
  // "yesterday" cannot be read as a time, so that row has no time element.
  const std::vector<PhoneSession> sessions = {
      session("fix login", PersonStatus::working, true, NeedsReason::approval, "2026-12-16T11:55:00Z"),
      session("a&b<c>", PersonStatus::idle, false, std::nullopt, "2026-12-16T13:59:30+02:00", true),
      session("deploy", PersonStatus::idle, true, NeedsReason::question, "2026-12-14T11:00:00.250Z"),
      session("ghost", std::nullopt, false, std::nullopt, "yesterday"),
  };
  // The whole document is compared as text, so attribute order and spacing count too. A count of 0
  // gets the muted class, and the needing count gets the attention class. The name "a&b<c>"
  // appears in two forms: percent-encoded in the link, a%26b%3Cc%3E, and HTML-escaped in the
  // visible text. Using one form for both places would break either the link or the markup.
  EXPECT_EQ(
      draw(sessions),
      R"(<div class="detail__head"><h1 class="detail__title vy-display">Sessions</h1><a class="detail__action" href="/tessalines/4f6a0c1e-2b3d-4e5f-8091-a2b3c4d5e6f7/?new=1" data-pending="Opening…">New session</a></div>)"
      R"(<div class="detail__body"><div class="overview">)"
      R"(<div class="overview__stat"><span class="overview__num overview__num--attention">2</span><span class="overview__label">need you</span></div>)"
      R"(<div class="overview__stat"><span class="overview__num overview__num--muted">0</span><span class="overview__label">busy</span></div>)"
      R"(<div class="overview__stat"><span class="overview__num">1</span><span class="overview__label">idle</span></div>)"
      R"(<div class="overview__stat"><span class="overview__num overview__num--muted">0</span><span class="overview__label">asleep</span></div>)"
      R"(</div>)"
      R"(<h2 class="overview__heading">Needs you</h2><ol class="overview__recent" aria-label="Sessions that need you">)"
      R"(<li><a href="/tessalines/4f6a0c1e-2b3d-4e5f-8091-a2b3c4d5e6f7/sessions/fix%20login/chat"><span class="overview__session"><span class="rail-dot rail-dot--attention" aria-hidden="true"></span><span class="overview__name">fix login</span></span><span class="overview__activity">Wants approval · <time datetime="2026-12-16T11:55:00+00:00" title="Last reply: 2026-12-16T11:55:00+00:00">5m</time></span></a></li>)"
      R"(<li><a href="/tessalines/4f6a0c1e-2b3d-4e5f-8091-a2b3c4d5e6f7/sessions/deploy/chat"><span class="overview__session"><span class="rail-dot rail-dot--attention" aria-hidden="true"></span><span class="overview__name">deploy</span></span><span class="overview__activity">Asks · <time datetime="2026-12-14T11:00:00.250+00:00" title="Last reply: 2026-12-14T11:00:00.250+00:00">2d</time></span></a></li>)"
      R"(</ol><h2 class="overview__heading">Other sessions</h2><ol class="overview__recent" aria-label="Sessions">)"
      R"(<li><a href="/tessalines/4f6a0c1e-2b3d-4e5f-8091-a2b3c4d5e6f7/sessions/a%26b%3Cc%3E/chat"><span class="overview__session"><span class="rail-dot rail-dot--idle" aria-hidden="true"></span><span class="overview__name">a&amp;b&lt;c&gt;</span></span><span class="overview__activity">Unread reply · <time datetime="2026-12-16T11:59:30+00:00" title="Last reply: 2026-12-16T11:59:30+00:00">now</time></span></a></li>)"
      R"(<li><a href="/tessalines/4f6a0c1e-2b3d-4e5f-8091-a2b3c4d5e6f7/sessions/ghost/chat"><span class="overview__session"><span class="rail-dot rail-dot--closed" aria-hidden="true"></span><span class="overview__name">ghost</span></span><span class="overview__activity">Status unknown</span></a></li>)"
      R"(</ol></div>)");
}

// With no session needing the person, the fourth count and both headings go away and one plain
// list remains. Two rows against a total of 30 bring the hint at the end.
TEST(DoorOverview, BusyGolden) {
  // 09:00 is 3 hours before NOW. From 1 October to 16 December at noon is 76 days and a half, and
  // with months of 30 days 76 / 30 gives "2mo". The six fraction digits come back unchanged in the
  // datetime attribute.
  const std::vector<PhoneSession> sessions = {
      session("build", PersonStatus::working, false, std::nullopt, "2026-12-16T09:00:00Z"),
      session("nap", PersonStatus::asleep, false, std::nullopt, "2026-10-01T00:00:00.000123Z"),
  };
  // The counts cover the two sessions that were passed in. The total of 30 reaches the hint and
  // none of the counts.
  EXPECT_EQ(
      draw(sessions, 30),
      R"(<div class="detail__head"><h1 class="detail__title vy-display">Sessions</h1><a class="detail__action" href="/tessalines/4f6a0c1e-2b3d-4e5f-8091-a2b3c4d5e6f7/?new=1" data-pending="Opening…">New session</a></div>)"
      R"(<div class="detail__body"><div class="overview">)"
      R"(<div class="overview__stat"><span class="overview__num">1</span><span class="overview__label">busy</span></div>)"
      R"(<div class="overview__stat"><span class="overview__num overview__num--muted">0</span><span class="overview__label">idle</span></div>)"
      R"(<div class="overview__stat"><span class="overview__num">1</span><span class="overview__label">asleep</span></div>)"
      R"(</div><ol class="overview__recent" aria-label="Sessions">)"
      R"(<li><a href="/tessalines/4f6a0c1e-2b3d-4e5f-8091-a2b3c4d5e6f7/sessions/build/chat"><span class="overview__session"><span class="rail-dot rail-dot--inturn" aria-hidden="true"></span><span class="overview__name">build</span></span><span class="overview__activity">Busy · <time datetime="2026-12-16T09:00:00+00:00" title="Last reply: 2026-12-16T09:00:00+00:00">3h</time></span></a></li>)"
      R"(<li><a href="/tessalines/4f6a0c1e-2b3d-4e5f-8091-a2b3c4d5e6f7/sessions/nap/chat"><span class="overview__session"><span class="rail-dot rail-dot--asleep" aria-hidden="true"></span><span class="overview__name">nap</span></span><span class="overview__activity">Asleep · <time datetime="2026-10-01T00:00:00.000123+00:00" title="Last reply: 2026-10-01T00:00:00.000123+00:00">2mo</time></span></a></li>)"
      R"(</ol><p class="overview__hint">Showing 2 of 30 sessions.</p></div>)");
}

// The list stops at 20 rows, but the counts are made over all 25 sessions. No total is passed, so
// the hint takes 25 from the list itself.
TEST(DoorOverview, MoreThanTwentySessionsGolden) {
  std::vector<PhoneSession> sessions;
  // These sessions have no last reply, so their rows end in the bare status word. Names such as
  // "s7" need no encoding, which lets the loop below put the same text in the link and in the
  // label.
  for (int i = 1; i <= 25; ++i) sessions.push_back(session("s" + std::to_string(i), PersonStatus::idle));
  std::string rows;
  // Expects s1 to s20 in the order given: the cut drops the tail of the list, and nothing is
  // sorted.
  for (int i = 1; i <= 20; ++i) {
    const std::string name = "s" + std::to_string(i);
    rows +=
        R"(<li><a href="/tessalines/4f6a0c1e-2b3d-4e5f-8091-a2b3c4d5e6f7/sessions/)" + name +
        R"(/chat"><span class="overview__session"><span class="rail-dot rail-dot--idle" aria-hidden="true"></span><span class="overview__name">)" +
        name + R"(</span></span><span class="overview__activity">Idle</span></a></li>)";
  }
  // The idle count of 25 stands above 20 rows. Counting after the cut would show 20 here and
  // contradict the hint.
  EXPECT_EQ(
      draw(sessions),
      R"(<div class="detail__head"><h1 class="detail__title vy-display">Sessions</h1><a class="detail__action" href="/tessalines/4f6a0c1e-2b3d-4e5f-8091-a2b3c4d5e6f7/?new=1" data-pending="Opening…">New session</a></div>)"
      R"(<div class="detail__body"><div class="overview">)"
      R"(<div class="overview__stat"><span class="overview__num overview__num--muted">0</span><span class="overview__label">busy</span></div>)"
      R"(<div class="overview__stat"><span class="overview__num">25</span><span class="overview__label">idle</span></div>)"
      R"(<div class="overview__stat"><span class="overview__num overview__num--muted">0</span><span class="overview__label">asleep</span></div>)"
      R"(</div><ol class="overview__recent" aria-label="Sessions">)" +
          rows + R"(</ol><p class="overview__hint">Showing 20 of 25 sessions.</p></div>)");
}

// Checks fragments instead of whole documents, so that each rule fails on its own line.
TEST(DoorOverview, CountsTotalsAndTheEmptyList) {
  // No rows and a total of 5: the counts, all muted, and no hint.
  const std::string empty = draw({}, 5);
  // The closing tag in front ties the hint to the end of the block of counts, which shows that no
  // empty list is drawn in between.
  EXPECT_NE(empty.find(R"(</div><p class="overview__hint">No sessions yet.</p></div>)"), std::string::npos);
  EXPECT_EQ(empty.find("Showing"), std::string::npos);
  // The word is part of the class names of both the needing count and the needing dot, so its
  // absence rules out both at once.
  EXPECT_EQ(empty.find("attention"), std::string::npos);
  // A total below the rows is no hint.
  const std::vector<PhoneSession> three = {
      session("a", PersonStatus::idle), session("b", PersonStatus::idle), session("c", PersonStatus::idle)};
  // Three rows with a total of 2: a total that is behind the rows would otherwise read "Showing 3
  // of 2".
  EXPECT_EQ(draw(three, 2).find("Showing"), std::string::npos);
  EXPECT_NE(draw(three, 30).find("Showing 3 of 30 sessions."), std::string::npos);
  // One session needing the person: "needs you"; needing and working is not busy.
  const std::string one = draw({session("x", PersonStatus::working, true)});
  // The label follows the number: "needs you" for 1, against "need you" for the 2 of the first
  // golden.
  EXPECT_NE(one.find(R"(>1</span><span class="overview__label">needs you</span>)"), std::string::npos);
  EXPECT_NE(one.find(R"(--muted">0</span><span class="overview__label">busy</span>)"), std::string::npos);
  // Without a reason the row falls back on the general "Needs you", and neither the status
  // "working" nor its dot shows through. The "<" straight after the words shows that no time
  // follows, since the session has no last reply.
  EXPECT_NE(
      one.find(
          R"(rail-dot--attention" aria-hidden="true"></span><span class="overview__name">x</span></span><span class="overview__activity">Needs you<)"),
      std::string::npos);
  // The sole session is in the first list, so the second heading and its list are left out instead
  // of being drawn empty.
  EXPECT_EQ(one.find("Other sessions"), std::string::npos);
  // Each reason's words.
  for (const auto& [reason, words] :
       std::vector<std::pair<NeedsReason, std::string>>{{NeedsReason::decision, "Decision"},
                                                        {NeedsReason::limit, "Hit a usage limit"},
                                                        {NeedsReason::error, "Stopped on an error"}}) {
    // The status is empty here, yet the reason is shown and not "Status unknown": needing the
    // person comes before the status. The tags on both sides make sure that the words are the
    // whole text.
    EXPECT_NE(draw({session("x", std::nullopt, true, reason)}).find(">" + words + "</span>"), std::string::npos);
  }
}

// Letters, digits and * - . _ stay as they are. The other bytes tried here become a percent sign
// and two upper-case hex digits, and a space becomes %20, not a plus sign.
TEST(DoorOverview, ChannelsAreEncodedByteByByte) {
  EXPECT_EQ(tessaline_web::door_page::encode_channel("a b"), "a%20b");
  EXPECT_EQ(tessaline_web::door_page::encode_channel("Az09*-._"), "Az09*-._");
  // A slash must be encoded, or a channel named "a/b" would add a path segment to its link. The
  // percent sign becomes %25, so a name that already looks encoded survives decoding. The tilde is
  // encoded as well, although many URL encoders leave it alone.
  EXPECT_EQ(tessaline_web::door_page::encode_channel("a/b?c#d%e+f~"), "a%2Fb%3Fc%23d%25e%2Bf%7E");
  // The last letter is two bytes in UTF-8 and gives two escapes. The work is done on bytes, so no
  // character is ever looked at as a whole.
  EXPECT_EQ(tessaline_web::door_page::encode_channel("caf\xc3\xa9"), "caf%C3%A9");
  // Encoded quotes cannot end the href attribute the link is written into.
  EXPECT_EQ(tessaline_web::door_page::encode_channel("\"'"), "%22%27");
}

// A time is parsed, brought to UTC and written back in one form, while its age is worded
// separately by relative_age. The test takes the wording first and then both together through a
// drawn row.
TEST(DoorOverview, AgesAreWordedFromWholeSeconds) {
  using tessaline_web::door_page::relative_age;
  // The pairs stand on both sides of each step: 59 and 60, 3599 and 3600, 86399 and 86400, 2591999
  // and 2592000. A negative age, a reply stamped ahead of the clock, is "now" as well. The last
  // value is 360 days, 12 months of 30 days, and is still worded in months.
  const std::vector<std::pair<long, std::string>> cases = {{-3600, "now"},
                                                           {0, "now"},
                                                           {59, "now"},
                                                           {60, "1m"},
                                                           {3599, "59m"},
                                                           {3600, "1h"},
                                                           {86'399, "23h"},
                                                           {86'400, "1d"},
                                                           {2'591'999, "29d"},
                                                           {2'592'000, "1mo"},
                                                           {5'184'000 * 6, "12mo"}};
  for (const auto& [seconds, words] : cases) EXPECT_EQ(relative_age(std::chrono::seconds(seconds)), words) << seconds;
  // Truncated toward zero: 59.9 s ago is "now", and an unreadable time shows no element.
  const auto row = tessaline_web::door_page::row(
      MOUNT, MACHINE, session("x", PersonStatus::idle, false, std::nullopt, "2026-12-16T11:59:00.100Z"), NOW);
  // 11:59:00.100 is 59.9 seconds before NOW. Rounding to the nearest second would give 60 and the
  // words "1m".
  EXPECT_NE(row.view().find(">now</time>"), std::string::npos);
  // Fractions in groups of three, to the nanosecond, in UTC.
  const std::vector<std::pair<std::string, std::string>> times = {
      {"2026-12-16T13:59:00+02:00", "2026-12-16T11:59:00+00:00"},
      {"2026-12-16T11:59:00.5Z", "2026-12-16T11:59:00.500+00:00"},
      {"2026-12-16T11:59:00.000Z", "2026-12-16T11:59:00+00:00"},
      {"2026-12-16T11:59:00.0001Z", "2026-12-16T11:59:00.000100+00:00"},
      {"2026-12-16T11:59:00.123456789Z", "2026-12-16T11:59:00.123456789+00:00"},
      {"2026-12-16T11:59:00.0000001-01:30", "2026-12-16T13:29:00.000000100+00:00"},
      {"2026-12-16T11:59:00.1234567891Z", "2026-12-16T11:59:00.123456789+00:00"},
  };
  // A fraction is filled up to 3, 6 or 9 digits: .5 becomes .500 and .0001 becomes .000100. A zero
  // fraction disappears, and a tenth digit is cut off, not rounded. An offset of -01:30 moves
  // 11:59 to 13:29 in UTC.
  for (const auto& [sent, shown] : times) {
    const auto drawn =
        tessaline_web::door_page::row(MOUNT, MACHINE, session("x", PersonStatus::idle, false, std::nullopt, sent), NOW);
    // The match ends with the opening tag, so the age inside does not matter. That is needed for
    // the 13:29 case, which lies after NOW.
    EXPECT_NE(drawn.view().find("<time datetime=\"" + shown + "\" title=\"Last reply: " + shown + "\">"),
              std::string::npos)
        << sent << "\n"
        << drawn.view();
  }
  // Month 13 has the right shape but is no date, so the check has to go further than the digits.
  const auto bad = tessaline_web::door_page::row(
      MOUNT, MACHINE, session("x", PersonStatus::idle, false, std::nullopt, "2026-13-16T11:59:00Z"), NOW);
  // The row itself is still drawn; an unreadable time costs it nothing but the time element.
  EXPECT_EQ(bad.view().find("<time"), std::string::npos);
}

}  // namespace
}  // namespace door_overview
