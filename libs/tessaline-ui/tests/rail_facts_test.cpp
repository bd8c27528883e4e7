// The rail's checked session list: which summaries are refused whole (one
// bad row is enough), what is kept of the rest, the cache-cooling window,
// and `load`'s two reads (the accounts only for an admin, the list's
// failure first, both cancelled with their caller).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include "rail_fixtures.hpp"
#include "runtime/clock.hpp"
#include "runtime/on_strand.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui/pages/rail/rail_load.hpp"
#include "test_support/eventually.hpp"
#include "test_support/scripted_port.hpp"
#include "test_support/spawned.hpp"

namespace rail_facts_test {

using namespace rail_fixtures;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;

// The two texts are compared whole, so any rewording in `rail::missing_facts()` has to be repeated
// here. The other tests of this file compare a refusal with `missing_facts()` itself and would not
// notice a changed code, status or text.
TEST(RailFacts, MissingFactsIsTheRailsOwnRefusal) {
  const PortError error = rail::missing_facts();
  EXPECT_EQ(error.code, ErrorCode::refused);
  EXPECT_EQ(error.http_status(), 403);
  EXPECT_EQ(error.lines.human,
            "This machine sent an incomplete session list, so the session list can't be shown. Update the Tessaline "
            "on that machine, then reload this page.");
  EXPECT_EQ(error.lines.agent,
            "missing_facts; cause: sessions.summary returned no sessions, clock or cache lifetime, or a session "
            "without a known status, tags, needs_you or scheduled, or a timestamp that is not RFC 3339; or "
            "accounts.read returned no accounts or clock; fix: update the machine's Tessaline so these operations "
            "send every fact");
}

// One bad row among good ones refuses the whole list; the good forms load.
TEST(RailFacts, OneBadRowRefusesTheWholeList) {
  // The fields of one row without its braces. `row_json` has to add the flags and tags left out
  // here, since the cases that load expect this row to be kept and a row without tags is refused.
  const std::string good = R"("id":"g","channel":"good","status":"running")";
  struct Case {
    std::string name;
    std::string row;  // a complete JSON object
    bool loads;
  };
  // Each refused row departs from a loadable one in a single point, so a failure names the check
  // that broke. The two loading rows with `false` flags and empty tags show that a fact has to be
  // present, not true or filled. The month 13 has the right shape but is no date, and is refused
  // like free text.
  const std::vector<Case> cases = {
      {"capitalised status",
       R"({"id":"b","channel":"b","status":"Running","needs_you":false,"scheduled":false,"tags":[]})",
       false},
      {"status outside the table",
       R"({"id":"b","channel":"b","status":"paused","needs_you":false,"scheduled":false,"tags":[]})",
       false},
      {"status with a space",
       R"({"id":"b","channel":"b","status":"busy ","needs_you":false,"scheduled":false,"tags":[]})",
       false},
      {"no status", R"({"id":"b","channel":"b","needs_you":false,"scheduled":false,"tags":[]})", false},
      {"no needs_you", R"({"id":"b","channel":"b","status":"busy","scheduled":false,"tags":[]})", false},
      {"no scheduled", R"({"id":"b","channel":"b","status":"busy","needs_you":false,"tags":[]})", false},
      {"no tags", R"({"id":"b","channel":"b","status":"busy","needs_you":false,"scheduled":false})", false},
      {"empty tags", R"({"id":"b","channel":"b","status":"busy","needs_you":false,"scheduled":false,"tags":[]})", true},
      {"false flags",
       R"({"id":"b","channel":"b","status":"closed","needs_you":false,"scheduled":false,"tags":["x"]})",
       true},
      {"time without seconds",
       R"({"id":"b","channel":"b","status":"busy","needs_you":false,"scheduled":false,"tags":[],"activity_at":"2026-03-01T12:00"})",
       false},
      {"time without offset",
       R"({"id":"b","channel":"b","status":"busy","needs_you":false,"scheduled":false,"tags":[],"updated_at":"2026-03-01T12:00:00"})",
       false},
      {"pinned_at not a time",
       R"({"id":"b","channel":"b","status":"busy","needs_you":false,"scheduled":false,"tags":[],"pinned_at":"yesterday"})",
       false},
      {"turn_ended_at not a time",
       R"({"id":"b","channel":"b","status":"busy","needs_you":false,"scheduled":false,"tags":[],"turn_ended_at":"2026-13-01T00:00:00Z"})",
       false},
      {"last_reply_at is not checked here",
       R"({"id":"b","channel":"b","status":"busy","needs_you":false,"scheduled":false,"tags":[],"last_reply_at":"soon"})",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The good row comes first and the case's row second, so a check that stopped after the first
    // row would let the bad ones through.
    const std::string text = R"({"sessions":[)" + row_json(good) + "," + c.row +
                             R"(],"now":1,"cache_ttl_secs":300,"cache_alert_lead_secs":60})";
    // Reading the JSON has to succeed even for a bad row, such as one without a status. The
    // refusal under test comes from `facts_of`, not from the parser.
    auto summary = json::from_text<slice::SessionsSummary>(text);
    ASSERT_TRUE(summary);
    // The missing accounts argument is no reason to refuse: the same call succeeds for the rows
    // marked as loading.
    auto facts = rail::facts_of(std::move(*summary), std::nullopt);
    EXPECT_EQ(facts.has_value(), c.loads);
    // Both conditions are needed. When the expectation above has already failed, `facts` may hold
    // the other alternative, and reading an error or a value that is not there is undefined.
    if (!c.loads && !facts) {
      EXPECT_EQ(facts.error(), rail::missing_facts());
    }
    if (c.loads && facts) {
      // The good row and the case's row: a row that passes is kept beside the other, not dropped.
      EXPECT_EQ(facts->sessions.size(), 2u);
    }
  }
}

// Here the rows are fine and the facts around them vary. An empty list and zero lifetimes are
// valid answers, while an absent list, clock, lifetime or lead and a negative number are refused.
// A window is optional, but one that is sent without its `sessions` count refuses the list too.
TEST(RailFacts, TheListsOwnFacts) {
  struct Case {
    std::string name;
    std::string summary;
    bool loads;
  };
  const std::string row = row_json(R"("id":"a","channel":"a","status":"sleeping")");
  const std::vector<Case> cases = {
      {"empty list", R"({"sessions":[],"now":5,"cache_ttl_secs":0,"cache_alert_lead_secs":0})", true},
      {"no list", R"({"now":5,"cache_ttl_secs":300,"cache_alert_lead_secs":60})", false},
      {"no clock", R"({"sessions":[],"cache_ttl_secs":300,"cache_alert_lead_secs":60})", false},
      {"no lifetime", R"({"sessions":[],"now":5,"cache_alert_lead_secs":60})", false},
      {"no lead", R"({"sessions":[],"now":5,"cache_ttl_secs":300})", false},
      {"negative lifetime", R"({"sessions":[],"now":5,"cache_ttl_secs":-1,"cache_alert_lead_secs":60})", false},
      {"negative lead", R"({"sessions":[],"now":5,"cache_ttl_secs":300,"cache_alert_lead_secs":-60})", false},
      {"whole window",
       R"({"sessions":[)" + row +
           R"(],"now":5,"cache_ttl_secs":300,"cache_alert_lead_secs":60,"window":{"sessions":40,"asleep":3,"closed":2}})",
       true},
      {"window without its count",
       R"({"sessions":[)" + row +
           R"(],"now":5,"cache_ttl_secs":300,"cache_alert_lead_secs":60,"window":{"asleep":3,"closed":2}})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto summary = json::from_text<slice::SessionsSummary>(c.summary);
    // Negative numbers and absent fields still parse, so it is left to `facts_of` to turn them
    // down.
    ASSERT_TRUE(summary);
    auto facts = rail::facts_of(std::move(*summary), std::nullopt);
    EXPECT_EQ(facts.has_value(), c.loads);
    if (!facts) {
      EXPECT_EQ(facts.error(), rail::missing_facts());
    }
  }
  // An empty list gives usable facts that are neither `kept_only` nor `provisional`, so a machine
  // without sessions can be told from one whose list is not known yet.
  auto empty = rail::facts_of(summary_of({}), std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->sessions.empty());
  EXPECT_FALSE(empty->kept_only);
  EXPECT_FALSE(empty->provisional);
  EXPECT_FALSE(empty->window);
  auto windowed = facts_of_rows({R"("id":"a","channel":"a","status":"busy")"},
                                R"(,"window":{"sessions":40,"asleep":3,"closed":2})");
  // The members of `ListWindow` stand in another order than in the JSON: asleep 3, closed 2, then
  // sessions 40.
  EXPECT_EQ(windowed.window, (rail::ListWindow{3, 2, 40}));
}

// Unlike the facts above, a malformed print does not refuse the list. It is dropped and the rest
// loads. Length, case and alphabet all count: fifteen or seventeen digits, capitals or a space
// inside lose the print.
TEST(RailFacts, ThePrintIsKeptOnlyAsSixteenLowerHexDigits) {
  const std::pair<std::string, bool> prints[] = {
      {"0123456789abcdef", true},
      {"0123456789ABCDEF", false},
      {"0123456789abcde", false},
      {"0123456789abcdef0", false},
      {"0123456789 bcdef", false},
      {"", false},
  };
  for (const auto& [print, kept] : prints) {
    SCOPED_TRACE(print);
    EXPECT_EQ(rail::is_print(print), kept);
    // The second argument is pasted into the summary object after its own fields, which is why it
    // starts with a comma.
    auto facts = facts_of_rows({}, R"(,"print":")" + print + "\"");
    EXPECT_EQ(facts.print, kept ? std::optional<std::string>(print) : std::nullopt);
  }
}

TEST(RailFacts, RowsKeptWholeWithTheirTimesInUtc) {
  // The two literals are joined into one string, so this is a single row and not two.
  const auto facts = facts_of_rows({
      R"("id":"a","channel":"alpha","status":"running","tags":["x","y"],"activity_at":"2026-03-01T14:00:00+02:00",)"
      R"("updated_at":"2026-03-01T12:00:00.25Z","needs_you":true,"model":"m1","activity_preview":"p")",
  });
  ASSERT_EQ(facts.sessions.size(), 1u);
  const rail::Session& s = facts.sessions[0];
  EXPECT_EQ(s.row.model, "m1");
  EXPECT_EQ(s.row.activity_preview, "p");
  EXPECT_EQ(s.tags, (std::vector<std::string>{"x", "y"}));
  // 14:00 at an offset of +02:00 is 12:00 UTC, the fixtures' `NOW`. The offset is applied when the
  // time is read, and the text written back is in UTC.
  EXPECT_EQ(s.activity_at->unix_seconds(), NOW);
  EXPECT_EQ(rail::rfc3339_utc(*s.activity_at), "2026-03-01T12:00:00+00:00");
  EXPECT_EQ(rail::rfc3339_utc(*s.updated_at), "2026-03-01T12:00:00.250+00:00");
  EXPECT_EQ(s.status, rail::Status::Running);
  EXPECT_TRUE(s.needs_you);
  // The row is running and has `needs_you` set, and the flag decides its standing: approval,
  // whatever the status says.
  EXPECT_EQ(static_cast<rail::Standing::Class>(s.standing), rail::Standing::approval);
  EXPECT_EQ(facts.now, NOW);
  EXPECT_EQ(facts.cache_ttl_secs, 300u);
  EXPECT_EQ(facts.cache_alert_lead_secs, 60u);

  // The fraction is written with no digits or with 3, 6 or 9, the fewest that lose nothing: .5
  // becomes .500, .000001 keeps six digits, and .000 disappears. Text that is compared or hashed
  // later depends on one fixed form for each instant.
  const std::pair<std::string, std::string> fractions[] = {
      {"2026-03-01T12:00:00.5Z", "2026-03-01T12:00:00.500+00:00"},
      {"2026-03-01T12:00:00.000001Z", "2026-03-01T12:00:00.000001+00:00"},
      {"2026-03-01T12:00:00.123456789Z", "2026-03-01T12:00:00.123456789+00:00"},
      {"2026-03-01T12:00:00.000Z", "2026-03-01T12:00:00+00:00"},
  };
  for (const auto& [text, written] : fractions) EXPECT_EQ(rail::rfc3339_utc(*rail::parse_time(text)), written);
}

// One row with another source, or with none, is enough to clear the flag. An empty list clears it
// as well, although "every row" would hold for no rows at all, so the empty case needs its own
// check.
TEST(RailFacts, KeptOnlyWhenEveryRowCameFromKeptObjects) {
  const std::string kept = R"("id":"a","channel":"a","status":"sleeping","source":"machine")";
  const std::string kept2 = R"("id":"b","channel":"b","status":"sleeping","source":"machine")";
  EXPECT_TRUE(facts_of_rows({kept, kept2}).kept_only);
  EXPECT_FALSE(facts_of_rows({kept, R"("id":"b","channel":"b","status":"sleeping","source":"window_stub")"}).kept_only);
  EXPECT_FALSE(facts_of_rows({kept, R"("id":"b","channel":"b","status":"sleeping")"}).kept_only);
  EXPECT_FALSE(facts_of_rows({}).kept_only);
}

// Stand-alone facts for a rail drawn before any list was read: only the clock is given, and the
// list, window, print and accounts are absent. The flag is what separates them from a real empty
// list.
TEST(RailFacts, TheProvisionalFacts) {
  const rail::Facts facts = rail::Facts::provisional_at(77);
  EXPECT_TRUE(facts.provisional);
  EXPECT_FALSE(facts.kept_only);
  EXPECT_EQ(facts.now, 77);
  EXPECT_TRUE(facts.sessions.empty());
  EXPECT_FALSE(facts.window || facts.print || facts.accounts);
  // Both lifetimes are unsigned, so a zero sum means that both are zero.
  EXPECT_EQ(facts.cache_ttl_secs + facts.cache_alert_lead_secs, 0u);
}

// The fixtures' lifetime is 300 s and the lead 60 s. A reply 100 s ago cools at NOW - 100 + 300 =
// NOW + 200, and the alert falls 60 s earlier, at NOW + 140. Busy, starting, closed, scheduled and
// machine-run sessions have no window even with the same reply.
TEST(RailFacts, CoolingWindow) {
  struct Case {
    std::string name;
    std::string fields;
    std::optional<rail::CoolingWindow> window;
  };
  // A field fragment without a comma of its own. The rows that use it end their own text with one.
  const std::string reply_100 = "\"last_reply_at\":\"" + ago(100) + "\"";
  // The edges: a reply 300 s old cools exactly at `now` and has no window, while at 299 s it still
  // has one second left, with an alert time already 59 s past. A negative `ago` lies ahead, so -50
  // gives NOW + 350 and NOW + 290. Channel names count as machine-run by how they begin, so
  // `my-run-1` keeps its window.
  const std::vector<Case> cases = {
      {"running, warm",
       R"("id":"a","channel":"a","status":"running",)" + reply_100,
       rail::CoolingWindow{NOW + 140, NOW + 200}},
      {"sleeping, warm",
       R"("id":"a","channel":"a","status":"sleeping",)" + reply_100,
       rail::CoolingWindow{NOW + 140, NOW + 200}},
      {"busy", R"("id":"a","channel":"a","status":"busy",)" + reply_100, std::nullopt},
      {"starting", R"("id":"a","channel":"a","status":"starting",)" + reply_100, std::nullopt},
      {"closed", R"("id":"a","channel":"a","status":"closed",)" + reply_100, std::nullopt},
      {"scheduled", R"("id":"a","channel":"a","status":"running","scheduled":true,)" + reply_100, std::nullopt},
      {"machine-run", R"("id":"a","channel":"sched-nightly","status":"running",)" + reply_100, std::nullopt},
      {"machine-run janitor", R"("id":"a","channel":"_janitor","status":"running",)" + reply_100, std::nullopt},
      {"prefix elsewhere",
       R"("id":"a","channel":"my-run-1","status":"running",)" + reply_100,
       rail::CoolingWindow{NOW + 140, NOW + 200}},
      {"no reply", R"("id":"a","channel":"a","status":"running")", std::nullopt},
      {"reply not a time", R"("id":"a","channel":"a","status":"running","last_reply_at":"later")", std::nullopt},
      {"cold at the lifetime",
       "\"id\":\"a\",\"channel\":\"a\",\"status\":\"running\",\"last_reply_at\":\"" + ago(300) + "\"",
       std::nullopt},
      {"one second before",
       "\"id\":\"a\",\"channel\":\"a\",\"status\":\"running\",\"last_reply_at\":\"" + ago(299) + "\"",
       rail::CoolingWindow{NOW - 59, NOW + 1}},
      {"reply in the future",
       "\"id\":\"a\",\"channel\":\"a\",\"status\":\"running\",\"last_reply_at\":\"" + ago(-50) + "\"",
       rail::CoolingWindow{NOW + 290, NOW + 350}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto facts = facts_of_rows({c.fields});
    // A `last_reply_at` that is not a time was let through when the list loaded, and here it
    // counts as no reply.
    EXPECT_EQ(rail::cooling_window(facts.sessions[0], facts.now, facts.cache_ttl_secs, facts.cache_alert_lead_secs),
              c.window);
  }
  // Lifetimes as large as the machine can send do not wrap around.
  const auto facts = facts_of_rows({R"("id":"a","channel":"a","status":"running",)" + reply_100});
  // Adding the largest lifetime to a reply time would overflow a signed 64-bit second count, so
  // the cooling time has to stop at INT64_MAX. The alert may not land after it, however large the
  // lead.
  const auto huge = rail::cooling_window(facts.sessions[0], NOW, UINT64_MAX, UINT64_MAX);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->cool_at, INT64_MAX);
  EXPECT_LE(huge->alert_at, huge->cool_at);
}

// ---- load ------------------------------------------------------------------------

const char* ACCOUNTS_OK = R"({"now":1,"accounts":[]})";

// `port` is built from `io` and `clock`, and members are initialised in the order they are
// declared, so it has to stay last. Destruction runs the other way and ends the port before the
// context it refers to.
struct LoadRig {
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  test_support::ScriptedPort port{io.get_executor(), clock};

  // The read is spawned first so that `io.run()` has work. It then runs on this thread and returns
  // when nothing is left to do, and `get()` finds the result ready. An `io_context` that ran out
  // of work does not run again without a restart, so each case builds its own rig.
  contract::Result<rail::Facts> load(const tessaline_ui::request::Frame& frame) {
    auto done = test_support::spawn_future(io.get_executor(), rail::load(port, frame));
    io.run();
    return done.get();
  }
};

// Everything but the viewer's capabilities keeps its default. A plain `Frame{}` has no viewer at
// all, which is a case of its own below.
tessaline_ui::request::Frame viewer_frame(std::vector<std::string> capabilities) {
  tessaline_ui::request::Frame frame;
  tessaline_ui::identity::Viewer viewer;
  viewer.capabilities = std::move(capabilities);
  frame.viewer = std::move(viewer);
  return frame;
}

TEST(RailLoad, TheAccountsAreReadForAnAdminOnly) {
  struct Case {
    std::string name;
    std::optional<std::vector<std::string>> capabilities;
    bool reads_accounts;
  };
  const std::vector<Case> cases = {
      {"no viewer", std::nullopt, false},
      {"a member", std::vector<std::string>{"read", "write"}, false},
      {"admin in another case", std::vector<std::string>{"Admin"}, false},
      {"an admin", std::vector<std::string>{"write", "admin"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadRig rig;
    rig.port.on<Op::SessionsSummary>().answer(summary_of({R"("id":"a","channel":"a","status":"busy")"}));
    // The accounts are scripted for every case, also where they must not be read. An unwanted read
    // would then succeed and show up in the request count below.
    rig.port.on<Op::AccountsRead>().answer(*json::from_text<slice::AccountsRead>(ACCOUNTS_OK));
    auto facts = rig.load(c.capabilities ? viewer_frame(*c.capabilities) : tessaline_ui::request::Frame{});
    ASSERT_TRUE(facts) << facts.error().lines.agent;
    EXPECT_EQ(facts->accounts.has_value(), c.reads_accounts);
    // Leaving the accounts out of the facts is not enough: for anyone but an admin the request
    // itself must not be made. The capability is matched by case, so `Admin` does not count.
    EXPECT_EQ(rig.port.requests<Op::AccountsRead>().size(), c.reads_accounts ? 1u : 0u);
    EXPECT_EQ(facts->sessions.size(), 1u);
  }
}

TEST(RailLoad, FailuresInTheirOrder) {
  const PortError offline = PortError::offline();
  const PortError slow = PortError::slow();
  struct Case {
    std::string name;
    std::optional<PortError> list_fails;
    std::optional<PortError> accounts_fail;
    std::string accounts;  // the answer when it does not fail
    std::optional<PortError> result;
  };
  // With both reads failing, the list's error is reported and the accounts' one is lost. An
  // accounts answer without its clock or its list is refused with the same error as an incomplete
  // session list, not taken as having no accounts.
  const std::vector<Case> cases = {
      {"both fail: the list's error", offline, slow, "", offline},
      {"the accounts fail", std::nullopt, slow, "", slow},
      {"accounts without their clock", std::nullopt, std::nullopt, R"({"accounts":[]})", rail::missing_facts()},
      {"accounts without their list", std::nullopt, std::nullopt, R"({"now":1})", rail::missing_facts()},
      {"both answer", std::nullopt, std::nullopt, ACCOUNTS_OK, std::nullopt},
      // One account's refresh failure that does not say whether its token
      // was at fault: the rail is drawn all the same.
      {"a refresh error without its token flag",
       std::nullopt,
       std::nullopt,
       R"({"now":1,"accounts":[{"name":"a","registered":true,"refreshing":false,)"
       R"("refresh_error":{"code":"probe_failed","human":"No answer"}}]})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadRig rig;
    if (c.list_fails) {
      rig.port.on<Op::SessionsSummary>().fail(*c.list_fails);
    } else {
      rig.port.on<Op::SessionsSummary>().answer(summary_of({}));
    }
    if (c.accounts_fail) {
      rig.port.on<Op::AccountsRead>().fail(*c.accounts_fail);
    } else {
      rig.port.on<Op::AccountsRead>().answer(*json::from_text<slice::AccountsRead>(c.accounts));
    }
    // The viewer is an admin in each case, since otherwise the accounts' script would never be
    // used.
    auto facts = rig.load(viewer_frame({"admin"}));
    EXPECT_EQ(facts.has_value(), !c.result.has_value());
    if (c.result && !facts) {
      EXPECT_EQ(facts.error(), *c.result);
    }
  }
  // Without the accounts read, the list's own gaps still refuse it.
  LoadRig rig;
  // This answer has a list but no clock and no lifetimes, and the frame has no viewer, so no
  // accounts answer needs to be scripted.
  rig.port.on<Op::SessionsSummary>().answer(*json::from_text<slice::SessionsSummary>(R"({"sessions":[]})"));
  auto facts = rig.load({});
  ASSERT_FALSE(facts);
  EXPECT_EQ(facts.error(), rail::missing_facts());
}

// A port whose list and accounts reads wait on the clock and count their
// cancellations; every other operation is the scripted port's.
class WaitingPort final : public contract::UiPort {
 public:
  WaitingPort(std::shared_ptr<runtime::ManualClock> clock, std::shared_ptr<const contract::UiPort> rest)
      : clock_(std::move(clock)), rest_(std::move(rest)) {}

// `TESSALINE_UI_OPS` applies this to each operation, so a newly added one gets its override
// without a change here. `Request` and `Answer` are parameters that complete the names after
// `contract::`. `name`, `path` and `verb` are not used.
#define TESSALINE_WAITING_METHOD(variant, method, name, path, verb, Request, Answer)     \
  contract::Pending<contract::Answer> method(contract::Request request) const override { \
    return pass<Op::variant>(std::move(request));                                        \
  }
  TESSALINE_UI_OPS(TESSALINE_WAITING_METHOD)
#undef TESSALINE_WAITING_METHOD

  mutable std::atomic<int> cancelled{0};

 private:
  // The two reads wait; every other call goes on to `rest_`. Decided when
  // compiled, so only the two waits are made.
  template <Op op>
  contract::Pending<typename contract::OpTypes<op>::Answer> pass(
      typename contract::OpTypes<op>::Request request) const {
    if constexpr (op == Op::SessionsSummary || op == Op::AccountsRead) {
      return wait<typename contract::OpTypes<op>::Answer>();
    } else {
      return contract::call<op>(*rest_, std::move(request));
    }
  }

  // Both ways out return the same error, so the count is the one sign of how the wait ended. A
  // false result from the sleep is taken as a cancellation. The counter is atomic because the test
  // polls it from its own thread, and mutable because the port's methods are const.
  template <class Answer>
  contract::Pending<Answer> wait() const {
    const bool reached = co_await clock_->sleep_for(10s);
    if (!reached) ++cancelled;
    co_return std::unexpected(PortError::slow());
  }

  std::shared_ptr<runtime::ManualClock> clock_;
  std::shared_ptr<const contract::UiPort> rest_;
};

TEST(RailLoad, DroppingTheCallerCancelsBothReads) {
  using namespace asio::experimental::awaitable_operators;
  // The runtime has to outlive the port, whose waits run on it, so it is declared first.
  runtime::Runtime rt{2};
  auto clock = std::make_shared<runtime::ManualClock>();
  WaitingPort port(clock, std::make_shared<test_support::ScriptedPort>(rt.executor(), clock));
  const auto frame = viewer_frame({"admin"});
  // The caller gives up at 1 s: a page deadline racing the rail's read.
  auto caller = [&]() -> asio::awaitable<bool> {
    auto read = rail::load(port, frame);
    auto deadline = clock->sleep_for(1s);
    // Nothing has started yet: an `awaitable` runs only once it is awaited. The `||` runs both
    // sides, takes the first to succeed and cancels the other, which is how the cancellation
    // reaches the rail's read.
    auto race = runtime::on_strand(std::move(read) || std::move(deadline));
    auto raced = co_await std::move(race);
    // The variant's index follows the operands, so 1 means that the deadline won.
    co_return raced.index() == 1;
  };
  // `caller` is a named variable because its coroutine reads the captures through the lambda
  // object, which has to live until the coroutine ends.
  auto done = test_support::spawn_future(rt.executor(), caller());
  // Two sleepers due at 10 s prove that both reads are under way at the same time. Advancing
  // earlier could end the race before there was anything to cancel, and a second read started only
  // after the first would never get here.
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 10s, 2));
  clock->advance(1s);
  EXPECT_TRUE(done.get());
  // The count is polled because the reads run on the runtime's threads and not on this one.
  EXPECT_TRUE(test_support::eventually([&] { return port.cancelled.load() == 2; }));
  // The waits use members of the port, so the runtime is stopped while the port still exists.
  rt.stop();
}

}  // namespace rail_facts_test
