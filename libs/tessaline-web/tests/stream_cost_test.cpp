// Live cost and account updates: the three readings of a head's cost facts
// as one table, the start read's 1.5 seconds from its own start, the head
// read after a completed turn, and the account chip, on a scripted machine
// and the manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "stream_fixture.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_web/stream/cost.hpp"
#include "tessaline_web/stream/failures.hpp"
#include "tessaline_web/stream/renderer.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "test_support/eventually.hpp"
#include "test_support/fake_machine.hpp"
#include "test_support/scripted_port.hpp"
#include "test_support/spawned.hpp"

namespace {

namespace asio = boost::asio;
namespace stream = tessaline_web::stream;
namespace live = tessaline_ui_contract::ops::live;
namespace sessions = tessaline_ui_contract::ops::sessions;
using namespace std::chrono_literals;
using stream::CostChange;
using stream_fixture::live_frame;
using stream_fixture::replayed_frame;
using tessaline_ui_contract::Op;
using tessaline_ui_contract::PortError;

// Passing `{}` leaves a figure absent, which the readings treat differently from a zero: absent
// turns can make the facts incomplete, while 0 turns is a valid count.
live::LiveCost facts(std::optional<double> total, std::optional<double> head_total,
                     std::optional<std::uint64_t> turns) {
  return live::LiveCost{"c1", total, head_total, turns};
}

TEST(StreamCostRules, OneHeadThreeReadings) {
  // One set of facts is put through all three readings, so a row shows where they differ. Facts
  // with 0.25 dollars and 0 turns give no starting cost, yet both other readings set {0.25, 0}.
  struct Row {
    const char* name;
    std::optional<live::LiveCost> facts;
    std::optional<stream::Cost> starting;
    CostChange settled;
    std::optional<CostChange> account;  // none: fails with `invalid`
  };
  // Dollars come from `head_total` when it is present, else from `total`: with 1.5 and 4.0 the
  // cost is 4.0. Facts with neither dollars nor turns clear the cost. With only one of the two,
  // the settled reading keeps what is there and the account reading fails.
  const std::vector<Row> rows = {
      {"no_cost_record", std::nullopt, std::nullopt, CostChange::keep(), std::nullopt},
      {"no_figures", facts({}, {}, {}), std::nullopt, CostChange::clear(), CostChange::clear()},
      {"dollars_without_turns", facts(1.5, {}, {}), std::nullopt, CostChange::keep(), std::nullopt},
      {"turns_without_dollars", facts({}, {}, 3), std::nullopt, CostChange::keep(), std::nullopt},
      {"no_turn_yet", facts(0.25, {}, 0), std::nullopt, CostChange::set({0.25, 0}), CostChange::set({0.25, 0})},
      {"turns_and_dollars",
       facts(1.5, {}, 2),
       stream::Cost{1.5, 2},
       CostChange::set({1.5, 2}),
       CostChange::set({1.5, 2})},
      {"head_total_wins",
       facts(1.5, 4.0, 2),
       stream::Cost{4.0, 2},
       CostChange::set({4.0, 2}),
       CostChange::set({4.0, 2})},
      {"head_total_alone",
       facts({}, 4.0, 1),
       stream::Cost{4.0, 1},
       CostChange::set({4.0, 1}),
       CostChange::set({4.0, 1})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(stream::starting_cost(row.facts), row.starting);
    EXPECT_EQ(stream::settled_change(row.facts), row.settled);
    const auto account = stream::account_change(row.facts);
    // The account reading holds either a change or an error, so its state is asserted before
    // either side is read. A failed ASSERT leaves the whole test, and later rows do not run.
    if (row.account) {
      ASSERT_TRUE(account.has_value());
      EXPECT_EQ(*account, *row.account);
    } else {
      ASSERT_FALSE(account.has_value());
      EXPECT_EQ(account.error(), stream::invalid());
    }
  }
}

// Drives the coroutines by hand on one thread. Spawned work moves only inside `settle`, and time
// passes only through `advance`, so a test decides exactly what has happened before each check.
class StreamCost : public ::testing::Test {
 public:
  // Declared first because the port is built from its executor; members are initialised in
  // declaration order and destroyed in reverse.
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<test_support::ScriptedPort> port =
      std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);

  // `poll` runs the handlers that are ready and returns without blocking. When it runs out of work
  // the context is left stopped, and without `restart` the next `poll` would return at once and
  // run nothing.
  void settle() {
    io.restart();
    io.poll();
  }
  // Moving the clock only makes waiting work ready; the `settle` after it runs that work, so
  // callers can check results straight away.
  void advance(runtime::Clock::Duration d) {
    clock->advance(d);
    settle();
  }

  // Scripts one reply to a head read on the current `port`, so call it after replacing the port
  // and before starting the read. A zero delay sets no wait, and the answer then needs no clock
  // movement.
  void head_answers(std::optional<live::LiveCost> cost, runtime::Clock::Duration delay = {},
                    std::optional<sessions::SessionRow> row = std::nullopt) {
    sessions::SessionHead head;
    head.channel = "c1";
    head.cost = std::move(cost);
    head.session = std::move(row);
    auto script = port->on<Op::SessionsHead>();
    script.answer(std::move(head));
    if (delay > runtime::Clock::Duration::zero()) script.after(delay);
  }

  // Uses whichever `port` is current at the call, so a test that swaps the port must do so first.
  stream::StartRead start() { return stream::session_cost(port, "c1", clock, io.get_executor()); }

  // Runs `head_cost` from now; its answer lands in the returned slot.
  std::shared_ptr<std::optional<std::optional<stream::Cost>>> collect(std::optional<stream::StartRead> read) {
    // The slot has three states: empty outside means not finished or ended by an exception, empty
    // inside means finished without a cost, and otherwise it holds the cost. Tests therefore check
    // `*got` before `**got`. It is shared because the completion handler may run in a later
    // `advance`, after this function has returned.
    auto out = std::make_shared<std::optional<std::optional<stream::Cost>>>();
    asio::co_spawn(
        io, stream::head_cost(std::move(read)), [out](std::exception_ptr e, std::optional<stream::Cost> got) {
          if (!e) *out = got;
        });
    settle();
    return out;
  }
};

TEST_F(StreamCost, TheStartReadRunsBesideTheStreamAndIsTakenInTime) {
  head_answers(facts(2.0, {}, 3), 1s);
  const auto t0 = clock->now();
  auto read = start();
  // The start time is stamped by the call itself, before the context has run anything; the wait is
  // later counted from it.
  EXPECT_EQ(read.began, t0);
  settle();
  // The request has gone out before `head_cost` is called, so the read does not depend on anyone
  // waiting for it.
  ASSERT_EQ(port->requests<Op::SessionsHead>().size(), 1u);
  EXPECT_EQ(port->requests<Op::SessionsHead>()[0].channel, "c1");
  auto got = collect(read);
  // The answer is due at 1s and the clock has not moved, so `head_cost` is still waiting.
  EXPECT_FALSE(*got);
  advance(1s);
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, (stream::Cost{2.0, 3}));
}

