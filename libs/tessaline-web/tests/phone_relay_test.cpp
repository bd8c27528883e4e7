// The contract relay and the page bundle under the phone API, through the web
// host's whole router against scripted machines relayed behind the fake
// platform's hosted door: which operations pass and under which method,
// what a pass that only reads may write, relayed streams line by line, and
// the bundle's checks, order, per-read failures and masking.

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "json/record.hpp"
#include "mask_fixture.hpp"
#include "test_support/scripted_port.hpp"
#include "test_support/stream_feed.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/phone_bundle.hpp"
#include "tessaline_ui/pages/rail/rail_window.hpp"
#include "tessaline_web/phone/answers.hpp"
#include "tessaline_web/phone/relay.hpp"

namespace phone_relay_test {

using namespace host_fixture;
namespace contract = tessaline_ui_contract;
namespace ops = tessaline_ui_contract::ops;
using contract::Op;
using test_support::ScriptedPort;

// Walks the enum from 0 up to OP_COUNT and lists each operation by its contract name, so a machine
// scripted with this record claims the whole contract. The cast relies on the Op values running
// from 0 without gaps.
ops::slice::Capabilities all_capabilities() {
  ops::slice::Capabilities c;
  c.contract_major = 1;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < contract::OP_COUNT; ++i) names.emplace_back(contract::name(static_cast<Op>(i)));
  c.ops = std::move(names);
  c.daemon_version = "2.3.4";
  c.stream_ndjson_sse = true;
  c.time_zone = "Europe/Berlin";
  return c;
}

// Digs `lines.agent` out of a JSON answer. When the body does not parse or has no such string, the
// result starts with "(no agent line) " and carries the raw body, so a comparison fails with the
// real answer in its message instead of dereferencing null.
std::string agent_line(const net::Response& answer) {
  auto value = json::value_of_text(answer.body());
  const json::Value* lines = value ? value->find("lines") : nullptr;
  const json::Value* agent = lines ? lines->find("agent") : nullptr;
  return agent && agent->as_string() ? std::string(*agent->as_string()) : "(no agent line) " + answer.body();
}

// Two machines stand behind one signed-in host: `mac` under MEMBER_MAC and `shared` under
// SHARED_MAC. A test scripts answers on a port, sends a request with `relay`, then reads from the
// port what arrived there.
class PhoneRelay : public HostTest {
 protected:
  PhoneRelay() {
    // A second sign-in beside the member's. Tests choose it by handing COLLEAGUE_TOKEN to `relay`,
    // whose default is the member's token.
    fake.add_credential(COLLEAGUE_TOKEN, COLLEAGUE);
    // The colleague may prompt on the shared machine without being an admin.
    fake.add_grant(SHARED_MAC, std::string("member:") + COLLEAGUE, "prompt");
    // Both ports already exist here, because default member initializers run before the
    // constructor body.
    fake.relay(MEMBER_MAC, mac);
    fake.relay(SHARED_MAC, shared);
  }

  // Joins `op` to the path unchanged, so a test can append a query such as
  // "live/permissions?channel=main" or a malformed one. An empty `body` sends neither a body nor a
  // content type.
  net::Response relay(std::string method, std::string machine, std::string op, std::string body = {},
                      std::string_view token = MEMBER_TOKEN) {
    auto request =
        member_request(std::move(method), "/tessalines/_api/v1/" + machine + "/ui-data/v1/" + op, std::string(token));
    if (!body.empty()) {
      request.headers().add("content-type", "application/json");
      request.set_body(net::Body(std::move(body)));
    }
    return call(signed_in, std::move(request));
  }

  // Takes the stream out of the answer and joins its pieces until one tests false. An answer that
  // is not streamed gives its plain body. It finishes only if the stream does, so a scripted feed
  // must be ended or failed.
  std::string read_all(net::Response& answer) {
    auto body = answer.take_stream();
    if (!body) return answer.body();
    std::string text;
    while (auto piece = run(body->next_piece())) text += *piece;
    return text;
  }

  // The scripted ports share the fixture's clock, so advancing it in a test also moves the
  // machine's time.
  std::shared_ptr<ScriptedPort> mac = std::make_shared<ScriptedPort>(executor(), clock);
  std::shared_ptr<ScriptedPort> shared = std::make_shared<ScriptedPort>(executor(), clock);
};

