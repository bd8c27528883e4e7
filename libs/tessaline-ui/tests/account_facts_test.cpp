// Account facts: the refusals (each missing fact refuses the whole answer),
// the kept and dropped facts, the orders, and one account's view (state,
// windows, staleness and ages) as one table of answers.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tessaline_ui/pages/account_facts/account_facts.hpp"
#include "tessaline_ui/request.hpp"

namespace account_facts_test {

using namespace tessaline_ui::account_facts;
namespace slice = tessaline_ui_contract::ops::slice;

// A complete account by the rules of `from_read`: both flags it insists on are set, so a test that
// wants a refusal has to take one away.
slice::Account account(std::string name, bool registered = true) {
  slice::Account a;
  a.name = std::move(name);
  a.registered = registered;
  a.refreshing = false;
  return a;
}

// A complete answer at the fixed clock 1000000, with no providers and no registry error until a
// test adds them.
slice::AccountsRead answer(std::vector<slice::Account> accounts) {
  slice::AccountsRead read;
  read.now = 1000000;
  read.accounts = std::move(accounts);
  return read;
}

TEST(AccountFacts, RefusesAnAnswerMissingAnyFactWhole) {
  using Change = std::function<void(slice::AccountsRead&)>;
  // Each change removes one required fact from a complete answer. The account cases spoil the
  // second entry and leave the first whole, which shows that one bad account refuses the answer
  // instead of being left out of it.
  const std::pair<std::string, Change> cases[] = {
      {"no now", [](auto& r) { r.now.reset(); }},
      {"no accounts", [](auto& r) { r.accounts.reset(); }},
      {"second account without registered", [](auto& r) { (*r.accounts)[1].registered.reset(); }},
      {"second account without refreshing", [](auto& r) { (*r.accounts)[1].refreshing.reset(); }},
  };
  for (const auto& [name, change] : cases) {
    auto read = answer({account("a"), account("b")});
    // A provider login with nothing but a name is enough, so the refusals below come from the
    // change and not from this entry.
    slice::ProviderAccount login;
    login.name = "codex:x";
    read.providers = std::vector<slice::ProviderAccount>{login};
    change(read);
    EXPECT_EQ(Accounts::from_read(std::move(read)), std::unexpected(Accounts::MissingFacts{})) << name;
  }
  // The same answer untouched is drawn.
  EXPECT_TRUE(Accounts::from_read(answer({account("a"), account("b")})).has_value());
}

// A refresh error that does not say whether the token was at fault is kept
// as one that was not; the other accounts are drawn as ever.
TEST(AccountFacts, ARefreshErrorWithoutItsTokenFlagIsNoTokenFailure) {
  // The last member, the token flag, is left absent; the failure that is kept has false in its
  // place. The code "c" and the number 1 have no counterpart in the kept failure.
  auto unclear = account("b");
  unclear.refresh_error = slice::ProbeFailure{"c", "h", "d", 1, std::nullopt};
  auto facts = Accounts::from_read(answer({account("a"), unclear}));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->failures.at("b"), (ProbeFailure{"h", "d", false}));
  EXPECT_EQ(std::get<std::vector<AccountEntry>>(facts->accounts).size(), 2u);
}

// An empty list is a valid answer, unlike a missing one. Providers that were not sent stay absent,
// so a reader can tell them from an empty list.
TEST(AccountFacts, EmptyAnswer) {
  auto facts = Accounts::from_read(answer({}));
  ASSERT_TRUE(facts);
  EXPECT_EQ(std::get<std::vector<AccountEntry>>(facts->accounts), std::vector<AccountEntry>{});
  EXPECT_TRUE(facts->usage.empty());
  EXPECT_TRUE(facts->refreshing.empty());
  EXPECT_TRUE(facts->failures.empty());
  EXPECT_FALSE(facts->providers.has_value());
  EXPECT_EQ(facts->now, 1000000);
}

