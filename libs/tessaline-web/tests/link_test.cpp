// The page link over loopback with the WebSocket client: admission, the
// welcome, reading messages, subscriptions fed by frames the test
// publishes, page context reports, the sign-in watch, the keep-alive and a
// page that stops reading.

#include <gtest/gtest.h>

#include <fstream>

#include "link_fixture.hpp"
#include "tessaline_web/cache/secret.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "test_support/channel_items.hpp"

namespace {

using namespace link_fixture;
using std::chrono::seconds;

// Throws on another kind of message, so a call whose result is dropped still serves as a check and
// stops the test. The reference points into the message: given a temporary from read(), it is gone
// at the end of the statement, which is why callers copy the value or use it at once.
template <class T>
const T& as(const lops::LinkDown& message) {
  const auto* value = std::get_if<T>(&message.data);
  if (value == nullptr) throw std::runtime_error("unexpected message: " + json::to_text(message));
  return *value;
}

// Ties the two routes together: the socket's welcome and the plain join have to derive one
// identity from the same secret and sign-in, or a page could not match its proof to its link.
TEST_F(LinkTest, WelcomeNamesTheSameIdentityAsTheJoin) {
  auto page = open();
  EXPECT_EQ(page.welcome.max_subscriptions, 64u);
  EXPECT_EQ(page.welcome.identity.size(), 32u);

  // Goes through the router in the process, so the fixture's layer still marks the viewer and the
  // mount just as it does for the socket.
  net::Request request("GET", "/tessalines/_hub/join");
  request.headers().add("authorization", std::string("Bearer ") + MEMBER_TOKEN);
  const auto joined = run(server_router_call(std::move(request)));
  EXPECT_EQ(joined.status(), 200);
  // The answer holds a proof bound to one sign-in and good for 300 seconds, so no cache may keep
  // it.
  EXPECT_EQ(joined.header("cache-control").value_or(""), "no-store");
  const auto answer = json::from_text<lops::HubJoin>(joined.body());
  ASSERT_TRUE(answer.has_value()) << joined.body();
  EXPECT_EQ(answer->identity, page.welcome.identity);
  EXPECT_EQ(answer->expires_in, 300u);
  // The check has to read the fixture's manual clock, since the proof was minted on it; the
  // system's time could lie outside the window.
  EXPECT_TRUE(link::check_proof(
      core->link_secret,
      {tessaline_web::cache::Secret::fingerprint(MEMBER_TOKEN), uuid(ORG), uuid(MEMBER)},
      answer->proof,
      static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(clock->wall_now().time_since_epoch()).count())));
  // Another person's link has another identity.
  auto other = open(COLLEAGUE_TOKEN);
  // The colleague differs in both credential and member, while secret and organisation stay the
  // same.
  EXPECT_NE(other.welcome.identity, page.welcome.identity);
}

// Admission is decided before the upgrade, so a refusal arrives as an ordinary HTTP status and
// body in place of an open socket.
TEST_F(LinkTest, AdmissionTable) {
  struct Case {
    const char* what;
    std::optional<std::string> origin;
    std::string credential;
    std::uint16_t status;
    std::string body_part;
  };
  // The viewer without a member comes with the right origin; otherwise the origin would refuse it
  // first and the row would prove nothing about the viewer.
  const std::vector<Case> cases = {
      {"no Origin", std::nullopt, MEMBER_TOKEN, 403, R"("code":"link_origin_refused")"},
      {"another origin", "http://elsewhere.example", MEMBER_TOKEN, 403, "Live chats can only connect"},
      {"another port", "http://127.0.0.1:1", MEMBER_TOKEN, 403, "link_origin_refused"},
      {"a viewer without a member", origin(), "no-member", 403, "Refused: this machine did not accept your access."},
  };
  for (const auto& c : cases) {
    auto ws = connect(c.origin, c.credential);
    // Stops here on an unexpected success, as error() may not be read from a result that holds a
    // value.
    ASSERT_FALSE(ws.has_value()) << c.what;
    EXPECT_EQ(ws.error().status, c.status) << c.what;
    EXPECT_NE(ws.error().body.find(c.body_part), std::string::npos) << c.what << ": " << ws.error().body;
  }
  // The refused attempts with the member's credential left no slot taken.
  EXPECT_EQ(links_held(), 0u);
}

