// The hosted door: its answers and addresses (plain names, base addresses,
// masking, the encoding label, refusals and access failures) and the door
// client's session and access reads against the fake door over loopback.

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/client_types.hpp"
#include "registry_fixture.hpp"
#include "tessaline_web/door/answers.hpp"
#include "tessaline_web/door/client.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_web/access/records.hpp"
#include "tessaline_web/clients/tunnel.hpp"
#include "test_support/fake_door.hpp"
#include "test_support/scripted_port.hpp"
#include "test_support/log_capture.hpp"
#include "platform_words/words.hpp"

namespace {

using namespace fixture;
using tessaline_ui_contract::ErrorCode;
using tessaline_ui_contract::PortError;
using tessaline_web::door::DoorClient;
namespace door = tessaline_web::door;
namespace bodies = test_support::door_bodies;

// The human line expected wherever the door's body cannot be read as its own error: an empty body,
// HTML or plain text. The tables below compare against it instead of repeating the sentence.
const std::string FALLBACK(door::FALLBACK_HUMAN);

// plain_org() and base() must agree on every slug, because the slug becomes part of the host name.
// A dot or a space let through would change which host is addressed. The accepted slugs have 1 to
// 63 characters, drawn from lower-case letters, digits and inner hyphens, which is also the length
// limit of one DNS label.
TEST(DoorAnswers, PlainNamesMakeBaseAddressesAndNothingElseDoes) {
  // The template ends in two slashes and the expected bases in none, so a path with a leading
  // slash can be appended without doubling it. The empty client and the limit of 1 play no part,
  // since nothing is sent here.
  const DoorClient door("https://{org}.example.test/tessalines/_api/v1//", {}, 1);
  struct Case {
    std::string slug;
    std::optional<std::string> base;
  };
  const std::string longest(63, 'a');
  // The two long slugs sit on either side of the limit: 63 letters give an address, 64 give none.
  // The last row ends in a two-byte UTF-8 letter, so bytes outside ASCII are refused as well.
  const std::vector<Case> cases = {
      {"acme-2", "https://acme-2.example.test/tessalines/_api/v1"},
      {"7", "https://7.example.test/tessalines/_api/v1"},
      {longest, "https://" + longest + ".example.test/tessalines/_api/v1"},
      {std::string(64, 'a'), std::nullopt},
      {"", std::nullopt},
      {"Acme", std::nullopt},
      {"ac.me", std::nullopt},
      {"ac_me", std::nullopt},
      {"-acme", std::nullopt},
      {"acme-", std::nullopt},
      {"ac me", std::nullopt},
      {"acm\xc3\xa9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    EXPECT_EQ(door::plain_org(c.slug), c.base.has_value());
    EXPECT_EQ(door.base(c.slug), c.base);
  }
  // Every placeholder is filled; only trailing slashes go.
  EXPECT_EQ(DoorClient("https://{org}.x.test/{org}/v1/", {}, 1).base("a"), "https://a.x.test/a/v1");
  // The slug is plain, so there is a value, but trimming a template of nothing but slashes leaves
  // it empty. base() answers nullopt for a bad slug and does not judge the template. What a read
  // does with an unusable template is checked in TooLargeUnreachableAndUnsentReads.
  EXPECT_EQ(DoorClient("///", {}, 1).base("a"), "");
}

TEST(DoorAnswers, MaskingReplacesEachNonEmptySecretLongestFirst) {
  // "tok" comes first in the list, yet "tok-123" is masked whole: a search
  // in list order masked "tok" and left "-123" of the longer secret shown.
  const std::vector<std::string> secrets{"", "tok", "tok-123"};
  // The empty entry in the list must be skipped: an empty string is found at every position, so
  // replacing it would put marks all through the text or never finish.
  EXPECT_EQ(door::mask("a tok-123 b tok", secrets), "a [redacted] b [redacted]");
  // Neighbouring matches are not merged. Each occurrence gets its own mark, so "toktok" becomes
  // two marks side by side.
  EXPECT_EQ(door::mask("toktok", std::vector<std::string>{"tok"}), "[redacted][redacted]");
  EXPECT_EQ(door::mask("nothing here", secrets), "nothing here");
  EXPECT_EQ(door::mask("", secrets), "");
}

// An absent header gives "none", while a header that is present but empty keeps its empty value,
// so the two can be told apart in the log. A tab is accepted although it is a control character.
// Other control bytes, DEL and bytes above ASCII turn the whole label into "none" rather than
// being cut out of it.
TEST(DoorAnswers, TheEncodingLabelIsTheHeaderWhenItIsPrintable) {
  struct Case {
    std::optional<std::string> value;
    std::string label;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "none"},
      {"", ""},
      {"identity", "identity"},
      {"gzip,\tbr", "gzip,\tbr"},
      {"caf\xc3\xa9", "none"},
      {std::string("a\x7f"), "none"},
      {std::string("a\x01"), "none"},
  };
  for (const Case& c : cases) {
    net::ClientHeaders headers;
    headers.add("content-type", "application/json");
    // The name is added in mixed case here and in lower case in TheEncodingOfEachAnswerIsLogged,
    // and the label must be found both ways.
    if (c.value) headers.add("X-Tessaline-Encoding", *c.value);
    EXPECT_EQ(door::encoding(headers), c.label) << (c.value ? *c.value : "absent");
  }
}

// The refusal of a session read, and the reach failure of an access read,
// for every status the door may answer, with and without its error body.
TEST(DoorAnswers, RefusalsAndAccessFailuresByStatusAsOneTable) {
  // The arguments are the error's code, its human text and its agent text. The agent text carries
  // a "fix:" of its own, which matters for the full line checked below.
  const std::string phone = bodies::phone_error("machine_private", "Ask its owner.", "private; fix: ask");
  const std::string other = bodies::phone_error("forbidden", "No.", "forbidden");
  struct Case {
    std::uint16_t status;
    std::string body;
    ErrorCode code;
    Failure access;
  };
  // One status can mean different things to the two readers: 429 is refused for a session read but
  // Slow for an access read, and 501 is offline for the first but NotReachable for the second.
  // Only for 403 does the body change the access result: the code machine_private gives Private,
  // and another code or an unreadable body gives Refused. Statuses without a rule of their own,
  // even 100 and 201, end as offline and Unavailable.
  const std::vector<Case> cases = {
      {401, phone, ErrorCode::refused, Failure::Refused},
      {401, "", ErrorCode::refused, Failure::Refused},
      {403, phone, ErrorCode::refused, Failure::Private},
      {403, other, ErrorCode::refused, Failure::Refused},
      {403, "<html>no</html>", ErrorCode::refused, Failure::Refused},
      {404, phone, ErrorCode::not_found, Failure::NotFound},
      {404, "", ErrorCode::not_found, Failure::NotFound},
      {426, "", ErrorCode::unknown_op, Failure::Unavailable},
      {429, phone, ErrorCode::refused, Failure::Slow},
      {429, "", ErrorCode::refused, Failure::Slow},
      {501, "", ErrorCode::offline, Failure::NotReachable},
      {503, phone, ErrorCode::offline, Failure::Offline},
      {504, "", ErrorCode::slow, Failure::Slow},
      {500, phone, ErrorCode::offline, Failure::Unavailable},
      {408, "", ErrorCode::offline, Failure::Unavailable},
      {302, "", ErrorCode::offline, Failure::Unavailable},
      {201, "", ErrorCode::offline, Failure::Unavailable},
      {100, "", ErrorCode::offline, Failure::Unavailable},
      {599, "", ErrorCode::offline, Failure::Unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.body);
    const PortError error = door::refusal(c.status, c.body, "door.test", "/p", {});
    EXPECT_EQ(error.code, c.code);
    // In this table a body that starts with a brace is one of the two door errors, so its own
    // human text is expected. The empty and HTML bodies must give the fall-back.
    const bool read = c.body.starts_with("{");
    EXPECT_EQ(error.lines.human, read ? (c.body == phone ? "Ask its owner." : "No.") : FALLBACK);
    EXPECT_EQ(door::access_failure(c.status, c.body), c.access);
  }

  // The whole lines of the fall-back, of 426 and of the door's own words.
  EXPECT_EQ(door::refusal(426, "not json", "door.test", "/tessalines/_api/v1/m/sessions", {}),
            (PortError{ErrorCode::unknown_op,
                       {FALLBACK,
                        "door_unknown; cause: GET door.test/tessalines/_api/v1/m/sessions answered HTTP 426: no door "
                        "error body; fix: update Tessaline on the machine"}}));
  // The code gets the prefix "door_", so machine_private becomes door_machine_private. The door's
  // agent text is inserted unchanged and the client's fix is added after it, which is why two
  // "fix:" parts follow each other.
  EXPECT_EQ(door::refusal(403, phone, "door.test", "/p", {}).lines.agent,
            "door_machine_private; cause: GET door.test/p answered HTTP 403: private; fix: ask; fix: see the "
            "door's own words");
  // A body of another shape, or with "machine_private" in the wrong place.
  EXPECT_EQ(door::access_failure(403, R"({"code":"machine_private"})"), Failure(Failure::Refused));
  // Here the code sits one level too deep. A 403 becomes Private only when the body has the door's
  // own error shape, and a near miss stays Refused.
  EXPECT_EQ(door::access_failure(403, R"({"error":{"code":"machine_private"}})"), Failure(Failure::Refused));
}

// The secret is planted in all three texts of the body, the code included, because the code
// becomes the first word of the agent line: c_sekrit-1 must come out as door_c_[redacted].
TEST(DoorAnswers, TheDoorsTextsAreMaskedBeforeTheErrorIsMade) {
  const std::vector<std::string> secrets{"sekrit-1"};
  const std::string body = bodies::phone_error("c_sekrit-1", "see sekrit-1 here", "a sekrit-1 line");
  const PortError error = door::refusal(401, body, "door.test", "/p", secrets);
  EXPECT_EQ(error.lines.human, "see [redacted] here");
  EXPECT_EQ(error.lines.agent,
            "door_c_[redacted]; cause: GET door.test/p answered HTTP 401: a [redacted] line; fix: see the door's "
            "own words");
}

// Points door clients at the fake door and runs their reads to completion. The fake, the HTTP
// client, the viewers and the clock come from RegistryTest.
class DoorClientTest : public RegistryTest {
 protected:
  // The limit is the largest answer body the client will read. Tests of oversized answers pass a
  // small one, so the bodies can stay short.
  DoorClient door(std::size_t limit = clients::ANSWER_LIMIT) const {
    return DoorClient(fake.door_template(), client(), limit);
  }
  // The path as the log and the agent lines show it, without the organisation. The fake door's
  // template puts the slug in front, so the target it receives is "/acme" followed by this path.
  std::string sessions_path(std::string_view machine = MEMBER_MAC) const {
    return std::string("/tessalines/_api/v1/") + std::string(machine) + "/sessions";
  }
  // By default this asks for the member's own machine through the member's own organisation, which
  // the fake's model allows. A test of a refusal changes one of the two.
  std::expected<door::Listed, PortError> sessions(const DoorClient& d, std::string slug = "acme",
                                                  std::string_view machine = MEMBER_MAC) {
    return run(d.sessions(member(), std::move(slug), uuid(machine)));
  }
};

TEST_F(DoorClientTest, ASessionListIsReadWithTheViewersCredentialAndMasked) {
  // The credential is planted in the channel, the model and the last reply time to show which
  // fields are masked. The first row also has an unknown field, which must be ignored, and the
  // second has only a channel, so the others must be optional.
  const std::string rows = std::string(R"([{"channel":"main-)") + MEMBER_TOKEN + R"(","model":"m )" + MEMBER_TOKEN +
                           R"(","last_reply_at":")" + MEMBER_TOKEN + R"(","needs_you":true,"reason":"approval",)" +
                           R"("rank":1,"extra":[1,2]},{"channel":"second"}])";
  // The total of 9 differs from the two rows on purpose. It shows that the total is taken from the
  // answer and not counted from the list.
  fake.registry([&](test_support::RegistryModel& m) { m.door_listings[MEMBER_MAC] = {rows, 9}; });
  test_support::LogCapture log;
  const DoorClient d = door();
  auto listed = sessions(d);
  ASSERT_TRUE(listed.has_value()) << listed.error().lines.agent;
  EXPECT_EQ(listed->total, 9u);
  ASSERT_EQ(listed->sessions.size(), 2u);
  EXPECT_EQ(listed->sessions[0].channel, "main-[redacted]");
  EXPECT_EQ(listed->sessions[0].model, "m [redacted]");
  EXPECT_EQ(listed->sessions[0].last_reply_at, MEMBER_TOKEN);  // only channel and model are masked
  EXPECT_TRUE(listed->sessions[0].needs_you);
  EXPECT_EQ(listed->sessions[0].rank, 1u);
  EXPECT_EQ(listed->sessions[1].channel, "second");
  // A field missing from the row stays absent and does not become an empty string.
  EXPECT_EQ(listed->sessions[1].model, std::nullopt);

