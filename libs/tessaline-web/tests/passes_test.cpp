// Machine passes and door passes against the fake platform and door over
// loopback: reuse until the renewal margin, one mint for simultaneous
// loads, the hold-off after a 429, the mint's failures, the door pass's own
// key and lifetime; the pass keys and the access records' routes.

#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "tessaline_web/access/keys.hpp"
#include "tessaline_web/access/passes.hpp"
#include "tessaline_web/access/records.hpp"
#include "tessaline_web/cache/secret.hpp"
#include "tessaline_web/door/client.hpp"
#include "test_support/fake_door.hpp"
#include "test_support/log_capture.hpp"

namespace {

using namespace fixture;
using clients::Pass;
using tessaline_web::access::KeyedPass;
using tessaline_web::access::Passes;
namespace access = tessaline_web::access;
using std::chrono::seconds;

class PassTest : public RegistryTest {
 protected:
  std::expected<KeyedPass, Failure> pass(const clients::Viewer& viewer, std::string_view machine = MEMBER_MAC) {
    return run(passes.pass(viewer, uuid(machine), platform().passes));
  }
  std::expected<KeyedPass, Failure> pass() { return pass(member()); }
  std::optional<KeyedPass> kept(std::string_view machine = MEMBER_MAC) {
    return passes.cached(access::pass_index(member(), uuid(machine)), false);
  }
  // A mint's answer: a pass expiring `left` from now on the wall clock.
  std::string pass_body(std::string token, seconds left, std::string_view machine = MEMBER_MAC,
                        std::string cap = R"(["view"])") const {
    return fmt::format(R"({{"token":"{}","expires_at":"{}","instance_id":"{}","cap":{}}})",
                       token,
                       test_support::rfc3339_text(clock->wall_now() + left),
                       machine,
                       cap);
  }
  std::size_t mints() const { return fake.count(PlatformCall::pass_mint); }

  Passes passes{clock};
};

TEST_F(PassTest, APassIsReusedUntilItsLastMinuteAndARenewalThenGetsANewerOne) {
  auto first = pass();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->pass.instance_id, uuid(MEMBER_MAC));
  EXPECT_EQ(first->pass.cap, (std::vector<std::string>{"control", "prompt", "view"}));
  EXPECT_EQ(first->key, access::pass_key(access::pass_index(member(), uuid(MEMBER_MAC)), first->pass.cap));
  EXPECT_EQ(first->pass.expires_at, clients::UtcTime::of(clock->wall_now() + seconds(300)));
  EXPECT_EQ(pass(), first);
  EXPECT_EQ(mints(), 1u);

  // 61 seconds left: still fresh.
  clock->advance(seconds(239));
  EXPECT_EQ(pass(), first);
  EXPECT_EQ(mints(), 1u);
  // 60 seconds left: the first ask mints a new pass, and the index points to it.
  clock->advance(seconds(1));
  auto second = pass();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(mints(), 2u);
  EXPECT_GT(second->pass.expires_at, first->pass.expires_at);
  EXPECT_NE(second->pass.token, first->pass.token);
  EXPECT_EQ(kept(), second);

  // A renewal 50 seconds before the pass expires gets a newer pass, not the
  // cached one.
  clock->advance(seconds(250));
  auto renewed = pass();
  ASSERT_TRUE(renewed.has_value());
  EXPECT_EQ(mints(), 3u);
  EXPECT_GT(renewed->pass.expires_at, second->pass.expires_at);
}

TEST_F(PassTest, APassWithFiveSecondsOrLessLeftIsAnsweredButNotKept) {
  fake.push(PlatformCall::pass_mint, PlatformAnswer::json(200, pass_body("short", seconds(5))));
  auto got = pass();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->pass.token, "short");
  EXPECT_EQ(kept(), std::nullopt);
  fake.push(PlatformCall::pass_mint, PlatformAnswer::json(200, pass_body("six", seconds(6))));
  EXPECT_EQ(pass()->pass.token, "six");
  EXPECT_EQ(mints(), 2u);
  ASSERT_TRUE(kept().has_value());
  EXPECT_EQ(kept()->pass.token, "six");
  // Kept, but not fresh: the next ask mints again.
  EXPECT_NE(pass()->pass.token, "six");
  EXPECT_EQ(mints(), 3u);
}

