// The server over real loopback sockets: keep-alive and pipelining, bodies,
// streaming answers with back-pressure, bad input, time limits (on a manual
// clock), client departures, handler failures and draining.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/router.hpp"
#include "net/server.hpp"
#include "net/sse.hpp"
#include "net/stream_waits.hpp"
#include "runtime/clock.hpp"
#include "runtime/loops.hpp"
#include "runtime/runtime.hpp"
#include "runtime/wake.hpp"
#include "server_support.hpp"
#include "test_support/spawned.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using net::Request;
using net::Response;
using net_test::eventually;
using net_test::RawClient;

// What handlers report back to the test; shared so it outlives the test body.
struct Observed {
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<int> started{0};
  std::atomic<int> produced{0};
  std::atomic<bool> producer_stopped{false};
  // The flood's producer: the piece it is writing (-1 between writes), and
  // how often the server has asked its channel for a piece.
  std::atomic<int> writing{-1};
  std::atomic<int> asked{0};
  // Pieces a source that keeps its pieces was asked to copy out.
  std::atomic<int> copied{0};

  void note(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  bool has(const std::string& e) {
    std::lock_guard lock(mutex);
    return std::find(events.begin(), events.end(), e) != events.end();
  }
};

// The flood's channel holds this many pieces unwritten.
constexpr int FLOOD_ROOM = 2;
// Stream pieces of /sized: sizes of one to five hex digits, letters and figures.
constexpr std::array<std::size_t, 9> SIZED_PIECES{1, 9, 10, 15, 16, 171, 3054, 4095, 70000};

// A stream source that counts the server's asks for a piece, each before
// the piece is taken, so the count is never behind what left the channel.
class CountedSource final : public net::StreamSource {
 public:
  CountedSource(std::unique_ptr<net::StreamSource> inner, std::shared_ptr<Observed> seen)
      : inner_(std::move(inner)), seen_(std::move(seen)) {}
  asio::awaitable<std::optional<std::string>> next_piece() override {
    seen_->asked++;
    co_return co_await inner_->next_piece();
  }

 private:
  std::unique_ptr<net::StreamSource> inner_;
  std::shared_ptr<Observed> seen_;
};

// The pieces of /kept: an empty one (never framed), one byte, a chunk-size
// line of two digits, one larger than the socket takes at once, then a run
// of pieces on either side of the size the server copies whole into one
// buffer (2,048 bytes: those up to it go as one buffer, the larger in
// parts), sent while the socket is still full from the large one so that
// some go in part, and a last.
const std::vector<std::string>& kept_pieces() {
  static const std::vector<std::string> pieces = [] {
    std::vector<std::string> made{"", "a", std::string(16, 'b'), std::string(4 * 1024 * 1024, 'c')};
    constexpr std::array<std::size_t, 6> sizes{2047, 2048, 2049, 1, 300, 4096};
    for (std::size_t i = 0; i < 240; ++i) {
      std::string piece(sizes[i % sizes.size()], static_cast<char>('d' + i % 20));
      // Each piece's own first and last bytes, so a piece out of place or
      // cut at a part's edge shows.
      piece.front() = static_cast<char>('A' + i % 26);
      piece.back() = static_cast<char>('0' + i % 10);
      made.push_back(std::move(piece));
    }
    made.emplace_back("tail\n");
    return made;
  }();
  return pieces;
}

// A source that keeps each piece itself, as a relay keeps one line for every
// stream that follows it. The kept bytes are overwritten when the next
// piece is asked for, as a source that reuses its storage does: a server
// that asked for the next piece before the last was written whole would
// send the wrong bytes.
class KeptSource final : public net::StreamSource {
 public:
  explicit KeptSource(std::shared_ptr<Observed> seen) : seen_(std::move(seen)) {}

  asio::awaitable<std::optional<std::string>> next_piece() override {
    seen_->copied++;
    if (next_ == kept_pieces().size()) co_return std::nullopt;
    co_return kept_pieces()[next_++];
  }
  bool keeps_pieces() const override { return true; }
  asio::awaitable<bool> next_kept_piece() override {
    std::fill(kept_.begin(), kept_.end(), '!');
    if (next_ == kept_pieces().size()) co_return false;
    kept_ = kept_pieces()[next_++];
    co_return true;
  }
  std::string_view kept_piece() const override { return kept_; }

 private:
  std::shared_ptr<Observed> seen_;
  std::size_t next_ = 0;
  std::string kept_;
};

// A GET of `path` with any `extra` header lines.
std::string raw_get(std::string_view path, std::string_view extra = "");

class ServerTest : public ::testing::Test {
 protected:
  explicit ServerTest(std::size_t threads = 2)
      : runtime(threads),
        gate(std::make_shared<asio::steady_timer>(runtime.executor(), asio::steady_timer::time_point::max())) {}

  void SetUp() override { options.clock = clock; }

  void TearDown() override {
    if (!server) return;
    server->abort();
    EXPECT_TRUE(eventually([&] { return server->stats().connections == 0; }));
    server.reset();
  }

  net::Router app() {
    net::Router r;
    auto seen = observed;
    auto manual = clock;
    auto held = gate;
    r.get("/hello", [](Request) -> asio::awaitable<Response> { co_return Response::text(200, "hello"); });
    r.get("/host", [](Request req) -> asio::awaitable<Response> {
      co_return Response::text(200, std::string(req.headers().get("host").value_or("none")));
    });
    r.get("/peer", [](Request req) -> asio::awaitable<Response> {
      co_return Response::text(200, req.peer() ? req.peer()->address : "unknown");
    });
    r.post("/echo", [seen](Request req) -> asio::awaitable<Response> {
      auto body = co_await req.body().read_all();
      if (!body) {
        seen->note(std::string("body:") + std::string(net::describe(body.error())));
        co_return net::body_error_answer(body.error());
      }
      co_return Response::text(200, *body);
    });
    r.post("/ignore", [](Request) -> asio::awaitable<Response> { co_return Response::text(200, "ignored"); });
    // A front's refusal and a client that proved itself (the desktop
    // guard's two marks).
    r.get("/refused", [](Request) -> asio::awaitable<Response> {
      auto answer = Response::text(403, "refused");
      answer.end_connection();
      co_return answer;
    });
    r.get("/proven", [](Request) -> asio::awaitable<Response> {
      auto answer = Response::text(200, "proven");
      answer.mark_client_proven();
      co_return answer;
    });
    r.get("/throw", [](Request) -> asio::awaitable<Response> {
      throw std::runtime_error("broken page");
      co_return Response::text(200, "never");
    });
    r.get("/wait", [seen, manual](Request) -> asio::awaitable<Response> {
      seen->started++;
      const bool woke = co_await manual->sleep_for(1h);
      seen->note(woke ? "wait:woke" : "wait:cancelled");
      co_return Response::text(200, "waited");
    });
    r.get("/gate", [seen, held](Request) -> asio::awaitable<Response> {
      seen->started++;
      auto [ec] = co_await held->async_wait(asio::as_tuple(asio::use_awaitable));
      seen->note(ec ? "gate:released" : "gate:expired");
      co_return Response::text(200, "released");
    });
    r.get("/lines", [](Request) -> asio::awaitable<Response> {
      auto stream = net::ndjson_stream(co_await asio::this_coro::executor, 4);
      asio::co_spawn(
          co_await asio::this_coro::executor,
          [](net::StreamWriter w) -> asio::awaitable<void> {
            for (int i = 0; i < 5; ++i) co_await net::write_ndjson_line(w, "{\"n\":" + std::to_string(i) + "}");
            co_await w.finish();
          }(std::move(stream.writer)),
          asio::detached);
      co_return std::move(stream.response);
    });
    // A stream of pieces whose chunk-size lines differ in length and digits.
    r.get("/sized", [](Request) -> asio::awaitable<Response> {
      auto pair = net::make_stream(co_await asio::this_coro::executor, 4);
      asio::co_spawn(
          co_await asio::this_coro::executor,
          [](net::StreamWriter w) -> asio::awaitable<void> {
            for (const std::size_t size : SIZED_PIECES) {
              if (!co_await w.write(std::string(size, static_cast<char>('a' + size % 26)))) co_return;
            }
            co_await w.finish();
          }(std::move(pair.writer)),
          asio::detached);
      co_return Response::stream(200, "application/octet-stream", std::move(pair.source));
    });
    r.get("/flood", [seen](Request) -> asio::awaitable<Response> {
      auto pair = net::make_stream(co_await asio::this_coro::executor, FLOOD_ROOM);
      asio::co_spawn(
          co_await asio::this_coro::executor,
          [](net::StreamWriter w, std::shared_ptr<Observed> seen) -> asio::awaitable<void> {
            for (int i = 0; i < 64; ++i) {
              seen->writing = i;
              const bool written = co_await w.write(std::string(256 * 1024, static_cast<char>('a' + i % 26)));
              seen->writing = -1;
              if (!written) {
                seen->producer_stopped = true;
                co_return;
              }
              seen->produced++;
            }
            co_await w.finish();
          }(std::move(pair.writer), seen),
          asio::detached);
      co_return Response::stream(
          200, "application/octet-stream", std::make_unique<CountedSource>(std::move(pair.source), seen));
    });
    r.get("/kept", [seen](Request) -> asio::awaitable<Response> {
      co_return Response::stream(200, "application/octet-stream", std::make_unique<KeptSource>(seen));
    });
    r.get("/events", [seen, held](Request) -> asio::awaitable<Response> {
      auto stream = net::sse_stream(co_await asio::this_coro::executor, 4);
      asio::co_spawn(
          co_await asio::this_coro::executor,
          [](net::StreamWriter w, std::shared_ptr<Observed> seen, std::shared_ptr<asio::steady_timer> held)
              -> asio::awaitable<void> {
            // Named: g++ 12 mishandles a braced temporary inside co_await.
            const net::SseEvent first{.data = "first", .event = "tick", .id = "1"};
            co_await net::write_sse(w, first);
            seen->produced++;
            // Waits for the test, like a stream waiting for its next event.
            co_await held->async_wait(asio::as_tuple(asio::use_awaitable));
            const net::SseEvent second{.data = "second"};
            if (!co_await net::write_sse(w, second)) seen->producer_stopped = true;
          }(std::move(stream.writer), seen, held),
          asio::detached);
      co_return std::move(stream.response);
    });
    return r;
  }

  void start(net::Handler handler) {
    server = std::make_unique<net::Server>(runtime.executor(), std::move(handler), options);
    auto bound = server->listen("127.0.0.1", 0);
    ASSERT_TRUE(bound.has_value());
    port = *bound;
    EXPECT_EQ(server->port(), port);
    server->start();
  }
  void start() { start(app().handler()); }

  // Moves the manual clock on in steps of `step` until `done` holds: the
  // server sets its deadlines on its own threads, so the test cannot know
  // the exact moment; it never sleeps for the limit itself.
  bool advance_until(runtime::Clock::Duration step, const std::function<bool()>& done) {
    return eventually([&] {
      if (done()) return true;
      clock->advance(step);
      std::this_thread::sleep_for(1ms);
      return done();
    });
  }

