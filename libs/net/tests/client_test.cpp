// The HTTP client against scripted loopback servers: answers in each
// framing and encoding, caps, broken answers, the connection pool, proxies,
// TLS, time limits on a manual clock, cancellation, and what failures say.

#include "net/client.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/tls.hpp"
#include "runtime/clock.hpp"
#include "runtime/loops.hpp"
#include "runtime/runtime.hpp"
#include "script_server.hpp"
#include "test_support/eventually.hpp"
#include "test_support/spawned.hpp"

namespace {

using namespace std::chrono_literals;
using net::ClientErrorKind;
namespace t = net_client_test;
namespace asio = boost::asio;

using test_support::eventually;
using test_support::take;

// A TLS context that trusts the test authority alone.
std::shared_ptr<net::TlsContext> test_tls() {
  net::TlsOptions o;
  o.system_trust = false;
  o.ca_pem = net_client_test::test_pki().ca_pem;
  auto made = net::TlsContext::make(o);
  EXPECT_TRUE(made);
  return made ? *made : nullptr;
}

net::ClientRequest get(std::string url) {
  net::ClientRequest r;
  r.url = std::move(url);
  return r;
}

class ClientTest : public ::testing::Test {
 protected:
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();

  net::ClientOptions options() {
    net::ClientOptions o;
    o.clock = clock;
    o.proxies = net::ProxySettings{};  // never the real environment
    return o;
  }

  net::Client client() { return net::Client(rt.executor(), options()); }

  template <class T>
  std::future<T> spawn(asio::awaitable<T> task) {
    return test_support::spawn_future(rt.executor(), std::move(task));
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto f = spawn(std::move(task));
    return take(f);
  }

  net::ClientResult<net::ClientAnswer> fetch(const net::Client& c, net::ClientRequest request,
                                             std::size_t cap = 1 << 20) {
    return run(c.fetch(std::move(request), cap));
  }
};

// A server that answers every request on a connection with `text`.
t::ScriptServer::Script answering(std::string text) {
  return [text](t::Peer& peer) -> asio::awaitable<void> {
    while (co_await peer.read_request()) {
      if (!co_await peer.write(text)) co_return;
    }
  };
}

// ---------------------------------------------------------------------------
// Answers

TEST_F(ClientTest, ReadsStatusHeadersAndBodyInEachFraming) {
  const std::string body = "the answer's body, long enough to come in a few chunks";
  struct Case {
    const char* name;
    std::string wire;
    const char* method;
    unsigned status;
    std::string body;
  };
  const Case cases[] = {
      {"content length", t::answer(200, body, "X-Thing: one\r\n"), "GET", 200, body},
      {"chunked", t::chunked_answer(201, body, 5, "X-Thing: one\r\n"), "GET", 201, body},
      {"close delimited", "HTTP/1.1 200 OK\r\nX-Thing: one\r\n\r\n" + body, "GET", 200, body},
      {"no content", "HTTP/1.1 204 No Content\r\nX-Thing: one\r\n\r\n", "GET", 204, ""},
      {"head", "HTTP/1.1 200 OK\r\nX-Thing: one\r\nContent-Length: 1000\r\n\r\n", "HEAD", 200, ""},
      {"interim first",
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + t::answer(200, body, "X-Thing: one\r\n"),
       "GET",
       200,
       body},
      {"error status", t::answer(500, body, "X-Thing: one\r\n"), "GET", 500, body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Close-delimited answers end when the server's script returns.
    const bool close_after = std::string_view(c.name) == "close delimited";
    t::ScriptServer server([&](t::Peer& peer) -> asio::awaitable<void> {
      if (!co_await peer.read_request()) co_return;
      co_await peer.write(c.wire);
      if (!close_after) co_await peer.wait_closed();
    });
    auto cl = client();
    auto request = get(server.url("/a"));
    request.method = c.method;
    auto answer = fetch(cl, request);
    ASSERT_TRUE(answer) << answer.error().describe();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->headers.get("x-thing"), std::optional<std::string_view>("one"));
    EXPECT_EQ(answer->body, c.body);
  }
}

TEST_F(ClientTest, SendsTheRequestAsGiven) {
  std::vector<t::Received> seen;
  std::mutex mutex;
  t::ScriptServer rec([&](t::Peer& peer) -> asio::awaitable<void> {
    while (auto r = co_await peer.read_request()) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(*r);
      }
      if (!co_await peer.write(t::answer(200, "ok"))) co_return;
    }
  });
  auto cl = client();
  net::ClientRequest post;
  post.method = "POST";
  post.url = rec.url("/ui-data/v1/sessions/wake?k=a+b%26c");
  post.headers.add("Authorization", "Bearer tok", true);
  post.headers.add("Content-Type", "application/json");
  post.body = R"({"channel":"c"})";
  ASSERT_TRUE(fetch(cl, post));
  net::ClientRequest empty_post = post;
  empty_post.body.clear();
  ASSERT_TRUE(fetch(cl, empty_post));
  ASSERT_TRUE(fetch(cl, get(rec.url())));

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].request_line, "POST /ui-data/v1/sessions/wake?k=a+b%26c HTTP/1.1");
  EXPECT_EQ(seen[0].header("host"), "127.0.0.1:" + std::to_string(rec.port()));
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("content-length"), "15");
  EXPECT_EQ(seen[0].header("accept"), "*/*");
  EXPECT_EQ(seen[0].header("accept-encoding"), "gzip, deflate, br, zstd");
  EXPECT_EQ(seen[0].header("user-agent"), std::nullopt);
  EXPECT_EQ(seen[0].body, R"({"channel":"c"})");
  EXPECT_EQ(seen[1].header("content-length"), "0");
  EXPECT_EQ(seen[2].request_line, "GET / HTTP/1.1");
  EXPECT_EQ(seen[2].header("content-length"), std::nullopt);
}

