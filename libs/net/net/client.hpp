#pragma once

// The system's HTTP/1.1 client, over TCP and TLS. It knows nothing of what
// it carries: the machine client, the sign-in, platform and update clients
// build on it.
//
// - One `Client` is a cheap handle: copies share the connection pool and the
//   TLS context; building one makes no request.
// - Keep-alive connections are pooled by route (scheme, host, port, proxy);
//   a connection goes back to the pool only when its answer was read to the
//   end. Any number of coroutines on any threads may use one client.
// - A request that may be sent twice (GET, HEAD, OPTIONS, TRACE, PUT,
//   DELETE) takes a pooled connection as it is and, when the connection ends
//   before any of the answer came (or answers 408, as servers do that time
//   idle connections out), is sent once more on a new connection. Any other
//   request first asks the kernel whether the peer has closed the pooled
//   connection, and is never sent twice.
// - A call made on an event loop that one thread alone runs
//   (runtime::Loops) runs its connection on that loop, from that loop's own
//   pool, which takes no lock; other calls share one pool, with a strand for
//   each connection. A URL's origin (scheme, host, port) is read once per
//   pool, with its proxy; each call reads only its path and query. An
//   answer's body may still be read, or dropped, on any thread.
// - Proxies come from the environment unless given; hosts that name this
//   computer never go through one.
// - One connect limit covers name look-up, TCP, a proxy tunnel and TLS.
//   The caller's deadline (on the client's clock) covers the wait for the
//   answer's head (`send`) or the whole answer (`fetch`); a result that is
//   ready when the deadline comes wins over the deadline.
// - Redirects are never followed: a 3xx is an answer like any other.
// - Bodies are decoded (gzip, deflate, br, zstd) and handed out in pieces of
//   at most `ClientRequest::max_piece` bytes; size caps count decoded bytes.
// - Cancelling or dropping the caller's coroutine, or dropping an unfinished
//   `ClientBody`, ends the exchange and closes its connection.
// - Failures are `ClientError` values; their texts and the client's log lines
//   never hold a request's URL or a header value.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/client_types.hpp"
#include "net/proxy.hpp"

namespace runtime {
class Clock;
}

namespace net {

namespace asio = boost::asio;

class TlsContext;

namespace client_detail {
struct CallInfo;
struct ClientState;
struct Exchange;
}  // namespace client_detail

// The runtime clock's instant.
using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t DEFAULT_MAX_PIECE = 64 * 1024;

struct ClientRequest {
  std::string method = "GET";
  // An absolute http or https URL. It is never logged nor put in an error.
  std::string url;
  // Host, Content-Length, Transfer-Encoding, Connection and the proxy
  // headers are the client's own and refused here. Accept ("*/*") and
  // Accept-Encoding (the decoders this client has) are added when absent.
  ClientHeaders headers;
  // Sent with a Content-Length when not empty (and as 0 for POST, PUT and
  // PATCH).
  std::string body;
  // When the answer's head must have come (`send`), or its whole body
  // (`fetch`). Nothing means no limit beyond the connect limit.
  std::optional<Instant> deadline;
  // The largest piece the answer's body hands out at once. 0 means the
  // default.
  std::size_t max_piece = DEFAULT_MAX_PIECE;
};

// The body of an answer, read piece by piece after content decoding. One
// consumer at a time. Dropping a body whose end was not read closes its
// connection.
//
// A stream reader that wants a "next chunk" source wraps it in a few lines:
// `next_piece()` answers bytes, the end (nothing) or a failure; after the end
// or a failure every later call answers the same; a call cancelled while it
// waits loses nothing (pieces come over a channel fed by the connection's one
// reader) and answers `cancelled`, leaving the body as it was.
class ClientBody {
 public:
  ClientBody();
  ClientBody(ClientBody&&) noexcept;
  ClientBody& operator=(ClientBody&&) noexcept;
  ~ClientBody();

