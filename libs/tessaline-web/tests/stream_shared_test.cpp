// The page streams of one hub upstream draw a frame once for every stream
// that would draw it alike and write the same bytes to each; a stream whose
// drawing differs (its mask, its link base, its zone, a resumed position
// whose table of waiting tool calls is its own) still gets its own bytes.
// Each page's event stream is read as the server reads it; time runs on the
// manual clock and the machine is scripted.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hub_fixture.hpp"
#include "mask_fixture.hpp"
#include "stream_fixture.hpp"
#include "tessaline_ui_contract/ops/sessions_head.hpp"
#include "tessaline_ui_contract/ops/sessions_transcript.hpp"
#include "tessaline_ui/events/person_view.hpp"
#include "tessaline_web/stream/outbox.hpp"
#include "tessaline_web/stream/route.hpp"
#include "tessaline_web/stream/shared_drawing.hpp"
#include "tessaline_web/stream/watch.hpp"

namespace stream_shared_test {

using namespace hub_rig;
namespace stream = tessaline_web::stream;
using stream_fixture::frame;
using stream_fixture::live_frame;
using stream_fixture::replayed_frame;
using test_support::eventually;

// How one page watches the session.
struct Viewing {
  std::string link_base = "/tessalines/m1";
  std::vector<std::string> secrets = {"tok-alpha"};
  std::optional<std::string> zone = "UTC";
  // Resumed after this journal position; none: a fresh view.
  std::optional<std::uint64_t> after = std::nullopt;
  // The chat page's count of turns (it then gets each prompt's message, the
  // newest turn's tool fold and its reply's actions drawn); none: the log.
  std::optional<std::uint64_t> turns = std::nullopt;
};

constexpr const char* EMPTY_LOG_CONTEXT =
    R"({"turn_meta":[],"tool_ms":[],"result_calls":[],"date_starts":[],"tool_outcomes":[],"result_permissions":[],)"
    R"("merged_receipts":[]})";

const std::string PROMPT = R"({"type":"user_prompt","content":"first tok-alpha tok-beta","uuid":"p1","turn":1,)"
                           R"("timestamp":"2026-03-01T23:30:00Z"})";
// A tool call the machine broadcasts once the replay is over: a view that
// resumes after it never takes it into its table of waiting calls.
const std::string CALL = R"({"type":"assistant","uuid":"p2","turn":1,"message":{"content":[)"
                         R"({"type":"tool_use","id":"t1","name":"Bash","input":{"command":"echo tok-beta"}}]}})";
const std::string RESULT = R"({"type":"user","uuid":"p3","turn":1,"timestamp":"2026-03-01T23:31:00Z",)"
                           R"("message":{"content":[{"type":"tool_result","tool_use_id":"t1",)"
                           R"("content":"12 passing tok-alpha"}]}})";
const std::string SECOND = R"({"type":"user_prompt","content":"second tok-alpha, see /ui/x tok-beta","uuid":"p4",)"
                           R"("turn":2,"timestamp":"2026-03-02T00:30:00Z"})";

// One page's event stream as the route opens it: the watch's items through
// an outbox, the wire shared with the other pages of the upstream.
struct Page {
  std::unique_ptr<net::StreamSource> body;
  std::string text;
  bool ended = false;
  // What the upstream's page streams share their drawings in.
  std::shared_ptr<stream::DrawnRows> rows;
  std::shared_ptr<stream::DrawnWire> wire;
  // What they had drawn when this page's stream started: it runs on the
  // rig's threads from then on, as far as its outbox lets it.
  std::uint64_t rows_at_open = 0;
  std::uint64_t wire_at_open = 0;