  runtime::Runtime runtime;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<Observed> observed = std::make_shared<Observed>();
  std::shared_ptr<asio::steady_timer> gate;
  // Sends `request` in two writes, the second from `at` on once the
  // server has begun reading the first; whole when `at` is 0 or past its
  // end.
  bool send_in_two(RawClient& c, std::string_view request, std::size_t at) {
    if (at == 0 || at >= request.size()) return c.send(request);
    return c.send(request.substr(0, at)) && eventually([&] { return server->stats().waiting == 0; }) &&
           c.send(request.substr(at));
  }

  // Serves clients that each send a request only once they have read the
  // last answer, ending their waits every way a wait can end (below).
  void serve_clients_that_wait_for_each_answer() {
    // `sent_while_answering`: the next request comes while the handler of
    // the last one runs, before the connection waits again, so the wait
    // starts with its bytes already there.
    enum class End { whole, cut, two_at_once, sent_while_answering, leaves_its_handler, closes, idles };
    const std::size_t counts[] = {1, 2, 15, 16, 17, 18, 34, 40};
    // `times` requests, each sent once the connection waits again.
    auto serve_waited = [&](RawClient& c, std::size_t times) {
      for (std::size_t i = 0; i < times; ++i) {
        if (!c.send(raw_get("/hello"))) return false;
        auto answer = c.read_answer();
        if (!answer || answer->body != "hello") return false;
        if (!eventually([&] { return server->stats().waiting == 1; })) return false;
      }
      return true;
    };
    std::uint64_t cancelled = 0;
    int started = 0;
    for (End end : {End::whole,
                    End::cut,
                    End::two_at_once,
                    End::sent_while_answering,
                    End::leaves_its_handler,
                    End::closes,
                    End::idles}) {
      for (std::size_t waits : counts) {
        SCOPED_TRACE("end " + std::to_string(static_cast<int>(end)) + " after " + std::to_string(waits) + " waits");
        RawClient c(port);
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(serve_waited(c, waits));
        switch (end) {
          case End::whole:
          case End::cut:
          case End::two_at_once: {
            const std::string one = raw_get("/hello");
            const int answers = end == End::two_at_once ? 2 : 1;
            ASSERT_TRUE(end == End::cut ? send_in_two(c, one, 9) : c.send(answers == 2 ? one + one : one));
            for (int i = 0; i < answers; ++i) {
              auto answer = c.read_answer();
              ASSERT_TRUE(answer);
              EXPECT_EQ(answer->body, "hello");
            }
            // And it goes on waiting as before.
            ASSERT_TRUE(eventually([&] { return server->stats().waiting == 1; }));
            ASSERT_TRUE(serve_waited(c, 3));
            c.close();
            break;
          }
          case End::sent_while_answering: {
            ASSERT_TRUE(c.send(raw_get("/wait")));
            ASSERT_TRUE(eventually([&] { return observed->started == started + 1; }));
            ++started;
            ASSERT_TRUE(c.send(raw_get("/hello")));
            clock->advance(1h);
            auto waited = c.read_answer();
            ASSERT_TRUE(waited);
            EXPECT_EQ(waited->body, "waited");
            auto next = c.read_answer();
            ASSERT_TRUE(next);
            EXPECT_EQ(next->body, "hello");
            ASSERT_TRUE(eventually([&] { return server->stats().waiting == 1; }));
            ASSERT_TRUE(serve_waited(c, 3));
            c.close();
            break;
          }
          case End::leaves_its_handler:
            c.send(raw_get("/wait"));
            ASSERT_TRUE(eventually([&] { return observed->started == started + 1; }));
            ++started;
            c.close();
            EXPECT_TRUE(eventually([&] { return server->stats().cancelled == cancelled + 1; }));
            ++cancelled;
            break;
          case End::closes: c.close(); break;
          case End::idles:
            ASSERT_TRUE(advance_until(5s, [&] { return server->stats().connections == 0; }));
            EXPECT_TRUE(c.wait_closed());
            break;
        }
        ASSERT_TRUE(eventually([&] { return server->stats().connections == 0; }));
      }
    }
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (std::size_t waits : counts) {
      waiting.push_back(std::make_unique<RawClient>(port));
      ASSERT_TRUE(waiting.back()->connected());
      for (std::size_t i = 0; i < waits; ++i) {
        waiting.back()->send(raw_get("/hello"));
        ASSERT_TRUE(waiting.back()->read_answer());
        ASSERT_TRUE(eventually([&] { return server->stats().waiting == waiting.size(); }));
      }
    }
    auto stopped = test_support::spawn_future(runtime.executor(), server->stop());
    for (auto& c : waiting) EXPECT_TRUE(c->wait_closed());
    EXPECT_EQ(stopped.wait_for(net_test::SAFETY), std::future_status::ready);
    EXPECT_EQ(server->stats().connections, 0u);
  }

  // A client served alone (no other request of its loop between two of its
  // waits, when the connection ends its spawn itself and parks at once),
  // beside another (one request of the other between each two of its), or
  // one way and then the other; then its next wait ends each way a wait can
  // end: a request whole, cut in two, two at once, one sent while the last
  // one's handler runs, a handler whose client leaves, an answer too long
  // for the socket whose client leaves while it is written, the client
  // closing, the idle limit. The other client is served on after it, and a
  // stop reaches both. `long_path` is an answer the socket cannot take at
  // once, served beside the app's routes by a server with an idle limit past
  // an hour (the clock moves on an hour to wake "/wait"). Three clients: on
  // two loops taken in turn, the first and the third share one.
  void serve_a_client_alone_and_beside_another(std::string_view long_path) {
    enum class Before { alone, beside, alone_then_beside, beside_then_alone };
    enum class End {
      whole,
      cut,
      two_at_once,
      sent_while_answering,
      leaves_its_handler,
      leaves_mid_answer,
      closes,
      idles
    };
    // One request answered, and every open connection waiting again.
    auto served = [&](RawClient& c, std::size_t open) {
      if (!c.send(raw_get("/hello"))) return false;
      auto answer = c.read_answer();
      if (!answer || answer->body != "hello") return false;
      return eventually([&] { return server->stats().waiting == open; });
    };
    std::uint64_t cancelled = 0;
    int started = 0;
    for (Before before : {Before::alone, Before::beside, Before::alone_then_beside, Before::beside_then_alone}) {
      for (End end : {End::whole,
                      End::cut,
                      End::two_at_once,
                      End::sent_while_answering,
                      End::leaves_its_handler,
                      End::leaves_mid_answer,
                      End::closes,
                      End::idles}) {
        SCOPED_TRACE("before " + std::to_string(static_cast<int>(before)) + ", end " +
                     std::to_string(static_cast<int>(end)));
        std::vector<std::unique_ptr<RawClient>> clients;
        for (std::size_t i = 0; i < 3; ++i) {
          clients.push_back(std::make_unique<RawClient>(port));
          ASSERT_TRUE(clients.back()->connected());
          // Accepted in this order, so that the loops are taken in turn.
          ASSERT_TRUE(eventually([&] { return server->stats().connections == i + 1; }));
        }
        // The second client only holds the other loop's turn.
        RawClient& a = *clients[0];
        RawClient& b = *clients[2];
        // Each has asked once, so only the idle limit can close it.
        for (auto& c : clients) ASSERT_TRUE(served(*c, 3));
        const auto alone = [&](int times) {
          for (int i = 0; i < times; ++i) ASSERT_TRUE(served(a, 3));
        };
        const auto beside = [&](int times) {
          for (int i = 0; i < times; ++i) {
            ASSERT_TRUE(served(a, 3));
            ASSERT_TRUE(served(b, 3));
          }
        };
        switch (before) {
          case Before::alone: alone(20); break;
          case Before::beside: beside(10); break;
          case Before::alone_then_beside:
            alone(5);
            ASSERT_TRUE(served(b, 3));
            break;
          case Before::beside_then_alone:
            beside(5);
            alone(3);
            break;
        }
        std::size_t open = 3;
        switch (end) {
          case End::whole:
          case End::cut:
          case End::two_at_once: {
            const std::string one = raw_get("/hello");
            const int answers = end == End::two_at_once ? 2 : 1;
            if (end == End::cut) {
              // The rest once the server reads the head's first part.
              ASSERT_TRUE(a.send(std::string_view(one).substr(0, 9)));
              ASSERT_TRUE(eventually([&] { return server->stats().reading_headers == 1; }));
              ASSERT_TRUE(a.send(std::string_view(one).substr(9)));
            } else {
              ASSERT_TRUE(a.send(answers == 2 ? one + one : one));
            }
            for (int i = 0; i < answers; ++i) {
              auto answer = a.read_answer();
              ASSERT_TRUE(answer);
              EXPECT_EQ(answer->body, "hello");
            }
            ASSERT_TRUE(eventually([&] { return server->stats().waiting == 3; }));
            alone(3);
            break;
          }
          case End::sent_while_answering: {
            ASSERT_TRUE(a.send(raw_get("/wait")));
            ASSERT_TRUE(eventually([&] { return observed->started == started + 1; }));
            ++started;
            ASSERT_TRUE(a.send(raw_get("/hello")));
            clock->advance(1h);
            auto waited = a.read_answer();
            ASSERT_TRUE(waited);
            EXPECT_EQ(waited->body, "waited");
            auto next = a.read_answer();
            ASSERT_TRUE(next);
            EXPECT_EQ(next->body, "hello");
            ASSERT_TRUE(eventually([&] { return server->stats().waiting == 3; }));
            alone(3);
            break;
          }
          case End::leaves_its_handler:
            ASSERT_TRUE(a.send(raw_get("/wait")));
            ASSERT_TRUE(eventually([&] { return observed->started == started + 1; }));
            ++started;
            a.close();
            EXPECT_TRUE(eventually([&] { return server->stats().cancelled == cancelled + 1; }));
            ++cancelled;
            open = 2;
            break;
          case End::leaves_mid_answer:
            a.set_receive_buffer(16 * 1024);
            ASSERT_TRUE(a.send(raw_get(long_path)));
            ASSERT_TRUE(a.fill());
            ASSERT_TRUE(a.fill());
            a.close();
            open = 2;
            break;
          case End::closes:
            a.close();
            open = 2;
            break;
          case End::idles:
            ASSERT_TRUE(advance_until(6h, [&] { return server->stats().connections == 0; }));
            for (auto& c : clients) EXPECT_TRUE(c->wait_closed());
            open = 0;
            break;
        }
        ASSERT_TRUE(eventually([&] { return server->stats().connections == open; }));
        if (open == 0) continue;
        // The other client is served as before.
        ASSERT_TRUE(served(b, open));
        ASSERT_TRUE(served(b, open));
        for (auto& c : clients) c->close();
        ASSERT_TRUE(eventually([&] { return server->stats().connections == 0; }));
      }
    }
    // A stop reaches a client served alone and one served beside another,
    // each waiting.
    RawClient a(port);
    ASSERT_TRUE(eventually([&] { return server->stats().connections == 1; }));
    RawClient spare(port);
    ASSERT_TRUE(eventually([&] { return server->stats().connections == 2; }));
    RawClient b(port);
    ASSERT_TRUE(eventually([&] { return server->stats().connections == 3; }));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(served(a, 3));
      ASSERT_TRUE(served(b, 3));
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(served(a, 3));
    auto stopped = test_support::spawn_future(runtime.executor(), server->stop());
    for (RawClient* c : {&a, &spare, &b}) EXPECT_TRUE(c->wait_closed());
    EXPECT_EQ(stopped.wait_for(net_test::SAFETY), std::future_status::ready);
    EXPECT_EQ(server->stats().connections, 0u);
  }

