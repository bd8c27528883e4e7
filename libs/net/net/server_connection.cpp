#include "net/server_connection.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <optional>
#include <utility>

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>

#include "log_text/log.hpp"
#include "net/server_answer.hpp"
#include "net/server_handler.hpp"
#include "net/server_log.hpp"
#include "net/server_parser.hpp"
#include "net/websocket.hpp"
#include "net/websocket_internal.hpp"

namespace net::server_detail {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// The first read of a request on a kept connection.
constexpr std::size_t FIRST_READ = 4096;
// Requests a connection serves in a row without waiting before it lets the
// rest of its loop run.
constexpr int SERVED_BEFORE_A_TURN = 16;
// The read an idle kept connection waits with: a usual small request (a
// client's GET with a few headers) fits whole.
constexpr std::size_t IDLE_READ = 64;
// Waits in which a connection whose client sent its next request only once
// it had read the answer skips the read after the loop's turn (see `run`),
// before it tries that read again.
constexpr std::uint8_t WAITS_WITHOUT_A_TRY = 16;
static_assert(IDLE_READ <= UINT8_MAX, "a connection counts the idle read's bytes in one byte");
// The steps in which a connection whose heads run past the idle read keeps
// room for its next head while it waits (see `begin_idle`), and the most it
// keeps: `FIRST_READ`.
constexpr std::size_t HEAD_ROOM_STEP = 256;

enum class Phase : std::uint8_t { waiting, reading_headers, handling, upgraded, closed };

struct Exchange;

}  // namespace

struct Connection : std::enable_shared_from_this<Connection> {
  Connection(std::shared_ptr<Connections> s, Connections::Counts& c, tcp::socket sock)
      : server(std::move(s)), counts(c), socket(std::move(sock)), buffer(server->options.header_limit + 8192) {}
  // A connection whose loop ended before its run did, or whose run was let
  // go while it waited (an operation it awaited dropped its handler instead
  // of completing it), was never finished: it leaves the list and the counts
  // here, so that nothing reads it once it is gone and neither a stop nor a
  // count of open connections waits for it.
  ~Connection() {
    if (finished) return;  // `finish` took it out already
    set_phase(Phase::closed);
    server->remove(this);
  }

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
  // The handler is running: a watch for the client leaving is armed only
  // while it is (see `run`).
  bool in_handler = false;
  // A whole request head has come on this connection; read by the accept
  // side when the server is full (see `oldest_unasked`).
  std::atomic<bool> asked{false};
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

  // -- time limits --------------------------------------------------------

  void limit(ServerOptions::Duration d) { deadline.store(server->clock->now() + d, std::memory_order_relaxed); }
  void unlimit() { deadline.store(Clock::Instant::max(), std::memory_order_relaxed); }

  // On the connection's strand, when the sweep saw the deadline pass: the
  // deadline may have moved since.
  void check_deadline() {
    if (finished || deadline.load(std::memory_order_relaxed) > server->clock->now()) return;
    expire();
  }

  void expire() {
    timed_out = true;
    unlimit();
    error_code ec;
    if (phase == Phase::waiting) {
      socket.close(ec);
    } else {
      // The waiting read or write fails; the loop answers what it can.
      socket.cancel(ec);
    }
  }

  // -- phases -------------------------------------------------------------

  std::atomic<std::size_t>* counter(Phase p) {
    switch (p) {
      case Phase::waiting: return &counts.waiting;
      case Phase::reading_headers: return &counts.reading_headers;
      case Phase::handling: return &counts.handling;
      default: return nullptr;
    }
  }
  void set_phase(Phase p) {
    if (p == phase) return;
    if (auto* c = counter(phase)) c->fetch_sub(1, std::memory_order_relaxed);
    if (auto* c = counter(p)) c->fetch_add(1, std::memory_order_relaxed);
    phase = p;
  }

  // -- the client leaving -------------------------------------------------

