// The observed port's frame: the class of every operation, the recording
// of answers (redaction, the capability drop, the failure list, the two
// logged reads), the cache drops and change mark around writes, laziness,
// and operations dropped while the machine holds their call.

#include <functional>
#include <string>
#include <vector>

#include "observed_fixture.hpp"
#include "tessaline_web/observed/op_class.hpp"

namespace {

using namespace observed_fixture;
using tessaline_web::observed::op_class;
using tessaline_web::observed::OP_CLASSES;
using tessaline_web::observed::OpClass;

TEST(ObservedOpClasses, EveryOperationHasTheClassItsStepsNeed) {
  struct Row {
    Op op;
    OpClass expected;
  };
  // A sample, but a full one for four classes: by the counts below, each stream, cached_read,
  // keeps_rows and special operation is listed here, so moving one of them to another class fails
  // by name. For read and write the totals stand in.
  const Row rows[] = {
      {Op::Capabilities, OpClass::cached_read},
      {Op::SessionsSummary, OpClass::read},
      {Op::AccountsRead, OpClass::cached_read},
      {Op::AccountsRefresh, OpClass::write},
      {Op::SessionsSetAccount, OpClass::write},
      {Op::PrefsRead, OpClass::cached_read},
      {Op::PrefsWrite, OpClass::write},
      {Op::SessionsRail, OpClass::keeps_rows},
      {Op::SessionsRegistry, OpClass::keeps_rows},
      {Op::SessionsHead, OpClass::keeps_rows},
      {Op::LiveEvents, OpClass::stream},
      {Op::LiveObserve, OpClass::stream},
      {Op::LivePageEvents, OpClass::stream},
      {Op::FlowRunStream, OpClass::stream},
      {Op::FlowCanvasStream, OpClass::stream},
      {Op::SessionsWatch, OpClass::stream},
      {Op::RecapSettingsRead, OpClass::cached_read},
      {Op::RecapSettingsWrite, OpClass::write},
      {Op::SessionsComposerSend, OpClass::special},
      {Op::SessionsSeen, OpClass::write},
      {Op::BrowserLink, OpClass::write},
      {Op::VoiceSynthesize, OpClass::write},
      {Op::SubscriptionsRead, OpClass::read},
      {Op::SessionsRawWindow, OpClass::read},
  };
  for (const Row& row : rows) EXPECT_EQ(op_class(row.op), row.expected) << contract::variant_name(row.op);

  // One slot for each class, indexed by the enumerator's value, so a seventh class would need a
  // larger array here. The totals add up to 103 operations: a new entry in OP_CLASSES fails one of
  // them until its count is raised.
  std::size_t counts[6] = {};
  for (OpClass cls : OP_CLASSES) ++counts[static_cast<std::size_t>(cls)];
  EXPECT_EQ(counts[static_cast<std::size_t>(OpClass::read)], 47u);
  EXPECT_EQ(counts[static_cast<std::size_t>(OpClass::write)], 42u);
  EXPECT_EQ(counts[static_cast<std::size_t>(OpClass::stream)], 6u);
  EXPECT_EQ(counts[static_cast<std::size_t>(OpClass::cached_read)], 4u);
  EXPECT_EQ(counts[static_cast<std::size_t>(OpClass::keeps_rows)], 3u);
  EXPECT_EQ(counts[static_cast<std::size_t>(OpClass::special)], 1u);
}

// Whether an operation succeeded, as one awaitable type for a table.
template <class T>
asio::awaitable<bool> observed_succeeded(asio::awaitable<T> pending) {
  auto answer = co_await std::move(pending);
  co_return answer.has_value();
}

class ObservedRecording : public ObservedTest {
 protected:
  // Scripts one failure of `op`, calls it through a fresh port of the
  // member's key, and answers what the page got.
  template <Op op>
  std::optional<PortError> fail_once(PortError error) {
    machine->on<op>().fail(std::move(error));
    // A new port starts with an empty failure list, so the entry found there afterwards is this
    // call's own. std::nullopt from this helper means the call succeeded.
    port = observe(viewer());
    auto answer = now(contract::call<op>(*port, typename contract::OpTypes<op>::Request{}));
    if (answer) return std::nullopt;
    return answer.error();
  }
};

// unknown_op drops the capabilities for a read, a stream and a write alike. not_found is judged by
// operation: flows_read and sessions_info may simply name an item the machine lacks, so the
// capabilities stay, while sessions_summary or prefs_write names none, and so the operation itself
// must be missing. offline, slow, refused and config drop nothing.
TEST_F(ObservedRecording, AFailureDropsTheCapabilitiesOnlyWhenItShowsTheOperationIsMissing) {
  struct Case {
    const char* label;
    Op op;
    // The operation is a template argument of fail_once and cannot be chosen from op at run time,
    // so each case names it twice; the two must agree, as op decides what is prepared and
    // expected.
    std::optional<PortError> (ObservedRecording::*run)(PortError);
    ErrorCode code;
    bool drops;
  };
  const Case cases[] = {
      {"capabilities not_found",
       Op::Capabilities,
       &ObservedRecording::fail_once<Op::Capabilities>,
       ErrorCode::not_found,
       true},
      {"sessions_summary not_found",
       Op::SessionsSummary,
       &ObservedRecording::fail_once<Op::SessionsSummary>,
       ErrorCode::not_found,
       true},
      {"accounts_read (a miss) not_found",
       Op::AccountsRead,
       &ObservedRecording::fail_once<Op::AccountsRead>,
       ErrorCode::not_found,
       true},
      {"usage_report not_found",
       Op::UsageReport,
       &ObservedRecording::fail_once<Op::UsageReport>,
       ErrorCode::not_found,
       true},
      {"prefs_write not_found",
       Op::PrefsWrite,
       &ObservedRecording::fail_once<Op::PrefsWrite>,
       ErrorCode::not_found,
       true},
      {"sessions_set_account not_found",
       Op::SessionsSetAccount,
       &ObservedRecording::fail_once<Op::SessionsSetAccount>,
       ErrorCode::not_found,
       false},
      {"sessions_account_eligibility not_found",
       Op::SessionsAccountEligibility,
       &ObservedRecording::fail_once<Op::SessionsAccountEligibility>,
       ErrorCode::not_found,
       false},
      {"sessions_info not_found",
       Op::SessionsInfo,
       &ObservedRecording::fail_once<Op::SessionsInfo>,
       ErrorCode::not_found,
       false},
      {"flows_read not_found",
       Op::FlowsRead,
       &ObservedRecording::fail_once<Op::FlowsRead>,
       ErrorCode::not_found,
       false},
      {"flows_list unknown_op",
       Op::FlowsList,
       &ObservedRecording::fail_once<Op::FlowsList>,
       ErrorCode::unknown_op,
       true},
      {"live_events unknown_op (a stream)",
       Op::LiveEvents,
       &ObservedRecording::fail_once<Op::LiveEvents>,
       ErrorCode::unknown_op,
       true},
      {"agents_delete unknown_op (a write)",
       Op::AgentsDelete,
       &ObservedRecording::fail_once<Op::AgentsDelete>,
       ErrorCode::unknown_op,
       true},
      {"sessions_rename offline",
       Op::SessionsRename,
       &ObservedRecording::fail_once<Op::SessionsRename>,
       ErrorCode::offline,
       false},
      {"prefs_read slow", Op::PrefsRead, &ObservedRecording::fail_once<Op::PrefsRead>, ErrorCode::slow, false},
      {"capabilities refused",
       Op::Capabilities,
       &ObservedRecording::fail_once<Op::Capabilities>,
       ErrorCode::refused,
       false},
      {"accounts_refresh config",
       Op::AccountsRefresh,
       &ObservedRecording::fail_once<Op::AccountsRefresh>,
       ErrorCode::config,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Cached capabilities would answer the capabilities read itself.
    const bool asks_capabilities = c.op == Op::Capabilities;
    // Starts each case from a known cache, whatever the one before left in it; for the other
    // operations it is then filled, so that a drop can be seen.
    capability_cache->remove(viewer());
    if (!asks_capabilities) keep_capabilities(viewer());
    const PortError error = failure(c.code);
    const auto answered = (this->*c.run)(error);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(*answered, error);
    EXPECT_EQ(port->failures(), (std::vector<FailureEntry>{{error, c.drops}}));
    // A write drops the capabilities around its call anyway; only the
    // failure's flag tells for it.
    if (!tessaline_web::observed::is_write(c.op)) {
      // flows_read not_found leaves them cached, flows_list unknown_op does not; for the
      // capabilities read the expected value is false in each case, because nothing was cached
      // before and a failure caches nothing.
      EXPECT_EQ(capabilities_cached(viewer()), !c.drops && !asks_capabilities);
    }
  }
}

TEST_F(ObservedRecording, SecretsAreRedactedInWhatThePageGetsAndInTheList) {
  port = observe(viewer(), {"", "tok-123", "pass-9"});
  // The secret tok-123 occurs plainly, twice in one line, and percent-encoded as tok%2D123, where
  // %2D is the hyphen. Both lines of the error must lose each form, while the text around them
  // stays as it was.
  const PortError sent{
      ErrorCode::refused,
      {"Refused tok-123, then tok-123 again.", "refused; cause: key=tok-123; url: /x?k=tok%2D123&p=pass-9"}};
  machine->on<Op::SessionsInfo>().fail(sent);
  auto answer = now(port->sessions_info(sessions::SessionTarget{"main"}));
  ASSERT_FALSE(answer);
  const PortError expected{ErrorCode::refused,
                           {"Refused [redacted], then [redacted] again.",
                            "refused; cause: key=[redacted]; url: /x?k=[redacted]&p=[redacted]"}};
  EXPECT_EQ(answer.error(), expected);
  EXPECT_EQ(port->failures(), (std::vector<FailureEntry>{{expected, false}}));
  // The log's line of the failure holds none of them either.
  EXPECT_EQ(logs.lines_of("tessaline_web::finishing"),
            (std::vector<std::string>{"warning tessaline machine request failed machine=" + std::string(THE_MACHINE) +
                                      " operation=SessionsInfo error=\"refused; cause: key=[redacted]; url: "
                                      "/x?k=[redacted]&p=[redacted]\""}));
}

// The summary's and the head's answers are logged at INFO; a failure of any
// read is a WARN naming the machine, the operation and what failed, but an
// item the machine does not hold (not found) is an answer, not a failure.
TEST_F(ObservedRecording, TheSummaryAndHeadLogTheirAnswersAndAFailureIsAWarning) {
  const std::string machine_id = std::string(THE_MACHINE);
  machine->on<Op::SessionsSummary>().answer(slice::SessionsSummary{}).fail(failure(ErrorCode::slow));
  machine->on<Op::SessionsHead>().fail(failure(ErrorCode::not_found));
  machine->on<Op::FlowsList>().answer({});
  machine->on<Op::SessionsInfo>().fail(failure(ErrorCode::offline));
  EXPECT_TRUE(now(port->sessions_summary({})));
  EXPECT_FALSE(now(port->sessions_summary({})));
  EXPECT_FALSE(now(port->sessions_head(sessions::SessionTarget{"main"})));
  EXPECT_TRUE(now(port->flows_list({})));
  EXPECT_FALSE(now(port->sessions_info(sessions::SessionTarget{"main"})));
  const std::string summary =
      "info tessaline machine request completed machine=" + machine_id + " operation=SessionsSummary";
  const std::string head = "info tessaline machine request completed machine=" + machine_id + " operation=SessionsHead";
  const std::string failed = "warning tessaline machine request failed machine=" + machine_id;
  // Five lines from five calls, but not one each: the good summary gives a completed line, the
  // slow one a completed line and a warning, the head's not_found a completed line alone,
  // flows_list nothing, and the offline sessions_info a warning without a completed line, since it
  // is not one of the two logged reads.
  EXPECT_EQ(logs.lines_of("tessaline_web::finishing"),
            (std::vector<std::string>{summary,
                                      summary,
                                      failed + " operation=SessionsSummary error=\"reason; cause: scripted\"",
                                      head,
                                      failed + " operation=SessionsInfo error=\"reason; cause: scripted\""}));

  // A key without a machine writes its absence.
  auto unnamed = observe(viewer(std::nullopt));
  machine->on<Op::SessionsSummary>().answer(slice::SessionsSummary{});
  EXPECT_TRUE(now(unnamed->sessions_summary({})));
  EXPECT_EQ(logs.lines_of("tessaline_web::finishing").back(),
            "info tessaline machine request completed machine=none operation=SessionsSummary");
}

TEST_F(ObservedRecording, AStreamIsRecordedWhenItOpensOnly) {
  auto feed = machine->on<Op::LiveEvents>().stream("main");
  machine->on<Op::LiveObserve>().fail(failure(ErrorCode::refused));
  auto opened = now(port->live_events({}));
  ASSERT_TRUE(opened);
  feed->fail();  // breaks after opening
  ctx.poll();
  // Recording ends with the opening: a later break adds no entry, whereas live_observe below,
  // refused at the opening, adds one.
  EXPECT_TRUE(port->failures().empty());
  EXPECT_FALSE(now(port->live_observe({})));
  EXPECT_EQ(port->failures().size(), 1u);
}

// Splits a write into two moments a test can look at: while the machine holds the call, and after
// one more second of the clock. held_write() scripts either outcome, starts the write and gives
// back a check for whether it has finished.
class ObservedWrites : public ObservedTest {
 protected:
  // Starts a write whose machine call the machine holds for one second.
  template <Op op>
  std::function<bool()> held_write(std::shared_ptr<ObservedPort> on, std::optional<PortError> error) {
    if (error) {
      machine->on<op>().fail(*error).after(1s);
    } else {
      machine->on<op>().answer(typename contract::OpTypes<op>::Answer{}).after(1s);
    }
    auto done = start(contract::call<op>(*on, typename contract::OpTypes<op>::Request{}));
    // done is captured by value because the lambda outlives this function.
    return [done] { return done->has_value(); };
  }
};

// Two drops are needed: the one before the call keeps the viewer from being served old answers
// during it, and the one after removes what another page cached while the machine was still
// working, which may predate the change. The steps are the same for a failed write and for
// sessions_composer_send, whose class is special and not write.
TEST_F(ObservedWrites, AWriteDropsTheViewersReadsBeforeAndAfterItsCallThenMarksTheChange) {
  struct Case {
    const char* label;
    std::function<bool()> (ObservedWrites::*start)(std::shared_ptr<ObservedPort>, std::optional<PortError>);
    std::optional<PortError> error;
  };
  const Case cases[] = {
      {"sessions_rename offline", &ObservedWrites::held_write<Op::SessionsRename>, failure(ErrorCode::offline)},
      {"flows_save", &ObservedWrites::held_write<Op::FlowsSave>, std::nullopt},
      {"prefs_write", &ObservedWrites::held_write<Op::PrefsWrite>, std::nullopt},
      {"recap_settings_write", &ObservedWrites::held_write<Op::RecapSettingsWrite>, std::nullopt},
      {"browser_link", &ObservedWrites::held_write<Op::BrowserLink>, std::nullopt},
      {"sessions_seen refused", &ObservedWrites::held_write<Op::SessionsSeen>, failure(ErrorCode::refused)},
      {"sessions_composer_send offline",
       &ObservedWrites::held_write<Op::SessionsComposerSend>,
       failure(ErrorCode::offline)},
  };
  // A key without a machine still has cached reads to drop but no machine to mark as changing.
  for (bool with_machine : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (with_machine ? "" : ", key without machine"));
      fresh_objects();
      const ViewerKey key = viewer(with_machine ? std::optional<Uuid>(id_of(THE_MACHINE)) : std::nullopt);
      port = observe(key);
      keep_capabilities(key);
      keep_prefs(key);
      auto finished = (this->*c.start)(port, c.error);
      // The machine holds the call: the first drops are made, nothing else.
      EXPECT_FALSE(finished());
      EXPECT_FALSE(capabilities_cached(key));
      EXPECT_FALSE(prefs_cached(key));
      // The mark must wait for the call to end. It is looked up under the full key with the
      // machine in both rounds, so the round without one shows that no mark lands there either.
      EXPECT_FALSE(objects->changing(viewer(), id_of(THE_MACHINE)));
      // Kept meanwhile (by another page of the viewer): dropped again after.
      keep_capabilities(key);
      keep_prefs(key);
      pass(1s);
      ASSERT_TRUE(finished());
      EXPECT_FALSE(capabilities_cached(key));
      EXPECT_FALSE(prefs_cached(key));
      EXPECT_EQ(objects->changing(viewer(), id_of(THE_MACHINE)), with_machine);
      EXPECT_EQ(port->failures().size(), c.error ? 1u : 0u);
      if (c.error) {
        // The flag tells of a drop caused by the failure itself. The write emptied the cache, but
        // offline and refused do not show a missing operation, so it stays false.
        EXPECT_FALSE(port->failures()[0].capabilities_dropped);
      }
    }
  }
}

