// The accounts module's handlers on a scripted machine: the loading step's
// order and refusals, the card, use and usage fragments with their polling,
// the picker, and the account switch as one table.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/accounts/accounts_routes.hpp"
#include "test_support/scripted_port.hpp"

namespace accounts_routes_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace slice = contract::ops::slice;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using tessaline_ui::Answer;
using tessaline_ui::accounts::AccountForm;
using tessaline_ui::accounts::PageState;
using test_support::ScriptedPort;

constexpr std::int64_t NOW = 1'750'000'000;  // 2025-06-15T15:06:40Z

// A plain substring test: a match says the part is somewhere in the text, not where or how often,
// so the expected strings carry enough markup to be distinctive.
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The Max list holds "work", with readings from 60 s before "now", and "my acct", which has no
// readings and a space that shows up as %20 in links. The login "codex:work" sits in the separate
// providers list. The flag changes "work" alone; "my acct" stays settled.
std::string accounts_json(bool refreshing = false) {
  return R"({"accounts":[{"name":"work","registered":true,"refreshing":)" + std::string(refreshing ? "true" : "false") +
         R"(,"last_seen":1749999940,"five_hour":{"utilization":0.42,"resets_at":1750003600},)"
         R"("seven_day":{"utilization":0.1,"resets_at":1750500000},"label":"Work"},)"
         R"({"name":"my acct","registered":true,"refreshing":false}],"now":1750000000,)"
         R"("providers":[{"name":"codex:work","provider":"codex","status":"ready","sessions":3}]})";
}

// One session "c one" on "work" that replied 60 s ago with 1,234,567 tokens
// of context, and one on no account.
std::string summary_json(std::optional<std::string> account = "work") {
  // Without an account the key is left out of the row altogether rather than sent as an empty
  // string. The name is pasted in raw, so it must need no JSON escaping.
  const std::string acct = account ? R"("account":")" + *account + R"(",)" : "";
  return R"({"sessions":[{"id":"1","channel":"c one",)" + acct +
         R"("last_reply_at":"2025-06-15T15:05:40Z","last_context_tokens":1234567},)"
         R"({"id":"2","channel":"own"}],"now":1750000000,"cache_ttl_secs":300})";
}

// Each test scripts replies on the port, runs one handler to its end on the io context, then
// checks the answer and what the port recorded. A run uses up the replies it reads, so a test that
// runs several handlers scripts a new set before each of them.
class AccountsRoutes : public ::testing::Test {
 protected:
  // Declared ahead of the port because the port's initialiser takes this context's executor.
  // Members are destroyed in reverse order, so the context also outlives the port and the state
  // that holds it.
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  // The handlers reach the machine through state.port, while the helpers below script and read the
  // fixture's own port. Both must point at the same object, so a test that replaces one has to
  // replace the other.
  PageState state;
  tessaline_ui::HeaderList plain;
  // The HX-Request header marks a request sent by htmx. In the switch table it decides between a
  // drawn fragment and a 303 redirect.
  tessaline_ui::HeaderList htmx{{"HX-Request", "true"}};

  void SetUp() override {
    state.port = port;
    // The links and hx-get addresses expected below start with this prefix, so a handler that
    // built a link without the base would fail them.
    state.frame.base = *tessaline_ui::base::LinkBase::make("/m/ab");
  }

  // Drives one handler coroutine to completion and hands back its answer. An exception from the
  // coroutine leaves the optional empty, which fails the test here instead of escaping through the
  // io context.
  template <class Awaitable>
  Answer run(Awaitable&& work) {
    std::optional<Answer> answer;
    asio::co_spawn(io, std::forward<Awaitable>(work), [&](std::exception_ptr e, Answer got) {
      if (!e) answer = std::move(got);
    });
    // An io_context that has run out of work stays stopped, and a later poll would return at once
    // without running anything. Restarting it lets one test call run several times.
    io.restart();
    // poll runs what is ready and does not block, so a handler left waiting shows up as a missing
    // answer rather than a hung test.
    io.poll();
    // An EXPECT rather than an ASSERT, because ASSERT returns without a value and this function
    // must return an Answer. The default Answer below lets the caller's own checks go on and fail
    // in their turn.
    EXPECT_TRUE(answer);
    return answer.value_or(Answer{});
  }