// An unregistered account is left out of the list but keeps its usage and failure. Of two accounts
// with one name both stay in the list, while the facts kept by name are those of the later one.
TEST(AccountFacts, KeepsUsageOfEveryAccountAndTheLastOfEachName) {
  auto unregistered = account("u", false);
  // Neither text is given, so both must come out as "unknown"; the notice in the next line lacks
  // just one of its texts.
  unregistered.refresh_error = slice::ProbeFailure{"c", std::nullopt, std::nullopt, std::nullopt, true};
  unregistered.unavailable = slice::Notice{"c", std::nullopt, "gone", std::nullopt};
  auto first = account("a");
  first.email = "one@x";
  first.last_seen = 5;
  // Carries a detail that the second account's failure lacks. Were the two merged, "d1" would
  // survive below; "unknown" shows that the later failure replaces the earlier one whole.
  first.refresh_error = slice::ProbeFailure{"c", "first", "d1", 1, false};
  first.refreshing = true;
  auto second = account("a");
  second.label = "Second";
  second.last_seen = 6;
  second.refreshing = true;
  second.five_hour = slice::UsageWindow{std::nullopt, 99};  // no utilization: absent
  second.seven_day = slice::UsageWindow{0.5, 7};
  second.refresh_error = slice::ProbeFailure{"c", "second", std::nullopt, 2, true};
  auto facts = Accounts::from_read(answer({unregistered, first, second}));
  ASSERT_TRUE(facts);
  // Both entries named "a" keep the order of the answer, each with its own email or label, and "u"
  // is not among them.
  EXPECT_EQ(std::get<std::vector<AccountEntry>>(facts->accounts),
            (std::vector<AccountEntry>{{"a", "one@x", std::nullopt}, {"a", std::nullopt, "Second"}}));
  EXPECT_EQ(facts->refreshing, (std::set<std::string, std::less<>>{"a"}));
  EXPECT_EQ(facts->failures.at("u"), (ProbeFailure{"unknown", "unknown", true}));
  EXPECT_EQ(facts->failures.at("a"), (ProbeFailure{"second", "unknown", true}));
  EXPECT_EQ(facts->usage.at("u").unavailable, (NoticeText{"unknown", "gone"}));
  // `last_seen` is 6 from the second account and not 5 from the first. The 5-hour window is gone
  // although it had a reset time, since a window without utilization is dropped.
  EXPECT_EQ(facts->usage.at("a"),
            (AccountUsage{std::nullopt, 6, std::nullopt, Window{0.5, 7}, std::nullopt, std::nullopt}));
}

// With a registry error the list gives way to the error, so "a" counts as not set up even though
// the answer contained it.
TEST(AccountFacts, RegistryErrorReplacesTheList) {
  auto read = answer({account("a")});
  read.registry_error = slice::Notice{"c", std::nullopt, "d", 3};
  auto facts = Accounts::from_read(std::move(read));
  ASSERT_TRUE(facts);
  EXPECT_EQ(std::get<AccountError>(facts->accounts), (AccountError{"unknown", "d"}));
  EXPECT_FALSE(facts->view("a").set_up);
}

