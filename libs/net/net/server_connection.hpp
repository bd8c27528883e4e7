#pragma once

// A connection of the server: one accepted socket's request loop (read a
// request, run the handler, write the answer, wait for the next), which owns
// the request's time limits, its size limits and its cancellation when the
// client leaves. Only the connection's own sources include this: the rest of
// the server reaches a connection through net/server_connections.hpp. Its
// parts: the list of open connections, the time limits, the phases and the
// stopping (server_connection.cpp); the watch for the client leaving
// (server_connection_watch.cpp); the request loop, its reads and the wait
// between requests (server_connection_loop.cpp); and the answer's writes
// that wait for the client (server_connection_write.cpp).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "net/server_answer.hpp"
#include "net/server_connections.hpp"

namespace net::server_detail {

namespace beast = boost::beast;
using error_code = boost::system::error_code;

inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// The read an idle kept connection waits with: a usual small request (a
// client's GET with a few headers) fits whole.
inline constexpr std::size_t IDLE_READ = 64;
static_assert(IDLE_READ <= UINT8_MAX, "a connection counts the idle read's bytes in one byte");

enum class Phase : std::uint8_t { waiting, reading_headers, handling, upgraded, closed };

class RequestParser;  // net/server_parser.hpp
// What one request holds from its first byte to its answer's end (see
// server_connection_loop.cpp).
struct Exchange;

struct Connection : std::enable_shared_from_this<Connection> {
  Connection(std::shared_ptr<Connections> s, Connections::Counts& c, tcp::socket sock)
      : server(std::move(s)), counts(c), socket(std::move(sock)), buffer(server->options.header_limit + 8192) {}
  // A connection whose loop ended before its run did, or whose run was let
  // go while it waited (an operation it awaited dropped its handler instead
  // of completing it), was never finished: it leaves the list and the counts
  // here, so that nothing reads it once it is gone and neither a stop nor a
  // count of open connections waits for it.
  ~Connection();

  std::shared_ptr<Connections> server;
  Connections::Counts& counts;  // its loop's block of the server's counts
  // Its neighbours in the server's list of open connections (under the
  // server's `mutex`).
  Connection* earlier = nullptr;
  Connection* later = nullptr;
  tcp::socket socket;
  beast::flat_buffer buffer;
  std::optional<PeerAddress> peer;
  // What the wait for the next request on a kept connection reads into (see
  // `run`): small, so that an idle connection holds no read buffer.
  std::array<char, IDLE_READ> idle_bytes;

  // The request being served.
  // The parser of the request being served. It lives in `serve_one`'s frame,
  // so that a connection waiting for its next request does not carry one;
  // null between requests.
  RequestParser* parser = nullptr;
  std::uint64_t sequence = 0;
  // Set and cleared on the connection's strand; the server's deadline sweep
  // reads it from its own. (Kept beside the other words: the flags below
  // then share their padding.)
  std::atomic<Clock::Instant> deadline{Clock::Instant::max()};
  bool sent_continue = false;
  bool body_failed = false;  // a body read failed: the rest of the stream cannot be trusted
  // The last read of the socket took everything the kernel held (a short
  // read, or none at all), and nothing has read it since: after the answer
  // the loop starts its idle read at once rather than trying a read that
  // would only say "nothing yet". Any other read clears it. A wrong guess
  // costs nothing: the idle read takes bytes already there.
  bool drained = false;
  // The room, in steps of `HEAD_ROOM_STEP`, this connection keeps in its
  // read buffer while it waits for its next request, for clients whose
  // heads run past the idle read (see `begin_idle`); 0 for the others.
  std::uint8_t head_room_steps = 0;
  // Bytes of the next request the idle read left in `idle_bytes` and no
  // parser has taken yet (see `end_idle`); the read buffer is empty then.
  std::uint8_t idle_held = 0;
  // The waits left before the read after the loop's turn is tried again, for
  // a client that sends its next request only once it has read the answer
  // (a browser; any client slower than the server): the read after the turn
  // found nothing at its last try, so until then the loop waits at once
  // (see `run`). 0: the read after the turn is tried at every wait.
  std::uint8_t waits_without_a_try = 0;