  void start_watch() {
    if (!watch_wanted || !in_handler_or_stream() || watching || phase != Phase::handling || !parser ||
        !parser->is_done() || peer_gone)
      return;
    watching = true;
    arm_watch(watch_generation);
  }
  // A watch is worth its wait only while a handler runs or a stream is
  // written; a handler that answered at once has nothing to cancel.
  bool in_handler_or_stream() const { return in_handler || streaming; }
  void arm_watch(std::uint64_t generation) {
    socket.async_wait(
        tcp::socket::wait_read,
        asio::bind_executor(socket.get_executor(), [self = shared_from_this(), generation](error_code ec) {
          self->on_readable(generation, ec);
        }));
  }
  // The watch of a handler that has just started waits for the loop's next
  // turn: a handler that answers at once (most of them) never needs it,
  // and an idle wait queued on the socket would slow the next read. On a
  // loop of its own the connection joins its loop's queue, which one post
  // per turn empties however many handlers started in it (a turn of a busy
  // loop serves many connections); on a strand it posts its own start.
  void queue_watch() {
    if (!on_loop) {
      asio::post(socket.get_executor(), [self = shared_from_this(), at = sequence] {
        if (self->sequence == at) self->start_watch();
      });
      return;
    }
    Connections::Counts& loop = counts;
    watch_queued = true;
    watch_earlier = nullptr;
    watch_later = loop.watch_queue;
    if (watch_later) watch_later->watch_earlier = this;
    loop.watch_queue = this;
    if (loop.watch_turn_posted) return;
    loop.watch_turn_posted = true;
    asio::post(socket.get_executor(), [state = server, &loop] {
      loop.watch_turn_posted = false;
      // Each leaves the queue before its watch starts; a connection is in
      // it only while its handler runs, which keeps it alive.
      while (Connection* c = loop.watch_queue) {
        c->unqueue_watch();
        c->start_watch();
      }
    });
  }
  // Leaves the loop's watch queue (when the handler has answered, or its
  // request ends otherwise).
  void unqueue_watch() {
    if (!watch_queued) return;
    watch_queued = false;
    if (watch_earlier) {
      watch_earlier->watch_later = watch_later;
    } else {
      counts.watch_queue = watch_later;
    }
    if (watch_later) watch_later->watch_earlier = watch_earlier;
    watch_earlier = watch_later = nullptr;
  }
  void stop_watch() {
    if (!watching) return;
    watching = false;
    // A wait still pending completes later and is ignored.
    ++watch_generation;
  }
  void on_readable(std::uint64_t generation, error_code ec) {
    if (!watching || generation != watch_generation) return;
    if (ec == asio::error::operation_aborted) {
      watching = false;
      return;
    }
    std::size_t available = 0;
    if (!ec) available = socket.available(ec);
    if (!ec && available == 0) {
      // Nothing to read: the client closed, or the readiness was stale.
      char probe;
      socket.receive(asio::buffer(&probe, 1), tcp::socket::message_peek, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        arm_watch(generation);
        return;
      }
      if (!ec) available = socket.available(ec);
      if (!ec && available == 0) ec = asio::error::eof;
    }
    if (ec) {
      watching = false;
      peer_left();
      return;
    }
    // The client sent more (a pipelined request): keep it for later, up to
    // one header's worth, and go on watching.
    const std::size_t room = buffer.max_size() - buffer.size();
    if (room == 0) {
      watching = false;
      return;
    }
    const std::size_t n = std::min(available, room);
    drained = false;
    const std::size_t got = socket.read_some(buffer.prepare(n), ec);
    buffer.commit(got);
    if (ec) {
      watching = false;
      peer_left();
      return;
    }
    arm_watch(generation);
  }
  void peer_left() {
    if (peer_gone) return;
    peer_gone = true;
    counts.cancelled.fetch_add(1, std::memory_order_relaxed);
    cancel_run.emit(asio::cancellation_type::terminal);
  }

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
  Arrival take_available() {
    std::array<char, FIRST_READ> chunk;
    error_code ec;
    const std::size_t got = socket.read_some(asio::buffer(chunk), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      drained = true;
      return Arrival::none;
    }
    if (ec || got == 0) return Arrival::closed;
    // A read that did not fill the chunk took all there was.
    drained = got < chunk.size();
    asio::buffer_copy(buffer.prepare(got), asio::buffer(chunk.data(), got));
    buffer.commit(got);
    return Arrival::bytes;
  }

  // A connection waiting for its next request holds no buffers: the read
  // buffer is freed (most of an idle keep-alive connection's memory) and
  // made again on the next one. (The answer's head is made with its answer.)
  // A connection whose heads run past the idle read (a browser's, with its
  // many headers) keeps room for its next head instead, sized to the last
  // one: it then waits with one read that takes the whole head, where the
  // small read would need a second read for the rest, and a wait for
  // readiness would cost a system call of its own (Asio re-arms the
  // descriptor's epoll entry for every readiness wait).
  void begin_idle() {
    const std::size_t room = head_room_steps * HEAD_ROOM_STEP;
    if (room == 0 || buffer.capacity() < room || buffer.capacity() > 2 * room) {
      buffer.shrink_to_fit();
      if (room != 0) buffer.reserve(room);
    }
    set_phase(Phase::waiting);
    const ServerOptions& options = server->options;
    limit(sequence == 0 ? std::min(options.idle_limit, options.header_time_limit) : options.idle_limit);
  }