  // Scripts one pass of the loading step: accounts, session summary and preferences. A switch that
  // redraws the picker loads twice and needs two calls, the second with the account the session
  // has by then.
  void loads(bool refreshing = false, std::optional<std::string> account = "work") {
    port->on<Op::AccountsRead>().answer(*json::from_text<slice::AccountsRead>(accounts_json(refreshing)));
    port->on<Op::SessionsSummary>().answer(*json::from_text<slice::SessionsSummary>(summary_json(account)));
    port->on<Op::PrefsRead>().answer(slice::Prefs{});
  }
  // One reply for the eligibility question, which comes up when the picker is drawn for a session
  // that exists. Paths that redirect or end in an error leave it out, since a reply nobody reads
  // would fail their replies_left check.
  void eligible() {
    port->on<Op::SessionsAccountEligibility>().answer(
        slice::AccountEligibility{"c one", std::nullopt, std::nullopt, std::nullopt});
  }
  // Reads from the current port, so after the port is replaced the requests of earlier cases are
  // no longer counted.
  std::vector<slice::SetAccount> sets() { return port->requests<Op::SessionsSetAccount>(); }
};

TEST_F(AccountsRoutes, LoadingStopsAtTheFirstFailure) {
  // No summary or preferences reply is scripted here. The single recorded call shows that accounts
  // are read first and that a failure there ends the loading.
  port->on<Op::AccountsRead>().fail(PortError::offline());
  const Answer failed = run(tessaline_ui::accounts::accounts_page(state, plain));
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(port->calls().size(), 1u);
  // A summary without its list, or an account without its flags: 403 with
  // the missing-facts lines.
  port->on<Op::AccountsRead>().answer(*json::from_text<slice::AccountsRead>(accounts_json()));
  // A default summary has no session list at all, which differs from an empty list: absent data is
  // refused with 403, while an empty list is a valid answer that says there are no sessions.
  port->on<Op::SessionsSummary>().answer(slice::SessionsSummary{});
  port->on<Op::PrefsRead>().answer(slice::Prefs{});
  const Answer missing = run(tessaline_ui::accounts::accounts_page(state, plain));
  EXPECT_EQ(missing.status, 403);
  EXPECT_TRUE(has(missing.body, "missing_facts; cause: required account data absent"));
  // The preferences reply was used up too, so the missing list is reported after the three reads
  // have been made, not in between.
  EXPECT_EQ(port->replies_left(), 0u);
  // A failed token-use read fails the whole page.
  loads();
  // The three loading reads succeed here, so the 504 comes from the token-use read alone. An
  // offline machine gives 503 and a slow one 504.
  port->on<Op::UsageReport>().fail(PortError::slow());
  EXPECT_EQ(run(tessaline_ui::accounts::accounts_page(state, plain)).status, 504);
}

TEST_F(AccountsRoutes, TheWholePage) {
  loads();
  port->on<Op::UsageReport>().answer(slice::UsageReport{});
  // The cookie lists open folds by account name, separated by commas; "~mac" is the key of the
  // fold for the machine's own login.
  tessaline_ui::HeaderList cookies{{"Cookie", "acct_open=work,~mac"}};
  const Answer page = run(tessaline_ui::accounts::accounts_page(state, cookies));
  EXPECT_EQ(page.status, 200);
  // The heading counts the two entries under "accounts". The "codex:work" login is counted in its
  // own line and does not make this three.
  EXPECT_TRUE(has(page.body, "2 Max accounts"));
  EXPECT_TRUE(has(page.body, "1 login on other providers"));
  EXPECT_TRUE(has(page.body, "<h2 class=\"acct-group__h\">Claude Max</h2>"));
  EXPECT_TRUE(has(page.body, "data-acct-fold=\"work\" open"));
  EXPECT_TRUE(has(page.body, "data-acct-fold=\"~mac\" open"));
  // The 3 is the provider row's own "sessions" number. Neither session in the summary names
  // "codex:work", so counting the summary would give a different sentence.
  EXPECT_TRUE(has(page.body, "<p class=\"acct-card__empty\">3 sessions run on it.</p>"));
  // No report yet: the section asks for itself.
  EXPECT_TRUE(has(page.body, "hx-get=\"/m/ab/accounts/_usage\" hx-trigger=\"every 2s\""));
}