TEST_F(ClientTest, RefusesRequestsItCannotSendSafely) {
  t::ScriptServer server(answering(t::answer(200, "ok")));
  auto cl = client();
  struct Case {
    const char* name;
    net::ClientRequest request;
  };
  auto with_header = [&](std::string name, std::string value) {
    auto r = get(server.url());
    r.headers.add(std::move(name), std::move(value));
    return r;
  };
  auto with_method = [&](std::string method) {
    auto r = get(server.url());
    r.method = std::move(method);
    return r;
  };
  const Case cases[] = {
      {"line break in a value", with_header("Authorization", "Bearer a\r\nX-Evil: 1")},
      {"nul in a value", with_header("X-A", std::string("a\0b", 3))},
      {"space in a name", with_header("X A", "1")},
      {"empty name", with_header("", "1")},
      {"own Host", with_header("Host", "elsewhere")},
      {"own Content-Length", with_header("content-length", "5")},
      {"own Transfer-Encoding", with_header("Transfer-Encoding", "chunked")},
      {"own Connection", with_header("Connection", "close")},
      {"method with a space", with_method("GET /x")},
      {"empty method", with_method("")},
      {"not a URL", get("127.0.0.1/x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = fetch(cl, c.request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ClientErrorKind::invalid_request);
  }
  EXPECT_EQ(server.accepted(), 0u);
}

TEST_F(ClientTest, ARedirectIsAnAnswerNotFollowed) {
  t::ScriptServer elsewhere(answering(t::answer(200, "elsewhere")));
  t::ScriptServer server(answering(t::answer(302, "moved", "Location: " + elsewhere.url("/taken") + "\r\n")));
  auto cl = client();
  auto request = get(server.url("/start"));
  request.headers.add("Authorization", "Bearer secret", true);
  auto answer = fetch(cl, request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302u);
  EXPECT_EQ(answer->headers.get("location"), elsewhere.url("/taken"));
  EXPECT_EQ(answer->body, "moved");
  EXPECT_EQ(elsewhere.accepted(), 0u);
}

// ---------------------------------------------------------------------------
// Decoding and caps

std::string long_text() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "row " + std::to_string(i * 7919 % 10007) + " of a long answer\n";
  return text;
}

TEST_F(ClientTest, DecodesEachEncodingInBoundedPieces) {
  const std::string text = long_text();
  struct Case {
    const char* encoding;
    std::string body;
  };
  const Case cases[] = {
      {"gzip", t::gzip(text)},
      {"deflate", t::zlib_deflate(text)},
      {"deflate", t::raw_deflate(text)},
      {"br", t::brotli(text)},
      {"zstd", t::zstd(text)},
      {"gzip, br", t::brotli(t::gzip(text))},
      {"identity", text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    t::ScriptServer server(
        answering(t::chunked_answer(200, c.body, 3000, std::string("Content-Encoding: ") + c.encoding + "\r\n")));
    auto cl = client();
    auto task = [&]() -> asio::awaitable<net::ClientResult<std::vector<std::size_t>>> {
      auto request = get(server.url());
      request.max_piece = 1000;
      auto response = co_await cl.send(request);
      if (!response) co_return std::unexpected(response.error());
      EXPECT_EQ(response->body.announced_length(), std::nullopt);
      std::vector<std::size_t> sizes;
      std::string all;
      for (;;) {
        auto piece = co_await response->body.next_piece();
        if (!piece) co_return std::unexpected(piece.error());
        if (!*piece) break;
        sizes.push_back((*piece)->size());
        all += **piece;
      }
      EXPECT_EQ(all, text);
      co_return sizes;
    };
    auto sizes = run(task());
    ASSERT_TRUE(sizes) << sizes.error().describe();
    for (auto size : *sizes) EXPECT_LE(size, 1000u);
  }
}

TEST_F(ClientTest, ABombIsRefusedAtTheCap) {
  const std::string bomb = t::gzip_zeros(64u << 20);  // 64 MiB of zeros, about 64 KiB sent
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "content length");
    t::ScriptServer server(answering(chunked ? t::chunked_answer(200, bomb, 65536, "Content-Encoding: gzip\r\n")
                                             : t::answer(200, bomb, "Content-Encoding: gzip\r\n")));
    auto cl = client();
    auto answer = fetch(cl, get(server.url()), 1 << 20);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ClientErrorKind::too_large);
    // The refused answer's connection is not kept.
    EXPECT_EQ(cl.idle_connections(), 0u);
  }
}

TEST_F(ClientTest, TheCapCountsDecodedBytesAndTakesABodyOfExactlyTheCap) {
  constexpr std::size_t cap = 100'000;
  const std::string exact(cap, 'x');
  const std::string over(cap + 1, 'x');
  struct Case {
    const char* name;
    std::string wire;
    bool fits;
  };
  const Case cases[] = {
      {"announced, exact", t::answer(200, exact), true},
      {"chunked, exact", t::chunked_answer(200, exact, 999), true},
      {"gzip, exact", t::answer(200, t::gzip(exact), "Content-Encoding: gzip\r\n"), true},
      {"chunked, one over", t::chunked_answer(200, over, 999), false},
      {"gzip, one over", t::answer(200, t::gzip(over), "Content-Encoding: gzip\r\n"), false},
      {"close delimited, one over", "HTTP/1.1 200 OK\r\n\r\n" + over, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t::ScriptServer server([&](t::Peer& peer) -> asio::awaitable<void> {
      if (!co_await peer.read_request()) co_return;
      co_await peer.write(c.wire);
    });
    auto cl = client();
    auto answer = fetch(cl, get(server.url()), cap);
    if (c.fits) {
      ASSERT_TRUE(answer) << answer.error().describe();
      EXPECT_EQ(answer->body, exact);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, ClientErrorKind::too_large);
    }
  }
}