  void read(Rig& rig) {
    auto piece = rig.run(body->next_piece());
    if (!piece) {
      ended = true;
      return;
    }
    text += *piece;
  }
  bool has(std::string_view wanted) const { return text.find(wanted) != std::string::npos; }
};

Page open_page(Rig& rig, const Viewing& viewing) {
  stream::WatchFacts facts;
  facts.link_base = viewing.link_base;
  facts.secrets = mask_fixture::plain(viewing.secrets);
  facts.member = "u1";
  facts.time_zone = viewing.zone;
  facts.clock = rig.clock;
  facts.executor = rig.rt.executor();
  std::shared_ptr<const tessaline_ui_contract::UiPort> port = rig.port;
  // A chat page counts its turns from the start of what it shows.
  const auto from = viewing.turns ? std::optional<std::uint64_t>(0) : std::nullopt;
  auto got = rig.take_value(stream::watch_items(rig.hub,
                                                key_of("s"),
                                                port,
                                                stream::Watch{viewing.after, from, "s", false, viewing.turns, from},
                                                std::move(facts)));
  EXPECT_TRUE(got.has_value());
  auto items = std::make_shared<stream::Items>(std::move(*got));
  auto shared = items->drawn_wire();
  EXPECT_NE(shared, nullptr);
  auto rows = items->drawn_rows();
  EXPECT_NE(rows, nullptr);
  const std::uint64_t rows_at_open = rows->drawn();
  const std::uint64_t wire_at_open = shared->drawn();
  stream::Producer produce = [items](stream::Sink sink) -> asio::awaitable<void> { co_await items->run(sink); };
  auto answer = stream::event_stream(std::move(produce),
                                     viewing.link_base,
                                     mask_fixture::plain(viewing.secrets),
                                     rig.clock,
                                     rig.rt.executor(),
                                     stream::Outbox::open(rig.rt.executor(), rig.clock),
                                     std::move(shared));
  Page page;
  page.body = answer.take_stream();
  page.rows = std::move(rows);
  page.wire = items->drawn_wire();
  page.rows_at_open = rows_at_open;
  page.wire_at_open = wire_at_open;
  return page;
}

// What a resumed view reads before its live frames: the head and the
// window of the prompt and the call.
void answer_resume(Rig& rig) {
  tessaline_ui_contract::ops::sessions::SessionHead head;
  head.channel = "s";
  head.cost.emplace();
  head.cost->channel = "s";
  rig.port->on<Op::SessionsHead>().answer(head);
  tessaline_ui_contract::ops::sessions::SessionTranscript window;
  window.total = 2;
  window.start = 0;
  window.events = std::vector<json::Value>{stream_fixture::value(PROMPT), stream_fixture::value(CALL)};
  window.log_context = stream_fixture::value(EMPTY_LOG_CONTEXT);
  rig.port->on<Op::SessionsRawWindow>().answer(window);
}

// The upstream of session "s" replayed (the prompt, the replay's end) and
// one live call after it, held by a view from the start so that resumed
// pages find their position. Answers the feed and the holding view.
std::pair<std::shared_ptr<test_support::StreamFeed>, tessaline_ui_contract::Result<hub::Subscription>> held_upstream(
    Rig& rig) {
  auto feed = rig.stream();
  auto holder = rig.subscribe(key_of("s"));
  EXPECT_TRUE(holder.has_value());
  feed->frame(replayed_frame(1, 0, PROMPT));
  feed->frame(frame(R"({"kind":"replay_complete","data":{"position":2,"replay_count":null,"transcript_boundary":1,)"
                    R"("snapshot":{"status":"idle","cost":{"channel":"s","total_usd":0.5,"turn_count":1},)"
                    R"("context":null}}})"));
  feed->frame(stream_fixture::event_frame(3, "live_broadcast", 1, CALL));
  EXPECT_TRUE(eventually([&] { return rig.hub.resume(key_of("s"), 3).has_value(); }));
  return {std::move(feed), std::move(holder)};
}

// Every page of `viewings` on one upstream of session "s", through one
// session: the replay of the prompt, the call, then the result, a second
// prompt, a status and the turn's end. Answers each page's text once its
// stream ended.
std::vector<std::string> watch_together(const std::vector<Viewing>& viewings) {
  Rig rig;
  auto [feed, holder] = held_upstream(rig);
  // The resumed pages first: each takes its head and window.
  std::vector<std::optional<Page>> pages(viewings.size());
  for (bool resumed : {true, false}) {
    for (std::size_t i = 0; i < viewings.size(); ++i) {
      if (viewings[i].after.has_value() != resumed) continue;
      if (resumed) answer_resume(rig);
      pages[i].emplace(open_page(rig, viewings[i]));
      while (!pages[i]->ended && !pages[i]->has("event: ready\n")) pages[i]->read(rig);
    }
  }
  feed->frame(stream_fixture::event_frame(4, "live_broadcast", 2, RESULT));
  feed->frame(live_frame(5, SECOND));
  feed->frame(live_frame(6, R"({"type":"system","subtype":"status","status":"compacting"})"));
  feed->frame(live_frame(7, R"({"type":"turn_complete"})"));
  feed->end();
  std::vector<std::string> out;
  for (auto& page : pages) {
    while (!page->ended) page->read(rig);
    out.push_back(page->text);
  }
  return out;
}

// The secrets of `viewing` found in `text`.
std::vector<std::string> secrets_in(const std::string& text, const Viewing& viewing) {
  std::vector<std::string> out;
  for (const auto& secret : viewing.secrets) {
    if (text.find(secret) != std::string::npos) out.push_back(secret);
  }
  return out;
}

// The live frames after the call, past what the shared drawings kept
// before: tool calls and their results, prompts, statuses.
std::vector<tessaline_ui_contract::ops::live::LiveFrame> many_live_frames(std::size_t count) {
  std::vector<tessaline_ui_contract::ops::live::LiveFrame> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t position = 4 + i;
    const std::string n = std::to_string(i);
    std::string event;
    switch (i % 4) {
      case 0:
        event = R"({"type":"assistant","uuid":"c)" + n + R"(","turn":1,"message":{"content":[)" +
                R"({"type":"tool_use","id":"t)" + n + R"(","name":"Bash","input":{"command":"echo tok-beta )" + n +
                R"("}}]}})";
        break;
      case 1:
        event = R"({"type":"user","uuid":"r)" + n + R"(","turn":1,"timestamp":"2026-03-01T23:31:00Z",)" +
                R"("message":{"content":[{"type":"tool_result","tool_use_id":"t)" + std::to_string(i - 1) +
                R"(","content":"passing tok-alpha )" + n + R"("}]}})";
        break;
      case 2:
        event = R"({"type":"user_prompt","content":"prompt )" + n + R"( tok-alpha","uuid":"p)" + n + R"(","turn":)" +
                std::to_string(2 + i) + R"(,"timestamp":"2026-03-02T00:30:00Z"})";
        break;
      default: event = R"({"type":"system","subtype":"status","status":"compacting"})"; break;
    }
    out.push_back(live_frame(position, event));
  }
  return out;
}