TEST_F(AccountsRoutes, ARefreshingCardPollsUntilTheRefreshEnds) {
  loads(true);
  const Answer polling = run(tessaline_ui::accounts::card_fragment(state, "work", plain));
  // The swap replaces the whole article, so the polling attributes last just as long as the
  // replies keep carrying them. The next reply decides whether the card asks again.
  EXPECT_TRUE(has(polling.body,
                  "<article class=\"card acct-card\" id=\"acct-card-work\" hx-get=\"/m/ab/accounts/_card/work\" "
                  "hx-trigger=\"every 2s\" hx-swap=\"outerHTML\" hx-target=\"this\">"))
      << polling.body;
  EXPECT_TRUE(has(polling.body, "Refreshing\u2026"));
  loads(false);
  const Answer settled = run(tessaline_ui::accounts::card_fragment(state, "work", plain));
  EXPECT_TRUE(has(settled.body, "<article class=\"card acct-card\" id=\"acct-card-work\">"));
  // Polling ends because the settled card has no htmx attribute left. One stray hx-trigger here
  // would keep the browser asking after the refresh is over.
  EXPECT_FALSE(has(settled.body, "hx-"));
  // A provider login's card, and the use line of a name that is only a login.
  loads();
  EXPECT_TRUE(
      has(run(tessaline_ui::accounts::card_fragment(state, "codex:work", plain)).body, "id=\"acct-card-codex:work\""));
  loads();
  // The card route accepts a provider login but the use line does not: it looks for a Max account.
  // The 404 still carries a drawn span, so there is a sentence to show in place of the use line.
  const Answer not_listed = run(tessaline_ui::accounts::use_fragment(state, "codex:work", plain));
  EXPECT_EQ(not_listed.status, 404);
  EXPECT_EQ(not_listed.body, "<span class=\"acct-option__use\">Not in the account list</span>");
  loads(true);
  const Answer use = run(tessaline_ui::accounts::use_fragment(state, "work", plain));
  EXPECT_TRUE(has(use.body, "id=\"acct-use-work\" hx-get=\"/m/ab/accounts/_use/work\" hx-trigger=\"every 2s\""));
}

