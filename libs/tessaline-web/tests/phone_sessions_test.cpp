// The phone's session reads through the web host's whole router, against
// scripted machines relayed behind the fake platform's hosted door: the
// ranked session list and its pages, the list's change stream, transcript
// windows and the checks of the live stream, every answer masked. The
// ranking itself is tested on `phone_rows` alone.

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "json/record.hpp"
#include "test_support/eventually.hpp"
#include "test_support/scripted_port.hpp"
#include "test_support/stand_in_data.hpp"
#include "test_support/stand_in_machine.hpp"
#include "test_support/stream_feed.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/sessions_transcript.hpp"
#include "tessaline_ui_contract/ops/slice_summary.hpp"
#include "tessaline_web/hub/hub.hpp"
#include "tessaline_web/phone/sessions.hpp"

namespace phone_sessions_test {

using namespace host_fixture;
namespace contract = tessaline_ui_contract;
namespace ops = tessaline_ui_contract::ops;
using contract::Op;
using ops::slice::SessionSummary;
using test_support::ScriptedPort;

constexpr std::string_view API = "/tessalines/_api/v1/";

ops::slice::Capabilities every_op(std::optional<std::string> zone = "Europe/Berlin") {
  ops::slice::Capabilities c;
  c.contract_major = 1;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < contract::OP_COUNT; ++i) names.emplace_back(contract::name(static_cast<Op>(i)));
  c.ops = std::move(names);
  c.daemon_version = "2.3.4";
  c.stream_ndjson_sse = true;
  c.time_zone = std::move(zone);
  return c;
}

std::string code_of(const net::Response& answer) {
  auto value = json::value_of_text(answer.body());
  const json::Value* e = value ? value->find("error") : nullptr;
  const json::Value* code = e ? e->find("code") : nullptr;
  return code && code->as_string() ? std::string(*code->as_string()) : "(no code)";
}

SessionSummary row(std::string channel) {
  SessionSummary r;
  r.id = channel;
  r.channel = std::move(channel);
  return r;
}

SessionSummary waiting(std::string channel, std::string attention, std::optional<std::string> ask = std::nullopt,
                       std::optional<std::string> kind = std::nullopt) {
  SessionSummary r = row(std::move(channel));
  r.attention = std::move(attention);
  r.ask = std::move(ask);
  r.ask_kind = std::move(kind);
  return r;
}

std::vector<std::string> channels(const std::vector<ops::phone::PhoneSession>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.channel);
  return out;
}

TEST(PhoneRows, ClassesRanksAndTimesEachRow) {
  SessionSummary approval = waiting("approval", "error");
  approval.needs_you = true;
  approval.activity_at = "2024-05-01T08:00:00Z";
  approval.turn_ended_at = "2024-05-01T11:00:00Z";
  SessionSummary weighty = waiting("weighty", "replied", "Please enter your password to continue", "decision");
  weighty.turn_ended_at = "2024-05-01T12:00:00+02:00";
  SessionSummary plain = waiting("plain", "replied", "Which colour should the button be?", "decision");
  plain.turn_ended_at = "yesterday";
  plain.activity_at = "2024-05-01T09:30:00.250Z";
  SessionSummary question = waiting("question", "replied", "Shall I go on?", "question");
  SessionSummary replied = waiting("replied", "replied");
  replied.status = "sleeping";
  replied.model = "m-1";
  replied.last_reply_at = "whenever";
  SessionSummary quiet = waiting("quiet", "none");

  const auto out = tessaline_web::phone::phone_rows({quiet, replied, question, plain, weighty, approval});
  ASSERT_EQ(channels(out), (std::vector<std::string>{"approval", "weighty", "plain", "question", "quiet", "replied"}));
  struct Want {
    std::optional<contract::attention::NeedsReason> reason;
    std::optional<std::uint8_t> rank;
    std::optional<std::string> since;
    bool unread;
  };
  using R = contract::attention::NeedsReason;
  const std::vector<Want> wants = {
      {R::approval, 0, "2024-05-01T08:00:00+00:00", false},
      {R::decision, 1, "2024-05-01T10:00:00+00:00", false},
      {R::decision, 4, "2024-05-01T09:30:00.250+00:00", false},
      {R::question, 4, std::nullopt, false},
      {std::nullopt, std::nullopt, std::nullopt, false},
      {std::nullopt, std::nullopt, std::nullopt, true},
  };
  for (std::size_t i = 0; i < wants.size(); ++i) {
    EXPECT_EQ(out[i].reason, wants[i].reason) << out[i].channel;
    EXPECT_EQ(out[i].rank, wants[i].rank) << out[i].channel;
    EXPECT_EQ(out[i].needs_you, wants[i].reason.has_value()) << out[i].channel;
    EXPECT_EQ(out[i].waiting_since, wants[i].since) << out[i].channel;
    EXPECT_EQ(out[i].unread, wants[i].unread) << out[i].channel;
  }
  EXPECT_EQ(out[5].status, ops::phone::PersonStatus::asleep);
  EXPECT_EQ(out[5].model, "m-1");
  EXPECT_EQ(out[5].last_reply_at, "whenever");
}