  const auto sent = fake.requests(PlatformCall::door_sessions);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/acme" + sessions_path());
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].header("authorization"), std::string("Bearer ") + MEMBER_TOKEN);
  EXPECT_EQ(sent[0].header("accept"), "application/json");
  // The organisation travels in the address and the viewer in the bearer header. No second header
  // names the organisation, and no cookie goes along.
  EXPECT_EQ(sent[0].header_count("x-org-id"), 0u);
  EXPECT_EQ(sent[0].header_count("cookie"), 0u);
  EXPECT_EQ(sent[0].body, "");
  // The comparison covers the whole list, so one read writes exactly one line. The line gives
  // host, path, status and encoding, and neither the slug nor the credential.
  EXPECT_EQ(log.lines_of("tessaline_web"),
            (std::vector<std::string>{"info GET 127.0.0.1" + sessions_path() + " 200 encoding=identity"}));

  // The version is not compared; an empty list has no total.
  fake.push(PlatformCall::door_sessions, PlatformAnswer::json(200, R"({"v":7,"sessions":[]})"));
  EXPECT_EQ(sessions(d), (door::Listed{std::nullopt, {}}));
  // The array form reads the same.
  fake.push(PlatformCall::door_sessions, PlatformAnswer::json(200, R"([1,[{"channel":"c"}],null,3])"));
  // In the array form the position replaces the name: the sessions are the second element and the
  // total is the fourth. The total is 3 although one row is listed, so again it is not a count.
  auto array = sessions(d);
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->total, 3u);
  EXPECT_EQ(array->sessions.at(0).channel, "c");
}

