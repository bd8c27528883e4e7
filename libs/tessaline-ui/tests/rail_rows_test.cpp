// One row of the session rail: golden markup of the clock and clock-free
// forms, the time element's edges, the cooling mark, the second line's
// choice, the account badges, and the small helpers other pages reuse.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rail_fixtures.hpp"
#include "tessaline_ui/pages/accounts/account_chips.hpp"
#include "tessaline_ui/pages/rail/rail_row.hpp"

namespace rail_rows_test {

using namespace rail_fixtures;

// Finds the session by its channel in the given facts and draws that one row inside a render, so a
// test needs only the facts and the channel. The same facts also go to the row, which reads the
// clock from their now. By default the row is not selected and carries no version.
std::string drawn(const rail::Facts& facts, std::string_view channel, bool clock_free, bool selected = false,
                  std::optional<std::string_view> version = std::nullopt) {
  return in_render([&] { return rail::row(session_named(facts, channel), selected, facts, clock_free, version); });
}

TEST(RailRow, AWaitingRowInBothModes) {
  // The reply is a question, so the wait counts from turn_ended_at (300 s ago, 11:55, "5m") and
  // not from activity_at (400 s ago). The two texts differ in source: data-attention-text is the
  // trimmed activity preview, while the second line shows the ask with its double space and line
  // break folded into single spaces. The project is given but not drawn, since the ask takes its
  // place.
  const auto facts = facts_of_rows({
      "\"id\":\"q1\",\"channel\":\"fix & ship\",\"status\":\"running\",\"attention\":\"replied\","
      "\"ask\":\"Which  branch\\nshould I use?\",\"ask_kind\":\"question\",\"activity_preview\":\"  Which branch? \","
      "\"activity_at\":\"" +
          ago(400) + "\",\"turn_ended_at\":\"" + ago(300) + "\",\"project_dir\":\"/w/app\"",
  });
  // Compares the entire markup, so attribute order counts too. The channel is encoded in two ways:
  // percent-encoded in the link ("%20%26%20") and HTML-escaped in the name ("&amp;"). The version
  // passed in is written out as it stands.
  EXPECT_EQ(
      drawn(facts, "fix & ship", false, true, "0123456789ab"),
      R"(<a class="rail-row rail-row--selected rail-row--attention" href="/ui/sessions/fix%20%26%20ship")"
      R"( aria-current="page" data-attention="question" data-attention-at="2026-03-01T11:55:00+00:00")"
      R"( data-attention-text="Which branch?" data-rail-v="0123456789ab">)"
      R"(<span class="rail-row__line rail-row__line--primary">)"
      R"(<span class="rail-dot rail-dot--idle rail-dot--attention" aria-hidden="true"></span>)"
      R"(<span class="xkr-visually-hidden">Idle. </span><span class="rail-row__name">fix &amp; ship</span>)"
      R"(<span class="rail-row__time" title="Waiting for you since 2026-03-01T11:55:00+00:00")"
      R"( data-rail-at="1772366100" data-rail-wait="1">5m</span></span>)"
      R"(<span class="rail-row__line rail-row__line--secondary">)"
      R"(<span class="rail-row__reason" title="It replied with a question for you. Open it to answer.">Asks)"
      R"(<span class="xkr-visually-hidden">. It replied with a question for you. Open it to answer.</span></span>)"
      R"(<span class="rail-row__ask" title="Which branch should I use?">Which branch should I use?</span>)"
      R"(</span></a>)");
  // Clock-free: no title or label for an instant that is not recent.
  const std::string free = drawn(facts, "fix & ship", true);
  // At 300 s the wait is past the 60 s limit for "now", so the element stays empty and carries
  // only the instant and the wait flag. An age such as "5m" here would change the markup as the
  // clock moves.
  EXPECT_NE(free.find(R"(<span class="rail-row__time" data-rail-at="1772366100" data-rail-wait="1"></span>)"),
            std::string::npos)
      << free;
}

TEST(RailRow, AQuietRowWithItsProjectAndAccount) {
  // The activity is 7200 s old, which gives 10:00 and "2h". The project shows the last part of its
  // path without the trailing slash, while the title keeps the path as given. No accounts were
  // read here, so the account is drawn as its bare name, without the data attributes that a badge
  // gets from an accounts read.
  const auto facts = facts_of_rows({
      "\"id\":\"b1\",\"channel\":\"builder\",\"status\":\"running\",\"activity_at\":\"" + ago(7200) +
          "\",\"project_dir\":\"/w/tools/\",\"background\":{\"agents\":2,\"tasks\":1},\"account\":\"work\"",
  });
  EXPECT_EQ(
      drawn(facts, "builder", false),
      R"(<a class="rail-row" href="/ui/sessions/builder"><span class="rail-row__line rail-row__line--primary">)"
      R"(<span class="rail-dot rail-dot--idle rail-dot--background" aria-hidden="true"></span>)"
      R"(<span class="xkr-visually-hidden">Background. </span><span class="rail-row__name">builder</span>)"
      R"(<span class="rail-row__time" title="Last event: 2026-03-01T10:00:00+00:00" data-rail-at="1772359200">2h</span>)"
      R"(</span><span class="rail-row__line rail-row__line--secondary">)"
      R"(<span class="rail-row__project" title="/w/tools/">tools</span>)"
      R"(<span class="rail-row__project rail-row__background">2 agents · 1 task</span>)"
      R"(<span class="rail-acct"><span class="rail-acct__name">work</span></span></span></a>)");
}

// The row's version is taken over its clock-free form: the same session
// drawn at another clock keeps it, a change to the session does not.
TEST(RailRow, TheClockFreeFormDoesNotMoveWithTheClock) {
  // The instants are fixed as text when this string is built, so moving now afterwards ages the
  // session without changing it. Both instants are equal, which keeps the woken mark out of the
  // comparison.
  const std::string fields =
      "\"id\":\"a\",\"channel\":\"a\",\"status\":\"busy\",\"needs_you\":true,\"activity_at\":\"" + ago(30) +
      "\",\"updated_at\":\"" + ago(30) + "\"";
  rail::Facts early = facts_of_rows({fields});
  rail::Facts later = early;
  later.now += 7200;
  // With clock text the row moves from "now" at 30 s to an age at 7230 s.
  EXPECT_NE(drawn(early, "a", false), drawn(later, "a", false));
  EXPECT_NE(drawn(early, "a", true), drawn(later, "a", true));  // "now" once, then an age the page writes
  // From here both drawings are past the 60 s limit: 30 + 7200 + 3600 = 10830 s for later and
  // 97230 s for much_later. Only then can the clock-free versions be equal, because crossing the
  // limit itself changes the markup once.
  later.now += 3600;
  rail::Facts much_later = later;
  much_later.now += 86400;
  EXPECT_EQ(rail::version(drawn(later, "a", true)), rail::version(drawn(much_later, "a", true)));
  rail::Facts changed = facts_of_rows({fields + R"(,"project_dir":"/w/other")"});
  // Uses the same clock as later, so the added project is the one difference left and must by
  // itself move the version.
  changed.now = later.now;
  EXPECT_NE(rail::version(drawn(later, "a", true)), rail::version(drawn(changed, "a", true)));
}

TEST(RailRow, TheTimeElement) {
  // The expected time element is looked up as a substring of the row, so a case fails on a change
  // inside that element but not on one elsewhere in the row.
  struct Case {
    std::string name;
    std::string fields;
    bool clock_free;
    std::string time;  // the time element
  };
  // Pairs of cases sit on each side of a limit. An age of 59 s is recent and 60 s is not; an
  // update 3601 s after the activity (7201 - 3600) marks the session as woken and 3600 s does not.
  // An approval counts from its activity at 30 s, not from the turn's end at 3000 s, so it reads
  // "now". Recent elements carry data-rail-recent in place of data-rail-at, and clock-free titles
  // say "just now" where clocked ones name the instant.
  const std::vector<Case> cases = {
      {"busy is elapsed",
       "\"status\":\"busy\",\"activity_at\":\"" + ago(120) + "\"",
       false,
       R"(<span class="rail-row__time rail-row__time--elapsed" title="Last event: 2026-03-01T11:58:00+00:00" data-rail-at="1772366280">2m</span>)"},
      {"observing is not",
       "\"status\":\"observing\",\"activity_at\":\"" + ago(120) + "\"",
       false,
       R"(<span class="rail-row__time" title="Last event: 2026-03-01T11:58:00+00:00" data-rail-at="1772366280">2m</span>)"},
      {"59 s is recent",
       "\"status\":\"running\",\"activity_at\":\"" + ago(59) + "\"",
       true,
       R"(<span class="rail-row__time" title="Last event just now" data-rail-recent="1">now</span>)"},
      {"60 s is not",
       "\"status\":\"running\",\"activity_at\":\"" + ago(60) + "\"",
       true,
       R"(<span class="rail-row__time" data-rail-at="1772366340"></span>)"},
      {"the future is recent",
       "\"status\":\"running\",\"activity_at\":\"" + ago(-500) + "\"",
       false,
       R"(<span class="rail-row__time" title="Last event: 2026-03-01T12:08:20+00:00" data-rail-recent="1">now</span>)"},
      {"no instant",
       "\"status\":\"running\"",
       false,
       R"(<span class="rail-row__time" title="Last event time unavailable.">—</span>)"},
      {"no instant, clock-free",
       "\"status\":\"running\"",
       true,
       R"(<span class="rail-row__time" title="Last event time unavailable.">—</span>)"},
      {"waiting, no instant",
       "\"status\":\"running\",\"needs_you\":true",
       true,
       R"(<span class="rail-row__time" title="When it started waiting is unknown." data-rail-wait="1">—</span>)"},
      {"approval waits since its activity",
       "\"status\":\"running\",\"needs_you\":true,\"activity_at\":\"" + ago(30) + "\",\"turn_ended_at\":\"" +
           ago(3000) + "\"",
       true,
       R"(<span class="rail-row__time" title="Waiting for you since just now" data-rail-recent="1" data-rail-wait="1">now</span>)"},
      {"woken 3601 s after",
       "\"status\":\"running\",\"activity_at\":\"" + ago(7201) + "\",\"updated_at\":\"" + ago(3600) + "\"",
       false,
       R"(<span class="rail-row__time" title="Last event: 2026-03-01T09:59:59+00:00; woken 1h ago" data-rail-at="1772359199" data-rail-woken="1772362800">2h</span>)"},
      {"woken just now",
       "\"status\":\"running\",\"activity_at\":\"" + ago(7200) + "\",\"updated_at\":\"" + ago(10) + "\"",
       false,
       R"(<span class="rail-row__time" title="Last event: 2026-03-01T10:00:00+00:00; woken just now" data-rail-at="1772359200" data-rail-woken="1772366390">2h</span>)"},
      {"3600 s after is not woken",
       "\"status\":\"running\",\"activity_at\":\"" + ago(7200) + "\",\"updated_at\":\"" + ago(3600) + "\"",
       true,
       R"(<span class="rail-row__time" data-rail-at="1772359200"></span>)"},
      {"woken, clock-free",
       "\"status\":\"running\",\"activity_at\":\"" + ago(7201) + "\",\"updated_at\":\"" + ago(3600) + "\"",
       true,
       R"(<span class="rail-row__time" data-rail-at="1772359199" data-rail-woken="1772362800"></span>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The channel must be "a" in each case, because drawn looks the session up by that name.
    const auto facts = facts_of_rows({R"("id":"a","channel":"a",)" + c.fields});
    const std::string html = drawn(facts, "a", c.clock_free);
    EXPECT_NE(html.find(c.time), std::string::npos) << html;
  }
}

TEST(RailRow, UnreadRowsAndTheirInstants) {
  // A reply with no ask makes the row unread, not waiting. Two instants are in play:
  // data-attention-at takes the turn's end (900 s ago, 11:45), while the time element keeps the
  // last activity (600 s ago, 11:50, "10m") and has no wait flag. With "source":"machine" and no
  // project the second line is drawn but empty.
  const auto facts = facts_of_rows({
      "\"id\":\"u\",\"channel\":\"u\",\"status\":\"sleeping\",\"attention\":\"replied\",\"activity_at\":\"" + ago(600) +
          "\",\"turn_ended_at\":\"" + ago(900) + "\",\"activity_preview\":\"Done.\",\"source\":\"machine\"",
  });
  const std::string html = drawn(facts, "u", false);
  EXPECT_EQ(
      html,
      R"(<a class="rail-row rail-row--unread" href="/ui/sessions/u" data-attention="unread")"
      R"( data-attention-at="2026-03-01T11:45:00+00:00" data-attention-text="Done.">)"
      R"(<span class="rail-row__line rail-row__line--primary"><span class="rail-dot rail-dot--asleep" aria-hidden="true"></span>)"
      R"(<span class="xkr-visually-hidden">Asleep. </span><span class="rail-row__name">u</span>)"
      R"(<span class="rail-row__unread" title="It replied since you last opened it."><span class="xkr-visually-hidden">)"
      R"(Unread reply. It replied since you last opened it.</span></span>)"
      R"(<span class="rail-row__time" title="Last event: 2026-03-01T11:50:00+00:00" data-rail-at="1772365800">10m</span>)"
      R"(</span><span class="rail-row__line rail-row__line--secondary"></span></a>)");
}

TEST(RailRow, TheCoolingMark) {
  // The attributes and the mark are separate expectations. A warm session already carries
  // data-cool-at before any mark is visible, and a cold one has neither.
  struct Case {
    std::string name;
    std::int64_t replied_ago;
    bool attributes;
    std::string mark;  // empty: no mark
  };
  // Lifetime 300 s, lead 60 s: warns from 240 s after the reply.
  const std::vector<Case> cases = {
      {"warm, before the lead", 100, true, ""},
      {"at the lead", 240, true, "about 1 min"},
      {"61 s left", 239 + 0, true, ""},
      {"59 s left", 241, true, "about 1 min"},
      {"cold", 300, false, ""},
  };
  // The mark starts exactly at the lead: 240 s after the reply leaves 60 s and draws it, 239 s
  // leaves 61 s and does not. At 300 s nothing is left, so the attributes go as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto facts = facts_of_rows(
        {"\"id\":\"c\",\"channel\":\"c\",\"status\":\"running\",\"last_reply_at\":\"" + ago(c.replied_ago) + "\""});
    const std::string html = drawn(facts, "c", false);
    EXPECT_EQ(html.find("data-cool-at=") != std::string::npos, c.attributes) << html;
    // The class must be missing when no mark is expected, so a mark drawn too early or too late
    // fails here even though its words are not searched for.
    EXPECT_EQ(html.find("rail-row--cooling") != std::string::npos, !c.mark.empty()) << html;
    if (!c.mark.empty()) {
      EXPECT_NE(html.find(c.mark), std::string::npos) << html;
    }
  }
  // 61 seconds left name two minutes, 60 one.
  rail::Facts facts =
      facts_of_rows({"\"id\":\"c\",\"channel\":\"c\",\"status\":\"running\",\"last_reply_at\":\"" + ago(0) + "\""});
  // A lead as long as the lifetime draws the mark from the reply onwards. With the 60 s lead there
  // would be no mark at 61 s left, and so no minutes to check. The reply is at NOW, so each offset
  // added to it below is the age of the reply.
  facts.cache_alert_lead_secs = 300;
  facts.now = NOW + 239;
  // Minutes are rounded up: 300 - 239 = 61 s left reads as 2 minutes.
  EXPECT_NE(drawn(facts, "c", false).find("goes cold in about 2 min."), std::string::npos);
  facts.now = NOW + 240;
  // An exact minute is not rounded further: 300 - 240 = 60 s reads as 1.
  EXPECT_NE(drawn(facts, "c", false).find("goes cold in about 1 min."), std::string::npos);
  const std::string free = drawn(facts, "c", true);
  // The clock-free form writes both instants in place of a countdown. The alert is at reply + 300
  // - 300 = 1772366400, which is the reply itself, and the cold instant is 300 s later at
  // 1772366700.
  EXPECT_NE(free.find(R"(<a class="rail-row rail-row--cooling" href="/ui/sessions/c" data-alert-at="1772366400" )"
                      R"(data-cool-at="1772366700" data-cache-channel="c">)"),
            std::string::npos)
      << free;
  // The title says "soon" and gives no minutes, since a count would tie this form to the clock.
  EXPECT_NE(free.find(R"(<span class="rail-row__cooling" title="Its memory cache goes cold soon. Send it a message to )"
                      R"(keep it warm."><span aria-hidden="true">cooling</span>)"),
            std::string::npos);
  // The end is exclusive: with exactly 0 s left the session counts as cold, and the mark is gone
  // even under the widened lead.
  facts.now = NOW + 300;
  EXPECT_EQ(drawn(facts, "c", false).find("rail-row--cooling"), std::string::npos);
}