TEST_F(PhoneRelay, ListedReadsReachTheMachineAsTheirRecords) {
  ops::live::LivePermissions asks;
  // The member's own token sits inside the machine's answer, to show that the relay masks what a
  // machine sends: "main " plus the token arrives as "main [redacted]".
  asks.channel = std::string("main ") + MEMBER_TOKEN;
  asks.can_answer = true;
  mac->on<Op::LivePermissions>().answer(asks);
  // `extra` is no reason to refuse: the request still arrives with its channel. The read further
  // down lacks `channel` and is refused.
  auto answer = relay("GET", MEMBER_MAC, "live/permissions?channel=main&extra=1");
  ASSERT_EQ(answer.status(), 200) << answer.body();
  // `requests` was never set and comes back as null, not left out.
  EXPECT_EQ(answer.body(), R"({"channel":"main [redacted]","requests":null,"can_answer":true})");
  ASSERT_EQ(mac->requests<Op::LivePermissions>().size(), 1u);
  EXPECT_EQ(mac->requests<Op::LivePermissions>()[0].channel, "main");

  // A record the contract does not take never reaches the machine.
  auto unreadable = relay("GET", MEMBER_MAC, "live/permissions?other=1");
  EXPECT_EQ(unreadable.status(), 403) << unreadable.body();
  EXPECT_TRUE(agent_line(unreadable).starts_with("invalid_request")) << unreadable.body();
  // Still the one call of the first read.
  EXPECT_EQ(mac->calls().size(), 1u);
}

TEST_F(PhoneRelay, OperationsAndMethodsAreCheckedBeforeAnyMachine) {
  struct Case {
    std::string method;
    std::string op;
    int status;
    std::string agent_start;
  };
  // The rows cover a known operation under the wrong method, an operation that is not relayed, a
  // trailing slash that makes a different name, and the bundle, which takes only POST.
  const std::vector<Case> cases = {
      {"HEAD", "sessions/summary", 501, "unknown_op; cause: sessions.summary takes GET, not HEAD; fix: update the app"},
      {"POST", "sessions/summary", 501, "unknown_op; cause: sessions.summary takes GET, not POST; fix: update the app"},
      {"GET", "sessions/delete", 501, "unknown_op"},
      {"GET", "sessions/summary/", 501, "unknown_op"},
      {"GET", "_bundle", 501, "unknown_op; cause: the bundle takes POST, not GET; fix: update the app"},
  };
  for (const Case& c : cases) {
    // Even a machine id that is no UUID is not looked at first.
    auto answer = relay(c.method, "not-a-machine", c.op);
    EXPECT_EQ(answer.status(), c.status) << c.method << " " << c.op;
    // An HTTP answer to HEAD carries no body, so there is no agent line to compare and only the
    // status counts.
    if (c.method != "HEAD") {
      EXPECT_TRUE(agent_line(answer).starts_with(c.agent_start)) << c.method << " " << c.op << " " << answer.body();
    }
  }
  EXPECT_TRUE(mac->calls().empty());
}

// The member's pass on the shared machine only reads, while the colleague's grant there is for
// prompting. The writes here use the default member token.
TEST_F(PhoneRelay, APassThatOnlyReadsMayNotWrite) {
  shared->on<Op::Capabilities>().answer(all_capabilities());
  auto prompt =
      relay("POST", SHARED_MAC, "live/prompt", R"({"channel":"main","content":"hi","images":null,"spoken":null})");
  EXPECT_EQ(prompt.status(), 403) << prompt.body();
  EXPECT_TRUE(agent_line(prompt).starts_with("refused; cause: this sign-in's pass")) << prompt.body();
  auto pin = relay("POST", SHARED_MAC, "sessions/pin", R"({"channel":"main","pinned":true})");
  EXPECT_EQ(pin.status(), 403) << pin.body();
  // Not even the scripted Capabilities answer was asked for, so both refusals are settled without
  // the machine.
  EXPECT_TRUE(shared->calls().empty());

  // The viewer's own seen marks pass.
  shared->on<Op::SessionsSeen>().answer(ops::sessions::SessionSeen{"main", std::nullopt});
  auto seen = relay("POST", SHARED_MAC, "sessions/seen", R"({"channel":"main"})");
  EXPECT_EQ(seen.status(), 200) << seen.body();
  EXPECT_EQ(shared->requests<Op::SessionsSeen>().size(), 1u);
}