// Every way a session read fails, in one table: the door's status and body
// (scripted, or the model's own refusals), the code and both lines. No
// line ever holds the viewer's credential.
TEST_F(DoorClientTest, TheFailureTable) {
  const std::string path = sessions_path();
  // A door that repeats the credential in its code, its human text and its agent text, so that
  // masking is tested through a real read and not only through refusal().
  const std::string echo = bodies::phone_error(std::string("bad_") + MEMBER_TOKEN,
                                               std::string("Your key ") + MEMBER_TOKEN + " was refused.",
                                               std::string("refused ") + MEMBER_TOKEN);
  // Builds the expected agent line for the member's own machine, since it captures that path. The
  // row for the colleague's machine has another path and therefore writes its line out in full.
  auto cause = [&](std::string code, int status, std::string agent, std::string fix = "see the door's own words") {
    return "door_" + code + "; cause: GET 127.0.0.1" + path + " answered HTTP " + std::to_string(status) + ": " +
           agent + "; fix: " + fix;
  };
  // Each malformed 200 must give this same line, whichever way the body is wrong. The status alone
  // does not make a read succeed.
  const std::string unreadable = "door_unreadable; cause: GET 127.0.0.1" + path +
                                 " answered 200 with a body that is not PhoneSessions v1; fix: update the app to "
                                 "match the hosted door";
  const std::string unreadable_human =
      "Morvane answered with a session list this app cannot read. Update " TESSALINE_WORD_PRODUCT_HERE
      ", then try again.";
  struct Case {
    std::string name;
    std::optional<PlatformAnswer> answer;  // none: the model answers
    std::string slug;
    std::string_view machine;
    PortError error;
  };
  // The two model rows script no answer, so their text comes from the fake's own access rules. The
  // 302 row expects the 302 itself as the status, which means that the redirect is not followed.
  // The last three rows are a missing list, a repeated key and a second value after the first; the
  // parser must reject each of them rather than take the part it understands.
  const std::vector<Case> cases = {
      {"private machine (model)",
       std::nullopt,
       "acme",
       COLLEAGUE_MAC,
       {ErrorCode::refused,
        {"This is another member's private machine.",
         "door_machine_private; cause: GET 127.0.0.1/tessalines/_api/v1/" + std::string(COLLEAGUE_MAC) +
             "/sessions answered HTTP 403: machine_private; cause: This is another member's private machine.; fix: "
             "see the hosted door; fix: see the door's own words"}}},
      {"another organisation's door (model)",
       std::nullopt,
       "globex",
       MEMBER_MAC,
       {ErrorCode::refused,
        {"This is another organisation's door.",
         cause("forbidden", 403, "forbidden; cause: This is another organisation's door.; fix: see the hosted door")}}},
      {"the credential echoed",
       PlatformAnswer::json(401, echo),
       "acme",
       MEMBER_MAC,
       {ErrorCode::refused, {"Your key [redacted] was refused.", cause("bad_[redacted]", 401, "refused [redacted]")}}},
      {"403 with HTML",
       PlatformAnswer::text(403, "<html>nope</html>"),
       "acme",
       MEMBER_MAC,
       {ErrorCode::refused, {FALLBACK, cause("unknown", 403, "no door error body")}}},
      {"404",
       PlatformAnswer::json(404, ""),
       "acme",
       MEMBER_MAC,
       {ErrorCode::not_found, {FALLBACK, cause("unknown", 404, "no door error body")}}},
      {"426",
       PlatformAnswer::json(426, ""),
       "acme",
       MEMBER_MAC,
       {ErrorCode::unknown_op,
        {FALLBACK, cause("unknown", 426, "no door error body", "update Tessaline on the machine")}}},
      {"429",
       PlatformAnswer::json(429, bodies::phone_error("rate_limited", "Slow down.", "rate")),
       "acme",
       MEMBER_MAC,
       {ErrorCode::refused, {"Slow down.", cause("rate_limited", 429, "rate")}}},
      {"504",
       PlatformAnswer::json(504, ""),
       "acme",
       MEMBER_MAC,
       {ErrorCode::slow, {FALLBACK, cause("unknown", 504, "no door error body")}}},
      {"500",
       PlatformAnswer::json(500, ""),
       "acme",
       MEMBER_MAC,
       {ErrorCode::offline, {FALLBACK, cause("unknown", 500, "no door error body")}}},
      {"302",
       PlatformAnswer::redirect(302, "https://elsewhere.test/"),
       "acme",
       MEMBER_MAC,
       {ErrorCode::offline, {FALLBACK, cause("unknown", 302, "no door error body")}}},
      {"200 without sessions",
       PlatformAnswer::json(200, R"({"v":1})"),
       "acme",
       MEMBER_MAC,
       {ErrorCode::offline, {unreadable_human, unreadable}}},
      {"200 with sessions twice",
       PlatformAnswer::json(200, R"({"v":1,"sessions":[],"sessions":[]})"),
       "acme",
       MEMBER_MAC,
       {ErrorCode::offline, {unreadable_human, unreadable}}},
      {"200 and a second value",
       PlatformAnswer::json(200, R"({"v":1,"sessions":[]} {})"),
       "acme",
       MEMBER_MAC,
       {ErrorCode::offline, {unreadable_human, unreadable}}},
  };
  // One client serves all the rows, so a failed read must leave it fit for the next.
  const DoorClient d = door();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A scripted answer is used up by the read that follows it. Rows without one must find nothing
    // waiting, so that the model answers them.
    if (c.answer) fake.push(PlatformCall::door_sessions, *c.answer);
    auto got = sessions(d, c.slug, c.machine);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
    // These two checks do not depend on the expected texts above, so they still catch a credential
    // that was copied into the table by mistake.
    EXPECT_EQ(got.error().lines.human.find(MEMBER_TOKEN), std::string::npos);
    EXPECT_EQ(got.error().lines.agent.find(MEMBER_TOKEN), std::string::npos);
  }
}

