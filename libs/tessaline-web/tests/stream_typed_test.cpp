// Typed frames and older rows: one watch item as the page link's frames
// (positions only on the item's last frame, rows inert, JSON masked), the
// fixed notices and errors, and older transcript events as message frames.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "mask_fixture.hpp"
#include "tessaline_ui/events/log_context.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/inert/address.hpp"
#include "tessaline_web/stream/masked.hpp"
#include "tessaline_web/link/older.hpp"
#include "tessaline_web/stream/typed.hpp"

namespace {

namespace stream = tessaline_web::stream;
namespace inert = tessaline_web::inert;
using stream::Fragment;
using stream::HubFrame;

// Two tests lean on both words: one puts them in a row's event and HTML, the other in an older
// event's text, and each expects no trace of them in the frames.
const json::SecretMask SECRETS = mask_fixture::plain({"bearer-secret", "", "pass-secret"});

// Both the address and the UUID come back as optionals and are dereferenced unchecked, so these
// constants must stay parseable. The host matters too: a row's image from pics.example counts as
// outside this page.
inert::RowAddress page() {
  return *inert::RowAddress::make(
      "http://127.0.0.1:8080/", "/tessalines", *json::parse_uuid("0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d"), "main");
}

// Leaves `typed` unset. Hello and ready frames are read from the event name and the data alone,
// while a STREAM fragment built this way gives no frame at all.
Fragment plain(std::string_view event, std::string data, std::optional<std::uint64_t> id = std::nullopt) {
  Fragment f;
  f.event = event;
  f.data = std::move(data);
  f.id = id;
  return f;
}

// The HTML travels in `data` and the JSON event in `typed`; a message frame needs both. `view`
// must be valid JSON, since the parse result is dereferenced unchecked.
Fragment row(std::string data, std::optional<std::uint64_t> id, std::string_view view = R"({"type":"user"})") {
  auto f = plain(stream::names::STREAM, std::move(data), id);
  f.typed =
      stream::TypedEvent{std::nullopt, std::make_shared<const json::Value>(*json::from_text<json::Value>(view)), true};
  return f;
}

Fragment status(std::string word, std::optional<std::uint64_t> id) {
  // `data` is built before the next line moves `word` away; swapping the two would put an
  // unspecified word in the span. The expected frames carry the bare word of the typed form, not
  // the markup.
  auto f = plain(stream::names::STATUS_UPDATE, "<span>" + word + "</span>", id);
  f.typed = stream::TypedStatus{std::move(word)};
  return f;
}

// Comparing the written JSON pins more than the values: field order counts, and so does the
// difference between a field left out and one written as null.
std::vector<std::string> texts(const std::vector<HubFrame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) out.push_back(json::to_text(f));
  return out;
}

// All the fragments go into a single item, so the order given here decides which frame is last and
// gets the position.
std::vector<std::string> frames_of(std::vector<Fragment> fragments) {
  return texts(stream::typed_frames(stream::Item{std::move(fragments)}, "/tessalines/m", SECRETS, page()));
}

// The position is the item's id carried to its final frame, whichever fragment held it. In
// "earlier id" the row has 7 and the status none, yet the status frame shows 7 and the message
// shows nothing. In "row then hello" the last frame is a hello, which has no position, so 12
// appears nowhere and is not handed back to the row.
TEST(TypedFrames, PutsThePositionOnTheItemsLastFrameOnly) {
  struct Case {
    const char* name;
    std::vector<Fragment> fragments;
    std::vector<std::string> frames;
  };
  // An empty frame list is a real expectation: the plain fragments give nothing even with id 3.
  // The hello forms drop the "connected:" prefix even when it is repeated, so
  // "connected:connected:c2" names channel "c2" and a bare "connected:" names an empty channel. Of
  // the last two notices only the skipped history is told to the page.
  const std::vector<Case> cases = {
      {"plain fragments", {plain(stream::names::STREAM, "<p>x</p>", 3), plain(stream::names::PIECE, "{}")}, {}},
      {"one row",
       {row("<p>hi</p>", 12)},
       {R"({"type":"message","position":12,"source":"live_broadcast","event":{"type":"user"},"html":"<p>hi</p>"})"}},
      {"row then hello",
       {row("<p>hi</p>", 12), plain(stream::names::HELLO, "connected:main")},
       {R"({"type":"message","source":"live_broadcast","event":{"type":"user"},"html":"<p>hi</p>"})",
        R"({"type":"hello","channel":"main"})"}},
      {"earlier id",
       {row("<p>a</p>", 7), status("idle", std::nullopt)},
       {R"({"type":"message","source":"live_broadcast","event":{"type":"user"},"html":"<p>a</p>"})",
        R"({"type":"status","position":7,"status":"idle"})"}},
      {"no id anywhere", {status("idle", std::nullopt)}, {R"({"type":"status","status":"idle"})"}},
      {"hello forms",
       {plain(stream::names::HELLO, "main"),
        plain(stream::names::READY, "connected:connected:c2"),
        plain(stream::names::HELLO, "connected:")},
       {R"({"type":"hello","channel":"main"})",
        R"({"type":"ready","channel":"c2"})",
        R"({"type":"hello","channel":""})"}},
      {"skipped history and preparation",
       {Fragment::notice(stream::SKIPPED_HISTORY), Fragment::notice(stream::PREPARATION_COMPLETE)},
       {R"({"type":"notice","human":"Earlier messages were skipped. Reload or scroll for history.","code":"history_skipped"})"}},
  };
  // The case name is added to a failure because every row is compared on this one line, and the
  // loop goes on to the later rows after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(frames_of(c.fragments), c.frames) << c.name;
}