TEST(PhoneRows, TiesGoByTimeThenNameAndQuietRowsKeepTheMachinesOrder) {
  auto question = [](std::string channel, std::optional<std::string> ended) {
    SessionSummary r = waiting(std::move(channel), "replied", "Go on?", "question");
    r.turn_ended_at = std::move(ended);
    return r;
  };
  const auto out = tessaline_web::phone::phone_rows({
      row("z-quiet"),
      question("untimed", std::nullopt),
      question("ten", "2024-05-01T10:00:00Z"),
      row("a-quiet"),
      question("b-nine", "2024-05-01T09:00:00Z"),
      question("a-nine", "2024-05-01T11:00:00+02:00"),
      question("ab", std::nullopt),
  });
  EXPECT_EQ(channels(out),
            (std::vector<std::string>{"a-nine", "b-nine", "ten", "ab", "untimed", "z-quiet", "a-quiet"}));
}

class PhoneSessions : public HostTest {
 protected:
  PhoneSessions() { fake.relay(MEMBER_MAC, mac); }

  net::Response phone(std::string path, std::optional<std::string> last_event_id = std::nullopt) {
    auto request = member_request("GET", std::string(API) + path, MEMBER_TOKEN);
    if (last_event_id) request.headers().add("last-event-id", *last_event_id);
    return call(signed_in, std::move(request));
  }

  // The whole body of a stream that ends.
  std::string read_all(net::Response& answer) {
    auto body = answer.take_stream();
    if (!body) return answer.body();
    std::string text;
    while (auto piece = run(body->next_piece())) text += *piece;
    return text;
  }

  std::shared_ptr<ScriptedPort> mac = std::make_shared<ScriptedPort>(executor(), clock);
  const std::string at = std::string(MEMBER_MAC) + "/";
};