  // Where the idle read reads: the room kept in the (empty) read buffer
  // (see `begin_idle`), or the small idle buffer when it keeps none. The
  // buffer is not touched while the read waits.
  bool reads_into_room() const { return buffer.capacity() != 0; }
  asio::mutable_buffer idle_room() {
    if (!reads_into_room()) return asio::buffer(idle_bytes);
    return buffer.prepare(buffer.capacity());
  }

  // The idle read's end: the bytes it brought left where they are, in the
  // small idle buffer (`idle_held` says how many; the request's parser
  // takes them from there, see `parse_held`) or in the room kept in the
  // read buffer. An error is the client closing, the idle limit or a drain
  // closing the socket.
  Arrival end_idle(error_code ec, std::size_t got) {
    if (ec || aborted || got == 0) return Arrival::closed;
    const bool in_room = reads_into_room();
    // A read that did not fill its room took all there was.
    drained = got < (in_room ? buffer.capacity() : idle_bytes.size());
    if (in_room) {
      buffer.commit(got);
    } else {
      idle_held = static_cast<std::uint8_t>(got);
    }
    return Arrival::bytes;
  }

  // Kept out of `run`, so that its text is no part of every connection's
  // coroutine frame.
  [[gnu::noinline]] void ended_by(const std::exception& e) {
    if (!peer_gone && !aborted) log_text::debug("net::server", fmt::format("connection ended: {}", e.what()));
  }

  // -- stopping -----------------------------------------------------------

  void drain() {
    draining = true;
    if (phase == Phase::waiting) {
      error_code ec;
      socket.close(ec);
    }
  }
  void abort() {
    aborted = true;
    error_code ec;
    socket.close(ec);
    // Only a run that is under way is cancelled. One that has not begun sees
    // `aborted` when it does; one that has finished is left alone. Asio's
    // spawn throws a cancellation that reaches it before the coroutine starts
    // or after it ends, outside any handler that could catch it.
    if (run_started && !finished && !parked) cancel_run.emit(asio::cancellation_type::terminal);
  }

  void finish() {
    if (finished) return;
    finished = true;
    set_phase(Phase::closed);
    stop_watch();
    error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
    server->remove(this);
  }

  // -- writing ------------------------------------------------------------

  // The rest of `buffers` after the first `written` bytes, written as the
  // client takes it, within the write limit.
  template <class Buffers>
  asio::awaitable<bool> send_rest(const Buffers& buffers, std::size_t written) {
    beast::buffers_suffix<Buffers> rest(buffers);
    rest.consume(written);
    limit(server->options.write_time_limit);
    auto [write_ec, n] = co_await asio::async_write(socket, rest, use_tuple);
    unlimit();
    co_return !write_ec;
  }

  template <class Buffers>
  asio::awaitable<bool> write_buffers(const Buffers& buffers) {
    std::size_t written = 0;
    switch (send_now(socket, buffers, written)) {
      case Sent::all: co_return true;
      case Sent::failed: co_return false;
      case Sent::partly: break;
    }
    co_return co_await send_rest(buffers, written);
  }

  asio::awaitable<bool> write_text(std::string text) { co_return co_await write_buffers(asio::buffer(text)); }

  // A short answer of the server's own, after which the connection closes.
  asio::awaitable<void> refuse(std::uint16_t status, std::string_view text) {
    std::string out = refusal(status, text, server->clock->wall_now());
    co_await write_text(std::move(out));
  }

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

Connections::Connections(Handler h, ServerOptions o) : handler(std::move(h)), options(std::move(o)) {
  if (!options.clock) options.clock = std::make_shared<runtime::SystemClock>();
  clock = options.clock;
}

void Connections::add(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mutex);
  c->earlier = newest;
  c->later = nullptr;
  if (newest) newest->later = c.get();
  newest = c.get();
  open.fetch_add(1, std::memory_order_relaxed);
}

bool Connections::unlist(Connection* c) {
  // Only the newest has no later one.
  if (c->later == nullptr && newest != c) return false;
  if (c->earlier) c->earlier->later = c->later;
  if (c->later) {
    c->later->earlier = c->earlier;
  } else {
    newest = c->earlier;
  }
  c->earlier = c->later = nullptr;
  return true;
}

void Connections::remove(Connection* c) {
  bool last = false;
  {
    std::lock_guard lock(mutex);
    if (unlist(c)) open.fetch_sub(1, std::memory_order_relaxed);
    last = newest == nullptr;
  }
  if (last && stopping.load()) last_left();
}