// A read that fails as offline is included because the error must not count as a change: both
// caches stay and no mark is set.
TEST_F(ObservedWrites, ReadsDropNothingAndMarkNothing) {
  keep_capabilities(viewer());
  keep_prefs(viewer());
  machine->on<Op::FlowsList>().answer({});
  machine->on<Op::SessionsInfo>().fail(failure(ErrorCode::offline));
  EXPECT_TRUE(now(port->flows_list({})));
  EXPECT_FALSE(now(port->sessions_info(sessions::SessionTarget{"main"})));
  EXPECT_TRUE(capabilities_cached(viewer()));
  EXPECT_TRUE(prefs_cached(viewer()));
  EXPECT_FALSE(objects->changing(viewer(), id_of(THE_MACHINE)));
}

// An asio::awaitable coroutine runs nothing until it is awaited, and every drop, call and mark has
// to sit inside it: a step done in a plain part of the method would happen even for a page that
// gives the operation up.
TEST_F(ObservedWrites, NothingHappensBeforeTheFirstAwait) {
  keep_capabilities(viewer());
  keep_prefs(viewer());
  machine->on<Op::FlowsSave>().answer({});
  machine->on<Op::SessionsComposerSend>().answer({});
  {
    // Called and dropped without being awaited.
    auto dropped = port->flows_save({});
    auto also_dropped = port->sessions_composer_send({});
  }
  auto later = port->flows_save({});
  ctx.poll();
  EXPECT_TRUE(machine->calls().empty());
  EXPECT_TRUE(capabilities_cached(viewer()));
  EXPECT_TRUE(prefs_cached(viewer()));
  EXPECT_FALSE(objects->changing(viewer(), id_of(THE_MACHINE)));
  // Awaited at last, it runs all of its steps.
  EXPECT_TRUE(now(std::move(later)));
  // One call in all: the dropped flows_save and sessions_composer_send never reached the machine,
  // and the one scripted answer of flows_save was still there for this one.
  EXPECT_EQ(machine->calls().size(), 1u);
  EXPECT_FALSE(capabilities_cached(viewer()));
  EXPECT_TRUE(objects->changing(viewer(), id_of(THE_MACHINE)));
}