TEST_F(PhoneSessions, PagesOfSixtyFourCountTheWholeList) {
  mac->on<Op::Capabilities>().answer(every_op());
  ops::slice::SessionsSummary summary;
  summary.sessions.emplace();
  for (int i = 0; i < 130; ++i) summary.sessions->push_back(row(fmt::format("s{:03}", i)));
  struct Case {
    std::string query;
    std::size_t rows;
    std::string first;
    std::optional<std::uint64_t> next;
  };
  const std::vector<Case> cases = {
      {"", 64, "s000", 64},
      {"?offset=64&other=x", 64, "s064", 128},
      {"?offset=128", 2, "s128", std::nullopt},
      {"?offset=500", 0, "", std::nullopt},
  };
  for (const Case& c : cases) {
    mac->on<Op::SessionsSummary>().answer(summary);
    auto answer = phone(at + "sessions" + c.query);
    ASSERT_EQ(answer.status(), 200) << c.query << answer.body();
    EXPECT_EQ(answer.header("content-type"), "application/json");
    auto page = json::from_text<ops::phone::PhoneSessions>(answer.body());
    ASSERT_TRUE(page.has_value()) << answer.body();
    EXPECT_EQ(page->sessions.size(), c.rows) << c.query;
    if (c.rows > 0) {
      EXPECT_EQ(page->sessions.front().channel, c.first) << c.query;
    }
    EXPECT_EQ(page->next_offset, c.next) << c.query;
    EXPECT_EQ(page->total, 130u) << c.query;
  }

  // No list at all; a name holding the viewer's credential.
  mac->on<Op::SessionsSummary>().answer(ops::slice::SessionsSummary{});
  EXPECT_EQ(phone(at + "sessions").body(), R"({"v":1,"sessions":[],"next_offset":null,"total":0})");
  ops::slice::SessionsSummary secret;
  secret.sessions = std::vector<SessionSummary>{row(std::string("fix ") + MEMBER_TOKEN)};
  mac->on<Op::SessionsSummary>().answer(secret);
  auto masked = phone(at + "sessions");
  EXPECT_NE(masked.body().find(R"("channel":"fix [redacted]")"), std::string::npos) << masked.body();
}

TEST_F(PhoneSessions, BadQueriesAreRefusedBeforeTheMachine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {at + "sessions?offset=-1", "offset is not a whole number"},
      {at + "sessions?offset=ten", "offset is not a whole number"},
      {at + "sessions?offset=1&offset=2", "offset is not a whole number"},
      {at + "sessions/main/transcript?before=x", "before is not a whole number"},
      // The query first, then the session name, then the resume header.
      {at + "sessions/%01/events?since=x", "since is not a whole number"},
      {at + "sessions/%01/events", "the session name is empty"},
  };
  for (const auto& [path, cause] : cases) {
    auto answer = phone(path, "x");
    EXPECT_EQ(answer.status(), 400) << path;
    EXPECT_EQ(code_of(answer), "bad_request") << path;
    EXPECT_NE(answer.body().find(cause), std::string::npos) << path << answer.body();
  }
  auto header = phone(at + "sessions/main/events", "nine");
  EXPECT_EQ(header.status(), 400);
  EXPECT_NE(header.body().find("Last-Event-ID is not an unsigned journal position"), std::string::npos);
  EXPECT_TRUE(mac->calls().empty());
}