// Simultaneous loads for one viewer and machine: the mint is held open on
// the fake until every other call waits on the lock; one mint goes out and
// every call answers its pass.
TEST_F(PassTest, SimultaneousLoadsSendOneMint) {
  constexpr int LOADS = 8;
  auto gate = fake.hold();
  fake.push(PlatformCall::pass_mint,
            PlatformAnswer::held(gate, PlatformAnswer::json(200, pass_body("one", seconds(300)))));
  std::vector<std::future<std::expected<KeyedPass, Failure>>> loads;
  for (int i = 0; i < LOADS; ++i) loads.push_back(start(passes.pass(member(), uuid(MEMBER_MAC), platform().passes)));
  ASSERT_TRUE(eventually([&] { return fake.in_flight() == 1; }));
  ASSERT_TRUE(eventually([&] { return passes.mint_waiters(member(), uuid(MEMBER_MAC)) == LOADS - 1; }));
  // Another machine of the same viewer has a lock of its own.
  EXPECT_TRUE(pass(member(), SHARED_MAC).has_value());
  EXPECT_EQ(mints(), 2u);
  gate->release();
  for (auto& load : loads) {
    auto got = load.get();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->pass.token, "one");
  }
  EXPECT_EQ(fake.count(PlatformCall::pass_mint), 2u);
  EXPECT_EQ(passes.lock_count(), 2u);
}