TEST_F(LinkTest, NinthLinkOfOnePersonIsRefusedUntilOneEnds) {
  std::vector<Page> pages;
  // The vector keeps the clients alive; a page dropped here would end its link and free the slot
  // the ninth attempt must find taken.
  for (int i = 0; i < 8; ++i) pages.push_back(open());
  auto ninth = connect(origin());
  ASSERT_FALSE(ninth.has_value());
  EXPECT_EQ(ninth.error().status, 429);
  EXPECT_NE(ninth.error().body.find(R"("code":"link_limit")"), std::string::npos);
  EXPECT_NE(ninth.error().body.find("8 open hub connections for this person"), std::string::npos);
  // Other people are not counted.
  auto colleague = open(COLLEAGUE_TOKEN);
  // The link was opened with the colleague's token, yet links_held builds its key with the
  // member's token. That it finds 1 shows that slots are counted by person and not by credential.
  EXPECT_EQ(links_held(COLLEAGUE), 1u);

  run(pages.back().ws.close());
  pages.pop_back();
  // The server gives the slot back in its own time after the close. Opening the next page before
  // the count is down to 7 could still meet the limit.
  EXPECT_TRUE(eventually([&] { return links_held() == 7; }));
  pages.push_back(open());
  EXPECT_EQ(links_held(), 8u);
}

// The request passes the origin and viewer checks and fails at the upgrade, the point where a slot
// could already be held.
TEST_F(LinkTest, ARequestThatIsNotAnUpgradeGivesItsSlotBack) {
  net::Request request("GET", "/tessalines/_hub");
  request.headers().add("origin", origin());
  // No client fills in Host on this path, and without it the origin judgement would refuse the
  // request with 403 before the upgrade is looked at.
  request.headers().add("host", "127.0.0.1:" + std::to_string(port));
  request.headers().add("authorization", std::string("Bearer ") + MEMBER_TOKEN);
  const auto answer = run(server_router_call(std::move(request)));
  EXPECT_EQ(answer.status(), 426);
  EXPECT_EQ(links_held(), 0u);
}

TEST_F(LinkTest, MessagesThatCannotBeReadKeepTheLinkOpen) {
  auto page = open();
  // Built with the same writer and the same constants as the contract's, so the comparison covers
  // the exact text without repeating the wording here.
  const std::string invalid = json::to_text(lops::LinkDown{
      lops::down::Error{std::string(lops::LINK_MESSAGE_INVALID.code), std::string(lops::LINK_MESSAGE_INVALID.human)}});
  struct Case {
    const char* what;
    std::string text;
    bool binary;
    std::string answer;
  };
  // All rows use one page, in order. Unsubscribing a name that is not open is still answered,
  // which makes it a handy probe: the last row shows that the bad messages before it did not end
  // the link. The binary row holds valid JSON, so its kind alone makes it unreadable.
  const std::vector<Case> cases = {
      {"a message and white space", unsubscribe("s1") + "\n  \t\r", false, R"({"type":"unsubscribed","sub":"s1"})"},
      {"a message and a letter", unsubscribe("s1") + "x", false, invalid},
      {"not JSON", "hello", false, invalid},
      {"an unknown type", R"({"type":"launch"})", false, invalid},
      {"a binary message", unsubscribe("s1"), true, invalid},
      {"still open", unsubscribe("s2"), false, R"({"type":"unsubscribed","sub":"s2"})"},
  };
  for (const auto& c : cases) {
    send(page.ws, c.text, c.binary);
    EXPECT_EQ(read_text(page.ws), c.answer) << c.what;
  }
}

TEST_F(LinkTest, AMessageOfTheLimitIsReadAndOneByteMoreEndsTheLink) {
  auto page = open();
  std::string exact = unsubscribe("big");
  // White space after a message is allowed, so spaces bring it to exactly 65536 bytes without
  // changing what it says.
  exact.append(65536 - exact.size(), ' ');
  send(page.ws, exact);
  EXPECT_EQ(read_text(page.ws), R"({"type":"unsubscribed","sub":"big"})");

  send(page.ws, exact + " ");
  // The longer message gets no error answer, unlike one that cannot be parsed: the read itself
  // fails because the link is over.
  auto after = run(page.ws.read());
  EXPECT_FALSE(after.has_value());
  EXPECT_TRUE(eventually([&] { return links_held() == 0; }));
}

