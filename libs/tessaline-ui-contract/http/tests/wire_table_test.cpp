// Every routed operation on the wire, from one table of rows: a request
// record and the method, path and query or body bytes the machine must see,
// spelled out by hand. The rows run twice:
//
// - against `FakeMachine`, which records the raw request bytes, so a rule
//   that the client and the router both got wrong still fails here;
// - through `HttpPort` -> loopback HTTP -> `serve` -> `ScriptedPort`
//   (`RelayMachine`), where the record that arrives must equal the one sent
//   and the scripted answer, each failure code and the streams' first frame
//   must come back unchanged.
//
// A test checks that the table covers all the operations.

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "port_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "test_support/fake_machine.hpp"
#include "test_support/relay_machine.hpp"
#include "test_support/scripted_port.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessaline_ui_contract;
using tessaline_ui_contract::http::HttpPort;
using test_support::FakeMachine;
using test_support::MachineAnswer;
using test_support::RelayMachine;
using test_support::ScriptedPort;
namespace asio = boost::asio;
namespace live = ops::live;
namespace sessions = ops::sessions;
namespace slice = ops::slice;
namespace machine = ops::machine;
namespace flows = ops::flows;
namespace store = ops::store;
namespace voice = ops::voice;
namespace browser = ops::browser;
namespace link = ops::link;

using port_checks::KEY;
using port_checks::KEY_FORM;
using port_checks::take;
using port_checks::TOKEN;

// One operation on the wire. `pairs` is the query the record writes (after
// the key pair) for a GET; `body` the JSON body of a POST.
struct Row {
  Op op;
  // Written by hand in each row rather than taken from the operation table, so the coverage test
  // can compare this and the path with `is_get` and `path`.
  std::string method;
  std::string path;
  std::string pairs;
  std::string body;
  // Set by `row` from `is_stream<op>`. The byte test reads it to decide whether the stream format
  // and connection headers must be present or absent.
  bool stream = false;
  // Sends the row's request through a port; the answer is not looked at.
  std::function<asio::awaitable<void>(const HttpPort&)> send;
  // The relay round trip: scripts `scripted`, calls through `port`, and
  // answers what differed (empty when nothing did).
  std::function<asio::awaitable<std::string>(const HttpPort&, ScriptedPort&)> round_trip;
};

// Takes the request by value so the coroutine frame owns it across the suspension. The result is
// dropped, because the byte tests answer with a 501 and look at what was sent, not at whether the
// call succeeded.
template <Op op>
asio::awaitable<void> send_one(const HttpPort& port, typename OpTypes<op>::Request request) {
  (void)co_await call<op>(port, std::move(request));
}

// The first frame of a relayed stream. It is built afresh on both sides of the check in
// `round_trip_one`, once to feed the scripted stream and once to compare with what arrived, so two
// calls must give equal frames.
live::LiveFrame keep_alive() {
  live::LiveFrame frame;
  frame.data.template emplace<live::LiveFrame::KeepAlive>();
  return frame;
}

// The answer a relayed call is scripted with: filled in for the common
// answers, empty (every optional absent) for the rest.
template <class T>
T sample_answer(std::type_identity<T>) {
  // Overload resolution prefers the plain functions below to this template, so an answer type gets
  // filled-in values by adding an overload. A type without one is value-initialised, which still
  // proves that the empty answer survives the relay.
  return T{};
}
// Mixes the kinds of member that could be lost in transit: a number, a list, texts, a flag and a
// negative offset (-3600).
slice::Capabilities sample_answer(std::type_identity<slice::Capabilities>) {
  slice::Capabilities caps{};
  caps.contract_major = 1u;
  caps.ops = std::vector<std::string>{"capabilities", "sessions/watch"};
  caps.daemon_version = "1.0.1";
  caps.utc_offset_seconds = -3600;
  caps.stream_ndjson_sse = true;
  caps.time_zone = "Europe/Paris";
  return caps;
}
// The second member stays absent, so the round trip has to bring back one set and one unset
// optional in the same answer.
slice::Prefs sample_answer(std::type_identity<slice::Prefs>) { return slice::Prefs{"send", std::nullopt}; }
sessions::SessionAction sample_answer(std::type_identity<sessions::SessionAction>) {
  sessions::SessionAction action{};
  // A space and a two-byte UTF-8 letter (C3 A9), so the answer's text must survive both encoding
  // and decoding, not just ASCII.
  action.channel = "c \xC3\xA9";
  action.outcome = "started";
  return action;
}
live::LiveAction sample_answer(std::type_identity<live::LiveAction>) { return live::LiveAction{"c1", "queued"}; }
sessions::SessionSeen sample_answer(std::type_identity<sessions::SessionSeen>) {
  return sessions::SessionSeen{"c1", "2026-01-02T03:04:05Z"};
}
// Holds false on purpose: the comparison with the scripted answer would catch a false that came
// back as true.
sessions::RecapSettings sample_answer(std::type_identity<sessions::RecapSettings>) {
  return sessions::RecapSettings{false};
}
machine::MachineMutation sample_answer(std::type_identity<machine::MachineMutation>) {
  machine::MachineMutation mutation{};
  mutation.id = "m-1";
  mutation.outcome = "saved";
  return mutation;
}
slice::SubscriptionChange sample_answer(std::type_identity<slice::SubscriptionChange>) {
  slice::SubscriptionChange change{};
  change.id = "sub-1";
  change.outcome = "added";
  change.moved = 2u;
  return change;
}

// Sent one after another for each row, after the successful call. `round_trip_one` uses the size
// of this array to work out how many calls must have arrived, so an entry added here is counted
// without further changes.
const std::array<PortError, 6> FAILURES = {
    PortError::config("machine base address"),
    PortError::offline(),
    PortError::slow(),
    PortError::invalid_request(),
    PortError::not_found(),
    PortError::unknown_op(),
};