TEST_F(PassTest, MintFailuresAreAnsweredAndNothingIsKept) {
  struct Case {
    std::string name;
    PlatformAnswer answer;
    Failure failure;
  };
  const std::vector<Case> cases = {
      {"403 private", PlatformAnswer::json(403, R"({"error":{"code":"TESSALINE_PRIVATE"}})"), Failure::Private},
      {"403 other", PlatformAnswer::json(403, R"({"error":{"code":"forbidden"}})"), Failure::NotFound},
      {"403 empty", PlatformAnswer::json(403, ""), Failure::NotFound},
      {"401", PlatformAnswer::json(401, ""), Failure::NotFound},
      {"404", PlatformAnswer::json(404, ""), Failure::NotFound},
      {"302", PlatformAnswer::redirect(302, "https://elsewhere.test/"), Failure::Unavailable},
      {"500", PlatformAnswer::json(500, ""), Failure::Unavailable},
      {"no cap",
       PlatformAnswer::json(
           200,
           R"({"token":"t","expires_at":"2030-01-01T00:00:00Z","instance_id":")" + std::string(MEMBER_MAC) + R"("})"),
       Failure::Unavailable},
      {"cap twice", PlatformAnswer::json(200, R"({"cap":[],"cap":[]})"), Failure::Unavailable},
      {"too large", PlatformAnswer::oversized(200, clients::ANSWER_LIMIT + 1, true), Failure::TooLarge},
      {"another machine", PlatformAnswer::json(200, pass_body("t", seconds(300), SHARED_MAC)), Failure::Refused},
      {"without view",
       PlatformAnswer::json(200, pass_body("t", seconds(300), MEMBER_MAC, R"(["prompt"])")),
       Failure::Refused},
      {"expired", PlatformAnswer::json(200, pass_body("t", seconds(-1))), Failure::Refused},
      {"line feed in the token",
       PlatformAnswer::json(200, pass_body("to\\nken", seconds(300))),
       Failure::config("machine pass Authorization header")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.push(PlatformCall::pass_mint, c.answer);
    EXPECT_EQ(pass(), std::unexpected(c.failure));
    EXPECT_EQ(kept(), std::nullopt);
  }
  fake.push(PlatformCall::pass_mint, PlatformAnswer::no_answer());
  EXPECT_EQ(run_past_limit(passes.pass(member(), uuid(MEMBER_MAC), platform().passes)),
            std::unexpected(Failure(Failure::Slow)));
  // No failure is remembered: the next ask mints.
  EXPECT_TRUE(pass().has_value());
  EXPECT_EQ(mints(), cases.size() + 2);
}

TEST_F(PassTest, A429HoldsEveryMintOfTheViewerOffForTheWaitTheServiceNamed) {
  struct Case {
    std::optional<std::string> retry_after;
    seconds wait;
  };
  const std::vector<Case> cases = {
      {"0", seconds(1)}, {std::nullopt, seconds(20)}, {"900", seconds(300)}, {"7", seconds(7)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after.value_or("absent"));
    Passes held{clock};
    auto ask = [&](std::string_view machine) { return run(held.pass(member(), uuid(machine), platform().passes)); };
    PlatformAnswer busy = PlatformAnswer::json(429, "");
    if (c.retry_after) busy.headers.emplace_back("Retry-After", *c.retry_after);
    fake.push(PlatformCall::pass_mint, busy);
    test_support::LogCapture log;
    const std::size_t before = mints();
    EXPECT_EQ(ask(MEMBER_MAC), std::unexpected(Failure(Failure::Slow)));
    EXPECT_EQ(log.lines_of("tessaline_web"),
              (std::vector<std::string>{fmt::format(
                  "warning morvane-auth rate-limited a machine pass mint; cause: the viewer's credential hit the "
                  "per-credential write limit on POST access-token; fix: the page retries after the wait, and no "
                  "mint is asked before it machine={} retry_after_s={} reused_pass=false",
                  MEMBER_MAC,
                  c.wait.count())}));
    EXPECT_TRUE(held.held_off(member()));
    // Nothing is sent for any machine of the viewer until the wait is over.
    clock->advance(c.wait - seconds(1));
    EXPECT_EQ(ask(MEMBER_MAC), std::unexpected(Failure(Failure::Slow)));
    EXPECT_EQ(ask(SHARED_MAC), std::unexpected(Failure(Failure::Slow)));
    EXPECT_EQ(mints(), before + 1);
    // Another viewer is not held off.
    EXPECT_TRUE(run(held.pass(owner(), uuid(SHARED_MAC), platform().passes)).has_value());
    clock->advance(seconds(1));
    EXPECT_FALSE(held.held_off(member()));
    EXPECT_TRUE(ask(MEMBER_MAC).has_value());
    EXPECT_EQ(mints(), before + 3);
  }
}

TEST_F(PassTest, DuringAHoldOffACachedPassInItsLastMinuteIsStillAnswered) {
  auto first = pass();
  ASSERT_TRUE(first.has_value());
  clock->advance(seconds(270));  // 30 seconds left
  PlatformAnswer busy = PlatformAnswer::json(429, "");
  busy.headers.emplace_back("Retry-After", "60");
  fake.push(PlatformCall::pass_mint, busy);
  test_support::LogCapture log;
  EXPECT_EQ(pass(), first);
  EXPECT_EQ(pass(), first);
  EXPECT_EQ(mints(), 2u);
  ASSERT_EQ(log.lines_of("tessaline_web").size(), 1u);
  EXPECT_TRUE(log.lines_of("tessaline_web")[0].ends_with("retry_after_s=60 reused_pass=true"));
  // Once it expires (5 seconds early), the hold-off answers Slow.
  clock->advance(seconds(25));
  EXPECT_EQ(pass(), std::unexpected(Failure(Failure::Slow)));
  EXPECT_EQ(mints(), 2u);
}

// A pass the machine refuses (401) is dropped once and replaced by one
// fresh mint; the replacement is kept until it expires even when the
// machine refuses it too, and a later pass may be replaced once again. A
// refusal of a pass no longer filed drops nothing.
TEST_F(PassTest, APassTheMachineRefusesIsReplacedOnceNeverInALoop) {
  const auto index = access::pass_index(member(), uuid(MEMBER_MAC));
  auto first = pass();
  ASSERT_TRUE(first.has_value());
  test_support::LogCapture log;
  EXPECT_FALSE(passes.refused(index, uuid(MEMBER_MAC), "some other token"));
  EXPECT_EQ(kept(), first);

  EXPECT_TRUE(passes.refused(index, uuid(MEMBER_MAC), first->pass.token));
  EXPECT_EQ(kept(), std::nullopt);
  // The other requests that met the same refusal drop nothing more.
  EXPECT_FALSE(passes.refused(index, uuid(MEMBER_MAC), first->pass.token));
  EXPECT_EQ(log.lines_of("tessaline_web"),
            (std::vector<std::string>{fmt::format(
                "warning a machine refused its machine pass; cause: the machine answered 401 to a pass it was "
                "minted for (it restarted, or no longer knows the pass); fix: the pass is dropped and the next "
                "request mints a fresh one, once machine={}",
                MEMBER_MAC)}));
  EXPECT_EQ(mints(), 1u);

  auto second = pass();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->pass.token, first->pass.token);
  EXPECT_EQ(mints(), 2u);
  EXPECT_EQ(pass(), second);
  EXPECT_EQ(mints(), 2u);

  // The replacement refused too: kept, said once, nothing minted.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(passes.refused(index, uuid(MEMBER_MAC), second->pass.token));
  EXPECT_EQ(kept(), second);
  clock->advance(seconds(239));
  EXPECT_EQ(pass(), second);
  EXPECT_EQ(mints(), 2u);
  ASSERT_EQ(log.lines_of("tessaline_web").size(), 2u);
  EXPECT_EQ(log.lines_of("tessaline_web")[1],
            fmt::format("warning a machine refused the machine pass minted to replace one it refused; cause: the "
                        "machine answered 401 to a fresh pass from the platform; fix: check the machine's pass check "
                        "and its registry record; the pass is kept until it expires and no other is minted meanwhile "
                        "machine={}",
                        MEMBER_MAC));

  // Its renewal is a pass of its own: refused, it is replaced once more.
  clock->advance(seconds(1));
  auto third = pass();
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(mints(), 3u);
  EXPECT_TRUE(passes.refused(index, uuid(MEMBER_MAC), third->pass.token));
  auto fourth = pass();
  ASSERT_TRUE(fourth.has_value());
  EXPECT_EQ(mints(), 4u);
  EXPECT_FALSE(passes.refused(index, uuid(MEMBER_MAC), fourth->pass.token));
  EXPECT_EQ(kept(), fourth);
  // Another machine's pass is not touched by any of it.
  EXPECT_FALSE(passes.refused(access::pass_index(member(), uuid(SHARED_MAC)), uuid(SHARED_MAC), fourth->pass.token));
}

