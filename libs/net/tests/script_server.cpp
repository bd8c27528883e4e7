/*
 * Runs a scripted HTTP or HTTPS server on loopback for client tests, and builds the certificates,
 * compressed bodies and raw responses such tests need. A ScriptServer accepts connections on its
 * own thread, does the TLS handshake if it was given a context, and hands each connection to the
 * script as a Peer. The script then drives the exchange through the Peer: read a request, write
 * bytes, tunnel, or drop the socket. Counters and logs are shared with the test thread under a
 * mutex, and a Gate lets a script wait until it is opened. FakeProxy is a ScriptServer whose
 * script answers plain requests itself and tunnels CONNECT to a fixed local port.
 */
#include "script_server.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "test_pki/test_pki.hpp"
#include "web_text/ascii.hpp"

namespace net_client_test {

namespace {

using boost::system::error_code;
// With this token an I/O failure comes back as an error_code in the result tuple instead of being
// thrown, so each call site can treat a lost connection as a normal outcome.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

// Returns the first field whose name matches without regard to case, or nullopt. Only leading
// spaces are cut from the value. A head with just a request line has no CRLF and so no fields.
std::optional<std::string> Received::header(std::string_view name) const {
  std::string_view rest(head);
  const auto first_end = rest.find("\r\n");
  if (first_end == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(first_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    // The last line has no CRLF after it because read_request cuts the head before the blank line,
    // so npos here means this is the final field.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!web_text::ascii_iequals(line.substr(0, colon), name)) continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return std::string(value);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Peer

Peer::Peer(tcp::socket socket, std::size_t index) : plain_(std::move(socket)), index_(index) {}
Peer::Peer(asio::ssl::stream<tcp::socket> stream, std::size_t index) : tls_(std::move(stream)), index_(index) {}

// Runs f on whichever stream the Peer holds. Both calls must return the same type, since the
// return type is deduced from both.
template <class F>
auto Peer::with_stream(F&& f) {
  if (tls_) return f(*tls_);
  return f(*plain_);
}

// Gives the next request on the connection, or nullopt once a read fails or the client closes.
// Bytes beyond the request stay in buffer_, so pipelined requests come out one per call.
asio::awaitable<std::optional<Received>> Peer::read_request() {
  for (;;) {
    const auto end = buffer_.find("\r\n\r\n");
    if (end != std::string::npos) {
      Received r;
      r.head = buffer_.substr(0, end);
      r.request_line = r.head.substr(0, r.head.find("\r\n"));
      std::size_t length = 0;
      // Without Content-Length the body is taken as empty. std::stoul throws on a value that is
      // not a number; unless the script catches that, serve does and closes the connection.
      if (auto cl = r.header("content-length")) length = std::stoul(*cl);
      // The 4 is the blank-line separator. With end at 23 and a length of 5, the request is
      // complete at 32 buffered bytes.
      while (buffer_.size() < end + 4 + length) {
        char chunk[16384];
        auto [ec, n] = co_await with_stream([&](auto& s) { return s.async_read_some(asio::buffer(chunk), tuple); });
        if (ec) co_return std::nullopt;
        buffer_.append(chunk, n);
      }
      r.body = buffer_.substr(end + 4, length);
      buffer_.erase(0, end + 4 + length);
      co_return r;
    }
    char chunk[16384];
    auto [ec, n] = co_await with_stream([&](auto& s) { return s.async_read_some(asio::buffer(chunk), tuple); });
    if (ec) co_return std::nullopt;
    buffer_.append(chunk, n);
  }
}

asio::awaitable<bool> Peer::write(std::string_view bytes) {
  auto [ec, n] = co_await with_stream([&](auto& s) { return asio::async_write(s, asio::buffer(bytes), tuple); });
  co_return !ec;
}

// Discards whatever the client still sends and returns when a read fails, which includes the
// client closing its side.
asio::awaitable<void> Peer::wait_closed() {
  for (;;) {
    char chunk[16384];
    auto [ec, n] = co_await with_stream([&](auto& s) { return s.async_read_some(asio::buffer(chunk), tuple); });
    if (ec) co_return;
  }
}

// Relays bytes both ways between this peer and a local port until either direction ends. If the
// connection to the port fails, it returns without sending the client anything.
asio::awaitable<void> Peer::tunnel_to(std::uint16_t port) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  tcp::socket upstream(executor);
  auto [ec] = co_await upstream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), tuple);
  if (ec) co_return;
  // read_request may have read past the CONNECT head, for example into the client's first TLS
  // bytes. These must go upstream before the pumps start or the tunnelled stream would lose its
  // beginning.
  if (!buffer_.empty()) {
    co_await asio::async_write(upstream, asio::buffer(buffer_), tuple);
    buffer_.clear();
  }
  auto pump = [](auto& from, auto& to) -> asio::awaitable<void> {
    char chunk[16384];
    for (;;) {
      auto [rec, n] = co_await from.async_read_some(asio::buffer(chunk), tuple);
      if (rec) co_return;
      auto [wec, m] = co_await asio::async_write(to, asio::buffer(chunk, n), tuple);
      if (wec) co_return;
    }
  };
  if (tls_) {
    // The || operator cancels the other pump as soon as one finishes, so a close on either side
    // ends the whole tunnel.
    co_await (pump(*tls_, upstream) || pump(upstream, *tls_));
  } else {
    co_await (pump(*plain_, upstream) || pump(upstream, *plain_));
  }
}

void Peer::reset() {
  error_code ec;
  auto& socket = tls_ ? tls_->next_layer() : *plain_;
  // A zero linger time makes close drop unsent data and send a TCP reset, so the client sees an
  // aborted connection rather than an orderly end.
  socket.set_option(asio::socket_base::linger(true, 0), ec);
  socket.close(ec);
}

// Ends the TCP connection without a TLS close_notify. Errors go into ec and are ignored, so serve
// can call this even after the script has already closed or reset the socket.
void Peer::close() {
  error_code ec;
  auto& socket = tls_ ? tls_->next_layer() : *plain_;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// ---------------------------------------------------------------------------
// ScriptServer

ScriptServer::ScriptServer(Script script, std::shared_ptr<asio::ssl::context> tls)
    : script_(std::move(script)), tls_(std::move(tls)), acceptor_(context_) {
  // Port 0 lets the system pick a free port, which is read back into port_ after binding, so
  // servers can run side by side.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  // Spawned before the thread starts, because run() returns at once when the context has no work.
  asio::co_spawn(context_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { context_.run(); });
}

// stop() makes run() return without waiting for scripts, so one still suspended is abandoned and
// not counted in finished_. The join must come before the members go away, since the thread uses
// them.
ScriptServer::~ScriptServer() {
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string ScriptServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::size_t ScriptServer::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::size_t ScriptServer::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

// Requests are not logged by read_request; a script has to pass them here, as FakeProxy does.
void ScriptServer::record(const Received& received) {
  std::lock_guard lock(mutex_);
  requests_.push_back(received);
}

std::vector<Received> ScriptServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> ScriptServer::server_names() const {
  std::lock_guard lock(mutex_);
  return server_names_;
}

asio::awaitable<void> ScriptServer::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(tuple);
    if (ec) co_return;
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      // Post-increment gives the first connection index 0. Connections are numbered in accept
      // order, before any handshake, so failed handshakes use up an index too.
      index = accepted_++;
    }
    asio::co_spawn(context_, serve(std::move(socket), index), asio::detached);
  }
}

// Carries one connection from handshake to close. Each path that runs to its end adds one to
// finished_, including a failed handshake, where the script never runs.
asio::awaitable<void> ScriptServer::serve(tcp::socket socket, std::size_t index) {
  std::optional<Peer> peer;
  if (tls_) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, tuple);
    if (!ec) {
      // The name is null when the client sent no SNI, as is usual for a URL with an IP address; an
      // empty string is logged so there is still one entry per completed handshake.
      const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
      std::lock_guard lock(mutex_);
      server_names_.emplace_back(name ? name : "");
    }
    if (ec) {
      std::lock_guard lock(mutex_);
      ++finished_;
      co_return;
    }
    peer.emplace(std::move(stream), index);
  } else {
    peer.emplace(std::move(socket), index);
  }
  try {
    co_await script_(*peer);
  } catch (const std::exception&) {
  }
  // Closing before the count goes up means a test that sees finished() rise knows the socket is
  // already closed.
  peer->close();
  std::lock_guard lock(mutex_);
  ++finished_;
}