TEST_F(LinkTest, SubscriptionFollowsAChatUntilItEnds) {
  auto page = open();
  send(page.ws, subscribe("chat-1", MEMBER_MAC, "general"));
  EXPECT_EQ(
      read_text(page.ws),
      std::string(R"({"type":"subscribed","sub":"chat-1","machine":")") + MEMBER_MAC + R"(","channel":"general"})");
  // publish tells how many watches it reached, so the watch has to be counted before the first
  // frame goes out; without one the expected 1 would be 0.
  EXPECT_TRUE(eventually([&] { return items->watching(MEMBER_MAC, "general") == 1; }));
  EXPECT_EQ(publish(MEMBER_MAC, "general", notice("first")), 1u);
  EXPECT_EQ(publish(MEMBER_MAC, "general", notice("second")), 1u);
  // Frames come out in the order they were published, under the name the page chose.
  for (const char* code : {"first", "second"}) {
    const auto frame = as<lops::down::Frame>(read(page.ws));
    EXPECT_EQ(frame.sub, "chat-1");
    EXPECT_EQ(std::get<HubFrame::Notice>(frame.frame.data).code, code);
  }
  items->end(MEMBER_MAC, "general");
  EXPECT_EQ(read_text(page.ws),
            std::string(R"({"type":"ended","sub":"chat-1","machine":")") + MEMBER_MAC + R"(","channel":"general"})");
  // The entry left before `ended`: the same name is free at once.
  send(page.ws, subscribe("chat-1", MEMBER_MAC, "general"));
  // as() throws if the answer is a refusal, so a name still held would fail here with sub_in_use.
  EXPECT_NO_THROW(as<lops::down::Subscribed>(read(page.ws)));
}

TEST_F(LinkTest, SubscribeRefusalsTable) {
  auto page = open();
  // Occupies a name for the row about a name in use, and is checked again after the table to see
  // that the refusals left it alone.
  send(page.ws, subscribe("taken", MEMBER_MAC, "busy"));
  as<lops::down::Subscribed>(read(page.ws));

  // Minted for second 1000, so it ran out at 1300, far behind the fixture's clock. The sign-in is
  // the right one, which leaves the expiry as the reason.
  const std::string expired = [&] {
    link::ProofSubject who{tessaline_web::cache::Secret::fingerprint(MEMBER_TOKEN), uuid(ORG), uuid(MEMBER)};
    return link::mint_proof(core->link_secret, who, 1000);
  }();
  struct Case {
    const char* what;
    std::string text;
    std::string code;  // of `refused`, or of `error` when `error`
    bool error;
  };
  // A name that breaks the rules is answered with `error`, the other failures with `refused`. The
  // refused rows share the name "s" with one exception, so they also show that a refusal leaves no
  // entry behind: if one did, the next row would get sub_in_use instead of its own code.
  const std::vector<Case> cases = {
      {"a 65-byte name", subscribe(std::string(65, 'a'), MEMBER_MAC, "c"), "sub_invalid", true},
      {"an empty name", subscribe("", MEMBER_MAC, "c"), "sub_invalid", true},
      {"a name with a point", subscribe("a.b", MEMBER_MAC, "c"), "sub_invalid", true},
      {"a name with a space", subscribe("a b", MEMBER_MAC, "c"), "sub_invalid", true},
      {"an expired proof", subscribe("s", MEMBER_MAC, "c", expired), "proof_mismatch", false},
      {"another sign-in's proof",
       subscribe("s", MEMBER_MAC, "c", proof(COLLEAGUE_TOKEN, COLLEAGUE)),
       "proof_mismatch",
       false},
      {"a name in use", subscribe("taken", MEMBER_MAC, "c"), "sub_in_use", false},
      {"a machine that is not a UUID", subscribe("s", "mac-1", "c"), "not_found", false},
      {"a channel of 201 bytes", subscribe("s", MEMBER_MAC, std::string(201, 'c')), "not_found", false},
      {"a channel of spaces", subscribe("s", MEMBER_MAC, "   "), "not_found", false},
      {"a channel with a slash", subscribe("s", MEMBER_MAC, "a/b"), "not_found", false},
      {"a channel with a backslash", subscribe("s", MEMBER_MAC, "a\\b"), "not_found", false},
      {"a machine that cannot serve it", subscribe("s", MEMBER_MAC, "refuse-1"), "machine_offline", false},
  };
  for (const auto& c : cases) {
    send(page.ws, c.text);
    const auto answer = read(page.ws);
    if (c.error) {
      EXPECT_EQ(as<lops::down::Error>(answer).code, c.code) << c.what;
    } else {
      EXPECT_EQ(as<lops::down::Refused>(answer).code, c.code) << c.what;
    }
  }
  // The subscription in use still runs; a channel with a leading space is
  // taken as sent.
  EXPECT_EQ(publish(MEMBER_MAC, "busy", notice("still")), 1u);
  // The frame is the very next message, so the table left no second answer waiting.
  EXPECT_EQ(as<lops::down::Frame>(read(page.ws)).sub, "taken");
  send(page.ws, subscribe("spaced", MEMBER_MAC, " lead"));
  EXPECT_EQ(as<lops::down::Subscribed>(read(page.ws)).channel, " lead");
  // Unsubscribing a name that is not open is answered all the same.
  send(page.ws, unsubscribe("never"));
  EXPECT_EQ(as<lops::down::Unsubscribed>(read(page.ws)).sub, "never");
}

TEST_F(LinkTest, SixtyFourSubscriptionsAtMost) {
  auto page = open();
  // Reading each answer before the next request makes sure all of s0 to s63 are open when the
  // 65th, s64, is tried.
  for (int i = 0; i < 64; ++i) {
    send(page.ws, subscribe("s" + std::to_string(i), MEMBER_MAC, "c" + std::to_string(i)));
    as<lops::down::Subscribed>(read(page.ws));
  }
  send(page.ws, subscribe("s64", MEMBER_MAC, "c64"));
  const auto refused = as<lops::down::Refused>(read(page.ws));
  EXPECT_EQ(refused.code, "too_many_subscriptions");
  EXPECT_EQ(refused.human, "Too many chats are open in this browser (at most 64). Close some and try again.");
  send(page.ws, unsubscribe("s3"));
  as<lops::down::Unsubscribed>(read(page.ws));
  // Waits until the chat's stream is let go as well, so the retry below meets a link with 63
  // subscriptions and nothing still winding down.
  EXPECT_TRUE(eventually([&] { return items->watching(MEMBER_MAC, "c3") == 0; }));
  send(page.ws, subscribe("s64", MEMBER_MAC, "c64"));
  as<lops::down::Subscribed>(read(page.ws));
}

TEST_F(LinkTest, ClosingTheLinkStopsEverySubscription) {
  auto page = open();
  for (const char* channel : {"a", "b"}) {
    send(page.ws, subscribe(std::string("sub-") + channel, MEMBER_MAC, channel));
    as<lops::down::Subscribed>(read(page.ws));
  }
  run(page.ws.close());
  // The three conditions come true at their own pace after the close, so they are awaited
  // together. A watch left behind would keep its count at 1.
  EXPECT_TRUE(eventually([&] {
    return links_held() == 0 && items->watching(MEMBER_MAC, "a") == 0 && items->watching(MEMBER_MAC, "b") == 0;
  }));
}

TEST_F(LinkTest, PageContextTable) {
  auto page = open();
  // A context report is taken for a chat this link follows, so "general" has to be open before the
  // table; the row for "other" shows the refusal.
  send(page.ws, subscribe("chat", MEMBER_MAC, "general"));
  as<lops::down::Subscribed>(read(page.ws));
  // Revisions are bounded against the wall clock in milliseconds. The manual clock stands still
  // during the table, so a value taken once stays exact: 86'400'001 is one day and one
  // millisecond.
  const std::uint64_t now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock->wall_now().time_since_epoch()).count());
  // Builds a context whose JSON has exactly the given size, for instance 77 letters for 100. The
  // size must be at least 23, or the subtraction wraps round.
  auto context = [](std::size_t bytes) {
    // {"app":"","address":"…"} is 23 bytes around the address.
    return lops::PageContext{"", std::string(bytes - 23, 'x'), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  };
  // Fills in a fresh proof of the member unless the row brings its own.
  auto report = [&](std::string tab,
                    std::uint64_t revision,
                    bool focused,
                    std::string channel,
                    lops::PageContext ctx,
                    std::optional<std::string> with_proof = std::nullopt) {
    return json::to_text(lops::LinkUp{lops::up::PageContext{with_proof.value_or(proof()),
                                                            std::move(tab),
                                                            revision,
                                                            focused,
                                                            MEMBER_MAC,
                                                            std::move(channel),
                                                            std::move(ctx)}});
  };
  using Status = lops::PageContextStatus;
  struct Case {
    const char* what;
    std::string text;
    Status status;
    std::optional<std::string> code;
  };
  // The order matters, as rows build on what earlier ones stored. Revision 10 from tab-1 also
  // supersedes 10 from tab-2, so revisions are compared across tabs. The unfocused and the
  // unfollowed reports at 11 do not move it, which is why the 64-byte tab can still store 11. The
  // report at 21 is refused for its size but its revision counts, and the one at 22 with a foreign
  // proof leaves no trace.
  const std::vector<Case> cases = {
      {"stored", report("tab-1", 10, true, "general", context(100)), Status::stored, std::nullopt},
      {"the same revision", report("tab-2", 10, true, "general", context(100)), Status::superseded, std::nullopt},
      {"a lower revision", report("tab-1", 9, true, "general", context(100)), Status::superseded, std::nullopt},
      {"not focused", report("tab-1", 11, false, "general", context(100)), Status::unfocused, std::nullopt},
      {"a chat not followed", report("tab-1", 11, true, "other", context(100)), Status::refused, "not_found"},
      {"a tab of 64", report(std::string(64, 't'), 11, true, "general", context(100)), Status::stored, std::nullopt},
      {"a tab of 65", report(std::string(65, 't'), 12, true, "general", context(100)), Status::refused, "tab_invalid"},
      {"an empty tab", report("", 12, true, "general", context(100)), Status::refused, "tab_invalid"},
      {"a tab with a point", report("a.b", 12, true, "general", context(100)), Status::refused, "tab_invalid"},
      {"a revision a day and a bit ahead",
       report("tab-1", now_ms + 86'400'001, true, "general", context(100)),
       Status::refused,
       "revision_invalid"},
      {"a context of exactly 16384 bytes",
       report("tab-1", 20, true, "general", context(16384)),
       Status::stored,
       std::nullopt},
      {"a context of 16385 bytes", report("tab-1", 21, true, "general", context(16385)), Status::refused, "too_large"},
      {"another sign-in's proof",
       report("tab-1", 22, true, "general", context(100), proof(COLLEAGUE_TOKEN, COLLEAGUE)),
       Status::refused,
       "proof_mismatch"},
  };
  for (const auto& c : cases) {
    send(page.ws, c.text);
    const auto answer = as<lops::down::PageContextAnswer>(read(page.ws));
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.code, c.code) << c.what;
    // A refusal carries a text for people along with its code; the other outcomes have neither.
    EXPECT_EQ(answer.code.has_value(), answer.human.has_value()) << c.what;
  }
  // The too-large report left the tab and revision with no page.
  const auto kept = core->page_contexts->latest({"general", uuid(ORG), uuid(MEMBER), uuid(MEMBER_MAC)});
  // Stops here if nothing is kept, since the lines below look into the value.
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->revision, 21u);
  EXPECT_FALSE(kept->context.has_value());
}