  Phase phase = Phase::closed;
  bool timed_out = false;
  bool draining = false;
  bool aborted = false;
  bool peer_gone = false;
  bool finished = false;
  // The request loop has begun (a cancellation must not reach a spawn
  // before its coroutine starts).
  bool run_started = false;
  // The request loop ended to wait for the next request without a
  // coroutine (see `park`): from its last step until the next request's
  // bytes start a new one.
  bool parked = false;
  // The parked wait reads at once, from the end of the loop's spawn, and
  // keeps the spawn's cancellation handler in the slot until the next loop
  // replaces it (see `run`).
  bool parked_at_once = false;
  // The request loop runs inside `spawn`: a handler that starts then and
  // waits returns there, where its watch starts (see `queue_watch`).
  bool in_spawn = false;
  bool watch_after_spawn = false;
  // The loop parks at once and no other connection of its block was served
  // since its last wait: it ends its spawn itself rather than by a post,
  // and the next loop, resumed from that wait, starts its handler's watch
  // without one (see `run` and `spawn`).
  bool ends_at_once = false;
  // The handler is running: a watch for the client leaving is armed only
  // while it is (see `run`).
  bool in_handler = false;
  // A whole request head has come on this connection, and an answer of the
  // handler said its client proved itself; read by the accept side when the
  // server is full (see `one_to_give_way`).
  std::atomic<bool> asked{false};
  std::atomic<bool> proven{false};
  // Chosen to close for a newer connection (under the server's `mutex`).
  bool giving_way = false;

  // Watching for the client leaving while its handler runs or its stream
  // is written.
  // The connection runs on a loop of one thread (`ServerOptions::loops`):
  // its handler's watch is then queued in its loop's block of counts, not
  // posted per request (see `queue_watch`).
  bool on_loop = false;
  bool watch_queued = false;
  Connection* watch_earlier = nullptr;  // its neighbours in the loop's watch queue
  Connection* watch_later = nullptr;
  bool watch_wanted = false;
  bool watching = false;
  bool streaming = false;
  std::uint64_t watch_generation = 0;

  asio::cancellation_signal cancel_run;  // cancels the request loop (and the handler in it)
  // Ends the waits of a stream answer's source that takes it
  // (`StreamWaitsEnd`), emitted just before `cancel_run`.
  asio::cancellation_signal stream_waits_end;

  // -- time limits --------------------------------------------------------

  void limit(ServerOptions::Duration d) { deadline.store(server->clock->now() + d, std::memory_order_relaxed); }
  void unlimit() { deadline.store(Clock::Instant::max(), std::memory_order_relaxed); }

  // On the connection's strand, when the sweep saw the deadline pass: the
  // deadline may have moved since.
  void check_deadline();

  void expire();

  // -- phases -------------------------------------------------------------

  std::atomic<std::size_t>* counter(Phase p);
  void set_phase(Phase p);

  // -- the client leaving -------------------------------------------------

  void start_watch();
  // A watch is worth its wait only while a handler runs or a stream is
  // written; a handler that answered at once has nothing to cancel.
  bool in_handler_or_stream() const { return in_handler || streaming; }
  void arm_watch(std::uint64_t generation);
  // The watch of a handler that has just started waits for the loop's next
  // turn: a handler that answers at once (most of them) never needs it,
  // and an idle wait queued on the socket would slow the next read. On a
  // loop of its own the connection joins its loop's queue, which one post
  // per turn empties however many handlers started in it (a turn of a busy
  // loop serves many connections); on a strand it posts its own start.
  void queue_watch();
  // Leaves the loop's watch queue (when the handler has answered, or its
  // request ends otherwise).
  void unqueue_watch();
  void stop_watch();
  void on_readable(std::uint64_t generation, error_code ec);
  void peer_left();

  // -- reading ------------------------------------------------------------

  // Starts the request loop on the connection's executor, with the
  // connection's cancellation slot; `resumed`: the next request's first
  // bytes are already held (see `park`).
  void spawn(bool resumed);
  // A kept connection whose next request has not arrived waits without a
  // coroutine: the request loop has ended (its frames, the spawn's and the
  // cancellation handler in the slot are freed, most of an idle
  // connection's memory), and a plain read into the idle room holds the
  // connection alone. Its bytes start a new request loop; its failure (the
  // client closing, the idle limit, a drain or an abort closing the
  // socket) finishes the connection. Called once the last loop's spawn
  // has wholly finished, so the new spawn has the slot to itself; or, for a
  // wait at once (`free_slot` false), from the spawn's end, leaving its
  // cancellation handler for the next spawn to replace.
  void park(bool free_slot);
  void end_park(error_code ec, std::size_t got);

  enum class Arrival : std::uint8_t { bytes, none, closed };