TEST_F(ClientTest, AnAnnouncedLengthOverTheCapIsRefusedBeforeTheBody) {
  auto gate = std::make_shared<t::Gate>();
  t::ScriptServer server([gate](t::Peer& peer) -> asio::awaitable<void> {
    if (!co_await peer.read_request()) co_return;
    co_await peer.write("HTTP/1.1 200 OK\r\nContent-Length: 100001\r\n\r\n");
    co_await gate->wait();  // the body never comes
  });
  auto cl = client();
  auto answer = fetch(cl, get(server.url()), 100'000);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ClientErrorKind::too_large);
  // The same refusal when the caller reads the body itself.
  auto response = run(cl.send(get(server.url())));
  ASSERT_TRUE(response) << response.error().describe();
  auto body = run(response->body.read_all(100'000));
  gate->open();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, ClientErrorKind::too_large);
  EXPECT_TRUE(response->body.finished());
}

TEST_F(ClientTest, AnUnknownEncodingIsATransportFailure) {
  t::ScriptServer server(answering(t::answer(200, "data", "Content-Encoding: compress\r\n")));
  auto cl = client();
  auto answer = fetch(cl, get(server.url()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ClientErrorKind::decode);
}

// ---------------------------------------------------------------------------
// Broken answers

TEST_F(ClientTest, BrokenAnswersAreFailuresOfTheirKind) {
  struct Case {
    const char* name;
    std::string wire;
    bool reset;  // end with a TCP reset rather than a close
    ClientErrorKind kind;
  };
  const Case cases[] = {
      {"reset mid-body",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'a'),
       true,
       ClientErrorKind::closed},
      {"closed mid-body",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'a'),
       false,
       ClientErrorKind::closed},
      {"closed mid-chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc",
       false,
       ClientErrorKind::closed},
      {"closed before answering", "", false, ClientErrorKind::closed},
      {"reset before answering", "", true, ClientErrorKind::closed},
      {"closed mid-head", "HTTP/1.1 200 OK\r\nContent-Le", false, ClientErrorKind::closed},
      {"not HTTP", "hello there\r\n\r\n", false, ClientErrorKind::protocol},
      {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n", false, ClientErrorKind::protocol},
      {"bad chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       false,
       ClientErrorKind::protocol},
      {"two lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       false,
       ClientErrorKind::protocol},
      {"switching protocols",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n",
       false,
       ClientErrorKind::protocol},
      {"head too large",
       "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70 * 1024, 'b') + "\r\n\r\n",
       false,
       ClientErrorKind::too_large},
      {"truncated gzip",
       t::answer(200, t::gzip(long_text()).substr(0, 500), "Content-Encoding: gzip\r\n"),
       false,
       ClientErrorKind::decode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t::ScriptServer server([&](t::Peer& peer) -> asio::awaitable<void> {
      if (!co_await peer.read_request()) co_return;
      if (!c.wire.empty()) co_await peer.write(c.wire);
      if (c.reset) peer.reset();
    });
    auto cl = client();
    auto answer = fetch(cl, get(server.url()));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, c.kind) << answer.error().describe();
  }
}

TEST_F(ClientTest, ARefusedConnectionIsAConnectFailure) {
  std::uint16_t port = 0;
  {
    asio::io_context ctx;
    asio::ip::tcp::acceptor acceptor(ctx, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = acceptor.local_endpoint().port();
  }
  auto cl = client();
  auto answer = fetch(cl, get("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ClientErrorKind::connect);
}

// ---------------------------------------------------------------------------
// The pool

TEST_F(ClientTest, KeepAliveCarriesManyCallsOnOneConnection) {
  t::ScriptServer server(answering(t::answer(200, "ok")));
  auto cl = client();
  for (int i = 0; i < 5; ++i) {
    auto answer = fetch(cl, get(server.url("/" + std::to_string(i))));
    ASSERT_TRUE(answer) << answer.error().describe();
  }
  EXPECT_EQ(server.accepted(), 1u);
  EXPECT_EQ(cl.connections_opened(), 1u);
  EXPECT_EQ(cl.idle_connections(), 1u);
  // A copy of the client shares the pool.
  auto copy = cl;
  ASSERT_TRUE(fetch(copy, get(server.url())));
  EXPECT_EQ(server.accepted(), 1u);
}

TEST_F(ClientTest, AnUnfinishedBodyClosesItsConnection) {
  const std::string big(8 << 20, 'z');
  t::ScriptServer server([&](t::Peer& peer) -> asio::awaitable<void> {
    while (co_await peer.read_request()) {
      if (!co_await peer.write(t::answer(200, big))) co_return;
    }
  });
  auto cl = client();
  auto task = [&]() -> asio::awaitable<bool> {
    auto response = co_await cl.send(get(server.url()));
    if (!response) co_return false;
    auto piece = co_await response->body.next_piece();
    co_return piece&&* piece && !(*piece)->empty();
    // The response is dropped here, its body unread.
  };
  EXPECT_TRUE(run(task()));
  // The server's write fails once the client has closed: its script ends.
  EXPECT_TRUE(eventually([&] { return server.finished() == 1; }));
  EXPECT_EQ(cl.idle_connections(), 0u);
  auto answer = fetch(cl, get(server.url()), 16 << 20);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body.size(), big.size());
  EXPECT_EQ(server.accepted(), 2u);
}

TEST_F(ClientTest, AConnectionTheServerEndsIsNotKept) {
  struct Case {
    const char* name;
    std::string wire;
  };
  const Case cases[] = {
      {"connection close", t::answer(200, "ok", "Connection: close\r\n")},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"bytes after the answer", t::answer(200, "ok") + "HTTP/1.1 200 OK\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t::ScriptServer server(answering(c.wire));
    auto cl = client();
    ASSERT_TRUE(fetch(cl, get(server.url())));
    EXPECT_EQ(cl.idle_connections(), 0u);
    ASSERT_TRUE(fetch(cl, get(server.url())));
    EXPECT_EQ(server.accepted(), 2u);
  }
}

TEST_F(ClientTest, AnIdleConnectionThePeerClosedIsNotUsed) {
  // Each connection answers its first request, kept alive by the headers,
  // then ends as the case says. A request that may be sent twice finds a
  // closed pooled connection by using it and goes again on a new one, once;
  // one that may not (POST) is checked before it is sent, and a connection
  // that ends after reading it is a failure, never a second send.
  enum class End : std::uint8_t { idle, idle_408, on_next_request, always };
  struct Case {
    const char* name;
    End end;
    const char* method;
    bool tls;
    bool succeeds;
    std::size_t connections;  // accepted in all
    int requests;             // read by the server in all
  };
  const Case cases[] = {
      {"closed while idle", End::idle, "GET", false, true, 2, 2},
      {"closed while idle, TLS", End::idle, "GET", true, true, 2, 2},
      {"closed while idle, POST", End::idle, "POST", false, true, 2, 2},
      {"408 then closed while idle", End::idle_408, "GET", false, true, 2, 2},
      {"408 then closed while idle, TLS", End::idle_408, "GET", true, true, 2, 2},
      {"closed on reading the next request", End::on_next_request, "GET", false, true, 2, 3},
      {"closed on reading the next request, POST", End::on_next_request, "POST", false, false, 1, 2},
      {"a new connection that ends is not tried again", End::always, "GET", false, false, 2, 3},
  };
  const auto& pki = t::test_pki();
  // Each case on the runtime's threads (a driver per exchange) and on a loop,
  // whose caller runs the exchange on its pooled connection itself.
  runtime::Loops loop{1};
  for (const bool on_loop : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(on_loop ? "on a loop" : "on the runtime");
      const auto call = [&](const net::Client& cl, const net::ClientRequest& request) {
        if (!on_loop) return fetch(cl, request);
        auto f = test_support::spawn_future(loop.executor(0), cl.fetch(request, 1 << 20));
        return take(f);
      };
      std::atomic<int> requests{0};
      t::ScriptServer server(
          [&](t::Peer& peer) -> asio::awaitable<void> {
            if (!co_await peer.read_request()) co_return;
            ++requests;
            // Later connections answer and close; under `always` they close
            // unanswered.
            if (c.end == End::always && peer.index() > 0) co_return;
            if (!co_await peer.write(t::answer(200, "ok")) || peer.index() > 0) co_return;
            if (c.end == End::idle_408) {
              co_await peer.write("HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            } else if (c.end == End::on_next_request || c.end == End::always) {
              if (co_await peer.read_request()) ++requests;
            }
          },
          c.tls ? t::server_tls(pki.good_cert_pem, pki.good_key_pem) : nullptr);
      auto o = options();
      o.tls = test_tls();
      net::Client cl(rt.executor(), o);
      auto request = get(server.url());
      request.method = c.method;
      ASSERT_TRUE(call(cl, request));
      if (c.end == End::idle || c.end == End::idle_408) {
        ASSERT_TRUE(eventually([&] { return server.finished() == 1; }));
      }
      auto again = call(cl, request);
      if (c.succeeds) {
        ASSERT_TRUE(again) << again.error().describe();
        EXPECT_EQ(again->status, 200u);
      } else {
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().kind, ClientErrorKind::closed) << again.error().describe();
      }
      ASSERT_TRUE(eventually([&] { return server.finished() == server.accepted(); }));
      EXPECT_EQ(server.accepted(), c.connections);
      EXPECT_EQ(requests.load(), c.requests);
    }
  }
}

TEST_F(ClientTest, AnIdleConnectionPastTheIdleLimitIsNotUsed) {
  t::ScriptServer server(answering(t::answer(200, "ok")));
  auto o = options();
  o.idle_limit = 30s;
  net::Client cl(rt.executor(), o);
  ASSERT_TRUE(fetch(cl, get(server.url())));
  clock->advance(29s);
  ASSERT_TRUE(fetch(cl, get(server.url())));
  EXPECT_EQ(server.accepted(), 1u);
  clock->advance(30s);
  ASSERT_TRUE(fetch(cl, get(server.url())));
  EXPECT_EQ(server.accepted(), 2u);
}

TEST_F(ClientTest, ManyCallersOnManyThreadsShareOneClient) {
  runtime::Runtime many(4);
  t::ScriptServer server([](t::Peer& peer) -> asio::awaitable<void> {
    while (auto r = co_await peer.read_request()) {
      const std::string path = r->request_line.substr(4, r->request_line.find(' ', 4) - 4);
      if (!co_await peer.write(t::answer(200, path))) co_return;
    }
  });
  {
    auto o = options();
    o.idle_per_route = 64;  // every caller's connection may be idle at once
    net::Client cl(many.executor(), o);
    std::vector<std::future<int>> callers;
    for (int caller = 0; caller < 64; ++caller) {
      callers.push_back(test_support::spawn_future(many.executor(), [&cl, &server, caller]() -> asio::awaitable<int> {
        int good = 0;
        for (int i = 0; i < 10; ++i) {
          const std::string path = "/" + std::to_string(caller) + "/" + std::to_string(i);
          auto answer = co_await cl.fetch(get(server.url(path)), 1024);
          if (answer && answer->body == path) ++good;
        }
        co_return good;
      }));
    }
    int good = 0;
    for (auto& f : callers) good += take(f);
    EXPECT_EQ(good, 640);
    EXPECT_LE(cl.connections_opened(), 64u);
    EXPECT_EQ(server.accepted(), cl.connections_opened());
  }
}

// ---------------------------------------------------------------------------
// Event loops: a call made on a loop that one thread alone runs uses that
// loop's own connections and pool.

class ClientOnLoopsTest : public ClientTest {
 protected:
  runtime::Loops loops{2};

  template <class T>
  T on_loop(std::size_t loop, asio::awaitable<T> task) {
    auto f = test_support::spawn_future(loops.executor(loop), std::move(task));
    return take(f);
  }
};

TEST_F(ClientOnLoopsTest, EachLoopKeepsItsOwnConnections) {
  t::ScriptServer server(answering(t::answer(200, "ok")));
  auto cl = client();
  for (int round = 0; round < 3; ++round) {
    for (std::size_t loop = 0; loop < 2; ++loop) {
      auto answer = on_loop(loop, cl.fetch(get(server.url("/" + std::to_string(round))), 1024));
      ASSERT_TRUE(answer) << answer.error().describe();
      EXPECT_EQ(answer->body, "ok");
    }
    // A caller on the runtime's shared threads has a pool of its own too.
    ASSERT_TRUE(fetch(cl, get(server.url())));
  }
  // One connection for each loop and one shared, each used again.
  EXPECT_EQ(server.accepted(), 3u);
  EXPECT_EQ(cl.connections_opened(), 3u);
  EXPECT_EQ(cl.idle_connections(), 3u);
}

TEST_F(ClientOnLoopsTest, ALoopsPoolKeepsItsLimits) {
  // Larger than what comes with the head: each answer holds its connection
  // until its body is read.
  const std::string body(1 << 20, 'q');
  t::ScriptServer server(answering(t::answer(200, body)));
  auto o = options();
  o.idle_per_route = 1;
  o.idle_limit = 30s;
  net::Client cl(rt.executor(), o);
  // Two answers held open at once on one loop: two connections, one kept.
  auto both = [&]() -> asio::awaitable<bool> {
    auto a = co_await cl.send(get(server.url()));
    auto b = co_await cl.send(get(server.url()));
    if (!a || !b) co_return false;
    auto ra = co_await a->body.read_all(2 << 20);
    auto rb = co_await b->body.read_all(2 << 20);
    co_return ra&& rb&&* ra == body&&* rb == body;
  };
  EXPECT_TRUE(on_loop(0, both()));
  EXPECT_EQ(server.accepted(), 2u);
  EXPECT_EQ(cl.idle_connections(), 1u);
  // Idle past the limit: not used again.
  clock->advance(29s);
  ASSERT_TRUE(on_loop(0, cl.fetch(get(server.url()), 2 << 20)));
  EXPECT_EQ(server.accepted(), 2u);
  clock->advance(30s);
  ASSERT_TRUE(on_loop(0, cl.fetch(get(server.url()), 2 << 20)));
  EXPECT_EQ(server.accepted(), 3u);
}

TEST_F(ClientOnLoopsTest, ABodyFromALoopIsReadOrDroppedOnAnotherThread) {
  const std::string body = "a body in several chunks, read by another thread";
  t::ScriptServer server(answering(t::chunked_answer(200, body, 7)));
  auto cl = client();
  auto response = on_loop(0, cl.send(get(server.url())));
  ASSERT_TRUE(response) << response.error().describe();
  // Read on the runtime's threads, not the loop's.
  auto read = run(response->body.read_all(1024));
  ASSERT_TRUE(read) << read.error().describe();
  EXPECT_EQ(*read, body);
  // The connection went back to the loop's pool and serves it again.
  ASSERT_TRUE(on_loop(0, cl.fetch(get(server.url()), 1024)));
  EXPECT_EQ(server.accepted(), 1u);

  // A body dropped unread on this thread closes its connection.
  const std::string big(4 << 20, 'z');
  t::ScriptServer large(answering(t::answer(200, big)));
  auto open = on_loop(1, cl.send(get(large.url())));
  ASSERT_TRUE(open);
  open = std::unexpected(net::ClientError{});
  EXPECT_TRUE(eventually([&] { return large.finished() == 1; }));
  auto again = on_loop(1, cl.fetch(get(large.url()), 8 << 20));
  ASSERT_TRUE(again) << again.error().describe();
  EXPECT_EQ(again->body.size(), big.size());
  EXPECT_EQ(large.accepted(), 2u);
}

TEST_F(ClientOnLoopsTest, DeadlinesAndCancellationHoldOnALoop) {
  auto requests = std::make_shared<std::atomic<int>>(0);
  t::ScriptServer server([requests](t::Peer& peer) -> asio::awaitable<void> {
    if (!co_await peer.read_request()) co_return;
    ++*requests;
    co_await peer.wait_closed();
  });
  auto cl = client();
  // The deadline passes while the call waits for the head.
  auto request = get(server.url());
  request.deadline = clock->now() + 15s;
  auto timed = test_support::spawn_future(loops.executor(0), cl.fetch(request, 1024));
  ASSERT_TRUE(eventually([&] { return requests->load() == 1; }));
  ASSERT_TRUE(clock->wait_for_sleeper_at(*request.deadline));
  clock->advance(15s);
  auto late = take(timed);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ClientErrorKind::timeout);
  EXPECT_TRUE(eventually([&] { return server.finished() == 1; }));

  // The caller is cancelled while it waits for the head.
  asio::cancellation_signal signal;
  auto cancelled = test_support::spawn_future(loops.executor(1), cl.fetch(get(server.url()), 1024), signal.slot());
  ASSERT_TRUE(eventually([&] { return requests->load() == 2; }));
  asio::post(loops.executor(1), [&] { signal.emit(asio::cancellation_type::terminal); });
  auto answer = take(cancelled);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ClientErrorKind::cancelled);
  EXPECT_TRUE(eventually([&] { return server.finished() == 2; }));
  EXPECT_EQ(cl.idle_connections(), 0u);
}

TEST_F(ClientOnLoopsTest, ProxiesAndTlsHoldOnALoop) {
  t::FakeProxy proxy;
  auto o = options();
  o.proxies->http = "http://user:pw@127.0.0.1:" + std::to_string(proxy.port());
  net::Client through(rt.executor(), o);
  // The second call reuses the target read for the first: still the
  // absolute form and the proxy's credential.
  for (const std::string path : {"/ui-data/v1/x?k=1", "/ui-data/v1/y"}) {
    auto answer = on_loop(0, through.fetch(get("http://machine.test" + path), 1024));
    ASSERT_TRUE(answer) << answer.error().describe();
    EXPECT_EQ(answer->body, "from the proxy");
  }
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].request_line, "GET http://machine.test/ui-data/v1/y HTTP/1.1");
  EXPECT_EQ(seen[1].header("host"), "machine.test");
  EXPECT_EQ(seen[1].header("proxy-authorization"), "Basic dXNlcjpwdw==");

  const auto& pki = t::test_pki();
  t::ScriptServer server(answering(t::answer(200, "secure")), t::server_tls(pki.good_cert_pem, pki.good_key_pem));
  auto secure = options();
  secure.tls = test_tls();
  net::Client cl(rt.executor(), secure);
  for (int i = 0; i < 3; ++i) {
    auto answer = on_loop(1, cl.fetch(get(server.url()), 1024));
    ASSERT_TRUE(answer) << answer.error().describe();
    EXPECT_EQ(answer->body, "secure");
  }
  EXPECT_EQ(server.accepted(), 1u);
}