TEST_F(StreamCost, TheWaitRunsFromTheReadsStartAndTakesAFinishedReadWhenLate) {
  struct Row {
    const char* name;
    runtime::Clock::Duration answer_after;  // from the start
    runtime::Clock::Duration called_after;  // head_cost called this long after the start
    runtime::Clock::Duration then;          // the clock moves this much more
    std::optional<stream::Cost> cost;
  };
  // The wait ends 1500ms after the start, whenever `head_cost` is called. Called at 1s, it has
  // 500ms left: an answer at 1200ms or exactly 1500ms is taken, one at 1600ms is not. Called at
  // 3s, the time is already up, so a read finished at 1s still gives its cost and one due at 5s
  // gives none, both without moving the clock.
  const std::vector<Row> rows = {
      {"late_call_finished_read", 1s, 3s, 0s, stream::Cost{2.0, 3}},
      {"in_time_after_a_late_call", 1200ms, 1s, 200ms, stream::Cost{2.0, 3}},
      {"at_the_deadline", 1500ms, 1s, 500ms, stream::Cost{2.0, 3}},
      {"past_the_deadline", 1600ms, 1s, 500ms, std::nullopt},
      {"late_call_running_read", 5s, 3s, 0s, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a fresh port so no scripted reply carries over. The clock is shared and keeps
    // running on, which is why the row's times are relative to its own start.
    port = std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);
    head_answers(facts(2.0, {}, 3), row.answer_after);
    auto read = start();
    settle();
    advance(row.called_after);
    auto got = collect(read);
    if (row.then > 0s) advance(row.then);
    // By now every row must have finished, with or without a cost; a wait still open here fails
    // the row.
    ASSERT_TRUE(*got);
    EXPECT_EQ(**got, row.cost);
    advance(10s);  // let any read still running end before the next row
  }
}