TEST_F(DoorClientTest, TooLargeUnreachableAndUnsentReads) {
  const std::string path = sessions_path();
  // One byte over the limit, whatever the status, announced or not.
  const std::size_t limit = 256;
  // The 500 shows that size is judged before status: it gives the too-large error and not the
  // refusal a 500 would otherwise get. The last answer does not announce its length, so the client
  // has to count the bytes as they arrive.
  for (auto answer : {PlatformAnswer::oversized(200, limit + 1, true),
                      PlatformAnswer::oversized(500, limit + 1, true),
                      PlatformAnswer::oversized(200, limit + 1, false)}) {
    fake.push(PlatformCall::door_sessions, answer);
    EXPECT_EQ(
        sessions(door(limit)).error(),
        (PortError{ErrorCode::offline,
                   {"This machine\u2019s session list was too large to read. Open it in your browser.",
                    "door_too_large; cause: GET 127.0.0.1" + path +
                        " answered more than 256 bytes; fix: open the machine at https://127.0.0.1/tessalines/"}}));
  }
  // Exactly 256 bytes is still within the limit. The body therefore reaches the parser and fails
  // there as unreadable, which proves that the comparison is "more than" and not "at least".
  fake.push(PlatformCall::door_sessions, PlatformAnswer::oversized(200, limit, true));
  EXPECT_EQ(sessions(door(limit)).error().lines.agent.substr(0, 15), "door_unreadable");

  const std::string unreachable_human =
      "Could not reach Morvane to read this machine\u2019s sessions. Check " TESSALINE_WORD_THIS_COMPUTER
      "\u2019s connection; this page tries "
      "again by itself.";
  // The capture starts after the oversized reads, so that the first line it holds belongs to the
  // read that times out.
  test_support::LogCapture log;
  // No answer within the client's limit.
  fake.push(PlatformCall::door_sessions, PlatformAnswer::no_answer());
  const DoorClient d = door();
  // No answer will come, so this read is run past the client's time limit instead of through
  // sessions(). A timeout gives the code slow and timeout=true; the reads further down that fail
  // without one give offline and timeout=false.
  EXPECT_EQ(run_past_limit(d.sessions(member(), "acme", uuid(MEMBER_MAC))),
            std::unexpected(PortError{ErrorCode::slow,
                                      {unreachable_human,
                                       "door_unreachable; cause: the request to https://127.0.0.1/tessalines/_api/v1 "
                                       "got no answer (timeout=true); fix: check the network, then that 127.0.0.1 "
                                       "answers"}}));
  // A body that breaks off.
  fake.push(PlatformCall::door_sessions, PlatformAnswer::broken(200, R"({"v":1,"sessions":[]})", 5));
  // The status 200 had already arrived when the body stopped after 5 bytes. A partial body must
  // count as a failure and must not be parsed as a list.
  EXPECT_EQ(sessions(d).error().code, ErrorCode::offline);
  EXPECT_EQ(log.lines_of("tessaline_web").at(0),
            "warning GET 127.0.0.1" + path + " failed before an answer (timeout=true)");

  // A template that gives no address, and one that would send the
  // credential in the clear to another computer: nothing is sent.
  const std::size_t before = fake.requests().size();
  for (const auto& [tmpl, host] : std::vector<std::pair<std::string, std::string>>{
           {"not an address/{org}", ""}, {"http://door.example.test/{org}/tessalines/_api/v1", "door.example.test"}}) {
    const DoorClient bad(tmpl, client());
    // Both templates fail as an unreachable door and have no code of their own. The agent line
    // writes https and the fixed path whatever the template says. Only the host is taken from it,
    // and that is empty when the template does not parse as an address.
    EXPECT_EQ(sessions(bad),
              std::unexpected(PortError{ErrorCode::offline,
                                        {unreachable_human,
                                         "door_unreachable; cause: the request to https://" + host +
                                             "/tessalines/_api/v1 got no answer (timeout=false); fix: check the "
                                             "network, then that " +
                                             host + " answers"}}));
  }
  // A slug that is not a plain name.
  EXPECT_EQ(sessions(d, "Acme").error(),
            (PortError{ErrorCode::config,
                       {"This " TESSALINE_WORD_APP_KIND
                        " could not tell which organisation you are signed in to. Sign out and sign in "
                        "again.",
                        "door_org_invalid; cause: the signed-in session's org slug is missing or not a plain org name, "
                        "so no Morvane address was built from it; fix: sign out from the Morvane bar and sign in "
                        "again"}}));
  // Compared after the slug check too, so it covers all three reads. An unusable slug must stop
  // the read before any address is built.
  EXPECT_EQ(fake.requests().size(), before);
}