// Each fragment carries the filler "x" as data, and no expected frame contains it: these frames
// are built from the typed form alone.
TEST(TypedFrames, TypedFormsBecomeTheirFrames) {
  auto cost = plain(stream::names::COST_UPDATE, "x");
  cost.typed = stream::TypedCost{stream::Cost{1.5, 3}};
  // A cost that is not known is still told, as `"cost":null`. That differs from a missing
  // position, which is left out of the frame.
  auto none = plain(stream::names::COST_UPDATE, "x");
  none.typed = stream::TypedCost{std::nullopt};
  auto context = plain(stream::names::CTX_UPDATE, "x");
  // 1500 are used and the window is unknown, so `window` is written as null and the field stays
  // present.
  context.typed = stream::TypedContext{1500, std::nullopt, true};
  auto replay = plain(stream::names::CATCHUP_COMPLETE, "x");
  replay.typed = stream::TypedReplayComplete{4};
  // The two numbers must not be mixed up: 40 is the fragment's id and becomes the position, 9 is
  // the transcript boundary of the typed form. The position shows here because this is the item's
  // last fragment.
  auto boundary = plain(stream::names::BOUNDARY_REBASE, "x", 40);
  boundary.typed = stream::TypedBoundary{9, stream::BoundaryChange::rebase};
  EXPECT_EQ(
      frames_of({cost, none, context, replay, boundary}),
      (std::vector<std::string>{R"({"type":"cost","cost":{"total_usd":1.5,"turn_count":3}})",
                                R"({"type":"cost","cost":null})",
                                R"({"type":"context","used":1500,"window":null,"measured":true})",
                                R"({"type":"replay_complete","replay_count":4})",
                                R"({"type":"boundary","position":40,"transcript_boundary":9,"change":"rebase"})"}));
}

