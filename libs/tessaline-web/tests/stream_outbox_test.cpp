// What the host holds for one page's event stream: a hub view's items go
// through the page's outbox (a bound on bytes drawn and not yet written),
// so a long catch-up is drawn as the page reads it, a page that stops
// reading is told its live position is gone and let go, and a page that
// reads on sees every event once, in order. Time runs on the manual clock;
// the machine is scripted; the page is the body the server would read.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hub_fixture.hpp"
#include "mask_fixture.hpp"
#include "stream_fixture.hpp"
#include "tessaline_web/stream/outbox.hpp"
#include "tessaline_web/stream/route.hpp"
#include "tessaline_web/stream/watch.hpp"
#include "test_support/spawned.hpp"

namespace {

using namespace std::chrono_literals;
using namespace hub_rig;
namespace stream = tessaline_web::stream;
using stream_fixture::browser_events;
using stream_fixture::frame;
using stream_fixture::live_frame;
using stream_fixture::replayed_frame;
using test_support::eventually;

constexpr std::size_t LIMIT = 16 * 1024;
// Apart from the 30 s the hub view waits for the machine's replay.
constexpr auto STALL = 45s;

// A person's prompt of about a kilobyte, told apart by `n`.
std::string prompt(std::uint64_t n) {
  return R"({"type":"user_prompt","content":"prompt )" + std::to_string(n) + " " + std::string(1000, 'w') + R"("})";
}

// The machine's replay of `rows` prompts at positions 1 to `rows`, closed at
// `rows` + 1.
void feed_replay(test_support::StreamFeed& feed, std::uint64_t rows) {
  for (std::uint64_t i = 0; i < rows; ++i) feed.frame(replayed_frame(i + 1, i, prompt(i)));
  feed.frame(frame(R"({"kind":"replay_complete","data":{"position":)" + std::to_string(rows + 1) +
                   R"(,"replay_count":null,"transcript_boundary":)" + std::to_string(rows) +
                   R"(,"snapshot":{"status":"idle","cost":{"channel":"s","total_usd":0.5,"turn_count":1},)"
                   R"("context":null}}})"));
}

// One page's stream: its outbox and the body the server reads.
struct Page {
  std::shared_ptr<stream::Outbox> outbox;
  std::unique_ptr<net::StreamSource> body;
  std::string text;
  bool ended = false;

  // Reads one piece (what the server does once the last was written).
  void read(Rig& rig) {
    auto piece = rig.run(body->next_piece());
    if (!piece) {
      ended = true;
      return;
    }
    text += *piece;
  }
  // Reads one piece as the server does, where the body keeps it: its bytes
  // (also added to `text`), valid until the next read.
  std::string_view read_kept(Rig& rig) {
    if (!rig.run(body->next_kept_piece())) {
      ended = true;
      return {};
    }
    const std::string_view piece = body->kept_piece();
    text += piece;
    return piece;
  }
  bool has(std::string_view wanted) const { return text.find(wanted) != std::string::npos; }
  // The journal positions read so far, from the id lines in order (a
  // frame's last event carries its position).
  std::vector<std::uint64_t> ids() const {
    std::vector<std::uint64_t> out;
    for (std::size_t at = text.find("\nid: "); at != std::string::npos; at = text.find("\nid: ", at + 1)) {
      out.push_back(std::stoull(text.substr(at + 5, text.find('\n', at + 5) - at - 5)));
    }
    return out;
  }
  // The rows ("stream" events) read so far.
  std::size_t rows() const {
    std::size_t n = 0;
    for (const auto& e : browser_events(text)) n += e.type == "stream";
    return n;
  }
};

// A fresh page on session "s" through the route's event stream.
Page open_page(Rig& rig) {
  stream::WatchFacts facts;
  facts.link_base = "/tessalines/m1";
  facts.secrets = mask_fixture::plain({"tok-viewer"});
  facts.member = "u1";
  facts.time_zone = "UTC";
  facts.clock = rig.clock;
  facts.executor = rig.rt.executor();
  std::shared_ptr<const tessaline_ui_contract::UiPort> port = rig.port;
  auto got = rig.take_value(stream::watch_items(
      rig.hub, key_of("s"), port, stream::Watch{std::nullopt, std::nullopt, "s", false}, std::move(facts)));
  EXPECT_TRUE(got.has_value());
  auto items = std::make_shared<stream::Items>(std::move(*got));
  auto shared = items->drawn_wire();
  stream::Producer produce = [items](stream::Sink sink) -> asio::awaitable<void> { co_await items->run(sink); };
  auto opened = stream::Outbox::open(rig.rt.executor(), rig.clock, {LIMIT, STALL});
  Page page;
  page.outbox = opened.outbox;
  auto answer = stream::event_stream(std::move(produce),
                                     "/tessalines/m1",
                                     mask_fixture::plain({"tok-viewer"}),
                                     rig.clock,
                                     rig.rt.executor(),
                                     std::move(opened),
                                     std::move(shared));
  page.body = answer.take_stream();
  return page;
}

std::vector<std::uint64_t> positions(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t p = from; p <= to; ++p) out.push_back(p);
  return out;
}