// A target's origin is read once, and each call's path and query still are.
TEST_F(ClientOnLoopsTest, ATargetReadOnceStillChecksEachCallsPath) {
  t::ScriptServer server([](t::Peer& peer) -> asio::awaitable<void> {
    while (auto r = co_await peer.read_request()) {
      if (!co_await peer.write(t::answer(200, r->request_line))) co_return;
    }
  });
  const std::string port = std::to_string(server.port());
  auto cl = client();
  for (std::size_t loop = 0; loop < 2; ++loop) {
    SCOPED_TRACE(loop);
    struct Case {
      std::string url;
      std::string line;  // the request line sent; empty when refused
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/a?b=1", "GET /a?b=1 HTTP/1.1"},
        {"http://127.0.0.1:" + port + "?q", "GET /?q HTTP/1.1"},
        {"http://127.0.0.1:" + port + "/with space", ""},
        {"http://127.0.0.1:" + port + "/c#fragment", "GET /c HTTP/1.1"},
        {"http://127.0.0.1:" + port, "GET / HTTP/1.1"},
        // Another spelling of the same origin: the same route.
        {"HTTP://127.0.0.1:" + port + "/d", "GET /d HTTP/1.1"},
        {"http://127.0.0.1:" + port + "/\x01", ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.url);
      auto answer = on_loop(loop, cl.fetch(get(c.url), 1024));
      if (c.line.empty()) {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, ClientErrorKind::invalid_request);
      } else {
        ASSERT_TRUE(answer) << answer.error().describe();
        EXPECT_EQ(answer->body, c.line);
      }
    }
  }
  EXPECT_EQ(server.accepted(), 2u);
}