// The image is replaced by a note naming its host, so no `src` is left for a browser to load.
// Masking covers the event's text and the HTML alike. The event was given with `type` before
// `text` but is written with `text` first, so expected strings must follow the writer's key order,
// not the input's.
TEST(TypedFrames, RowsAreInertAndEventsMasked) {
  auto f = row(R"(<p>see <img src="https://pics.example/a.png"> by bearer-secret</p>)",
               5,
               R"({"type":"user","text":"pass-secret and bearer-secret"})");
  EXPECT_EQ(
      frames_of({f}),
      (std::vector<std::string>{
          R"({"type":"message","position":5,"source":"live_broadcast","event":{"text":"[redacted] and [redacted]","type":"user"},)"
          R"("html":"<p>see <span class=\"tessaline-outside-note\" data-outside-host=\"pics.example\">image from pics.example, not loaded</span> by [redacted]</p>"})"}));
}

// Items without fragments become exactly one frame each. A slow machine is a notice, since updates
// will resume, while a failure and a gap are errors.
TEST(TypedFrames, SlowFailedAndGapItems) {
  auto failure = tessaline_ui_contract::PortError::offline();
  failure.lines.human = "The machine is offline.";
  // The agent line is filled in so that the exact match below shows it stays out of the frame; the
  // page gets the human line and the code.
  failure.lines.agent = "live_request; cause: x";
  // Takes the item by value so that `Slow`, `Gap` and a port error can each convert to it at the
  // call.
  const auto frames_for = [](stream::Item item) {
    return texts(stream::typed_frames(std::move(item), "/m", SECRETS, page()));
  };
  EXPECT_EQ(
      frames_for(stream::Slow{}),
      (std::vector<std::string>{
          R"({"type":"notice","human":"Your machine is answering slowly. Live updates will resume when it catches up.","code":"page_stream_slow"})"}));
  EXPECT_EQ(frames_for(failure),
            (std::vector<std::string>{R"({"type":"error","human":"The machine is offline.","code":"refused"})"}));
  EXPECT_EQ(
      frames_for(stream::Gap{}),
      (std::vector<std::string>{
          R"({"type":"error","human":"Your live position is no longer available. Replay the session transcript to continue.","code":"resume_gap"})"}));
}

// An event's index is the start plus its place in the list, counted before anything is skipped.
// From 20, the unknown kind takes 21 and gives no frame, so the result is 20, 22, 23, 24.
// Numbering only the visible rows would give 20 to 23 and point at the wrong events.
TEST(OlderRows, CountsEveryEventAndSkipsThoseNoPersonSees) {
  std::vector<json::Value> events;
  for (const char* text : {R"({"type":"user","message":{"content":"one"}})",
                           R"({"type":"no_such_kind"})",
                           R"({"type":"user","message":{"content":"three"}})",
                           R"({"type":"user","message":{"content":"four bearer-secret"}})",
                           R"({"type":"user","message":{"content":"five"}})"}) {
    events.push_back(*json::from_text<json::Value>(text));
  }
  const tessaline_ui::events::LogContext context;
  const auto frames = stream::older_rows(events, 20, context, {}, "/tessalines/m", SECRETS, page());
  ASSERT_EQ(frames.size(), 4u);
  std::vector<std::uint64_t> indexes;
  for (const auto& f : frames) {
    const auto& m = std::get<HubFrame::Message>(f.data);
    // An older row has no live position; it is placed by `transcript_index` instead.
    EXPECT_FALSE(m.position);
    EXPECT_EQ(m.source, tessaline_ui_contract::ops::hub::FrameSource::transcript_replay);
    EXPECT_EQ(m.html.find('\n'), std::string::npos);
    EXPECT_EQ(m.html.find("bearer-secret"), std::string::npos);
    // The HTML and the event are separate copies of the same content, so the secret has to be
    // looked for in both.
    EXPECT_EQ(json::to_text(m.event).find("bearer-secret"), std::string::npos);
    indexes.push_back(*m.transcript_index);
  }
  EXPECT_EQ(indexes, (std::vector<std::uint64_t>{20, 22, 23, 24}));
}

// The secret here is the quote character, which JSON itself uses around every string, so it is the
// hardest case for replacing within written text.
TEST(Masked, NeverHandsOnAnUnmaskedValue) {
  const auto value = *json::from_text<json::Value>(R"({"a":"say \"hi\"","k\"":1})");
  // A secret replaced in the text breaks it; the value is masked text by
  // text instead, names included.
  const json::SecretMask secrets = mask_fixture::plain({"\""});
  // Both quotes inside "say "hi"" are replaced and so is the one in the name, while the quotes
  // that delimit the JSON strings stay and the number 1 is untouched. The result is still valid
  // JSON.
  EXPECT_EQ(json::to_text(stream::masked(value, secrets)), R"({"a":"say [redacted]hi[redacted]","k[redacted]":1})");
  EXPECT_EQ(stream::masked_text("aXbXc", mask_fixture::plain({"X", ""})), "a[redacted]b[redacted]c");
}