TEST_F(StreamCost, ALateStartReadIsCancelledWithItsMachineCall) {
  head_answers(facts(2.0, {}, 3), 5s);
  const auto t0 = clock->now();
  auto read = start();
  settle();
  // The scripted answer is the one thing sleeping until 5s after the start, so this count tells
  // whether the machine call is still alive.
  EXPECT_EQ(clock->sleepers_at(t0 + 5s), 1u);
  // `read` is passed by copy and the test keeps its own, so the cancellation checked below cannot
  // rest on the last handle going away.
  auto got = collect(read);
  advance(1500ms);
  ASSERT_TRUE(*got);
  EXPECT_FALSE(**got);
  // The read was dropped: nothing of it still waits for the machine.
  EXPECT_EQ(clock->sleepers_at(t0 + 5s), 0u);
}

// The same over HTTP: the machine holds the head read; once the wait is
// over, the web host closes that connection.
TEST(StreamCostOverHttp, ALateStartReadClosesItsConnection) {
  runtime::Runtime rt{2};
  auto clock = std::make_shared<runtime::ManualClock>();
  test_support::FakeMachine machine{clock};
  test_support::MachineAnswer held = test_support::MachineAnswer::json(200, "{}");
  held.silent = true;
  machine.push(held);
  net::ClientOptions options;
  options.clock = clock;
  options.proxies = net::ProxySettings{};
  auto port = tessaline_ui_contract::http::HttpPort::with_client(
      std::make_shared<net::Client>(rt.executor(), options), machine.root(), "pass-token", "");
  ASSERT_TRUE(port);
  auto shared = std::make_shared<const tessaline_ui_contract::http::HttpPort>(*port);

  // The clock moves only by hand, so this is also the moment the read begins, and the deadline can
  // be computed from it.
  const auto t0 = clock->now();
  auto read = stream::session_cost(shared, "c1", clock, rt.executor());
  // Work runs on the runtime's own executor here, so the test has to wait for the request to
  // arrive. Only then is there an open connection whose closing can be observed.
  ASSERT_TRUE(test_support::eventually([&] { return machine.requests().size() == 1; }));
  auto cost = test_support::spawn_future(rt.executor(), stream::head_cost(read));
  // The clock may move only once `head_cost` is waiting on its deadline. Advancing sooner could
  // let it start with the time already up, which is a different path from a wait that runs out.
  ASSERT_TRUE(clock->wait_for_sleeper_at(t0 + stream::HEAD_COST_WAIT));
  // Before the deadline the connection must still be open; otherwise the hang-up seen later would
  // prove nothing about the wait.
  EXPECT_EQ(machine.hung_up(), 0u);
  clock->advance(stream::HEAD_COST_WAIT);
  EXPECT_FALSE(test_support::take(cost));
  EXPECT_TRUE(test_support::eventually([&] { return machine.hung_up() == 1; }));
  // Finding the path at position 0 means the target begins with it, so a query after it is
  // accepted.
  EXPECT_EQ(machine.requests()[0].target().find("/ui-data/v1/sessions/head"), 0u);
}