  net::ServerOptions options;
  std::unique_ptr<net::Server> server;
  std::uint16_t port = 0;
};

std::string raw_get(std::string_view path, std::string_view extra) {
  return std::string("GET ") + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

// A GET of `total` bytes: the bare request and a padding header.
std::string padded_get(std::size_t total) {
  const std::string bare = raw_get("/hello", "X-Pad: \r\n");
  return raw_get("/hello", "X-Pad: " + std::string(total - bare.size(), 'p') + "\r\n");
}

// ---------------------------------------------------------------------------
// Serving

TEST_F(ServerTest, ServesOnAnEphemeralPortWithKeepAliveAndPipelining) {
  start();
  EXPECT_NE(port, 0);
  RawClient c(port);
  ASSERT_TRUE(c.connected());
  c.send(raw_get("/hello"));
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, "hello");
  EXPECT_EQ(a->header("Content-Length").value_or(""), "5");
  EXPECT_TRUE(a->header("Date").has_value());
  EXPECT_FALSE(a->header("Connection").has_value());

  // Three requests in one write: three answers, in order, on one connection.
  c.send(raw_get("/hello") + "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc" + raw_get("/nothing"));
  auto first = c.read_answer();
  auto second = c.read_answer();
  auto third = c.read_answer();
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->body, "hello");
  EXPECT_EQ(second->body, "abc");
  EXPECT_EQ(third->status, 404);
  EXPECT_EQ(server->stats().connections, 1u);
  EXPECT_TRUE(eventually([&] { return server->stats().requests == 4; }));
}

TEST_F(ServerTest, TellsHandlersThePeerAndRefusesConnectionsOverTheLimit) {
  options.connection_limit = 1;
  start();
  RawClient first(port);
  first.send(raw_get("/peer"));
  auto a = first.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "127.0.0.1");
  RawClient second(port);
  EXPECT_TRUE(second.wait_closed());
  EXPECT_TRUE(second.pending().empty());
  first.send(raw_get("/hello"));
  EXPECT_TRUE(first.read_answer());
}

TEST_F(ServerTest, AFloodOfIdleConnectionsGivesWayToRequests) {
  options.connection_limit = 8;
  start();
  std::vector<std::unique_ptr<RawClient>> flood;
  for (std::size_t i = 0; i < options.connection_limit; ++i) flood.push_back(std::make_unique<RawClient>(port));
  ASSERT_TRUE(eventually([&] { return server->stats().connections == options.connection_limit; }));
  // The flood is topped up before every request; each request still gets
  // its answer, and the connections that give way are the oldest idle ones.
  for (int round = 0; round < 5; ++round) {
    for (int more = 0; more < 3; ++more) flood.push_back(std::make_unique<RawClient>(port));
    RawClient client(port);
    client.send(raw_get("/hello"));
    const auto answer = client.read_answer();
    ASSERT_TRUE(answer) << "round " << round;
    EXPECT_EQ(answer->body, "hello") << "round " << round;
  }
  EXPECT_TRUE(flood.front()->wait_closed());
  EXPECT_TRUE(flood.front()->pending().empty());
}

// A refusal the handler turns the client away with closes the connection
// once it is written; a kept-alive answer otherwise keeps it.
TEST_F(ServerTest, AnAnswerThatTurnsTheClientAwayClosesItsConnection) {
  start();
  RawClient c(port);
  c.send(raw_get("/hello"));
  ASSERT_TRUE(c.read_answer());
  c.send(raw_get("/refused"));
  const auto refused = c.read_answer();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->header("Connection").value_or(""), "close");
  EXPECT_TRUE(c.wait_closed());
  EXPECT_TRUE(eventually([&] { return server->stats().connections == 0; }));
}

// Connections that each asked once and keep asking (every answer kept
// alive) fill the server, topped up before each round; where clients prove
// themselves, the connections that give way are theirs, oldest first, and
// every proven client keeps its connection and its answers. Without proofs
// a connection that has asked keeps its place and the newest is closed.
TEST_F(ServerTest, AFloodOfConnectionsThatEachAskedGivesWayToProvenClients) {
  options.connection_limit = 8;
  options.clients_prove_themselves = true;
  start();
  std::vector<std::unique_ptr<RawClient>> proven;
  for (int i = 0; i < 2; ++i) {
    proven.push_back(std::make_unique<RawClient>(port));
    proven.back()->send(raw_get("/proven"));
    ASSERT_TRUE(proven.back()->read_answer());
  }
  std::vector<std::unique_ptr<RawClient>> flood;
  const auto ask_once = [&] {
    flood.push_back(std::make_unique<RawClient>(port));
    flood.back()->send(raw_get("/hello"));
    return flood.back()->read_answer().has_value();
  };
  while (flood.size() + proven.size() < options.connection_limit) ASSERT_TRUE(ask_once());
  ASSERT_TRUE(eventually([&] { return server->stats().connections == options.connection_limit; }));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    for (int more = 0; more < 3; ++more) ASSERT_TRUE(ask_once());
    // The window's next load, on a new connection, and on the kept ones.
    RawClient window(port);
    window.send(raw_get("/proven"));
    const auto answer = window.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "proven");
    for (std::size_t i = 0; i < proven.size(); ++i) {
      proven[i]->send(raw_get("/proven"));
      ASSERT_TRUE(proven[i]->read_answer()) << "proven client " << i;
    }
  }
  EXPECT_TRUE(flood.front()->wait_closed());
  EXPECT_TRUE(flood.front()->pending().empty());
}

TEST_F(ServerTest, WithoutProofsAConnectionThatAskedKeepsItsPlace) {
  options.connection_limit = 2;
  start();
  std::vector<std::unique_ptr<RawClient>> asked;
  for (int i = 0; i < 2; ++i) {
    asked.push_back(std::make_unique<RawClient>(port));
    asked.back()->send(raw_get("/hello"));
    ASSERT_TRUE(asked.back()->read_answer());
  }
  RawClient newest(port);
  EXPECT_TRUE(newest.wait_closed());
  for (auto& c : asked) {
    c->send(raw_get("/hello"));
    EXPECT_TRUE(c->read_answer());
  }
}

TEST_F(ServerTest, ListensOnLoopbackOnlyUnlessTold) {
  net::Server s(runtime.executor(), app().handler(), options);
  EXPECT_EQ(s.listen("0.0.0.0").error(), net::ListenError::not_loopback);
  EXPECT_EQ(s.listen("localhost").error(), net::ListenError::bad_address);
  auto v4 = s.listen("127.0.0.1");
  ASSERT_TRUE(v4);
  EXPECT_EQ(s.listen("127.0.0.1", *v4).error(), net::ListenError::bind_failed);
  auto v6 = s.listen("::1");
  s.start();
  EXPECT_EQ(s.listen("127.0.0.2").error(), net::ListenError::already_started);
  if (v6) {
    RawClient c(*v6, true);
    ASSERT_TRUE(c.connected());
    c.send(raw_get("/hello"));
    auto a = c.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "hello");
  }
  s.abort();
  EXPECT_TRUE(eventually([&] { return s.stats().connections == 0; }));
}

TEST_F(ServerTest, HonoursConnectionCloseAndHttp10) {
  start();
  {
    RawClient c(port);
    c.send(raw_get("/hello", "Connection: close\r\n"));
    auto a = c.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->header("Connection").value_or(""), "close");
    EXPECT_TRUE(c.wait_closed());
  }
  {
    RawClient c(port);
    c.send("GET /hello HTTP/1.0\r\n\r\n");
    auto a = c.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "hello");
    EXPECT_TRUE(c.wait_closed());
  }
  {
    RawClient c(port);
    c.send("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto a = c.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->header("Connection").value_or(""), "keep-alive");
    c.send("GET /hello HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(c.read_answer());
  }
}

TEST_F(ServerTest, AnswersHeadWithoutTheBody) {
  start();
  RawClient c(port);
  c.send("HEAD /hello HTTP/1.1\r\nHost: t\r\n\r\n");
  auto a = c.read_answer(true);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->header("Content-Length").value_or(""), "5");
  // Nothing of the body followed: the next answer starts right away.
  c.send(raw_get("/hello"));
  auto b = c.read_answer();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body, "hello");
}

// Answers larger than the socket takes at once go out whole and in order,
// the rest written as the client reads, and the connection serves on.
TEST_F(ServerTest, AnswersLargerThanTheSocketTakesArriveWholeAndInOrder) {
  static const std::string big = [] {
    std::string text(6 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i / 4093) % 26);
    return text;
  }();
  net::Router router;
  router.get("/owned", [](net::Request) -> asio::awaitable<net::Response> {
    co_return net::Response::with_body(200, "text/plain", big);
  });
  router.get("/static", [](net::Request) -> asio::awaitable<net::Response> {
    co_return net::Response::with_static_body(200, "text/plain", big);
  });
  start(router.handler());
  RawClient c(port);
  c.set_receive_buffer(64 * 1024);
  c.send(raw_get("/owned") + raw_get("/static") + raw_get("/owned"));
  for (int i = 0; i < 3; ++i) {
    auto a = c.read_answer();
    ASSERT_TRUE(a) << "answer " << i;
    EXPECT_EQ(a->status, 200);
    EXPECT_TRUE(a->body == big) << "answer " << i << ": " << a->body.size() << " bytes";
  }
}

// Answer heads are made in a buffer of the thread's own, kept from answer to
// answer: heads of every size, past its first room and back, pipelined on
// one connection (so one thread makes them in turn), arrive whole with their
// fields and framing, and a head larger than the socket takes at once too.
TEST_F(ServerTest, AnswerHeadsOfEverySizeArriveWhole) {
  net::Router router;
  router.get("/fill/{size}", [](net::Request req) -> asio::awaitable<net::Response> {
    const auto size = static_cast<std::size_t>(std::stoul(std::string(req.param("size"))));
    auto answer = net::Response::text(200, "body");
    // Split into fields of at most 1000 bytes, each of its own letter.
    for (std::size_t made = 0, i = 0; made < size; made += 1000, ++i) {
      answer.headers().add("X-Fill-" + std::to_string(i),
                           std::string(std::min<std::size_t>(1000, size - made), static_cast<char>('a' + i % 26)));
    }
    co_return answer;
  });
  start(router.handler());
  const std::vector<std::size_t> sizes = {0, 1, 300, 450, 512, 1000, 1023, 5000, 20'000, 3, 200'000, 10, 0};
  RawClient c(port);
  c.set_receive_buffer(64 * 1024);
  std::string burst;
  for (std::size_t size : sizes) burst += raw_get("/fill/" + std::to_string(size));
  c.send(burst);
  for (std::size_t size : sizes) {
    auto a = c.read_answer();
    ASSERT_TRUE(a) << "head of " << size;
    EXPECT_EQ(a->status, 200) << size;
    EXPECT_EQ(a->body, "body") << size;
    EXPECT_EQ(a->header("Content-Length").value_or(""), "4") << size;
    std::size_t filled = 0;
    for (std::size_t i = 0; i * 1000 < size; ++i) {
      const auto value = a->header("X-Fill-" + std::to_string(i));
      ASSERT_TRUE(value) << size << " field " << i;
      EXPECT_EQ(*value, std::string(std::min<std::size_t>(1000, size - i * 1000), static_cast<char>('a' + i % 26)));
      filled += value->size();
    }
    EXPECT_EQ(filled, size);
  }
}