TEST_F(PhoneSessions, TranscriptWindowsComeNewestFirst) {
  mac->on<Op::Capabilities>().answer(every_op());
  auto message = [](std::string text) {
    return *json::value_of_text(R"({"type":"assistant","message":{"role":"assistant","content":")" + text + R"("}})");
  };
  ops::sessions::SessionTranscript window;
  window.channel = "main";
  window.status = "idle";
  window.working = true;
  window.window_start = 40;
  window.transcript_total = 120;
  window.turns = std::vector<json::Value>{
      json::Value(std::string("a turn that is text")),
      *json::value_of_text(R"({"no_events":[]})"),
      json::Value::object({{"events",
                            json::Value(json::Value::Array{
                                json::Value(json::Value::Array{json::Value(std::int64_t{7}), message("seven")}),
                                json::Value(json::Value::Array{json::Value(std::int64_t{9}), message("nine")}),
                                json::Value(json::Value::Array{json::Value(std::int64_t{-1}), message("minus")}),
                                json::Value(json::Value::Array{json::Value(1.5), message("fraction")}),
                                json::Value(json::Value::Array{json::Value(std::string("5")), message("text")}),
                                json::Value(json::Value::Array{json::Value(std::int64_t{4})}),
                                json::Value(json::Value::Array{json::Value(std::int64_t{8}),
                                                               message(std::string("eight ") + MEMBER_TOKEN),
                                                               json::Value(std::string("ignored"))}),
                            })}}),
  };
  mac->on<Op::SessionsTranscript>().answer(window);
  auto answer = phone(at + "sessions/main/transcript");
  ASSERT_EQ(answer.status(), 200) << answer.body();
  auto read = json::from_text<ops::phone::PhoneTranscript>(answer.body());
  ASSERT_TRUE(read.has_value()) << answer.body();
  std::vector<std::string> ids;
  for (const auto& line : read->messages) ids.push_back(line.id.value_or("?"));
  EXPECT_EQ(ids, (std::vector<std::string>{"t:9", "t:8", "t:7"})) << answer.body();
  EXPECT_EQ(read->status, ops::phone::PersonStatus::working);
  EXPECT_EQ(read->before, 40u);
  EXPECT_EQ(read->since, 120u);
  EXPECT_EQ(answer.body().find(MEMBER_TOKEN), std::string::npos);
  const auto asked = mac->requests<Op::SessionsTranscript>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].n, 10u);
  EXPECT_EQ(asked[0].view, "chat");
  EXPECT_EQ(asked[0].before, std::nullopt);

  // An earlier window: no `since`; a window at the start: no `before`.
  window.window_start = 0;
  window.working = false;
  window.status = "sleeping";
  window.turns.reset();
  mac->on<Op::SessionsTranscript>().answer(window);
  auto older = phone(at + "sessions/main/transcript?before=120");
  EXPECT_EQ(older.body(), R"({"v":1,"channel":"main","status":"asleep","messages":[],"before":null})");
  EXPECT_EQ(mac->requests<Op::SessionsTranscript>().back().before, 120u);
}

TEST_F(PhoneSessions, TheWatchSendsOnlyReadableChanges) {
  mac->on<Op::Capabilities>().answer(every_op());
  auto feed = mac->on<Op::SessionsWatch>().stream("watch");
  auto changed = [](json::Value print) {
    ops::live::LiveEvent e;
    e.position = 1;
    e.source = "sessions_changed";
    e.event = json::Value::object({{"print", std::move(print)}});
    return ops::live::LiveFrame{std::move(e)};
  };
  feed->frame(ops::live::LiveFrame{ops::live::LiveFrame::KeepAlive{}});
  feed->frame(changed(json::Value(std::string("0123456789abcdef"))));
  feed->frame(changed(json::Value(std::int64_t{5})));
  feed->end();
  auto answer = phone(at + "sessions/_watch");
  ASSERT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.header("content-type"), "text/event-stream");
  EXPECT_EQ(read_all(answer), "data: {\"v\":1,\"kind\":\"sessions_changed\",\"print\":\"0123456789abcdef\"}\n\n");
}

TEST_F(PhoneSessions, AQuietWatchIsKeptAlive) {
  mac->on<Op::Capabilities>().answer(every_op());
  auto feed = mac->on<Op::SessionsWatch>().stream("watch");
  const auto change = [](std::string print, std::int64_t position) {
    ops::live::LiveEvent e;
    e.position = position;
    e.source = "sessions_changed";
    e.event = json::Value::object({{"print", json::Value(std::move(print))}});
    return ops::live::LiveFrame{std::move(e)};
  };
  feed->frame(change("00000000000000aa", 1));
  auto answer = phone(at + "sessions/_watch");
  ASSERT_EQ(answer.status(), 200);
  auto body = answer.take_stream();
  ASSERT_TRUE(body);
  // Each change the phone reads shows the machine's frame was heard, so the
  // machine side's own idle limit (30 s from its last frame) never falls
  // inside a quiet spell: the clock moves only after the phone has the change.
  std::string text;
  for (const char* print : {"00000000000000aa", "00000000000000bb"}) {
    if (print[15] == 'b') feed->frame(change(print, 2));
    auto changed = run(body->next_piece());
    ASSERT_TRUE(changed.has_value());
    EXPECT_TRUE(changed->starts_with("data: ")) << *changed;
    clock->advance(std::chrono::seconds(16));
    auto piece = run(body->next_piece());
    ASSERT_TRUE(piece.has_value());
    text += *piece;
  }
  // The quiet time restarts with each change handed over.
  EXPECT_EQ(text, ": keep-alive\n\n: keep-alive\n\n");
  feed->end();
}

