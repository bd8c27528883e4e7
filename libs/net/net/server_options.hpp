#pragma once

// What a server may be told: its size and time limits, how many connections
// it holds at once, whether it listens beyond loopback, its clock and the
// event loops its connections run on (see net/server.hpp).

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "net/request.hpp"

namespace runtime {
class Clock;
}

namespace net {

struct ServerOptions {
  using Duration = std::chrono::steady_clock::duration;

  // Request line and header fields together; past it: 431 and close.
  std::size_t header_limit = 16 * 1024;
  // The body limit each request starts with (`Body::limit`); layers may
  // change it per request.
  std::size_t body_limit = Body::DEFAULT_LIMIT;
  // An unread body rest up to this size is skipped after the answer so the
  // connection can serve the next request; a longer (or unknown) rest closes
  // the connection.
  std::size_t discard_limit = 64 * 1024;
  // Keep-alive: how long a connection may wait for its next request.
  Duration idle_limit = std::chrono::seconds(60);
  // From a request's first byte to the end of its headers; past it: 408 and close.
  Duration header_time_limit = std::chrono::seconds(10);
  // How long one body read may wait for bytes.
  Duration body_time_limit = std::chrono::seconds(30);
  // How long one write of an answer may wait for the client to take bytes.
  Duration write_time_limit = std::chrono::seconds(30);
  // How long `stop` lets answers in flight finish.
  Duration drain_limit = std::chrono::seconds(10);
  // The most connections open at once. A connection accepted beyond it
  // takes the place of the oldest one that has not sent a whole request
  // head yet (a flood of idle connections cannot shut real clients out);
  // then, where clients prove themselves, of the oldest whose client never
  // has; when there is none, the new one is closed.
  std::size_t connection_limit = 10'000;
  // The handler marks the answers of clients that proved themselves
  // (`Response::mark_client_proven`), and a client that never has is worth
  // no place a proven one needs: a flood of connections that each asked
  // once cannot shut a proven client out. Off, a connection that has asked
  // keeps its place.
  bool clients_prove_themselves = false;
  // Accept non-loopback addresses in `listen`. Off: the server is for this
  // machine only unless a host says otherwise.
  bool allow_non_loopback = false;
  // Where time comes from; the system clock when null.
  std::shared_ptr<runtime::Clock> clock;
  // Event loops of one thread each (runtime::Loops) that accepted
  // connections are handed to in turn: a connection then runs on its loop
  // alone, without a strand. Empty: each connection runs on a strand of the
  // server's executor. The loops must outlive the Server object; once it
  // is destroyed (or `abort` returned) nothing of the server reaches a loop
  // again, so the loops may end before the server's executor does.
  std::vector<asio::any_io_executor> loops;
};

}  // namespace net
