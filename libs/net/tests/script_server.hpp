#pragma once

// Test support for the HTTP client: a loopback server whose connections
// follow a script written with raw Asio sockets, so that it can send
// malformed, partial or broken answers, and record what the client sent. It
// runs on its own thread and io_context, apart from the client under test.
// Also: a fake HTTP proxy built on it, a gate to hold a script until the test
// lets it go on, and a test certificate authority made at run time.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace net_client_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A request as the server received it.
struct Received {
  std::string head;          // request line and headers, without the blank line
  std::string request_line;  // e.g. "GET /a HTTP/1.1"
  std::string body;

  // The first value of a header, compared without regard to letter case.
  std::optional<std::string> header(std::string_view name) const;
};

// One accepted connection, plain or TLS.
class Peer {
 public:
  Peer(tcp::socket socket, std::size_t index);
  Peer(asio::ssl::stream<tcp::socket> stream, std::size_t index);

  std::size_t index() const { return index_; }

  // Reads one request (head and a Content-Length body). Nothing when the
  // client closed the connection or sent something unreadable.
  asio::awaitable<std::optional<Received>> read_request();
  asio::awaitable<bool> write(std::string_view bytes);
  // Waits until the client closes the connection (or it breaks); anything
  // it sends meanwhile is discarded.
  asio::awaitable<void> wait_closed();
  // Relays bytes both ways between this connection (decrypted, for a TLS
  // peer) and 127.0.0.1:port until either side closes.
  asio::awaitable<void> tunnel_to(std::uint16_t port);

  // Sends a TCP reset instead of a clean close.
  void reset();
  void close();

 private:
  template <class F>
  auto with_stream(F&& f);

  std::optional<tcp::socket> plain_;
  std::optional<asio::ssl::stream<tcp::socket>> tls_;
  std::string buffer_;  // bytes read past the last request
  std::size_t index_;
};

class ScriptServer {
 public:
  using Script = std::function<asio::awaitable<void>(Peer&)>;

  // Plain TCP when `tls` is null; otherwise TLS with that server context.
  explicit ScriptServer(Script script, std::shared_ptr<asio::ssl::context> tls = nullptr);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:port" followed by `path` ("https" for a TLS server).
  std::string url(std::string_view path = "/") const;

  std::size_t accepted() const;
  // Connections whose script has finished (and which are closed).
  std::size_t finished() const;
  // Notes a request, for scripts that read requests themselves.
  void record(const Received& received);
  std::vector<Received> requests() const;
  // Server name indications that TLS clients sent (empty for none).
  std::vector<std::string> server_names() const;

  asio::io_context& context() { return context_; }

 private:
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket, std::size_t index);

  Script script_;
  std::shared_ptr<asio::ssl::context> tls_;
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::size_t accepted_ = 0;
  std::size_t finished_ = 0;
  std::vector<Received> requests_;
  std::vector<std::string> server_names_;
  std::thread thread_;
};

// Holds a script until the test opens it. Open from any thread; keep it in a
// shared_ptr that the script holds too.
class Gate {
 public:
  void open();
  asio::awaitable<void> wait();

 private:
  std::mutex mutex_;
  bool open_ = false;
  std::vector<std::shared_ptr<asio::steady_timer>> waiters_;
};

// An HTTP proxy on loopback that records the first line of every request.
// A CONNECT opens a tunnel to the loopback port `tunnel_port` whatever host
// it names; any other request is answered by the proxy itself with 200 and
// the body "from the proxy".
class FakeProxy {
 public:
  explicit FakeProxy(std::uint16_t tunnel_port = 0);
  std::uint16_t port() const { return server_.port(); }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::vector<Received> requests() const { return server_.requests(); }

 private:
  std::uint16_t tunnel_port_;
  ScriptServer server_;
};

// A certificate authority and two leaf certificates made with OpenSSL when
// first asked for, for tests only: `good` names 127.0.0.1, ::1, localhost and
// machine.test; `other` names only other.example.
struct TestPki {
  std::string ca_pem;
  std::string good_cert_pem;
  std::string good_key_pem;
  std::string other_cert_pem;
  std::string other_key_pem;
  // An authority nobody trusts, and a leaf it signed for 127.0.0.1.
  std::string stranger_cert_pem;
  std::string stranger_key_pem;
};
const TestPki& test_pki();

// A TLS server context presenting `cert` with `key`; it notes the server
// name each client asks for in `server`'s list when given.
std::shared_ptr<asio::ssl::context> server_tls(const std::string& cert_pem, const std::string& key_pem);

// Compression helpers for answers.
std::string gzip(std::string_view data);
std::string zlib_deflate(std::string_view data);
std::string raw_deflate(std::string_view data);
std::string brotli(std::string_view data);
std::string zstd(std::string_view data);
// A gzip stream of `size` zero bytes, made in pieces.
std::string gzip_zeros(std::size_t size);

// "HTTP/1.1 <status> ..." with the given extra headers and a Content-Length body.
std::string answer(unsigned status, std::string_view body, std::string_view headers = {});
// The same body sent in chunks of at most `chunk` bytes.
std::string chunked_answer(unsigned status, std::string_view body, std::size_t chunk, std::string_view headers = {});

}  // namespace net_client_test