TEST_F(AccountsRoutes, UsageFragment) {
  // This fragment needs preferences and the report but no accounts or summary, so loads() is not
  // used; its extra replies would stay unread.
  port->on<Op::PrefsRead>().answer(slice::Prefs{});
  port->on<Op::UsageReport>().answer(slice::UsageReport{});
  EXPECT_TRUE(has(run(tessaline_ui::accounts::usage_fragment(state, plain)).body, "hx-trigger=\"every 2s\""));
  // A report lacking a count: "unknown", without polling.
  port->on<Op::PrefsRead>().answer(slice::Prefs{});
  // The model's week lacks cache_write, and the total has no counts for either period. The report
  // exists but cannot be drawn whole, so the section says so once instead of asking again every 2
  // s.
  port->on<Op::UsageReport>().answer(*json::from_text<slice::UsageReport>(
      R"({"report":{"models":[{"label":"m","today":{"input":1,"output":1,"cache_read":1,"cache_write":1},)"
      R"("week":{"input":1,"output":1,"cache_read":1}}],"accounts":[],"total":{"label":"t"},"top":[],"sessions":1}})"));
  // The whole body is compared rather than a part of it, which also proves that no hx- attribute
  // is present.
  EXPECT_EQ(run(tessaline_ui::accounts::usage_fragment(state, plain)).body,
            "<section class=\"usage\" id=\"acct-usage\"><h2 class=\"usage__h\">Token use</h2>"
            "<p class=\"usage__note\" role=\"status\">unknown</p></section>");
  // A whole report, its time and sessions, an unreadable day left out.
  port->on<Op::PrefsRead>().answer(slice::Prefs{});
  // Month 13 makes "earliest" unreadable. The sentence then runs straight from "on this
  // tessaline." to "A session" with no date between them, and the rest of the report is still
  // drawn.
  port->on<Op::UsageReport>().answer(*json::from_text<slice::UsageReport>(
      R"({"report":{"models":[],"accounts":[],"total":{"label":"t","today":{"input":1,"output":1,"cache_read":1,)"
      R"("cache_write":1},"week":{"input":1,"output":1,"cache_read":1,"cache_write":1}},"top":[],"sessions":1,)"
      R"("earliest":"2025-13-01","took_ms":1500}})"));
  const Answer drawn = run(tessaline_ui::accounts::usage_fragment(state, plain));
  EXPECT_TRUE(has(drawn.body, "<section class=\"usage\" id=\"acct-usage\" data-scan-ms=\"1500\">"));
  EXPECT_TRUE(has(drawn.body, "From the transcripts of 1 session on this tessaline. A session"));
  // The model and account lists are empty, so a sentence stands where the table would be, though
  // the total itself has counts.
  EXPECT_TRUE(has(drawn.body, "No tokens used in the last 7 days."));
  EXPECT_FALSE(has(drawn.body, "<table"));
  // No usage reply is scripted for this run: failing preferences are enough to end the fragment
  // with 503.
  port->on<Op::PrefsRead>().fail(PortError::offline());
  EXPECT_EQ(run(tessaline_ui::accounts::usage_fragment(state, plain)).status, 503);
}

TEST_F(AccountsRoutes, PickerOfASessionOnAWarmCache) {
  loads();
  eligible();
  tessaline_ui::accounts::PickerNote note;
  // A pending choice moves the checked radio from the session's current account, "work", to "my
  // acct", and the warning and button then speak of that switch.
  note.pending = "my acct";
  const Answer picked = run(tessaline_ui::accounts::picker_response(state, "c one", plain, note));
  EXPECT_EQ(picked.status, 200);
  // The last reply was 60 s before "now" and the cache lives 300 s, so 240 s remain, which reads
  // as 4 min.
  EXPECT_TRUE(has(picked.body, "Its memory cache is warm on work for 4 min more."));
  EXPECT_TRUE(has(picked.body, "<input type=\"radio\" name=\"account\" value=\"my acct\" checked>"));
  // The number is the row's last_context_tokens, 1234567, with thousands separators. It tells the
  // user what a switch away from the warm cache would cost.
  EXPECT_TRUE(has(picked.body, "re-read about 1,234,567 tokens"));
  EXPECT_TRUE(has(picked.body, "Switch to my acct anyway"));
  EXPECT_TRUE(has(picked.body, "action=\"/m/ab/sessions/c%20one/_account\""));
  EXPECT_TRUE(has(picked.body, "href=\"/m/ab/sessions/c%20one/settings#account\""));
  // A channel no row carries: 404 and the machine is not asked more.
  loads();
  // Eligibility is not scripted, so the handler has to give up after looking through the loaded
  // rows.
  const Answer gone = run(tessaline_ui::accounts::picker_fragment(state, "nope", plain));
  EXPECT_EQ(gone.status, 404);
  EXPECT_TRUE(has(gone.body, "That session no longer exists."));
  EXPECT_EQ(port->replies_left(), 0u);
}