// A static body goes out from where it lies; a layer that reads or rewrites
// the body gets an owned copy first, and HEAD keeps the static length.
TEST_F(ServerTest, StaticBodiesAreSentAsTheyLieAndLayersStillSeeThem) {
  static constexpr std::string_view EMBEDDED = "embedded bytes";
  net::Router router;
  router.get("/static", [](net::Request) -> asio::awaitable<net::Response> {
    co_return net::Response::with_static_body(200, "text/plain", EMBEDDED);
  });
  router.get("/rewritten", [](net::Request) -> asio::awaitable<net::Response> {
    auto answer = net::Response::with_static_body(200, "text/plain", EMBEDDED);
    answer.body().append(" and more");
    co_return answer;
  });
  start(router.handler());
  RawClient c(port);
  c.send(raw_get("/static") + raw_get("/rewritten") + "HEAD /static HTTP/1.1\r\nHost: t\r\n\r\n");
  auto plain = c.read_answer();
  auto rewritten = c.read_answer();
  auto head = c.read_answer(true);
  ASSERT_TRUE(plain && rewritten && head);
  EXPECT_EQ(plain->body, "embedded bytes");
  EXPECT_EQ(plain->header("Content-Length").value_or(""), "14");
  EXPECT_EQ(rewritten->body, "embedded bytes and more");
  EXPECT_EQ(head->header("Content-Length").value_or(""), "14");
  EXPECT_EQ(head->body, "");

  // Reading through a const answer copies once; the bytes stay the same.
  const auto answer = net::Response::with_static_body(200, "text/plain", EMBEDDED);
  EXPECT_EQ(answer.body_bytes().data(), EMBEDDED.data());
  EXPECT_EQ(answer.body(), "embedded bytes");
  EXPECT_NE(answer.body_bytes().data(), EMBEDDED.data());
  EXPECT_EQ(answer.body_bytes(), "embedded bytes");
}

// Bytes that live as long as the test program, as a static body's must: a
// pattern that repeats only every 26 * 4099 bytes, so a piece sent twice,
// dropped or out of place shows.
const std::string& long_static_bytes() {
  static const std::string bytes = [] {
    std::string text(4 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i + i / 4099) % 26);
    return text;
  }();
  return bytes;
}

// The head of an answer without its Date line (two answers a second apart
// differ there alone).
std::string without_date(const std::string& head) {
  const auto at = head.find("\r\nDate: ");
  if (at == std::string::npos) return head;
  return head.substr(0, at) + head.substr(head.find("\r\n", at + 2));
}

// A router answering `/static/{size}` with the first `size` long static
// bytes as a static body, and `/owned/{size}` with a copy of them.
// Answers of `long_static_bytes`, its first "{size}" bytes: as they lie, and
// owned by the answer.
void add_long_body_routes(net::Router& router) {
  const auto size_of = [](const Request& req) {
    return static_cast<std::size_t>(std::stoul(std::string(req.param("size"))));
  };
  router.get("/static/{size}", [size_of](Request req) -> asio::awaitable<Response> {
    co_return Response::with_static_body(
        200, "text/plain", std::string_view(long_static_bytes()).substr(0, size_of(req)));
  });
  router.get("/owned/{size}", [size_of](Request req) -> asio::awaitable<Response> {
    co_return Response::with_body(200, "text/plain", long_static_bytes().substr(0, size_of(req)));
  });
}

net::Router long_body_router() {
  net::Router router;
  add_long_body_routes(router);
  return router;
}

// Static bodies of 16 KB and more go out with sendfile from an in-memory
// file of their bytes: at every size around that edge and past what the
// socket takes at once, pipelined beside the same bytes written from
// memory, the answer has the same head (its Date aside) and the same
// bytes, a second answer of the same body (from the file made by the
// first) too, HEAD sends the length alone, and the connection serves on.
TEST_F(ServerTest, LargeStaticBodiesSentFromAFileMatchTheAnswerFromMemory) {
  start(long_body_router().handler());
  const std::vector<std::size_t> sizes = {16 * 1024 - 1, 16 * 1024, 16 * 1024 + 1, 50 * 1024, 4 * 1024 * 1024 + 7};
  RawClient c(port);
  c.set_receive_buffer(64 * 1024);
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string n = std::to_string(size);
    c.send(raw_get("/owned/" + n) + raw_get("/static/" + n) + "HEAD /static/" + n + " HTTP/1.1\r\nHost: t\r\n\r\n" +
           raw_get("/static/" + n));
    auto owned = c.read_answer();
    auto first = c.read_answer();
    auto head = c.read_answer(true);
    auto again = c.read_answer();
    ASSERT_TRUE(owned && first && head && again);
    EXPECT_EQ(owned->status, 200);
    EXPECT_TRUE(owned->body == long_static_bytes().substr(0, size)) << owned->body.size() << " bytes";
    EXPECT_EQ(owned->header("Content-Length").value_or(""), n);
    for (const auto* answer : {&*first, &*again}) {
      EXPECT_EQ(without_date(answer->head), without_date(owned->head));
      EXPECT_TRUE(answer->body == owned->body) << answer->body.size() << " bytes";
    }
    EXPECT_EQ(without_date(head->head), without_date(owned->head));
    EXPECT_EQ(head->body, "");
  }
  c.send(raw_get("/owned/5"));
  auto last = c.read_answer();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body, "abcde");
  EXPECT_EQ(c.pending(), "");
}

// A client that reads a body sent from a file slowly gets it whole, the
// server sending as room comes; one that reads nothing is closed once the
// write limit passes without progress, and the server serves on.
TEST_F(ServerTest, ABodySentFromAFileWaitsForItsReaderWithinTheWriteLimit) {
  options.write_time_limit = 5s;
  start(long_body_router().handler());
  const std::string path = "/static/" + std::to_string(long_static_bytes().size());
  {
    RawClient slow(port);
    slow.set_receive_buffer(16 * 1024);
    slow.send(raw_get(path));
    // Nothing is read until the answer is being written, then a piece at
    // a time (each read takes what the small buffer holds).
    ASSERT_TRUE(eventually([&] { return server->stats().handling == 1; }));
    auto a = slow.read_answer();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->body == long_static_bytes()) << a->body.size() << " bytes";
    slow.send(raw_get("/static/20000"));
    auto b = slow.read_answer();
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->body == long_static_bytes().substr(0, 20000));
  }
  ASSERT_TRUE(eventually([&] { return server->stats().connections == 0; }));
  RawClient stuck(port);
  stuck.set_receive_buffer(16 * 1024);
  stuck.send(raw_get(path));
  ASSERT_TRUE(eventually([&] { return server->stats().handling == 1; }));
  EXPECT_TRUE(advance_until(1s, [&] { return server->stats().connections == 0; }));
  RawClient next(port);
  next.send(raw_get("/static/20000"));
  auto c = next.read_answer();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->body == long_static_bytes().substr(0, 20000));
}

// A client that leaves in the middle of a body sent from a file ends its
// own connection alone (no signal takes the program down), and the next
// client gets the whole body.
TEST_F(ServerTest, AClientLeavingMidwayThroughABodySentFromAFileEndsOnlyItsConnection) {
  start(long_body_router().handler());
  const std::string path = "/static/" + std::to_string(long_static_bytes().size());
  {
    RawClient leaving(port);
    leaving.set_receive_buffer(16 * 1024);
    leaving.send(raw_get(path));
    ASSERT_TRUE(leaving.fill());
    ASSERT_TRUE(leaving.fill());
  }
  EXPECT_TRUE(eventually([&] { return server->stats().connections == 0; }));
  RawClient next(port);
  next.send(raw_get(path));
  auto a = next.read_answer();
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->body == long_static_bytes()) << a->body.size() << " bytes";
}

// ---------------------------------------------------------------------------
// Bodies

TEST_F(ServerTest, ReadsBodiesLazilyAndSkipsOrClosesOnUnreadOnes) {
  start();
  RawClient c(port);
  c.send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
  auto chunked = c.read_answer();
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body, "abcdefg");

  // A small unread body is skipped; the connection goes on.
  c.send("POST /ignore HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n0123456789" + raw_get("/hello"));
  auto ignored = c.read_answer();
  auto next = c.read_answer();
  ASSERT_TRUE(ignored && next);
  EXPECT_EQ(ignored->body, "ignored");
  EXPECT_EQ(next->body, "hello");

  // A large unread body is not read at all: the answer closes the connection.
  c.send("POST /ignore HTTP/1.1\r\nHost: t\r\nContent-Length: 20000000\r\n\r\n" + std::string(1000, 'x'));
  auto large = c.read_answer();
  ASSERT_TRUE(large);
  EXPECT_EQ(large->body, "ignored");
  EXPECT_EQ(large->header("Connection").value_or(""), "close");
  EXPECT_TRUE(c.wait_closed());
}

TEST_F(ServerTest, SendsContinueOnlyWhenTheHandlerReads) {
  start();
  RawClient c(port);
  c.send("POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return c.fill() && c.pending().starts_with("HTTP/1.1 100 Continue\r\n\r\n"); }));
  c.send("hi");
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "hi");

  RawClient d(port);
  d.send("POST /ignore HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  auto b = d.read_answer();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, 200);
  EXPECT_EQ(b->header("Connection").value_or(""), "close");
}

TEST_F(ServerTest, ABodyShorterThanItsLengthTimesOutOnTheClock) {
  start();
  RawClient c(port);
  c.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabcd");
  // The clock moves only once the handler reads the body: moved while the
  // head is still being read, it would end the request as slow headers.
  ASSERT_TRUE(eventually([&] { return server->stats().handling == 1; }));
  ASSERT_TRUE(advance_until(options.body_time_limit, [&] { return observed->has("body:request body timed out"); }));
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 408);
  EXPECT_TRUE(c.wait_closed());

  // A client that leaves half-way through its body: the read fails, nothing hangs.
  RawClient d(port);
  d.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabcd");
  ASSERT_TRUE(eventually([&] { return server->stats().handling == 1; }));
  d.close();
  EXPECT_TRUE(eventually([&] { return observed->has("body:request body incomplete"); }));
  EXPECT_TRUE(eventually([&] { return server->stats().connections == 0; }));
}

// ---------------------------------------------------------------------------
// Bad input: every case gets a clear 4xx/5xx or a closed connection, and the
// server serves the next client.