  // Moves the bytes that have arrived into the buffer without waiting (the
  // socket is non-blocking): `none` when nothing has, `closed` at the end.
  Arrival take_available();

  // A connection waiting for its next request holds no buffers: the read
  // buffer is freed (most of an idle keep-alive connection's memory) and
  // made again on the next one. (The answer's head is made with its answer.)
  // A connection whose heads run past the idle read (a browser's, with its
  // many headers) keeps room for its next head instead, sized to the last
  // one: it then waits with one read that takes the whole head, where the
  // small read would need a second read for the rest, and a wait for
  // readiness would cost a system call of its own (Asio re-arms the
  // descriptor's epoll entry for every readiness wait).
  void begin_idle();

  // Where the idle read reads: the room kept in the (empty) read buffer
  // (see `begin_idle`), or the small idle buffer when it keeps none. The
  // buffer is not touched while the read waits.
  bool reads_into_room() const { return buffer.capacity() != 0; }
  asio::mutable_buffer idle_room();

  // The idle read's end: the bytes it brought left where they are, in the
  // small idle buffer (`idle_held` says how many; the request's parser
  // takes them from there, see `parse_held`) or in the room kept in the
  // read buffer. An error is the client closing, the idle limit or a drain
  // closing the socket.
  Arrival end_idle(error_code ec, std::size_t got);

  // Whether this connection's was the one request its block served since
  // its last wait began; notes this wait as the block's last. Then nothing
  // else of the server waits for a turn of the loop, and a turn would only
  // delay the read that waits for the client.
  bool served_alone();

  // Kept out of `run`, so that its text is no part of every connection's
  // coroutine frame.
  [[gnu::noinline]] void ended_by(const std::exception& e);

  // -- stopping -----------------------------------------------------------

  void drain();
  void abort();

  void finish();

  // -- writing ------------------------------------------------------------

  // The rest of `buffers` after the first `written` bytes, written as the
  // client takes it, within the write limit.
  template <class Buffers>
  asio::awaitable<bool> send_rest(const Buffers& buffers, std::size_t written);

  template <class Buffers>
  asio::awaitable<bool> write_buffers(const Buffers& buffers);

  asio::awaitable<bool> write_text(std::string text);

  // The rest of a stream's piece after the first `written` bytes of what
  // went on the wire for it (its chunk framing too when `chunked`), written
  // as `send_rest` writes.
  asio::awaitable<bool> send_piece_rest(std::string_view piece, bool chunked, std::size_t written);

  // A short answer of the server's own, after which the connection closes.
  asio::awaitable<void> refuse(std::uint16_t status, std::string_view text);

  // -- the request loop ---------------------------------------------------

  asio::awaitable<void> run(bool resumed);
  asio::awaitable<bool> serve_one();
  // The steps of `serve_one` that do not wait. The parser of `exchange`
  // becomes the connection's, set to the limits.
  void begin_request(Exchange& exchange);
  // Keeps room for the next head by this one's size (see `begin_idle`);
  // `read_on`: it took a read of its own.
  void note_head_size(bool read_on, std::size_t head_bytes);
  // What the answer's framing needs to know of the request, read before
  // the handler takes it.
  struct Framing {
    bool keep_alive;
    bool head_request;
    int version;
  };
  // Readies the request for its handler (its body, its peer, the watch for
  // the client leaving, what its log line names) and its exchange for an
  // upgrade.
  Framing hand_to_handler(Exchange& exchange);
  // After the handler: the answer for one that threw, and its watch ended.
  void handler_ended(Exchange& exchange);
  // Whether the connection closes after this request's answer.
  bool closes_after(bool keep_alive) const;
  // The rest of a head that did not arrive whole, read within the header
  // time limit (set by the caller); `read_on`: it took a read of its own.
  asio::awaitable<error_code> read_head_rest(std::size_t& head_bytes, bool& read_on);
  // A WebSocket handshake answered 101: the connection goes to the session.
  asio::awaitable<void> hand_over(Exchange& exchange, Response& response);
  // The rest of an answer `send_answer` began: what the socket did not
  // take at once, then the stream, if any.
  asio::awaitable<bool> write_answer(std::string& head, AnswerBody& body, std::size_t head_written, bool& close);
  // A file body's rest from `offset`, written as the client takes it.
  asio::awaitable<bool> send_file_rest(const AnswerBody& body, std::size_t offset);
  asio::awaitable<bool> skip_body();
};

}  // namespace net::server_detail