TEST_F(DoorClientTest, TheEncodingOfEachAnswerIsLogged) {
  const DoorClient d = door();
  const std::string line = "info GET 127.0.0.1" + sessions_path() + " ";
  test_support::LogCapture log;
  // Without an encoding the model leaves the header out, and the log must then say none.
  fake.registry([](test_support::RegistryModel& m) { m.door_encoding.reset(); });
  EXPECT_TRUE(sessions(d).has_value());
  PlatformAnswer tabbed = PlatformAnswer::json(404, "");
  // This value holds a real tab and a space. In the log it must appear in quotes with the tab
  // written as backslash and t, so that it stays on one line and its end is clear. The expected
  // text is a raw string and therefore holds those two characters.
  tabbed.headers.emplace_back("x-tessaline-encoding", "gzip\tbr x");
  fake.push(PlatformCall::door_sessions, tabbed);
  EXPECT_FALSE(sessions(d).has_value());
  PlatformAnswer empty = PlatformAnswer::json(200, R"({"v":1,"sessions":[]})");
  // An empty value is logged as a pair of quotes, which keeps it distinct from the none of an
  // absent header.
  empty.headers.emplace_back("x-tessaline-encoding", "");
  fake.push(PlatformCall::door_sessions, empty);
  EXPECT_TRUE(sessions(d).has_value());
  // The refused 404 has its line as well: the encoding is logged for each answer, not just for
  // successful reads.
  EXPECT_EQ(log.lines_of("tessaline_web"),
            (std::vector<std::string>{
                line + "200 encoding=none",
                line + R"(404 encoding="gzip\tbr x")",
                line + R"(200 encoding="")",
            }));
}