TEST(RailRow, TheSecondLine) {
  // The name says what each case shows, fields holds the JSON that follows the id and channel, and
  // line is what stands between the opening of the secondary line and its closing tag. An empty
  // line expects the element to be there with nothing in it.
  struct Case {
    std::string name;
    std::string fields;
    std::string line;  // the secondary line's content
  };
  // Longer than the 200 characters that an ask may show, so both the text and its title must come
  // out shortened.
  const std::string long_ask(300, 'x');
  // The choice runs from the reason to the ask, then to the project. An approval without a usable
  // ask falls back to project and account, whereas a usage limit without text stops after its
  // reason. A project whose last part equals the channel ("/p/a/" for "a") is left out as a
  // repeat, and a missing one reads "unknown" unless the source is "machine", which also drops the
  // login badge. Zero background counts leave an empty element. The Kimi case needs its own raw
  // string delimiter because its text contains a parenthesis followed by a quote.
  const std::vector<Case> cases = {
      {"a limit without text draws nothing more",
       R"("status":"running","attention":"limit","project_dir":"/p/x")",
       R"(<span class="rail-row__reason" title="Its last turn stopped because an account's usage limit refused it.">Hit a usage limit<span class="xkr-visually-hidden">. Its last turn stopped because an account's usage limit refused it.</span></span>)"},
      {"an approval shows its project",
       R"("status":"running","needs_you":true,"project_dir":"/p/x")",
       R"(<span class="rail-row__reason" title="It is waiting for you to allow or deny a tool.">Wants approval<span class="xkr-visually-hidden">. It is waiting for you to allow or deny a tool.</span></span><span class="rail-row__project" title="/p/x">x</span><span class="rail-acct" title="Runs on this Mac's own Claude login"><span class="rail-acct__label">Mac login</span></span>)"},
      {"an ask of only spaces is none",
       R"("status":"running","needs_you":true,"ask":"   ","project_dir":"/p/x","source":"machine")",
       R"(<span class="rail-row__reason" title="It is waiting for you to allow or deny a tool.">Wants approval<span class="xkr-visually-hidden">. It is waiting for you to allow or deny a tool.</span></span><span class="rail-row__project" title="/p/x">x</span>)"},
      {"a long ask is cut to 200",
       "\"status\":\"running\",\"attention\":\"error\",\"ask\":\"" + long_ask + "\"",
       R"(<span class="rail-row__reason" title="Its last turn stopped on an error. Open it to see what happened.">Stopped on an error<span class="xkr-visually-hidden">. Its last turn stopped on an error. Open it to see what happened.</span></span><span class="rail-row__ask" title=")" +
           std::string(200, 'x') + R"(">)" + std::string(200, 'x') + "</span>"},
      {"a project named like the channel is not drawn",
       R"("status":"running","project_dir":"/p/a/","source":"machine")",
       ""},
      {"no project: unknown",
       R"("status":"running","provider_account":"kimi:work")",
       R"html(<span class="rail-row__project" title="unknown">unknown</span><span class="rail-acct" title="Runs on the Kimi login (work)"><span class="rail-acct__name">Kimi</span></span>)html"},
      {"no project, kept objects: nothing", R"("status":"running","source":"machine")", ""},
      {"background with no counts",
       R"("status":"running","source":"machine","project_dir":"/p/a","background":{"agents":0,"tasks":0})",
       R"(<span class="rail-row__project rail-row__background"></span>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto facts = facts_of_rows({R"("id":"a","channel":"a",)" + c.fields});
    const std::string html = drawn(facts, "a", false);
    const std::string open = R"(<span class="rail-row__line rail-row__line--secondary">)";
    const auto at = html.find(open);
    // Must stop the test on a miss: adding the length to npos would wrap round to a small offset,
    // and the comparison below would then report unrelated text.
    ASSERT_NE(at, std::string::npos);
    // Compares everything up to the end of the row, closing tags included, so an extra element
    // after the expected ones fails as well.
    EXPECT_EQ(html.substr(at + open.size()), c.line + "</span></a>");
  }
}

// An unset system reads the same as "macos"; "linux" changes both the title and the label.
TEST(RailRow, TheMachinesOwnLoginByItsSystem) {
  const auto facts = facts_of_rows({R"("id":"a","channel":"a","status":"sleeping","project_dir":"/p/a")"});
  // Each text runs from the title into the label, so the two must change together. The project
  // equals the channel and is not drawn.
  const std::pair<std::optional<std::string>, std::string> systems[] = {
      {std::nullopt, "Runs on this Mac's own Claude login\"><span class=\"rail-acct__label\">Mac login"},
      {"macos", "Runs on this Mac's own Claude login\"><span class=\"rail-acct__label\">Mac login"},
      {"linux", "Runs on this machine's own Claude login\"><span class=\"rail-acct__label\">Machine login"},
  };
  for (const auto& [os, words] : systems) {
    tessaline_ui::request::Frame frame;
    frame.machine_os = os;
    // Calls the row directly, because the system comes from the request frame and drawn has no
    // parameter for one.
    const std::string html = in_render([&] { return rail::row(facts.sessions[0], false, facts, false, {}); }, frame);
    EXPECT_NE(html.find(words), std::string::npos) << html;
  }
}

// Works on its own copy and adds an accounts read that knows a single account, "work", taken at
// the same NOW as the sessions. The caller's facts stay without accounts, so a test can compare
// both states.
rail::Facts with_accounts(rail::Facts facts) {
  slice::AccountsRead read;
  read.now = NOW;
  slice::Account work;
  work.name = "work";
  work.registered = true;
  work.refreshing = false;
  work.last_seen = NOW - 100;
  work.five_hour = slice::UsageWindow{0.5, std::nullopt};
  work.seven_day = slice::UsageWindow{0.1, std::nullopt};
  read.accounts = std::vector<slice::Account>{work};
  facts.accounts = *tessaline_ui::account_facts::Accounts::from_read(std::move(read));
  return facts;
}

TEST(RailRow, AccountBadgesWithTheAccountsRead) {
  // Session "a" names an account that the read knows, while "b" names none and so runs on the
  // machine's own login. This is why only one definition is expected below.
  const auto facts = with_accounts(facts_of_rows({
      R"("id":"a","channel":"a","status":"running","account":"work","project_dir":"/p/a")",
      R"("id":"b","channel":"b","status":"running","project_dir":"/p/b")",
  }));
  // Clock-free: a placeholder the page fills from the one-off definitions.
  EXPECT_NE(drawn(facts, "a", true).find(R"(<span data-rail-acct="work"></span></span></a>)"), std::string::npos);
  // Clocked: the badge marked with the version of its clock-free drawing.
  const std::string clocked = drawn(facts, "a", false);
  // Definitions are built from the same facts as the rows, so the version in a definition and the
  // one in a clocked badge must agree.
  const auto defs = in_render([&] { return rail::acct_defs(facts, rail::Mode::Whole, {}); });
  ASSERT_TRUE(defs);
  ASSERT_EQ(defs->size(), 1u);
  const std::string def = (*defs)[0].full;
  const auto v_at = def.find("data-rail-acct-v=\"");
  ASSERT_NE(v_at, std::string::npos);
  // Skips the 18 characters of the attribute name with its equals sign and opening quote, then
  // takes the 12 hex digits of the version.
  const std::string v = def.substr(v_at + 18, 12);
  // The badge in the row must carry the very version of the definition. If the two were taken over
  // different drawings, a row and its definition would never match.
  EXPECT_NE(clocked.find("data-rail-acct=\"work\" data-rail-acct-v=\"" + v + "\""), std::string::npos) << clocked;
  // The machine's own login with the accounts read: the plain badge.
  EXPECT_NE(drawn(facts, "b", false).find(R"(<span class="rail-acct" title="Runs on this Mac's own Claude login">)"),
            std::string::npos);
}

TEST(RailRow, AccountDefinitions) {
  // Without an accounts read there are no definitions at all, not an empty list, even though the
  // session names an account.
  EXPECT_FALSE(rail::acct_defs(
      facts_of_rows({R"("id":"a","channel":"a","status":"running","account":"w")"}), rail::Mode::Whole, {}));
  // Three sessions name two accounts, and "work" is named twice but defined once. "home" is not in
  // the accounts read and still gets a definition.
  const auto facts = with_accounts(facts_of_rows({
      R"("id":"a","channel":"a","status":"running","account":"work")",
      R"("id":"b","channel":"b","status":"running","account":"home")",
      R"("id":"c","channel":"c","status":"running","account":"work")",
  }));
  const auto whole = in_render([&] { return rail::acct_defs(facts, rail::Mode::Whole, {}); });
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->size(), 2u);
  // "home" comes first although the first session names "work", so the order does not follow the
  // sessions.
  EXPECT_NE((*whole)[0].full.find(R"(data-rail-acct="home")"), std::string::npos);
  EXPECT_NE((*whole)[1].full.find(R"(data-rail-acct="work")"), std::string::npos);
  // Mode::Whole sends the full text, with nothing replaced by a placeholder.
  EXPECT_EQ((*whole)[1].sent, (*whole)[1].full);
  const std::string v = (*whole)[1].full.substr((*whole)[1].full.find("data-rail-acct-v=\"") + 18, 12);
  // The version is taken over the badge drawn with no value in the first member of its mark. A
  // digest cannot cover its own value, so the text that is hashed must be the one without it.
  EXPECT_EQ(v, rail::version(in_render([&] {
              return tessaline_ui::accounts::rail_badge_marked(
                         std::string("work"),
                         *facts.accounts,
                         tessaline_ui::accounts::BadgeMark{std::nullopt, tessaline_ui::accounts::BadgeMode::Clocked})
                  .str();
            })));
  // Only the version of "work" is held, so in the difference mode that definition shrinks to a
  // keep template naming both version and account. "home" is not held and is sent in full.
  const rail::Have have = {v};
  const auto diff = in_render([&] { return rail::acct_defs(facts, rail::Mode::Difference, have); });
  EXPECT_EQ((*diff)[1].sent, R"(<template data-rail-keep=")" + v + R"(" data-rail-acct="work"></template>)");
  EXPECT_EQ((*diff)[0].sent, (*diff)[0].full);
}

TEST(RailRow, Helpers) {
  // Ages are divided down to whole units, so each unit starts exactly at its limit: 3599 s is 59m
  // and 3600 s is 1h. A month is 30 days (2592000 s), and there is no larger unit: 31536000 /
  // 2592000 gives 12mo. A negative age reads "now".
  const std::pair<std::int64_t, std::string> ages[] = {
      {-5, "now"},
      {59, "now"},
      {60, "1m"},
      {3599, "59m"},
      {3600, "1h"},
      {86399, "23h"},
      {86400, "1d"},
      {2591999, "29d"},
      {2592000, "1mo"},
      {31536000, "12mo"},
  };
  for (const auto& [age, words] : ages) EXPECT_EQ(rail::short_ago(NOW - age, NOW), words) << age;
  // The true distance does not fit in 64 bits, and signed overflow is undefined in C++. The
  // expected value shows that the age stops at INT64_MAX before it is divided into months.
  EXPECT_EQ(rail::short_ago(INT64_MIN, INT64_MAX), std::to_string(INT64_MAX / 2592000) + "mo");

  // Trailing slashes are dropped first, even several, and then the part after the last slash is
  // taken. A path with no slash comes back whole, and "/" gives an empty name.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"/w/app/", "app"},
      {"/w/app", "app"},
      {"app", "app"},
      {"/", ""},
      {"", ""},
      {"a//", "a"},
  };
  for (const auto& [path, name] : names) EXPECT_EQ(rail::basename_of(path), name) << path;

  // A space becomes "%20" and never "+", and a real plus becomes "%2B", so the two cannot be
  // confused in the path.
  EXPECT_EQ(in_render([] { return rail::session_path("two words+plus"); }), "/ui/sessions/two%20words%2Bplus");
  // These four marks stay as they are.
  EXPECT_EQ(in_render([] { return rail::session_path("a*b-c.d_e"); }), "/ui/sessions/a*b-c.d_e");
  EXPECT_EQ(
      rail::status_dot_for(rail::Status::Historical, false).str(),
      R"(<span class="rail-dot rail-dot--closed" aria-hidden="true"></span><span class="xkr-visually-hidden">Closed. </span>)");
  // The second argument turns an idle dot into a background one, and the hidden word changes with
  // it, so a screen reader hears the same state as the dot shows.
  EXPECT_EQ(
      rail::status_dot_for(rail::Status::Running, true).str(),
      R"(<span class="rail-dot rail-dot--idle rail-dot--background" aria-hidden="true"></span><span class="xkr-visually-hidden">Background. </span>)");

  // A count that is zero or absent is left out of the text, and 1 takes the singular. A busy
  // session has no background text even with two agents.
  const auto facts = facts_of_rows({
      R"("id":"a","channel":"a","status":"running","background":{"agents":1})",
      R"("id":"b","channel":"b","status":"running","background":{"tasks":3,"agents":0})",
      R"("id":"c","channel":"c","status":"busy","background":{"agents":2})",
      R"("id":"d","channel":"d","status":"running")",
  });
  EXPECT_EQ(rail::background_text(facts.sessions[0]), "1 agent");
  EXPECT_EQ(rail::background_text(facts.sessions[1]), "3 tasks");
  EXPECT_EQ(rail::background_text(facts.sessions[2]), std::nullopt);
  EXPECT_EQ(rail::background_text(facts.sessions[3]), std::nullopt);
}

