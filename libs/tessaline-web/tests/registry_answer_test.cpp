// How every registry answer is read: the failure vocabulary and its
// answers, the wait of a 429, statuses, bodies within the byte limit, and
// requests that get no status at all. Over loopback against the fake
// platform, with the answers scripted.

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "net/response.hpp"
#include "registry_fixture.hpp"
#include "tessaline_web/clients/failure.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/registry.hpp"
#include "platform_words/words.hpp"

namespace {

using namespace fixture;
using clients::Answered;
using clients::Busy;
using clients::Machine;

// Config is absent from this table because its answer carries a field name and is JSON; the next
// test covers it. The kinds here share plain text, no-store and a body ending in a line feed. Some
// sentences are joined at compile time from TESSALINE_WORD_ macros, so the expected text follows
// those words when they change.
TEST(FailureTest, EachKindAnswersItsStatusAndSentenceWithoutCaching) {
  struct Case {
    Failure::Kind kind;
    std::uint16_t status;
    std::string name;
    std::string body;
  };
  // Kinds may share a status: 403 stands for Refused and Private, 502 for Unavailable and
  // TooLarge, 503 for Offline and OfflineExpired. A caller that sees only the status can't tell
  // these apart; the sentence does.
  const std::vector<Case> cases = {
      {Failure::NotFound,
       404,
       "NotFound",
       "Machine not found. Check the address or choose a machine you can access.\n"},
      {Failure::Offline,
       503,
       "Offline",
       "Offline: this machine isn't reachable. It may be asleep or restarting. Try again.\n"},
      {Failure::Slow, 504, "Slow", "Slow: this machine took too long to answer. Try again.\n"},
      {Failure::Refused,
       403,
       "Refused",
       "Refused: this machine did not accept your access. Check your access and try again.\n"},
      {Failure::Unavailable, 502, "Unavailable", "The service could not answer. Try again shortly.\n"},
      {Failure::TooLarge, 502, "TooLarge", "The machine's answer is too large. Try a smaller request.\n"},
      {Failure::Private,
       403,
       "Private",
       "This is another member's private machine. Ask its owner to share it with you.\n"},
      {Failure::NotReachable,
       501,
       "NotReachable",
       "This machine cannot be opened from " TESSALINE_WORD_DESKTOP_APP
       " yet. Open it in your browser at your organisation's Morvane "
       "address.\n"},
      {Failure::OfflineExpired,
       503,
       "OfflineExpired",
       "Morvane can't be reached from " TESSALINE_WORD_THIS_COMPUTER ". A machine on " TESSALINE_WORD_THIS_COMPUTER
       " stays open offline for up to 10 minutes after "
       "you last opened it online, and that time has run out. Check " TESSALINE_WORD_THIS_COMPUTER
       "'s connection and try again. "
       "(offline_pass_expired: no machine pass is held that is still valid)\n"},
  };
  for (const Case& c : cases) {
    // The EXPECT checks don't stop the loop, so one run can report several broken kinds; the trace
    // puts the kind's name beside each failed check.
    SCOPED_TRACE(c.name);
    const Failure failure(c.kind);
    EXPECT_EQ(failure.debug(), c.name);
    const net::Response answer = failure.response();
    EXPECT_EQ(answer.status(), c.status);
    EXPECT_EQ(answer.header("cache-control"), "no-store");
    EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body(), c.body);
  }
}

// The field name appears in the agent line only. The human line stays general, so a person isn't
// shown which connection field was wrong.
TEST(FailureTest, ConfigIsTheContractErrorNamingTheField) {
  const Failure failure = Failure::config("machine base address");
  const net::Response answer = failure.response();
  EXPECT_EQ(answer.status(), 500);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  EXPECT_EQ(
      answer.body(),
      R"({"code":"config","lines":{"human":"The machine could not accept this request. Check your access and )"
      R"(try again.","agent":"config; cause: invalid machine base address; fix: correct that connection field"}})");
  EXPECT_EQ(Failure::config("connection label").debug(), R"(Config("connection label"))");
  // The field is written as an escaped literal: it cannot break a line.
  EXPECT_EQ(Failure::config("a \"b\"\nc").debug(), R"(Config("a \"b\"\nc"))");
}

