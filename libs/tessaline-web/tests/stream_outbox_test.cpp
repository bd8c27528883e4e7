// What the host holds for one page's event stream: a hub view's items go
// through the page's outbox (a bound on bytes drawn and not yet written),
// so a long catch-up is drawn as the page reads it, a page that stops
// reading is told its live position is gone and let go, and a page that
// reads on sees every event once, in order. Time runs on the manual clock;
// the machine is scripted; the page is the body the server would read.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "hub_fixture.hpp"
#include "net/stream_waits.hpp"
#include "runtime/wake.hpp"
#include "mask_fixture.hpp"
#include "stream_fixture.hpp"
#include "tessaline_web/stream/outbox.hpp"
#include "tessaline_web/stream/route.hpp"
#include "tessaline_web/stream/watch.hpp"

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

// How a page's body is read.
enum class Reading : std::uint8_t {
  threads,  // from the runtime's threads, as a page's socket may
  strand,   // from one strand, as the server's connection reads
  steps,    // the same by the body's steps, in the reader's own coroutine
};

// One piece read as the server reads a body that keeps its pieces and
// offers steps: the first through `next_kept_piece`, then by steps, each
// wait on the round the step names through its hook. `coroutines` counts
// the pieces asked through `next_kept_piece`; `at` is where the piece lay.
asio::awaitable<std::optional<std::string>> read_by_steps(net::StreamSource& body, std::size_t& coroutines,
                                                          const char*& at) {
  auto* steps = dynamic_cast<net::StreamSteps*>(&body);
  EXPECT_TRUE(body.keeps_pieces());
  EXPECT_NE(steps, nullptr);
  using What = net::StreamSteps::Step::What;
  net::StreamSteps::Step step = steps->start_kept_piece(false);
  while (step.what == What::wait) {
    auto [ec] = co_await step.wake->async_receive(*step.hook, asio::as_tuple(asio::deferred));
    step = steps->resume_kept_piece(ec.value() == asio::experimental::error::channel_closed, false);
  }
  bool more = step.what == What::piece;
  if (step.what == What::coroutine) {
    ++coroutines;
    more = co_await body.next_kept_piece();
  }
  if (!more) co_return std::nullopt;
  at = body.kept_piece().data();
  co_return std::string(body.kept_piece());
}

// One page's stream: its outbox and the body the server reads.
struct Page {
  std::shared_ptr<stream::Outbox> outbox;
  std::unique_ptr<net::StreamSource> body;
  std::string text;
  // The last piece read.
  std::string last;
  bool ended = false;
  Reading reading = Reading::threads;
  std::optional<asio::strand<asio::any_io_executor>> strand;
  // For `Reading::steps`: the pieces asked through the coroutine, and
  // where the last piece lay as it was written.
  std::size_t coroutines = 0;
  const char* last_at = nullptr;

  asio::awaitable<std::optional<std::string>> next_piece() {
    if (reading == Reading::steps) return read_by_steps(*body, coroutines, last_at);
    return body->next_piece();
  }
  std::optional<std::string> next(Rig& rig) {
    if (strand) return test_support::take(test_support::spawn_future(*strand, next_piece()));
    return rig.run(body->next_piece());
  }