// The origin is the scheme and host the browser sees, or nothing if the request does not come from
// that same origin. `Sec-Fetch-Site` and `Origin` are checked only when present, so a request with
// just a `Host` still gets an origin.
TEST(OlderOrigin, NamesOnlyThisHostsOwnPages) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> origin;
  };
  // Forwarded headers win over `Host`, and their first list entry counts, trimmed and in lower
  // case: " Proxy.Example , h" gives "proxy.example" and "HTTPS, http" gives "https". Without a
  // forwarded scheme it is http. A fetch site that is present but empty is refused, unlike one
  // that is absent, and so are a host with a slash and a scheme such as ftp.
  const std::vector<Case> cases = {
      {"desktop loopback is plain http", {{"Host", "127.0.0.1:8080"}}, "http://127.0.0.1:8080"},
      {"forwarded scheme wins", {{"Host", "h"}, {"X-Forwarded-Proto", "HTTPS, http"}}, "https://h"},
      {"forwarded host first", {{"Host", "h"}, {"X-Forwarded-Host", " Proxy.Example , h"}}, "http://proxy.example"},
      {"same site", {{"Host", "h"}, {"Sec-Fetch-Site", "same-origin"}}, "http://h"},
      {"typed address", {{"Host", "h"}, {"Sec-Fetch-Site", "none"}}, "http://h"},
      {"other site", {{"Host", "h"}, {"Sec-Fetch-Site", "cross-site"}}, std::nullopt},
      {"empty site", {{"Host", "h"}, {"Sec-Fetch-Site", ""}}, std::nullopt},
      {"own origin", {{"Host", "h:1"}, {"Origin", "http://h:1"}}, "http://h:1"},
      {"other origin", {{"Host", "h"}, {"Origin", "http://evil.example"}}, std::nullopt},
      {"odd host", {{"Host", "h/x"}}, std::nullopt},
      {"no host", {}, std::nullopt},
      {"other scheme", {{"Host", "h"}, {"X-Forwarded-Proto", "ftp"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Fresh headers for each case, so that a header from one row cannot decide the next.
    net::Headers headers;
    for (const auto& [name, value] : c.headers) headers.add(name, value);
    EXPECT_EQ(tessaline_web::link::older::page_origin(headers), c.origin) << c.name;
  }
}

// The status and the first word of the details both follow from the code, while the sentence
// passes through unchanged. The first word is usually the code itself, but "machine_offline" is
// told as "unavailable".
TEST(OlderAnswer, TheCodeChoosesStatusAndDetails) {
  struct Case {
    std::string_view code;
    std::uint16_t status;
    std::string_view details_head;
  };
  const Case cases[] = {{"machine_update", 501, "machine_update;"},
                        {"rate_limited", 429, "rate_limited;"},
                        {"machine_slow", 504, "machine_slow;"},
                        {"not_found", 404, "not_found;"},
                        {"machine_offline", 503, "unavailable;"}};
  for (const auto& c : cases) {
    const auto response = tessaline_web::link::older::answer(c.code, "A sentence.");
    EXPECT_EQ(response.status(), c.status) << c.code;
    // Checked for every code, so an error answer is never kept by a cache and shown again later.
    EXPECT_EQ(response.headers().get("cache-control"), "no-store") << c.code;
    const auto body = *json::from_text<json::Value>(response.body());
    const auto& error = *body.find("error");
    EXPECT_EQ(*error.find("code"), json::Value(c.code)) << c.code;
    EXPECT_EQ(*error.find("message"), json::Value("A sentence.")) << c.code;
    // Only the head is compared; the wording after the semicolon may change without breaking this
    // test.
    EXPECT_TRUE(error.find("details")->as_string()->starts_with(c.details_head)) << c.code;
  }
}

// An empty description leaves the optional field unset, so a request made from an id alone has no
// description rather than an empty one.
tessaline_ui_contract::ops::live::PermissionFact request(std::string id, std::string description = "") {
  tessaline_ui_contract::ops::live::PermissionFact fact;
  fact.request_id = std::move(id);
  if (!description.empty()) fact.description = std::move(description);
  return fact;
}

// Dereferences `may_answer` and `who_can_answer` unchecked, so it fits only frames in which both
// are set, as `approval_pending` sets them. A result reads "a may / an organization admin".
std::string pending_of(const HubFrame& frame) {
  const auto& p = std::get<HubFrame::ApprovalPending>(frame.data);
  return p.request.request_id + " " + (*p.may_answer ? "may" : "may not") + " / " + *p.who_can_answer;
}

// A secret holding a character the JSON text escapes (a quote, a
// backslash, a control character) is never found in that text: the value
// and the record are then masked text by text.
TEST(Masked, SecretsTheJsonTextEscapesAreStillMasked) {
  // Each secret differs from its JSON form: a tab, for example, is written as a backslash and a t.
  // In the last one the hex escape ends at 01 because s is not a hex digit; a following letter
  // from a to f would be read into the escape.
  for (const std::string secret : {"pa\"ss", "pa\\ss", "pa\tss", "pa\x01ss"}) {
    const json::SecretMask secrets = mask_fixture::plain({secret});
    json::Value::Array items;
    items.emplace_back("x " + secret + " y");
    // The secret sits in an array element and in a member name, so masking has to descend into
    // nested values and cover names as well.
    const auto value = json::Value::object({{"a", json::Value(std::move(items))}, {"k" + secret, json::Value(1)}});
    EXPECT_EQ(json::to_text(stream::masked(value, secrets)), R"({"a":["x [redacted] y"],"k[redacted]":1})") << secret;
    const auto record = stream::masked(request("id-" + secret, "uses " + secret), secrets);
    // Masking a record gives an optional, so this must stop the test before the lines below
    // dereference it.
    ASSERT_TRUE(record) << secret;
    EXPECT_EQ(record->request_id, "id-[redacted]") << secret;
    EXPECT_EQ(record->description, std::optional<std::string>("uses [redacted]")) << secret;
  }
}

// The three flags after the mask read, by the case names: may prompt, is an admin, machine can
// answer. Without the last, nobody may answer. A prompter needs an explicit yes; an admin may
// answer unless told no. The text on who can answer depends only on whether a word was given: none
// names an admin alone, yes and no both add the session's owner.
TEST(ApprovalPending, WhoMayAnswerFollowsTheViewerAndTheMachine) {
  struct Case {
    const char* name;
    stream::TypedSettings settings;
    std::optional<bool> can_answer;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"machine cannot answer",
       {{}, true, true, false},
       true,
       "a may not / this session's owner or an organization admin"},
      {"prompt, no word", {{}, true, false, true}, std::nullopt, "a may not / an organization admin"},
      {"prompt, yes", {{}, true, false, true}, true, "a may / this session's owner or an organization admin"},
      {"admin, no word", {{}, false, true, true}, std::nullopt, "a may / an organization admin"},
      {"admin, no", {{}, false, true, true}, false, "a may not / this session's owner or an organization admin"},
      {"neither", {{}, false, false, true}, true, "a may not / this session's owner or an organization admin"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pending_of(stream::approval_pending(c.settings, request("a"), c.can_answer)), c.told) << c.name;
}

// The frame is built from settings that hold the mask, so a caller passes the raw request and does
// not mask it first.
TEST(ApprovalPending, TheRequestIsMasked) {
  const stream::TypedSettings settings{mask_fixture::plain({"bearer-secret"}), true, false, true};
  const auto frame = stream::approval_pending(settings, request("a", "uses bearer-secret"), true);
  EXPECT_EQ(std::get<HubFrame::ApprovalPending>(frame.data).request.description, "uses [redacted]");
}

// The page can match a resolved frame to its pending one only by the id it was shown. Both must
// therefore carry "a-[redacted]"; the raw id would leak the secret and match nothing.
TEST(ApprovalsTold, TheResolvedRequestIsNamedMaskedAsItsPendingFrame) {
  stream::ApprovalsTold told(stream::TypedSettings{mask_fixture::plain({"bearer-secret"}), false, true, true});
  const auto pending = told.first({request("a-bearer-secret")}, true);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(std::get<HubFrame::ApprovalPending>(pending[0].data).request.request_id, "a-[redacted]");
  // An empty list means that every request told before is gone, so each gets a resolved frame.
  EXPECT_EQ(texts(told.next({}, true)),
            std::vector<std::string>{R"({"type":"approval_resolved","request_id":"a-[redacted]"})"});
}

// Each call is compared with the list before it. From {a, b} to {b, c}, a is resolved first, then
// c is pending, and b stays silent.
TEST(ApprovalsTold, SendsOnlyWhatChanged) {
  stream::ApprovalsTold told(stream::TypedSettings{{}, false, true, true});
  EXPECT_EQ(texts(told.first({request("a"), request("b")}, true)).size(), 2u);
  EXPECT_TRUE(told.next({request("a"), request("b")}, true).empty());
  const auto changed = texts(told.next({request("b"), request("c")}, true));
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0], R"({"type":"approval_resolved","request_id":"a"})");
  EXPECT_NE(changed[1].find(R"("request_id":"c")"), std::string::npos);
  // An admin's right going from yes to no sends every request again.
  const auto resent = told.next({request("b"), request("c")}, false);
  // Two frames for two requests: the resend is made of pending frames alone, with no resolved
  // frame before them.
  ASSERT_EQ(resent.size(), 2u);
  EXPECT_EQ(pending_of(resent[0]), "b may not / this session's owner or an organization admin");
  // The same list with the same answer is quiet again, which shows that the new right was
  // remembered along with the requests.
  EXPECT_TRUE(told.next({request("b"), request("c")}, false).empty());
}

}  // namespace