struct BadCase {
  std::string name;
  std::string bytes;
  int status;   // 0: closed without an answer
  bool closes;  // the connection is closed after the answer
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

std::vector<BadCase> bad_cases() {
  const std::string host = "Host: t\r\n";
  return {
      {"garbage_request_line", "GARBAGE\r\n\r\n", 400, true},
      {"http_0_9", "GET /hello\r\n\r\n", 400, true},
      {"missing_host", "GET /hello HTTP/1.1\r\n\r\n", 400, true},
      {"two_hosts", "GET /hello HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, true},
      {"unreadable_version", "GET /hello HTTP/2.0\r\n" + host + "\r\n", 400, true},
      {"unsupported_version", "GET /hello HTTP/1.2\r\n" + host + "\r\n", 400, true},
      {"space_in_target", "GET /a b HTTP/1.1\r\n" + host + "\r\n", 400, true},
      {"control_in_target", std::string("GET /a\x01 HTTP/1.1\r\n") + host + "\r\n", 400, true},
      {"target_not_a_path", "GET hello HTTP/1.1\r\n" + host + "\r\n", 400, true},
      {"connect_authority", "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", 400, true},
      {"header_without_colon", "GET /hello HTTP/1.1\r\n" + host + "Broken\r\n\r\n", 400, true},
      {"space_before_colon", "GET /hello HTTP/1.1\r\n" + host + "X-A : b\r\n\r\n", 400, true},
      {"nul_in_header",
       std::string("GET /hello HTTP/1.1\r\n") + host + std::string("X-A: a\0b\r\n\r\n", 12),
       400,
       true},
      {"oversized_header",
       "GET /hello HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'a') + "\r\n\r\n",
       431,
       true},
      {"too_many_headers",
       "GET /hello HTTP/1.1\r\n" + host +
           [] {
             std::string h;
             for (int i = 0; i < 2000; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
             return h;
           }() +
           "\r\n",
       431,
       true},
      {"oversized_method", std::string(20000, 'A') + " /hello HTTP/1.1\r\n" + host + "\r\n", 431, true},
      {"bad_content_length", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: abc\r\n\r\n", 400, true},
      {"negative_content_length", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", 400, true},
      {"conflicting_lengths",
       "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nabcde",
       400,
       true},
      {"huge_content_length",
       "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999\r\n\r\n",
       400,
       true},
      {"chunked_and_length",
       "POST /echo HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       400,
       true},
      // Without chunked last the body's end is unknown: refused, never read
      // as the next request.
      {"unknown_transfer_coding", "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\nabc", 400, true},
      {"chunked_not_last",
       "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n",
       400,
       true},
      {"bare_line_feeds", "GET /hello HTTP/1.1\nHost: t\n\n", 400, true},
      // Folded lines are joined, as the standard allows a server to do.
      {"obsolete_line_folding", "GET /hello HTTP/1.1\r\n" + host + "X-A: a\r\n b\r\n\r\n", 200, false},
      {"bad_chunk_size",
       "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       400,
       true},
      {"body_over_limit", "POST /echo HTTP/1.1\r\n" + host + "Content-Length: 3000000\r\n\r\n", 413, true},
      {"chunked_body_over_limit",
       "POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n300000\r\n" +
           std::string(3 * 1024 * 1024, 'x') + "\r\n0\r\n\r\n",
       413,
       true},
      {"invalid_percent_encoding", "GET /a%zz HTTP/1.1\r\n" + host + "\r\n", 400, false},
      {"truncated_percent_encoding", "GET /hello%2 HTTP/1.1\r\n" + host + "\r\n", 400, false},
      {"encoded_nul", "GET /a%00b HTTP/1.1\r\n" + host + "\r\n", 400, false},
      {"unknown_method_on_route", "BREW /hello HTTP/1.1\r\n" + host + "\r\n", 405, false},
      {"unknown_method_elsewhere", "BREW /pot HTTP/1.1\r\n" + host + "\r\n", 404, false},
      {"lowercase_method", "get /hello HTTP/1.1\r\n" + host + "\r\n", 405, false},
  };
}

class BadInput : public ServerTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, GetsAClearRefusalAndTheServerGoesOn) {
  const BadCase& bad = GetParam();
  start();
  {
    RawClient c(port);
    ASSERT_TRUE(c.connected());
    c.send(bad.bytes);
    if (bad.status == 0) {
      EXPECT_TRUE(c.wait_closed());
    } else {
      auto a = c.read_answer();
      ASSERT_TRUE(a) << "no answer";
      EXPECT_EQ(a->status, bad.status) << a->head;
      if (bad.status == 405) {
        EXPECT_EQ(a->header("Allow").value_or(""), "GET,HEAD");
      }
      if (bad.closes) {
        EXPECT_TRUE(c.wait_closed());
      } else {
        c.send(raw_get("/hello"));
        auto next = c.read_answer();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, "hello");
      }
    }
  }
  RawClient after(port);
  after.send(raw_get("/hello"));
  auto a = after.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "hello");
  EXPECT_EQ(server->stats().handler_failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, BadInput, ::testing::ValuesIn(bad_cases()),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST_F(ServerTest, AbsoluteFormTargetsAreServedByPath) {
  start();
  RawClient c(port);
  c.send("GET http://t/hello HTTP/1.1\r\nHost: t\r\n\r\n");
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "hello");
}

TEST_F(ServerTest, AnAbsoluteFormTargetsHostIsTheRequestsHost) {
  start();
  struct Case {
    std::string_view target;
    std::string_view host;
    int status;
    std::string_view body;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9/host", "127.0.0.1:9", 200, "127.0.0.1:9"},
      {"http://evil.example/host", "127.0.0.1:9", 200, "evil.example"},
      {"HTTP://Evil.Example:80/host?x=1", "127.0.0.1:9", 200, "Evil.Example:80"},
      {"https://t:443/host", "t", 200, "t:443"},
      {"http://t?x=1", "t", 404, "Not Found\n"},
      {"http:///host", "t", 400, "The request target is not a path.\n"},
      {"http://user@t/host", "t", 400, "The request target is not a path.\n"},
  };
  for (const auto& row : cases) {
    RawClient c(port);
    c.send(fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", row.target, row.host));
    auto a = c.read_answer();
    ASSERT_TRUE(a) << row.target;
    EXPECT_EQ(a->status, row.status) << row.target;
    EXPECT_EQ(a->body, row.body) << row.target;
  }
}

// ---------------------------------------------------------------------------
// Time limits, on the manual clock

TEST_F(ServerTest, SlowHeadersGet408AndAClose) {
  start();
  RawClient c(port);
  c.send("GET /hello HTTP/1.1\r\nHost: t\r\nX-Slow: ");
  ASSERT_TRUE(eventually([&] { return server->stats().reading_headers == 1; }));
  ASSERT_TRUE(advance_until(1s, [&] { return server->stats().connections == 0; }));
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 408);
  EXPECT_TRUE(c.wait_closed());
}

TEST_F(ServerTest, IdleKeepAliveConnectionsCloseQuietly) {
  start();
  RawClient c(port);
  c.send(raw_get("/hello"));
  ASSERT_TRUE(c.read_answer());
  ASSERT_TRUE(eventually([&] { return server->stats().waiting == 1; }));
  clock->advance(options.idle_limit - 1s);
  // Still open just before the limit.
  c.send(raw_get("/hello"));
  ASSERT_TRUE(c.read_answer());
  ASSERT_TRUE(advance_until(5s, [&] { return server->stats().connections == 0; }));
  EXPECT_TRUE(c.wait_closed());
  EXPECT_TRUE(c.pending().empty());
}

// A kept connection waits for its next request with a small read of its
// own. A request that fits in it, fills it exactly or runs past it is read
// whole, also when it comes in two writes split at that read's size (the
// second sent once the server has left its wait), and a body that starts
// inside that read and goes on past it arrives whole.
TEST_F(ServerTest, AKeptConnectionReadsItsNextRequestWholeAtAnySize) {
  start();
  RawClient c(port);
  ASSERT_TRUE(c.connected());
  c.send(raw_get("/hello"));
  ASSERT_TRUE(c.read_answer());
  struct Case {
    std::string request;
    std::vector<std::string> bodies;  // what the answers carry
    std::size_t split_at = 64;        // where the second of two writes starts
  };
  std::vector<Case> cases;
  for (std::size_t total : {44, 63, 64, 65, 130, 3000}) cases.push_back({padded_get(total), {"hello"}});
  const std::string posted(70, 'b');
  cases.push_back(
      {"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(posted.size()) + "\r\n\r\n" + posted,
       {posted}});
  // Within the idle read: a head cut short, a body after its head, and a
  // second request after the first.
  cases.push_back({raw_get("/hello"), {"hello"}, 10});
  cases.push_back({"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nabcde", {"abcde"}, 20});
  cases.push_back({raw_get("/hello") + raw_get("/hello"), {"hello", "hello"}, raw_get("/hello").size() + 10});
  std::uint64_t served = 1;
  for (const Case& one : cases) {
    for (bool split : {false, true}) {
      SCOPED_TRACE(std::to_string(one.request.size()) + (split ? " bytes in two writes" : " bytes"));
      ASSERT_TRUE(eventually([&] { return server->stats().waiting == 1; }));
      ASSERT_TRUE(send_in_two(c, one.request, split ? one.split_at : 0));
      for (const std::string& body : one.bodies) {
        auto answer = c.read_answer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, body);
        ++served;
      }
    }
  }
  EXPECT_TRUE(eventually([&] { return server->stats().requests == served; }));
  EXPECT_EQ(server->stats().connections, 1u);
}

// A client whose heads run past the small idle read has room kept for its
// next head, sized to the last one: heads that grow, shrink, fit the room
// exactly, pass it by a byte or pass its largest size, whole or cut at the
// room's edges, and two heads in one write, are each read whole.
TEST_F(ServerTest, AConnectionKeepsRoomForLongHeadsAndReadsEveryNextHeadWhole) {
  start();
  RawClient c(port);
  ASSERT_TRUE(c.connected());
  std::uint64_t served = 0;
  for (std::size_t total : {300, 44, 1000, 257, 256, 255, 5000, 4096, 4097, 300, 64, 65, 600, 44}) {
    for (std::size_t cut : {0, 64, 256, 512, 4096}) {
      const std::string request = padded_get(total);
      if (cut >= request.size()) continue;
      SCOPED_TRACE(std::to_string(total) + " bytes, cut at " + std::to_string(cut));
      ASSERT_TRUE(eventually([&] { return server->stats().waiting == 1; }));
      ASSERT_TRUE(send_in_two(c, request, cut));
      auto answer = c.read_answer();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body, "hello");
      ++served;
    }
  }
  // A long head and a short one in one write, then the other way round.
  for (const auto& [first, second] : {std::pair{700, 44}, std::pair{44, 700}}) {
    SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second) + " bytes in one write");
    ASSERT_TRUE(eventually([&] { return server->stats().waiting == 1; }));
    c.send(padded_get(first) + padded_get(second));
    for (int i = 0; i < 2; ++i) {
      auto answer = c.read_answer();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->body, "hello");
      ++served;
    }
  }
  EXPECT_TRUE(eventually([&] { return server->stats().requests == served; }));
  EXPECT_EQ(server->stats().connections, 1u);
}

TEST_F(ServerTest, AConnectionThatNeverSpeaksClosesAfterTheHeaderLimit) {
  start();
  RawClient c(port);
  ASSERT_TRUE(eventually([&] { return server->stats().waiting == 1; }));
  ASSERT_TRUE(advance_until(1s, [&] { return server->stats().connections == 0; }));
  EXPECT_TRUE(c.wait_closed());
}

