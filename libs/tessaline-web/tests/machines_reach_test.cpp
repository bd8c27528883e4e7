// The Mac app's machine list: the reach answer byte for byte, the offline
// list and its notice, the notice of machines whose daemon stopped
// answering, the first probe alone, and a hundred machines polled by two
// open lists with the platform calls counted.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/request.hpp"
#include "net/response.hpp"
#include "reach_fixture.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/machines/list.hpp"
#include "platform_words/words.hpp"

namespace machines_reach {
namespace {

using namespace reach_fixture;
using namespace std::chrono_literals;
namespace machines = tessaline_web::machines;
using Reach = tessaline_ui::states::Reach;

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Takes the scene and the viewer as arguments, so one test can hold two scenes or ask first as an
// online and then as an offline viewer. The request is assembled by hand because the handler is
// called without the steps that would normally attach the viewer and the mount.
net::Response list_of(Scene& scene, const clients::Viewer& who, std::string target,
                      std::vector<std::pair<std::string, std::string>> headers) {
  net::Request r(net::Method::get, std::move(target));
  for (auto& [n, v] : headers) r.headers().add(std::move(n), std::move(v));
  r.extensions().insert(clients::Viewer(who));
  r.extensions().insert(tessaline_web::pages::Mount{"/tessalines", {}, {}});
  return scene.run(machines::list(scene.core, std::move(r)));
}

// The same query gives JSON on the desktop form and the ordinary page on the hosted form, so both
// forms are asked here.
TEST(MachinesReach, TheReachAnswerByteForByte) {
  Scene scene;
  scene.daemon(MEMBER_MAC);
  scene.desktop_passes();
  scene.make(From::desktop);
  // Mia's Mac is on this Mac; Cal's private machine has no reach.
  const auto answer = list_of(scene, scene.viewer(), "/tessalines/?reach=1", {{"accept", "application/json"}});
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  // Doubled braces are fmt's escape for single ones, so the text reads
  // {"machines":[...],"notice":null}. A machine without a reach is left out of the array rather
  // than listed with a null.
  EXPECT_EQ(answer.body(),
            fmt::format(R"({{"machines":[{{"id":"{}","reach":"this-mac"}}],"notice":null}})", MEMBER_MAC));
  EXPECT_EQ(answer.header("cache-control"), "no-store");
  EXPECT_EQ(answer.header("vary"), "Cookie, Authorization, Accept, Sec-Fetch-Dest");
  EXPECT_EQ(answer.header("x-content-type-options"), "nosniff");
  EXPECT_FALSE(answer.header("set-cookie").has_value());

  // The hosted form draws the page for the same query.
  Scene hosted;
  hosted.make(From::door);
  const auto page = list_of(hosted, hosted.viewer(), "/tessalines/?reach=1", {{"accept", "text/html"}});
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  // The hosted page must carry neither the reach attribute nor the script that goes with it.
  EXPECT_FALSE(has(page.body(), "data-st-reach"));
  EXPECT_FALSE(has(page.body(), "machine-reach.js"));
}

// Goes through three states in order, and the order matters: nothing remembered, then a confirmed
// list that fills the memory, then an offline viewer who is answered from it.
TEST(MachinesReach, ASilentPlatformListsWhatWasRememberedOnThisMac) {
  Scene scene;
  scene.daemon(MEMBER_MAC);
  scene.desktop_passes();
  scene.make(From::desktop_door);
  // Nothing remembered yet: an empty offline list.
  {
    scene.fake.set_silent(true);
    // Started rather than run to its end, because the answer cannot come until the clock is moved
    // below.
    auto pending = scene.start(machines::reach_answer(scene.core, scene.viewer()));
    // The clock may be moved only once the platform call is under way. Advanced earlier, the time
    // would pass before the call's limit began to count, and pending.get() could wait for good.
    ASSERT_TRUE(test_support::eventually([&] { return scene.fake.in_flight() > 0; }));
    scene.clock->advance(16s);
    const auto answer = pending.get();
    EXPECT_EQ(answer.body(),
              std::string(R"({"machines":[],"notice":")") + std::string(machines::OFFLINE_NOTICE) + "\"}");
    // The platform has to answer again for the confirmed list that follows.
    scene.fake.set_silent(false);
  }
  // A confirmed list, with Mia's Mac opened through this Mac.
  const auto online = list_of(scene, scene.viewer(), "/tessalines/", {{"accept", "text/plain"}});
  // Cal's machine is listed while online although the viewer cannot open it; the offline list
  // below drops it.
  EXPECT_EQ(online.body(), fmt::format("{}\tMia's Mac\n{}\tCal's Mac\n", MEMBER_MAC, COLLEAGUE_MAC));
  // Then a replayed sign-in: only what opens on this Mac, with the header.
  const auto offline = list_of(scene, scene.viewer(true), "/tessalines/", {{"accept", "text/plain"}});
  EXPECT_EQ(offline.status(), 200);
  EXPECT_EQ(offline.body(), fmt::format("{}\tMia's Mac\n", MEMBER_MAC));
  // The header tells a client that this shorter list is what was remembered, not the full list of
  // the org.
  EXPECT_EQ(offline.header("x-tessaline-offline"), "1");
  const auto page = list_of(scene, scene.viewer(true), "/tessalines/", {{"accept", "text/html"}});
  EXPECT_TRUE(has(page.body(), "<p>Morvane can\u2019t be reached from " TESSALINE_WORD_THIS_COMPUTER "."));
  EXPECT_FALSE(has(page.body(), "Cal&#39;s Mac"));
}

// With an offline viewer and no memory the list is still a success, status 200 with an empty body.
// The header is what separates it from the list of a member who has no machines.
TEST(MachinesReach, AnOfflineViewerWithNothingRememberedGetsTheEmptyTexts) {
  Scene scene;
  scene.make(From::desktop);
  const auto text = list_of(scene, scene.viewer(true), "/tessalines/", {{"accept", "text/plain"}});
  EXPECT_EQ(text.status(), 200);
  EXPECT_EQ(text.body(), "");
  EXPECT_EQ(text.header("x-tessaline-offline"), "1");
  const auto page = list_of(scene, scene.viewer(true), "/tessalines/", {{"accept", "text/html"}});
  EXPECT_EQ(page.status(), 200);
  EXPECT_TRUE(has(page.body(),
                  "so none can open offline. Check " TESSALINE_WORD_THIS_COMPUTER "\u2019s connection and try again."));
  EXPECT_TRUE(has(page.body(), "offline_list_empty; cause: morvane-auth gave no answer"));
  // The platform is not even tried for an offline viewer, so neither request leaves a trace there.
  EXPECT_TRUE(scene.fake.requests().empty());
}

TEST(MachinesReach, TheNoticeNamesMachinesWhoseDaemonStoppedAnswering) {
  Scene scene;
  scene.desktop_passes();
  // The machine is added without a name, which makes its sentence below begin with "A machine"
  // instead of a name.
  scene.fake.add_machine(
      {UNKNOWN_MAC, ORG, MEMBER, std::nullopt, "1.4.2", std::nullopt, "private", std::nullopt, "x-mac", "ingress-9"});
  scene.make(From::desktop_door);
  const auto viewer = scene.viewer();
  // Marks a daemon as having stopped answering, for this viewer and machine, until ten minutes
  // from the scene's current time. The clock does not move in this test, so marks add up from one
  // check to the next.
  auto gone = [&](const char* machine) {
    scene.core->local.gone().insert(local::LocalDaemons::machine_key(viewer, uuid(machine)),
                                    tessaline_web::cache::Mark{},
                                    scene.clock->now() + 600s);
  };
  clients::Viewer asking = viewer;
  std::vector<clients::Machine> listed = scene.run(machines::listed(*scene.core, asking)).value();
  // Fatal, as the notices below make sense only if all three machines are listed: Mia's, Cal's and
  // the one without a name.
  ASSERT_EQ(listed.size(), 3u);
  // Works the notice out anew on each call, so every check sees the marks set just before it.
  auto notice = [&] { return scene.run(machines::reached(listed, *scene.core, viewer)).notice; };
  EXPECT_EQ(notice(), std::nullopt);
  gone(MEMBER_MAC);
  EXPECT_EQ(notice(),
            "Mia's Mac stopped answering on " TESSALINE_WORD_THIS_COMPUTER
            ", so Tessaline now reaches it through Morvane.");
  gone(UNKNOWN_MAC);
  gone(COLLEAGUE_MAC);  // not the viewer's to open: no reach, no sentence
  // One sentence for each openable machine that is marked, joined by a single space. Cal's mark
  // adds nothing.
  EXPECT_EQ(notice(),
            "Mia's Mac stopped answering on " TESSALINE_WORD_THIS_COMPUTER
            ", so Tessaline now reaches it through Morvane. A machine stopped "
            "answering on " TESSALINE_WORD_THIS_COMPUTER ", so Tessaline now reaches it through Morvane.");
}

// The machine that cannot be opened stands first in the list on purpose: the probe has to pass
// over it and pick the second.
TEST(MachinesReach, TheFirstOpenableMachineIsProbedAloneOnlyWithoutALook) {
  Scene scene;
  scene.daemon(MEMBER_MAC);
  scene.desktop_passes();
  scene.make(From::desktop_door);
  std::vector<clients::Machine> machines;
  for (const char* id : {COLLEAGUE_MAC, MEMBER_MAC}) {
    clients::Machine m;
    m.id = uuid(id);
    m.org_id = uuid(ORG);
    // Compared as text through string_view; comparing two const char* would compare addresses.
    m.viewer_can_open = std::string_view(id) != COLLEAGUE_MAC;
    machines.push_back(m);
  }
  const auto viewer = scene.viewer();
  const auto first = scene.run(machines::reached(machines, *scene.core, viewer));
  // The result has one entry for each machine given, in the same order, and a machine the viewer
  // cannot open keeps its place with an empty reach.
  ASSERT_EQ(first.pairs.size(), 2u);
  EXPECT_EQ(first.pairs[0].reach, std::nullopt);
  EXPECT_EQ(first.pairs[1].reach, Reach::this_mac);
  EXPECT_EQ(scene.fake.count(PlatformCall::pass_mint), 1u);
  // The look is now kept: nothing is probed alone and nothing minted.
  const auto again = scene.run(machines::reached(machines, *scene.core, viewer));
  EXPECT_EQ(again.pairs[1].reach, Reach::this_mac);
  // The count is still 1 from the first call, so the second answer came from the kept look.
  EXPECT_EQ(scene.fake.count(PlatformCall::pass_mint), 1u);
}

// A hundred machines of the member, two of them on this Mac, the list's
// reach answer polled by two open lists at once, twice over.
TEST(MachinesReach, AHundredMachinesPolledByTwoListsMintOnePass) {
  Scene scene;
  std::vector<std::string> ids;
  for (int i = 0; i < 98; ++i) {
    // The number is padded to twelve digits to fill the last group of the id, so i = 50 ends in
    // 000000000050.
    ids.push_back(fmt::format("20000000-0000-4000-8000-{:012d}", i));
    scene.fake.add_machine({ids.back(),
                            ORG,
                            MEMBER,
                            fmt::format("box {}", i),
                            "1.4.2",
                            std::nullopt,
                            "private",
                            std::nullopt,
                            fmt::format("box-{}", i),
                            "ingress"});
  }
  scene.daemon(MEMBER_MAC);
  // The pointer is taken only after the loop has filled the vector; a later push_back could move
  // the strings and leave it dangling.
  scene.daemon(ids[50].c_str());
  scene.desktop_passes();
  scene.make(From::desktop_door);

  // Both polls are started before either is waited for, so they can overlap and compete for the
  // same look and the same pass.
  auto poll_twice = [&] {
    auto one = scene.start(machines::reach_answer(scene.core, scene.viewer()));
    auto two = scene.start(machines::reach_answer(scene.core, scene.viewer()));
    return std::make_pair(one.get(), two.get());
  };
  const std::string here = fmt::format(R"({{"id":"{}","reach":"this-mac"}})", MEMBER_MAC);
  const std::string there = fmt::format(R"({{"id":"{}","reach":"this-mac"}})", ids[50]);
  // A machine with no daemon on this computer is reported as reached through the platform, not
  // left out.
  const std::string elsewhere = fmt::format(R"({{"id":"{}","reach":"morvane"}})", ids[0]);
  // The first round makes the look and the second must live on what was kept; the counts after the
  // loop cover both.
  for (int round = 0; round < 2; ++round) {
    auto [one, two] = poll_twice();
    for (const auto* answer : {&one, &two}) {
      EXPECT_EQ(answer->status(), 200);
      EXPECT_TRUE(has(answer->body(), here)) << round;
      EXPECT_TRUE(has(answer->body(), there)) << round;
      EXPECT_TRUE(has(answer->body(), elsewhere)) << round;
      EXPECT_TRUE(has(answer->body(), R"("notice":null})")) << round;
    }
  }
  // The platform was asked for the list by each list's first poll at most,
  // minted one pass for the one look at this Mac, and was asked nothing
  // per machine.
  EXPECT_GE(scene.fake.count(PlatformCall::machine_list), 1u);
  // A range rather than one number, because whether the second list's first poll needs its own
  // call depends on how the two overlap. Four polls making more than two calls would mean the list
  // is not reused between rounds.
  EXPECT_LE(scene.fake.count(PlatformCall::machine_list), 2u);
  EXPECT_EQ(scene.fake.count(PlatformCall::pass_mint), 1u);
  EXPECT_EQ(scene.fake.count(PlatformCall::machine_get), 0u);
  // The total equals the sum of the two kinds, so no other kind of platform call was made,
  // including kinds not counted by name here.
  EXPECT_EQ(scene.fake.requests().size(),
            scene.fake.count(PlatformCall::machine_list) + scene.fake.count(PlatformCall::pass_mint));
  std::cout << "[ figures  ] 100 machines, 2 lists x 2 polls: " << scene.fake.requests().size()
            << " platform calls (machine_list " << scene.fake.count(PlatformCall::machine_list) << ", pass_mint "
            << scene.fake.count(PlatformCall::pass_mint) << ")\n";
}

}  // namespace
}  // namespace machines_reach