// --- Time: the sign-in watch and the keep-alive on the manual clock ---

class LinkClockTest : public LinkTest {
 protected:
  // Advances to `at` once a sleeper waits for it and no send is under way:
  // a send that started before the move would see its 10 s pass.
  void reach(runtime::Clock::Instant at, std::size_t sleepers = 1) {
    // The number of sleepers matters where two timers fall together: at a full minute the
    // keep-alive and the sign-in check are both due, and moving on with one of them not yet asleep
    // would put that timer late. A failed assertion leaves this helper, not the test that called
    // it.
    ASSERT_TRUE(clock->wait_for_sleeper_at(at, sleepers));
    // A send sets its limit from the moment it starts, so a sleeper at now plus SEND_LIMIT means
    // that one started at the present time is still going.
    ASSERT_TRUE(eventually([&] { return clock->sleepers_at(clock->now() + link::SEND_LIMIT) == 0; }));
    clock->advance(at - clock->now());
  }
};

// A definite sign-out ends the link at that check, whereas unconfirmed checks are borne for a
// while: four minutes with a confirmation at the end keep the link, five minutes without one close
// it.
TEST_F(LinkClockTest, SignInWatchTable) {
  using S = link::SignIn;
  struct Case {
    const char* what;
    std::vector<S> answers;  // one check a minute
    std::optional<std::string> closed;
  };
  const std::vector<Case> cases = {
      {"a sign-in that stays valid", {S::confirmed, S::confirmed, S::confirmed}, std::nullopt},
      {"signed out at the second check", {S::confirmed, S::signed_out}, "signed_out"},
      {"unconfirmed three times, then confirmed",
       {S::unconfirmed, S::unconfirmed, S::unconfirmed, S::confirmed},
       std::nullopt},
      {"unconfirmed for five minutes",
       {S::unconfirmed, S::unconfirmed, S::unconfirmed, S::unconfirmed, S::unconfirmed},
       "sign_in_unconfirmed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The check runs on the executor and takes from this queue under the same lock. The script
      // has to be in place before the link opens and its watch begins.
      std::lock_guard lock(checks.mutex);
      checks.answers.assign(c.answers.begin(), c.answers.end());
    }
    auto page = open();
    send(page.ws, subscribe("chat", MEMBER_MAC, "watched"));
    as<lops::down::Subscribed>(read(page.ws));
    // The clock does not move between opening the link and this line, so the link's timers count
    // from this moment. It runs on from row to row, so the start is taken anew.
    const auto start = clock->now();
    // The count is not reset between rows, so later ones compare against where they began.
    const std::size_t asked_before = checks.asked_count();
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      const auto at = start + std::chrono::minutes(i + 1);
      // The watch's next check; the keep-alive ticks every 20 s beside it.
      for (auto tick = clock->now() + link::PING_PERIOD; tick < at; tick += link::PING_PERIOD) {
        send(page.ws, unsubscribe("keep"));  // the page is heard
        as<lops::down::Unsubscribed>(read(page.ws));
        reach(tick);
      }
      // Without this exchange the silence limit could end the link and hide what the sign-in watch
      // decides.
      send(page.ws, unsubscribe("keep"));
      as<lops::down::Unsubscribed>(read(page.ws));
      reach(at, 2);
      // The check has to have asked before time moves again, or its own limit would start from a
      // later moment.
      EXPECT_TRUE(eventually([&] { return checks.asked_count() == asked_before + i + 1; }));
    }
    if (c.closed) {
      const auto closed = as<lops::down::Closed>(read(page.ws));
      EXPECT_EQ(closed.code, *c.closed);
      // The page has to read on to the end of the socket; that is when the close code and reason
      // become known.
      auto after = run(page.ws.read());
      EXPECT_FALSE(after.has_value());
      ASSERT_TRUE(page.ws.closed_with().has_value());
      // Codes from 4000 to 4999 are left to applications by the WebSocket standard. The reason
      // repeats the code of the `closed` message, so a page that missed the message can still
      // learn it.
      EXPECT_EQ(page.ws.closed_with()->first, 4401);
      EXPECT_EQ(page.ws.closed_with()->second, *c.closed);
      EXPECT_TRUE(eventually([&] { return links_held() == 0; }));
      EXPECT_TRUE(eventually([&] { return items->watching(MEMBER_MAC, "watched") == 0; }));
    } else {
      // An answer proves that the link outlived its checks. The page is then closed and its slot
      // awaited, so the next row starts with none held.
      send(page.ws, unsubscribe("after"));
      EXPECT_EQ(as<lops::down::Unsubscribed>(read(page.ws)).sub, "after");
      run(page.ws.close());
      EXPECT_TRUE(eventually([&] { return links_held() == 0; }));
    }
  }
}