TEST_F(PhoneRelay, APromptPassAnswersOnlyWithTheMachinesConsent) {
  // `can_answer` stays unset here. Silence counts as no consent, so the answer is refused although
  // the colleague may prompt.
  ops::live::LivePermissions silent;
  silent.channel = "main";
  shared->on<Op::LivePermissions>().answer(silent);
  const std::string body = R"({"channel":"main","request_id":"r1","behavior":"allow","message":null})";
  auto refused = relay("POST", SHARED_MAC, "live/answer", body, COLLEAGUE_TOKEN);
  EXPECT_EQ(refused.status(), 403) << refused.body();
  // The refusal must hold back the answer itself; asking the machine for its permissions first is
  // allowed.
  EXPECT_TRUE(shared->requests<Op::LiveAnswer>().empty());

  // A copy that differs only in `can_answer`, so the changed outcome can come from nothing but the
  // consent.
  auto consenting = silent;
  consenting.can_answer = true;
  shared->on<Op::LivePermissions>().answer(consenting);
  shared->on<Op::LiveAnswer>().answer(ops::live::LiveAction{"main", "allowed"});
  auto answered = relay("POST", SHARED_MAC, "live/answer", body, COLLEAGUE_TOKEN);
  EXPECT_EQ(answered.status(), 200) << answered.body();
  ASSERT_EQ(shared->requests<Op::LiveAnswer>().size(), 1u);

  // An answer that does not read is refused before any machine call.
  const auto asked_before = shared->requests<Op::LivePermissions>().size();
  // In turn: required fields missing, JSON cut off in the middle, and valid JSON that is an array
  // instead of an object.
  for (const std::string unread : {R"({"channel":"main"})", R"({"channel":"main","request_id":"r1",)", "[]"}) {
    auto bad = relay("POST", SHARED_MAC, "live/answer", unread, COLLEAGUE_TOKEN);
    EXPECT_EQ(bad.status(), 403) << unread;
  }
  EXPECT_EQ(shared->requests<Op::LivePermissions>().size(), asked_before);
  EXPECT_EQ(shared->requests<Op::LiveAnswer>().size(), 1u);
}

TEST_F(PhoneRelay, StreamsAreRelayedLineByLine) {
  mac->on<Op::Capabilities>().answer(all_capabilities());
  // The stream needs a channel, and `after` alone does not give one. The refusal is a plain
  // answer, made before any stream opens.
  auto missing = relay("GET", MEMBER_MAC, "live/page_events?after=1");
  EXPECT_EQ(missing.status(), 500);
  EXPECT_EQ(agent_line(missing),
            "invalid_request; cause: the address or query is not one the machine contract takes; fix: update the app");
  // A repeated key is refused; neither the first nor the last value wins.
  auto twice = relay("GET", MEMBER_MAC, "live/page_events?channel=a&channel=b");
  EXPECT_EQ(twice.status(), 500);

  // The frames are queued before the request goes out, so the relay finds event, keep-alive and
  // end waiting in that order.
  auto feed = mac->on<Op::LivePageEvents>().stream("main");
  ops::live::LiveEvent event;
  event.position = 3;
  event.source = "live_broadcast";
  event.event = json::Value::object({{"text", json::Value(std::string("say ") + MEMBER_TOKEN)}});
  feed->frame(ops::live::LiveFrame{event});
  feed->frame(ops::live::LiveFrame{ops::live::LiveFrame::KeepAlive{}});
  feed->end();
  auto answer = relay("GET", MEMBER_MAC, "live/page_events?channel=main");
  ASSERT_EQ(answer.status(), 200) << answer.body();
  EXPECT_EQ(answer.header("content-type"), "text/event-stream; format=ndjson");
  // This header tells a proxy such as nginx not to buffer the answer, which would hold lines back
  // from the phone.
  EXPECT_EQ(answer.header("x-accel-buffering"), "no");
  const std::string text = read_all(answer);
  // The relay's own hello: the opened stream's channel, and no turn when it
  // carried none.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "{\"kind\":\"hello\",\"data\":{\"channel\":\"main\"}}\n") << text;
  // Only the start of the event line is compared, and the masked text separately below.
  EXPECT_NE(text.find(R"({"kind":"event","data":{"position":3,)"), std::string::npos) << text;
  EXPECT_NE(text.find("say [redacted]"), std::string::npos) << text;
  EXPECT_EQ(text.find(MEMBER_TOKEN), std::string::npos);
  EXPECT_TRUE(text.ends_with("{\"kind\":\"keep_alive\"}\n")) << text;

  // A failure mid-stream ends it with one error line.
  auto failing = mac->on<Op::SessionsWatch>().stream("watch");
  failing->frame(ops::live::LiveFrame{ops::live::LiveFrame::KeepAlive{}});
  failing->fail();
  auto watch = relay("GET", MEMBER_MAC, "sessions/watch?ignored=1");
  ASSERT_EQ(watch.status(), 200) << watch.body();
  const std::string ended = read_all(watch);
  // The error line must follow the keep-alive directly. Its code is left open, so any code passes.
  EXPECT_NE(ended.find("{\"kind\":\"keep_alive\"}\n{\"kind\":\"error\",\"data\":{\"code\":"), std::string::npos)
      << ended;
  // The two braces close `data` and the line's object; nothing may follow the error line.
  EXPECT_TRUE(ended.ends_with("}}\n")) << ended;
}