// ---------------------------------------------------------------------------
// Failures and departures

TEST_F(ServerTest, AThrowingHandlerGets500AndTheServerGoesOn) {
  start();
  RawClient c(port);
  c.send(raw_get("/throw"));
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 500);
  c.send(raw_get("/hello"));
  auto b = c.read_answer();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body, "hello");
  EXPECT_EQ(server->stats().handler_failures, 1u);
}

TEST_F(ServerTest, AClientThatLeavesCancelsItsHandler) {
  start();
  RawClient c(port);
  c.send(raw_get("/wait"));
  ASSERT_TRUE(eventually([&] { return observed->started == 1; }));
  c.close();
  EXPECT_TRUE(eventually([&] { return observed->has("wait:cancelled"); }));
  EXPECT_TRUE(eventually([&] { return server->stats().connections == 0; }));
  EXPECT_EQ(server->stats().cancelled, 1u);
  EXPECT_EQ(server->stats().handler_failures, 0u);
}

// A kept connection waits for its next request with no cancellation handler
// of its own; the handler of the request after the wait is still cancelled
// when its client leaves, as is the one after several waits.
TEST_F(ServerTest, AClientThatLeavesAfterKeptRequestsCancelsItsHandler) {
  start();
  RawClient c(port);
  for (int i = 0; i < 3; ++i) {
    c.send(raw_get("/hello"));
    auto a = c.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "hello");
    ASSERT_TRUE(eventually([&] { return server->stats().waiting == 1; }));
  }
  c.send(raw_get("/wait"));
  ASSERT_TRUE(eventually([&] { return observed->started == 1; }));
  c.close();
  EXPECT_TRUE(eventually([&] { return observed->has("wait:cancelled"); }));
  EXPECT_TRUE(eventually([&] { return server->stats().connections == 0; }));
  EXPECT_EQ(server->stats().cancelled, 1u);
}

// A client that sends each request only once it has read the last answer
// (a browser) is waited for with one read a wait, and after every so many
// waits the connection tries the read after the loop's turn again. Before,
// at and after each of those points, each way a wait can end is handled:
// a request whole, cut in two, two at once, a handler whose client leaves,
// the client closing, the idle limit; and a stop reaches connections
// waiting at every point at once.
TEST_F(ServerTest, AClientThatWaitsForEachAnswerIsServedHoweverItsWaitEnds) {
  start();
  serve_clients_that_wait_for_each_answer();
}

// A connection served alone ends its spawn itself and parks at once; one
// served beside another takes the loop's turn first: each way of waiting,
// and going from one to the other, is served however the wait ends.
TEST_F(ServerTest, AClientServedAloneOrBesideAnotherIsServedHoweverItsWaitEnds) {
  options.idle_limit = 24h;
  net::Router router = app();
  add_long_body_routes(router);
  start(router.handler());
  serve_a_client_alone_and_beside_another("/owned/" + std::to_string(long_static_bytes().size()));
}

// The server keeps its open connections in a list of their own: whichever
// leaves (the oldest, the newest, one between), the others are still
// counted, served, and reached by a stop.
TEST_F(ServerTest, ConnectionsLeavingInAnyOrderLeaveTheOthersServedAndStopped) {
  start();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<RawClient>(port));
    clients.back()->send(raw_get("/hello"));
    ASSERT_TRUE(clients.back()->read_answer());
  }
  ASSERT_TRUE(eventually([&] { return server->stats().connections == 5; }));
  // Between, newest, oldest, then between again.
  std::size_t open = 5;
  for (std::size_t leaving : {2u, 4u, 0u, 1u}) {
    clients[leaving]->close();
    --open;
    ASSERT_TRUE(eventually([&] { return server->stats().connections == open; })) << "after client " << leaving;
  }
  RawClient& last = *clients[3];
  last.send(raw_get("/hello"));
  auto a = last.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "hello");
  RawClient late(port);
  late.send(raw_get("/hello"));
  ASSERT_TRUE(late.read_answer());
  ASSERT_TRUE(eventually([&] { return server->stats().waiting == 2; }));

  auto stopped = test_support::spawn_future(runtime.executor(), server->stop());
  EXPECT_TRUE(last.wait_closed());
  EXPECT_TRUE(late.wait_closed());
  EXPECT_EQ(stopped.wait_for(net_test::SAFETY), std::future_status::ready);
  EXPECT_EQ(server->stats().connections, 0u);
}

// ---------------------------------------------------------------------------
// Streaming answers

TEST_F(ServerTest, StreamsNdjsonLinesAsChunks) {
  start();
  RawClient c(port);
  c.send(raw_get("/lines"));
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->header("Content-Type").value_or(""), "application/x-ndjson");
  EXPECT_EQ(a->header("Transfer-Encoding").value_or(""), "chunked");
  EXPECT_EQ(a->body, "{\"n\":0}\n{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n{\"n\":4}\n");
  // The connection goes on after the last chunk.
  c.send(raw_get("/hello"));
  EXPECT_TRUE(c.read_answer());
}

TEST_F(ServerTest, ChunkSizeLinesCarryEachPiecesLengthInHex) {
  start();
  RawClient c(port);
  c.send(raw_get("/sized"));
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  std::string want;
  for (const std::size_t size : SIZED_PIECES) want += std::string(size, static_cast<char>('a' + size % 26));
  EXPECT_EQ(a->body.size(), want.size());
  EXPECT_EQ(a->body, want);
}

TEST_F(ServerTest, StreamsToHttp10ClientsUntilTheClose) {
  start();
  RawClient c(port);
  c.send("GET /lines HTTP/1.0\r\n\r\n");
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->header("Transfer-Encoding").has_value());
  EXPECT_EQ(a->body, "{\"n\":0}\n{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n{\"n\":4}\n");
}

// A source that keeps its pieces is written from where it keeps them, each
// piece whole before the next is asked for, framed as any other stream's:
// the wire bytes are the same whether a chunk went as one buffer or in
// parts, whole or in part, and no piece is copied out of the source.
TEST_F(ServerTest, KeptPiecesGoOnTheWireAsTheyLie) {
  struct Case {
    const char* name;
    std::string request;
    bool chunked;
  };
  const Case cases[] = {
      {"chunks", raw_get("/kept", "Connection: close\r\n"), true},
      {"until the close", "GET /kept HTTP/1.0\r\n\r\n", false},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    client.set_receive_buffer(64 * 1024);
    client.send(c.request);
    while (client.fill()) {
    }
    const std::string wire = client.pending();
    const std::size_t head_end = wire.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    std::string want;
    for (const std::string& piece : kept_pieces()) {
      if (piece.empty()) continue;
      want += c.chunked ? fmt::format("{:x}\r\n{}\r\n", piece.size(), piece) : piece;
    }
    if (c.chunked) want += "0\r\n\r\n";
    const std::string body = wire.substr(head_end + 4);
    if (c.chunked) {
      EXPECT_EQ(body.substr(0, 28), "1\r\na\r\n10\r\n" + std::string(16, 'b') + "\r\n") << "the first two chunks";
    }
    EXPECT_EQ(body.size(), want.size());
    EXPECT_TRUE(body == want) << "the kept pieces arrived changed";
  }
  EXPECT_EQ(observed->copied.load(), 0);
}

TEST_F(ServerTest, ASlowReaderSlowsTheProducer) {
  start();
  RawClient c(port);
  c.set_receive_buffer(64 * 1024);
  c.send(raw_get("/flood"));
  // The client reads nothing: the producer runs until the socket buffers
  // and the two-piece channel are full, then waits for room. Waiting for
  // room is its own state: it is inside the write of the next piece while
  // the channel holds as many pieces as it has room for, so the write can
  // go on only once the server takes one, which it does only as the client
  // reads. (`asked` is read last and only grows: no piece left the channel
  // that it does not count, so the channel was full then.)
  ASSERT_TRUE(eventually([&] {
    const int piece = observed->writing;
    const int produced = observed->produced;
    const int asked = observed->asked;
    return piece >= 0 && piece == produced && produced - asked == FLOOD_ROOM;
  }));
  EXPECT_LT(observed->produced.load(), 40) << "pieces produced without a reader";
  auto a = c.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(observed->produced.load(), 64);
  ASSERT_EQ(a->body.size(), 64u * 256 * 1024);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(a->body[static_cast<std::size_t>(i) * 256 * 1024], 'a' + i % 26);
}

TEST_F(ServerTest, AStreamWhoseClientLeavesStopsItsProducer) {
  start();
  RawClient c(port);
  c.send(raw_get("/events"));
  ASSERT_TRUE(eventually([&] { return c.fill() && c.pending().find("data: first\n\n") != std::string::npos; }));
  EXPECT_NE(c.pending().find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(c.pending().find("event: tick\nid: 1\ndata: first\n\n"), std::string::npos);
  c.close();
  ASSERT_TRUE(eventually([&] { return server->stats().cancelled == 1; }));
  asio::post(runtime.executor(), [g = gate] { g->cancel(); });
  EXPECT_TRUE(eventually([&] { return observed->producer_stopped.load(); }));
}

// A producer learns that its reader left without writing: the wait ends
// when the reader goes (before the wait began or during it), and a cancelled
// wait ends without the reader going.
TEST(StreamWriter, ReaderGoneEndsWhenTheReaderLeavesOrTheWaitIsCancelled) {
  enum class End { before, during, cancelled };
  for (const End end : {End::before, End::during, End::cancelled}) {
    SCOPED_TRACE(static_cast<int>(end));
    asio::io_context context;
    auto pair = net::make_stream(context.get_executor(), 1);
    if (end == End::before) pair.source.reset();
    asio::cancellation_signal cancel;
    bool ended = false;
    asio::co_spawn(context,
                   pair.writer.reader_gone(),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { ended = true; }));
    context.poll();
    EXPECT_EQ(ended, end == End::before);
    if (end == End::during) pair.source.reset();
    if (end == End::cancelled) cancel.emit(asio::cancellation_type::terminal);
    context.poll();
    EXPECT_TRUE(ended);
    EXPECT_EQ(pair.writer.is_open(), end == End::cancelled);
  }
}

TEST(Sse, FramesEventsSafely) {
  EXPECT_EQ(net::sse_frame({.data = "hello"}), "data: hello\n\n");
  EXPECT_EQ(net::sse_frame({.data = "a\nb\r\nc\rd", .event = "row", .id = "7", .retry_ms = 1500}),
            "event: row\nid: 7\nretry: 1500\ndata: a\ndata: b\ndata: c\ndata: d\n\n");
  // A line break in the name or id would start a forged field.
  EXPECT_EQ(net::sse_frame({.data = "", .event = "x\ndata: forged", .id = "1\r\n2"}),
            "event: xdata: forged\nid: 12\ndata: \n\n");
  EXPECT_EQ(net::sse_comment("keep-alive"), ": keep-alive\n\n");
}

// ---------------------------------------------------------------------------
// Draining