// Spaces and tabs around the value are dropped, one leading plus is allowed, and the rest must be
// digits. A number is then held to 1 through 300, so "0" gives 1 and "86400" gives 300. Text that
// isn't such a number, a date included, gives 20.
TEST(RetryAfterTest, ReadsWholeSecondsBetweenOneAndThreeHundred) {
  struct Case {
    // No value stands for a missing header, which is a different input from an empty one, though
    // both end in 20 seconds.
    std::optional<std::string> value;
    int seconds;
  };
  // The two twenty-digit rows mark the edge of the parser: 18446744073709551615 is the largest
  // unsigned 64-bit value, so it still parses and is cut to 300, while one more overflows, counts
  // as unreadable and gives 20.
  const std::vector<Case> cases = {
      {"0", 1},
      {"120", 120},
      {" 15 ", 15},
      {"\t9\t", 9},
      {"+7", 7},
      {"300", 300},
      {"301", 300},
      {"86400", 300},
      {"18446744073709551615", 300},
      {"18446744073709551616", 20},  // past 64 bits
      {"-5", 20},
      {"-", 20},
      {"+", 20},
      {"++7", 20},
      {"", 20},
      {"   ", 20},
      {"1.5", 20},
      {"abc", 20},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 20},
      {std::string("9\x01", 2), 20},
      {"9\xc3\xa9", 20},
      {std::nullopt, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(absent)"));
    EXPECT_EQ(clients::retry_after_value(c.value), std::chrono::seconds(c.seconds));
  }
}

class RegistryAnswerTest : public RegistryTest {
 protected:
  // One machine read with the given answer scripted.
  Answered<Machine> read_with(PlatformAnswer answer) {
    // The answer has to be queued before the request runs, since the fake platform takes the
    // script from there. One push serves one read, which lets the table tests call this in a loop.
    fake.push(PlatformCall::machine_get, std::move(answer));
    return run(registry().read<Machine>(member(), std::string("/v1/tessaline-instances/") + MEMBER_MAC));
  }