  // Reads one piece (what the server does once the last was written).
  void read(Rig& rig) {
    auto piece = next(rig);
    if (!piece) {
      ended = true;
      return;
    }
    text += *piece;
    last = std::move(*piece);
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

// A fresh page on session "s" through the route's event stream; with
// `shared`, its items' bytes shared with the upstream's other streams, as
// the route shares them.
Page open_page(Rig& rig, Reading reading = Reading::threads, bool shared = false) {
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
                                     shared ? items->drawn_wire() : nullptr);
  page.body = answer.take_stream();
  page.reading = reading;
  if (reading != Reading::threads) page.strand.emplace(asio::make_strand(rig.rt.executor()));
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
  for (const auto& [name, reading] : {std::pair{"read from the runtime's threads", Reading::threads},
                                      std::pair{"read from a strand", Reading::strand},
                                      std::pair{"read by steps on a strand, as the server reads", Reading::steps}}) {
    SCOPED_TRACE(name);
    Rig rig;
    auto feed = rig.stream();
    Page page = open_page(rig, reading);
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
    // Only the first piece, which tells the body the reads' executor, is
    // asked through a coroutine of the body's.
    if (reading == Reading::steps) {
      EXPECT_EQ(page.coroutines, 1u);
    }
  }
}

// Two pages of one upstream under the same link base and mask: a live
// frame's bytes, drawn once, are written to each from where they are
// kept, not from a copy of each page's; what each page reads is the same.
TEST(StreamOutbox, PagesOfOneUpstreamWriteAFramesBytesFromWhereTheyAreKept) {
  Rig rig;
  auto feed = rig.stream();
  Page first = open_page(rig, Reading::steps, true);
  Page second = open_page(rig, Reading::steps, true);
  feed_replay(*feed, 2);
  for (Page* page : {&first, &second}) {
    while (!page->has("event: ready\n")) page->read(rig);
  }
  feed->frame(live_frame(4, prompt(4)));
  for (Page* page : {&first, &second}) {
    while (page->ids().empty() || page->ids().back() < 4) page->read(rig);
  }
  ASSERT_NE(first.last_at, nullptr);
  EXPECT_EQ(first.last_at, second.last_at);
  EXPECT_EQ(first.last, second.last);
  EXPECT_NE(first.last.find("prompt 4"), std::string::npos);
}

// A reader that ends the body's waits by a signal of its own (the server,
// as the page leaves or at the host's stop) hooks it once for the stream:
// the signal ends the wait under way, or the next ask with a piece still
// queued, and the stream's producer stops at its next put, letting go of
// its hub view.
TEST(StreamOutbox, AReadersSignalEndsTheBodyAndItsProducer) {
  struct Case {
    const char* name;
    // The signal comes while the body waits for a piece (else with a
    // piece queued, before the next ask).
    bool while_waiting;
    Reading reading;
  };
  for (const Case& c : {Case{"while the body waits", true, Reading::threads},
                        Case{"with a piece queued", false, Reading::threads},
                        Case{"while the body waits on a strand", true, Reading::strand},
                        Case{"with a piece queued, read on a strand", false, Reading::strand},
                        Case{"while the body waits in a step", true, Reading::steps},
                        Case{"with a piece queued, read by steps", false, Reading::steps}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto feed = rig.stream();
    Page page = open_page(rig, c.reading);
    feed_replay(*feed, 3);
    const auto up = rig.only(key_of("s"));
    ASSERT_TRUE(up);
    auto* ends = dynamic_cast<net::StreamWaitsEnd*>(page.body.get());
    ASSERT_NE(ends, nullptr) << "the page's body takes its reader's signal";
    asio::cancellation_signal signal;
    ends->end_waits_with(signal.slot());
    // The replay's rows and its end (position 4): nothing more is queued.
    while (page.ids().empty() || page.ids().back() < 4) page.read(rig);
    const auto emit = [&] {
      rig.run([&]() -> asio::awaitable<void> {
        signal.emit(asio::cancellation_type::terminal);
        co_return;
      }());
    };
    if (c.while_waiting) {
      auto waiting = page.strand ? test_support::spawn_future(*page.strand, page.next_piece())
                                 : test_support::spawn_future(rig.rt.executor(), page.next_piece());
      emit();
      EXPECT_EQ(test_support::take(waiting), std::nullopt);
    } else {
      feed->frame(live_frame(5, prompt(5)));
      ASSERT_TRUE(eventually([&] { return page.outbox->held() > 0; }));
      emit();
      EXPECT_EQ(page.next(rig), std::nullopt);
    }
    feed->frame(live_frame(6, prompt(6)));
    EXPECT_TRUE(eventually([&] { return views_of(up) == 0; })) << "the producer stopped at its next put";
    signal.slot().clear();
  }
}

}  // namespace
