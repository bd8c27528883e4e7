// Account chips and badges: golden markup of the head chip and the rail
// badge in each state and mode, the staleness edge at 1800 seconds, the
// provider chip as link and span, and the login words by the machine's
// system.

#include <gtest/gtest.h>

#include <string>

#include "tessaline_ui/pages/accounts/account_chips.hpp"
#include "tessaline_ui/request.hpp"

namespace account_chips_test {

using namespace tessaline_ui::accounts;
using tessaline_ui::account_facts::Accounts;
namespace slice = tessaline_ui_contract::ops::slice;

// The answer's clock in these tests. Times are written relative to it, so a reading of age 1800
// has `last_seen` 998200, the number that the rail badge's markup shows.
constexpr std::int64_t NOW = 1000000;

// Makes the facts from a short list of accounts. `from_read` refuses an answer that lacks its
// clock, or an account without `registered` or `refreshing`, and the result is dereferenced
// unchecked, so the helper fills all of these itself. An account that already says whether it is
// registered keeps its word; `refreshing` is overwritten with false in each.
Accounts facts(std::vector<slice::Account> accounts, std::vector<slice::ProviderAccount> providers = {}) {
  slice::AccountsRead read;
  read.now = NOW;
  for (auto& a : accounts) {
    if (!a.registered) a.registered = true;
    a.refreshing = false;
  }
  read.accounts = std::move(accounts);
  // Set just when there are some, so that a test without providers has the field absent rather
  // than an empty list.
  if (!providers.empty()) read.providers = std::move(providers);
  return *Accounts::from_read(std::move(read));
}

// An account with both windows read `age` seconds before the clock. The values lie on either side
// of the meter's 90% edge, so the 5-hour meter is drawn plain and the weekly one high; neither
// window has a reset time.
slice::Account read_account(std::string name, std::int64_t age) {
  slice::Account a;
  a.name = std::move(name);
  a.last_seen = NOW - age;
  a.five_hour = slice::UsageWindow{0.42, std::nullopt};
  a.seven_day = slice::UsageWindow{0.95, std::nullopt};
  return a;
}

// Runs `draw` inside a request scope, where the chips find the link base, the machine's system and
// the time words. Links therefore begin with `/m/ab`, and `os` decides how the machine's own login
// is named.
template <class F>
void in_scope(std::optional<std::string> os, F&& draw) {
  // Replaces local time by the bare second with a T before it, so expected strings do not depend
  // on a time zone: 1000060 reads T1000060.
  struct Words final : tessaline_ui::request::LocalTime {
    std::string words(std::int64_t at, std::int64_t) const override { return "T" + std::to_string(at); }
  };
  tessaline_ui::request::Frame frame;
  frame.base = *tessaline_ui::base::LinkBase::make("/m/ab");
  frame.machine_os = std::move(os);
  frame.local_time = std::make_shared<Words>();
  tessaline_ui::request::Context::make(frame, tessaline_ui::HeaderList{}, "/", {}).sync_scope(draw);
}

// The two meters of `read_account` as the rail badge shows them, without the numbers that the head
// chip writes beside its own.
const std::string METERS_42_95 =
    R"(<span class="acct-meter" aria-hidden="true" title="5-hour limit"><span class="acct-meter__fill" style="width:42%"></span></span>)"
    R"(<span class="acct-meter acct-meter--high" aria-hidden="true" title="Weekly limit"><span class="acct-meter__fill" style="width:95%"></span></span>)";

// Runs a meter through its bands. No reading and a reset window look the same, an empty bar marked
// as none, and the last argument adds the wide class.
TEST(AccountChips, Meter) {
  using tessaline_ui::account_facts::NoReading;
  using tessaline_ui::account_facts::ResetSince;
  EXPECT_EQ(meter(NoReading{}, "L", true).str(),
            R"(<span class="acct-meter acct-meter--wide acct-meter--none" aria-hidden="true" title="L"></span>)");
  EXPECT_EQ(meter(ResetSince{}, "L", false).str(),
            R"(<span class="acct-meter acct-meter--none" aria-hidden="true" title="L"></span>)");
  // Zero percent is a reading: it has no fill, yet it is not marked as none.
  EXPECT_EQ(meter(std::uint8_t{0}, "L", false).str(),
            R"(<span class="acct-meter" aria-hidden="true" title="L"></span>)");
  // 89 and 90 are the two sides of the edge at which a meter becomes high.
  EXPECT_EQ(
      meter(std::uint8_t{89}, "L", false).str(),
      R"(<span class="acct-meter" aria-hidden="true" title="L"><span class="acct-meter__fill" style="width:89%"></span></span>)");
  EXPECT_EQ(
      meter(std::uint8_t{90}, "L", false).str(),
      R"(<span class="acct-meter acct-meter--high" aria-hidden="true" title="L"><span class="acct-meter__fill" style="width:90%"></span></span>)");
  // The largest value the type holds is drawn with a width of 100%, and the full class stands in
  // place of the high one, not beside it.
  EXPECT_EQ(
      meter(std::uint8_t{255}, "L", false).str(),
      R"(<span class="acct-meter acct-meter--full" aria-hidden="true" title="L"><span class="acct-meter__fill" style="width:100%"></span></span>)");
}

// The head chip for the machine's own login, a fresh and a stale reading, an account at its limit
// and a name missing from the list. The session id holds a space and a slash so that the link
// shows both percent-encoded.
TEST(AccountChips, HeadChip) {
  auto limited = read_account("lim", 10);
  // The limit ends 60 seconds after the clock, at 1000060. While it holds, the chip shows that
  // state instead of the meters and percentages.
  limited.rejected_until = NOW + 60;
  limited.rate_limit_type = "five_hour";
  // 1800 seconds is the last fresh age and 1801 the first stale one. Both still read as 30
  // minutes, since 1801 / 60 rounds to 30, so the two cases differ by the stale class and the
  // name.
  const auto all = facts({read_account("fresh", 1800), read_account("old", 1801), limited});
  struct Case {
    std::optional<std::string> account;
    std::string inner;
  };
  // A `std::string` rather than a literal, so that the pieces around it can be joined with `+`;
  // the fresh and the stale case share it.
  const std::string use = R"(<span class="num">42%</span><span class="head-acct__sep">5-hour</span>)";
  // An absent account stands for the machine's own login. The name in angle brackets is both
  // unknown and in need of escaping, so one case covers both.
  const Case cases[] = {
      {std::nullopt, R"(<span class="head-acct__label">Account</span><span class="head-acct__name">Mac login</span>)"},
      {"fresh",
       R"(<span class="head-acct__label">Account</span><span class="head-acct__name">fresh</span>)"
       R"(<span class="head-acct__use" title="fresh: 42% of the 5-hour limit, 95% of the weekly limit (read 30 min ago).">)"
       R"(<span class="acct-meter" aria-hidden="true" title="5-hour limit"><span class="acct-meter__fill" style="width:42%"></span></span>)" +
           use +
           R"(<span class="acct-meter acct-meter--high" aria-hidden="true" title="Weekly limit"><span class="acct-meter__fill" style="width:95%"></span></span>)"
           R"(<span class="num">95%</span><span class="head-acct__sep">weekly</span><span class="head-acct__stale">read 30 min ago</span></span>)"},
      {"old",
       R"(<span class="head-acct__label">Account</span><span class="head-acct__name">old</span>)"
       R"(<span class="head-acct__use head-acct__use--stale" title="old: 42% of the 5-hour limit, 95% of the weekly limit (read 30 min ago).">)"
       R"(<span class="acct-meter" aria-hidden="true" title="5-hour limit"><span class="acct-meter__fill" style="width:42%"></span></span>)" +
           use +
           R"(<span class="acct-meter acct-meter--high" aria-hidden="true" title="Weekly limit"><span class="acct-meter__fill" style="width:95%"></span></span>)"
           R"(<span class="num">95%</span><span class="head-acct__sep">weekly</span><span class="head-acct__stale">read 30 min ago</span></span>)"},
      {"lim",
       R"(<span class="head-acct__label">Account</span><span class="head-acct__name">lim</span>)"
       R"(<span class="acct-state acct-state--bad">at limit until T1000060</span>)"},
      {"<gone>",
       R"(<span class="head-acct__label">Account</span><span class="head-acct__name">&lt;gone&gt;</span>)"
       R"(<span class="acct-state acct-state--bad">not set up</span>)"},
  };
  in_scope(std::nullopt, [&] {
    for (const auto& c : cases) {
      EXPECT_EQ(head_chip("a b/c", c.account, all).str(),
                R"(<a id="head-account" class="head-acct" href="/m/ab/sessions/a%20b%2Fc/settings#account">)" +
                    c.inner + "</a>")
          << c.account.value_or("(own)");
    }
  });
}

// This variant is given no facts, so it shows the name alone, with neither usage nor state; even a
// name that might be unknown gets no "not set up". The machine's system changes the words of its
// own login and leaves a named account as it is.
TEST(AccountChips, HeadChipNameOnly) {
  const std::string open =
      R"(<a id="head-account" class="head-acct" href="/m/ab/sessions/a%20b%2Fc/settings#account">)";
  const std::string label = R"(<span class="head-acct__label">Account</span>)";
  struct Case {
    std::optional<std::string> os;
    std::optional<std::string> account;
    std::string name;
  };
  const Case cases[] = {
      {std::nullopt, "<work>", "&lt;work&gt;"},
      {std::nullopt, std::nullopt, "Mac login"},
      {"macos", std::nullopt, "Mac login"},
      {"linux", std::nullopt, "Machine login"},
      {"linux", "home", "home"},
  };
  // The scope is opened anew for each case because the system is part of the request frame.
  for (const auto& c : cases) {
    in_scope(c.os, [&] {
      EXPECT_EQ(head_chip_name_only("a b/c", c.account).str(),
                open + label + R"(<span class="head-acct__name">)" + c.name + "</span></a>")
          << c.os.value_or("(no os)") << " " << c.account.value_or("(own)");
    });
  }
}

// Covers what the mark changes in a rail badge. Aged and Clocked add the data attributes and Plain
// leaves them out; Clocked also drops the age from the sentence, while keeping the time of the
// reading in `data-rail-read`.
TEST(AccountChips, RailBadge) {
  auto limited = read_account("lim", 10);
  // No limit type is given here, so the sentence speaks of the "usage limit" without naming a
  // window.
  limited.rejected_until = NOW + 60;
  const auto all = facts({read_account("fresh", 1800), read_account("old", 1801), limited});
  // The sentence appears twice in a badge, as its title and as the visually hidden text, and must
  // be the same in both places.
  const std::string aged = "fresh: 42% of the 5-hour limit, 95% of the weekly limit (read 30 min ago).";
  const std::string clocked = "fresh: 42% of the 5-hour limit, 95% of the weekly limit.";
  struct Case {
    std::string account;
    BadgeMark mark;
    std::string html;
  };
  // The version attribute is written when a version is given and the mode is not Plain: the third
  // case passes v7 and expects none. The account at its limit was read 10 seconds ago, yet its
  // badge has no meters and no `data-rail-read`.
  const Case cases[] = {
      {"fresh",
       {"v7", BadgeMode::Aged},
       R"(<span class="rail-acct" title=")" + aged +
           R"(" data-rail-acct="fresh" data-rail-acct-v="v7" data-rail-read="998200"><span class="rail-acct__name">fresh</span>)" +
           METERS_42_95 + R"(<span class="xkr-visually-hidden">. )" + aged + "</span></span>"},
      {"fresh",
       {std::nullopt, BadgeMode::Clocked},
       R"(<span class="rail-acct" title=")" + clocked +
           R"(" data-rail-acct="fresh" data-rail-read="998200"><span class="rail-acct__name">fresh</span>)" +
           METERS_42_95 + R"(<span class="xkr-visually-hidden">. )" + clocked + "</span></span>"},
      {"fresh",
       {"v7", BadgeMode::Plain},
       R"(<span class="rail-acct" title=")" + aged + R"("><span class="rail-acct__name">fresh</span>)" + METERS_42_95 +
           R"(<span class="xkr-visually-hidden">. )" + aged + "</span></span>"},
      {"old",
       {std::nullopt, BadgeMode::Plain},
       R"(<span class="rail-acct rail-acct--stale" title="old: 42% of the 5-hour limit, 95% of the weekly limit (read 30 min ago)."><span class="rail-acct__name">old</span>)" +
           METERS_42_95 +
           R"(<span class="xkr-visually-hidden">. old: 42% of the 5-hour limit, 95% of the weekly limit (read 30 min ago).</span></span>)"},
      {"lim",
       {std::nullopt, BadgeMode::Aged},
       R"(<span class="rail-acct" title="lim reached its usage limit. It can take work again at T1000060." data-rail-acct="lim">)"
       R"(<span class="rail-acct__name">lim</span><span class="acct-state acct-state--bad">at limit until T1000060</span>)"
       R"(<span class="xkr-visually-hidden">. lim reached its usage limit. It can take work again at T1000060.</span></span>)"},
      {"x\"y",
       {std::nullopt, BadgeMode::Aged},
       R"(<span class="rail-acct" title="x&quot;y is not in this machine&#39;s account list, so the session cannot start on it." data-rail-acct="x&quot;y">)"},
  };
  in_scope("linux", [&] {
    for (const auto& c : cases) {
      const std::string got = rail_badge_marked(c.account, all, c.mark).str();
      // For the unknown account the opening of the badge is compared, up to its state, and
      // `continue` keeps it out of the whole comparison below. The quote in the name becomes an
      // entity in the attributes and the text, while the apostrophe of the sentence stays as it
      // is.
      if (c.account == "x\"y") {
        EXPECT_TRUE(got.starts_with(
            R"(<span class="rail-acct" title="x&quot;y is not in this machine's account list, so the session cannot start on it." data-rail-acct="x&quot;y"><span class="rail-acct__name">x&quot;y</span><span class="acct-state acct-state--bad">not set up</span>)"))
            << got;
        continue;
      }
      EXPECT_EQ(got, c.html) << c.account;
    }
    // Without an account the badge has a label in place of a name, and no meters or data
    // attributes. Both the title and the label follow the machine's system.
    EXPECT_EQ(
        rail_badge_marked(std::nullopt, all, {}).str(),
        R"(<span class="rail-acct" title="Runs on this machine's own Claude login"><span class="rail-acct__label">Machine login</span></span>)");
  });
  in_scope("macos", [&] {
    EXPECT_EQ(
        rail_badge_marked(std::nullopt, all, {}).str(),
        R"(<span class="rail-acct" title="Runs on this Mac's own Claude login"><span class="rail-acct__label">Mac login</span></span>)");
  });
  // Outside a scope the words are the Mac's.
  EXPECT_EQ(
      rail_badge_marked(std::nullopt, all, {}).str(),
      R"(<span class="rail-acct" title="Runs on this Mac's own Claude login"><span class="rail-acct__label">Mac login</span></span>)");
}

// A provider login is named by provider and login with a colon between. The chip is a link when
// the facts list that login and a plain span when they do not; the badge is a span in both cases
// here.
TEST(AccountChips, ProviderChipAndBadge) {
  slice::ProviderAccount listed;
  listed.name = "codex:work";
  listed.provider = "codex";
  listed.provider_label = "Codex";
  listed.email = "me@x";
  listed.plan = "plus";
  // No accounts at all, one provider login: the provider chips need nothing from the account list.
  const auto with_login = facts({}, {listed});
  in_scope(std::nullopt, [&] {
    // The plan "plus" is shown as "Plus", and the email takes the place of the login's own name
    // "work".
    EXPECT_EQ(
        provider_chip("codex:work", with_login).str(),
        R"~(<a id="head-account" class="head-acct" href="/m/ab/accounts#acct-card-codex:work" title="Runs on the Codex login (me@x · Plus)">)~"
        R"~(<span class="head-acct__label">Account</span><span class="head-acct__name">Codex</span><span class="head-acct__use">me@x · Plus</span></a>)~");
    // The raw strings here use a `~` delimiter because the text contains a closing bracket
    // followed by a quote, which would end a plain raw string early.
    const std::string kimi =
        R"~(<span id="head-account" class="head-acct" title="Runs on the Kimi login (work)"><span class="head-acct__label">Account</span><span class="head-acct__name">Kimi</span><span class="head-acct__use">work</span></span>)~";
    // Facts that lack the login and no facts at all must give the same chip, made from the name
    // alone.
    EXPECT_EQ(provider_chip("kimi:work", with_login).str(), kimi);
    EXPECT_EQ(provider_chip("kimi:work", std::nullopt).str(), kimi);
    // A login called "default" tells the reader nothing, so the title has no brackets and the chip
    // no usage part.
    EXPECT_EQ(
        provider_chip("codex:default", std::nullopt).str(),
        R"~(<span id="head-account" class="head-acct" title="Runs on the Codex login"><span class="head-acct__label">Account</span><span class="head-acct__name">Codex</span></span>)~");
    // A provider word that is not known serves as its own label, and is escaped in the title as
    // well as in the text.
    EXPECT_EQ(
        provider_badge("<b>:x", std::nullopt).str(),
        R"~(<span class="rail-acct" title="Runs on the &lt;b&gt; login (x)"><span class="rail-acct__name">&lt;b&gt;</span></span>)~");
    // With nothing before the colon there is no provider word, so the whole name becomes the
    // label, colon included, while the part after it still names the login.
    EXPECT_EQ(
        provider_badge(":solo", std::nullopt).str(),
        R"~(<span class="rail-acct" title="Runs on the :solo login (solo)"><span class="rail-acct__name">:solo</span></span>)~");
  });
}

}  // namespace account_chips_test