std::shared_ptr<Connection> Connections::oldest_unasked() {
  std::lock_guard lock(mutex);
  std::shared_ptr<Connection> found;
  Connection* oldest = nullptr;
  for (Connection* c = newest; c != nullptr; c = c->earlier) {
    if (!c->giving_way && !c->asked.load(std::memory_order_relaxed)) oldest = c;
  }
  if (oldest == nullptr) return nullptr;
  found = oldest->weak_from_this().lock();
  if (found) found->giving_way = true;
  return found;
}

std::vector<std::shared_ptr<Connection>> Connections::snapshot() {
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lock(mutex);
  out.reserve(open.load(std::memory_order_relaxed));
  // A connection whose last owner is letting go may still be listed (its
  // destructor unlists it): it is ending and left out.
  for (Connection* c = newest; c != nullptr; c = c->earlier) {
    if (auto kept = c->weak_from_this().lock()) out.push_back(std::move(kept));
  }
  return out;
}

namespace {

// The body as the handler reads it.
class ConnectionBody final : public BodySource {
 public:
  ConnectionBody(std::shared_ptr<Connection> connection, std::uint64_t sequence, std::optional<std::uint64_t> declared)
      : connection_(std::move(connection)), sequence_(sequence), declared_(declared) {}

  std::optional<std::uint64_t> declared_length() const override { return declared_; }

  asio::awaitable<std::expected<std::optional<std::string>, BodyError>> next(std::size_t) override {
    using Out = std::expected<std::optional<std::string>, BodyError>;
    Connection& c = *connection_;
    if (c.sequence != sequence_ || c.phase != Phase::handling || !c.parser) co_return std::unexpected(BodyError::gone);
    if (c.parser->is_done()) co_return Out(std::optional<std::string>());
    if (c.parser->expects_continue() && !c.sent_continue) {
      // The client waits for leave to send its body.
      c.sent_continue = true;
      if (!co_await c.write_text("HTTP/1.1 100 Continue\r\n\r\n")) co_return std::unexpected(BodyError::incomplete);
    }
    c.parser->body_piece().clear();
    while (c.parser->body_piece().empty() && !c.parser->is_done()) {
      c.limit(c.server->options.body_time_limit);
      c.drained = false;
      auto [ec, n] = co_await http::async_read_some(c.socket, c.buffer, *c.parser, use_tuple);
      c.unlimit();
      if (ec) {
        c.body_failed = true;
        if (c.timed_out) co_return std::unexpected(BodyError::timed_out);
        if (ec == asio::error::operation_aborted || c.peer_gone || c.aborted)
          co_return std::unexpected(BodyError::cancelled);
        if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
            ec == asio::error::connection_reset) {
          co_return std::unexpected(BodyError::incomplete);
        }
        co_return std::unexpected(BodyError::malformed);
      }
    }
    if (c.parser->is_done()) c.start_watch();
    std::string& piece = c.parser->body_piece();
    if (piece.empty()) co_return Out(std::optional<std::string>());
    co_return Out(std::optional<std::string>(std::move(piece)));
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::uint64_t sequence_;
  std::optional<std::uint64_t> declared_;
};

}  // namespace

asio::awaitable<bool> Connection::send_file_rest(const AnswerBody& body, std::size_t offset) {
  // Each wait for room is one write's wait without progress, within the
  // write limit; the client leaving fails the next send.
  for (;;) {
    limit(server->options.write_time_limit);
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple);
    unlimit();
    if (ec || timed_out || aborted) co_return false;
    switch (send_file_now(socket, body, offset)) {
      case Sent::all: co_return true;
      case Sent::failed: co_return false;
      case Sent::partly: break;
    }
  }
}

