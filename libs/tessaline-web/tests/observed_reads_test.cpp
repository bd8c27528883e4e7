// The observed port's cached reads: the capabilities kept 60 seconds, the
// account, preference and recap-setting reads kept 5 seconds in the page
// cache, and the ticket that keeps an answer read while a write ran from
// being kept after it.

#include <string>
#include <vector>

#include "observed_fixture.hpp"

namespace {

using namespace observed_fixture;

using ObservedCachedReads = ObservedTest;

// Two reads of the same viewer a given time apart: how often the machine
// is asked, and that a read answered from the cache logs and lists nothing.
TEST_F(ObservedCachedReads, APageReadIsAnsweredFromTheCacheForFiveSeconds) {
  struct Case {
    const char* label;
    std::chrono::milliseconds gap;
    // The requests the machine has seen after both reads: 1 when the second read came from the
    // cache, 2 when it went out again.
    std::size_t asked;
  };
  // The limit itself is already too old: at 4.999 s the kept answer still serves, at exactly 5 s
  // the machine is asked again.
  const Case cases[] = {{"1 s", 1s, 1}, {"2 s", 2s, 1}, {"4.999 s", 4999ms, 1}, {"5 s", 5s, 2}, {"6 s", 6s, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new scripted machine for each case starts the request counts at zero and leaves behind a
    // second answer the last case did not use. The port is built after it, so that it asks this
    // machine and not the previous one.
    machine = std::make_shared<test_support::ScriptedPort>(ctx.get_executor(), clock);
    // The page cache outlives the loop's ports, so an answer kept by the previous case has to be
    // dropped by hand.
    page_cache->invalidate(viewer());
    port = observe(viewer());
    const sessions::RecapSettings on{true};
    const slice::Prefs prefs{"send", "5m"};
    // The two answers differ on purpose: a second read that yields true came from the cache, one
    // that went to the machine would yield false.
    machine->on<Op::RecapSettingsRead>().answer(on).answer(sessions::RecapSettings{false});
    machine->on<Op::PrefsRead>().answer(prefs).answer(slice::Prefs{});
    machine->on<Op::AccountsRead>().answer(slice::AccountsRead{}).answer(slice::AccountsRead{});
    EXPECT_EQ(now(port->recap_settings_read({})), Result<sessions::RecapSettings>(on));
    EXPECT_EQ(now(port->prefs_read({})), Result<slice::Prefs>(prefs));
    EXPECT_TRUE(now(port->accounts_read({})));
    pass(c.gap);
    const auto second = now(port->recap_settings_read({}));
    const auto second_prefs = now(port->prefs_read({}));
    EXPECT_TRUE(now(port->accounts_read({})));
    EXPECT_EQ(machine->requests<Op::RecapSettingsRead>().size(), c.asked);
    EXPECT_EQ(machine->requests<Op::PrefsRead>().size(), c.asked);
    EXPECT_EQ(machine->requests<Op::AccountsRead>().size(), c.asked);
    // Only a cached second read must repeat the first values; after 5 s the request counts above
    // are the whole check.
    if (c.asked == 1) {
      EXPECT_EQ(second, Result<sessions::RecapSettings>(on));
      EXPECT_EQ(second_prefs, Result<slice::Prefs>(prefs));
    }
    EXPECT_TRUE(port->failures().empty());
    EXPECT_TRUE(logs.lines_of("tessaline_web::finishing").empty());
  }
}

// Kept reads belong to the viewer's key and not to one port, so a write through a second port must
// end what the first port's reads kept.
TEST_F(ObservedCachedReads, AWriteOfTheViewerEndsTheKeptReads) {
  machine->on<Op::RecapSettingsRead>().answer({true}).answer({false});
  machine->on<Op::RecapSettingsWrite>().answer({false});
  machine->on<Op::PrefsRead>().answer({}).answer({});
  machine->on<Op::PrefsWrite>().answer({});
  EXPECT_TRUE(now(port->recap_settings_read({})));
  EXPECT_TRUE(now(port->prefs_read({})));
  // The writes come through another page of the same viewer.
  auto other_page = observe(viewer());
  EXPECT_TRUE(now(other_page->recap_settings_write(sessions::SaveRecapSettings{false})));
  // One second is well within the five, so the second request below is owed to the write and not
  // to the answer's age.
  pass(1s);
  EXPECT_EQ(now(port->recap_settings_read({})), Result<sessions::RecapSettings>(sessions::RecapSettings{false}));
  EXPECT_EQ(machine->requests<Op::RecapSettingsRead>().size(), 2u);
  EXPECT_TRUE(now(other_page->prefs_write({})));
  EXPECT_TRUE(now(port->prefs_read({})));
  EXPECT_EQ(machine->requests<Op::PrefsRead>().size(), 2u);
}

// The ticket race: a read waits at the machine while a write of the same
// viewer drops the page reads and finishes; the read still answers the
// machine's value, but keeps nothing, so the next read asks again.
TEST_F(ObservedCachedReads, AnAnswerReadWhileAWriteRanIsNotKeptAfterIt) {
  struct Case {
    const char* label;
    bool write_held;  // the write still waits at the machine when the read lands
  };
  for (const Case& c : {Case{"write finished first", false}, Case{"write still running", true}}) {
    SCOPED_TRACE(c.label);
    machine = std::make_shared<test_support::ScriptedPort>(ctx.get_executor(), clock);
    port = observe(viewer());
    // The closing reads of the first case keep their answers and the clock does not move before
    // the second case. Without this drop its reads would be answered from the cache and never race
    // the write.
    page_cache->invalidate(viewer());
    // The delay belongs to the first answer only: it lands 2 s after it is asked for, while the
    // second, for the read after the race, comes at once.
    machine->on<Op::RecapSettingsRead>().answer({true}).after(2s).answer({true});
    machine->on<Op::PrefsRead>().answer(slice::Prefs{"send", std::nullopt}).after(2s).answer({});
    if (c.write_held) {
      // The reads land at 2 s and this write ends at 3 s, so it is still open when they try to
      // keep their answers.
      machine->on<Op::RecapSettingsWrite>().answer({false}).after(3s);
    } else {
      machine->on<Op::RecapSettingsWrite>().answer({false});
    }
    // Both reads must start before the write, so that they hold tickets from before its drop;
    // started after it, their answers would rightly be kept.
    auto recap = start(port->recap_settings_read({}));
    auto prefs = start(port->prefs_read({}));
    auto write = start(observe(viewer())->recap_settings_write(sessions::SaveRecapSettings{false}));
    EXPECT_EQ(write->has_value(), !c.write_held);
    pass(2s);
    // The checks below dereference twice, first to the optional that is filled when the call ends,
    // then to its result, so an unfinished read has to stop the test here.
    ASSERT_TRUE(recap->has_value() && prefs->has_value());
    EXPECT_EQ(**recap, Result<sessions::RecapSettings>(sessions::RecapSettings{true}));
    EXPECT_EQ(**prefs, Result<slice::Prefs>(slice::Prefs{"send", std::nullopt}));
    // In the held case the write has another second to run, so the drop that voids these tickets
    // cannot wait for the write's end.
    EXPECT_FALSE(page_cache->read(viewer(), Op::RecapSettingsRead).answer);
    EXPECT_FALSE(page_cache->read(viewer(), Op::PrefsRead).answer);
    pass(1s);
    EXPECT_TRUE(write->has_value());
    EXPECT_TRUE(now(port->recap_settings_read({})));
    EXPECT_TRUE(now(port->prefs_read({})));
    EXPECT_EQ(machine->requests<Op::RecapSettingsRead>().size(), 2u);
    EXPECT_EQ(machine->requests<Op::PrefsRead>().size(), 2u);
  }
}

// Misses are not merged: both reads go out, and with no write between them both tickets stay good.
// The true answer is kept at 1 s and replaced by the false one at 2 s.
TEST_F(ObservedCachedReads, TwoMissesAtOnceBothAskAndTheLaterAnswerIsKept) {
  machine->on<Op::RecapSettingsRead>().answer({true}).after(1s).answer({false}).after(2s);
  auto first = start(port->recap_settings_read({}));
  auto second = start(port->recap_settings_read({}));
  pass(1s);
  pass(1s);
  ASSERT_TRUE(first->has_value() && second->has_value());
  EXPECT_EQ(page_cache->read(viewer(), Op::RecapSettingsRead).answer,
            std::optional<std::string>(R"({"enabled":false})"));
  EXPECT_EQ(machine->requests<Op::RecapSettingsRead>().size(), 2u);
}

// The missing value is stored as an explicit null inside the object, which counts as a hit: the
// second read gets the empty setting back and the machine is asked once.
TEST_F(ObservedCachedReads, ARecapAnswerWithoutAValueIsKeptAsNullAndReadsBackTheSame) {
  machine->on<Op::RecapSettingsRead>().answer(sessions::RecapSettings{});
  EXPECT_EQ(now(port->recap_settings_read({})), Result<sessions::RecapSettings>(sessions::RecapSettings{}));
  EXPECT_EQ(page_cache->read(viewer(), Op::RecapSettingsRead).answer,
            std::optional<std::string>(R"({"enabled":null})"));
  EXPECT_EQ(now(port->recap_settings_read({})), Result<sessions::RecapSettings>(sessions::RecapSettings{}));
  EXPECT_EQ(machine->requests<Op::RecapSettingsRead>().size(), 1u);
}

// A kept text that repeats a key, has the wrong type, is cut short or is a bare null must be
// treated as absent: the caller gets the machine's answer and sees no error.
TEST_F(ObservedCachedReads, AKeptValueThatDoesNotReadBackIsAMiss) {
  for (const char* kept : {R"({"enabled":true,"enabled":false})", R"({"enabled":"yes"})", "[1,", "null"}) {
    SCOPED_TRACE(kept);
    page_cache->invalidate(viewer());
    // The token is taken after the drop above; one from before it would no longer match, and the
    // insert would keep nothing to test.
    page_cache->insert(viewer(), Op::RecapSettingsRead, kept, page_cache->read(viewer(), Op::RecapSettingsRead).token);
    // The machine is shared by all rounds, so each round counts from its own start.
    const std::size_t before = machine->requests<Op::RecapSettingsRead>().size();
    machine->on<Op::RecapSettingsRead>().answer({true});
    EXPECT_EQ(now(port->recap_settings_read({})), Result<sessions::RecapSettings>(sessions::RecapSettings{true}));
    EXPECT_EQ(machine->requests<Op::RecapSettingsRead>().size(), before + 1);
    // The good answer has replaced the unreadable text, so later reads do not stumble over it
    // again.
    EXPECT_EQ(page_cache->read(viewer(), Op::RecapSettingsRead).answer,
              std::optional<std::string>(R"({"enabled":true})"));
  }
}

TEST_F(ObservedCachedReads, AFailedReadIsListedAndKeepsNothing) {
  // The string given here is the one that must be blanked out of a failure's text, as the agent
  // line checked below shows.
  port = observe(viewer(), {"tok-77"});
  // Capabilities are put in the cache first, so that the test can tell which failure drops them:
  // offline leaves them, not_found does not.
  keep_capabilities(viewer());
  const PortError offline{ErrorCode::offline, {"Offline.", "offline; cause: pass tok-77"}};
  machine->on<Op::RecapSettingsRead>().fail(offline).answer({true});
  machine->on<Op::AccountsRead>().fail(failure(ErrorCode::not_found));
  const auto failed = now(port->recap_settings_read({}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().lines.agent, "offline; cause: pass [redacted]");
  EXPECT_FALSE(page_cache->read(viewer(), Op::RecapSettingsRead).answer);
  // Had the failure been kept, it would still be within its five seconds here, so the second
  // request shows that it was not.
  pass(1s);
  EXPECT_TRUE(now(port->recap_settings_read({})));
  EXPECT_EQ(machine->requests<Op::RecapSettingsRead>().size(), 2u);
  // An accounts read the machine does not know also costs the capabilities.
  EXPECT_TRUE(capabilities_cached(viewer()));
  EXPECT_FALSE(now(port->accounts_read({})));
  EXPECT_FALSE(capabilities_cached(viewer()));
  const auto listed = port->failures();
  // The successful read between the two failures adds no entry, and the list keeps the order in
  // which they happened.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_FALSE(listed[0].capabilities_dropped);
  EXPECT_TRUE(listed[1].capabilities_dropped);
}

TEST_F(ObservedCachedReads, KeysThatDifferOnlyInTheirMachineShareNothing) {
  // Both ports ask the same scripted machine, which hands out true and then false. The second port
  // getting false shows that it did not pick up the first one's kept answer.
  auto other = observe(viewer(id_of(THE_OTHER_MACHINE)));
  machine->on<Op::RecapSettingsRead>().answer({true}).answer({false});
  machine->on<Op::Capabilities>().answer({}).answer({});
  EXPECT_TRUE(now(port->recap_settings_read({})));
  EXPECT_EQ(now(other->recap_settings_read({})), Result<sessions::RecapSettings>(sessions::RecapSettings{false}));
  EXPECT_TRUE(now(port->capabilities({})));
  EXPECT_TRUE(now(other->capabilities({})));
  EXPECT_EQ(machine->requests<Op::RecapSettingsRead>().size(), 2u);
  EXPECT_EQ(machine->requests<Op::Capabilities>().size(), 2u);
}

// The capabilities are kept 60 seconds from when the machine's answer was
// kept, not from when the read began.
TEST_F(ObservedCachedReads, CapabilitiesAreKeptSixtySecondsFromTheirKeeping) {
  slice::Capabilities caps;
  caps.daemon_version = "4.2";
  // The first answer arrives at 10 s, so it is kept until 70 s: a read at 69 s finds it 59 s old,
  // and one at 70 s asks again.
  machine->on<Op::Capabilities>().answer(caps).after(10s).answer(caps).answer(caps);
  auto first = start(port->capabilities({}));
  pass(10s);
  ASSERT_TRUE(first->has_value());
  pass(59s);  // 69 s after the read began
  EXPECT_EQ(now(port->capabilities({})), Result<slice::Capabilities>(caps));
  EXPECT_EQ(machine->requests<Op::Capabilities>().size(), 1u);
  pass(1s);
  EXPECT_TRUE(now(port->capabilities({})));
  EXPECT_EQ(machine->requests<Op::Capabilities>().size(), 2u);
  // Any write of the viewer ends them.
  machine->on<Op::SessionsPin>().answer({});
  // The capabilities were kept anew a moment ago with no time passed since, so only this write can
  // cause the third request.
  EXPECT_TRUE(now(port->sessions_pin({})));
  EXPECT_TRUE(now(port->capabilities({})));
  EXPECT_EQ(machine->requests<Op::Capabilities>().size(), 3u);
  EXPECT_TRUE(port->failures().empty());
  EXPECT_TRUE(logs.lines_of("tessaline_web::finishing").empty());
}

// The same race for the capabilities: a write that drops them while their
// read waits at the machine keeps that read's answer from being kept.
TEST_F(ObservedCachedReads, CapabilitiesReadWhileAWriteRanAreNotKeptAfterIt) {
  machine->on<Op::Capabilities>().answer({}).after(2s).answer({});
  machine->on<Op::FeaturesSave>().answer({});
  auto read = start(port->capabilities({}));
  // This write finishes at once, while the read started above still waits for its answer until 2
  // s.
  EXPECT_TRUE(now(observe(viewer())->features_save({})));
  pass(2s);
  ASSERT_TRUE(read->has_value());
  EXPECT_TRUE(**read);
  EXPECT_FALSE(capabilities_cached(viewer()));
  // Only the overtaken answer is turned away: a read begun after the write has a good ticket, and
  // its answer is kept.
  EXPECT_TRUE(now(port->capabilities({})));
  EXPECT_TRUE(capabilities_cached(viewer()));
  EXPECT_EQ(machine->requests<Op::Capabilities>().size(), 2u);
}

// A failure leaves no trace that holds back the next read: with no time passed, the second call
// reaches the machine and its answer is kept.
TEST_F(ObservedCachedReads, FailedCapabilitiesAreNotKept) {
  machine->on<Op::Capabilities>().fail(failure(ErrorCode::slow)).answer({});
  EXPECT_FALSE(now(port->capabilities({})));
  EXPECT_FALSE(capabilities_cached(viewer()));
  EXPECT_TRUE(now(port->capabilities({})));
  EXPECT_TRUE(capabilities_cached(viewer()));
}

}  // namespace