// While a turn runs, the machine's stream opens with it, and so does the
// relay's own hello: the caller learns the turn from the first line.
TEST_F(PhoneRelay, TheHelloCarriesTheRunningTurn) {
  mac->on<Op::Capabilities>().answer(all_capabilities());
  // The second argument is the running turn, which must come out as "turn":7 in the first line.
  // The comparison below covers the whole text, so an extra line would fail it too.
  auto feed = mac->on<Op::LivePageEvents>().stream("main", 7);
  feed->frame(ops::live::LiveFrame{ops::live::LiveFrame::KeepAlive{}});
  feed->end();
  auto answer = relay("GET", MEMBER_MAC, "live/page_events?channel=main");
  ASSERT_EQ(answer.status(), 200) << answer.body();
  EXPECT_EQ(read_all(answer),
            "{\"kind\":\"hello\",\"data\":{\"channel\":\"main\",\"turn\":7}}\n{\"kind\":\"keep_alive\"}\n");
}

TEST(RelayAddress, OnlyOriginFormUrisPass) {
  // A target passes when it starts with a slash, holds only characters a URI allows, and has two
  // hex digits after each percent sign. Only the form counts: "%00" passes, and a slash or
  // question mark may stand inside the query. In "%%41" the first percent sign is followed by
  // "%4", which is not two hex digits, so it fails. Raw UTF-8 bytes fail because they are not
  // percent-encoded.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/sessions/summary", true},
      {"/sessions/summary?", true},
      {"/live/permissions?channel=a%20b", true},
      {"/live/permissions?channel=%7e%7E%00", true},
      {"/a?b=c&d=%2F/?x", true},
      {"sessions/summary", false},
      {"", false},
      {"/a b", false},
      {"/a\tb", false},
      {"/a#b", false},
      {"/a\"b", false},
      {"/a<b>", false},
      {"/a\\b", false},
      {"/a^b", false},
      {"/a`b", false},
      {"/a{b}", false},
      {"/a|b", false},
      {"/caf\xC3\xA9", false},
      {"/a\x7F", false},
      {"/a%", false},
      {"/a%2", false},
      {"/a%2g", false},
      {"/a%g2", false},
      {"/a?q=%zz", false},
      {"/a?q=100%", false},
      {"/a?q=%%41", false},
  };
  for (const auto& [target, ok] : cases) EXPECT_EQ(tessaline_web::phone::uri_ok(target), ok) << target;
}

TEST_F(PhoneRelay, AnAddressThatIsNoUriIsRefusedBeforeTheMachine) {
  mac->on<Op::Capabilities>().answer(all_capabilities());
  // In turn: two characters that are not hex digits, a percent sign at the very end, and one with
  // a single digit after it.
  for (const std::string op :
       {"live/permissions?channel=%zz", "live/permissions?channel=100%", "sessions/summary?a=%4"}) {
    auto answer = relay("GET", MEMBER_MAC, op);
    EXPECT_EQ(answer.status(), 500) << op;
    EXPECT_EQ(agent_line(answer),
              "invalid_request; cause: the address or query is not one the machine contract takes; fix: update the app")
        << op;
  }
  // The checks name the two operations instead of the port's whole call list, so a Capabilities
  // call would not fail this test.
  EXPECT_TRUE(mac->requests<Op::LivePermissions>().empty());
  EXPECT_TRUE(mac->requests<Op::SessionsSummary>().empty());
}

