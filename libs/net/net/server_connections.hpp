#pragma once

// A server's connections: each one's socket loop (read a request, run the
// handler, write the answer, wait for the next) with its time limits, its
// size limits and its cancellation, and the list of those open, with the
// counts they keep, that the server's side reaches them through. The
// connection itself is known here by name only: the listener starts one,
// and the server's side drains, aborts and times them through the calls
// below, each on the connection's own executor (`executor_of`).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/layer.hpp"
#include "net/server_options.hpp"
#include "runtime/clock.hpp"

namespace net::server_detail {

using tcp = asio::ip::tcp;
using Clock = runtime::Clock;

struct Connection;

// What every connection of one server shares with it: the handler, the
// options, the clock, whether the server is stopping, the counts, and the
// list of open connections. The server's state is one; a connection holds
// it as long as it runs.
struct Connections {
  Connections(Handler h, ServerOptions o);
  virtual ~Connections() = default;
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  Handler handler;
  ServerOptions options;
  std::shared_ptr<Clock> clock;
  std::atomic<bool> stopping{false};

  // The open connections, linked through their own `earlier`/`later`
  // fields (a map's node and buckets per connection would be most of a
  // tenth of an idle connection's memory).
  std::mutex mutex;  // guards the list and every connection's links
  Connection* newest = nullptr;
  std::atomic<std::size_t> open{0};

  // The counts every request touches, one block per event loop on a cache
  // line of its own: a loop's connections count in their loop's block, so
  // two loops never write the same line per request. `stats` adds them up.
  // (Without loops every connection counts in the first block.)
  struct alignas(64) Counts {
    std::atomic<std::size_t> waiting{0};
    std::atomic<std::size_t> reading_headers{0};
    std::atomic<std::size_t> handling{0};
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> failures{0};
    std::atomic<std::uint64_t> cancelled{0};
    // The connection that last began a wait for its next request in this
    // block, and the block's requests then: a connection that finds itself
    // there again with one request more has been the only one served since
    // (see `Connection::served_alone`).
    std::atomic<const Connection*> last_to_wait{nullptr};
    std::atomic<std::uint64_t> requests_at_last_wait{0};
    // Touched only on the block's own loop (so never without loops): the
    // connections whose handler runs and whose watch for the client
    // leaving waits for the loop's next turn, and whether that turn is
    // posted.
    Connection* watch_queue = nullptr;
    bool watch_turn_posted = false;
  };
  std::unique_ptr<Counts[]> counts{new Counts[std::max<std::size_t>(options.loops.size(), 1)]};
  std::size_t count_blocks() const { return std::max<std::size_t>(options.loops.size(), 1); }
  template <class Field>
  std::uint64_t total(Field field) const {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count_blocks(); ++i) sum += (counts[i].*field).load(std::memory_order_relaxed);
    return sum;
  }

  void add(const std::shared_ptr<Connection>& c);
  void remove(Connection* c);
  // The connection a full server closes for a new one, marked as giving
  // way: the oldest open one that has sent no whole request head; else,
  // where clients prove themselves, the oldest whose client never has;
  // none when there is none (one already giving way is passed over).
  std::shared_ptr<Connection> one_to_give_way();
  std::vector<std::shared_ptr<Connection>> snapshot();

 protected:
  // The last open connection of a stopping server has left (on that
  // connection's executor).
  virtual void last_left() = 0;

 private:
  // Takes `c` out of the list, under `mutex`; false when it was not in it.
  bool unlist(Connection* c);
};

// Starts serving an accepted socket (made on the executor it is to run on:
// a loop of its own, or a strand) as a connection of `server` that counts
// in `counts`, its loop's block; `on_loop`: that executor is a loop of one
// thread. It is listed before it reads.
void open_connection(const std::shared_ptr<Connections>& server, Connections::Counts& counts, tcp::socket socket,
                     bool on_loop);

// Where the connection runs: everything below is called there.
asio::any_io_executor executor_of(const Connection& c);
// Stops after the answer in flight, if any: an idle connection closes now.
void drain_connection(Connection& c);
// Closes now, cancelling the handler that runs.
void abort_connection(Connection& c);
// Handed to a WebSocket session.
bool is_upgraded(const Connection& c);
// The connection's current time limit (the far future when none runs); read
// from any thread.
Clock::Instant deadline_of(const Connection& c);
// The deadline was seen passed: ends what waits, if it has not moved since.
void check_deadline(Connection& c);

}  // namespace net::server_detail