TEST_F(LinkClockTest, ACheckThatNeverAnswersIsUnconfirmedOnceItsLimitPasses) {
  // Set before the page opens, so the link's watch works with the short grace from its start.
  core->watch_grace_ms = 12'000;  // shorter than 15 s: the grace is one check's limit
  {
    std::lock_guard lock(checks.mutex);
    // The scripted check now sleeps 24 hours on the manual clock, so nothing but the limit can end
    // the wait within this test.
    checks.hang = true;
  }
  auto page = open();
  const auto start = clock->now();
  // The page keeps talking through the first minute, so the keep-alive has no ground to end the
  // link before the check is due.
  send(page.ws, unsubscribe("keep"));
  as<lops::down::Unsubscribed>(read(page.ws));
  reach(start + link::PING_PERIOD);
  send(page.ws, unsubscribe("keep"));
  as<lops::down::Unsubscribed>(read(page.ws));
  reach(start + 2 * link::PING_PERIOD);
  send(page.ws, unsubscribe("keep"));
  as<lops::down::Unsubscribed>(read(page.ws));
  reach(start + std::chrono::minutes(1), 2);
  // The check waits; its limit is the grace (12 s), so at 72 s it is late.
  // (The keep-alive's next tick is listed once its ping at 60 s is sent.)
  ASSERT_TRUE(clock->wait_for_sleeper_at(start + 4 * link::PING_PERIOD));
  // At 72 seconds the next keep-alive tick, at 80, is still ahead, and the code read below names
  // the sign-in as the cause.
  reach(start + std::chrono::seconds(72));
  EXPECT_EQ(as<lops::down::Closed>(read(page.ws)).code, "sign_in_unconfirmed");
}