TEST_F(ServerTest, StopDrainsAnswersInFlightAndClosesIdleConnections) {
  start();
  RawClient busy(port);
  busy.send(raw_get("/gate"));
  RawClient idle(port);
  idle.send(raw_get("/hello"));
  ASSERT_TRUE(idle.read_answer());
  ASSERT_TRUE(eventually([&] { return observed->started == 1 && server->stats().waiting == 1; }));

  auto stopped = test_support::spawn_future(runtime.executor(), server->stop());
  EXPECT_TRUE(idle.wait_closed());
  EXPECT_TRUE(idle.pending().empty());
  RawClient late(port);
  EXPECT_FALSE(late.connected() && late.send(raw_get("/hello")) && late.read_answer());
  EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);

  asio::post(runtime.executor(), [g = gate] { g->cancel(); });
  auto a = busy.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "released");
  EXPECT_EQ(a->header("Connection").value_or(""), "close");
  EXPECT_TRUE(busy.wait_closed());
  EXPECT_EQ(stopped.wait_for(net_test::SAFETY), std::future_status::ready);
}

// An operation that never completes: its handler is only ever dropped, as an
// operation whose owner goes away may drop it, which destroys the coroutine
// that awaited it without resuming it.
struct DroppedWait {
  std::mutex mutex;
  std::function<void()> drop;  // set once the wait has begun

  asio::awaitable<void> wait() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          auto held = std::make_shared<std::optional<decltype(handler)>>(std::move(handler));
          std::lock_guard lock(mutex);
          drop = [held] { held->reset(); };
        },
        asio::use_awaitable);
  }
  bool begun() {
    std::lock_guard lock(mutex);
    return static_cast<bool>(drop);
  }
};

// A handler whose wait is dropped ends its connection's run unfinished: the
// connection still leaves the counts once it is gone (here when its client
// leaves), and a stop does not wait for it.
TEST_F(ServerTest, AConnectionWhoseRunIsDroppedLeavesTheCounts) {
  auto dropped = std::make_shared<DroppedWait>();
  net::Router router;
  router.get("/dropped", [dropped](Request) -> asio::awaitable<Response> {
    co_await dropped->wait();
    co_return Response::text(200, "never");
  });
  start(router.handler());
  RawClient c(port);
  c.send(raw_get("/dropped"));
  ASSERT_TRUE(eventually([&] { return dropped->begun() && server->stats().handling == 1; }));
  {
    std::lock_guard lock(dropped->mutex);
    dropped->drop();
  }
  c.close();
  EXPECT_TRUE(eventually([&] { return server->stats().connections == 0; }));
  EXPECT_EQ(server->stats().handling, 0u);
  auto stopped = test_support::spawn_future(runtime.executor(), server->stop());
  EXPECT_EQ(stopped.wait_for(net_test::SAFETY), std::future_status::ready);
}

TEST_F(ServerTest, StopClosesWhatOutlastsTheDrainLimit) {
  start();
  RawClient busy(port);
  busy.send(raw_get("/wait"));
  ASSERT_TRUE(eventually([&] { return observed->started == 1; }));
  auto stopped = test_support::spawn_future(runtime.executor(), server->stop());
  ASSERT_TRUE(advance_until(1s, [&] { return stopped.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(busy.wait_closed());
  EXPECT_TRUE(observed->has("wait:cancelled"));
  EXPECT_EQ(server->stats().connections, 0u);
}

// ---------------------------------------------------------------------------
// Connections on event loops of their own (ServerOptions::loops)

class ServerOnLoopsTest : public ServerTest {
 protected:
  // One thread runs the server's executor, so that a task posted to it runs
  // after everything queued before it has ended.
  ServerOnLoopsTest() : ServerTest(1) {}

  void SetUp() override {
    ServerTest::SetUp();
    options.loops = loops.executors();
  }
  // The server goes before its loops do, and the loops go only once the
  // server's executor has finished what it was doing: a handler on a loop
  // may wait on a timer of that executor (the gate), and the timer's
  // completion, run there, still holds the loop's executor until it ends,
  // which can be after the test has read its answer.
  void TearDown() override {
    ServerTest::TearDown();
    auto settled = test_support::spawn_future(runtime.executor(), []() -> asio::awaitable<void> { co_return; }());
    EXPECT_EQ(settled.wait_for(net_test::SAFETY), std::future_status::ready);
  }

  // The app, and "/thread": the thread that ran the handler.
  net::Router app_with_thread() {
    net::Router r = app();
    r.get("/thread", [](Request) -> asio::awaitable<Response> {
      co_return Response::text(200, std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    });
    return r;
  }

  runtime::Loops loops{2};
};

// As on the server's executor, on loops of one thread each.
TEST_F(ServerOnLoopsTest, AClientThatWaitsForEachAnswerIsServedHoweverItsWaitEnds) {
  start();
  serve_clients_that_wait_for_each_answer();
}

// As on the server's executor: alone or beside another client of its loop.
TEST_F(ServerOnLoopsTest, AClientServedAloneOrBesideAnotherIsServedHoweverItsWaitEnds) {
  options.idle_limit = 24h;
  net::Router router = app();
  add_long_body_routes(router);
  start(router.handler());
  serve_a_client_alone_and_beside_another("/owned/" + std::to_string(long_static_bytes().size()));
}

TEST_F(ServerOnLoopsTest, ConnectionsTakeTheLoopsInTurnAndStayOnTheirs) {
  start(app_with_thread().handler());
  RawClient first(port);
  RawClient second(port);
  std::vector<std::string> seen_first;
  std::vector<std::string> seen_second;
  for (int i = 0; i < 3; ++i) {
    // Pipelined on the first, one at a time on the second.
    first.send(raw_get("/thread") + raw_get("/hello"));
    second.send(raw_get("/thread"));
    auto a = first.read_answer();
    auto hello = first.read_answer();
    auto b = second.read_answer();
    ASSERT_TRUE(a && hello && b);
    EXPECT_EQ(hello->body, "hello");
    seen_first.push_back(a->body);
    seen_second.push_back(b->body);
  }
  EXPECT_EQ(seen_first, std::vector<std::string>(3, seen_first.front()));
  EXPECT_EQ(seen_second, std::vector<std::string>(3, seen_second.front()));
  EXPECT_NE(seen_first.front(), seen_second.front());
  EXPECT_EQ(server->stats().connections, 2u);
}

TEST_F(ServerOnLoopsTest, TimeLimitsAndALeavingClientHoldOnTheLoops) {
  start();
  RawClient idle(port);
  idle.send(raw_get("/hello"));
  ASSERT_TRUE(idle.read_answer());
  RawClient leaving(port);
  leaving.send(raw_get("/wait"));
  ASSERT_TRUE(eventually([&] { return observed->started == 1 && server->stats().waiting == 1; }));
  leaving.close();
  EXPECT_TRUE(eventually([&] { return observed->has("wait:cancelled"); }));
  ASSERT_TRUE(advance_until(5s, [&] { return server->stats().connections == 0; }));
  EXPECT_TRUE(idle.wait_closed());
  EXPECT_EQ(server->stats().cancelled, 1u);
}

// A long run of pipelined requests, answered without waiting, and taking
// turns with the loop's other connections between them: every answer comes,
// in order, and a connection on the same loop is served meanwhile.
TEST_F(ServerOnLoopsTest, ALongPipelineIsAnsweredInOrderBesideAnotherConnection) {
  start(app_with_thread().handler());
  RawClient busy(port);
  RawClient other_loop(port);  // takes the second loop, so the next shares the first with `busy`
  RawClient same_loop(port);
  constexpr int COUNT = 100;
  std::string burst;
  for (int i = 0; i < COUNT; ++i) burst += raw_get(i % 10 == 9 ? "/nothing" : "/hello");
  busy.send(burst);
  same_loop.send(raw_get("/hello"));
  auto beside = same_loop.read_answer();
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->body, "hello");
  for (int i = 0; i < COUNT; ++i) {
    auto a = busy.read_answer();
    ASSERT_TRUE(a) << "answer " << i;
    EXPECT_EQ(a->status, i % 10 == 9 ? 404 : 200) << "answer " << i;
  }
  EXPECT_TRUE(eventually([&] { return server->stats().requests == COUNT + 1; }));
  // Still kept alive after the run.
  busy.send(raw_get("/hello"));
  auto after = busy.read_answer();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "hello");
}

// Each loop keeps its own counts; the figures are their sums.
TEST_F(ServerOnLoopsTest, StatsAddUpTheCountsOfEveryLoop) {
  start();
  // Connections take the loops in turn: two on each.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<RawClient>(port));
  for (int round = 0; round < 3; ++round) {
    for (auto& c : clients) {
      c->send(raw_get("/hello"));
      auto answer = c->read_answer();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->body, "hello");
    }
  }
  EXPECT_TRUE(eventually([&] { return server->stats().requests == 12 && server->stats().waiting == 4; }));
  // One handler waiting on each loop, then both clients gone.
  clients[0]->send(raw_get("/wait"));
  clients[1]->send(raw_get("/wait"));
  ASSERT_TRUE(eventually([&] {
    const auto s = server->stats();
    return observed->started == 2 && s.handling == 2 && s.waiting == 2;
  }));
  clients[0]->close();
  clients[1]->close();
  EXPECT_TRUE(eventually([&] {
    const auto s = server->stats();
    return s.cancelled == 2 && s.connections == 2 && s.handling == 0 && s.waiting == 2;
  }));
  // Requests whose client left are not counted as answered.
  EXPECT_EQ(server->stats().requests, 12u);
}

TEST_F(ServerOnLoopsTest, StopDrainsTheLoopsConnections) {
  start();
  RawClient busy(port);
  busy.send(raw_get("/gate"));
  RawClient idle(port);
  idle.send(raw_get("/hello"));
  ASSERT_TRUE(idle.read_answer());
  ASSERT_TRUE(eventually([&] { return observed->started == 1 && server->stats().waiting == 1; }));
  auto stopped = test_support::spawn_future(runtime.executor(), server->stop());
  EXPECT_TRUE(idle.wait_closed());
  asio::post(runtime.executor(), [g = gate] { g->cancel(); });
  auto a = busy.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "released");
  EXPECT_EQ(stopped.wait_for(net_test::SAFETY), std::future_status::ready);
}

// The loops may end before the executor the server accepts on: the server
// goes first (as the loops' contract asks), then the loops, and only then
// does that executor run again, with a connection still open on a loop, a
// second one waiting to be taken, and the accept's wait pending. Nothing
// left on the server's executor may then touch a loop; the sanitizer build
// reports any use of the ended loops.
TEST(ServerLoopsEnd, TheLoopsEndBeforeTheServersExecutor) {
  auto clock = std::make_shared<runtime::ManualClock>();
  asio::io_context own;  // the server's executor, run by the test in steps
  {
    runtime::Loops loops{2};
    net::ServerOptions options;
    options.clock = clock;
    options.loops = loops.executors();
    net::Router app;
    app.get("/hello", [](Request) -> asio::awaitable<Response> { co_return Response::text(200, "hello"); });
    auto server = std::make_unique<net::Server>(own.get_executor(), app.handler(), options);
    auto bound = server->listen("127.0.0.1", 0);
    ASSERT_TRUE(bound.has_value());
    server->start();
    RawClient served(*bound);
    ASSERT_TRUE(eventually([&] {
      own.poll();
      return server->stats().connections == 1;
    }));
    served.send(raw_get("/hello"));
    auto answer = served.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "hello");
    // The accept waits again, on an executor that does not run now.
    own.poll();
    RawClient waiting(*bound);
    ASSERT_TRUE(waiting.connected());
    server.reset();
  }
  own.restart();
  own.poll();
}