TEST(RailRow, TheAskOfASession) {
  struct Case {
    std::string fields;
    std::optional<std::string> ask;
  };
  const std::vector<Case> cases = {
      {R"("needs_you":true,"ask":" a \n\t b ")", "a b"},
      {R"("needs_you":true,"activity_preview":"preview")", std::nullopt},  // an approval takes no preview
      {R"("attention":"error","activity_preview":"it broke")", "it broke"},
      {R"("attention":"replied","activity_preview":"done")", std::nullopt},  // unread
      {R"("ask":"stale")", std::nullopt},                                    // not waiting
      {"\"needs_you\":true,\"ask\":\"\u00e9\u3000\u00e9\"", "\u00e9 \u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const auto facts = facts_of_rows({R"("id":"a","channel":"a","status":"running",)" + c.fields});
    EXPECT_EQ(rail::ask_of(facts.sessions[0]), c.ask);
  }
  // 200 characters, not bytes.
  std::string wide;
  // Each "é" takes two bytes in UTF-8, so 200 characters are 400 bytes. A cut by bytes would leave
  // 200 and could split a character elsewhere.
  for (int i = 0; i < 250; ++i) wide += "\u00e9";
  const auto facts = facts_of_rows(
      {"\"id\":\"a\",\"channel\":\"a\",\"status\":\"running\",\"needs_you\":true,\"ask\":\"" + wide + "\""});
  EXPECT_EQ(rail::ask_of(facts.sessions[0])->size(), 400u);
}

TEST(RailPiece, VersionsAndPlaceholders) {
  EXPECT_EQ(rail::version(""), "e3b0c44298fc");  // SHA-256 of nothing
  // A version is the first 12 hex digits of the SHA-256, here of the standard "abc" example.
  EXPECT_EQ(rail::version("abc"), "ba7816bf8f01");
  EXPECT_EQ(rail::kept("0123456789ab"), R"(<template data-rail-keep="0123456789ab"></template>)");
  rail::Piece a{"A", "a", {"1"}, false};
  // Joining appends the full text, the sent text and the list each to its own counterpart. One
  // partial piece makes the joined piece partial.
  a.push(rail::Piece{"B", "b", {"2", "3"}, true});
  EXPECT_EQ(a, (rail::Piece{"AB", "ab", {"1", "2", "3"}, true}));

  // The parts are hashed as if joined, so an empty part changes nothing and the way a text is
  // split does not matter.
  EXPECT_EQ(rail::version_of({"a", "", "bc"}), rail::version("abc"));

  // The four steps over an inner piece.
  const auto open = [](std::string& out, const std::string* v) {
    out += "<g";
    if (v) out += " data-rail-v=\"" + *v + "\"";
    out += ">";
  };
  const rail::Piece inner{"FULL", "SENT", {"x"}, false};
  // The version covers the bare tag, the full text and the closing tag. The sent text plays no
  // part, so a piece keeps its version whatever is sent for its inner parts.
  const std::string v = rail::version("<g>FULL</g>");
  EXPECT_EQ(
      rail::versioned(inner, rail::Mode::Whole, {}, open, "</g>"),
      (rail::Piece{"<g data-rail-v=\"" + v + "\">FULL</g>", "<g data-rail-v=\"" + v + "\">SENT</g>", {"x"}, false}));
  // The version is already held, so the sent text becomes the keep template and the list is
  // emptied, while the full text stays complete.
  EXPECT_EQ(rail::versioned(inner, rail::Mode::Difference, {v}, open, "</g>"),
            (rail::Piece{"<g data-rail-v=\"" + v + "\">FULL</g>", rail::kept(v), {}, false}));
  // Outside the difference mode the have set plays no part.
  EXPECT_EQ(rail::versioned(inner, rail::Mode::Whole, {v}, open, "</g>").sent, "<g data-rail-v=\"" + v + "\">SENT</g>");
  rail::Piece partial = inner;
  // A partial piece still has the version in its full text, but the sent tag goes out without it.
  // The receiver therefore cannot store a partial text under the version of the full one.
  partial.partial = true;
  EXPECT_EQ(rail::versioned(partial, rail::Mode::FirstPaint, {}, open, "</g>"),
            (rail::Piece{"<g data-rail-v=\"" + v + "\">FULL</g>", "<g>SENT</g>", {"x"}, true}));
}

}  // namespace rail_rows_test