// One page that opens after many live frames, alone or after a page that
// read them as they came.
struct Late {
  // The late page's text once the stream ended.
  std::string text;
  // What the upstream drew while the late page opened and read them.
  std::uint64_t rows_drawn = 0;
  std::uint64_t wire_drawn = 0;
};

Late open_late(std::optional<Viewing> early, const Viewing& late, std::size_t live_frames) {
  Rig rig;
  auto [feed, holder] = held_upstream(rig);
  std::optional<Page> first;
  if (early) {
    first.emplace(open_page(rig, *early));
    while (!first->ended && !first->has("event: ready\n")) first->read(rig);
  }
  const auto frames = many_live_frames(live_frames);
  for (const auto& f : frames) feed->frame(f);
  const std::string last_id = "id: " + std::to_string(3 + live_frames) + "\n";
  if (first) {
    while (!first->ended && !first->has(last_id)) first->read(rig);
  } else {
    // Every frame is in the hub's body before the page opens.
    EXPECT_TRUE(eventually([&] { return rig.hub.resume(key_of("s"), 3 + live_frames).has_value(); }));
  }
  Page page = open_page(rig, late);
  while (!page.ended && !page.has(last_id)) page.read(rig);
  Late out;
  out.rows_drawn = page.rows->drawn() - page.rows_at_open;
  out.wire_drawn = page.wire->drawn() - page.wire_at_open;
  feed->end();
  while (!page.ended) page.read(rig);
  if (first) {
    while (!first->ended) first->read(rig);
  }
  out.text = std::move(page.text);
  return out;
}

// A page that opens after more live frames than a few takes each of their
// rows and wire bytes as the page before it drew them, drawing none itself,
// and gets the bytes it gets alone; a page of another mask still draws its
// own wire bytes from the shared rows, masked with its own mask.
TEST(StreamShared, APageThatOpensLateTakesTheRowsDrawnBeforeIt) {
  const Viewing plain;
  struct Case {
    const char* name;
    Viewing early;
    Viewing late;
    bool draws_wire;
  };
  const std::vector<Case> cases = {
      {"the same viewing", plain, plain, false},
      {"two chat pages", Viewing{.turns = 0}, Viewing{.turns = 0}, false},
      {"another mask", plain, Viewing{.secrets = {"tok-beta"}}, true},
  };
  constexpr std::size_t LIVE_FRAMES = 48;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Late alone = open_late(std::nullopt, c.late, LIVE_FRAMES);
    const Late late = open_late(c.early, c.late, LIVE_FRAMES);
    // Every live row reached the page.
    ASSERT_NE(alone.text.find("prompt 46"), std::string::npos) << alone.text;
    EXPECT_EQ(late.text, alone.text);
    EXPECT_GT(alone.rows_drawn, LIVE_FRAMES / 2);
    EXPECT_EQ(late.rows_drawn, 0U);
    EXPECT_EQ(late.wire_drawn != 0, c.draws_wire) << late.wire_drawn;
    EXPECT_EQ(secrets_in(late.text, c.late), std::vector<std::string>{});
  }
}