// Makes one successful call and then one failing call per entry of `FAILURES`, all with the same
// request, and finally looks at the records the scripted port kept. Differences are appended to a
// text instead of ending the coroutine, so one run reports everything that went wrong for the row.
template <Op op>
asio::awaitable<std::string> round_trip_one(const HttpPort& port, ScriptedPort& scripted,
                                            typename OpTypes<op>::Request request) {
  using Answer = typename OpTypes<op>::Answer;
  std::string wrong;
  const std::string name(tessaline_ui_contract::name(op));
  // The scripted port is shared by all rows, and some operations have several rows, so earlier
  // records are already there. The second `SessionsCreate` row, for example, starts with 7: one
  // success and six failures from the first.
  const std::size_t before = scripted.requests<op>().size();

  // The answer, or the stream with its first frame.
  if constexpr (is_stream<op>) {
    // The reply is scripted and its first frame queued before the call is made, so the call finds
    // both waiting and the test needs no timing between the two sides.
    auto feed = scripted.on<op>().stream("relayed-" + name);
    feed->frame(keep_alive());
    // The call consumes its argument, while `request` must stay intact for the failure calls and
    // for the comparison at the end. The same holds for the other copies below.
    auto copy = request;
    auto opened = co_await call<op>(port, std::move(copy));
    if (!opened) {
      wrong += name + ": stream did not open: " + opened.error().lines.agent + "\n";
    } else {
      auto first = co_await opened->next_frame();
      // Three layers are tested in order: the read itself failed, it gave no frame, or the frame
      // differs. The order matters, because each dereference is valid only once the test before it
      // has passed.
      if (!first || !*first || **first != keep_alive()) wrong += name + ": the first frame changed\n";
    }
  } else {
    // Kept in a local so the same value is both scripted and compared with what comes back.
    const Answer scripted_answer = sample_answer(std::type_identity<Answer>{});
    scripted.on<op>().answer(scripted_answer);
    auto copy = request;
    auto answered = co_await call<op>(port, std::move(copy));
    if (!answered) {
      wrong += name + ": failed: " + answered.error().lines.agent + "\n";
    } else if (!(*answered == scripted_answer)) {
      wrong += name + ": the answer changed\n";
    }
  }

  // Each failure code, as the port gave it.
  for (const PortError& failure : FAILURES) {
    // Each failure is scripted just before its own call, so a wrong result can be tied to the
    // failure that was meant for it.
    scripted.on<op>().fail(failure);
    auto copy = request;
    auto failed = co_await call<op>(port, std::move(copy));
    // True here means the call held an answer, which is the wrong outcome. The error may be read
    // only in the branch after this one.
    if (failed) {
      wrong += name + ": a failure came back as an answer\n";
    } else if (!(failed.error() == failure)) {
      // The comparison covers the whole error, while the message shows just one of its lines. Two
      // errors that print the same text here can therefore still differ in another part.
      wrong += name + ": " + failure.lines.agent + " came back as " + failed.error().lines.agent + "\n";
    }
  }

  // Every call reached the port with the record that was sent.
  auto arrived = scripted.requests<op>();
  // One success plus six failures makes seven new records, so a row that started at 7 must end at
  // 14. Fewer means a call was answered before it reached the port; more means one was sent twice.
  // The contents are compared only when the count is right.
  if (arrived.size() != before + 1 + FAILURES.size()) {
    wrong += name + ": " + std::to_string(arrived.size() - before) + " calls arrived\n";
  } else {
    // Starts at `before` because older records may come from another row with a different request
    // for the same operation.
    for (std::size_t i = before; i < arrived.size(); ++i) {
      if (!(arrived[i] == request)) {
        wrong += name + ": the request changed on the way: " + json::to_text(arrived[i]) + "\n";
        // The same request was sent each time, so one report is enough for the row.
        break;
      }
    }
  }
  // An empty text means the row passed. The relay test compares against exactly that.
  co_return wrong;
}

// Turns the compile-time operation into a plain `Row`, so operations with different request and
// answer types can sit in one vector. The request type is fixed by `op`, so a row with another
// operation's record does not compile unless the types convert.
template <Op op>
Row row(typename OpTypes<op>::Request request, std::string method, std::string path, std::string wire) {
  Row r;
  r.op = op;
  r.method = std::move(method);
  r.path = std::move(path);
  // The conditional below yields a reference to one of two strings, and `wire` is moved into it:
  // the pairs for a GET, the body for a POST. It reads `r.method`, so the method must already be
  // set. The other string stays empty, and the byte test relies on that when it expects a GET to
  // have no body.
  r.stream = is_stream<op>;
  (r.method == "GET" ? r.pairs : r.body) = std::move(wire);
  // The lambda owns a copy of the request and hands a fresh copy to the coroutine, so a row can be
  // sent more than once and the coroutine does not refer back to the lambda. The port is held by
  // reference and must outlive the awaitable, which holds because `run` blocks until the work is
  // done.
  r.send = [request](const HttpPort& port) { return send_one<op>(port, request); };
  r.round_trip = [request](const HttpPort& port, ScriptedPort& scripted) {
    return round_trip_one<op>(port, scripted, request);
  };
  return r;
}

// Lets the rows write JSON objects as brace lists. Several rows give the members out of order on
// purpose, so the expected text shows that the wire order is by key and not by insertion.
json::Value object(std::vector<std::pair<std::string, json::Value>> members) {
  return json::Value::object(std::move(members));
}