// The replacement mint waits out a hold-off as any mint does: while it
// runs the refused pass is not answered again and nothing is asked; the
// first pass minted after it is the replacement.
TEST_F(PassTest, AReplacementMintKeepsTheHoldOff) {
  const auto index = access::pass_index(member(), uuid(MEMBER_MAC));
  auto first = pass();
  ASSERT_TRUE(first.has_value());
  PlatformAnswer busy = PlatformAnswer::json(429, "");
  busy.headers.emplace_back("Retry-After", "30");
  fake.push(PlatformCall::pass_mint, busy);
  test_support::LogCapture log;
  ASSERT_TRUE(passes.refused(index, uuid(MEMBER_MAC), first->pass.token));
  EXPECT_EQ(pass(), std::unexpected(Failure(Failure::Slow)));
  EXPECT_TRUE(passes.held_off(member()));
  EXPECT_EQ(pass(), std::unexpected(Failure(Failure::Slow)));
  EXPECT_EQ(mints(), 2u);
  clock->advance(seconds(30));
  auto replaced = pass();
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(mints(), 3u);
  EXPECT_FALSE(passes.refused(index, uuid(MEMBER_MAC), replaced->pass.token));
  EXPECT_EQ(kept(), replaced);
}

// A daemon seen to start again renews the pass held for it: no longer
// fresh, so the next call mints its replacement before the machine can
// refuse it, while a caller content with any held pass still finds it.
// One renewal costs one mint; the replacement is fresh and is renewed
// only by another start of the daemon.
TEST_F(PassTest, ARenewedPassIsReplacedByTheNextMintAndHeldUntilThen) {
  const auto index = access::pass_index(member(), uuid(MEMBER_MAC));
  EXPECT_FALSE(passes.renew(index));  // nothing held: nothing to renew
  EXPECT_FALSE(passes.replacement_due(index));
  auto first = pass();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(passes.replacement_due(index));

  EXPECT_TRUE(passes.renew(index));
  EXPECT_TRUE(passes.replacement_due(index));
  EXPECT_EQ(passes.cached(index, true), std::nullopt);
  EXPECT_EQ(kept(), first);
  EXPECT_EQ(mints(), 1u);

  auto second = pass();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->pass.token, first->pass.token);
  EXPECT_EQ(mints(), 2u);
  EXPECT_FALSE(passes.replacement_due(index));
  EXPECT_EQ(pass(), second);
  EXPECT_EQ(mints(), 2u);

  // Renewed again and the mint fails: the held pass stays for those who
  // take any, and the failure is the fresh caller's answer.
  EXPECT_TRUE(passes.renew(index));
  fake.push(PlatformCall::pass_mint, PlatformAnswer::json(500, "{}"));
  EXPECT_EQ(pass().error().kind(), Failure::Unavailable);
  EXPECT_EQ(kept(), second);
  EXPECT_TRUE(passes.replacement_due(index));
  // Another machine's pass is not touched by any of it.
  auto other = pass(member(), SHARED_MAC);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(passes.replacement_due(access::pass_index(member(), uuid(SHARED_MAC))));
}