TEST_F(StreamCost, NoStartReadAFailedReadOrNoCostGiveNothing) {
  // With no start read there is nothing to wait for: the result is ready without any clock
  // movement.
  auto none = collect(std::nullopt);
  ASSERT_TRUE(*none);
  EXPECT_FALSE(**none);

  // A port failure reaches the caller as a missing cost, not as an exception, which would have
  // left the outer slot empty.
  port->on<Op::SessionsHead>().fail(PortError::offline());
  auto failed = collect(start());
  ASSERT_TRUE(*failed);
  EXPECT_FALSE(**failed);

  head_answers(std::nullopt);
  auto no_cost = collect(start());
  ASSERT_TRUE(*no_cost);
  EXPECT_FALSE(**no_cost);

  // Dollars with zero turns count as no starting cost, although `settled_cost` would set {2.0, 0}
  // from the same facts.
  head_answers(facts(2.0, {}, 0));
  auto no_turn = collect(start());
  ASSERT_TRUE(*no_turn);
  EXPECT_FALSE(**no_turn);
}

TEST_F(StreamCost, SettledCostReadsOnlyForALiveTurnCompleteOfASettledRenderer) {
  auto renderer = *stream::Renderer::new_at(
      {}, *json::from_text<live::LiveSnapshot>(R"({"cost":{"channel":"c1"}})"), 0, false, {}, 0);
  // The handler writes to a local by reference, so use this only for frames whose judgement ends
  // within one `settle`. Cases that wait on the clock are spawned in the row loop below, where
  // `out` outlives the advances.
  auto judge = [&](const live::LiveFrame& frame) {
    std::optional<CostChange> out;
    asio::co_spawn(
        io, stream::settled_cost(*port, "c1", renderer, frame, *clock), [&](std::exception_ptr e, CostChange change) {
          if (!e) out = change;
        });
    settle();
    return out;
  };
  const auto done = live_frame(9, R"({"type":"turn_complete"})");

  // Nothing is read unless the renderer is settled and the frame is a live turn_complete.
  renderer.settled = false;
  // `keep` is also the outcome of a failed or late read, so these checks alone do not show that
  // nothing was asked; the empty request list below does.
  EXPECT_EQ(judge(done), CostChange::keep());
  renderer.settled = true;
  EXPECT_EQ(judge(replayed_frame(9, 3, R"({"type":"turn_complete"})")), CostChange::keep());
  EXPECT_EQ(judge(live_frame(9, R"({"type":"result"})")), CostChange::keep());
  EXPECT_EQ(judge(stream_fixture::frame(R"({"kind":"keep_alive"})")), CostChange::keep());
  EXPECT_TRUE(port->requests<Op::SessionsHead>().empty());

  struct Row {
    const char* name;
    std::optional<live::LiveCost> cost;
    runtime::Clock::Duration delay;
    bool fails;
    CostChange change;
  };
  // Here the 1500ms run from the call to `settled_cost`, as no earlier read exists. A failed, late
  // or incomplete read keeps the shown cost, while a head without any figures clears it.
  const std::vector<Row> rows = {
      {"cost", facts(4.0, {}, 2), 0s, false, CostChange::set({4.0, 2})},
      {"zero_turns", facts(0.5, {}, 0), 0s, false, CostChange::set({0.5, 0})},
      {"no_figures", facts({}, {}, {}), 0s, false, CostChange::clear()},
      {"incomplete", facts({}, {}, 2), 0s, false, CostChange::keep()},
      {"just_in_time", facts(4.0, {}, 2), 1499ms, false, CostChange::set({4.0, 2})},
      {"too_late", facts(4.0, {}, 2), 1501ms, false, CostChange::keep()},
      {"failed", std::nullopt, 0s, true, CostChange::keep()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    port = std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);
    if (row.fails) {
      port->on<Op::SessionsHead>().fail(PortError::slow());
    } else {
      head_answers(row.cost, row.delay);
    }
    std::optional<CostChange> out;
    asio::co_spawn(
        io, stream::settled_cost(*port, "c1", renderer, done, *clock), [&](std::exception_ptr e, CostChange change) {
          if (!e) out = change;
        });
    settle();
    // The clock goes to 1499ms, where the just-in-time answer lands. For the 1501ms row one more
    // millisecond reaches 1500ms, so the wait ends with the answer still 1ms away.
    if (row.delay > 0s) {
      advance(1499ms);
      if (row.delay > 1499ms) advance(1ms);
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, row.change);
    EXPECT_EQ(port->requests<Op::SessionsHead>().size(), 1u);
    // Moves past any scripted delay that is left, so it cannot wake during the next row.
    advance(10s);
  }
}