// Checks three rules on one answer: the order of the logins, the label each falls back to, and the
// order of a login's windows.
TEST(AccountFacts, ProviderLabelsBlanksAndOrders) {
  auto read = answer({});
  auto login = [](std::string name, std::optional<std::string> provider) {
    slice::ProviderAccount p;
    p.name = std::move(name);
    p.provider = std::move(provider);
    return p;
  };
  std::vector<slice::ProviderAccount> providers;
  // The order is deliberately not the expected one. It also fixes the indexes used below: 2 is
  // codex and 3 is kimi.
  for (const char* word : {"grok", "x", "codex", "kimi", "glm", "gemini"}) providers.push_back(login(word, word));
  providers.push_back(login("none:1", std::nullopt));
  providers.push_back(login("codex:2", "codex"));
  // Blank text counts as absent: the label falls back to the provider word, and the email and the
  // note are dropped.
  providers[2].provider_label = "  ";
  providers[2].email = " ";
  providers[2].plan = "pro";
  providers[2].note = "\t";
  // Expected by length, 300 minutes before 10080, with the window of unknown length last; that one
  // has no label and is called "Usage".
  providers[2].windows = std::vector<slice::ProviderWindow>{
      {"week", 10080, 1.0, std::nullopt}, {std::nullopt, std::nullopt, 2.0, std::nullopt}, {"5h", 300, 3.0, 4}};
  // A label that is not blank is kept exactly, with its outer spaces.
  providers[3].provider_label = " Kimi ";
  read.providers = providers;
  auto facts = Accounts::from_read(std::move(read));
  // Both are asserted, as the lines below dereference the providers too.
  ASSERT_TRUE(facts && facts->providers);
  std::vector<std::string> names, labels;
  for (const auto& p : *facts->providers) {
    names.push_back(p.name);
    labels.push_back(p.label);
  }
  // Known providers come in a fixed order. Then "x" and "none:1" follow as they were given, and
  // the two codex logins keep their order as well. The login without a provider has its whole name
  // as label.
  EXPECT_EQ(names, (std::vector<std::string>{"codex", "codex:2", "kimi", "glm", "gemini", "grok", "x", "none:1"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"codex", "codex", " Kimi ", "glm", "gemini", "grok", "x", "none:1"}));
  const auto& codex = facts->providers->front();
  EXPECT_FALSE(codex.email || codex.note);
  EXPECT_EQ(codex.plan, "pro");
  EXPECT_EQ(codex.uses,
            (std::vector<ProviderUse>{
                {300, 3.0, 4, "5h"}, {10080, 1.0, std::nullopt, "week"}, {std::nullopt, 2.0, std::nullopt, "Usage"}}));
}

// The words for a login are the email, or else the part of the name after the colon, then the
// plan. Just the first letter of the plan is raised: "pro" becomes "Pro" and "ProMax" is
// unchanged. A login named "default" with no email or plan has no words at all.
TEST(AccountFacts, WhoOfAProviderLogin) {
  ProviderLogin login;
  login.name = "codex:work";
  EXPECT_EQ(login.who(), "work");
  login.plan = "pro";
  EXPECT_EQ(login.who(), "work \u00B7 Pro");
  login.plan = "ProMax";
  login.email = "a@b";
  EXPECT_EQ(login.who(), "a@b \u00B7 ProMax");
  ProviderLogin plain;
  plain.name = "codex:default";
  EXPECT_EQ(plain.who(), std::nullopt);
}