TEST_F(AccountsRoutes, SwitchTable) {
  using tessaline_ui::accounts::submit_account;
  // The first text is the sentence for the user and reappears in the redirect's error parameter.
  // The second is the detail line with its cause and fix.
  const PortError refusal{ErrorCode::refused, {"No such login here.", "refused; cause: x; fix: y"}};
  // Builds the machine's reply to a switch. With confirm set, the account named is the one the
  // session still has, because nothing has moved yet.
  auto set_answer = [](std::optional<std::string> account, bool confirm) {
    slice::AccountSet answer;
    answer.channel = "c one";
    answer.account = std::move(account);
    answer.confirm_required = confirm;
    return answer;
  };
  // One form submission: what is posted, how, what the machine replies, and what must come back.
  // An empty "sent" means the switch request must not reach the machine at all.
  struct Case {
    std::string what;
    AccountForm form;
    bool htmx;
    // A function rather than ready replies, because the port is replaced for each case. The
    // lambdas look up the fixture's port when called, so they script the new one.
    std::function<void()> script;
    std::uint16_t status;
    std::string location_or_body;  // Location for 303, a part of the body otherwise
    std::optional<slice::SetAccount> sent;
  };
  const std::vector<Case> cases = {
      {"the current account again, plain",
       {" work ", std::nullopt},
       false,
       [&] { loads(); },
       303,
       "/m/ab/sessions/c%20one/settings?#account",
       std::nullopt},
      {"the current account again, htmx",
       {"work", "1"},
       true,
       [&] {
         // One load is enough here: with no switch sent, the picker is drawn from the rows already
         // read. The posted "1" has nothing to confirm.
         loads();
         eligible();
       },
       200,
       "<form class=\"acct-picker__form\"",
       std::nullopt},
      {"no account on a session without one",
       {"  ", std::nullopt},
       false,
       [&] { loads(false, std::nullopt); },
       303,
       "/m/ab/sessions/c%20one/settings?#account",
       std::nullopt},
      {"a confirmation is asked, plain",
       {"my acct", "yes"},
       false,
       [&] {
         // The confirm field counts when it is exactly "1". "yes" is sent as false, the machine
         // asks for confirmation, and the redirect carries the choice back in "pick" so the picker
         // can show it as pending.
         loads();
         port->on<Op::SessionsSetAccount>().answer(set_answer("work", true));
       },
       303,
       "/m/ab/sessions/c%20one/settings?pick=my%20acct#account",
       slice::SetAccount{"c one", "my acct", false}},
      {"a confirmation is asked, htmx",
       {"my acct", "11"},
       true,
       [&] {
         // "11" is not "1" either, so the request goes out unconfirmed. Instead of redirecting,
         // the handler loads a second time and draws the picker with its warning.
         loads();
         port->on<Op::SessionsSetAccount>().answer(set_answer("work", true));
         loads();
         eligible();
       },
       200,
       "class=\"acct-warn\" role=\"alert\"",
       slice::SetAccount{"c one", "my acct", false}},
      {"switched, plain",
       {"my acct", "1"},
       false,
       [&] {
         loads();
         port->on<Op::SessionsSetAccount>().answer(set_answer("my acct", false));
       },
       303,
       "/m/ab/sessions/c%20one/settings?moved=my%20acct#account",
       slice::SetAccount{"c one", "my acct", true}},
      {"switched, htmx",
       {"my acct", "1"},
       true,
       [&] {
         loads();
         port->on<Op::SessionsSetAccount>().answer(set_answer("my acct", false));
         // The second load reports the session on "my acct", as the machine would after the
         // switch. The redrawn picker is built from these rows, not from the ones read before it.
         loads(false, "my acct");
         eligible();
       },
       200,
       "This session now uses <strong>my acct</strong>.",
       slice::SetAccount{"c one", "my acct", true}},
      {"to the machine's own login",
       {"", "1"},
       false,
       [&] {
         // The machine's own login is the empty name: it is sent as "" and comes back as "moved="
         // with no value. The parameter stays in the address, which sets this apart from an
         // address with an empty query.
         loads();
         port->on<Op::SessionsSetAccount>().answer(set_answer(std::nullopt, false));
       },
       303,
       "/m/ab/sessions/c%20one/settings?moved=#account",
       slice::SetAccount{"c one", "", true}},
      {"refused, plain",
       {"my acct", std::nullopt},
       false,
       [&] {
         // A plain form cannot show a toast, so the refusal becomes a 303 with the sentence
         // percent-encoded in "error", the full stop included as %2E. No confirm field was posted,
         // so false is sent.
         loads();
         port->on<Op::SessionsSetAccount>().fail(refusal);
       },
       303,
       "/m/ab/sessions/c%20one/settings?error=No%20such%20login%20here%2E#account",
       slice::SetAccount{"c one", "my acct", false}},
      {"refused, htmx",
       {"my acct", std::nullopt},
       true,
       [&] {
         // With htmx the refusal keeps its 403 and comes back as a toast lasting 10000 ms. There
         // is no second load, since nothing changed that would need drawing.
         loads();
         port->on<Op::SessionsSetAccount>().fail(refusal);
       },
       403,
       "data-duration=\"10000\"",
       slice::SetAccount{"c one", "my acct", false}},
      {"the session went away after the switch",
       {"my acct", "1"},
       true,
       [&] {
         // The switch has succeeded, so the answer stays 200 even though the second load no longer
         // lists the session. The picker's place takes a short note, and eligibility is not asked.
         loads();
         port->on<Op::SessionsSetAccount>().answer(set_answer("my acct", false));
         port->on<Op::AccountsRead>().answer(*json::from_text<slice::AccountsRead>(accounts_json()));
         port->on<Op::SessionsSummary>().answer(
             *json::from_text<slice::SessionsSummary>(R"({"sessions":[],"cache_ttl_secs":300})"));
         port->on<Op::PrefsRead>().answer(slice::Prefs{});
       },
       200,
       "<p class=\"acct-note\">unknown</p>",
       slice::SetAccount{"c one", "my acct", true}},
  };
  for (const auto& c : cases) {
    // A new port per case keeps unread replies and recorded requests from leaking into the next
    // one. state.port must follow, or the handler would talk to the old port while the script
    // fills the new.
    port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
    state.port = port;
    c.script();
    const Answer answer = run(submit_account(state,
                                             "c one",
                                             c.htmx ? static_cast<const tessaline_ui::RequestView&>(htmx)
                                                    : static_cast<const tessaline_ui::RequestView&>(plain),
                                             c.form));
    EXPECT_EQ(answer.status, c.status) << c.what;
    if (c.status == 303) {
      // A redirect is compared as a whole address, query and fragment included; a drawn body is
      // searched for one telling part.
      EXPECT_EQ(answer.header("Location").value_or(""), c.location_or_body) << c.what;
    } else {
      EXPECT_TRUE(has(answer.body, c.location_or_body)) << c.what << "\n" << answer.body;
    }
    const auto sent = sets();
    if (c.sent) {
      // An ASSERT, because the next line reads sent[0] and must not run on an empty list. A
      // failure here ends the whole table, not just this case.
      ASSERT_EQ(sent.size(), 1u) << c.what;
      EXPECT_EQ(sent[0], *c.sent) << c.what;
    } else {
      EXPECT_TRUE(sent.empty()) << c.what;
    }
    // A reply left over means the handler skipped a call it was expected to make, which status and
    // body alone might not show.
    EXPECT_EQ(port->replies_left(), 0u) << c.what;
  }
  // After a switch the head chip follows out of band.
  port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  state.port = port;
  loads();
  port->on<Op::SessionsSetAccount>().answer(set_answer("my acct", false));
  loads(false, "my acct");
  eligible();
  // The head chip lies outside the element htmx swaps, so the answer carries it in a wrapper with
  // hx-swap-oob, which replaces #head-account wherever it is in the page.
  const Answer moved = run(submit_account(state, "c one", htmx, AccountForm{"my acct", "1"}));
  EXPECT_TRUE(has(moved.body,
                  "<div hx-swap-oob=\"outerHTML:#head-account\"><a id=\"head-account\" class=\"head-acct\" "
                  "href=\"/m/ab/sessions/c%20one/settings#account\">"))
      << moved.body;
  // A channel no row carries: the toast, and no switch.
  port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  state.port = port;
  loads();
  // Even a plain request gets 404 here and not the 303 that other plain outcomes end in. The
  // loaded rows settle it before a switch is sent.
  const Answer gone = run(submit_account(state, "nope", plain, AccountForm{"work", std::nullopt}));
  EXPECT_EQ(gone.status, 404);
  EXPECT_TRUE(sets().empty());
}

}  // namespace accounts_routes_test