class StreamAccountChip : public StreamCost {
 public:
  // The base path `/tessalines/m1` becomes the front of the chip's link, as the expected markup
  // shows.
  tessaline_ui::request::Context context = [] {
    tessaline_ui::request::Frame frame;
    frame.base = *tessaline_ui::base::LinkBase::make("/tessalines/m1");
    return tessaline_ui::request::Context::make(frame, tessaline_ui::HeaderList{}, "/", {});
  }();

  // The outer optional tells whether the coroutine finished, the result inside whether it
  // succeeded. The channel has a space on purpose: it must appear as `c%201` in the link. `admin`
  // decides whether the accounts are read as well as the head.
  std::optional<tessaline_ui_contract::Result<stream::AccountUpdate>> chip(bool admin) {
    std::optional<tessaline_ui_contract::Result<stream::AccountUpdate>> out;
    asio::co_spawn(io, stream::account_chip(*port, "c 1", context, admin), [&](std::exception_ptr e, auto got) {
      if (!e) out = std::move(got);
    });
    settle();
    return out;
  }

  static sessions::SessionRow row(std::optional<std::string> account, std::optional<std::string> provider) {
    auto read = json::from_text<sessions::SessionRow>(R"({"id":"s1","channel":"c 1"})");
    // ASSERT cannot be used here because it returns without a value, and this function returns a
    // row.
    EXPECT_TRUE(read.has_value());
    read->account = std::move(account);
    read->provider_account = std::move(provider);
    return *read;
  }

  // The unreadable form still parses, as the assertion confirms, but its entry has only a name.
  // The failure it causes therefore comes from `account_chip`, not from this parse.
  void accounts_answer(bool readable) {
    auto read = json::from_text<tessaline_ui_contract::ops::slice::AccountsRead>(
        readable ? R"({"now":1000,"accounts":[{"name":"work","registered":true,"refreshing":false}]})"
                 : R"({"now":1000,"accounts":[{"name":"work"}]})");
    ASSERT_TRUE(read.has_value());
    port->on<Op::AccountsRead>().answer(std::move(*read));
  }
};

TEST_F(StreamAccountChip, DrawsTheChipTheHeadsRowCallsFor) {
  const std::string name_only_work =
      R"(<a id="head-account" class="head-acct" href="/tessalines/m1/sessions/c%201/settings#account">)"
      R"(<span class="head-acct__label">Account</span><span class="head-acct__name">work</span></a>)";
  const std::string name_only_login =
      R"(<a id="head-account" class="head-acct" href="/tessalines/m1/sessions/c%201/settings#account">)"
      R"(<span class="head-acct__label">Account</span><span class="head-acct__name">Mac login</span></a>)";
  struct Row {
    const char* name;
    std::optional<std::string> account;
    std::optional<std::string> provider;
    bool admin;
    std::optional<std::string> exact;  // the chip, when the row knows it whole
    std::string shows;
  };
  // An account name wins over a provider. With neither, the chip reads `Mac login`, and reading
  // the accounts does not alter it. A named account does change when the accounts are read:
  // further markup follows the name, so that row checks a fragment instead of the whole chip.
  const std::vector<Row> rows = {
      {"account_name_only", "work", std::nullopt, false, name_only_work, ""},
      {"account_wins_over_provider", "work", "kimi:home", false, name_only_work, ""},
      {"no_account", std::nullopt, std::nullopt, false, name_only_login, ""},
      {"provider", std::nullopt, "kimi:home", false, std::nullopt, "Runs on the Kimi login (home)"},
      {"provider_with_accounts", std::nullopt, "kimi:home", true, std::nullopt, "Runs on the Kimi login (home)"},
      {"account_with_accounts", "work", std::nullopt, true, std::nullopt, "head-acct__name\">work</span><span"},
      {"no_account_with_accounts", std::nullopt, std::nullopt, true, name_only_login, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    port = std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);
    head_answers(facts(1.0, {}, 1), 0s, row(r.account, r.provider));
    if (r.admin) accounts_answer(true);
    auto got = chip(r.admin);
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->has_value()) << got->error().lines.agent;
    const std::string& markup = (*got)->chip;
    EXPECT_EQ(markup.find_first_of("\r\n"), std::string::npos);
    if (r.exact) {
      EXPECT_EQ(markup, *r.exact);
    }
    if (!r.shows.empty()) {
      EXPECT_NE(markup.find(r.shows), std::string::npos) << markup;
    }
    // The update carries the head's cost facts as they were read, so one head read serves both the
    // chip and the cost.
    EXPECT_EQ((*got)->cost, facts(1.0, {}, 1));
    // The accounts are requested once for an admin and not at all otherwise. Together with the
    // check that no reply is left over, this pins the exact reads made.
    EXPECT_EQ(port->requests<Op::AccountsRead>().size(), r.admin ? 1u : 0u);
    EXPECT_EQ(port->replies_left(), 0u);
  }
}