asio::awaitable<bool> Connection::write_answer(std::string& head, AnswerBody& body, std::size_t head_written,
                                               bool& close) {
  if (body.file >= 0) {
    if (head_written < head.size()) {
      if (!co_await send_rest(asio::buffer(head), head_written)) co_return false;
      head_written = head.size();
      std::size_t file_sent = 0;
      switch (send_file_now(socket, body, file_sent)) {
        case Sent::all: co_return true;
        case Sent::failed: co_return false;
        case Sent::partly: co_return co_await send_file_rest(body, file_sent);
      }
    }
    co_return co_await send_file_rest(body, head_written - head.size());
  }
  if (head_written < head.size() + body.bytes.size()) {
    const std::array<asio::const_buffer, 2> owned{asio::buffer(head),
                                                  asio::buffer(body.bytes.data(), body.bytes.size())};
    if (!co_await send_rest(owned, head_written)) co_return false;
  }
  std::unique_ptr<StreamSource> stream = std::move(body.stream);
  const bool chunked = body.chunked;
  if (!stream) co_return true;

  // The stream: one piece taken, written, then the next, so the client's
  // pace is the producer's. A producer that waits for its next piece is
  // cancelled when the client leaves.
  watch_wanted = true;
  streaming = true;
  start_watch();
  for (;;) {
    std::optional<std::string> piece;
    try {
      piece = co_await stream->next_piece();
    } catch (const std::exception& e) {
      if (!peer_gone && !aborted) log_text::error("net::server", fmt::format("stream answer failed: {}", e.what()));
      close = true;
      co_return false;
    }
    if (peer_gone || aborted) co_return false;
    if (!piece) break;
    if (piece->empty()) continue;
    // Each piece is written here when the socket takes it (a live stream's
    // usual case), without a coroutine frame per piece.
    std::size_t written = 0;
    Sent sent = Sent::all;
    if (chunked) {
      // The chunk-size line, made on the stack (`to_chars`: a run-time
      // format string costs more than the rest of the piece's own work).
      std::array<char, 24> size_line;
      char* const end = std::to_chars(size_line.data(), size_line.data() + 16, piece->size(), 16).ptr;
      end[0] = '\r';
      end[1] = '\n';
      const auto made = static_cast<std::size_t>(end + 2 - size_line.data());
      std::array<asio::const_buffer, 3> parts{
          asio::buffer(size_line.data(), made), asio::buffer(*piece), asio::buffer("\r\n", 2)};
      sent = send_now(socket, parts, written);
      if (sent == Sent::partly && !co_await send_rest(parts, written)) co_return false;
    } else {
      sent = send_now(socket, asio::buffer(*piece), written);
      if (sent == Sent::partly && !co_await send_rest(asio::buffer(*piece), written)) co_return false;
    }
    if (sent == Sent::failed) co_return false;
  }
  stream.reset();
  if (chunked && !co_await write_buffers(asio::buffer("0\r\n\r\n", 5))) co_return false;
  co_return true;
}

// Reads and drops the rest of an unread body so the next request can be
// read; false when the connection must close instead.
asio::awaitable<bool> Connection::skip_body() {
  while (!parser->is_done()) {
    parser->body_piece().clear();
    limit(server->options.body_time_limit);
    drained = false;
    auto [ec, n] = co_await http::async_read_some(socket, buffer, *parser, use_tuple);
    unlimit();
    if (ec) co_return false;
  }
  parser->body_piece().clear();
  co_return true;
}

namespace {

// What one request holds from its first byte to its answer's end: the
// request, its parser, the answer and what the log line of a failing
// handler names. Kept out of `serve_one`'s coroutine frame, which would
// otherwise be past the size Asio recycles (about 1 KB) and taken from the
// heap, aligned, for every request; its rooms are recycled per thread (see
// `operator new`).
struct Exchange {
  Exchange() : parser(request) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The rooms of the last exchanges that ended on this thread: a loop
  // serving requests one after another takes the same room each time.
  // (With strands an exchange may end on another thread than it began: its
  // room joins that thread's list.)
  static void* operator new(std::size_t size) {
    if (rooms_closed) return ::operator new(size);
    Rooms& rooms = thread_rooms();
    if (rooms.count > 0) return rooms.kept[--rooms.count];
    return ::operator new(size);
  }
  static void operator delete(void* room, std::size_t size) {
    if (!rooms_closed) {
      Rooms& rooms = thread_rooms();
      if (rooms.count < rooms.kept.size()) {
        rooms.kept[rooms.count++] = room;
        return;
      }
    }
    ::operator delete(room, size);
  }

  Request request;
  RequestParser parser;
  Response response;
  // Kept before the handler takes the request, for its log line if it throws.
  std::optional<RequestName> name;
  std::optional<RequestTrace> trace;
  std::optional<std::string> failure;
  // A WebSocket handshake's headers and target, kept for the upgrade.
  std::optional<Headers> upgrade_headers;
  std::string upgrade_target;
  // The answer's body and what of its head the socket did not take at once.
  AnswerBody answer;
  std::string unsent_head;

 private:
  struct Rooms {
    std::array<void*, 16> kept{};
    std::size_t count = 0;
    ~Rooms() {
      rooms_closed = true;
      while (count > 0) ::operator delete(kept[--count], sizeof(Exchange));
    }
  };
  static Rooms& thread_rooms() {
    thread_local Rooms rooms;
    return rooms;
  }
  // Set as the thread's rooms go: an exchange that ends later on this
  // thread (a frame destroyed with its event loop) is freed, not kept. A
  // flag of its own, with no destructor, so that it may be read after the
  // rooms were destroyed, which they may not.
  static inline thread_local bool rooms_closed = false;
};

}  // namespace