// The quiet time counts from the last event: a change 10 s into a spell
// moves the keep-alive to 15 s after it, never at the spell's first 15 s.
TEST_F(PhoneSessions, EachEventRestartsTheQuietTime) {
  mac->on<Op::Capabilities>().answer(every_op());
  auto feed = mac->on<Op::SessionsWatch>().stream("watch");
  const auto change = [](std::string print, std::int64_t position) {
    ops::live::LiveEvent e;
    e.position = position;
    e.source = "sessions_changed";
    e.event = json::Value::object({{"print", json::Value(std::move(print))}});
    return ops::live::LiveFrame{std::move(e)};
  };
  feed->frame(change("00000000000000aa", 1));
  auto answer = phone(at + "sessions/_watch");
  ASSERT_EQ(answer.status(), 200);
  auto body = answer.take_stream();
  ASSERT_TRUE(body);
  auto first = run(body->next_piece());
  ASSERT_TRUE(first.has_value());
  const auto start = clock->now();
  // The first spell's keep-alive waits for 15 s after the answer began.
  ASSERT_TRUE(clock->wait_for_sleeper_at(start + std::chrono::seconds(15)));

  clock->advance(std::chrono::seconds(10));
  feed->frame(change("00000000000000bb", 2));
  auto second = run(body->next_piece());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, "data: {\"v\":1,\"kind\":\"sessions_changed\",\"print\":\"00000000000000bb\"}\n\n");
  // At the first spell's 15 s nothing is due: the wait moves to 15 s after
  // the second change.
  clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(clock->wait_for_sleeper_at(start + std::chrono::seconds(25)));
  feed->frame(change("00000000000000cc", 3));
  auto third = run(body->next_piece());
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->starts_with("data: ")) << *third;

  // 15 s after the third change, and only then, the keep-alive.
  clock->advance(std::chrono::seconds(10));
  ASSERT_TRUE(clock->wait_for_sleeper_at(start + std::chrono::seconds(30)));
  clock->advance(std::chrono::seconds(5));
  auto kept = run(body->next_piece());
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, ": keep-alive\n\n");
  feed->end();
}

TEST_F(PhoneSessions, EventsNeedAReadableTimeZone) {
  for (const std::optional<std::string>& zone :
       {std::optional<std::string>(), std::optional<std::string>("Mars/Olympus")}) {
    mac->on<Op::Capabilities>().answer(every_op(zone));
    auto answer = phone(at + "sessions/main/events");
    EXPECT_EQ(answer.status(), 502);
    EXPECT_EQ(code_of(answer), "machine_error");
    EXPECT_NE(answer.body().find("name no time zone this service can read"), std::string::npos) << answer.body();
    clock->advance(std::chrono::seconds(61));
  }
}

// The stream's rows link under the mount and the machine: a mount that
// makes no valid link base leaves the machine not found, before any live
// stream is opened.
TEST_F(PhoneSessions, AMountThatMakesNoLinkBaseIsNotFound) {
  mac->on<Op::Capabilities>().answer(every_op("UTC"));
  // The viewer as the gate makes it from a request through the door.
  auto viewer = member();
  viewer.door_org = "acme";
  for (const std::string mount : {"/tessalines?x=1",
                                  "/tessalines/..",
                                  "//tessalines",
                                  "/tess alines",
                                  "/tess%61",
                                  "tessalines",
                                  "/a#b",
                                  "/a\\b"}) {
    auto answer = run(tessaline_web::phone::events(core, viewer, mount, MEMBER_MAC, "main", "", net::Headers{}));
    EXPECT_EQ(answer.status(), 404) << mount;
    EXPECT_EQ(code_of(answer), "not_found") << mount << " " << answer.body();
  }
  // The machine was opened and its capabilities read: the refusal is the
  // link base's, not the machine's.
  EXPECT_EQ(mac->requests<Op::Capabilities>().size(), 1u);
  EXPECT_TRUE(mac->requests<Op::LivePageEvents>().empty());
}