// A caller on a loop runs the exchange of a pooled connection itself, up to
// the head; a body still to come is read by a driver. Every framing reads
// the same as on a new connection, and the connection is kept or not alike.
TEST_F(ClientOnLoopsTest, AReusedConnectionReadsEachFramingAsANewOneDoes) {
  const std::string body = "the answer's body, long enough to come in a few chunks";
  const std::string big(1 << 20, 'b');
  const std::string text = long_text();
  struct Case {
    const char* name;
    std::string wire;
    const char* method;
    std::size_t max_piece;
    std::string body;
    bool kept;
  };
  const Case cases[] = {
      {"content length", t::answer(200, body), "GET", 0, body, true},
      {"larger than a piece", t::answer(200, body), "GET", 10, body, true},
      {"larger than a read", t::answer(200, big), "GET", 0, big, true},
      {"chunked", t::chunked_answer(200, body, 5), "GET", 0, body, true},
      {"gzip", t::chunked_answer(200, t::gzip(text), 3000, "Content-Encoding: gzip\r\n"), "GET", 1000, text, true},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", "GET", 0, "", true},
      {"head", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "HEAD", 0, "", true},
      {"interim first", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + t::answer(200, body), "GET", 0, body, true},
      {"connection close", t::answer(200, body, "Connection: close\r\n"), "GET", 0, body, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t::ScriptServer server(answering(c.wire));
    auto cl = client();
    auto request = get(server.url());
    request.method = c.method;
    request.max_piece = c.max_piece;
    // Read piece by piece: none larger than the request allows.
    auto call = [&]() -> asio::awaitable<net::ClientResult<std::string>> {
      auto response = co_await cl.send(request);
      if (!response) co_return std::unexpected(response.error());
      std::string all;
      for (;;) {
        auto piece = co_await response->body.next_piece();
        if (!piece) co_return std::unexpected(piece.error());
        if (!*piece) break;
        if (c.max_piece != 0) {
          EXPECT_LE((*piece)->size(), c.max_piece);
        }
        all += **piece;
      }
      co_return all;
    };
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      auto read = on_loop(0, call());
      ASSERT_TRUE(read) << read.error().describe();
      EXPECT_EQ(*read, c.body);
    }
    EXPECT_EQ(server.accepted(), c.kept ? 1u : 3u);
    EXPECT_EQ(cl.idle_connections(), c.kept ? 1u : 0u);
  }
}

// The caller's deadline and cancellation end an exchange it runs itself on a
// pooled connection as they end a driver's: the answer is given up and the
// connection closed; an answer in time leaves nothing waiting on the clock.
TEST_F(ClientOnLoopsTest, AReusedConnectionKeepsDeadlinesAndCancellation) {
  enum class Ends : std::uint8_t { deadline, cancelled, in_time };
  struct Case {
    const char* name;
    Ends ends;
    bool tls;
  };
  const Case cases[] = {
      {"deadline", Ends::deadline, false},
      {"deadline, TLS", Ends::deadline, true},
      {"cancelled", Ends::cancelled, false},
      {"cancelled, TLS", Ends::cancelled, true},
      {"in time", Ends::in_time, false},
      {"in time, TLS", Ends::in_time, true},
  };
  const auto& pki = t::test_pki();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto requests = std::make_shared<std::atomic<int>>(0);
    // The first request is answered; the second only when the case says so.
    t::ScriptServer server(
        [requests, answers = c.ends == Ends::in_time](t::Peer& peer) -> asio::awaitable<void> {
          while (co_await peer.read_request()) {
            if (++*requests > 1 && !answers) {
              co_await peer.wait_closed();
              co_return;
            }
            if (!co_await peer.write(t::answer(200, "ok"))) co_return;
          }
        },
        c.tls ? t::server_tls(pki.good_cert_pem, pki.good_key_pem) : nullptr);
    auto o = options();
    o.tls = test_tls();
    net::Client cl(rt.executor(), o);
    ASSERT_TRUE(on_loop(0, cl.fetch(get(server.url()), 1024)));
    ASSERT_EQ(cl.idle_connections(), 1u);

    auto request = get(server.url());
    request.deadline = clock->now() + 15s;
    asio::cancellation_signal signal;
    auto future = test_support::spawn_future(loops.executor(0), cl.fetch(request, 1024), signal.slot());
    if (c.ends == Ends::in_time) {
      auto answer = take(future);
      ASSERT_TRUE(answer) << answer.error().describe();
      EXPECT_EQ(answer->body, "ok");
      EXPECT_EQ(cl.idle_connections(), 1u);
      // The call's wait on the clock ended with it.
      EXPECT_TRUE(eventually([&] { return clock->sleepers_at(*request.deadline) == 0; }));
      EXPECT_EQ(server.accepted(), 1u);
      continue;
    }
    ASSERT_TRUE(eventually([&] { return requests->load() == 2; }));
    ASSERT_TRUE(clock->wait_for_sleeper_at(*request.deadline));
    if (c.ends == Ends::deadline) {
      clock->advance(14s);
      // A second short of it the call still waits for its deadline.
      EXPECT_TRUE(clock->wait_for_sleeper_at(*request.deadline));
      EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
      clock->advance(1s);
    } else {
      asio::post(loops.executor(0), [&] { signal.emit(asio::cancellation_type::terminal); });
    }
    auto answer = take(future);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, c.ends == Ends::deadline ? ClientErrorKind::timeout : ClientErrorKind::cancelled)
        << answer.error().describe();
    // The connection was closed: the server's script saw it end.
    EXPECT_TRUE(eventually([&] { return server.finished() == 1; }));
    EXPECT_EQ(cl.idle_connections(), 0u);
    EXPECT_TRUE(eventually([&] { return clock->sleepers_at(*request.deadline) == 0; }));
  }
}