asio::awaitable<error_code> Connection::read_head_rest(std::size_t& head_bytes, bool& read_on) {
  error_code ec;
  if (buffer.size() > 0) {
    // The head goes on past what has arrived (a longer request than the
    // idle read takes, a browser's with its many headers): one plain read
    // of the rest, which Asio tries at once. It also tells Asio the socket
    // is empty, so that the next idle read waits without a read that would
    // find nothing.
    drained = false;
    auto [read_ec, got] = co_await socket.async_read_some(buffer.prepare(FIRST_READ), asio::as_tuple(asio::deferred));
    if (!read_ec) {
      buffer.commit(got);
      drained = got < FIRST_READ;
      parse_buffered(*parser, buffer, ec, head_bytes);
    } else if (timed_out) {
      ec = read_ec;
    }
    // Any other failure is met again, and told apart, by the read below.
  }
  if (!ec && !parser->is_header_done()) {
    drained = false;
    read_on = true;
    auto [read_ec, n] = co_await http::async_read_header(socket, buffer, *parser, use_tuple);
    ec = read_ec;
  }
  co_return ec;
}

asio::awaitable<void> Connection::hand_over(Exchange& exchange, Response& response) {
  stop_watch();
  if (buffer.size() != 0 || !parser->is_done()) {
    // Bytes sent before the handshake answer cannot be frames.
    co_await refuse(400, "Data arrived before the WebSocket handshake finished.\n");
    co_return;
  }
  set_phase(Phase::upgraded);
  auto upgrade = response.upgrade();
  co_await detail::run_websocket(
      socket, exchange.upgrade_target, *exchange.upgrade_headers, *upgrade, shared_from_this());
}

void Connection::begin_request(Exchange& exchange) {
  parser = &exchange.parser;
  const ServerOptions& options = server->options;
  parser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options.header_limit, UINT32_MAX)));
  parser->body_limit(boost::none);
}

void Connection::note_head_size(bool read_on, std::size_t head_bytes) {
  // Room for the next head when this one ran past the idle read (see
  // `begin_idle`).
  const std::size_t room = read_on ? FIRST_READ : std::min(head_bytes, FIRST_READ);
  head_room_steps =
      read_on || head_bytes > IDLE_READ ? static_cast<std::uint8_t>((room + HEAD_ROOM_STEP - 1) / HEAD_ROOM_STEP) : 0;
}

Connection::Framing Connection::hand_to_handler(Exchange& exchange) {
  Request& request = exchange.request;
  const Framing framing{parser->keep_alive(), request.method() == Method::head, request.version()};
  if (parser->upgrade()) {
    exchange.upgrade_headers = request.headers();
    exchange.upgrade_target = request.target();
  }

  // A request that came without a body gets the empty body, which reads
  // as its end at once, as the connection's would.
  if (!parser->is_done()) {
    std::optional<std::uint64_t> declared;
    if (auto length = parser->content_length()) declared = *length;
    request.set_body(Body(std::make_unique<ConnectionBody>(shared_from_this(), sequence, declared)));
  }
  request.body().set_limit(server->options.body_limit);
  request.set_peer(peer);

  set_phase(Phase::handling);
  // Watch for the client leaving once the handler has had a first turn
  // (see `queue_watch`).
  watch_wanted = true;
  in_handler = true;
  queue_watch();
  // What the log line of a handler that throws names is kept before the
  // handler takes the request.
  exchange.name.emplace(request);
  exchange.trace.emplace(request.extensions().insert(RequestTrace::for_next_request()));
  return framing;
}

void Connection::handler_ended(Exchange& exchange) {
  if (exchange.failure) {
    const bool cancelled = peer_gone || aborted;
    if (!cancelled) counts.failures.fetch_add(1, std::memory_order_relaxed);
    exchange.response = handler_failed(*exchange.name, *exchange.trace, *exchange.failure, cancelled);
  }
  unqueue_watch();
  in_handler = false;
  watch_wanted = false;
}

bool Connection::closes_after(bool keep_alive) const {
  bool close = !keep_alive || draining || server->stopping.load() || body_failed || timed_out;
  if (!parser->is_done()) {
    const auto rest = parser->content_length_remaining();
    if (parser->expects_continue() && !sent_continue) close = true;
    if (!rest || *rest > server->options.discard_limit) close = true;
  }
  return close;
}