// The views the session's upstream counts.
std::size_t views_of(const std::shared_ptr<hub::Upstream>& up) {
  std::lock_guard lock(up->state_mutex);
  return up->state.views;
}

// A catch-up of 300 rows (about 400 KB drawn) reaches a page that reads it
// piece by piece, with no more than the bound drawn ahead of it: when the
// page pauses, the stream stops drawing at the bound and waits for room.
TEST(StreamOutbox, ALongCatchUpIsDrawnAsThePageReadsIt) {
  Rig rig;
  auto feed = rig.stream();
  Page page = open_page(rig);
  feed_replay(*feed, 300);

  while (!page.has("event: ready\n")) page.read(rig);
  // The page pauses: the stream fills the outbox up to its bound and waits.
  ASSERT_TRUE(rig.clock->wait_for_sleeper_at(rig.clock->now() + STALL));
  const std::size_t paused = page.outbox->held();
  EXPECT_LE(paused, LIMIT);
  EXPECT_GT(paused, LIMIT / 2);
  EXPECT_LT(page.rows(), 20u);

  while (!page.has("event: catchup_complete")) {
    page.read(rig);
    ASSERT_FALSE(page.ended);
    EXPECT_LE(page.outbox->held(), LIMIT);
  }
  EXPECT_EQ(page.rows(), 300u);
  EXPECT_EQ(page.ids(), positions(1, 301));
  EXPECT_LE(page.outbox->most_held(), LIMIT);
  EXPECT_FALSE(page.has("stream_resume_gap"));
}

// A page that never reads: the stream fills the outbox to its bound, and
// once no room came for the stall limit the page is told its live position
// is gone, its stream ends after what it was sent, and its hub view goes.
TEST(StreamOutbox, APageThatStopsReadingIsToldOfTheGapAndLetGo) {
  Rig rig;
  auto feed = rig.stream();
  Page page = open_page(rig);
  feed_replay(*feed, 300);

  const auto up = rig.only(key_of("s"));
  ASSERT_TRUE(up);
  const auto stalled_from = rig.clock->now();
  ASSERT_TRUE(rig.clock->wait_for_sleeper_at(stalled_from + STALL));
  EXPECT_LE(page.outbox->held(), LIMIT);
  EXPECT_EQ(views_of(up), 1u);
  rig.clock->advance(STALL - 1s);
  // Not yet: the stream still waits for room.
  ASSERT_TRUE(rig.clock->wait_for_sleeper_at(stalled_from + STALL));
  EXPECT_EQ(views_of(up), 1u);
  rig.clock->advance(1s);
  EXPECT_TRUE(eventually([&] { return views_of(up) == 0; }));
  EXPECT_LE(page.outbox->held(), LIMIT);
  EXPECT_LE(page.outbox->most_held(), LIMIT);

  while (!page.ended) page.read(rig);
  const auto events = browser_events(page.text);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, "stream_resume_gap");
  EXPECT_EQ(events.back().data,
            R"({"code":"resume_gap","human":"Your live position is no longer available. Replay the session )"
            R"(transcript to continue."})");
  // What it was sent before the notice is whole and in order.
  const auto ids = page.ids();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids, positions(1, ids.size()));
  EXPECT_EQ(page.rows(), ids.size());
}