// ---------------------------------------------------------------------------
// Gate

void Gate::open() {
  std::vector<std::shared_ptr<asio::steady_timer>> waiters;
  {
    std::lock_guard lock(mutex_);
    open_ = true;
    waiters.swap(waiters_);
  }
  // The cancel is posted to the timer's executor because timers are not safe to touch from two
  // threads. When one thread runs that executor, as in ScriptServer, the cancel also cannot slip
  // in between a waiter's registration and its async_wait.
  for (auto& timer : waiters) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

asio::awaitable<void> Gate::wait() {
  for (;;) {
    // The timer never expires by itself; it only serves as something open() can cancel. After
    // waking, the loop checks open_ again.
    auto timer =
        std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    {
      // Checking open_ and registering under one lock means open() either is seen here or finds
      // the timer in waiters_, so no wake-up is lost.
      std::lock_guard lock(mutex_);
      if (open_) co_return;
      waiters_.push_back(timer);
    }
    co_await timer->async_wait(tuple);
  }
}

// ---------------------------------------------------------------------------
// FakeProxy

FakeProxy::FakeProxy(std::uint16_t tunnel_port)
    : tunnel_port_(tunnel_port), server_([this](Peer& peer) -> asio::awaitable<void> {
        for (;;) {
          auto request = co_await peer.read_request();
          if (!request) co_return;
          // Recorded before answering, so a test that has the response will find the request in
          // the log.
          server_.record(*request);
          if (request->request_line.starts_with("CONNECT ")) {
            if (!co_await peer.write("HTTP/1.1 200 Connection established\r\n\r\n")) co_return;
            co_await peer.tunnel_to(tunnel_port_);
            co_return;
          }
          if (!co_await peer.write(answer(200, "from the proxy"))) co_return;
        }
      }) {}

// ---------------------------------------------------------------------------
// Certificates

namespace {

// The good certificate covers the loopback names. The other one has the same CA but a foreign
// name, so only the name check should fail; the stranger has matching names but a CA that is not
// exported, so only trust should fail.
TestPki make_pki() {
  TestPki pki;
  const test_pki::Authority ca("Tessaline test-only CA", 1);
  pki.ca_pem = ca.pem();
  const auto good = ca.issue("test-only loopback", "IP:127.0.0.1,IP:::1,DNS:localhost,DNS:machine.test", 2);
  pki.good_cert_pem = good.cert_pem;
  pki.good_key_pem = good.key_pem;
  const auto other = ca.issue("test-only other", "DNS:other.example", 3);
  pki.other_cert_pem = other.cert_pem;
  pki.other_key_pem = other.key_pem;
  const test_pki::Authority stranger_ca("Untrusted test-only CA", 4);
  const auto stranger = stranger_ca.issue("test-only stranger", "IP:127.0.0.1,DNS:localhost", 5);
  pki.stranger_cert_pem = stranger.cert_pem;
  pki.stranger_key_pem = stranger.key_pem;
  return pki;
}

}  // namespace

// Built once on first use and shared afterwards; initialisation of a local static is thread-safe.
const TestPki& test_pki() {
  static const TestPki pki = make_pki();
  return pki;
}

std::shared_ptr<asio::ssl::context> server_tls(const std::string& cert_pem_text, const std::string& key_pem_text) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  ctx->use_certificate_chain(asio::buffer(cert_pem_text));
  ctx->use_private_key(asio::buffer(key_pem_text), asio::ssl::context::pem);
  return ctx;
}