// One request: its head read, its handler run, its answer written. A
// coroutine of its own, so that a connection waiting for its next request
// keeps only the small frame of `run`, not this one's request and answer.
// What the request holds lives in its `Exchange`, and the rarer steps (a
// head that did not arrive whole, a refusal, an upgrade) in calls of their
// own, so that this frame stays within what Asio recycles (the steps that
// do not wait are calls of their own too). False when the connection must
// close.
asio::awaitable<bool> Connection::serve_one() {
  // The connection lives as long as its request loop (see `spawn`): this
  // frame holds no owner of its own.
  set_phase(Phase::reading_headers);
  ++sequence;
  sent_continue = false;
  body_failed = false;
  timed_out = false;
  const std::unique_ptr<Exchange> exchange(new Exchange);
  Request& request = exchange->request;
  // However this request ends (returned, thrown or destroyed), the
  // connection stops pointing at its parser with it (before the exchange
  // that holds the parser goes).
  struct ForgetParser {
    Connection& c;
    ~ForgetParser() {
      c.parser = nullptr;
      c.unqueue_watch();
    }
  } forget_parser{*this};
  begin_request(*exchange);
  {
    // Most requests arrive whole: parse what is buffered before reading.
    error_code ec;
    std::size_t head_bytes = 0;
    if (idle_held != 0) {
      parse_held(*parser, std::string_view(idle_bytes.data(), std::exchange(idle_held, 0)), buffer, ec, head_bytes);
    } else {
      parse_buffered(*parser, buffer, ec, head_bytes);
    }
    bool read_on = false;
    if (!ec && !parser->is_header_done()) {
      // The header time limit runs only while the head is waited for: a
      // head that arrived whole (most of them) costs no reading of the
      // clock.
      limit(server->options.header_time_limit);
      ec = co_await read_head_rest(head_bytes, read_on);
    }
    unlimit();
    if (!ec) note_head_size(read_on, head_bytes);
    const HeadVerdict verdict = judge_head(ec, timed_out, request, *parser);
    if (verdict.ends) {
      if (verdict.status != 0) co_await refuse(verdict.status, verdict.text);
      co_return false;
    }
    asked.store(true, std::memory_order_relaxed);
  }

  // The handler runs in this coroutine: a frame of its own per request
  // would cost an allocation and two moves of the request.
  const Framing framing = hand_to_handler(*exchange);
  Response& response = exchange->response;
  try {
    response = co_await server->handler(std::move(request));
  } catch (const std::exception& e) {
    exchange->failure = e.what();
  } catch (...) {
    exchange->failure = "unknown exception";
  }
  handler_ended(*exchange);
  if (peer_gone || aborted) co_return false;

  if (response.is_upgrade() && exchange->upgrade_headers && response.status() == 101) {
    co_await hand_over(*exchange, response);
    co_return false;
  }
  if (response.is_upgrade()) response = Response::text(500, "Internal Server Error\n");

  // Whether the connection can serve another request after this one.
  bool close = closes_after(framing.keep_alive);
  bool written = true;
  {
    AnswerBody& answer = exchange->answer;
    std::size_t sent_bytes = 0;
    const Sent sent = send_answer(socket,
                                  server->clock->wall_now(),
                                  response,
                                  framing.head_request,
                                  framing.version,
                                  close,
                                  answer,
                                  exchange->unsent_head,
                                  sent_bytes);
    switch (sent) {
      case Sent::failed: written = false; break;
      case Sent::all:
        if (!answer.stream) break;
        [[fallthrough]];
      case Sent::partly: written = co_await write_answer(exchange->unsent_head, answer, sent_bytes, close); break;
    }
  }
  watch_wanted = false;
  streaming = false;
  stop_watch();
  counts.requests.fetch_add(1, std::memory_order_relaxed);
  if (!written || close || peer_gone || aborted) co_return false;
  if (!parser->is_done() && !co_await skip_body()) co_return false;
  co_return true;
}