TEST(RelayLine, MasksPlainAndEscapedSecrets) {
  ops::live::LiveEvent event;
  event.position = 1;
  // The value x"q y is written in JSON as x\"q y, so the secret "q appears there with a backslash
  // before it. Masking only the plain form would leave x\[redacted], a stray backslash that breaks
  // the JSON.
  event.event = json::Value::object({{"a", json::Value(std::string("x\"q y"))}});
  // The empty secret must match nothing; it would otherwise match at every position. The secret
  // "y" occurs only in the value, so the keys of the line stay whole.
  const auto line =
      tessaline_web::phone::relay_line(ops::live::LiveFrame{event}, mask_fixture::encoded({"\"q", "", "y"}));
  EXPECT_EQ(line, "{\"kind\":\"event\",\"data\":{\"position\":1,\"event\":{\"a\":\"x[redacted] [redacted]\"}}}\n");
}

// Adds the bundle's own requests to the relay fixture. They go to the member's machine under the
// member's token.
class PhoneBundle : public PhoneRelay {
 protected:
  net::Response post(std::string body) { return relay("POST", MEMBER_MAC, "_bundle", std::move(body)); }

  // Builds a bundle of `n` identical reads: reads(2) gives
  // {"v":1,"reads":[{"op":"capabilities"},{"op":"capabilities"}]}, and reads(0) an empty list.
  // Neither `n` nor `v` is limited here, so tests can step outside the accepted range.
  static std::string reads(std::size_t n, std::uint32_t v = 1) {
    std::string out = "{\"v\":" + std::to_string(v) + ",\"reads\":[";
    for (std::size_t i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"op":"capabilities"})";
    return out + "]}";
  }
};