// What a source whose waits end by the server's signal saw.
struct WaitsSeen {
  std::atomic<int> given{0};  // signals given to the source
  std::atomic<int> ended{0};  // emissions of the signal
  std::atomic<bool> waiting{false};
  std::atomic<bool> destroyed{false};
  // The source's own signal, also held by its hook in the server's signal
  // while the server keeps the hook.
  std::weak_ptr<asio::cancellation_signal> hooked;
};

// A stream answer's source whose one wait ends only by the server's signal
// (`net::StreamWaitsEnd`): its first piece, then a wait bound to a signal
// of its own, which the hook it puts in the server's signal emits; or, told
// to end, its first piece and then its end.
class SignalledSource final : public net::StreamSource, public net::StreamWaitsEnd {
 public:
  SignalledSource(std::shared_ptr<WaitsSeen> seen, asio::any_io_executor executor, bool ends)
      : seen_(std::move(seen)), timer_(std::move(executor), asio::steady_timer::time_point::max()), ends_(ends) {}
  ~SignalledSource() override { seen_->destroyed = true; }

  void end_waits_with(asio::cancellation_slot slot) override {
    seen_->given++;
    seen_->hooked = own_;
    slot.assign([own = own_, seen = seen_](asio::cancellation_type) {
      seen->ended++;
      own->emit(asio::cancellation_type::terminal);
    });
  }
  asio::awaitable<std::optional<std::string>> next_piece() override { co_return std::nullopt; }
  bool keeps_pieces() const override { return true; }
  asio::awaitable<bool> next_kept_piece() override {
    if (!sent_) {
      sent_ = true;
      kept_ = "first\n";
      co_return true;
    }
    kept_.clear();
    if (ends_) co_return false;
    seen_->waiting = true;
    co_await timer_.async_wait(asio::bind_cancellation_slot(own_->slot(), asio::as_tuple(asio::use_awaitable)));
    seen_->waiting = false;
    co_return false;
  }
  std::string_view kept_piece() const override { return kept_; }

 private:
  std::shared_ptr<WaitsSeen> seen_;
  std::shared_ptr<asio::cancellation_signal> own_ = std::make_shared<asio::cancellation_signal>();
  asio::steady_timer timer_;
  bool ends_;
  bool sent_ = false;
  std::string kept_;
};

// The server gives a source that asks for it (`net::StreamWaitsEnd`) its
// signal once, emits it when the client leaves or the server aborts while
// the source waits (a wait the request's cancellation does not reach), and
// lets go of the source's hook before the source goes, also when the
// stream ends on its own and the connection serves on.
TEST_F(ServerTest, AStreamSourceThatEndsItsWaitsByTheServersSignalIsGivenItAndLetGo) {
  enum class End { client_leaves, server_aborts, stream_ends };
  struct Case {
    const char* name;
    End end;
  };
  const Case cases[] = {
      {"the client leaves while the source waits", End::client_leaves},
      {"the server aborts while the source waits", End::server_aborts},
      {"the stream ends on its own, the connection kept", End::stream_ends},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = std::make_shared<WaitsSeen>();
    net::Router r;
    r.get("/waits", [seen, ends = c.end == End::stream_ends](Request) -> asio::awaitable<Response> {
      co_return Response::stream(
          200, "text/plain", std::make_unique<SignalledSource>(seen, co_await asio::this_coro::executor, ends));
    });
    r.get("/plain", [](Request) -> asio::awaitable<Response> { co_return Response::text(200, "plain"); });
    start(r.handler());
    RawClient client(port);
    client.send(raw_get("/waits"));
    if (c.end == End::stream_ends) {
      auto a = client.read_answer();
      ASSERT_TRUE(a);
      EXPECT_EQ(a->body, "first\n");
      ASSERT_TRUE(eventually([&] { return seen->destroyed.load(); }));
      // (The source's own signal goes just after its destructor's body.)
      EXPECT_TRUE(eventually([&] { return seen->hooked.expired(); })) << "the server still holds the source's hook";
      // The connection serves on; the signal, emitted now, reaches no one.
      client.send(raw_get("/plain"));
      auto next = client.read_answer();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->body, "plain");
      EXPECT_EQ(seen->ended.load(), 0);
    } else {
      ASSERT_TRUE(eventually([&] { return seen->waiting.load(); }));
      if (c.end == End::client_leaves) {
        client.close();
      } else {
        server->abort();
      }
      ASSERT_TRUE(eventually([&] { return seen->destroyed.load(); })) << "the source's wait never ended";
      EXPECT_EQ(seen->ended.load(), 1);
      EXPECT_TRUE(eventually([&] { return seen->hooked.expired(); }));
    }
    EXPECT_EQ(seen->given.load(), 1);
    TearDown();
  }
}

// What a source read by steps in the server's coroutine saw, and the
// pieces the test hands it: queued under the lock, each hand-over ending
// the round the source's wait, if any, is on.
struct StepsSeen {
  std::mutex mutex;
  std::deque<std::string> queued;
  bool ends = false;  // once the queue is drained
  std::shared_ptr<runtime::detail::Wake> round;
  std::atomic<int> coroutine_reads{0};  // through `next_kept_piece`
  std::atomic<int> waits{0};            // named to the server
  std::atomic<int> woken{0};
  std::atomic<int> cancelled{0};  // waits the server's signal ended
  std::atomic<bool> destroyed{false};

  void hand(std::optional<std::string> piece) {
    std::shared_ptr<runtime::detail::Wake> ended;
    {
      std::lock_guard lock(mutex);
      if (piece) {
        queued.push_back(std::move(*piece));
      } else {
        ends = true;
      }
      ended = std::exchange(round, nullptr);
    }
    if (ended) ended->close();
  }
};

// A stream answer's source read by plain steps in the server's own
// coroutine (`net::StreamSteps`): its first piece through
// `next_kept_piece`, then each piece by a step, a wait on its round made
// in the server's coroutine through the source's hook, which it puts in
// the server's signal.
class SteppedSource final : public net::StreamSource, public net::StreamWaitsEnd, public net::StreamSteps {
 public:
  SteppedSource(std::shared_ptr<StepsSeen> seen, asio::any_io_executor executor)
      : seen_(std::move(seen)), executor_(std::move(executor)) {}
  ~SteppedSource() override { seen_->destroyed = true; }

  void end_waits_with(asio::cancellation_slot slot) override { hook_.attach(slot, executor_); }
  asio::awaitable<std::optional<std::string>> next_piece() override { co_return std::nullopt; }
  bool keeps_pieces() const override { return true; }
  asio::awaitable<bool> next_kept_piece() override {
    ++seen_->coroutine_reads;
    kept_ = "first\n";
    first_sent_ = true;
    co_return true;
  }
  std::string_view kept_piece() const override { return kept_; }

  Step start_kept_piece(bool cancelled) override {
    if (!first_sent_) return Step{};
    return take(cancelled);
  }
  Step resume_kept_piece(bool woken, bool cancelled) override {
    waiting_on_.reset();
    if (!woken) {
      ++seen_->cancelled;
      return Step{Step::What::end};
    }
    ++seen_->woken;
    return take(cancelled);
  }

 private:
  Step take(bool cancelled) {
    if (cancelled) return Step{Step::What::end};
    std::lock_guard lock(seen_->mutex);
    if (!seen_->queued.empty()) {
      kept_ = std::move(seen_->queued.front());
      seen_->queued.pop_front();
      return Step{Step::What::piece};
    }
    if (seen_->ends) return Step{Step::What::end};
    if (!seen_->round) seen_->round = runtime::detail::Wake::make(executor_);
    waiting_on_ = seen_->round;
    ++seen_->waits;
    return Step{Step::What::wait, waiting_on_.get(), &hook_};
  }

  std::shared_ptr<StepsSeen> seen_;
  asio::any_io_executor executor_;
  runtime::detail::WakeHook hook_;
  // The round of the wait under way, held until it ends.
  std::shared_ptr<runtime::detail::Wake> waiting_on_;
  bool first_sent_ = false;
  std::string kept_;
};

// The server reads a source that offers its steps in its own coroutine:
// every piece after the first comes by steps, each handed over while the
// server waits or already at hand, in order; the source's end ends the
// answer and the connection serves on; the client leaving or the server
// aborting while the server waits ends that wait through the source's
// hook (its cancellation, not a wake-up), and the source goes.
TEST_F(ServerTest, AStreamSourceReadByStepsIsReadInTheServersCoroutine) {
  enum class End { source_ends, client_leaves, server_aborts };
  const std::pair<const char*, End> cases[] = {
      {"the source ends", End::source_ends},
      {"the client leaves while the server waits", End::client_leaves},
      {"the server aborts while it waits", End::server_aborts},
  };
  for (const auto& [name, end] : cases) {
    SCOPED_TRACE(name);
    auto seen = std::make_shared<StepsSeen>();
    net::Router r;
    r.get("/steps", [seen](Request) -> asio::awaitable<Response> {
      co_return Response::stream(
          200, "text/plain", std::make_unique<SteppedSource>(seen, co_await asio::this_coro::executor));
    });
    r.get("/plain", [](Request) -> asio::awaitable<Response> { co_return Response::text(200, "plain"); });
    start(r.handler());
    RawClient client(port);
    client.send(raw_get("/steps"));
    const auto arrived = [&](std::string_view bytes) {
      return eventually([&] {
        if (client.pending().find(bytes) != std::string::npos) return true;
        client.fill();
        return client.pending().find(bytes) != std::string::npos;
      });
    };
    ASSERT_TRUE(arrived("first\n"));
    ASSERT_TRUE(eventually([&] { return seen->waits.load() == 1; }));
    seen->hand("a\n");
    ASSERT_TRUE(arrived("a\n"));
    ASSERT_TRUE(eventually([&] { return seen->waits.load() == 2; }));
    // Two at once: the second is at hand when the first is written.
    seen->hand("b\n");
    seen->hand("c\n");
    ASSERT_TRUE(arrived("c\n"));
    ASSERT_TRUE(eventually([&] { return seen->waits.load() >= 3; }));
    switch (end) {
      case End::source_ends: {
        seen->hand(std::nullopt);
        auto answer = client.read_answer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, "first\na\nb\nc\n");
        ASSERT_TRUE(eventually([&] { return seen->destroyed.load(); }));
        EXPECT_EQ(seen->cancelled.load(), 0);
        client.send(raw_get("/plain"));
        auto next = client.read_answer();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, "plain");
        break;
      }
      case End::client_leaves:
      case End::server_aborts:
        if (end == End::client_leaves) {
          client.close();
        } else {
          server->abort();
        }
        ASSERT_TRUE(eventually([&] { return seen->destroyed.load(); })) << "the server's wait never ended";
        EXPECT_EQ(seen->cancelled.load(), 1);
        break;
    }
    EXPECT_EQ(seen->coroutine_reads.load(), 1);
    EXPECT_GE(seen->woken.load(), 2);
    TearDown();
  }
}

}  // namespace