// ---------------------------------------------------------------------------
// Proxies

TEST_F(ClientTest, HttpGoesThroughTheProxyInAbsoluteForm) {
  t::FakeProxy proxy;
  auto o = options();
  o.proxies = net::ProxySettings{};
  o.proxies->http = "http://user:pw@127.0.0.1:" + std::to_string(proxy.port());
  net::Client cl(rt.executor(), o);
  auto answer = fetch(cl, get("http://machine.test/ui-data/v1/x?k=1"));
  ASSERT_TRUE(answer) << answer.error().describe();
  EXPECT_EQ(answer->body, "from the proxy");
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request_line, "GET http://machine.test/ui-data/v1/x?k=1 HTTP/1.1");
  EXPECT_EQ(seen[0].header("host"), "machine.test");
  EXPECT_EQ(seen[0].header("proxy-authorization"), "Basic dXNlcjpwdw==");
}

TEST_F(ClientTest, HttpsTunnelsThroughTheProxyWithConnect) {
  const auto& pki = t::test_pki();
  t::ScriptServer origin(answering(t::answer(200, "through the tunnel")),
                         t::server_tls(pki.good_cert_pem, pki.good_key_pem));
  t::FakeProxy proxy(origin.port());
  auto o = options();
  o.tls = test_tls();
  o.proxies->all = proxy.address();
  net::Client cl(rt.executor(), o);
  const std::string url = "https://machine.test:" + std::to_string(origin.port()) + "/x?k=secret";
  for (int i = 0; i < 2; ++i) {
    auto answer = fetch(cl, get(url));
    ASSERT_TRUE(answer) << answer.error().describe();
    EXPECT_EQ(answer->body, "through the tunnel");
  }
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);  // the tunnel is kept alive with its connection
  EXPECT_EQ(seen[0].request_line, "CONNECT machine.test:" + std::to_string(origin.port()) + " HTTP/1.1");
  EXPECT_EQ(seen[0].head.find("secret"), std::string::npos);
  EXPECT_EQ(origin.server_names(), std::vector<std::string>{"machine.test"});
}

TEST_F(ClientTest, LoopbackHostsNeverGoThroughAProxy) {
  t::FakeProxy proxy;
  t::ScriptServer server(answering(t::answer(200, "direct")));
  auto o = options();
  o.proxies->http = proxy.address();
  o.proxies->https = proxy.address();
  o.proxies->all = proxy.address();
  net::Client cl(rt.executor(), o);
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto request = get("http://" + host + ":" + std::to_string(server.port()) + "/");
    request.headers.add("Authorization", "Bearer local-daemon-token", true);
    auto answer = fetch(cl, request);
    ASSERT_TRUE(answer) << answer.error().describe();
    EXPECT_EQ(answer->body, "direct");
  }
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(ClientTest, ARefusedTunnelIsAProxyFailure) {
  t::ScriptServer proxy([](t::Peer& peer) -> asio::awaitable<void> {
    if (co_await peer.read_request()) co_await peer.write(t::answer(407, "who are you"));
  });
  auto o = options();
  o.proxies->https = "http://127.0.0.1:" + std::to_string(proxy.port());
  net::Client cl(rt.executor(), o);
  auto answer = fetch(cl, get("https://machine.test/"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ClientErrorKind::proxy);
  EXPECT_NE(answer.error().what.find("407"), std::string::npos);
}

// ---------------------------------------------------------------------------
// TLS

TEST_F(ClientTest, TlsVerifiesTheServerAndItsName) {
  const auto& pki = t::test_pki();
  auto trusted = test_tls();
  auto system_only = net::TlsContext::make({});
  ASSERT_TRUE(system_only);
  struct Case {
    const char* name;
    const std::string* cert;
    const std::string* key;
    std::shared_ptr<net::TlsContext> client_tls;
    const char* host;
    bool ok;
    const char* server_name;  // what the server saw, when it got that far
  };
  const Case cases[] = {
      {"address", &pki.good_cert_pem, &pki.good_key_pem, trusted, "127.0.0.1", true, ""},
      {"name", &pki.good_cert_pem, &pki.good_key_pem, trusted, "localhost", true, "localhost"},
      {"name mismatch", &pki.other_cert_pem, &pki.other_key_pem, trusted, "127.0.0.1", false, nullptr},
      {"name mismatch by name", &pki.other_cert_pem, &pki.other_key_pem, trusted, "localhost", false, nullptr},
      {"unknown authority", &pki.stranger_cert_pem, &pki.stranger_key_pem, trusted, "127.0.0.1", false, nullptr},
      {"test authority not in the system store",
       &pki.good_cert_pem,
       &pki.good_key_pem,
       *system_only,
       "127.0.0.1",
       false,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t::ScriptServer server(answering(t::answer(200, "secure")), t::server_tls(*c.cert, *c.key));
    auto o = options();
    o.tls = c.client_tls;
    net::Client cl(rt.executor(), o);
    auto answer = fetch(cl, get("https://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/"));
    if (c.ok) {
      ASSERT_TRUE(answer) << answer.error().describe();
      EXPECT_EQ(answer->body, "secure");
      EXPECT_EQ(server.server_names(), std::vector<std::string>{c.server_name});
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, ClientErrorKind::tls) << answer.error().describe();
    }
  }
}

TEST_F(ClientTest, TlsConnectionsAreKeptAlive) {
  const auto& pki = t::test_pki();
  t::ScriptServer server(answering(t::answer(200, "secure")), t::server_tls(pki.good_cert_pem, pki.good_key_pem));
  auto o = options();
  o.tls = test_tls();
  net::Client cl(rt.executor(), o);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fetch(cl, get(server.url())));
  EXPECT_EQ(server.accepted(), 1u);
}

// ---------------------------------------------------------------------------
// Time limits, on the manual clock

TEST_F(ClientTest, AnAnswerThatNeverComesTimesOutAtTheDeadline) {
  t::ScriptServer server([](t::Peer& peer) -> asio::awaitable<void> {
    if (co_await peer.read_request()) co_await peer.wait_closed();
  });
  auto cl = client();
  auto request = get(server.url());
  request.deadline = clock->now() + 15s;
  auto future = spawn(cl.fetch(request, 1024));
  // Connected and waiting for the head, until the deadline on the clock.
  ASSERT_TRUE(eventually([&] { return server.accepted() == 1; }));
  ASSERT_TRUE(clock->wait_for_sleeper_at(*request.deadline));
  clock->advance(14s);
  // A second short of it the call still waits for its deadline.
  EXPECT_TRUE(clock->wait_for_sleeper_at(*request.deadline));
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  clock->advance(1s);
  auto answer = take(future);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ClientErrorKind::timeout);
  // The connection was closed: the server's script saw it end.
  EXPECT_TRUE(eventually([&] { return server.finished() == 1; }));
  EXPECT_EQ(cl.idle_connections(), 0u);
}