  // The next piece, or nothing once the body has ended. A deadline that
  // passes answers `timeout` and, like a cancelled wait, leaves the body
  // readable; every other failure is final.
  asio::awaitable<ClientResult<std::optional<std::string>>> next_piece(std::optional<Instant> deadline = {});
  // The same wait with no deadline, ended by an emission on `cancel` (which
  // answers `cancelled` and, like a cancelled wait, leaves the body as it
  // was) instead of by the caller's cancellation, which does not reach it.
  // The wait is one receive bound to `cancel`: no coroutine of its own.
  asio::awaitable<ClientResult<std::optional<std::string>>> next_piece_with(asio::cancellation_slot cancel);

  // Reads the rest of the body, refusing it with `too_large` when its
  // announced length is over `cap`, or else before a piece would take it
  // past `cap` decoded bytes. Any failure ends the exchange.
  asio::awaitable<ClientResult<std::string>> read_all(std::size_t cap, std::optional<Instant> deadline = {});

  // Whether `next_piece` would answer without waiting.
  bool ready();
  // The body's length when the answer announced it and carries no content
  // encoding, so the decoded length is known before reading.
  std::optional<std::uint64_t> announced_length() const;
  // Whether the end or a failure has been handed out.
  bool finished() const;
  // Gives the body up: the connection is closed unless its answer had been
  // read to the end already.
  void abandon();

 private:
  friend class Client;
  struct State;
  explicit ClientBody(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// An answer whose body is still to be read.
struct ClientResponse {
  unsigned status = 0;
  std::string reason;
  ClientHeaders headers;
  ClientBody body;
};

// An answer read whole.
struct ClientAnswer {
  unsigned status = 0;
  std::string reason;
  ClientHeaders headers;
  std::string body;
};

struct ClientOptions {
  // The clock deadlines are read on; the system clock when null.
  std::shared_ptr<runtime::Clock> clock;
  // Name look-up, TCP connection, proxy tunnel and TLS handshake together.
  std::chrono::steady_clock::duration connect_limit = std::chrono::seconds(15);
  // The proxy settings; the process environment when not given.
  std::optional<ProxySettings> proxies;
  // The TLS context; the process's shared one over the system store when
  // null.
  std::shared_ptr<TlsContext> tls;
  // Idle keep-alive connections kept per route and in all, and how long:
  // the limits of each pool (each event loop's, and the shared one).
  std::size_t idle_per_route = 32;
  std::size_t idle_total = 256;
  std::chrono::steady_clock::duration idle_limit = std::chrono::seconds(30);
  // The largest answer head (status line and headers) read.
  std::size_t max_head_bytes = 64 * 1024;
};

class Client {
 public:
  // Connections run on strands of `executor`, or on the event loop of the
  // call that opened them. Destroy every client and body before the
  // executor's io_context and the loops'.
  explicit Client(asio::any_io_executor executor, ClientOptions options = {});

  // Sends the request and waits for the answer's head; the body is read
  // through the returned `ClientResponse`.
  asio::awaitable<ClientResult<ClientResponse>> send(ClientRequest request) const;

  // Sends the request and reads the whole answer, at most `cap` decoded
  // bytes of body: an announced length over the cap is refused before any
  // of the body is read, and a body that grows past it is refused before
  // the piece that would pass it is kept. The request's deadline covers the
  // whole exchange.
  asio::awaitable<ClientResult<ClientAnswer>> fetch(ClientRequest request, std::size_t cap) const;

  asio::any_io_executor executor() const;
  const std::shared_ptr<runtime::Clock>& clock() const;
  // Idle pooled connections, and connections opened so far (both for tests
  // and measurements).
  std::size_t idle_connections() const;
  std::size_t connections_opened() const;

 private:
  static asio::awaitable<ClientResult<ClientResponse>> send_request(std::shared_ptr<client_detail::ClientState> state,
                                                                    ClientRequest request,
                                                                    client_detail::CallInfo& info);

  std::shared_ptr<client_detail::ClientState> state_;
};

}  // namespace net