// Counts from the opening of the link: two silent periods are borne, and the third ends it at 60
// seconds. The sign-in check due at the same moment is confirmed, as no answers are scripted.
TEST_F(LinkClockTest, APageThatSaysNothingLosesItsLinkAfterThreePingPeriods) {
  auto page = open();
  const auto start = clock->now();
  // Nothing is read or sent: no pong comes back.
  reach(start + link::PING_PERIOD);
  reach(start + 2 * link::PING_PERIOD);
  EXPECT_EQ(links_held(), 1u);
  reach(start + 3 * link::PING_PERIOD, 2);  // the third tick and the first sign-in check
  EXPECT_TRUE(eventually([&] { return links_held() == 0; }));
}

TEST_F(LinkClockTest, APageThatFallsSilentLosesItsLinkAfterThreeSilentPeriods) {
  auto page = open();
  const auto start = clock->now();
  // The page is heard in the first period, then never again: it neither
  // reads (so no pong is sent) nor writes.
  send(page.ws, unsubscribe("last-word"));
  as<lops::down::Unsubscribed>(read(page.ws));  // read before any ping is sent
  reach(start + link::PING_PERIOD);             // heard: the count starts again
  reach(start + 2 * link::PING_PERIOD);
  reach(start + 3 * link::PING_PERIOD, 2);  // with the first sign-in check
  // At 60 seconds the page of the test before had lost its link. This one was heard in its first
  // period, so it has two silent periods behind it and a third to go.
  EXPECT_EQ(links_held(), 1u);
  reach(start + 4 * link::PING_PERIOD);  // the third silent period ends
  EXPECT_TRUE(eventually([&] { return links_held() == 0; }));
}

