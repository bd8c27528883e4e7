// Finding daemons on this computer: the probe credential, the machine a
// refusal names, looks against stand-in daemons on loopback (who listens,
// the capabilities probe, two claims, refused ports, the lookup's limit),
// the connect check and its marks.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_fixture.hpp"
#include "test_support/eventually.hpp"
#include "platform_words/words.hpp"

namespace local_fixture {
namespace {
using namespace std::chrono_literals;

// A credential comes out only for a pass of exactly three dot-separated parts whose first part is
// 1 to 1024 characters from letters, digits, hyphen and underscore. The result keeps that first
// part and puts fixed text in place of the other two, so the probe carries neither the claims nor
// the signature of the real pass.
TEST(ProbeToken, KeepsOnlyAWellFormedHeaderOfAThreePartPass) {
  const std::string header1024(1024, 'a');
  const std::string header1025(1025, 'a');
  struct Case {
    std::string pass;
    std::optional<std::string> credential;
  };
  // The rows sit on both sides of each rule: 1024 characters pass and 1025 fail, one dot or three
  // dots fail, an empty first part fails, and plus, slash and equals fail where hyphen and
  // underscore pass.
  const std::vector<Case> cases = {
      {"aGVhZA.Y2xhaW1z.c2ln", "aGVhZA.e30.AA"},
      {"a-b_C9..", "a-b_C9.e30.AA"},  // empty later parts still count as parts
      {header1024 + ".x.y", header1024 + ".e30.AA"},
      {header1025 + ".x.y", std::nullopt},
      {"aGVhZA.Y2xhaW1z", std::nullopt},
      {"aGVhZA.a.b.c", std::nullopt},
      {".claims.sig", std::nullopt},
      {"a+b.claims.sig", std::nullopt},
      {"a/b.claims.sig", std::nullopt},
      {"a=.claims.sig", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The pass is cut to 40 characters in the failure message, since two of the rows are over a
    // thousand characters long.
    EXPECT_EQ(local::probe_token(c.pass), c.credential) << c.pass.substr(0, 40);
  }
}

// The id has to follow the marker's colon at once, with its hyphens in place. Either letter case
// is read, and further words after the id do no harm, but a space before it, a missing digit or a
// non-hex letter gives no machine.
TEST(NamedMachine, ReadsTheHyphenatedIdAfterTheMarker) {
  const Uuid m = local_id(MACHINE_M);
  struct Case {
    std::string text;
    std::optional<Uuid> machine;
  };
  // The row ending in a two-byte UTF-8 character has the right length in bytes, ten zeros plus two
  // bytes making the last group of twelve, so only the check of each digit can turn it down.
  const std::vector<Case> cases = {
      {"not a machine pass for tessaline:20000000-0000-4000-8000-00000000000a", m},
      {"for tessaline:20000000-0000-4000-8000-00000000000A and more words", m},
      {"for tessaline:20000000-0000-4000-8000-00000000000a for tessaline:x", m},
      {"for tessaline:x for tessaline:20000000-0000-4000-8000-00000000000a", std::nullopt},  // the first marker counts
      {"for tessaline:200000000000400080000000000000000a", std::nullopt},
      {"for tessaline:20000000-0000-4000-8000-00000000000", std::nullopt},
      {"for tessaline:20000000-0000-4000-8000-00000000000g", std::nullopt},
      {"for tessaline: 20000000-0000-4000-8000-00000000000a", std::nullopt},
      {"for tessaline:20000000-0000-4000-8000-0000000000\xc3\xa9", std::nullopt},
      {"20000000-0000-4000-8000-00000000000a", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(local::named_machine(c.text), c.machine) << c.text;
}

// One look covers the whole port list and records each machine it meets, not just the one asked
// for. The closed port comes first in the list to show that a port nobody answers on does not end
// the look.
TEST_F(LocalTest, ALookFindsEachDaemonByTheMachineItsRefusalNames) {
  auto& m = daemon(MACHINE_M);
  auto& n = daemon(MACHINE_N);
  const Port closed = closed_port();
  const std::vector<Port> ports = {closed, m.port(), n.port()};

  EXPECT_EQ(run(local_daemons->look(viewer(), PASS, ports, local_id(MACHINE_M))), m.port());

  EXPECT_EQ(local_daemons->found().get(key_for(MACHINE_M), now()), m.port());
  // The caller asked for the other machine, yet this one is marked too, so a later page for it can
  // be served from the mark.
  EXPECT_EQ(local_daemons->found().get(key_for(MACHINE_N), now()), n.port());
  EXPECT_TRUE(local_daemons->looked().get(viewer_key(), now()));
  EXPECT_EQ(local_daemons->kept_probe(viewer()), PROBE);
  // The listener lookup is made for all three ports, the closed one included, because it comes
  // before any connection to a port.
  EXPECT_EQ(lookup->asked(), 3u);
  const auto lines = logs.lines_of("tessaline_web::local");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("looked for Tessaline daemons on " TESSALINE_WORD_THIS_COMPUTER " (127.0.0.1)"),
            std::string::npos);
  EXPECT_NE(lines[0].find(std::string(MACHINE_M) + "@" + std::to_string(m.port())), std::string::npos);
  EXPECT_NE(lines[0].find(std::string(MACHINE_N) + "@" + std::to_string(n.port())), std::string::npos);

  // The marks last 60 s, the credential an hour.
  clock->advance(60s);
  // The clock moves only when the test advances it, so this is exactly 60 s after the look: a mark
  // is already over at its expiry instant, not one tick later.
  EXPECT_FALSE(local_daemons->found().get(key_for(MACHINE_M), now()));
  EXPECT_FALSE(local_daemons->looked().get(viewer_key(), now()));
  EXPECT_EQ(local_daemons->kept_probe(viewer()), PROBE);
  // 60 s plus 3540 s is 3600 s, the exact end of the kept credential's hour.
  clock->advance(3540s);
  EXPECT_EQ(local_daemons->kept_probe(viewer()), std::nullopt);
}

// Without a usable header there is nothing to send, so the look ends before the first listener
// lookup. It leaves no looked mark and no kept credential, so the failure does not count as a look
// that was made.
TEST_F(LocalTest, APassWithoutAHeaderAsksNobody) {
  auto& m = daemon(MACHINE_M);
  EXPECT_EQ(run(local_daemons->look(viewer(), "no-dots-here", {m.port()}, local_id(MACHINE_M))), std::nullopt);
  EXPECT_EQ(lookup->asked(), 0u);
  EXPECT_FALSE(local_daemons->looked().get(viewer_key(), now()));
  EXPECT_EQ(local_daemons->kept_probe(viewer()), std::nullopt);
  const auto lines = logs.lines_of("tessaline_web::local");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("could not look for Tessaline daemons on " TESSALINE_WORD_THIS_COMPUTER
                          "; cause: the machine pass is not a signed "
                          "token with a header"),
            std::string::npos);
}

TEST_F(LocalTest, OnlyThisUsersDaemonIsAskedAndOnlyARefusalWithTheMarkerNamesAMachine) {
  const auto me = static_cast<std::uint32_t>(::getuid());
  auto& other_user = daemon(MACHINE_M);
  // The program name is left plausible and only the user id is off by one, so the user check alone
  // has to stop this port.
  lookup->set(other_user.port(), {Listener{"morvane-tessaline", me + 1}});
  auto& other_program = daemon(MACHINE_M);
  lookup->set(other_program.port(), {Listener{"python3", me}});
  auto& shared = daemon(MACHINE_M);
  // Both listeners belong to this user, yet a port shared by two programs is still passed over, as
  // it is not settled which of them would take the connection.
  lookup->set(shared.port(), {Listener{"current", me}, Listener{"nc", me}});
  auto& unmarked = daemon(MACHINE_M);
  // Only the refusal's text is changed here: the daemon answers, but without the marker there is
  // no machine to record for its port.
  unmarked.set_names_machine(false);
  auto& nobody = daemon(MACHINE_M, false);  // the lookup sees no listener

  const std::vector<Port> ports = {
      other_user.port(), other_program.port(), shared.port(), unmarked.port(), nobody.port()};
  EXPECT_EQ(run(local_daemons->look_with(viewer(), PROBE, ports, local_id(MACHINE_M))), std::nullopt);
  EXPECT_FALSE(local_daemons->found().get(key_for(MACHINE_M), now()));
  // Not two claims: none of them claimed anything.
  for (const std::string& line : logs.lines_of("tessaline_web::local")) {
    EXPECT_EQ(line.find("claim one machine"), std::string::npos) << line;
  }

  // The same daemon, once the lookup reports it as ours, is found.
  lookup->set(other_program.port(), ours());
  // The same five ports are given again and just one lookup answer has changed, which ties the
  // earlier miss to the listener check and not to the daemon itself.
  EXPECT_EQ(run(local_daemons->look_with(viewer(), PROBE, ports, local_id(MACHINE_M))), other_program.port());
}

// With two claimants there is no telling which one is right, so neither port is returned or
// marked. The conflict stays with that one machine: the third port, in the same look, is found as
// usual.
TEST_F(LocalTest, TwoPortsClaimingOneMachineAreBothPassedOver) {
  auto& first = daemon(MACHINE_M);
  auto& second = daemon(MACHINE_M);
  auto& other = daemon(MACHINE_N);
  // The gone mark is planted beforehand to show that a disputed machine does not count as found,
  // since a real find would clear it.
  local_daemons->gone().insert(key_for(MACHINE_M), {}, now() + 600s);
  const std::vector<Port> ports = {first.port(), second.port(), other.port()};

  EXPECT_EQ(run(local_daemons->look_with(viewer(), PROBE, ports, local_id(MACHINE_M))), std::nullopt);
  EXPECT_FALSE(local_daemons->found().get(key_for(MACHINE_M), now()));
  EXPECT_TRUE(local_daemons->gone().get(key_for(MACHINE_M), now()));  // nothing was found for it
  EXPECT_EQ(local_daemons->found().get(key_for(MACHINE_N), now()), other.port());

  std::vector<std::string> claims;
  for (const std::string& line : logs.lines_of("tessaline_web::local")) {
    if (line.find("two daemons on " TESSALINE_WORD_THIS_COMPUTER " claim one machine, so neither is opened") !=
        std::string::npos) {
      claims.push_back(line);
    }
  }
  // One line is logged for each claiming port, not one for the pair, and the loop below checks
  // that each port appears in a line.
  ASSERT_EQ(claims.size(), 2u);
  for (Port port : {first.port(), second.port()}) {
    const std::string field = "port=" + std::to_string(port);
    EXPECT_TRUE(std::ranges::any_of(claims, [&](const std::string& l) { return l.find(field) != std::string::npos; }));
  }
}

// A refused entry ties a port to one machine. The same port refused for another machine is still
// good for this one, and only when the entry is under the machine it names does the look pass it
// over.
TEST_F(LocalTest, ARefusedPortIsPassedOverForThatMachineOnlyAndAFindClearsGone) {
  auto& m = daemon(MACHINE_M);
  local_daemons->refused().insert(key_for(MACHINE_N), m.port(), now() + 60s);
  local_daemons->gone().insert(key_for(MACHINE_M), {}, now() + 600s);
  EXPECT_EQ(run(local_daemons->look_with(viewer(), PROBE, {m.port()}, local_id(MACHINE_M))), m.port());
  EXPECT_FALSE(local_daemons->gone().get(key_for(MACHINE_M), now()));

  local_daemons->refused().insert(key_for(MACHINE_M), m.port(), now() + 60s);
  // The first look left a found mark for this port. Unless it is removed here, the last check
  // would see that old mark and could not tell whether the second look had added one.
  local_daemons->found().remove(key_for(MACHINE_M));
  EXPECT_EQ(run(local_daemons->look_with(viewer(), PROBE, {m.port()}, local_id(MACHINE_M))), std::nullopt);
  EXPECT_FALSE(local_daemons->found().get(key_for(MACHINE_M), now()));
}

// A port whose listener is unknown is never connected to, whether the lookup gave an error or ran
// out of time. The look itself still finishes, logs a cause for each port and counts as made.
TEST_F(LocalTest, ALookupThatFailsOrTakesOverThreeSecondsLeavesItsPortUnasked) {
  auto& m = daemon(MACHINE_M);
  auto& n = daemon(MACHINE_N);
  lookup->fail(m.port(), "the kernel's TCP tables could not be read");
  lookup->hang(n.port());

  const auto t0 = now();
  auto pending = start(local_daemons->look_with(viewer(), PROBE, {m.port(), n.port()}, local_id(MACHINE_N)));
  // The hanging lookup has started, so its port's limit is fixed at t0 + 3 s.
  ASSERT_TRUE(clock->wait_for_sleeper_at(runtime::Clock::Instant::max()));
  ASSERT_TRUE(clock->wait_for_sleeper_at(t0 + 3s));
  // 2999 ms leaves the look pending and one more millisecond, 3000 in all, ends it, so the limit
  // falls at 3 s exactly.
  clock->advance(2999ms);
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  clock->advance(1ms);
  EXPECT_EQ(pending.get(), std::nullopt);

  const auto lines = logs.lines_of("tessaline_web::local");
  auto has = [&](const std::string& text) {
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(
      has("could not tell who listens on this port, so it is not asked; cause: the kernel's TCP tables could "
          "not be read; fix: none needed, the next page asks again port=" +
          std::to_string(m.port())));
  EXPECT_TRUE(has("cause: the listener lookup took over 3 s; fix: none needed, the next page asks again port=" +
                  std::to_string(n.port())));
  EXPECT_TRUE(local_daemons->looked().get(viewer_key(), now()));
}

// Looks are joined per viewer, even when they ask for different machines, since a look marks every
// machine it finds and the waiting one can read its answer from there.
TEST_F(LocalTest, ALookAskedWhileTheViewersLookIsUnderWayWaitsForItAndAsksNoPortItself) {
  auto& m = daemon(MACHINE_M);
  auto& n = daemon(MACHINE_N);
  const std::vector<Port> ports = {m.port(), n.port()};
  const auto t0 = now();
  // Both lookups answer a second later: no probe is out while the clock
  // moves.
  lookup->answer_at(m.port(), t0 + 1s);
  lookup->answer_at(n.port(), t0 + 1s);

  // The first look (with the pass, as a first page's) is held at its
  // ports' lookups; a second one for the same viewer, for the other
  // machine, comes while it is out.
  auto first = start(local_daemons->look(viewer(), PASS, ports, local_id(MACHINE_M)));
  // Two sleepers at the same instant mean both ports' lookups are out at once, so the ports are
  // handled side by side and not one after the other.
  ASSERT_TRUE(clock->wait_for_sleeper_at(t0 + 1s, 2));
  auto second = start(local_daemons->look_with(viewer(), PROBE, ports, local_id(MACHINE_N)));
  // The second look has to be registered as waiting before the clock moves. Otherwise the first
  // could end before the second joins it, and the second would then ask the ports itself.
  EXPECT_TRUE(test_support::eventually([&] { return local_daemons->waiting_for_look(viewer()) == 1; }));
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);

  clock->advance(1s);
  EXPECT_EQ(first.get(), m.port());
  // The waiting look answers its own machine from the first look's marks,
  // and asked no port: one look, one line.
  EXPECT_EQ(second.get(), n.port());
  EXPECT_EQ(lookup->asked(), 2u);
  EXPECT_EQ(local_daemons->waiting_for_look(viewer()), 0u);
  EXPECT_EQ(logs.lines_of("tessaline_web::local").size(), 1u);

  // Once it has ended, a look for the viewer asks the ports again.
  lookup->answer_at(m.port(), t0);
  lookup->answer_at(n.port(), t0);
  EXPECT_EQ(run(local_daemons->look_with(viewer(), PROBE, ports, local_id(MACHINE_N))), n.port());
  // Two lookups from the first look and two from this one make four. The live looked and found
  // marks do not hold back look_with, so deciding whether a look is due rests with its caller.
  EXPECT_EQ(lookup->asked(), 4u);
}

// Joining goes by the viewer's key, so a change of who alone is enough to make a separate look,
// which does its own lookup of the same port.
TEST_F(LocalTest, AnotherViewersLookUnderWayIsNotWaitedFor) {
  auto& m = daemon(MACHINE_M);
  const auto t0 = now();
  lookup->answer_at(m.port(), t0 + 1s);
  auto held = start(local_daemons->look_with(viewer(), PROBE, {m.port()}, local_id(MACHINE_M)));
  ASSERT_TRUE(clock->wait_for_sleeper_at(t0 + 1s));

  auto stranger = viewer();
  stranger.key.who = tessaline_web::cache::Who::member(local_id("30000000-0000-4000-8000-000000000001"));
  auto beside = start(local_daemons->look_with(stranger, PROBE, {m.port()}, local_id(MACHINE_M)));
  // The stranger's look asks the port itself (and is held there too).
  ASSERT_TRUE(clock->wait_for_sleeper_at(t0 + 1s, 2));
  EXPECT_EQ(local_daemons->waiting_for_look(viewer()), 0u);
  EXPECT_EQ(lookup->asked(), 2u);
  clock->advance(1s);
  EXPECT_EQ(held.get(), m.port());
  // Both looks find the same daemon without it counting as a double claim, because claims are
  // compared within one look only.
  EXPECT_EQ(beside.get(), m.port());
}

// With no ports to ask, the look still sets its mark and writes its one line, here with an empty
// found list.
TEST_F(LocalTest, AnEmptyPortListOnlyMarksTheLook) {
  EXPECT_EQ(run(local_daemons->look_with(viewer(), PROBE, {}, local_id(MACHINE_M))), std::nullopt);
  EXPECT_TRUE(local_daemons->looked().get(viewer_key(), now()));
  EXPECT_EQ(lookup->asked(), 0u);
  const auto lines = logs.lines_of("tessaline_web::local");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("found=[]"), std::string::npos) << lines[0];
}

// The looked table has a limit, which 100 live entries reach. A new viewer's mark is then dropped
// while the look goes on and returns its port, so a full table costs the viewer the mark and not
// the answer.
TEST_F(LocalTest, AFullLookedTableStillAnswersButKeepsNoMark) {
  auto& m = daemon(MACHINE_M);
  for (int i = 0; i < 100; ++i) {
    auto other = viewer();
    // Twelve digits and the closing null fill the 13 bytes exactly; for i = 7 the tail is
    // 000000000007, which makes the last group of a valid id.
    char tail[13];
    std::snprintf(tail, sizeof tail, "%012d", i);
    other.key.who = tessaline_web::cache::Who::member(local_id("30000000-0000-4000-8000-" + std::string(tail)));
    // The clock stands still in this test, so none of these entries has expired to make room by
    // the time the look runs.
    local_daemons->looked().insert(local::LocalDaemons::viewer_key(other), {}, now() + 60s);
  }
  EXPECT_EQ(run(local_daemons->look_with(viewer(), PROBE, {m.port()}, local_id(MACHINE_M))), m.port());
  EXPECT_FALSE(local_daemons->looked().get(viewer_key(), now()));
}

// A connect that succeeds leaves an answered mark, and for 2 s that mark is believed without
// another connect. A daemon that stops just after a check can therefore be reported as present for
// up to 2 s.
TEST_F(LocalTest, StillHereConnectsAtMostOnceInTwoSecondsAndMarksAStoppedDaemonGone) {
  auto& m = daemon(MACHINE_M);
  const Port port = m.port();
  ASSERT_EQ(run(local_daemons->look_with(viewer(), PROBE, {port}, local_id(MACHINE_M))), port);

  EXPECT_TRUE(run(local_daemons->still_here(viewer(), local_id(MACHINE_M), port)));
  EXPECT_EQ(local_daemons->answered().get(key_for(MACHINE_M), now()), port);
  // Gone now, but the answer of a moment ago stands for 2 s: no connect.
  ASSERT_TRUE(run(m.set_fault(test_support::DaemonFault::gone)));
  clock->advance(1999ms);
  EXPECT_TRUE(run(local_daemons->still_here(viewer(), local_id(MACHINE_M), port)));
  // The single line is the look's own; a check that succeeds, by connect or by mark, logs nothing.
  EXPECT_TRUE(logs.lines_of("tessaline_web::local").size() == 1u);

  // 1999 ms plus 1 ms reaches the mark's 2 s end, so the next check has to connect, and it fails.
  clock->advance(1ms);
  EXPECT_FALSE(run(local_daemons->still_here(viewer(), local_id(MACHINE_M), port)));
  // Only 2 s of the found mark's 60 s have passed, so it was the failed check that removed it and
  // not its expiry.
  EXPECT_FALSE(local_daemons->found().get(key_for(MACHINE_M), now()));
  EXPECT_FALSE(local_daemons->answered().get(key_for(MACHINE_M), now()));
  EXPECT_TRUE(local_daemons->gone().get(key_for(MACHINE_M), now()));
  const auto lines = logs.lines_of("tessaline_web::local");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("a Tessaline daemon on " TESSALINE_WORD_THIS_COMPUTER
                          " stopped answering, so this machine is reached through "
                          "Morvane; cause: 127.0.0.1 refused or did not take a connection within 500 ms"),
            std::string::npos);
  EXPECT_NE(lines[1].find("machine=" + std::string(MACHINE_M)), std::string::npos);
  EXPECT_NE(lines[1].find("port=" + std::to_string(port)), std::string::npos);

  // Back on the same port: the next look finds it and clears `gone`.
  ASSERT_TRUE(run(m.set_fault(test_support::DaemonFault::none)));
  EXPECT_EQ(run(local_daemons->look_with(viewer(), PROBE, {port}, local_id(MACHINE_M))), port);
  EXPECT_FALSE(local_daemons->gone().get(key_for(MACHINE_M), now()));
  EXPECT_TRUE(run(local_daemons->still_here(viewer(), local_id(MACHINE_M), port)));
}

}  // namespace
}  // namespace local_fixture