// ---------------------------------------------------------------------------
// Compression and answers

namespace {

// Compresses in one call. window_bits also selects the wrapper: 15 + 16 gives gzip, 15 gives zlib,
// and -15 gives raw deflate with no header or checksum.
std::string zlib_with(std::string_view data, int window_bits) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  // deflateBound is the worst-case size, so a single Z_FINISH call can complete; total_out then
  // trims the string to the real length.
  out.resize(deflateBound(&z, data.size()) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string gzip(std::string_view data) { return zlib_with(data, 15 + 16); }
std::string zlib_deflate(std::string_view data) { return zlib_with(data, 15); }
std::string raw_deflate(std::string_view data) { return zlib_with(data, -15); }

std::string brotli(std::string_view data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 64;
  std::string out(size, '\0');
  // size goes in as the buffer capacity and comes back as the compressed length, which the resize
  // below relies on.
  BrotliEncoderCompress(5,
                        BROTLI_DEFAULT_WINDOW,
                        BROTLI_MODE_GENERIC,
                        data.size(),
                        reinterpret_cast<const std::uint8_t*>(data.data()),
                        &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

std::string zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  out.resize(n);
  return out;
}

// Produces gzip data that expands to size zero bytes without holding them in memory. For 2,500,000
// it feeds 1,048,576 twice and then 402,848 with Z_FINISH. Size 0 still runs one pass and gives a
// valid empty gzip stream.
std::string gzip_zeros(std::size_t size) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  std::size_t left = size;
  do {
    const std::size_t n = std::min(left, zeros.size());
    left -= n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer may mean more output is pending, so deflate is called again until
    // it leaves room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof(buffer);
      deflate(&z, flush);
      out.append(buffer, sizeof(buffer) - z.avail_out);
    } while (z.avail_out == 0);
  } while (left > 0);
  deflateEnd(&z);
  return out;
}

// Content-Length counts the bytes of body as passed, so a compressed body gets its compressed
// size. Each line in headers must end with CRLF, because the blank line is added straight after
// it.
std::string answer(unsigned status, std::string_view body, std::string_view headers) {
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += headers;
  out += "\r\n";
  out += body;
  return out;
}

// Splits body into pieces of at most chunk bytes, which must be at least 1 for the loop to
// advance. "hello" with chunk 2 becomes pieces of 2, 2 and 1, then the zero-size end chunk.
std::string chunked_answer(unsigned status, std::string_view body, std::size_t chunk, std::string_view headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\nTransfer-Encoding: chunked\r\n";
  out += headers;
  out += "\r\n";
  while (!body.empty()) {
    const std::size_t n = std::min(chunk, body.size());
    char size[32];
    // Chunk sizes are hexadecimal on the wire, so 16 bytes are announced as 10.
    std::snprintf(size, sizeof(size), "%zx\r\n", n);
    out += size;
    out += body.substr(0, n);
    out += "\r\n";
    body.remove_prefix(n);
  }
  out += "0\r\n\r\n";
  return out;
}

}  // namespace net_client_test