// A page that reads on while the session moves on by far more than the
// bound sees every event once and in order, the catch-up and the live
// frames alike, and is never told of a gap.
TEST(StreamOutbox, APageThatReadsOnSeesEveryEventOnce) {
  Rig rig;
  auto feed = rig.stream();
  Page page = open_page(rig);
  feed_replay(*feed, 40);
  const auto up = rig.only(key_of("s"));
  ASSERT_TRUE(up);
  while (!page.has("event: ready\n")) page.read(rig);
  for (std::uint64_t p = 42; p < 42 + 200; ++p) feed->frame(live_frame(p, prompt(p)));
  // The page is slow for a moment: the stream waits at the bound.
  ASSERT_TRUE(rig.clock->wait_for_sleeper_at(rig.clock->now() + STALL));
  while (page.rows() < 40 + 200) {
    page.read(rig);
    ASSERT_FALSE(page.ended);
  }
  // The replayed rows, the replay's end (41), then the live frames.
  EXPECT_EQ(page.ids(), positions(1, 41 + 200));
  EXPECT_LE(page.outbox->most_held(), LIMIT);
  EXPECT_FALSE(page.has("stream_resume_gap"));
  EXPECT_EQ(views_of(up), 1u);
}

// Two pages of one upstream are sent a live row's bytes drawn once: the
// server writes each page's piece from the one copy both share, and each
// page reads the same bytes it would read as its own.
TEST(StreamOutbox, TwoPagesOfOneUpstreamAreWrittenTheSameBytesFromWhereTheyLie) {
  Rig rig;
  auto feed = rig.stream();
  Page first = open_page(rig);
  Page second = open_page(rig);
  ASSERT_TRUE(first.body->keeps_pieces());
  feed_replay(*feed, 2);
  while (!first.has("event: catchup_complete")) first.read(rig);
  while (!second.has("event: catchup_complete")) second.read(rig);
  feed->frame(live_frame(4, prompt(4)));
  const std::string_view a = first.read_kept(rig);
  const std::string_view b = second.read_kept(rig);
  ASSERT_NE(a.find("prompt 4 "), std::string_view::npos);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(first.ids().back(), 4u);
  EXPECT_EQ(second.ids().back(), 4u);
}

