#pragma once

// The HTTP/1.1 server: listens on loopback addresses the caller gives, reads
// requests one at a time per connection (keep-alive and pipelining, answers
// in order), runs the handler, and writes the answer. The socket loop owns
// the time limits, the size limits and cancellation; the handler is a plain
// coroutine from request to answer.
//
// Limits (ServerOptions): the request line and headers together, the idle
// time between requests, the time from a request's first byte to the end of
// its headers, the time a body read or an answer write may go without
// progress. A client that closes its connection cancels its handler. An
// exception thrown by a handler is logged at ERROR and answered 500; the
// server keeps serving. `stop` drains: it stops accepting, closes idle
// connections, lets answers in flight finish within the drain limit, then
// closes what is left.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/layer.hpp"
#include "net/server_options.hpp"

namespace net {

namespace server_detail {
struct ServerState;
}

enum class ListenError : std::uint8_t {
  bad_address,      // not an IP address
  not_loopback,     // refused by `allow_non_loopback`
  bind_failed,      // in use, or not permitted
  already_started,  // listen after start
};
std::string_view describe(ListenError error);

// Counts for tests and health reports, read without locking.
struct ServerStats {
  std::size_t connections = 0;         // open now
  std::size_t waiting = 0;             // waiting for a request's first byte
  std::size_t reading_headers = 0;     // between a first byte and the end of the headers
  std::size_t handling = 0;            // running a handler or writing its answer
  std::uint64_t requests = 0;          // answered since start
  std::uint64_t handler_failures = 0;  // exceptions caught at the edge
  std::uint64_t cancelled = 0;         // handlers cancelled because their client left
};

class Server {
 public:
  Server(asio::any_io_executor executor, Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds `address` ("127.0.0.1", "::1") at `port` (0: the system picks)
  // and answers the bound port. May be called for several addresses before
  // `start`.
  std::expected<std::uint16_t, ListenError> listen(std::string_view address, std::uint16_t port = 0);
  // The first bound port (0 before a successful `listen`).
  std::uint16_t port() const;

  // Starts accepting on every bound address.
  void start();

  // Drains and stops (see above); returns once every connection is closed.
  // Safe to call once; later calls return at once.
  asio::awaitable<void> stop();
  // Closes every connection that was handed to a WebSocket session (they
  // never end on their own, so a drain would wait its whole limit for
  // them); other connections are left to drain.
  void end_upgraded();
  // Closes everything at once, without draining. The ports close a moment
  // later, on the server's strand.
  void abort();
  // As `abort`, and returns once the ports and the open connections are
  // closed: a connect is then refused, a new server can bind the ports, and
  // a pooled client connection already reads its end.
  asio::awaitable<void> abort_and_close();

  ServerStats stats() const;

 private:
  std::shared_ptr<server_detail::ServerState> state_;
};

}  // namespace net