TEST_F(ClientTest, TheConnectLimitCoversTunnelAndTls) {
  // A server that accepts and never says anything: a TLS handshake or a
  // tunnel request to it never ends.
  t::ScriptServer silent([](t::Peer& peer) -> asio::awaitable<void> { co_await peer.wait_closed(); });
  struct Case {
    const char* name;
    std::string url;
    bool through_proxy;
  };
  const Case cases[] = {
      {"tls handshake", "https://127.0.0.1:" + std::to_string(silent.port()) + "/", false},
      {"proxy tunnel", "https://machine.test/", true},
  };
  std::size_t finished = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options();
    o.connect_limit = 15s;
    if (c.through_proxy) o.proxies->https = "http://127.0.0.1:" + std::to_string(silent.port());
    net::Client cl(rt.executor(), o);
    const auto limit = clock->now() + 15s;
    auto future = spawn(cl.fetch(get(c.url), 1024));
    ASSERT_TRUE(eventually([&] { return silent.accepted() == finished + 1; }));
    ASSERT_TRUE(clock->wait_for_sleeper_at(limit));
    clock->advance(14s);
    // A second short of the limit the call still waits for it.
    EXPECT_TRUE(clock->wait_for_sleeper_at(limit));
    EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
    clock->advance(1s);
    auto answer = take(future);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ClientErrorKind::timeout);
    EXPECT_NE(answer.error().what.find("connect limit"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return silent.finished() == finished + 1; }));
    ++finished;
  }
}

TEST_F(ClientTest, ABodyPieceDeadlineLeavesTheBodyReadable) {
  auto gate = std::make_shared<t::Gate>();
  t::ScriptServer server([gate](t::Peer& peer) -> asio::awaitable<void> {
    if (!co_await peer.read_request()) co_return;
    co_await peer.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nfirst");
    co_await gate->wait();
    co_await peer.write("-last");
    co_await peer.wait_closed();
  });
  auto cl = client();
  auto response = run(cl.send(get(server.url())));
  ASSERT_TRUE(response);
  auto first = run(response->body.next_piece());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "first");
  const auto deadline = clock->now() + 5s;
  auto waiting = spawn(response->body.next_piece(deadline));
  ASSERT_TRUE(clock->wait_for_sleeper_at(deadline));
  clock->advance(5s);
  auto late = take(waiting);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ClientErrorKind::timeout);
  EXPECT_FALSE(response->body.finished());
  gate->open();
  auto rest = run(response->body.next_piece());
  ASSERT_TRUE(rest && *rest);
  EXPECT_EQ(**rest, "-last");
  auto end = run(response->body.next_piece());
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

// A chunk's closing line feed stays buffered until the next chunk comes; the
// chunk's bytes must reach the caller without waiting for it, or an open
// stream of events stalls.
TEST_F(ClientTest, AChunkOfAnOpenStreamArrivesWithoutWaitingForTheNext) {
  auto head_read = std::make_shared<t::Gate>();
  auto finish = std::make_shared<t::Gate>();
  t::ScriptServer server([head_read, finish](t::Peer& peer) -> asio::awaitable<void> {
    if (!co_await peer.read_request()) co_return;
    co_await peer.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    co_await head_read->wait();
    for (int i = 0; i < 3; ++i) co_await peer.write("8\r\nframe-" + std::to_string(i) + "\n\r\n");
    co_await finish->wait();
    co_await peer.write("0\r\n\r\n");
    co_await peer.wait_closed();
  });
  auto cl = client();
  auto response = run(cl.send(get(server.url())));
  ASSERT_TRUE(response);
  head_read->open();
  std::string got;
  while (got.size() < 24) {
    auto piece = spawn(response->body.next_piece());
    // Nothing more comes until the test says so: a read that waits for it
    // would never finish.
    ASSERT_EQ(piece.wait_for(test_support::WAIT_LIMIT), std::future_status::ready) << "got so far: " << got;
    auto bytes = piece.get();
    ASSERT_TRUE(bytes && *bytes);
    got += **bytes;
  }
  EXPECT_EQ(got, "frame-0\nframe-1\nframe-2\n");
  finish->open();
  auto end = run(response->body.next_piece());
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

// Bytes read before a body broke reach the caller ahead of the failure, even
// when they were gathered with more still waiting on the socket (the bad
// chunk head here is followed by more bytes; a TLS server's closing alert
// waits alike after a body it cut short): the last events of a stream whose
// connection broke are not lost with it.
TEST_F(ClientTest, BytesReadBeforeABodyBrokeReachTheCallerAheadOfTheFailure) {
  const std::string whole(100, 'a');
  const std::string rest = "64\r\n" + whole + "\r\nzz\r\n" + std::string(1 << 20, 'z');
  const auto& pki = t::test_pki();
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    auto head_read = std::make_shared<t::Gate>();
    t::ScriptServer server(
        [&, head_read](t::Peer& peer) -> asio::awaitable<void> {
          if (!co_await peer.read_request()) co_return;
          co_await peer.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
          co_await head_read->wait();
          co_await peer.write(rest);
          co_await peer.wait_closed();
        },
        tls ? t::server_tls(pki.good_cert_pem, pki.good_key_pem) : nullptr);
    auto o = options();
    if (tls) o.tls = test_tls();
    net::Client cl(rt.executor(), o);
    auto response = run(cl.send(get(server.url())));
    ASSERT_TRUE(response) << response.error().describe();
    head_read->open();
    std::string got;
    net::ClientResult<std::optional<std::string>> piece{std::nullopt};
    for (;;) {
      piece = run(response->body.next_piece());
      if (!piece || !*piece) break;
      got += **piece;
    }
    EXPECT_EQ(got, whole);
    ASSERT_FALSE(piece);
    EXPECT_EQ(piece.error().kind, ClientErrorKind::protocol) << piece.error().describe();
  }
}

TEST_F(ClientTest, AResultReadyAtTheDeadlineWinsOverIt) {
  t::ScriptServer server([](t::Peer& peer) -> asio::awaitable<void> {
    if (!co_await peer.read_request()) co_return;
    co_await peer.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nready");
    co_await peer.wait_closed();
  });
  auto cl = client();
  auto response = run(cl.send(get(server.url())));
  ASSERT_TRUE(response);
  ASSERT_TRUE(eventually([&] { return response->body.ready(); }));
  // The deadline has come, and the piece is there: the piece wins.
  auto piece = run(response->body.next_piece(clock->now()));
  ASSERT_TRUE(piece && *piece);
  EXPECT_EQ(**piece, "ready");
  // Nothing more is there at the deadline: now it is a time-out.
  auto nothing = run(response->body.next_piece(clock->now()));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().kind, ClientErrorKind::timeout);
}

// ---------------------------------------------------------------------------
// Cancellation

TEST_F(ClientTest, CancellingTheCallerEndsTheExchangeAndClosesItsConnection) {
  auto requests = std::make_shared<std::atomic<int>>(0);
  t::ScriptServer server([requests](t::Peer& peer) -> asio::awaitable<void> {
    if (!co_await peer.read_request()) co_return;
    ++*requests;
    co_await peer.wait_closed();
  });
  t::ScriptServer silent([](t::Peer& peer) -> asio::awaitable<void> { co_await peer.wait_closed(); });
  struct Case {
    const char* name;
    std::string url;
    t::ScriptServer* server;
  };
  const Case cases[] = {
      {"waiting for the head", server.url(), &server},
      {"connecting", "https://127.0.0.1:" + std::to_string(silent.port()) + "/", &silent},
  };
  // The clock never moves here: both calls' connect limits fall at once.
  const auto connect_limit = clock->now() + 15s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cl = client();
    auto strand = asio::make_strand(rt.executor());
    asio::cancellation_signal signal;
    auto future = test_support::spawn_future(strand, cl.fetch(get(c.url), 1024), signal.slot());
    ASSERT_TRUE(eventually([&] { return c.server->accepted() == 1; }));
    if (c.server == &server) {
      // The request has reached the server: the call waits for the head.
      ASSERT_TRUE(eventually([&] { return requests->load() == 1; }));
    } else {
      // The handshake hangs: the call waits for its connect limit.
      ASSERT_TRUE(clock->wait_for_sleeper_at(connect_limit));
    }
    asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
    auto answer = take(future);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ClientErrorKind::cancelled);
    EXPECT_TRUE(eventually([&] { return c.server->finished() == 1; }));
    // The call's wait on the clock ended with it.
    EXPECT_EQ(clock->sleepers_at(connect_limit), 0u);
  }
}