class DoorPassTest : public PassTest {
 protected:
  tessaline_web::door::DoorClient door() const { return {fake.door_template(), client()}; }
  std::expected<KeyedPass, Failure> door_pass(std::string slug = "acme", std::string_view machine = MEMBER_MAC) {
    const auto d = door();
    return run(passes.door_pass(member(), uuid(machine), d, std::move(slug)));
  }
  std::size_t asks() const { return fake.count(PlatformCall::door_access); }
  std::string access_body(std::string expires_at, std::string machine = MEMBER_MAC) const {
    return test_support::door_bodies::access(machine, {"view", "prompt"}, expires_at);
  }
};

TEST_F(DoorPassTest, ADoorPassIsTheViewersCredentialKeptWhileItIsFresh) {
  auto first = door_pass();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->pass,
            (Pass{MEMBER_TOKEN,
                  clients::UtcTime::of(clock->wall_now() + seconds(300)),
                  uuid(MEMBER_MAC),
                  {"control", "prompt", "view"}}));
  EXPECT_EQ(first->key, access::pass_key(access::door_index(member(), uuid(MEMBER_MAC)), first->pass.cap));
  EXPECT_EQ(door_pass(), first);
  clock->advance(seconds(239));
  EXPECT_EQ(door_pass(), first);
  EXPECT_EQ(asks(), 1u);
  clock->advance(seconds(1));
  EXPECT_TRUE(door_pass().has_value());
  EXPECT_EQ(asks(), 2u);

  // One that expires within the margin is answered, not kept.
  clock->advance(seconds(300));
  fake.push(PlatformCall::door_access,
            PlatformAnswer::json(200, access_body(test_support::rfc3339_text(clock->wall_now() + seconds(30)))));
  auto brief = door_pass();
  ASSERT_TRUE(brief.has_value());
  EXPECT_EQ(brief->pass.expires_at, clients::UtcTime::of(clock->wall_now() + seconds(30)));
  EXPECT_TRUE(door_pass().has_value());
  EXPECT_EQ(asks(), 4u);
}