asio::awaitable<void> Connection::run(bool resumed) {
  // The spawn's completion handler keeps the connection alive until the
  // coroutine has wholly finished (see `spawn`): the frame, which an
  // idle connection keeps, holds no owner of its own.
  run_started = true;
  parked = false;
  try {
    // Requests served one after another without waiting (pipelined, or
    // arriving as fast as they are answered, now that most answers are
    // written without a wait): every so many, the loop's other work gets a
    // turn, so one busy client cannot hold its thread.
    int served_at_once = 0;
    for (;;) {
      if (draining || aborted) break;
      if (++served_at_once > SERVED_BEFORE_A_TURN) {
        served_at_once = 0;
        co_await asio::post(socket.get_executor(), asio::use_awaitable);
        if (draining || aborted) break;
      }
      if (resumed) {
        // The bytes that started this loop are held (see `park`).
        resumed = false;
      } else if (buffer.size() == 0) {
        if (buffer.capacity() > 16 * 1024) buffer.shrink_to_fit();
        // Keep-alive: take what has already arrived (unless the last read
        // found the socket empty); otherwise wait for the next request's
        // first bytes without holding the read buffer.
        auto first = drained ? Arrival::none : take_available();
        if (first == Arrival::none && waits_without_a_try > 0) {
          // The client sends its next request once it has read this answer:
          // a read now, or after a turn, would find nothing. The loop ends
          // and the parked wait's read, made as the spawn ends, is the one
          // read until the request comes; no turn is posted, for every post
          // costs the loop a look at its descriptors of its own.
          --waits_without_a_try;
          begin_idle();
          parked = true;
          parked_at_once = true;
          break;
        }
        if (first == Arrival::none) {
          // The socket was empty at the last read and the next request is
          // usually on its way: the loop's other ready work goes first, so
          // that the read below mostly finds it, where a read now would
          // find nothing, one more system call per request.
          co_await asio::post(socket.get_executor(), asio::deferred);
          if (draining || aborted) break;
          served_at_once = 0;
          begin_idle();
          // One read that does not wait, into the small idle buffer or the
          // room kept for a longer head (see `begin_idle`); when nothing
          // has come the loop ends and the connection waits parked.
          error_code ec;
          const std::size_t got = socket.receive(idle_room(), 0, ec);
          if (ec == asio::error::would_block || ec == asio::error::try_again) {
            // Nothing even after the turn: this client waits for each
            // answer, so the next waits skip the read (above).
            waits_without_a_try = WAITS_WITHOUT_A_TRY;
            parked = true;
            break;
          }
          first = end_idle(ec, got);
          unlimit();
        }
        if (first != Arrival::bytes) break;  // the client closed, or the wait ended
      }
      if (!co_await serve_one()) break;
    }
  } catch (const std::exception& e) {
    // Waits after a cancellation throw; nothing more to answer.
    ended_by(e);
    parked = false;
    parked_at_once = false;
  }
  parser = nullptr;
  // A parked connection goes on once this spawn has finished (see `park`).
  if (!parked) finish();
  // As at the end of the deadline sweep: nothing may be thrown past this point.
  co_await asio::this_coro::throw_if_cancelled(false);
}

void Connection::spawn(bool resumed) {
  // Set once the coroutine has begun (see `abort`).
  run_started = false;
  // The coroutine's cancellation slot lives in the connection, and Asio
  // touches a slot until its coroutine has wholly finished, after the
  // coroutine body is gone: the completion handler keeps the connection
  // alive until then, and only then may a parked connection wait (and a
  // later loop take the slot).
  asio::co_spawn(socket.get_executor(),
                 run(resumed),
                 asio::bind_cancellation_slot(cancel_run.slot(), [keep = shared_from_this()](std::exception_ptr) {
                   if (!keep->parked) return;
                   // A wait at once reads now, leaving the slot's handler
                   // for the next spawn to replace: its completion comes in
                   // a later step, once this spawn has wholly finished.
                   if (keep->parked_at_once) {
                     keep->parked_at_once = false;
                     keep->park(false);
                     return;
                   }
                   // Posted: the spawn's last steps still reach the slot's
                   // handler, which `park` frees.
                   asio::post(keep->socket.get_executor(), [keep] { keep->park(true); });
                 }));
}

void Connection::park(bool free_slot) {
  if (draining || aborted || finished) {
    parked = false;
    finish();
    return;
  }
  // The last loop's cancellation handler is let go while nothing runs.
  if (free_slot) cancel_run.slot().clear();
  socket.async_read_some(idle_room(),
                         [self = shared_from_this()](error_code ec, std::size_t got) { self->end_park(ec, got); });
}

void Connection::end_park(error_code ec, std::size_t got) {
  const Arrival first = end_idle(ec, got);
  unlimit();
  parked = false;
  if (first != Arrival::bytes || draining) {
    finish();
    return;
  }
  spawn(true);
}

void open_connection(const std::shared_ptr<Connections>& server, Connections::Counts& counts, tcp::socket socket,
                     bool on_loop) {
  auto connection = std::make_shared<Connection>(server, counts, std::move(socket));
  connection->on_loop = on_loop;
  error_code ignored;
  if (auto remote = connection->socket.remote_endpoint(ignored); !ignored) {
    connection->peer = PeerAddress{remote.address().to_string(), remote.port()};
  }
  server->add(connection);
  connection->spawn(false);
}

asio::any_io_executor executor_of(const Connection& c) { return const_cast<Connection&>(c).socket.get_executor(); }
void drain_connection(Connection& c) { c.drain(); }
void abort_connection(Connection& c) { c.abort(); }
bool is_upgraded(const Connection& c) { return c.phase == Phase::upgraded; }
Clock::Instant deadline_of(const Connection& c) { return c.deadline.load(std::memory_order_relaxed); }
void check_deadline(Connection& c) { c.check_deadline(); }

}  // namespace net::server_detail