  // The smallest text that reads as a Machine: the two ids and nothing else. Error statuses are
  // given it too, to show that a good body doesn't rescue a bad status.
  static std::string record_text() {
    return std::string(R"({"id":")") + MEMBER_MAC + R"(","org_id":")" + ORG + R"("})";
  }
};

// Flattens the three outcomes into one string so that a table can hold them: "record", the
// failure's debug name, or the wait, as in "Busy(20)". Busy is tested last by elimination;
// std::get would throw if the variant held anything else.
std::string describe(const Answered<Machine>& a) {
  if (std::holds_alternative<Machine>(a)) return "record";
  if (const auto* f = std::get_if<Failure>(&a)) return f->debug();
  return "Busy(" + std::to_string(std::get<Busy>(a).delay.count()) + ")";
}

// The status is judged first, and the body matters only for some. On 403, the exact code
// TESSALINE_PRIVATE inside "error" gives Private; another case, another place or plain text gives
// NotFound. On 401 and 404 the same body changes nothing. On 200 and 201 the body must be one
// record, with only white space after it.
TEST_F(RegistryAnswerTest, StatusesAndRefusalBodiesDecideTheOutcome) {
  const std::string private_body = R"({"error":{"code":"TESSALINE_PRIVATE","message":"private"}})";
  struct Case {
    std::string name;
    PlatformAnswer answer;
    std::string outcome;
  };
  // Takes the answer by value and returns the changed copy, so a header can be added inside the
  // table's initialiser.
  auto with_header = [](PlatformAnswer a, std::string name, std::string value) {
    a.headers.emplace_back(std::move(name), std::move(value));
    return a;
  };
  // The rows for 428 and 430 sit on either side of 429 to show that Busy belongs to that one
  // status and not to a range.
  const std::vector<Case> cases = {
      {"403 private code", PlatformAnswer::json(403, private_body), "Private"},
      {"403 private code, other keys",
       PlatformAnswer::json(403, R"({"x":1,"error":{"message":"m","code":"TESSALINE_PRIVATE"}})"),
       "Private"},
      {"403 lower-case code", PlatformAnswer::json(403, R"({"error":{"code":"tessaline_private"}})"), "NotFound"},
      {"403 null code", PlatformAnswer::json(403, R"({"error":{"code":null}})"), "NotFound"},
      {"403 no code", PlatformAnswer::json(403, R"({"error":{"message":"no"}})"), "NotFound"},
      {"403 no error", PlatformAnswer::json(403, R"({"code":"TESSALINE_PRIVATE"})"), "NotFound"},
      {"403 empty body", PlatformAnswer::json(403, ""), "NotFound"},
      {"403 plain text", PlatformAnswer::text(403, "TESSALINE_PRIVATE"), "NotFound"},
      {"403 another code", PlatformAnswer::json(403, R"({"error":{"code":"forbidden"}})"), "NotFound"},
      {"401 with the private code", PlatformAnswer::json(401, private_body), "NotFound"},
      {"404 with the private code", PlatformAnswer::json(404, private_body), "NotFound"},
      {"429 Retry-After 0", with_header(PlatformAnswer::json(429, ""), "Retry-After", "0"), "Busy(1)"},
      {"429 Retry-After 120", with_header(PlatformAnswer::json(429, ""), "Retry-After", "120"), "Busy(120)"},
      {"429 Retry-After 86400", with_header(PlatformAnswer::json(429, ""), "Retry-After", "86400"), "Busy(300)"},
      {"429 without Retry-After", PlatformAnswer::json(429, ""), "Busy(20)"},
      {"200 record", PlatformAnswer::json(200, record_text()), "record"},
      {"200 record and a line feed", PlatformAnswer::json(200, record_text() + "\n"), "record"},
      {"200 record and white space", PlatformAnswer::json(200, record_text() + " \t\r\n"), "record"},
      {"200 record and more", PlatformAnswer::json(200, record_text() + "x"), "Unavailable"},
      {"200 two records", PlatformAnswer::json(200, record_text() + record_text()), "Unavailable"},
      {"200 empty", PlatformAnswer::json(200, ""), "Unavailable"},
      {"200 not a record", PlatformAnswer::json(200, R"({"id":"not a uuid"})"), "Unavailable"},
      {"201 record", PlatformAnswer::json(201, record_text()), "record"},
      {"301", PlatformAnswer::redirect(301, "http://127.0.0.1:1/elsewhere"), "Unavailable"},
      {"302", PlatformAnswer::redirect(302, "/v1/tessaline-instances"), "Unavailable"},
      {"400", PlatformAnswer::json(400, record_text()), "Unavailable"},
      {"402", PlatformAnswer::json(402, ""), "Unavailable"},
      {"428", PlatformAnswer::json(428, ""), "Unavailable"},
      {"430", PlatformAnswer::json(430, ""), "Unavailable"},
      {"500", PlatformAnswer::json(500, record_text()), "Unavailable"},
      {"503", PlatformAnswer::json(503, ""), "Unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case is const, so the answer is copied into read_with, which then moves its own copy
    // into the fake; the table stays intact.
    EXPECT_EQ(describe(read_with(c.answer)), c.outcome);
  }
  // A redirect is never followed: one request per case.
  EXPECT_EQ(fake.count(PlatformCall::machine_get), cases.size());
}

// Null for an optional field reads the same as leaving it out, and an unknown key such as "extra"
// is ignored. Only the ids are needed.
TEST_F(RegistryAnswerTest, ARecordWithOnlyItsIdsReads) {
  const auto a = read_with(PlatformAnswer::json(
      200, std::string(R"({"id":")") + MEMBER_MAC + R"(","org_id":")" + ORG + R"(","name":null,"extra":[1,2]})"));
  // ASSERT rather than EXPECT, because std::get on another outcome would throw and hide what was
  // wrong.
  ASSERT_TRUE(std::holds_alternative<Machine>(a));
  const Machine& m = std::get<Machine>(a);
  EXPECT_EQ(m.id, uuid(MEMBER_MAC));
  EXPECT_FALSE(m.name);
  EXPECT_FALSE(m.last_heartbeat);
  EXPECT_FALSE(m.viewer_can_open);
  // A key given twice makes the record unreadable.
  EXPECT_EQ(describe(read_with(PlatformAnswer::json(200,
                                                    std::string(R"({"id":")") + MEMBER_MAC + R"(","org_id":")" + ORG +
                                                        R"(","id":")" + MEMBER_MAC + R"("})"))),
            "Unavailable");
}

// The time is turned into UTC and written with six decimals: 14:00:00.25 at +02:00 is two hours
// ahead, so it becomes 12:00:00.250000Z. A heartbeat that can't be read spoils the whole record,
// whereas a missing one merely leaves the field empty.
TEST_F(RegistryAnswerTest, HeartbeatsReadInAnyOffsetAndKeepUtc) {
  const auto a = read_with(PlatformAnswer::json(200,
                                                std::string(R"({"id":")") + MEMBER_MAC + R"(","org_id":")" + ORG +
                                                    R"(","last_heartbeat":"2026-03-01T14:00:00.25+02:00"})"));
  ASSERT_TRUE(std::holds_alternative<Machine>(a));
  ASSERT_TRUE(std::get<Machine>(a).last_heartbeat);
  EXPECT_EQ(std::get<Machine>(a).last_heartbeat->text(), "2026-03-01T12:00:00.250000Z");
  EXPECT_EQ(describe(read_with(PlatformAnswer::json(200,
                                                    std::string(R"({"id":")") + MEMBER_MAC + R"(","org_id":")" + ORG +
                                                        R"(","last_heartbeat":"yesterday"})"))),
            "Unavailable");
}

// The body reader, with a registry whose limit is 10 bytes.
class BoundedTest : public RegistryTest {
 protected:
  // Changes the limit on a local copy, so tests here can still call registry() for the host's own
  // limit.
  clients::Registry small() const {
    clients::Registry r = registry();
    r.limit = 10;
    return r;
  }

  // Works one level below read: it hands back the raw body text, with no status check and no
  // parsing, so the outcome depends on the size and arrival of the body alone. The caller passes
  // the registry and thereby picks the limit.
  std::expected<std::string, Failure> body_of(PlatformAnswer answer, clients::Registry r) {
    fake.push(PlatformCall::machine_list, std::move(answer));
    // The lambda captures nothing and takes its inputs by value. A coroutine keeps its parameters
    // in its own frame across suspensions, while captures would live in the lambda object.
    auto work = [](clients::Registry r, clients::Viewer v) -> asio::awaitable<std::expected<std::string, Failure>> {
      net::ClientRequest request = r.viewer("GET", "/v1/tessaline-instances", v);
      auto reply = co_await r.send(std::move(request));
      // No reply means no status ever arrived, so the error is translated here; bounded handles
      // only what goes wrong after the head.
      if (!reply) co_return std::unexpected(clients::no_status_failure(reply.error()));
      co_return co_await clients::bounded(*reply, r.limit);
    };
    return run(work(std::move(r), member()));
  }
};

// The limit is inclusive. The last argument of oversized says whether the length is announced. In
// the final case the filler is two opening characters, six x and two closing ones, which makes
// exactly 10 bytes.
TEST_F(BoundedTest, ABodyOfExactlyTheLimitIsReadAndOneByteMoreIsRefused) {
  EXPECT_EQ(body_of(PlatformAnswer::json(200, "0123456789"), small()), "0123456789");
  // Announced with Content-Length: refused before the body is read.
  EXPECT_EQ(body_of(PlatformAnswer::oversized(200, 11, true), small()), std::unexpected(Failure(Failure::TooLarge)));
  // Not announced, arriving in one piece.
  EXPECT_EQ(body_of(PlatformAnswer::oversized(200, 11, false), small()), std::unexpected(Failure(Failure::TooLarge)));
  // Exactly the limit, not announced.
  EXPECT_EQ(body_of(PlatformAnswer::oversized(200, 10, false), small()), "[\"xxxxxx\"]");
}

TEST_F(BoundedTest, ABodyPastTheHostsLimitIsTooLargeWhetherAnnouncedOrNot) {
  // One byte over is the smallest body that must be refused under the default limit.
  const std::size_t over = clients::ANSWER_LIMIT + 1;
  EXPECT_EQ(body_of(PlatformAnswer::oversized(200, over, true), registry()),
            std::unexpected(Failure(Failure::TooLarge)));
  EXPECT_EQ(body_of(PlatformAnswer::oversized(200, over, false), registry()),
            std::unexpected(Failure(Failure::TooLarge)));
  // The directory passes it on.
  fake.push(PlatformCall::machine_list, PlatformAnswer::oversized(200, over, false));
  // TooLarge has to come through the directory unchanged, not folded into Unavailable as an
  // unreadable body would be.
  EXPECT_EQ(run(directory().list(member())), std::unexpected(Failure(Failure::TooLarge)));
}

TEST_F(BoundedTest, ABodyThatStallsIsSlowAndOneThatBreaksOffIsUnavailable) {
  // The head comes at once; the body stops after five bytes. Once the head
  // is in, the clock passes the request's time limit.
  fake.push(PlatformCall::machine_list, PlatformAnswer::stalled(200, R"({"instances":[]})", 5));
  // Tells the test thread that the send has finished. Moving the clock earlier could run out the
  // time while still waiting for the head, which is a different path. The coroutine holds only a
  // pointer to this promise, which stays valid because the test waits for the result before
  // leaving.
  std::promise<void> headed;
  auto work = [](clients::Registry r,
                 clients::Viewer v,
                 std::promise<void>* headed) -> asio::awaitable<std::expected<std::string, Failure>> {
    net::ClientRequest request = r.viewer("GET", "/v1/tessaline-instances", v);
    auto reply = co_await r.send(std::move(request));
    // Set before the reply is checked, so the waiting test wakes even when the send failed.
    // Offline in the next step then marks that case apart from the expected Slow.
    headed->set_value();
    if (!reply) co_return std::unexpected(Failure(Failure::Offline));
    co_return co_await clients::bounded(*reply, r.limit);
  };
  auto stalled = start(work(registry(), member(), &headed));
  headed.get_future().wait();
  // Time here is the fixture's clock, so the limit passes without a real wait. It must move before
  // get(), which would otherwise block on the stalled body.
  clock->advance(clients::REQUEST_TIME + std::chrono::seconds(1));
  EXPECT_EQ(stalled.get(), std::unexpected(Failure(Failure::Slow)));

  // The same five bytes arrive, but the connection then ends instead of hanging. That is known at
  // once, so no clock step is needed and the failure isn't Slow.
  EXPECT_EQ(body_of(PlatformAnswer::broken(200, R"({"instances":[]})", 5), registry()),
            std::unexpected(Failure(Failure::Unavailable)));
}

// No answer is scripted; the fake platform answers a listing by itself. The two calls differ only
// in chosen_org, so the second shows that no organisation header is sent, not even an empty one,
// when none was chosen.
TEST_F(RegistryAnswerTest, RequestsCarryTheViewersCredentialAndChosenOrganisationOnly) {
  clients::Viewer chose = member();
  chose.chosen_org = "acme";
  EXPECT_TRUE(run(directory().list(chose)).has_value());
  EXPECT_TRUE(run(directory().list(member())).has_value());
  const auto seen = fake.requests(PlatformCall::machine_list);
  // Guards the indexing below, which would read past the end if a request were missing.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v1/tessaline-instances");
  EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + MEMBER_TOKEN);
  EXPECT_EQ(seen[0].header("x-org-id"), "acme");
  // Reading the header alone wouldn't reveal a second copy, hence the count.
  EXPECT_EQ(seen[0].header_count("authorization"), 1u);
  EXPECT_EQ(seen[1].header_count("x-org-id"), 0u);
}

TEST_F(RegistryAnswerTest, NoStatusIsSlowForTheTimeLimitAndUnavailableOtherwise) {
  fake.push(PlatformCall::machine_get, PlatformAnswer::no_answer());
  EXPECT_EQ(run_past_limit(directory().get(uuid(MEMBER_MAC), member())), std::unexpected(Failure(Failure::Slow)));

  // An answer that comes late but within the limit is read.
  fake.push(PlatformCall::machine_get,
            PlatformAnswer::slow(std::chrono::seconds(14), PlatformAnswer::json(200, record_text())));
  // The request is started first and the clock moved afterwards, since the scripted delay of 14
  // seconds runs on that clock and get() waits for the answer.
  auto late = launch(directory().get(uuid(MEMBER_MAC), member()));
  clock->advance(std::chrono::seconds(14));
  EXPECT_TRUE(late.get().has_value());

  // Comes last because the fake takes no more requests after it. With nobody answering, the
  // request fails without the time limit passing, which is why it's Unavailable and not Slow.
  fake.shut();
  EXPECT_EQ(run(directory().get(uuid(MEMBER_MAC), member())), std::unexpected(Failure(Failure::Unavailable)));
}

TEST_F(RegistryAnswerTest, ABaseThatWouldSendTheCredentialInTheClearSendsNothing) {
  auto platform = clients::registry_clients("http://registry.example.test", client(), clients::ANSWER_LIMIT, "r");
  EXPECT_EQ(run(platform.directory.list(member())), std::unexpected(Failure(Failure::Unavailable)));
  EXPECT_TRUE(clients::carries_credential_safely("https://registry.example.test"));
  EXPECT_TRUE(clients::carries_credential_safely("http://127.0.0.1:8080"));
  EXPECT_TRUE(clients::carries_credential_safely("http://localhost"));
  EXPECT_FALSE(clients::carries_credential_safely("http://10.0.0.1"));
  EXPECT_FALSE(clients::carries_credential_safely("ftp://127.0.0.1"));
}

}  // namespace