// One account's view at the answer's clock (now = 1000000): the state, both
// windows, the age and the short words, through the edges of each rule.
TEST(AccountView, StatesWindowsAndAges) {
  const std::int64_t now = 1000000;
  struct Case {
    std::string name;
    std::function<void(slice::Account&)> change;
    std::string sentence;  // with the age
    // Absent when the account has no state worth a short word, as with plain readings.
    std::optional<std::string> short_words;
  };
  const Case cases[] = {
      {"no usage facts at all", [](auto&) {}, "A: no reading yet.", "no reading yet"},
      {"read just now",
       [&](auto& a) { a.last_seen = now - 59; },
       "A: no reading of the 5-hour limit, no reading of the weekly limit (read just now).",
       std::nullopt},
      {"read 1800 s ago",
       [&](auto& a) {
         // 0.125 is 12.5% and rounds up to 13%. A window whose reset time is still ahead by one
         // second counts, while one that resets exactly at the clock has already been reset and
         // its 50% is not shown.
         a.last_seen = now - 1800;
         a.five_hour = slice::UsageWindow{0.125, now + 1};
         a.seven_day = slice::UsageWindow{0.5, now};
       },
       "A: 13% of the 5-hour limit, reset since the last reading of the weekly limit (read 30 min ago).",
       std::nullopt},
      {"a clock ahead of the answer gives age 0",
       [&](auto& a) {
         // An age of -50 is taken as 0. The shares are held within bounds as well: 7.0 gives 100%
         // and -1.0 gives 0%.
         a.last_seen = now + 50;
         a.five_hour = slice::UsageWindow{7.0, std::nullopt};
         a.seven_day = slice::UsageWindow{-1.0, std::nullopt};
       },
       "A: 100% of the 5-hour limit, 0% of the weekly limit (read just now).",
       std::nullopt},
      {"rejected until later, weekly",
       [&](auto& a) {
         a.last_seen = now;
         a.rejected_until = now + 1;
         // The longer type name still counts as the weekly limit; the unknown type in the next
         // case gives the general "usage limit".
         a.rate_limit_type = "seven_day_opus";
       },
       "A reached its weekly limit. It can take work again at T1000001.",
       "at limit until T1000001"},
      {"rejected until later, other type",
       [&](auto& a) {
         a.rejected_until = now + 1;
         a.rate_limit_type = "odd";
       },
       "A reached its usage limit. It can take work again at T1000001.",
       "at limit until T1000001"},
      {"rejected until now is over",
       [&](auto& a) {
         // A limit that ends at the clock is over, so the usage sentence is back. The age of 90
         // seconds is 1.5 minutes and rounds to 2.
         a.last_seen = now - 90;
         a.rejected_until = now;
         a.rate_limit_type = "five_hour";
       },
       "A: no reading of the 5-hour limit, no reading of the weekly limit (read 2 min ago).",
       std::nullopt},
      {"unavailable wins over a limit",
       [&](auto& a) {
         // The limit is still running, but the notice comes first: its text is the whole sentence,
         // without the account's label.
         a.rejected_until = now + 5;
         a.unavailable = slice::Notice{"c", "Sign in again.", std::nullopt, std::nullopt};
       },
       "Sign in again.",
       "login expired"},
  };
  struct Words final : tessaline_ui::request::LocalTime {
    std::string words(std::int64_t at, std::int64_t) const override { return "T" + std::to_string(at); }
  };
  // No system is set in this frame, which is why the sentence about the unknown account further
  // down speaks of a Mac.
  tessaline_ui::request::Frame frame;
  frame.local_time = std::make_shared<Words>();
  tessaline_ui::request::Context::make(frame, tessaline_ui::HeaderList{}, "/", {}).sync_scope([&] {
    for (const auto& c : cases) {
      auto a = account("a");
      // The label differs from the name "a", so the expected sentences show that the label is the
      // one spoken of.
      a.label = "A";
      c.change(a);
      auto facts = Accounts::from_read(answer({a}));
      ASSERT_TRUE(facts) << c.name;
      const auto view = facts->view("a");
      EXPECT_EQ(view.sentence_with_age(true), c.sentence) << c.name;
      const auto state = view.short_state();
      EXPECT_EQ(state ? std::optional(state->words) : std::nullopt, c.short_words) << c.name;
    }
    auto facts = Accounts::from_read(answer({account("a")}));
    // A name without a label or an entry is spoken of by the name itself.
    EXPECT_EQ(facts->view("zed").sentence_with_age(true),
              "zed is not in this Mac's account list, so the session cannot start on it.");
    EXPECT_EQ(facts->view("zed").short_state(), (ShortState{"not set up", "acct-state--bad"}));
  });
}

TEST(AccountView, DurationWords) {
  // Minutes and hours round to the nearest, and the unit is chosen by the seconds before rounding:
  // 3599 is still "60 min" and 172799 is "48 h". Days are cut off instead: 259199 seconds is one
  // short of three days and reads "2 d".
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "read just now"},
      {59, "read just now"},
      {60, "read 1 min ago"},
      {89, "read 1 min ago"},
      {90, "read 2 min ago"},
      {3599, "read 60 min ago"},
      {3600, "read 1 h ago"},
      {5399, "read 1 h ago"},
      {5400, "read 2 h ago"},
      {172799, "read 48 h ago"},
      {172800, "read 2 d ago"},
      {259199, "read 2 d ago"},
  };
  for (const auto& [age, words] : cases) EXPECT_EQ(read_ago(age), words) << age;
}

}  // namespace account_facts_test