// The scripted replies would have visible effects if the operation went on: a second drop and a
// mark for the writes, dropped capabilities for unknown_op, a warning for slow, and a question to
// the kept objects for session_list_summary. The checks after the cancellation look for these.
TEST_F(ObservedWrites, AnOperationCancelledWhileTheMachineHoldsItRunsNoneOfItsLaterSteps) {
  struct Case {
    const char* label;
    // Returns bool through observed_succeeded(), as operations with different answer types could
    // not share one signature otherwise.
    std::function<asio::awaitable<bool>(ObservedPort&)> call;
    std::function<void(test_support::ScriptedPort&)> script;
    bool write;
  };
  const Case cases[] = {
      {"flows_save",
       [&](ObservedPort& p) { return observed_succeeded(p.flows_save({})); },
       [](auto& m) { m.template on<Op::FlowsSave>().answer({}).after(5s); },
       true},
      {"sessions_composer_send",
       [&](ObservedPort& p) { return observed_succeeded(p.sessions_composer_send({})); },
       [](auto& m) { m.template on<Op::SessionsComposerSend>().fail(failure(ErrorCode::offline)).after(5s); },
       true},
      {"prefs_read",
       [&](ObservedPort& p) { return observed_succeeded(p.prefs_read({})); },
       [](auto& m) {
         // The lambda's parameter is auto&, so on must be announced with template, or the angle
         // bracket after it would be read as less-than.
         m.template on<Op::PrefsRead>().answer(slice::Prefs{"send", std::nullopt}).after(5s);
       },
       false},
      {"capabilities",
       [&](ObservedPort& p) { return observed_succeeded(p.capabilities({})); },
       [](auto& m) { m.template on<Op::Capabilities>().fail(failure(ErrorCode::unknown_op)).after(5s); },
       false},
      {"sessions_summary",
       [&](ObservedPort& p) { return observed_succeeded(p.sessions_summary({})); },
       [](auto& m) { m.template on<Op::SessionsSummary>().fail(failure(ErrorCode::slow)).after(5s); },
       false},
      {"session_list_summary",
       [&](ObservedPort& p) { return observed_succeeded(p.session_list_summary()); },
       [](auto& m) { m.template on<Op::SessionsSummary>().fail(failure(ErrorCode::slow)).after(5s); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh_objects();
    keep(Inventory{});
    port = observe(viewer());
    // Cached answers would end prefs_read and capabilities before they reach the machine, and then
    // nothing would be left to cancel.
    page_cache->invalidate(viewer());
    capability_cache->remove(viewer());
    c.script(*machine);
    asio::cancellation_signal signal;
    auto done = start(c.call(*port), signal);
    EXPECT_FALSE(done->has_value());
    // Kept after the write's first drops, while the machine holds the call.
    keep_capabilities(viewer());
    keep_prefs(viewer());
    // Counted after the start, so the check further down sees lines added by the cancellation or
    // later and not those of earlier cases.
    const std::size_t lines = logs.lines_of("tessaline_web::finishing").size();
    signal.emit(asio::cancellation_type::terminal);
    ctx.poll();
    EXPECT_TRUE(port->failures().empty());
    EXPECT_TRUE(capabilities_cached(viewer()));
    EXPECT_TRUE(prefs_cached(viewer()));
    EXPECT_FALSE(objects->changing(viewer(), id_of(THE_MACHINE)));
    EXPECT_EQ(asked(), 0u);
    EXPECT_EQ(logs.lines_of("tessaline_web::finishing").size(), lines);
    EXPECT_EQ(page_cache->read(viewer(), Op::PrefsRead).answer,
              std::optional<std::string>(R"({"enter_key":"send","cache_alert":null})"));
    // Nothing of the dropped call lands later either.
    pass(10s);
    EXPECT_TRUE(port->failures().empty());
  }
}

TEST_F(ObservedWrites, ConcurrentFailuresAreListedInTheOrderTheyFinished) {
  machine->on<Op::FlowsRead>().fail(failure(ErrorCode::offline, "first")).after(2s);
  machine->on<Op::SessionsInfo>().fail(failure(ErrorCode::slow, "second")).after(1s);
  auto slow = start(port->flows_read({}));
  auto quick = start(port->sessions_info({}));
  // Two steps of one second, so sessions_info finishes and is recorded at 1 s while flows_read,
  // started first, is held until 2 s. A single step of 2 s would bring both due at once and blur
  // the order checked here.
  pass(1s);
  pass(1s);
  ASSERT_TRUE(slow->has_value() && quick->has_value());
  const auto listed = port->failures();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].error.lines.agent, "second");
  EXPECT_EQ(listed[1].error.lines.agent, "first");
}

}  // namespace