// The drawings kept under one number and in all: the oldest go first past
// the count or past the bytes besides the newest's, which is always kept.
TEST(StreamShared, KeptDrawingsStayWithinTheirBounds) {
  struct Add {
    std::uint64_t number;
    std::size_t bytes;
  };
  struct Case {
    const char* name;
    std::size_t most;
    std::size_t bytes_most;
    std::vector<Add> adds;
    // What is kept under each number after, oldest first (the adds' order).
    std::vector<std::pair<std::uint64_t, std::vector<int>>> kept;
  };
  const std::vector<Case> cases = {
      {"within both", 4, 100, {{1, 10}, {2, 10}, {1, 10}}, {{1, {0, 2}}, {2, {1}}}},
      {"past the count", 2, 100, {{1, 10}, {2, 10}, {3, 10}}, {{1, {}}, {2, {1}}, {3, {2}}}},
      {"past the bytes", 8, 25, {{1, 10}, {2, 10}, {3, 10}, {4, 10}}, {{1, {}}, {2, {1}}, {3, {2}}, {4, {3}}}},
      {"the newest larger than the bound", 8, 5, {{1, 10}, {2, 50}}, {{1, {}}, {2, {1}}}},
      {"several under one number", 2, 100, {{7, 1}, {7, 1}, {7, 1}}, {{7, {1, 2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream::KeptByNumber<int> kept;
    for (std::size_t i = 0; i < c.adds.size(); ++i) {
      kept.add(c.adds[i].number, static_cast<int>(i), c.adds[i].bytes, c.most, c.bytes_most);
    }
    std::size_t total = 0;
    for (const auto& [number, wanted] : c.kept) {
      const std::vector<int>* at = kept.at(number);
      EXPECT_EQ(at == nullptr ? std::vector<int>{} : *at, wanted) << number;
      total += wanted.size();
    }
    EXPECT_EQ(kept.size(), total);
  }
}

// A kept row counts the event it keeps a copy of: rows of small events are
// all kept, but a small row of an event larger than the bound is let go
// once a later row comes, so a few huge events never hold memory past it.
TEST(StreamShared, AKeptRowCountsItsEvent) {
  using Key = stream::DrawnRows::Key;
  const auto event_of = [](std::size_t bytes) {
    return stream_fixture::value(R"({"type":"user_prompt","content":")" + std::string(bytes, 'x') + R"("})");
  };
  struct Case {
    const char* name;
    std::size_t event_bytes;
    bool drawn_again;
  };
  const std::vector<Case> cases = {
      {"a small event", 100, false},
      {"an event past the bound", stream::DRAWN_BYTES_KEPT + 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream::DrawnRows rows;
    int draws = 0;
    const auto draw = [&] { return "<li>row " + std::to_string(++draws) + "</li>"; };
    const json::Value big = event_of(c.event_bytes);
    Key key{5, 1, false, {}, "u1", 0, nullptr, "/tessalines/m1"};
    (void)rows.get(big, key, draw);
    Key later = key;
    later.position = 6;
    later.index = 2;
    (void)rows.get(event_of(10), later, draw);
    (void)rows.get(big, key, draw);
    EXPECT_EQ(draws, c.drawn_again ? 3 : 2);
  }
}

// A kept chat view counts its bytes: a view larger than the bound is let
// go once a later frame's view is made, and made again when asked for.
TEST(StreamShared, AKeptViewCountsItsBytes) {
  struct Case {
    const char* name;
    std::size_t prompt_bytes;
    bool made_again;
  };
  const std::vector<Case> cases = {
      {"a small view", 100, false},
      {"a view past the bound", stream::DRAWN_BYTES_KEPT + 1024, true},
  };
  const auto made = [](std::uint64_t position, std::size_t bytes) {
    const std::string event = R"({"type":"user_prompt","content":")" + std::string(bytes, 'x') + R"(","turn":1})";
    return std::make_shared<const tessaline_ui_contract::ops::live::LiveFrame>(live_frame(position, event));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream::FrameViews views;
    const auto frame = made(5, c.prompt_bytes);
    const auto first = views.chat_view(frame);
    ASSERT_NE(first, nullptr);
    const auto later = made(6, 10);
    (void)views.chat_view(later);
    const auto again = views.chat_view(frame);
    EXPECT_EQ(again != first, c.made_again);
    EXPECT_EQ(*again, *first);
  }
}

// A frame's view is let go once the hub let go of the frame and a later
// frame's view is made.
TEST(StreamShared, AViewIsLetGoWithItsFrame) {
  stream::FrameViews views;
  auto frame = std::make_shared<const tessaline_ui_contract::ops::live::LiveFrame>(live_frame(5, SECOND));
  std::weak_ptr<const json::Value> view = views.chat_view(frame);
  ASSERT_FALSE(view.expired());
  const auto kept = std::make_shared<const tessaline_ui_contract::ops::live::LiveFrame>(live_frame(6, SECOND));
  (void)views.chat_view(kept);
  EXPECT_FALSE(view.expired());
  frame.reset();
  const auto later = std::make_shared<const tessaline_ui_contract::ops::live::LiveFrame>(live_frame(7, SECOND));
  (void)views.chat_view(later);
  EXPECT_TRUE(view.expired());
  // A frame the hub still keeps keeps its view.
  EXPECT_EQ(views.chat_view(kept), views.chat_view(kept));
}

TEST(StreamShared, EachPageOfAnUpstreamGetsTheBytesItGetsAlone) {
  const Viewing plain;
  struct Case {
    const char* name;
    Viewing one;
    Viewing two;
  };
  const std::vector<Case> cases = {
      {"the same viewing", plain, plain},
      {"masks of different secrets", plain, Viewing{.secrets = {"tok-beta"}}},
      {"a mask of one more secret", plain, Viewing{.secrets = {"tok-alpha", "tok-beta"}}},
      {"another link base", plain, Viewing{.link_base = "/tessalines/m2"}},
      {"another zone", plain, Viewing{.zone = "Asia/Tokyo"}},
      {"fresh and resumed after the call", plain, Viewing{.after = 3}},
      {"two chat pages", Viewing{.turns = 0}, Viewing{.turns = 0}},
      {"chat pages of different masks", Viewing{.turns = 0}, Viewing{.secrets = {"tok-beta"}, .turns = 0}},
      {"chat pages that count their turns apart", Viewing{.turns = 0}, Viewing{.turns = 4}},
      {"a chat page and the log", Viewing{.turns = 0}, plain},
      {"a chat page fresh and one resumed", Viewing{.turns = 0}, Viewing{.after = 3, .turns = 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string one_alone = watch_together({c.one}).at(0);
    const std::string two_alone = watch_together({c.two}).at(0);
    // Every row reached the page alone.
    ASSERT_NE(one_alone.find("second"), std::string::npos) << one_alone;
    ASSERT_NE(two_alone.find("second"), std::string::npos) << two_alone;
    const auto together = watch_together({c.one, c.two});
    EXPECT_EQ(together.at(0), one_alone);
    EXPECT_EQ(together.at(1), two_alone);
    // A chat page gets the turn's fold drawn with its tool rows, and a
    // fresh one (which knows its count) the second prompt's message.
    for (std::size_t i = 0; i < 2; ++i) {
      const Viewing& viewing = i == 0 ? c.one : c.two;
      const bool chat = viewing.turns.has_value();
      EXPECT_EQ(together.at(i).find("<template class=\"event__card\">") != std::string::npos, chat && !viewing.after)
          << i;
      EXPECT_EQ(together.at(i).find("<template class=\"event__fold\"") != std::string::npos, chat) << i;
    }
    // A secret never reaches a page whose mask hides it.
    EXPECT_EQ(secrets_in(together.at(0), c.one), std::vector<std::string>{});
    EXPECT_EQ(secrets_in(together.at(1), c.two), std::vector<std::string>{});
  }
}

TEST(StreamShared, TwoPagesOfOneMaskGetByteIdenticalStreams) {
  // Masks made apart, equal in every secret.
  const Viewing one{.secrets = {"tok-alpha", "tok-beta"}};
  const Viewing two{.secrets = {"tok-alpha", "tok-beta"}};
  const auto texts = watch_together({one, two, one});
  EXPECT_EQ(texts.at(0), texts.at(1));
  EXPECT_EQ(texts.at(0), texts.at(2));
  EXPECT_NE(texts.at(0).find("[redacted]"), std::string::npos);
  EXPECT_EQ(secrets_in(texts.at(0), one), std::vector<std::string>{});
}

// The drawings are taken again only for inputs that are equal whole:
// anything that differs draws anew.
TEST(StreamShared, ADrawingIsSharedOnlyForEqualInputs) {
  auto fragment = [](std::string data, std::optional<std::uint64_t> id = 7) {
    stream::Fragment f;
    f.event = "stream";
    f.data = std::move(data);
    f.id = id;
    return f;
  };
  const std::vector<stream::Fragment> base = {fragment("<li>tok-alpha</li>")};
  const json::SecretMask alpha = mask_fixture::plain({"tok-alpha"});
  struct Case {
    const char* name;
    std::vector<stream::Fragment> fragments;
    std::string link_base;
    json::SecretMask mask;
    bool shared;
  };
  const std::vector<Case> cases = {
      {"equal inputs", base, "/m1", mask_fixture::plain({"tok-alpha"}), true},
      {"another mask", base, "/m1", mask_fixture::plain({"tok-beta"}), false},
      {"another replacement",
       base,
       "/m1",
       json::SecretMask("***", {"tok-alpha"}, json::SecretMask::Forms::plain),
       false},
      {"another link base", base, "/m2", alpha, false},
      {"another id", {fragment("<li>tok-alpha</li>", 8)}, "/m1", alpha, false},
      {"no id", {fragment("<li>tok-alpha</li>", std::nullopt)}, "/m1", alpha, false},
      {"other data of the same length", {fragment("<li>tok-alphb</li>")}, "/m1", alpha, false},
      {"one more fragment", {fragment("<li>tok-alpha</li>"), fragment("")}, "/m1", alpha, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream::DrawnWire wire;
    int draws = 0;
    auto first = wire.get(base, "/m1", alpha, [&] { return "drawn " + std::to_string(++draws); });
    auto second = wire.get(c.fragments, c.link_base, c.mask, [&] { return "drawn " + std::to_string(++draws); });
    EXPECT_EQ(draws, c.shared ? 1 : 2);
    EXPECT_EQ(first == second, c.shared);
  }
}

// A frame's chat view is made once for every stream that reads the frame
// the hub keeps, and is the chat view of its event: another frame, equal or
// not, has its own; a frame with no event, or an event the chat shows
// nothing of, has none; a frame asked for again after more frames than are
// kept is made again, equal.
TEST(StreamShared, EachFrameHasOneChatViewForEveryStream) {
  using Frame = stream::FrameViews::Frame;
  const auto made = [](tessaline_ui_contract::ops::live::LiveFrame f) {
    return std::make_shared<const tessaline_ui_contract::ops::live::LiveFrame>(std::move(f));
  };
  struct Case {
    const char* name;
    Frame frame;
    bool has_view;
  };
  const std::vector<Case> cases = {
      {"a live prompt", made(live_frame(5, SECOND)), true},
      {"a replayed prompt", made(replayed_frame(1, 0, PROMPT)), true},
      {"a tool call", made(stream_fixture::event_frame(3, "live_broadcast", 1, CALL)), true},
      {"a status", made(live_frame(6, R"({"type":"system","subtype":"status","status":"compacting"})")), false},
      {"no event", made(frame(R"({"kind":"boundary","data":{"position":8,"transcript_boundary":3}})")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream::FrameViews views;
    const auto first = views.chat_view(c.frame);
    const auto own = stream::FrameViews::own_chat_view(*c.frame);
    ASSERT_EQ(first != nullptr, c.has_view);
    ASSERT_EQ(own != nullptr, c.has_view);
    if (!c.has_view) {
      EXPECT_EQ(views.chat_view(c.frame), nullptr);
      continue;
    }
    const auto* event = std::get_if<tessaline_ui_contract::ops::live::LiveEvent>(&c.frame->data);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(*first, *tessaline_ui::events::chat_view(*event->event));
    EXPECT_EQ(*own, *first);
    EXPECT_EQ(views.chat_view(c.frame), first);
    // An equal frame of its own.
    const Frame twin = std::make_shared<const tessaline_ui_contract::ops::live::LiveFrame>(*c.frame);
    const auto of_twin = views.chat_view(twin);
    EXPECT_NE(of_twin, first);
    EXPECT_EQ(*of_twin, *first);
    EXPECT_EQ(views.chat_view(c.frame), first);
    // Past what is kept.
    for (std::size_t i = 0; i < stream::VIEWS_KEPT; ++i) (void)views.chat_view(made(live_frame(100 + i, SECOND)));
    const auto again = views.chat_view(c.frame);
    EXPECT_NE(again, first);
    EXPECT_EQ(*again, *first);
  }
}

// What every stream's renderer reads of a frame's view before it draws the
// row (the chat shows it, the newest turn's fold shows it, it ends the turn,
// it opens a turn) is told once with the shared view, as a stream alone would read it.
TEST(StreamShared, AFramesViewIsToldWithWhatItsRowReads) {
  const auto made = [](tessaline_ui_contract::ops::live::LiveFrame f) {
    return std::make_shared<const tessaline_ui_contract::ops::live::LiveFrame>(std::move(f));
  };
  struct Case {
    const char* name;
    std::string event;
    stream::ViewFacts facts;
  };
  const std::vector<Case> cases = {
      {"a prompt", SECOND, {true, false, false, true}},
      {"a prompt as a user message",
       R"({"type":"user","uuid":"u1","turn":2,"message":{"content":"third tok-alpha"}})",
       {true, false, false, true}},
      {"a tool call", CALL, {true, true, false, false}},
      {"a tool result", RESULT, {true, true, false, false}},
      {"a turn's result",
       R"({"type":"result","subtype":"success","uuid":"r1","turn":1,"total_cost_usd":0.1,"usage":{}})",
       {true, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream::FrameViews views;
    const auto shared = made(stream_fixture::event_frame(3, "live_broadcast", 1, c.event));
    const auto seen = views.chat_view_seen(shared);
    ASSERT_TRUE(seen.view);
    EXPECT_EQ(seen.facts, c.facts);
    EXPECT_EQ(seen.facts, stream::ViewFacts::of(*stream::FrameViews::own_chat_view(*shared)));
    // Every later stream is told the same.
    EXPECT_EQ(views.chat_view_seen(shared).view, seen.view);
    EXPECT_EQ(views.chat_view_seen(shared).facts, seen.facts);
  }
}

// A live row is taken again for the same frame's shared view only under an
// equal key, and for another view only when its event is equal whole: the
// view stands for its event, never for the rest of what the row reads.
TEST(StreamShared, ARowIsTakenAgainForItsViewOnlyUnderAnEqualKey) {
  using Key = stream::DrawnRows::Key;
  const json::Value event = stream_fixture::value(SECOND);
  const json::Value other = stream_fixture::value(PROMPT);
  const auto view = std::make_shared<const json::Value>(event);
  const Key key{5, 1, false, {}, "u1", 0, nullptr, "/tessalines/m1"};
  struct Case {
    const char* name;
    json::Value event;
    Key key;
    // The view the second stream has: the same one, one of its own, none.
    int view;  // 0 same, 1 its own, 2 none
    bool shared;
  };
  Key other_index = key;
  other_index.index = 2;
  Key other_base = key;
  other_base.link_base = "/tessalines/m2";
  Key other_viewer = key;
  other_viewer.viewer = "u2";
  const std::vector<Case> cases = {
      {"the same view", event, key, 0, true},
      {"an equal event with a view of its own", event, key, 1, true},
      {"an equal event without a view", event, key, 2, true},
      {"the same view at another index", event, other_index, 0, false},
      {"the same view under another link base", event, other_base, 0, false},
      {"the same view for another viewer", event, other_viewer, 0, false},
      {"another event with a view of its own", other, key, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream::DrawnRows rows;
    int draws = 0;
    const auto draw = [&] { return "row " + std::to_string(++draws); };
    const auto first = rows.get(event, key, draw, view);
    const auto second_view = c.view == 0 ? view : c.view == 1 ? std::make_shared<const json::Value>(c.event) : nullptr;
    const auto second = rows.get(c.event, c.key, draw, second_view);
    EXPECT_EQ(second == first, c.shared);
    EXPECT_EQ(draws, c.shared ? 1 : 2);
  }
}

}  // namespace stream_shared_test