// The table. Values are picked to show the rules: form encoding of spaces,
// "&", "+", "/", "~", "*" and UTF-8; absent optionals as no pair, as null or
// left out as each record says; empty texts and lists; JSON values and maps
// in ascending key order; negative numbers.
std::vector<Row> wire_rows() {
  std::vector<Row> rows;
  auto add = [&](Row r) { rows.push_back(std::move(r)); };
  // The request without members. As a GET it writes no pairs; as a POST it writes `{}`, not an
  // empty body, as the accounts refresh row shows.
  const slice::Read read{};

  add(row<Op::Capabilities>(read, "GET", "/capabilities", ""));
  add(row<Op::SessionsSummary>(read, "GET", "/sessions/summary", ""));
  add(row<Op::AccountsRead>(read, "GET", "/accounts/read", ""));
  add(row<Op::AccountsRefresh>(read, "POST", "/accounts/refresh", "{}"));
  add(row<Op::UsageReport>(read, "GET", "/usage/report", ""));
  add(row<Op::SessionsSetAccount>(slice::SetAccount{"c 1", "work \xC3\xA9", std::nullopt},
                                  "POST",
                                  "/sessions/set_account",
                                  "{\"channel\":\"c 1\",\"account\":\"work \xC3\xA9\",\"confirm\":null}"));
  add(row<Op::SessionsSetAccount>(slice::SetAccount{"c1", "a", true},
                                  "POST",
                                  "/sessions/set_account",
                                  R"({"channel":"c1","account":"a","confirm":true})"));
  add(row<Op::PrefsRead>(read, "GET", "/prefs/read", ""));
  add(row<Op::PrefsWrite>(
      slice::WritePrefs{"send", std::nullopt}, "POST", "/prefs/write", R"({"enter_key":"send","cache_alert":null})"));
  // Traced through the form encoding: the space becomes `+`, `&` becomes `%26`, and the two bytes
  // of the accented letter become `%C3%A9`. An unencoded `&` would end the value and begin another
  // pair.
  add(row<Op::SessionsAccountEligibility>(slice::AccountEligibilityRequest{"c 1&\xC3\xA9"},
                                          "GET",
                                          "/sessions/account_eligibility",
                                          "channel=c+1%26%C3%A9"));
  add(row<Op::TagsRead>(read, "GET", "/tags/read", ""));
  // An optional that holds an empty text still writes its pair, as `channel=`. The next row has
  // the same record type with the optional absent, and there the pair disappears. The two must not
  // be merged.
  add(row<Op::CompletionsRead>(store::StoreOptionalChannel{""}, "GET", "/completions/read", "channel="));
  add(row<Op::CommandsRead>(store::StoreOptionalChannel{std::nullopt}, "GET", "/commands/read", ""));
  add(row<Op::CommandsRead>(store::StoreOptionalChannel{"c1"}, "GET", "/commands/read", "channel=c1"));
  // Zero and false are values, not absence, so `offset=0` and `include_archived=false` are
  // written. Only the absent search text leaves no pair.
  add(row<Op::SessionsRail>(sessions::SessionListRequest{0, 50, "to do", std::nullopt, false},
                            "GET",
                            "/sessions/rail",
                            "offset=0&limit=50&tag=to+do&include_archived=false"));
  // The characters `*`, `-`, `.` and `_` pass through unchanged, while `~` becomes `%7E`. General
  // URI encoding leaves `~` alone and often escapes `*`, so a generic encoder swapped in here
  // would break this row.
  add(row<Op::SessionsRegistry>(
      sessions::SessionListRequest{std::nullopt, std::nullopt, std::nullopt, "a*b-c._~", true},
      "GET",
      "/sessions/registry",
      "q=a*b-c._%7E&include_archived=true"));
  {
    sessions::SessionCreateRequest create;
    create.channel = "new";
    create.project_dir = "/home/u/p";
    // The members are given as zeta before alpha and b before a, and are expected in ascending
    // order at both levels. The null inside this object is data and is kept, unlike an unset
    // member of the record itself.
    create.settings = object({{"zeta", 1}, {"alpha", object({{"b", true}, {"a", nullptr}})}});
    // A list that is present but empty must be written as `[]`. Leaving it unset would drop the
    // key, which is how this record treats absent optionals such as `initial_prompt`.
    create.tags = std::vector<std::string>{};
    create.worktree = false;
    add(row<Op::SessionsCreate>(
        create,
        "POST",
        "/sessions/create",
        R"({"channel":"new","project_dir":"/home/u/p","settings":{"alpha":{"a":null,"b":true},"zeta":1},"tags":[],"worktree":false})"));
    // The counterpart of the row above: `settings` and `worktree` are not set and do not appear at
    // all, while `initial_prompt` now does. Other records write null in this place, so the rule
    // belongs to each record and cannot be applied across the board.
    sessions::SessionCreateRequest bare;
    bare.channel = "c";
    bare.project_dir = "p";
    bare.initial_prompt = "go";
    bare.tags = std::vector<std::string>{"x", "y"};
    add(row<Op::SessionsCreate>(bare,
                                "POST",
                                "/sessions/create",
                                R"({"channel":"c","project_dir":"p","initial_prompt":"go","tags":["x","y"]})"));
  }
  add(row<Op::SessionsAdopt>(sessions::SessionAdoptRequest{"uuid-1", std::nullopt, "acc"},
                             "POST",
                             "/sessions/adopt",
                             R"({"claude_session_id":"uuid-1","channel":null,"account":"acc"})"));
  add(row<Op::SessionsDiscover>(read, "GET", "/sessions/discover", ""));
  add(row<Op::SessionsDelete>(sessions::SessionTarget{"c1"}, "POST", "/sessions/delete", R"({"channel":"c1"})"));
  // The value is `c "q" \`. JSON puts a backslash before each quote and doubles the backslash, and
  // the raw literal shows these escapes exactly as they travel.
  add(row<Op::SessionsWake>(
      sessions::SessionTarget{"c \"q\" \\"}, "POST", "/sessions/wake", R"({"channel":"c \"q\" \\"})"));
  add(row<Op::SessionsSleep>(
      sessions::SessionTarget{"\xC3\xA9"}, "POST", "/sessions/sleep", "{\"channel\":\"\xC3\xA9\"}"));
  // A negative turn index goes out as a bare number, and the unset prompt as null.
  add(row<Op::SessionsFork>(sessions::SessionForkRequest{"c1", "fork", -2, std::nullopt},
                            "POST",
                            "/sessions/fork",
                            R"({"channel":"c1","name":"fork","turn_index":-2,"initial_prompt":null})"));
  add(row<Op::SessionsRename>(sessions::SessionRenameRequest{"c1", "c2"},
                              "POST",
                              "/sessions/rename",
                              R"({"channel":"c1","new_channel":"c2"})"));
  add(row<Op::SessionsCleanup>(sessions::SessionCleanupRequest{{"a", "b"}, "archive"},
                               "POST",
                               "/sessions/cleanup",
                               R"({"channels":["a","b"],"action":"archive"})"));
  // An empty list is still written as `[]` here. The last browser link row shows a record that
  // leaves its empty list out instead.
  add(row<Op::SessionsCleanup>(sessions::SessionCleanupRequest{{}, "delete"},
                               "POST",
                               "/sessions/cleanup",
                               R"({"channels":[],"action":"delete"})"));
  add(row<Op::SessionsInfo>(sessions::SessionTarget{""}, "GET", "/sessions/info", "channel="));
  add(row<Op::SessionsChanges>(sessions::SessionTarget{"a b"}, "GET", "/sessions/changes", "channel=a+b"));
  // A literal plus must become `%2B`, because a bare `+` in a form-encoded query reads back as a
  // space.
  add(row<Op::SessionsRecap>(sessions::SessionTarget{"x+y"}, "GET", "/sessions/recap", "channel=x%2By"));
  add(row<Op::SessionsSubagents>(sessions::SessionTarget{"c1"}, "GET", "/sessions/subagents", "channel=c1"));
  add(row<Op::SessionsGoal>(sessions::SessionTarget{"c1"}, "GET", "/sessions/goal", "channel=c1"));
  add(row<Op::VoiceAudioRead>(voice::VoiceAudioRequest{"talk 1"}, "GET", "/voice/audio/read", "channel=talk+1"));
  add(row<Op::LiveEvents>(live::LiveResume{"c1", 42, "r w", false, std::nullopt},
                          "GET",
                          "/live/events",
                          "channel=c1&after=42&raw=r+w&goal=false"));
  // In the expected raw literal `\n` is two characters, a backslash and an n, which is the JSON
  // escape for the real line break in the record. The absent image name is written as null within
  // the list element too.
  add(row<Op::LivePrompt>(
      live::LivePrompt{"c1", "hi\n", std::vector<live::PromptImage>{{"AAA", "image/png", std::nullopt}}, std::nullopt},
      "POST",
      "/live/prompt",
      R"({"channel":"c1","content":"hi\n","images":[{"data":"AAA","mime_type":"image/png","name":null}],"spoken":null})"));
  // Images that are present but empty give `[]`, and an empty message text stays as `""`. Neither
  // turns into null.
  add(row<Op::LivePrompt>(live::LivePrompt{"c1", "", std::vector<live::PromptImage>{}, true},
                          "POST",
                          "/live/prompt",
                          R"({"channel":"c1","content":"","images":[],"spoken":true})"));
  add(row<Op::LiveInterrupt>(live::LiveTarget{"c1"}, "POST", "/live/interrupt", R"({"channel":"c1"})"));
  add(row<Op::LiveHeld>(live::LiveTarget{"c1"}, "GET", "/live/held", "channel=c1"));
  add(row<Op::LiveCurrent>(live::LiveTarget{"c 2"}, "GET", "/live/current", "channel=c+2"));
  add(row<Op::LivePermissions>(live::LiveTarget{"c1"}, "GET", "/live/permissions", "channel=c1"));
  add(row<Op::LiveAnswer>(live::LiveAnswer{"c1", "req-1", "deny", std::nullopt},
                          "POST",
                          "/live/answer",
                          R"({"channel":"c1","request_id":"req-1","behavior":"deny","message":null})"));
  add(row<Op::LiveCost>(live::LiveTarget{"c1"}, "GET", "/live/cost", "channel=c1"));
  add(row<Op::LiveContext>(live::LiveTarget{"c1"}, "GET", "/live/context", "channel=c1"));
  // The members are positional: the two absent ones are `after` and `before`, so the pairs left
  // are the session, `tail=20` and `from=7`. Swapping two numbers in the braces would still
  // compile, and the expected query is what would catch it.
  add(row<Op::LiveObserve>(live::ObserveResume{"s-1", std::nullopt, 20, std::nullopt, 7},
                           "GET",
                           "/live/observe",
                           "session_id=s-1&tail=20&from=7"));
  add(row<Op::SessionsHead>(sessions::SessionTarget{"c1"}, "GET", "/sessions/head", "channel=c1"));
  add(row<Op::SessionsActivity>(sessions::SessionTarget{"c1"}, "GET", "/sessions/activity", "channel=c1"));
  add(row<Op::SessionsChangesDetail>(sessions::SessionTarget{"c1"}, "GET", "/sessions/changes_detail", "channel=c1"));
  add(row<Op::SessionsPrompts>(sessions::SessionTarget{"c1"}, "GET", "/sessions/prompts", "channel=c1"));
  add(row<Op::RecapSettingsRead>(read, "GET", "/settings/recap/read", ""));
  add(row<Op::RecapSettingsWrite>(
      sessions::SaveRecapSettings{false}, "POST", "/settings/recap/write", R"({"enabled":false})"));
  add(row<Op::SubagentTranscript>(
      sessions::SessionReadQuery{
          "c1", "agent 7", 100, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      "GET",
      "/sessions/subagent_transcript",
      "channel=c1&agent=agent+7&before=100"));
  add(row<Op::SubagentEventFull>(
      sessions::SessionReadQuery{"c1", "a1", std::nullopt, "ev-9", "raw", std::nullopt, std::nullopt, std::nullopt},
      "GET",
      "/sessions/subagent_event_full",
      "channel=c1&agent=a1&event_id=ev-9&part=raw"));
  // Block 2 and item 0 are both written; a check for a nonzero value instead of a present one
  // would lose `item=0`.
  add(row<Op::SubagentImage>(sessions::SessionReadQuery{"c1", "a1", std::nullopt, "ev-9", std::nullopt, 2, 0, true},
                             "GET",
                             "/sessions/subagent_image",
                             "channel=c1&agent=a1&event_id=ev-9&block=2&item=0&preview=true"));
  add(row<Op::LivePageEvents>(live::LiveResume{"c1", std::nullopt, std::nullopt, std::nullopt, true},
                              "GET",
                              "/live/page_events",
                              "channel=c1&pieces=true"));
  add(row<Op::SessionsPin>(
      sessions::SessionPinRequest{"c1", false}, "POST", "/sessions/pin", R"({"channel":"c1","pinned":false})"));
  add(row<Op::SessionsTagsEdit>(sessions::SessionTagsEditRequest{"c1", "red", std::nullopt},
                                "POST",
                                "/sessions/tags.edit",
                                R"({"channel":"c1","add":"red","remove":null})"));
  add(row<Op::SessionsForkTurns>(sessions::SessionTarget{"c1"}, "GET", "/sessions/fork_turns", "channel=c1"));
  add(row<Op::LiveHeldCancel>(
      sessions::HeldCancelRequest{"c1", "h-1"}, "POST", "/live/held.cancel", R"({"channel":"c1","id":"h-1"})"));
  add(row<Op::AgentsRead>(machine::AgentReadRequest{std::nullopt}, "GET", "/agents/read", ""));
  add(row<Op::SettingsRead>(read, "GET", "/settings/read", ""));
  add(row<Op::SessionSettingsRead>(sessions::SessionTarget{"c1"}, "GET", "/sessions/settings.read", "channel=c1"));
  add(row<Op::SessionsCreateFacts>(
      machine::CreateFactsRequest{"claude", std::nullopt}, "GET", "/sessions/create_facts", "harness=claude"));
  add(row<Op::SessionsCreateFacts>(
      machine::CreateFactsRequest{"h", "c 9"}, "GET", "/sessions/create_facts", "harness=h&like=c+9"));
  add(row<Op::SchedulesList>(read, "GET", "/schedules/list", ""));
  add(row<Op::SchedulesRuns>(
      ops::schedules::ScheduleRunsRequest{"sch 1", std::nullopt, 25}, "GET", "/schedules/runs", "id=sch+1&limit=25"));
  add(row<Op::SchedulesPreview>(
      machine::CronPreviewRequest{"*/5 * * * *"}, "GET", "/schedules/preview", "cron_expr=*%2F5+*+*+*+*"));
  add(row<Op::FlowsList>(read, "GET", "/flows/list", ""));
  add(row<Op::FlowsRead>(machine::MachineTarget{"f1"}, "GET", "/flows/read", "id=f1"));
  add(row<Op::FlowsRuns>(machine::MachineTarget{"f 2"}, "GET", "/flows/runs", "id=f+2"));
  // A negative position is sent as it stands, `after=-3`. In the next row the same record without
  // a position writes no pair.
  add(row<Op::FlowRunRead>(
      machine::FlowRunTarget{"f1", "r1", -3}, "GET", "/flows/run.read", "id=f1&run_id=r1&after=-3"));
  add(row<Op::FlowRunEvents>(
      machine::FlowRunTarget{"f1", "r1", std::nullopt}, "GET", "/flows/run.events", "id=f1&run_id=r1"));
  // The timeout is a text in this record, so it is expected as `"30"` with quotes, while the flag
  // before it is a bare `true`. Every unset optional is written as null.
  add(row<Op::SessionsSettingsSave>(
      machine::SessionSettingsSaveRequest{
          "c1", "opus", std::nullopt, "high", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, "30"},
      "POST",
      "/sessions/settings.save",
      R"({"channel":"c1","model":"opus","model_source":null,"effort":"high","permission_mode":null,"system_prompt":null,"append_system_prompt":null,"concurrency_group":null,"interactive_permissions":true,"permission_timeout":"30"})"));
  add(row<Op::SessionsSleepAfter>(machine::SessionSleepAfterRequest{"c1", "0"},
                                  "POST",
                                  "/sessions/sleep_after",
                                  R"({"channel":"c1","sleep_after":"0"})"));
  // Creating sends the id as null rather than leaving it out, and the empty description as `""`.
  // The update row below fills the id and leaves `tools` null instead.
  add(row<Op::AgentsCreate>(
      machine::AgentWriteRequest{std::nullopt, "rev", "", "Review.", std::nullopt, "Read,Grep", std::nullopt, true},
      "POST",
      "/agents/create",
      R"({"id":null,"name":"rev","description":"","prompt":"Review.","model":null,"tools":"Read,Grep","tags":null,"enabled":true})"));
  add(row<Op::AgentsUpdate>(
      machine::AgentWriteRequest{"a1", "rev", "d", "p", "sonnet", std::nullopt, "x", false},
      "POST",
      "/agents/update",
      R"({"id":"a1","name":"rev","description":"d","prompt":"p","model":"sonnet","tools":null,"tags":"x","enabled":false})"));
  add(row<Op::AgentsDelete>(machine::MachineTarget{"a1"}, "POST", "/agents/delete", R"({"id":"a1"})"));
  add(row<Op::SettingsSave>(
      machine::DefaultsSaveRequest{"m", std::nullopt, std::nullopt, "g", "600"},
      "POST",
      "/settings/save",
      R"({"model":"m","system_prompt":null,"append_system_prompt":null,"concurrency_group":"g","idle_timeout_secs":"600"})"));
  // The order is by byte value, so the capital in `Audio` sorts before `b` and `watch`. A
  // comparison that ignored case would give the same order here only because these three names
  // happen to agree.
  add(row<Op::FeaturesSave>(machine::FeaturesSaveRequest{{{"watch", "on"}, {"Audio", "off"}, {"b", "x"}}},
                            "POST",
                            "/settings/features.save",
                            R"({"features":{"Audio":"off","b":"x","watch":"on"}})"));
  // A map without entries still writes its key, with `{}` as the value.
  add(row<Op::FeaturesSave>(machine::FeaturesSaveRequest{}, "POST", "/settings/features.save", R"({"features":{}})"));
  add(row<Op::SchedulesCreate>(
      machine::ScheduleCreateRequest{"n", "0 9 * * 1", "/p", "go", "fresh", std::nullopt},
      "POST",
      "/schedules/create",
      R"({"name":"n","cron_expr":"0 9 * * 1","project_dir":"/p","prompt":"go","session_strategy":"fresh","channel":null})"));
  add(row<Op::SchedulesToggle>(machine::MachineTarget{"s1"}, "POST", "/schedules/toggle", R"({"id":"s1"})"));
  add(row<Op::SchedulesTrigger>(machine::MachineTarget{"s1"}, "POST", "/schedules/trigger", R"({"id":"s1"})"));
  add(row<Op::SchedulesDelete>(machine::MachineTarget{"s1"}, "POST", "/schedules/delete", R"({"id":"s1"})"));
  add(row<Op::FlowsCreate>(flows::FlowCreateRequest{"flow", std::nullopt},
                           "POST",
                           "/flows/create",
                           R"({"name":"flow","description":null})"));
  add(row<Op::FlowsSave>(machine::FlowSaveRequest{"f1", object({{"b", 2}, {"a", json::Value::Array{true}}})},
                         "POST",
                         "/flows/save",
                         R"({"id":"f1","changes":{"a":[true],"b":2}})"));
  // Here `changes` is a list, where the row above passes an object, so the member must accept any
  // JSON value. The keys of the object inside the list are sorted, and the text `"1"` and the
  // number -4 keep their types.
  add(row<Op::FlowsCanvasSave>(machine::FlowSaveRequest{"f1", json::Value::Array{object({{"y", "1"}, {"x", -4}})}},
                               "POST",
                               "/flows/canvas.save",
                               R"({"id":"f1","changes":[{"x":-4,"y":"1"}]})"));
  add(row<Op::FlowsDelete>(machine::MachineTarget{"f1"}, "POST", "/flows/delete", R"({"id":"f1"})"));
  add(row<Op::FlowsRun>(machine::FlowLaunchRequest{"f1", object({{"x", "y"}})},
                        "POST",
                        "/flows/run",
                        R"({"id":"f1","variables":{"x":"y"}})"));
  // The absent position is written as null in this POST body, while the GET rows with the same
  // record type leave the pair out. One record thus follows two rules, depending on the method.
  add(row<Op::FlowsAbort>(machine::FlowRunTarget{"f1", "r1", std::nullopt},
                          "POST",
                          "/flows/abort",
                          R"({"id":"f1","run_id":"r1","after":null})"));
  add(row<Op::AgentsModels>(machine::AgentReadRequest{"a 1"}, "GET", "/agents/models", "id=a+1"));
  add(row<Op::FlowEditorFacts>(machine::MachineTarget{"f1"}, "GET", "/flows/editor.facts", "id=f1"));
  add(row<Op::FlowQueueRead>(machine::FlowQueueRequest{"l1", std::nullopt, true, std::nullopt, 10},
                             "GET",
                             "/flows/queue.read",
                             "lane=l1&mine=true&limit=10"));
  add(row<Op::FlowRunDelete>(
      machine::FlowRunTarget{"f1", "r1", 5}, "POST", "/flows/run.delete", R"({"id":"f1","run_id":"r1","after":5})"));
  // Position 0 is sent as `after=0` and so stays distinct from a request without a position.
  add(row<Op::FlowRunStream>(
      machine::FlowRunTarget{"f1", "r1", 0}, "GET", "/flows/run.stream", "id=f1&run_id=r1&after=0"));
  add(row<Op::FlowCanvasStream>(machine::MachineTarget{"f1"}, "GET", "/flows/canvas.stream", "id=f1"));
  add(row<Op::SessionsTranscript>(sessions::SessionTranscriptRequest{"c1", std::nullopt, 50, 3, false, "chat"},
                                  "GET",
                                  "/sessions/transcript",
                                  "channel=c1&n=50&turns=3&history=false&view=chat"));
  add(row<Op::SessionsComposerFacts>(sessions::SessionTarget{"c1"}, "GET", "/sessions/composer_facts", "channel=c1"));
  add(row<Op::SessionsEventFull>(
      sessions::SessionReadQuery{
          "c1", std::nullopt, std::nullopt, "e1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      "GET",
      "/sessions/event_full",
      "channel=c1&event_id=e1"));
  add(row<Op::SessionsEventImage>(
      sessions::SessionReadQuery{"c1", std::nullopt, std::nullopt, "e1", std::nullopt, 0, 1, std::nullopt},
      "GET",
      "/sessions/event_image",
      "channel=c1&event_id=e1&block=0&item=1"));
  {
    // Three forms of the same message follow: a page that was seen, a page that is unknown with
    // its reason, and no page. The third leaves the `page` key out, although the other unset
    // optionals of this record are written as null.
    link::PageContext context;
    context.app = "tessaline";
    context.address = "/m/x";
    // The third member of the subject is absent and its key is left out, so the expected text
    // holds just the kind and the reference.
    context.subject = link::PageSubject{"session", "c1", std::nullopt};
    context.view = object({{"b", 1}, {"a", 2}});
    sessions::ComposerSendRequest send;
    send.channel = "c1";
    send.message = "hello";
    send.effort = "low";
    send.images = std::vector<live::PromptImage>{};
    send.page = link::MessagePage{link::MessagePage::Seen{context}};
    add(row<Op::SessionsComposerSend>(
        send,
        "POST",
        "/sessions/composer_send",
        R"({"channel":"c1","message":"hello","model":null,"effort":"low","permission_mode":null,"images":[],"page":{"state":"seen","context":{"app":"tessaline","address":"/m/x","subject":{"kind":"session","reference":"c1"},"view":{"a":2,"b":1}}}})"));
    sessions::ComposerSendRequest unknown;
    unknown.channel = "c1";
    unknown.message = "";
    // The state decides which members follow: `unknown` carries a reason and no context, while
    // `seen` carries a context and no reason.
    unknown.page = link::MessagePage{link::MessagePage::Unknown{"too_large"}};
    add(row<Op::SessionsComposerSend>(
        unknown,
        "POST",
        "/sessions/composer_send",
        R"({"channel":"c1","message":"","model":null,"effort":null,"permission_mode":null,"images":null,"page":{"state":"unknown","reason":"too_large"}})"));
    sessions::ComposerSendRequest plain;
    plain.channel = "c1";
    plain.message = "m";
    add(row<Op::SessionsComposerSend>(
        plain,
        "POST",
        "/sessions/composer_send",
        R"({"channel":"c1","message":"m","model":null,"effort":null,"permission_mode":null,"images":null})"));
  }
  add(row<Op::SessionsInterrupt>(sessions::SessionTarget{"c1"}, "POST", "/sessions/interrupt", R"({"channel":"c1"})"));
  add(row<Op::SessionsRawWindow>(sessions::RawWindowRequest{"c1", 900, std::nullopt, true},
                                 "GET",
                                 "/sessions/raw_window",
                                 "channel=c1&before=900&history=true"));
  add(row<Op::VoiceVoicesRead>(read, "GET", "/voice/voices/read", ""));
  add(row<Op::VoiceSynthesize>(voice::VoiceSynthesizeRequest{"Say ok", std::nullopt},
                               "POST",
                               "/voice/synthesize",
                               R"({"text":"Say ok","voice_id":null})"));
  add(row<Op::SessionsSeen>(sessions::SessionTarget{"c1"}, "POST", "/sessions/seen", R"({"channel":"c1"})"));
  add(row<Op::SessionsWatch>(read, "GET", "/sessions/watch", ""));
  add(row<Op::SubscriptionsRead>(read, "GET", "/subscriptions/read", ""));
  // The characters `+`, `/` and `=` need no escape in a JSON text and must not be form-encoded
  // here. In particular, the slash is not written as `\/`.
  add(row<Op::SubscriptionsAdd>(slice::SubscriptionAdd{"Work", "c2VhbGVk+/=", "ab:cd", std::nullopt},
                                "POST",
                                "/subscriptions/add",
                                R"({"label":"Work","sealed_b64":"c2VhbGVk+/=","pin":"ab:cd","added_by":null})"));
  add(row<Op::SubscriptionsRemove>(
      slice::SubscriptionTarget{"sub-1"}, "POST", "/subscriptions/remove", R"({"id":"sub-1"})"));
  {
    // Two results with different members set. Each is expected to carry its id, its `ok` flag and
    // whatever was filled in, with unset members left out and not written as null.
    browser::BrowserDone failed;
    failed.id = "1";
    failed.ok = false;
    failed.error = "boom";
    browser::BrowserDone shot;
    shot.id = "2";
    shot.ok = true;
    shot.url = "https://a.test/";
    shot.png_base64 = "iVBO";
    add(row<Op::BrowserLink>(
        browser::BrowserLink{"c1", "ab12", {failed, shot}, 25000},
        "POST",
        "/browser/link",
        R"({"channel":"c1","link":"ab12","done":[{"id":"1","ok":false,"error":"boom"},{"id":"2","ok":true,"url":"https://a.test/","png_base64":"iVBO"}],"wait_ms":25000})"));
    // Both the empty list of results and the absent wait time vanish from the body, so just the
    // channel and the link are left.
    add(row<Op::BrowserLink>(browser::BrowserLink{"c1", "ab12", {}, std::nullopt},
                             "POST",
                             "/browser/link",
                             R"({"channel":"c1","link":"ab12"})"));
  }
  return rows;
}

// The JSON value form of the GET records: what a page-bundle read is matched
// by and what the stream opening takes its channel and position from. Keys
// that hold null differ from keys left out, so both are pinned.
TEST(WireJsonForm, GetRecordsAsJsonValues) {
  // `json` is what the record writes and `expected` the text spelled out by hand. The comparison
  // is on text, so it also pins the order of the keys.
  struct Form {
    std::string json;
    std::string expected;
  };
  // The live resume record shows the difference: with nothing but a channel it gives null for
  // `after` and `raw`, yet no key for `goal` and `pieces`. On the query string all four would
  // simply be missing, so the wire table alone could not tell these forms apart.
  const std::vector<Form> forms = {
      {json::to_text(slice::Read{}), "{}"},
      {json::to_text(sessions::SessionTarget{""}), R"({"channel":""})"},
      {json::to_text(live::LiveTarget{"c"}), R"({"channel":"c"})"},
      {json::to_text(slice::AccountEligibilityRequest{"c"}), R"({"channel":"c"})"},
      {json::to_text(live::LiveResume{"c", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
       R"({"channel":"c","after":null,"raw":null})"},
      {json::to_text(live::LiveResume{"c", 3, "r", true, false}),
       R"({"channel":"c","after":3,"raw":"r","goal":true,"pieces":false})"},
      {json::to_text(live::ObserveResume{"s", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
       R"({"session_id":"s","after":null})"},
      {json::to_text(live::ObserveResume{"s", 1, 2, 3, 4}),
       R"({"session_id":"s","after":1,"tail":2,"before":3,"from":4})"},
      {json::to_text(sessions::SessionTranscriptRequest{
           "c", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
       R"({"channel":"c"})"},
      {json::to_text(sessions::RawWindowRequest{"c", 5, std::nullopt, false}),
       R"({"channel":"c","before":5,"history":false})"},
      {json::to_text(sessions::SessionReadQuery{
           "c", std::nullopt, std::nullopt, "e", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
       R"({"channel":"c","agent":null,"before":null,"event_id":"e","part":null,"block":null,"item":null,"preview":null})"},
      {json::to_text(machine::CreateFactsRequest{}), R"({"harness":null,"like":null})"},
      {json::to_text(machine::MachineTarget{"f"}), R"({"id":"f"})"},
      {json::to_text(machine::FlowRunTarget{"f", "r", std::nullopt}), R"({"id":"f","run_id":"r","after":null})"},
      {json::to_text(machine::FlowQueueRequest{}),
       R"({"lane":null,"kind":null,"mine":null,"blocking":null,"limit":null})"},
  };
  for (const auto& f : forms) EXPECT_EQ(f.json, f.expected);
}

class WireTableTest : public ::testing::Test {
 protected:
  // Declared first, so it is destroyed after the other members. The tests' own objects are locals
  // of the test body and are gone before the fixture is torn down.
  runtime::Runtime rt{2};
  // One clock is shared by the client and by the fake machine or scripted port. No test here
  // advances it.
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();

  // Builds a new client on each call, running on the fixture's runtime. The clock and the proxy
  // settings are both set explicitly instead of being left to the defaults of the options.
  std::shared_ptr<net::Client> client() {
    net::ClientOptions options;
    options.clock = clock;
    options.proxies = net::ProxySettings{};
    return std::make_shared<net::Client>(rt.executor(), options);
  }

  // Starts the work on the runtime and blocks the calling thread until it has finished, which is
  // why the tests can pass references to their locals into coroutines. Call it from the test
  // thread: blocking a runtime thread could keep the work it waits for from running.
  template <class T>
  T run(asio::awaitable<T> work) {
    auto future = asio::co_spawn(rt.executor(), std::move(work), asio::use_future);
    return take(future);
  }
};

TEST_F(WireTableTest, TheTableCoversEveryOperationWithItsMethodAndPath) {
  const auto rows = wire_rows();
  // Braces set every counter to zero. Counting instead of marking allows several rows for one
  // operation, since the check below asks for at least one.
  std::array<int, OP_COUNT> seen{};
  for (const Row& r : rows) {
    // Uses the operation's numeric value as an index, so the values must run from 0 up to
    // `OP_COUNT - 1` without gaps. The loop over `OP_COUNT` below rests on the same rule when it
    // casts back.
    ++seen[static_cast<std::size_t>(r.op)];
    // The hand-written method and path agree with the operation table.
    EXPECT_EQ(r.method, is_get(r.op) ? "GET" : "POST") << name(r.op);
    EXPECT_EQ(r.path, path(r.op)) << name(r.op);
  }
  for (std::size_t i = 0; i < OP_COUNT; ++i) EXPECT_GE(seen[i], 1) << "no row for " << name(static_cast<Op>(i));
  // Pins the number itself, so adding or removing an operation fails here until someone has
  // changed it deliberately, along with the table.
  EXPECT_EQ(OP_COUNT, 103u);
}

// The bytes a machine receives, read off the socket. The port has a
// connection label and has learned the "ndjson-sse" format: only stream
// openings carry those two headers, after the credential.
TEST_F(WireTableTest, EveryOperationSendsItsMethodPathQueryAndBodyAsWritten) {
  FakeMachine fake(clock);
  auto made = HttpPort::with_client(client(), fake.root(), TOKEN, KEY);
  ASSERT_TRUE(made);
  // Derives a second port from the first with the label added. The rows are sent through this one,
  // because the unlabelled port would have no connection header to check.
  auto labelled = HttpPort::with_connection(*made, "hub-1");
  ASSERT_TRUE(labelled);
  const HttpPort port = *labelled;
  // Must come before the rows: the port learns the stream format from this answer, and the stream
  // rows expect the format header. The assertions after it stop the test early if that did not
  // happen, instead of letting each stream row fail.
  fake.push(MachineAnswer::json(200, R"({"contract_major":1,"stream_ndjson_sse":true})"));
  ASSERT_TRUE(run(port.capabilities({})));
  ASSERT_TRUE(port.ndjson_sse_ready());
  const auto rows = wire_rows();
  for (const Row& r : rows) {
    // One answer is queued per request. A plain 501 suits every row, since it needs no body of the
    // right answer type and also ends a stream opening at once.
    fake.push(MachineAnswer::text(501, "not here"));
    // Already 1 for the first row, because the capabilities call was recorded too.
    const std::size_t before = fake.requests().size();
    run(r.send(port));
    const auto requests = fake.requests();
    // Exactly one request may go out per call, so a silent retry fails here. It is an assertion
    // that ends the test because `back()` would otherwise show a different request from the one
    // the row describes.
    ASSERT_EQ(requests.size(), before + 1) << name(r.op);
    const auto& got = requests.back();
    // The key pair comes first and the record's pairs follow after `&`. For `/commands/read` with
    // channel c1 this gives `/ui-data/v1/commands/read?k=k+e%26y%2F42&channel=c1`. A POST carries
    // the key pair as well but no others, because its `pairs` are empty.
    const std::string target =
        "/ui-data/v1" + r.path + "?k=" + std::string(KEY_FORM) + (r.pairs.empty() ? "" : "&" + r.pairs);
    EXPECT_EQ(got.request_line, r.method + " " + target + " HTTP/1.1") << name(r.op);
    EXPECT_EQ(got.body, r.body) << name(r.op);
    EXPECT_EQ(got.header("authorization"), "Bearer " + std::string(TOKEN)) << name(r.op);
    // Counted separately, since looking a header up by name would not reveal that it was sent
    // twice.
    EXPECT_EQ(got.header_count("authorization"), 1u) << name(r.op);
    if (r.stream) {
      EXPECT_EQ(got.header("x-tessaline-stream-format"), "ndjson-sse") << name(r.op);
      EXPECT_EQ(got.header("x-tessaline-connection"), "hub-1") << name(r.op);
      // The order of headers can be seen only in the raw text. Each search starts with `\r\n` so
      // that it matches at the start of a line, and it is case-sensitive, so the spelling of the
      // names is pinned as well.
      const std::string head = got.head;
      const auto authorization = head.find("\r\nAuthorization:");
      const auto format = head.find("\r\nx-tessaline-stream-format:");
      const auto connection = head.find("\r\nx-tessaline-connection:");
      // `npos` is the largest value of its type. A missing authorization or format header
      // therefore fails one of the `<` tests by itself, but a missing connection header would
      // satisfy `format < connection`, hence the extra check.
      EXPECT_TRUE(authorization < format && format < connection && connection != std::string::npos)
          << name(r.op) << "\n"
          << head;
    } else {
      EXPECT_FALSE(got.header("x-tessaline-stream-format")) << name(r.op);
      EXPECT_FALSE(got.header("x-tessaline-connection")) << name(r.op);
    }
    if (r.method == "POST") {
      EXPECT_EQ(got.header("content-type"), "application/json") << name(r.op);
      // The length is in bytes, not characters: the body `{"channel":"é"}` of the sleep row counts
      // 16, because its accented letter takes two.
      EXPECT_EQ(got.header("content-length"), std::to_string(r.body.size())) << name(r.op);
    } else {
      EXPECT_FALSE(got.header("content-type")) << name(r.op);
      // A GET may leave the length out or state it as 0; any other value would announce a body.
      EXPECT_FALSE(got.header("content-length") && got.header("content-length") != "0") << name(r.op);
      EXPECT_FALSE(got.header("transfer-encoding")) << name(r.op);
    }
  }
}

// Without a key nothing stands before the record's pairs, and a GET whose
// record writes none has no "?" at all.
TEST_F(WireTableTest, WithoutAKeyTheRecordsPairsStandAlone) {
  FakeMachine fake(clock);
  auto made = HttpPort::with_client(client(), fake.root(), TOKEN, "");
  ASSERT_TRUE(made);
  const HttpPort port = *made;
  for (const Row& r : wire_rows()) {
    // Again one failing answer per row, as this test looks at nothing but the request line.
    fake.push(MachineAnswer::text(501, "not here"));
    run(r.send(port));
    const auto got = fake.requests().back();
    // The separator now depends on the pairs alone: `/commands/read` with channel c1 ends in
    // `?channel=c1`, while the same read without a channel, like every POST, ends at the path.
    const std::string target = "/ui-data/v1" + r.path + (r.pairs.empty() ? "" : "?" + r.pairs);
    EXPECT_EQ(got.request_line, r.method + " " + target + " HTTP/1.1") << name(r.op);
  }
}

// HttpPort -> loopback -> serve -> ScriptedPort and back, for every row.
TEST_F(WireTableTest, EveryOperationRoundTripsThroughTheRelay) {
  // Shared with the relay, which answers from it, while the test keeps its own pointer to script
  // replies and read back the requests. It runs on the same runtime as the client.
  auto scripted = std::make_shared<ScriptedPort>(rt.executor(), clock);
  auto relay = RelayMachine::start(rt.executor(), scripted);
  // The port number is known only once the relay has started, so the address is put together
  // afterwards. The credential and key below are likewise taken from the relay, not from the
  // constants of the byte tests.
  const std::string root = "http://127.0.0.1:" + std::to_string(relay->port());
  auto made = HttpPort::with_client(client(), root, relay->bearer(), relay->key());
  ASSERT_TRUE(made);
  const HttpPort port = *made;
  for (const Row& r : wire_rows()) {
    // One row is finished, with all its calls, before the next begins. Replies are scripted per
    // call, so rows running side by side on the shared port could mix up their records.
    const std::string wrong = run(r.round_trip(port, *scripted));
    // An expectation, not an assertion, so a failing row does not keep the later rows from running
    // or the relay from being stopped.
    EXPECT_EQ(wrong, "") << name(r.op);
  }
  // Every scripted reply must have been used. One left over means that some call got its result
  // without asking the port.
  EXPECT_EQ(scripted->replies_left(), 0u);
  // Waits for the relay to stop while the runtime, the client and the scripted port still exist.
  run(relay->stop());
}

}  // namespace