TEST_F(PhoneBundle, WholeBundleRefusals) {
  // The counts sit just outside the range of 1 to 12, and the long body is one byte over its
  // limit. That body is only spaces and would not parse either, so its cause shows that the size
  // is checked before the content.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {reads(13), "v 1 with 13 reads"},
      {reads(0), "v 1 with 0 reads"},
      {reads(1, 2), "v 2 with 1 reads"},
      {R"({"reads":"no"})", "the body is not a DoorBundle"},
      {std::string(65'537, ' '), "the body is over 65536 bytes"},
  };
  for (const auto& [body, cause] : cases) {
    auto answer = post(body);
    EXPECT_EQ(answer.status(), 500) << cause;
    EXPECT_EQ(agent_line(answer),
              "invalid_request; cause: " + cause +
                  "; fix: send a bundle as docs/phone-api-v1.md describes (POST, v 1, 1 to 12 reads)");
  }
  // A refused bundle runs none of its reads, not even the valid ones among thirteen.
  EXPECT_TRUE(mac->calls().empty());
}

TEST_F(PhoneBundle, AnswersEachReadInOrder) {
  auto caps = all_capabilities();
  // The token goes into one read's answer, to show that masking reaches the answers nested in a
  // bundle.
  caps.daemon_version = std::string("v-") + MEMBER_TOKEN;
  mac->on<Op::Capabilities>().answer(caps);
  ops::live::LivePermissions asks;
  asks.channel = "main";
  mac->on<Op::LivePermissions>().answer(asks);
  // The six reads mix good and bad on purpose. A `wait_ms` above the 15 s cap does not make the
  // bundle invalid.
  auto answer = post(R"({"v":1,"wait_ms":60000,"reads":[)"
                     R"({"op":"capabilities"},)"
                     R"({"op":"sessions/delete"},)"
                     R"({"op":"live/prompt"},)"
                     R"({"op":"sessions/summary?x=1"},)"
                     R"({"op":"live/permissions","query":"channel=a b"},)"
                     R"({"op":"live/permissions","query":"channel=main"}]})");
  ASSERT_EQ(answer.status(), 200) << answer.body();
  auto read = json::from_text<ops::phone::DoorBundleAnswer>(answer.body());
  ASSERT_TRUE(read.has_value()) << answer.body();
  ASSERT_EQ(read->answers.size(), 6u);
  std::vector<std::uint16_t> statuses;
  for (const auto& a : read->answers) statuses.push_back(a.status);
  // In order: capabilities is served, sessions/delete is unknown, live/prompt is not a read, an
  // `op` with a query glued to it matches no name, a raw space spoils the query, and the last is
  // served. The bundle as a whole still answers 200, so a caller has to look at each status.
  EXPECT_EQ(statuses, (std::vector<std::uint16_t>{200, 501, 501, 501, 500, 200}));
  // A failed read also repeats its `op` and `query` as sent, which lets the caller match answers
  // to reads.
  EXPECT_EQ(read->answers[3].op, "sessions/summary?x=1");
  EXPECT_EQ(read->answers[4].query, "channel=a b");
  ASSERT_TRUE(read->answers[5].body);
  // The body is nested JSON, not a string holding JSON.
  EXPECT_EQ(read->answers[5].body, json::value_of_text(R"({"channel":"main","requests":null,"can_answer":null})"));
  EXPECT_NE(answer.body().find("v-[redacted]"), std::string::npos);
  EXPECT_EQ(answer.body().find(MEMBER_TOKEN), std::string::npos);
  // Two reads named this operation, but the one with the space in its query never arrived.
  EXPECT_EQ(mac->requests<Op::LivePermissions>().size(), 1u);
}

TEST_F(PhoneBundle, AReadPastItsWaitIsLateAndTheOthersAreKept) {
  // The wait as sent, and the time that makes a read late. (The 15 s cap
  // meets the machine call's own 15 s limit on this clock; `bundle_wait`'s
  // table holds it.)
  struct Case {
    std::string wait;
    std::chrono::milliseconds late;
  };
  const std::vector<Case> cases = {
      {R"("wait_ms":1000,)", std::chrono::milliseconds(1000)},
      {R"("wait_ms":14999,)", std::chrono::milliseconds(14'999)},
      {R"("wait_ms":1,)", std::chrono::milliseconds(1)},
  };
  for (const auto& c : cases) {
    mac->on<Op::Capabilities>().answer(all_capabilities());
    ops::live::LivePermissions asks;
    asks.channel = "main";
    // The machine's answer is due an hour later, far beyond each wait in the table.
    mac->on<Op::LivePermissions>().answer(asks).after(std::chrono::hours(1));
    // The port lives through all the cases and keeps earlier requests, so a new one shows only as
    // growth over this count.
    const std::size_t asked = mac->requests<Op::LivePermissions>().size();
    auto request = member_request("POST", "/tessalines/_api/v1/" + std::string(MEMBER_MAC) + "/ui-data/v1/_bundle");
    request.headers().add("content-type", "application/json");
    request.set_body(
        net::Body("{\"v\":1," + c.wait +
                  R"("reads":[{"op":"live/permissions","query":"channel=main"},{"op":"sessions/delete"}]})"));
    // Started without waiting for it, because the answer comes only once the test moves the clock
    // below.
    auto pending = start(signed_in.call(std::move(request)));
    // The clock may move only after the read has reached the machine. Moved earlier, the time
    // could pass before the wait has begun, and the read would not become late.
    ASSERT_TRUE(test_support::eventually([&] { return mac->requests<Op::LivePermissions>().size() > asked; }));
    clock->advance(c.late);
    // These 60 seconds are real time and only keep a hanging test from running forever; the wait
    // under test runs on the fixture's clock.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.wait;
    auto answer = pending.get();
    ASSERT_EQ(answer.status(), 200) << answer.body();
    auto read = json::from_text<ops::phone::DoorBundleAnswer>(answer.body());
    ASSERT_TRUE(read.has_value()) << answer.body();
    ASSERT_EQ(read->answers.size(), 2u);
    const auto& late = read->answers[0];
    EXPECT_EQ(late.op, "live/permissions");
    EXPECT_EQ(late.query, "channel=main");
    // Status 0 stands for no answer at all, with the reason in `missing`. Neither `body` nor
    // `text` may be filled.
    EXPECT_EQ(late.status, 0) << c.wait;
    EXPECT_EQ(late.missing, "late") << c.wait;
    EXPECT_FALSE(late.body || late.text) << c.wait;
    // A read answered in time keeps its answer.
    EXPECT_EQ(read->answers[1].status, 501) << c.wait;
    EXPECT_FALSE(read->answers[1].missing) << c.wait;
    // The machine's slow answer comes to nobody.
    clock->advance(std::chrono::hours(1));
  }
}

TEST_F(PhoneBundle, AFirstWindowReadComesBackAsTheRailsFirstWindow) {
  ops::slice::SessionsSummary summary;
  // The same instant as the rows' `activity_at`, 2027-01-15T08:00:00Z, so each session was active
  // just now.
  summary.now = 1'800'000'000;
  summary.cache_ttl_secs = 300;
  summary.cache_alert_lead_secs = 60;
  summary.print = "0011223344556677";
  summary.sessions.emplace();
  const auto add = [&](std::string id, std::string status) {
    ops::slice::SessionSummary r;
    r.id = id;
    // `id` is copied on the line before and moved from here; swapping the two would leave `r.id`
    // with a moved-from string.
    r.channel = std::move(id);
    r.status = std::move(status);
    r.needs_you = false;
    r.scheduled = false;
    r.tags = std::vector<std::string>{};
    r.activity_at = "2027-01-15T08:00:00Z";
    summary.sessions->push_back(std::move(r));
  };
  add("abc", "running");
  // With the running session this makes 41 rows.
  for (int i = 0; i < 40; ++i) add("closed-" + std::to_string(i), "closed");
  // Scripted twice, once for each of the two reads in the bundle.
  mac->on<Op::SessionsSummary>().answer(summary);
  mac->on<Op::SessionsSummary>().answer(summary);
  auto answer = post(R"({"v":1,"reads":[{"op":"sessions/summary","query":"window=first&sel=abc&open=a,b"},)"
                     R"({"op":"sessions/summary","query":"window=second"}]})");
  ASSERT_EQ(answer.status(), 200) << answer.body();
  auto read = json::from_text<ops::phone::DoorBundleAnswer>(answer.body());
  ASSERT_TRUE(read.has_value()) << answer.body();
  ASSERT_EQ(read->answers.size(), 2u);
  const auto plain = json::value_of_text(json::to_text(summary));
  ASSERT_TRUE(plain.has_value());
  // The expected value comes from the rail's own function, called with what the query says:
  // sel=abc becomes the selected id and open=a,b the list of two. A change to the window's rules
  // therefore needs no change here.
  const auto cut = tessaline_ui::pages::rail::first_window(*plain, "abc", {"a", "b"});
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(read->answers[0].body, cut);
  EXPECT_EQ(read->answers[0].query, "window=first&sel=abc&open=a,b");
  // Only window=first asks for the cut. Another value is no error and gives the machine's full
  // summary.
  EXPECT_EQ(read->answers[1].body, plain);
}

TEST_F(PhoneBundle, ABundleOfNReadsSpendsNRequests) {
  mac->on<Op::Capabilities>().answer(all_capabilities());
  // The budget is counted by sign-in and machine, so the test has to draw on the same key that the
  // bundles spend from.
  const auto key = member().key.for_machine(uuid(MEMBER_MAC));
  // Twelve requests left: a bundle of twelve reads is the last one served.
  for (std::uint32_t i = 0; i + 12 < tessaline_web::cache::Limit::SHARED_BUDGET; ++i) core->live_budget.take(key);
  auto last = post(reads(12));
  EXPECT_EQ(last.status(), 200) << last.body();
  // The twelve reads used up what was left, so even a single read is now refused with 429.
  auto over = post(reads(1));
  EXPECT_EQ(over.status(), 429);

  // Eleven left: the same bundle is refused before the machine.
  clock->advance(std::chrono::seconds(61));
  // Takes all but eleven. The sum on the left avoids subtracting from an unsigned limit.
  for (std::uint32_t i = 0; i + 11 < tessaline_web::cache::Limit::SHARED_BUDGET; ++i) core->live_budget.take(key);
  // The bundle served above already reached the machine, so the check compares counts instead of
  // expecting none.
  const auto calls = mac->calls().size();
  auto refused = post(reads(12));
  EXPECT_EQ(refused.status(), 429);
  // Eleven of the twelve reads would have fitted, yet none was sent: a bundle is charged and
  // refused as a whole.
  EXPECT_EQ(mac->calls().size(), calls);
}

}  // namespace phone_relay_test