TEST_F(PhoneSessions, ALostPositionIsOneGapLine) {
  mac->on<Op::Capabilities>().answer(every_op("UTC"));
  auto answer = phone(at + "sessions/main/events", "+42");
  ASSERT_EQ(answer.status(), 200) << answer.body();
  EXPECT_EQ(answer.header("content-type"), "text/event-stream");
  const std::string text = read_all(answer);
  EXPECT_TRUE(text.starts_with("data: {")) << text;
  EXPECT_TRUE(text.ends_with("}\n\n")) << text;
  EXPECT_NE(text.find(R"("code":"resume_gap")"), std::string::npos) << text;
  EXPECT_NE(text.find("Your live position is no longer available."), std::string::npos) << text;
  EXPECT_EQ(text.find("\nid: "), std::string::npos) << text;
}

// The stand-in laptop's session through the hub: person lines with their
// positions as ids, the viewer's credential nowhere.
TEST_F(PhoneSessions, ASessionIsFollowedLive) {
  auto text = test_support::read_data_file(test_support::sample_data_folder() + "/machine-laptop.json");
  ASSERT_TRUE(text.has_value());
  auto seed = test_support::read_machine_seed(*text);
  ASSERT_TRUE(seed.has_value());
  test_support::StandInOptions options;
  options.keep_alive = std::chrono::hours(24);
  fake.relay(MEMBER_MAC, test_support::StandInMachine::create(executor(), clock, std::move(*seed), options));
  {
    auto list = phone(at + "sessions");
    ASSERT_EQ(list.status(), 200) << list.body();
    auto read = json::from_text<ops::phone::PhoneSessions>(list.body());
    ASSERT_TRUE(read.has_value() && !read->sessions.empty()) << list.body();
    auto answer = phone(at + "sessions/" + read->sessions.front().channel + "/events");
    ASSERT_EQ(answer.status(), 200) << answer.body();
    auto body = answer.take_stream();
    ASSERT_TRUE(body);
    // Read up to the end of the replay: the session is quiet then, and the
    // stream waits for its next event with nothing left to hand over.
    std::string seen;
    constexpr std::string_view REPLAYED = R"("control":"replay_complete")";
    while (seen.find(REPLAYED) == std::string::npos || !seen.ends_with("\n\n")) {
      auto piece = run(body->next_piece());
      ASSERT_TRUE(piece.has_value()) << seen;
      seen += *piece;
    }
    EXPECT_NE(seen.find("\nid: "), std::string::npos) << seen;
    EXPECT_TRUE(seen.starts_with("data: {") || seen.starts_with("id: ")) << seen;
    EXPECT_EQ(seen.find("event:"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(MEMBER_TOKEN), std::string::npos);

    // The phone leaves while the session is quiet: its view of the
    // upstream goes at once, not at the next event or keep-alive.
    const auto upstreams = core->hub->table();
    ASSERT_EQ(upstreams.size(), 1u);
    body.reset();
    EXPECT_TRUE(test_support::eventually([&] {
      std::lock_guard lock(upstreams.front()->state_mutex);
      return upstreams.front()->state.views == 0;
    }));
  }
  run(core->hub->shutdown());
}

TEST(PhoneEventFraming, PositionsAndLines) {
  EXPECT_EQ(tessaline_web::phone::position_event(57), "id: 57\n: position\n\n");
  EXPECT_EQ(tessaline_web::phone::data_event(R"({"a":1})", 58), "data: {\"a\":1}\nid: 58\n\n");
  EXPECT_EQ(tessaline_web::phone::data_event(R"({"a":1})"), "data: {\"a\":1}\n\n");
}

}  // namespace phone_sessions_test