// A stream reader wraps a body as its chunk source: a cancelled wait loses
// nothing, and the end or a failure is answered again to every later call.
TEST_F(ClientTest, ABodyServesAsAChunkSource) {
  auto gate = std::make_shared<t::Gate>();
  t::ScriptServer server([gate](t::Peer& peer) -> asio::awaitable<void> {
    if (!co_await peer.read_request()) co_return;
    co_await peer.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
    co_await gate->wait();
    co_await peer.write("4\r\nlast\r\n0\r\n\r\n");
    co_await peer.wait_closed();
  });
  auto cl = client();
  auto response = run(cl.send(get(server.url())));
  ASSERT_TRUE(response);
  auto first = run(response->body.next_piece());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "first");

  auto strand = asio::make_strand(rt.executor());
  asio::cancellation_signal signal;
  auto waiting = test_support::spawn_future(strand, response->body.next_piece(), signal.slot());
  // Queued on the strand behind the call's start, the cancellation comes
  // once the call waits for the next piece (none comes until the gate opens).
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  auto cancelled = take(waiting);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ClientErrorKind::cancelled);

  gate->open();
  auto last = run(response->body.next_piece());
  ASSERT_TRUE(last && *last);
  EXPECT_EQ(**last, "last");
  for (int i = 0; i < 2; ++i) {
    auto end = run(response->body.next_piece());
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->has_value());
  }

  t::ScriptServer breaking([](t::Peer& peer) -> asio::awaitable<void> {
    if (!co_await peer.read_request()) co_return;
    co_await peer.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
    peer.reset();
  });
  auto broken = run(cl.send(get(breaking.url())));
  ASSERT_TRUE(broken);
  std::optional<net::ClientError> failure;
  for (int i = 0; i < 4 && !failure; ++i) {
    auto piece = run(broken->body.next_piece());
    if (!piece) failure = piece.error();
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, ClientErrorKind::closed);
  auto again = run(broken->body.next_piece());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ClientErrorKind::closed);
  EXPECT_TRUE(broken->body.finished());
}

// The same through the pull bound to a signal of the reader's own (as a
// stream's idle watch ends a wait): an emission ends the wait with
// `cancelled` and loses nothing; the piece that comes after is the next
// pull's, and the end is answered to every later pull.
TEST_F(ClientTest, ABodyPulledThroughASignalLosesNothingWhenTheSignalEndsAWait) {
  auto gate = std::make_shared<t::Gate>();
  t::ScriptServer server([gate](t::Peer& peer) -> asio::awaitable<void> {
    if (!co_await peer.read_request()) co_return;
    co_await peer.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
    co_await gate->wait();
    co_await peer.write("4\r\nlast\r\n0\r\n\r\n");
    co_await peer.wait_closed();
  });
  auto cl = client();
  auto response = run(cl.send(get(server.url())));
  ASSERT_TRUE(response);
  auto strand = asio::make_strand(rt.executor());
  asio::cancellation_signal pull;
  // One pull on the strand, its answer awaited.
  const auto pull_once = [&] {
    auto f = test_support::spawn_future(strand, response->body.next_piece_with(pull.slot()));
    return take(f);
  };
  auto first = pull_once();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "first");

  auto waiting = test_support::spawn_future(strand, response->body.next_piece_with(pull.slot()));
  // Queued on the strand behind the pull's start: the emission comes once
  // it waits (nothing comes until the gate opens).
  asio::post(strand, [&] { pull.emit(asio::cancellation_type::terminal); });
  auto cancelled = take(waiting);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ClientErrorKind::cancelled);
  EXPECT_FALSE(response->body.finished());

  gate->open();
  auto last = pull_once();
  ASSERT_TRUE(last && *last);
  EXPECT_EQ(**last, "last");
  for (int i = 0; i < 2; ++i) {
    auto end = pull_once();
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->has_value());
  }
  EXPECT_TRUE(response->body.finished());
}

// ---------------------------------------------------------------------------
// What failures say

TEST_F(ClientTest, FailuresAndTheirLogLinesHoldNeitherUrlNorAuthorization) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
  auto logger = std::make_shared<spdlog::logger>("test", sink);
  logger->set_level(spdlog::level::debug);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(logger);

  const std::string key = "k=sekret-key-123";
  const std::string token = "tok-abcdef-456";
  t::ScriptServer silent([](t::Peer& peer) -> asio::awaitable<void> {
    if (co_await peer.read_request()) co_await peer.wait_closed();
  });
  t::ScriptServer broken(answering("this is not http\r\n\r\n"));
  t::ScriptServer big(answering(t::answer(200, std::string(5000, 'b'))));
  std::uint16_t closed_port = 0;
  {
    asio::io_context ctx;
    asio::ip::tcp::acceptor acceptor(ctx, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = acceptor.local_endpoint().port();
  }
  auto cl = client();
  auto request = [&](std::string base) {
    auto r = get(base + "secret-path/x?" + key);
    r.headers.add("Authorization", "Bearer " + token, true);
    return r;
  };
  std::vector<net::ClientError> errors;
  {
    auto r = request(silent.url());
    r.deadline = clock->now() + 1s;
    auto future = spawn(cl.fetch(r, 1024));
    ASSERT_TRUE(clock->wait_for_sleeper_at(*r.deadline));
    clock->advance(1s);
    errors.push_back(take(future).error());
  }
  errors.push_back(fetch(cl, request(broken.url())).error());
  errors.push_back(fetch(cl, request(big.url()), 100).error());
  errors.push_back(fetch(cl, request("http://127.0.0.1:" + std::to_string(closed_port) + "/")).error());
  {
    auto r = request(big.url());
    r.headers.add("X-Bad", "a\nb " + token);
    errors.push_back(fetch(cl, r).error());
  }
  errors.push_back(fetch(cl, request("gopher://h/")).error());

  spdlog::set_default_logger(previous);
  const std::vector<ClientErrorKind> kinds{ClientErrorKind::timeout,
                                           ClientErrorKind::protocol,
                                           ClientErrorKind::too_large,
                                           ClientErrorKind::connect,
                                           ClientErrorKind::invalid_request,
                                           ClientErrorKind::invalid_request};
  ASSERT_EQ(errors.size(), kinds.size());
  for (std::size_t i = 0; i < errors.size(); ++i) {
    SCOPED_TRACE(errors[i].describe());
    EXPECT_EQ(errors[i].kind, kinds[i]);
    for (const std::string& secret : {key, token, std::string("secret-path")}) {
      EXPECT_EQ(errors[i].describe().find(secret), std::string::npos);
    }
  }
  const auto lines = sink->last_formatted();
  EXPECT_GE(lines.size(), errors.size());
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_NE(line.find("[net::client] [debug] call failed"), std::string::npos);
    for (const std::string& secret : {key, token, std::string("secret-path"), std::string("Bearer")}) {
      EXPECT_EQ(line.find(secret), std::string::npos);
    }
  }
}

}  // namespace