// The outbox alone: its own pieces and shared ones, read as kept pieces
// (waiting or taken as they are there), or as copies, come out whole, in
// order, counted as held until the next read.
TEST(StreamOutbox, PiecesOwnAndSharedComeOutInOrderAndAreCountedUntilWritten) {
  enum class Read { copy, kept, now };
  struct Step {
    std::string bytes;
    bool shared;  // put as shared bytes
    Read read;    // how the server reads it
  };
  const std::vector<std::vector<Step>> cases = {
      {{"own\n", false, Read::kept}, {"shared\n", true, Read::kept}},
      {{"shared\n", true, Read::copy}, {"own\n", false, Read::copy}},
      {{"a", true, Read::now},
       {"b", true, Read::copy},
       {"c", false, Read::now},
       {std::string(3000, 'x'), true, Read::kept}},
      {{"own", false, Read::now}, {"shared", true, Read::now}},
  };
  for (const auto& steps : cases) {
    Rig rig;
    auto opened = stream::Outbox::open(rig.rt.executor(), rig.clock, {LIMIT, STALL});
    // Nothing queued: nothing to take without a wait.
    EXPECT_FALSE(opened.body->kept_piece_now());
    std::vector<std::shared_ptr<const std::string>> held_shared;
    std::size_t total = 0;
    for (const Step& step : steps) {
      total += step.bytes.size();
      if (step.shared) {
        held_shared.push_back(std::make_shared<const std::string>(step.bytes));
        EXPECT_EQ(opened.outbox->try_put(held_shared.back()), stream::Outbox::Put::queued);
      } else {
        EXPECT_EQ(opened.outbox->try_put(step.bytes), stream::Outbox::Put::queued);
      }
    }
    opened.outbox->finish();
    EXPECT_EQ(opened.outbox->held(), total);
    std::size_t shared_at = 0;
    for (const Step& step : steps) {
      if (step.read == Read::copy) {
        auto piece = rig.run(opened.body->next_piece());
        ASSERT_TRUE(piece);
        EXPECT_EQ(*piece, step.bytes);
      } else {
        if (step.read == Read::now) {
          ASSERT_TRUE(opened.body->kept_piece_now());
        } else {
          ASSERT_TRUE(rig.run(opened.body->next_kept_piece()));
        }
        EXPECT_EQ(opened.body->kept_piece(), step.bytes);
        if (step.shared) {
          EXPECT_EQ(opened.body->kept_piece().data(), held_shared[shared_at]->data());
        }
      }
      shared_at += step.shared;
      // The piece being written still counts, the ones before it not.
      total -= step.bytes.size();
      EXPECT_EQ(opened.outbox->held(), total + step.bytes.size());
    }
    // The end is no piece to take now; the waiting read finds it.
    EXPECT_FALSE(opened.body->kept_piece_now());
    EXPECT_EQ(opened.outbox->held(), 0u);
    EXPECT_FALSE(rig.run(opened.body->next_kept_piece()));
  }
}

// A writer that waits for its next piece is woken by a put, a finish or
// the close notice, whichever comes; a put that waits for room is woken
// once the writer takes the next piece, and then gets in.
TEST(StreamOutbox, AWaitingWriterAndAWaitingPutAreWokenByWhatTheyWaitFor) {
  enum class Then { own, shared, finish, notice };
  for (const Then then : {Then::own, Then::shared, Then::finish, Then::notice}) {
    Rig rig;
    auto opened = stream::Outbox::open(rig.rt.executor(), rig.clock, {LIMIT, STALL});
    auto waiting = test_support::spawn_future(rig.rt.executor(), opened.body->next_kept_piece());
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    switch (then) {
      case Then::own: opened.outbox->try_put(std::string("own")); break;
      case Then::shared: opened.outbox->try_put(std::make_shared<const std::string>("shared")); break;
      case Then::finish: opened.outbox->finish(); break;
      case Then::notice: opened.outbox->close_with("notice"); break;
    }
    const bool more = waiting.get();
    EXPECT_EQ(more, then != Then::finish);
    if (then == Then::own) {
      EXPECT_EQ(opened.body->kept_piece(), "own");
    }
    if (then == Then::shared) {
      EXPECT_EQ(opened.body->kept_piece(), "shared");
    }
    if (then == Then::notice) {
      EXPECT_EQ(opened.body->kept_piece(), "notice");
      EXPECT_FALSE(rig.run(opened.body->next_kept_piece()));
    }
  }

  Rig rig;
  auto opened = stream::Outbox::open(rig.rt.executor(), rig.clock, {LIMIT, STALL});
  const std::string big(LIMIT - stream::OUTBOX_LAST_ROOM, 'b');
  ASSERT_EQ(opened.outbox->try_put(big), stream::Outbox::Put::queued);
  ASSERT_TRUE(rig.run(opened.body->next_kept_piece()));
  auto put =
      test_support::spawn_future(rig.rt.executor(), opened.outbox->put(std::make_shared<const std::string>("after")));
  // The put waits for room, on the stall limit's clock.
  ASSERT_TRUE(rig.clock->wait_for_sleeper_at(rig.clock->now() + STALL));
  EXPECT_EQ(put.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  auto next = test_support::spawn_future(rig.rt.executor(), opened.body->next_kept_piece());
  EXPECT_EQ(put.get(), stream::Outbox::Put::queued);
  ASSERT_TRUE(next.get());
  EXPECT_EQ(opened.body->kept_piece(), "after");
}

}  // namespace