TEST_F(StreamAccountChip, FailuresOfTheReads) {
  // Lambdas in the rows capture this by reference, so it has to be declared before them and
  // outlive the loop.
  const PortError offline = PortError::offline();
  struct Row {
    const char* name;
    std::function<void(StreamAccountChip&)> script;
    bool admin;
    PortError error;
  };
  // A failed port call passes its own error on, while an answer that lacks what the chip needs
  // gives `invalid`. When the accounts read fails, the whole update fails; it does not fall back
  // to the name-only chip, though the head already gave the name `work`.
  const std::vector<Row> rows = {
      {"head_fails", [&](StreamAccountChip& t) { t.port->on<Op::SessionsHead>().fail(offline); }, false, offline},
      {"no_session", [](StreamAccountChip& t) { t.head_answers(std::nullopt); }, false, stream::invalid()},
      {"accounts_fail",
       [&](StreamAccountChip& t) {
         t.head_answers(std::nullopt, 0s, row("work", std::nullopt));
         t.port->on<Op::AccountsRead>().fail(offline);
       },
       true,
       offline},
      {"accounts_unreadable",
       [](StreamAccountChip& t) {
         t.head_answers(std::nullopt, 0s, row("work", std::nullopt));
         t.accounts_answer(false);
       },
       true,
       stream::invalid()},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    port = std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);
    // Runs after the port is replaced, since the script loads its replies into the fixture's
    // current port.
    r.script(*this);
    auto got = chip(r.admin);
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->has_value());
    EXPECT_EQ(got->error(), r.error);
  }
}

// A chip is due for a live `result` and for `system` frames with one of two account subtypes. A
// live `turn_complete` does not ask for one, though it is the frame that makes `settled_cost` read
// the head, and a replayed `result` is passed over.
TEST(StreamAccountChipDue, ForLiveResultsAndAccountNotices) {
  using stream_fixture::live_frame;
  EXPECT_TRUE(stream::wants_account_chip(live_frame(1, R"({"type":"result"})")));
  EXPECT_TRUE(stream::wants_account_chip(live_frame(1, R"({"type":"system","subtype":"account_switched"})")));
  EXPECT_TRUE(stream::wants_account_chip(live_frame(1, R"({"type":"system","subtype":"codex_fallback"})")));
  EXPECT_FALSE(stream::wants_account_chip(live_frame(1, R"({"type":"system","subtype":"status"})")));
  EXPECT_FALSE(stream::wants_account_chip(live_frame(1, R"({"type":"turn_complete"})")));
  EXPECT_FALSE(stream::wants_account_chip(stream_fixture::replayed_frame(1, 2, R"({"type":"result"})")));
}

}  // namespace
