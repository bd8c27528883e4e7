// The accounts pages' words and rules, as tables: durations, compact and
// exact numbers, percents, limits, the weekly use-first rule, provider
// names, sentence case, staleness, the suggestion's classes, the fold
// cookie, cache states and the Mac or machine words.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform_words/words.hpp"
#include "tessaline_ui/pages/account_facts/account_facts.hpp"
#include "tessaline_ui/pages/accounts/account_cards.hpp"
#include "tessaline_ui/pages/accounts/account_chips.hpp"
#include "tessaline_ui/pages/accounts/account_picker.hpp"
#include "tessaline_ui/pages/usage/usage.hpp"
#include "tessaline_ui/request.hpp"

namespace accounts_words_test {

using namespace tessaline_ui::account_facts;
namespace accounts = tessaline_ui::accounts;
namespace slice = tessaline_ui_contract::ops::slice;

// The fixed reading time of these tables. Resets and ages are written as offsets from it, so no
// result depends on the real clock.
constexpr std::int64_t NOW = 1'750'000'000;

// Sets both flags, since an account without them counts as missing data. It has no reading time
// and no windows, which is how the suggestion table gets its unread account.
slice::Account account(std::string name) {
  slice::Account a;
  a.name = std::move(name);
  a.registered = true;
  a.refreshing = false;
  return a;
}

// A ready account read a minute ago with these windows.
slice::Account ready(std::string name, double five, std::optional<double> week,
                     std::optional<std::int64_t> week_reset) {
  // The reading is 60 s old, well inside the half hour after which numbers count as stale, and the
  // 5-hour window resets an hour ahead. A test that wants another age overwrites last_seen.
  // Without a week value the weekly window stays unset and week_reset is ignored.
  auto a = account(std::move(name));
  a.last_seen = NOW - 60;
  a.five_hour = slice::UsageWindow{five, NOW + 3600};
  if (week) a.seven_day = slice::UsageWindow{*week, week_reset};
  return a;
}

// Passes the list through the same from_read step the pages use, with the time pinned to NOW. The
// result is dereferenced at once, so the list must be one that from_read accepts.
Accounts facts(std::vector<slice::Account> list) {
  slice::AccountsRead read;
  read.now = NOW;
  read.accounts = std::move(list);
  return *Accounts::from_read(std::move(read));
}

// Runs a drawing function inside a request context, where the fragments find their link base, the
// machine's system and the cache lifetime. Callers turn the markup into text inside the lambda, so
// the drawing is finished before the scope ends. The lifetime is 300 s unless a test passes
// another or none.
template <class F>
auto in_scope(std::optional<std::string> os, F&& draw, std::optional<std::int64_t> ttl = 300) {
  // Replaces local time with "T" and the raw timestamp, so drawn text does not depend on the time
  // zone of the machine running the tests.
  struct Words final : tessaline_ui::request::LocalTime {
    std::string words(std::int64_t at, std::int64_t) const override { return "T" + std::to_string(at); }
  };
  tessaline_ui::request::Frame frame;
  frame.base = *tessaline_ui::base::LinkBase::make("/m/ab");
  frame.machine_os = std::move(os);
  frame.local_time = std::make_shared<Words>();
  auto ctx = tessaline_ui::request::Context::make(frame, tessaline_ui::HeaderList{}, "/m/ab/accounts", {});
  // Set before sync_scope, because the drawing reads it from the context while it runs.
  ctx.cache_ttl_secs = ttl;
  return ctx.sync_scope(draw);
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

TEST(AccountsWords, DurationWords) {
  // The unit is picked from the raw seconds, and rounding comes after: 3599 s is still below an
  // hour, so it reads 60 min rather than 1 h, and 172799 s reads 48 h. Halves round up, which puts
  // 89 s at 1 min and 90 s at 2 min, and anything shorter, even negative, reads 1 min.
  const std::pair<std::int64_t, std::string> cases[] = {
      {-5, "1 min"}, {89, "1 min"}, {90, "2 min"}, {3599, "60 min"}, {3600, "1 h"}, {172799, "48 h"}, {172800, "2 d"}};
  for (const auto& [s, words] : cases) EXPECT_EQ(duration_words(s), words) << s;
}

TEST(AccountsWords, CompactAndExactNumbers) {
  // Unit and number of decimals both follow from the value before rounding: two decimals below
  // 10,000, one below 100,000, none up to a million. That is why 9999 gives 10.00k, 99999 gives
  // 100.0k, and 999999 stays at 1000k instead of turning into 1.00M.
  const std::pair<std::uint64_t, std::string> compact[] = {{0, "0"},
                                                           {999, "999"},
                                                           {1000, "1.00k"},
                                                           {1234, "1.23k"},
                                                           {9999, "10.00k"},
                                                           {12345, "12.3k"},
                                                           {99999, "100.0k"},
                                                           {100000, "100k"},
                                                           {999999, "1000k"},
                                                           {2500000, "2.50M"},
                                                           {1000000000, "1.00B"}};
  for (const auto& [n, text] : compact) EXPECT_EQ(tessaline_ui::usage::compact(n), text) << n;
  // The exact form groups digits in threes without shortening: 1234567 becomes 1,234,567, and 999
  // needs no comma.
  const std::pair<std::uint64_t, std::string> exact[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {100000, "100,000"}};
  for (const auto& [n, text] : exact) EXPECT_EQ(tessaline_ui::usage::exact(n), text) << n;
}

TEST(AccountsWords, UtilizationIsClampedThenRoundedHalfAwayFromZero) {
  // The share is held between 0 and 1 first, so 1.7 reads 100% and -0.3 reads 0%. Rounding then
  // works on the percent: 42.5 goes up to 43 and 99.4 down to 99.
  const std::pair<double, std::string> cases[] = {
      {0.995, "100%"}, {0.994, "99%"}, {0.425, "43%"}, {1.7, "100%"}, {-0.3, "0%"}};
  for (const auto& [used, words] : cases) {
    auto a = ready("a", used, std::nullopt, std::nullopt);
    const auto view = facts({a}).view("a");
    EXPECT_EQ(AccountView::window_words(view.five_hour), words) << used;
  }
  // 0.995 draws the full meter.
  const auto full = facts({ready("a", 0.995, std::nullopt, std::nullopt)}).view("a");
  // The meter is marked full although the account has half a percent left. Picture and words agree
  // this way, since 0.995 already reads 100%.
  EXPECT_TRUE(has(accounts::meter(full.five_hour, "L", true).str(), "acct-meter--full"));
}

TEST(AccountsWords, LimitMustLieAhead) {
  auto at_now = ready("a", 0.5, std::nullopt, std::nullopt);
  // A limit that ends exactly at the reading time no longer holds; the comparison is strict. One
  // second later, as in the next case, and the account is at its limit.
  at_now.rejected_until = NOW;
  EXPECT_TRUE(std::holds_alternative<Normal>(facts({at_now}).view("a").state));
  auto ahead = at_now;
  ahead.rejected_until = NOW + 1;
  // The user sees "weekly limit" for this type, not the machine's own name for it.
  ahead.rate_limit_type = "seven_day_opus";
  const auto view = facts({ahead}).view("a");
  // An ASSERT, because std::get on the next line would throw if the state held another
  // alternative.
  ASSERT_TRUE(std::holds_alternative<AtLimit>(view.state));
  EXPECT_EQ(std::get<AtLimit>(view.state).limit, "weekly limit");
  // A window whose reset is now reads as reset since the reading.
  auto reset = ready("a", 0.5, 0.3, NOW);
  EXPECT_TRUE(std::holds_alternative<ResetSince>(facts({reset}).view("a").seven_day));
}

TEST(AccountsWords, WeeklyRoomThatLapsesWithinADay) {
  // The last field is the exact sentence expected, or nothing where the rule stays silent.
  struct Case {
    std::int64_t reset_in;
    double used;
    double five;
    std::optional<std::string> words;
  };
  // The rule needs a weekly reset that is ahead by at most 86400 s, some weekly room, and a 5-hour
  // window below 90%. One second more than a day, a full week or a reset at this very moment gives
  // no words. With 0.6 used, 40% is unused; with 0.996 used, the remaining 0.4% reads "under 1%"
  // instead of 0%.
  const Case cases[] = {
      {86400, 0.6, 0.2, "Resets in 24 h with 40% unused: use it first"},
      {86401, 0.6, 0.2, std::nullopt},
      {3600, 1.0, 0.2, std::nullopt},
      {3600, 0.996, 0.2, "Resets in 1 h with under 1% unused: use it first"},
      {3600, 0.5, 0.9, std::nullopt},  // the 5-hour window at 90 %
      {3600, 0.5, 0.89, "Resets in 1 h with 50% unused: use it first"},
      {0, 0.5, 0.2, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto view = facts({ready("a", c.five, c.used, NOW + c.reset_in)}).view("a");
    EXPECT_EQ(view.use_first_words(), c.words) << c.reset_in << " " << c.used << " " << c.five;
  }
}

TEST(AccountsWords, ProviderNames) {
  struct Case {
    std::string name;
    std::string label;
    std::optional<std::string> who;
  };
  // The name splits at its first colon, so "glm:a:b" keeps "a:b" as the extra part. "default" and
  // an empty extra both count as none. Known providers match whatever their case, an unknown one
  // keeps its own spelling, and with nothing before the colon the whole name serves as the label.
  const Case cases[] = {{"codex:default", "Codex", std::nullopt},
                        {"codex", "Codex", std::nullopt},
                        {"Codex:work", "Codex", "work"},
                        {":work", ":work", "work"},
                        {"kimi:", "Kimi", std::nullopt},
                        {"glm:a:b", "GLM", "a:b"},
                        {"other:x", "other", "x"}};
  for (const auto& c : cases) {
    const auto got = accounts::ProviderName::of(c.name, nullptr);
    EXPECT_EQ(got.display, c.label) << c.name;
    EXPECT_EQ(got.extra, c.who) << c.name;
  }
}

TEST(AccountsWords, SentenceCase) {
  // Spaces at both ends go first, the wide U+3000 included, then trailing dots are cut and one
  // full stop is put back. Text with nothing but dots becomes empty rather than a lone stop. The
  // first letter is raised by Unicode rules, so one letter can become two: ß gives SS.
  const std::pair<std::string, std::string> cases[] = {{"  limit reached..  ", "Limit reached."},
                                                       {"...", ""},
                                                       {"done.", "Done."},
                                                       {"", ""},
                                                       {"ßig day", "SSig day."},
                                                       {"éclair", "Éclair."},
                                                       {"\u3000run it\u3000", "Run it."}};
  for (const auto& [in, out] : cases) EXPECT_EQ(sentence_case(in), out) << in;
}

TEST(AccountsWords, ProviderStatesAndWhyLines) {
  ProviderLogin login;
  login.label = "Codex";
  // The status word is matched exactly, capitals included: "Ready" is not "ready". The signed-out
  // flag decides just when the word is not recognised, so "limited" stays Limited with the flag
  // set, while "Ready" becomes NotSignedIn.
  const std::tuple<std::string, bool, ProviderState> cases[] = {
      {"ready", false, ProviderState::Ready},
      {"Ready", false, ProviderState::Unknown},
      {"Ready", true, ProviderState::NotSignedIn},
      {"", false, ProviderState::Unknown},
      {"limited", true, ProviderState::Limited},
  };
  for (const auto& [status, out, state] : cases) {
    login.status = status;
    login.signed_out = out;
    EXPECT_EQ(provider_state(login), state) << status;
  }
  // The loop's last row leaves this login limited and signed out, yet there is no why line: it
  // comes from a notice, not from the state.
  EXPECT_EQ(login.why_line(), std::nullopt);
  login.unreadable = ProviderNotice{"login_expired", "Codex: login expired", std::nullopt};
  // The notice starts with the login's own label, "Codex: ". That prefix is dropped so the name is
  // not repeated, and sentence case does the rest.
  EXPECT_EQ(login.why_line(), "Login expired.");
}

TEST(AccountsWords, StaleAfterHalfAnHour) {
  // The border belongs to the fresh side: 1800 s is still current, 1801 s is not.
  const std::tuple<std::int64_t, std::string, std::string> cases[] = {
      {1800, "Ready.", "acct-dot--ok"},
      {1801, "Ready, but these numbers may be out of date.", "acct-dot--none"},
  };
  for (const auto& [age, line, dot] : cases) {
    // The weekly reset is 500000 s ahead, more than a day, so the use-first rule does not apply to
    // this card.
    auto a = ready("a", 0.4, 0.2, NOW + 500000);
    a.last_seen = NOW - age;
    const auto all = facts({a});
    const std::string card =
        in_scope(std::nullopt, [&] { return accounts::account_card(all.view("a"), {}, false).str(); });
    EXPECT_TRUE(has(card, "<span class=\"acct-status__line\">" + line + "</span>")) << age;
    EXPECT_TRUE(has(card, dot)) << age;
    // Comparing with age > 1800 checks both directions: the mark must be there on the stale card
    // and absent from the fresh one.
    EXPECT_EQ(has(card, "acct-usages--stale"), age > 1800) << age;
    // 1801 s is just over 30 minutes and rounds to 30. A fresh card has no age line.
    EXPECT_EQ(has(card, "<p class=\"acct-age\">Reading 30 min ago</p>"), age > 1800) << age;
  }
}

TEST(AccountsWords, SuggestionClasses) {
  using accounts::Suggested;
  using accounts::SuggestNote;
  struct Case {
    std::string what;
    std::vector<slice::Account> list;
    // suggest gives back either an account to check or a note saying why the session starts on the
    // machine's own login.
    std::variant<Suggested, SuggestNote> want;
  };
  // Accounts are ranked by class, then by the earlier weekly reset. Class 0 has weekly room that
  // lapses within a day, class 1 has room for longer, class 2 has none left, and class 3 has no
  // weekly reading. So "full" loses to "room" although it resets in 10 hours against 5 days. An
  // account at 90% of its 5-hour window or without readings is not ranked at all.
  const std::vector<Case> cases = {
      {"class 1: the earlier reset",
       {ready("late", 0.1, 0.2, NOW + 3 * 86400), ready("soon", 0.1, 0.2, NOW + 30 * 3600)},
       Suggested{"soon"}},
      {"class 0: the earlier reset whatever the room",
       {ready("half", 0.1, 0.5, NOW + 10 * 3600), ready("fresh", 0.1, 0.0, NOW + 2 * 3600)},
       Suggested{"fresh"}},
      {"class 2 below any room",
       {ready("full", 0.1, 1.0, NOW + 10 * 3600), ready("room", 0.1, 0.9, NOW + 5 * 86400)},
       Suggested{"room"}},
      {"a passed reset comes after class 1 with a key",
       {ready("passed", 0.1, 0.9, NOW - 10), ready("keyed", 0.1, 0.9, NOW + 5 * 86400)},
       Suggested{"keyed"}},
      {"no weekly reading is class 3",
       {ready("none", 0.1, std::nullopt, std::nullopt), ready("full", 0.1, 1.0, NOW + 5 * 86400)},
       Suggested{"full"}},
      {"5-hour at 90 % is no candidate",
       {ready("ninety", 0.90, 0.1, NOW + 3600), ready("eighty-nine", 0.89, 0.1, NOW + 7200)},
       Suggested{"eighty-nine"}},
      {"a tie keeps the first",
       {ready("one", 0.1, 0.5, NOW + 7200), ready("two", 0.1, 0.5, NOW + 7200)},
       Suggested{"one"}},
      {"every account excluded",
       {ready("ninety", 0.90, 0.1, NOW + 3600), account("unread")},
       SuggestNote{"It starts on the Mac login: every Max account is at a limit, logged out, or past 90% of its 5-hour "
                   "limit."}},
      {"no accounts", {}, SuggestNote{"No Max accounts are set up on this Mac, so it starts on the Mac login."}},
  };
  for (const auto& c : cases) {
    const auto all = facts(c.list);
    // Runs in a scope even though no markup is drawn, because the note's words depend on the
    // system the context names.
    EXPECT_EQ(in_scope(std::nullopt, [&] { return accounts::suggest(all); }), c.want) << c.what;
  }
  // On another system the note names this machine.
  const auto none = facts({});
  // Both halves of the sentence change with the system: "on this Mac" turns into "on this
  // machine", and "Mac login" into "Machine login".
  EXPECT_EQ(in_scope("linux", [&] { return accounts::suggest(none); }),
            (std::variant<Suggested, SuggestNote>(
                SuggestNote{"No Max accounts are set up on this machine, so it starts on the Machine login."})));
}

TEST(AccountsWords, OpenFoldsCookie) {
  // Each entry of "cookies" is sent as a separate Cookie header, since a request may carry more
  // than one.
  struct Case {
    std::vector<std::string> cookies;
    std::vector<std::string> want;
  };
  // The value is split at raw commas before decoding, so a%2Cb is one name with a comma in it.
  // Empty entries and repeats are dropped, the first place kept, and several headers add up in
  // order. A value with a control character is skipped without losing the next one. "+" reads as a
  // space and a bare "&" ends the value, so "x&y" gives "x".
  const std::vector<Case> cases = {
      {{"acct_open="}, {}},
      {{"acct_open=a,,a,b"}, {"a", "b"}},
      {{"x=1; acct_open=a%2Cb,c%25d; y=2"}, {"a,b", "c%d"}},
      {{"acct_open=a", "acct_open=b,a; acct_open=c"}, {"a", "b", "c"}},
      {{"acct_open=bad\x01", "acct_open=ok"}, {"ok"}},
      {{"acct_open=one+two,x&y"}, {"one two", "x"}},
      {{"acct_open"}, {}},
      {{"acct_open=~mac"}, {"~mac"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    tessaline_ui::HeaderList headers;
    for (const auto& value : c.cookies) headers.add("Cookie", value);
    EXPECT_EQ(accounts::open_folds(headers), c.want) << (c.cookies.empty() ? "" : c.cookies[0]);
  }
}

TEST(AccountsWords, FoldWordsAndCacheStates) {
  // A row with a channel and perhaps a reply time. The time is passed on as text, so a row can
  // also hold one that does not parse.
  auto row = [](std::string channel, std::optional<std::string> reply) {
    slice::SessionSummary r;
    r.channel = std::move(channel);
    r.last_reply_at = std::move(reply);
    return r;
  };
  // NOW is 2025-06-15T15:06:40Z.
  const std::vector<slice::SessionSummary> rows = {row("warm", "2025-06-15T15:05:39Z"),
                                                   row("cold", "2025-06-15T14:00:00Z"),
                                                   row("quiet", std::nullopt),
                                                   row("odd", "yesterday")};
  // The fold takes pointers to the rows, so the vector of rows must be complete and stay alive
  // while they are in use.
  std::vector<const slice::SessionSummary*> ptrs;
  for (const auto& r : rows) ptrs.push_back(&r);
  const std::string fold =
      in_scope(std::nullopt, [&] { return accounts::session_fold_of("a", ptrs, NOW, true, true).str(); });
  EXPECT_TRUE(has(fold, "<details class=\"acct-fold\" data-acct-fold=\"a\" open>")) << fold;
  EXPECT_TRUE(has(fold, "<span>4 sessions</span><span class=\"acct-fold__warm\"> · 1 with a warm cache</span>"));
  EXPECT_TRUE(has(fold, "<span class=\"acct-cache acct-cache--warm\">Cache warm for 4 more min</span>"));
  EXPECT_TRUE(has(fold, "<span class=\"acct-cache\">Cache cold</span>"));
  EXPECT_TRUE(has(fold, "<span class=\"acct-cache\">No reply yet</span>"));
  EXPECT_TRUE(has(fold, "<a href=\"/m/ab/sessions/warm\">warm</a>"));
  // 61 seconds left (a lifetime of 122 s, 61 s after the reply) read 2
  // minutes; one row says "1 session".
  const std::vector<const slice::SessionSummary*> one = {&rows[0]};
  // What is left of a cache rounds up to whole minutes: 122 less 61 is 61 s, hence 2.
  // duration_words would give 1 min for the same 61 s, so the two are not interchangeable.
  const std::string short_fold = in_scope(
      std::nullopt, [&] { return accounts::session_fold_of("a", one, NOW, false, true).str(); }, 122);
  EXPECT_TRUE(has(short_fold, "<span>1 session</span>"));
  EXPECT_TRUE(has(short_fold, "Cache warm for 2 more min"));
  // Without a lifetime every cache is unknown; no rows give the empty sentence.
  const std::string unknown = in_scope(
      std::nullopt, [&] { return accounts::session_fold_of("a", one, NOW, false, true).str(); }, std::nullopt);
  // No lifetime is not a lifetime of zero: the row has a readable reply time, yet the cache is
  // called unknown, not cold.
  EXPECT_TRUE(has(unknown, "Cache unknown"));
  // With no rows the details element is left out altogether, even when the fold would be open.
  EXPECT_EQ(in_scope(std::nullopt, [&] { return accounts::session_fold_of("a", {}, NOW, true, true).str(); }),
            "<p class=\"acct-card__empty\">No sessions on this account.</p>");
}

TEST(AccountsWords, MacOrMachineWords) {
  const auto all = facts({});
  // The system name is compared exactly, so "MacOS" counts as some other machine. A machine that
  // has not named its system gets the Mac words.
  const std::tuple<std::optional<std::string>, std::string, std::string> cases[] = {
      {std::nullopt, "Mac login", "This Mac"},
      {"macos", "Mac login", "This Mac"},
      {"linux", "Machine login", "This machine"},
      {"MacOS", "Machine login", "This machine"},
  };
  for (const auto& [os, login, owner] : cases) {
    const std::string card = in_scope(os, [&] { return accounts::mac_login_card({}, NOW, false).str(); });
    EXPECT_TRUE(has(card, "<strong>" + login + "</strong><span>" + owner + "'s own Claude login</span>"))
        << os.value_or("none");
  }
  // A name the machine does not list.
  const std::string sentence = in_scope("linux", [&] { return all.view("work").sentence_with_age(false); });
  // Looking up a name that is not listed still gives a view. It explains itself in a sentence, so
  // a caller need not check the list first.
  EXPECT_EQ(sentence, "work is not in this machine's account list, so the session cannot start on it.");
}

TEST(AccountsWords, NewSessionAccountFields) {
  // "work" has half its week unused and resets in two hours, so it ranks ahead of "late", which
  // resets in five days. It is the one expected to be checked.
  const auto all = facts({ready("work", 0.2, 0.5, NOW + 7200), ready("late", 0.2, 0.1, NOW + 5 * 86400)});
  const std::string field = in_scope(std::nullopt, [&] { return accounts::new_session_choice(all).str(); });
  // The suggestion is checked and tagged; every radio names the hint.
  EXPECT_TRUE(
      has(field, "<input type=\"radio\" name=\"account\" aria-describedby=\"account-hint\" value=\"work\" checked>"))
      << field;
  // Either spelling of the label passes, because the account has no label of its own and the check
  // is about the tag after it.
  EXPECT_TRUE(has(field, "Work<span class=\"acct-option__hint\">suggested</span>") ||
              has(field, "work<span class=\"acct-option__hint\">suggested</span>"));
  // The machine's own login is the radio with the empty value. The tag closes right after it,
  // which shows it is not checked while a suggestion exists.
  EXPECT_TRUE(has(field, "name=\"account\" aria-describedby=\"account-hint\" value=\"\">"));
  EXPECT_TRUE(has(field, "The suggested one is the account whose unused weekly room runs out soonest"));
  // A registry error: only the machine's own login, checked, and the error's sentence.
  slice::AccountsRead broken;
  broken.now = NOW;
  broken.accounts = std::vector<slice::Account>{};
  // A registry error comes with a list that is present but empty, so from_read still succeeds. The
  // hint then gives the error's sentence rather than saying that no accounts are set up.
  broken.registry_error = slice::Notice{"x", "The account list could not be read.", "d", std::nullopt};
  const auto failed = *Accounts::from_read(std::move(broken));
  const std::string own = in_scope(std::nullopt, [&] { return accounts::new_session_choice(failed).str(); });
  EXPECT_TRUE(has(own, "value=\"\" checked>"));
  EXPECT_TRUE(
      has(own, "<p class=\"xkr-field__description\" id=\"account-hint\">The account list could not be read.</p>"));

  using Choice = tessaline_ui_contract::ops::machine::CodexAccountChoice;
  // The two logins differ where the drawing does: "work" is signed in and has a usage note, while
  // "team" is signed out, has a blank email and brings the command that signs it in.
  const Choice in{"work", "Work", "me@x", true, "12% of the week", std::nullopt};
  const Choice out{"team", std::nullopt, " ", false, std::nullopt, "codex login --team"};
  // With a single login there is nothing to choose, so the field is left out, even though that
  // login is the one named as current.
  EXPECT_TRUE(in_scope(std::nullopt, [&] { return accounts::codex_session_choice({in}, "work").str(); }).empty());
  const std::string codex = in_scope("linux", [&] {
    return accounts::codex_session_choice({in, out}, std::string(" team ")).str();
  });
  // The chosen name points at "team", which is signed out. Its radio is disabled and no other is
  // checked in its place, so the form does not quietly pick a different login.
  EXPECT_FALSE(has(codex, "checked"));
  EXPECT_TRUE(has(codex, "value=\"team\" disabled aria-describedby=\"codex-account-hint\">"));
  // An email that is just a space is treated as none; otherwise its span would be drawn with
  // nothing to read in it.
  EXPECT_FALSE(has(codex, "acct-option__email\"> <"));
  EXPECT_TRUE(has(codex, "<span class=\"acct-option__stale\">12% of the week</span>"));
  // The macro is a string literal joined to its neighbours when the test is built. The words for
  // this computer therefore come from the build, not from the "linux" given to the scope.
  EXPECT_TRUE(has(codex,
                  " To use team, sign it in once in a terminal on " TESSALINE_WORD_THIS_COMPUTER
                  ": <code>codex login --team</code>."));
  const std::string chosen = in_scope(std::nullopt, [&] {
    return accounts::codex_session_choice({in, out}, std::string("work")).str();
  });
  // The same two logins with the signed-in one chosen: its radio is checked, so the missing check
  // above comes from the choice and not from the list.
  EXPECT_TRUE(has(chosen, "value=\"work\" checked aria-describedby"));
}

}  // namespace accounts_words_test