TEST_F(DoorPassTest, ATunnelPassAndADoorPassNeverStandForEachOther) {
  auto tunnel = pass();
  ASSERT_TRUE(tunnel.has_value());
  auto through_door = door_pass();
  ASSERT_TRUE(through_door.has_value());
  EXPECT_EQ(asks(), 1u);
  EXPECT_NE(through_door->key, tunnel->key);
  EXPECT_EQ(pass(), tunnel);
  EXPECT_EQ(door_pass(), through_door);
  EXPECT_EQ(mints(), 1u);
  EXPECT_EQ(asks(), 1u);
}

TEST_F(DoorPassTest, DoorAnswersAndTheirFailures) {
  // The expiry with an offset is taken as UTC: two hours before the clock
  // reading written in the answer (1,700,000,000 is 22:13:20 UTC).
  fake.push(PlatformCall::door_access, PlatformAnswer::json(200, access_body("2023-11-15T02:13:20+02:00")));
  auto offset = door_pass();
  ASSERT_TRUE(offset.has_value());
  EXPECT_EQ(offset->pass.expires_at, clients::UtcTime::of(clock->wall_now() + std::chrono::hours(2)));

  struct Case {
    std::string name;
    PlatformAnswer answer;
    Failure failure;
  };
  // A machine id with letters, which the door answers in upper case.
  const std::string odd = "abcdef00-1111-4222-8333-0000000000aa";
  std::string upper = odd;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string later = test_support::rfc3339_text(clock->wall_now() + seconds(300));
  const std::vector<Case> cases = {
      {"upper-case machine", PlatformAnswer::json(200, access_body(later, upper)), Failure::Unavailable},
      {"another machine", PlatformAnswer::json(200, access_body(later, SHARED_MAC)), Failure::Unavailable},
      {"unreadable time", PlatformAnswer::json(200, access_body("tomorrow", odd)), Failure::Unavailable},
      {"not an access", PlatformAnswer::json(200, R"({"v":1})"), Failure::Unavailable},
      {"201", PlatformAnswer::json(201, access_body(later, odd)), Failure::Unavailable},
      {"403 private", test_support::door_bodies::error_answer(403, "machine_private", "Private."), Failure::Private},
      {"403 HTML", PlatformAnswer::text(403, "<html></html>"), Failure::Refused},
      {"501", PlatformAnswer::json(501, ""), Failure::NotReachable},
      {"too large", PlatformAnswer::oversized(200, clients::ANSWER_LIMIT + 1, true), Failure::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.push(PlatformCall::door_access, c.answer);
    EXPECT_EQ(door_pass("acme", odd), std::unexpected(c.failure));
  }
  // None of them is kept; the model's own refusal of the colleague's machine.
  EXPECT_EQ(door_pass("acme", COLLEAGUE_MAC), std::unexpected(Failure(Failure::Private)));

  // A slug that is not a plain name sends nothing.
  const std::size_t before = fake.requests().size();
  for (std::string slug : {"Acme", "ac.me", "-acme", ""}) {
    EXPECT_EQ(door_pass(slug, COLLEAGUE_MAC), std::unexpected(Failure(Failure::NotReachable))) << slug;
  }
  EXPECT_EQ(fake.requests().size(), before);

  // A door that refuses the connection; one that never answers.
  {
    test_support::FakePlatform closed(clock);
    const tessaline_web::door::DoorClient gone(closed.door_template(), client());
    closed.shut();
    EXPECT_EQ(run(passes.door_pass(member(), uuid(SHARED_MAC), gone, "acme")),
              std::unexpected(Failure(Failure::Offline)));
  }
  fake.push(PlatformCall::door_access, PlatformAnswer::no_answer());
  const auto d = door();
  EXPECT_EQ(run_past_limit(passes.door_pass(member(), uuid(SHARED_MAC), d, "acme")),
            std::unexpected(Failure(Failure::Slow)));
}

TEST(PassKeys, EachKeyHoldsTheCredentialByFingerprintAndTheIdentity) {
  clients::Viewer v = viewer_of("secret-credential", MEMBER, ORG);
  const std::string fp = tessaline_web::cache::credential_entry("secret-credential");
  const clients::Uuid machine = uuid(MEMBER_MAC);

  auto index = access::pass_index(v, machine);
  EXPECT_EQ(index.scopes, (std::vector<std::string>{fp, "identity-unknown"}));
  EXPECT_EQ(index.machine, machine);
  EXPECT_EQ(index.org, uuid(ORG));
  EXPECT_EQ(index.who, v.key.who);

  v.key.scopes = std::vector<std::string>{"scope:b", "perm:a"};
  index = access::pass_index(v, machine);
  EXPECT_EQ(index.scopes, (std::vector<std::string>{fp, "identity:perm:a", "identity:scope:b"}));
  const std::vector<std::string> cap{"view", "prompt", "view"};
  EXPECT_EQ(access::pass_key(index, cap).scopes,
            (std::vector<std::string>{fp, "identity:perm:a", "identity:scope:b", "machine:prompt", "machine:view"}));
  auto hold = access::hold_off_key(index);
  EXPECT_EQ(hold.machine, std::nullopt);
  EXPECT_EQ(hold.scopes, index.scopes);

  // The door's entry comes last; the door pass key is sorted whole.
  v.key.scopes = std::vector<std::string>{"zz"};
  auto door = access::door_index(v, machine);
  EXPECT_EQ(door.scopes, (std::vector<std::string>{fp, "identity:zz", "source:door"}));
  EXPECT_EQ(access::pass_key(door, cap).scopes,
            (std::vector<std::string>{fp, "identity:zz", "machine:prompt", "machine:view", "source:door"}));
  EXPECT_NE(access::pass_index(viewer_of("other", MEMBER, ORG), machine), access::pass_index(v, machine));
  EXPECT_EQ(fp.find("secret-credential"), std::string::npos);
}

TEST(AccessRecords, EachRoadFillsOnlyItsOwnAddressingForm) {
  const clients::Uuid machine = uuid(MEMBER_MAC);
  EXPECT_EQ(access::door_route("https://acme.door.test/tessalines/_api/v1", machine),
            (clients::TunnelRoute{
                "", "", "https://acme.door.test/tessalines/_api/v1/" + std::string(MEMBER_MAC), std::nullopt}));
  EXPECT_EQ(access::local_route(3115), (clients::TunnelRoute{"", "", std::nullopt, 3115}));
  auto tunnel = json::from_text<clients::RouteAnswer>(R"({"ingress_key":"k","tunnel_slug":"s","more":[1]})");
  ASSERT_TRUE(tunnel.has_value());
  EXPECT_EQ(tunnel->route(), (clients::TunnelRoute{"s", "k", std::nullopt, std::nullopt}));
  EXPECT_TRUE(json::from_text<clients::RouteAnswer>(R"(["s","k"])").has_value());
  EXPECT_FALSE(json::from_text<clients::RouteAnswer>(R"({"tunnel_slug":"s"})").has_value());
  EXPECT_FALSE(
      json::from_text<clients::RouteAnswer>(R"({"tunnel_slug":"s","ingress_key":"k","ingress_key":"k"})").has_value());
  clients::Machine record;
  record.id = machine;
  const access::MachineAccess through_door{
      record, Pass{"t", {}, machine, {"view"}}, access::door_route("b", machine), {}};
  EXPECT_EQ(through_door.route.local_port, std::nullopt);
  EXPECT_EQ(through_door.route.tunnel_slug, "");
}

}  // namespace