TEST_F(DoorClientTest, AccessIsReadFromTheDoorForTheMachineAsked) {
  const DoorClient d = door();
  auto got = run(d.access(member(), "acme", uuid(MEMBER_MAC)));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->access.machine, MEMBER_MAC);
  EXPECT_EQ(got->access.capabilities, (std::vector<std::string>{"control", "prompt", "view"}));
  // The expiry is 300 seconds after the time of the answer. The exact comparison works because the
  // test's clock has not moved between the answer and this check.
  EXPECT_EQ(got->expires_at, clients::UtcTime::of(clock->wall_now() + std::chrono::seconds(300)));
  const auto sent = fake.requests(PlatformCall::door_access);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, std::string("/acme/tessalines/_api/v1/") + MEMBER_MAC + "/access");
  EXPECT_EQ(sent[0].header("authorization"), std::string("Bearer ") + MEMBER_TOKEN);
  EXPECT_EQ(sent[0].header("accept"), "application/json");
  EXPECT_EQ(sent[0].header_count("x-org-id"), 0u);

  // The four refusals come from the fake's model and cover the cases an access read must tell
  // apart: a private machine, another organisation's door, an unknown credential and a machine the
  // door does not know. Unlike a session read, the caller gets only the kind of failure and none
  // of the door's words.
  EXPECT_EQ(run(d.access(member(), "acme", uuid(COLLEAGUE_MAC))), std::unexpected(Failure(Failure::Private)));
  EXPECT_EQ(run(d.access(member(), "globex", uuid(MEMBER_MAC))), std::unexpected(Failure(Failure::Refused)));
  EXPECT_EQ(run(d.access(viewer_of("unknown", MEMBER, ORG), "acme", uuid(MEMBER_MAC))),
            std::unexpected(Failure(Failure::Refused)));
  EXPECT_EQ(run(d.access(member(), "acme", uuid(OUTSIDE_MAC))), std::unexpected(Failure(Failure::NotFound)));
}