TEST_F(LinkClockTest, APageThatStopsReadingLosesItsLinkNotTheHostsMemory) {
  // Opened with connect() because open() has no way to ask for a small receive buffer. The 4096
  // bytes keep the page's side of the socket from swallowing much of the flood.
  auto made = connect(origin(), MEMBER_TOKEN, 4096);
  ASSERT_TRUE(made.has_value());
  auto& ws = *made;
  as<lops::down::Welcome>(read(ws));
  send(ws, subscribe("flood", MEMBER_MAC, "flood"));
  as<lops::down::Subscribed>(read(ws));
  // From here the page reads nothing. Frames of 32 KiB each are published
  // until the link's queue and the sockets' buffers are full and the
  // publisher waits.
  auto fed = std::make_shared<std::atomic<std::size_t>>(0);
  constexpr std::size_t OFFERED = 4000;  // 125 MiB: far beyond any socket buffer
  auto feeding =
      start([](std::shared_ptr<test_support::ChannelItems> items, std::shared_ptr<std::atomic<std::size_t>> fed)
                -> asio::awaitable<void> {
        for (std::size_t i = 0; i < OFFERED; ++i) {
          HubFrame frame{HubFrame::Notice{std::string(32 * 1024, 'n'), "bulk"}};
          // Waiting here is what holds the publisher back when the link's side is full. Once the
          // link and its watch are gone, publish reaches nobody, gives 0 and the loop ends before
          // all frames are offered.
          if (co_await items->publish(MEMBER_MAC, "flood", std::move(frame)) == 0) co_return;
          fed->fetch_add(1);
        }
      }(items, fed));
  // Each send must end within 10 s: step the clock on until a send has
  // waited that long and the link ends.
  const auto begun = clock->now();
  // The bound keeps a link that does not end from turning into an endless test; 100 steps are 1000
  // seconds on the manual clock.
  for (int step = 0; step < 100 && links_held() != 0; ++step) {
    const auto deadline = clock->now() + link::SEND_LIMIT;
    // A send under way (its limit) or a keep-alive tick comes next.
    ASSERT_TRUE(eventually([&] {
      // The last condition finds the next keep-alive tick by whole division: 30 seconds after the
      // beginning, 30 / 20 is 1, and one more gives the tick at 40.
      return links_held() == 0 || clock->sleepers_at(deadline) > 0 ||
             clock->sleepers_at(begun + link::PING_PERIOD * ((clock->now() - begun) / link::PING_PERIOD + 1)) > 0;
    }));
    // The link may have ended during the wait, and then no sleeper is left to move the clock for.
    if (links_held() == 0) break;
    // A step is half a ping period, so moving on does not jump over a keep-alive tick.
    clock->advance(link::SEND_LIMIT);
  }
  EXPECT_TRUE(eventually([&] { return links_held() == 0; }));
  // Waits for the publisher, so that the count read below is final.
  test_support::take(feeding);
  // The publisher was held back: what the host took is bounded by the queue
  // and the buffers, not by what was offered.
  EXPECT_LT(fed->load(), OFFERED);
  // At most: the link's queue, the chat's item channel, a frame in the hands
  // of the writer, the subscription task and the publisher, and what the
  // kernel's send buffer (at most the largest of tcp_wmem) and the page's
  // small receive buffer hold.
  std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
  // The file gives the least, the initial and the largest send buffer in bytes. Where it cannot be
  // read, the looser bound above is the one that counts.
  std::size_t low = 0, initial = 0, largest = 0;
  if (wmem >> low >> initial >> largest) {
    const std::size_t frame = 32 * 1024;
    // Rounds the bytes up to whole frames. With a largest buffer of 4 MiB that is 4194304 + 65536
    // = 4259840 bytes, exactly 130 frames of 32 KiB, to which the two queues and the three frames
    // in hand are added.
    const std::size_t held =
        link::QUEUE_ROOM + test_support::ChannelItems::WATCH_ROOM + 3 + (largest + 64 * 1024 + frame - 1) / frame;
    EXPECT_LE(fed->load(), held);
  }
  EXPECT_TRUE(eventually([&] { return items->watching(MEMBER_MAC, "flood") == 0; }));
}

}  // namespace