// The door relays the contract (one operation, and a page bundle) to a
// machine the caller may open, reached as the door road addresses it.
TEST_F(DoorClientTest, TheDoorRelaysTheContractToMachinesItLetsThrough) {
  using tessaline_ui_contract::Op;
  namespace ops = tessaline_ui_contract::ops;
  // Only the capabilities operation is given an answer, as it is the one operation this test
  // sends.
  auto scripted = std::make_shared<test_support::ScriptedPort>(executor(), clock);
  scripted->on<Op::Capabilities>().answer(ops::slice::Capabilities{});
  fake.relay(MEMBER_MAC, scripted);
  // Both machines lead to the same port. If the door let the colleague's request through, it would
  // be answered like the first, so the failure below can only come from the door.
  fake.relay(COLLEAGUE_MAC, scripted);
  // The .invalid domain is reserved and never resolves, so the requests can succeed only by
  // following the door route and not the tunnel's own host.
  const auto tunnel = clients::TunnelClient::create(client(), "tunnel.example.invalid", clients::ANSWER_LIMIT);
  const DoorClient d = door();
  auto ask = [&](std::string_view machine) {
    auto route = tessaline_web::access::door_route(*d.base("acme"), uuid(machine));
    auto port = tunnel.port(route, clients::Pass{MEMBER_TOKEN, {}, uuid(machine), {"view"}});
    EXPECT_TRUE(port.has_value());
    // The coroutine takes the port by value, which keeps it in the coroutine's frame until the
    // answer has arrived.
    auto work = [](tessaline_ui_contract::http::HttpPort p) -> asio::awaitable<bool> {
      ops::slice::Read read;
      auto answer = co_await p.capabilities(std::move(read));
      co_return answer.has_value();
    };
    return run(work(std::move(*port)));
  };
  EXPECT_TRUE(ask(MEMBER_MAC));
  EXPECT_FALSE(ask(COLLEAGUE_MAC));  // another member's private machine: the door refuses
  const auto relayed = fake.requests(PlatformCall::door_relay);
  // Both requests reached the door, so the second was refused there and was not held back by the
  // client.
  ASSERT_EQ(relayed.size(), 2u);
  EXPECT_EQ(relayed[0].target, std::string("/acme/tessalines/_api/v1/") + MEMBER_MAC + "/ui-data/v1/capabilities");
  EXPECT_EQ(relayed[0].header("authorization"), std::string("Bearer ") + MEMBER_TOKEN);
  // One call for two requests: the refused one never got as far as the machine.
  EXPECT_EQ(scripted->calls().size(), 1u);
}

}  // namespace