namespace {

// The sign-in watch's check against the fake platform.
TEST_F(HostTest, LinkSignInCheckTable) {
  using link_fixture::link::SignIn;
  namespace link = tessaline_web::link;
  // Makes the subject the link remembers from its opening. Its member can be set apart from the
  // viewer's, which is how a sign-in that changed hands is played.
  auto subject_of = [](std::string credential, std::string_view member) {
    return link::ProofSubject{tessaline_web::cache::Secret::fingerprint(credential), uuid(ORG), uuid(member)};
  };
  struct Case {
    const char* what;
    std::string credential;
    std::string_view subject_member;
    std::optional<test_support::PlatformAnswer> answer;
    bool with_state;
    SignIn outcome;
    // The platform never answers: the check ends at the client's limit.
    bool silent = false;
  };
  // A 401 is the platform's own refusal and signs the page out, while a 500, silence or a call
  // that cannot be made leaves the sign-in unconfirmed, which the watch bears for a time. In the
  // second row the credential still works but names a member other than the subject's, so it
  // counts as signed out too.
  const std::vector<Case> cases = {
      {"the same sign-in", MEMBER_TOKEN, MEMBER, std::nullopt, true, SignIn::confirmed},
      {"the sign-in now names another member", MEMBER_TOKEN, COLLEAGUE, std::nullopt, true, SignIn::signed_out},
      {"a credential the platform refuses",
       "tok-gone",
       MEMBER,
       PlatformAnswer::json(401, R"({"error":"invalid token"})"),
       true,
       SignIn::signed_out},
      {"the platform failing (not a refusal)",
       MEMBER_TOKEN,
       MEMBER,
       PlatformAnswer::json(500, "{}"),
       true,
       SignIn::unconfirmed},
      {"the platform silent", MEMBER_TOKEN, MEMBER, PlatformAnswer::no_answer(), true, SignIn::unconfirmed, true},
      {"a credential that cannot be a header",
       std::string("tok\x01x"),
       MEMBER,
       std::nullopt,
       true,
       SignIn::unconfirmed},
      {"no check state (the replay router)", MEMBER_TOKEN, MEMBER, std::nullopt, false, SignIn::unconfirmed},
  };
  for (const auto& c : cases) {
    // Queued just before the row's check, so that this check is the one to meet it. Rows without
    // an answer leave the fake platform to reply by itself.
    if (c.answer) fake.push(PlatformCall::auth_validate, *c.answer);
    const auto check = link::platform_check(c.with_state ? state : nullptr);
    // The viewer stays the same member in all rows; what varies is the credential and the subject
    // it is compared with.
    auto viewer = viewer_of(c.credential, MEMBER, ORG);
    const auto subject = subject_of(c.credential, c.subject_member);
    // The silent row ends when the client's time limit does, so it takes the helper that goes past
    // that limit in place of a plain run.
    const auto outcome = c.silent ? run_past_limit(check(viewer, subject)) : run(check(viewer, subject));
    EXPECT_EQ(outcome, c.outcome) << c.what;
  }
}

}  // namespace
