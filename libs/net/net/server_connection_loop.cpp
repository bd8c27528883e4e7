#include "net/server_connection.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>

#include "log_text/log.hpp"
#include "net/server_handler.hpp"
#include "net/server_log.hpp"
#include "net/server_parser.hpp"
#include "net/websocket.hpp"
#include "net/websocket_internal.hpp"

namespace net::server_detail {

namespace http = boost::beast::http;

namespace {

// The first read of a request on a kept connection.
constexpr std::size_t FIRST_READ = 4096;
// Requests a connection serves in a row without waiting before it lets the
// rest of its loop run.
constexpr int SERVED_BEFORE_A_TURN = 16;
// Waits in which a connection whose client sent its next request only once
// it had read the answer skips the read after the loop's turn (see `run`),
// before it tries that read again.
constexpr std::uint8_t WAITS_WITHOUT_A_TRY = 16;
// The steps in which a connection whose heads run past the idle read keeps
// room for its next head while it waits (see `begin_idle`), and the most it
// keeps: `FIRST_READ`.
constexpr std::size_t HEAD_ROOM_STEP = 256;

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

Connection::Arrival Connection::take_available() {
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

void Connection::begin_idle() {
  const std::size_t room = head_room_steps * HEAD_ROOM_STEP;
  if (room == 0 || buffer.capacity() < room || buffer.capacity() > 2 * room) {
    buffer.shrink_to_fit();
    if (room != 0) buffer.reserve(room);
  }
  set_phase(Phase::waiting);
  const ServerOptions& options = server->options;
  limit(sequence == 0 ? std::min(options.idle_limit, options.header_time_limit) : options.idle_limit);
}

asio::mutable_buffer Connection::idle_room() {
  if (!reads_into_room()) return asio::buffer(idle_bytes);
  return buffer.prepare(buffer.capacity());
}

Connection::Arrival Connection::end_idle(error_code ec, std::size_t got) {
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

bool Connection::served_alone() {
  const std::uint64_t requests = counts.requests.load(std::memory_order_relaxed);
  const bool alone = counts.last_to_wait.exchange(this, std::memory_order_relaxed) == this &&
                     requests - counts.requests_at_last_wait.load(std::memory_order_relaxed) == 1;
  counts.requests_at_last_wait.store(requests, std::memory_order_relaxed);
  return alone;
}

void Connection::ended_by(const std::exception& e) {
  if (!peer_gone && !aborted) log_text::debug("net::server", fmt::format("connection ended: {}", e.what()));
}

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
  if (response.client_proven()) proven.store(true, std::memory_order_relaxed);

  if (response.is_upgrade() && exchange->upgrade_headers && response.status() == 101) {
    co_await hand_over(*exchange, response);
    co_return false;
  }
  if (response.is_upgrade()) response = Response::text(500, "Internal Server Error\n");

  // Whether the connection can serve another request after this one (a
  // client the answer turns away is not served another).
  bool close = closes_after(framing.keep_alive) || response.ends_connection();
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
        // A connection's first wait after its first request is as any
        // other's beside others: it frees the spawn's cancellation handler,
        // so that a connection kept idle after one request holds no more.
        const bool alone = served_alone() && sequence > 1;
        ends_at_once = false;
        // Keep-alive: take what has already arrived (unless the last read
        // found the socket empty); otherwise wait for the next request's
        // first bytes without holding the read buffer.
        auto first = drained ? Arrival::none : take_available();
        if (first == Arrival::none && (waits_without_a_try > 0 || alone)) {
          // The client sends its next request once it has read this answer
          // (or no other connection was served since this one's last wait,
          // so a turn would let nothing else run first): a read now, or
          // after a turn, would find nothing. The loop ends and the parked
          // wait's read, made as the spawn ends, is the one read until the
          // request comes; no turn is posted, for every post costs the loop
          // a look at its descriptors of its own.
          if (waits_without_a_try > 0) --waits_without_a_try;
          begin_idle();
          parked = true;
          parked_at_once = true;
          ends_at_once = alone;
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
    ends_at_once = false;
  }
  parser = nullptr;
  // A parked connection goes on once this spawn has finished (see `park`).
  if (!parked) finish();
  // As at the end of the deadline sweep: nothing may be thrown past this point.
  co_await asio::this_coro::throw_if_cancelled(false);
  if (ends_at_once && parked_at_once) {
    // A spawn that never waited posts its end, and a post costs the loop a
    // look at its descriptors that finds nothing when nothing else is ready
    // (one system call a request for a client that waits for each answer).
    // A dispatch, run at once, counts as a wait: the spawn's end, and the
    // parked wait it starts, come now. While other connections are served
    // the post stays: the parked wait then starts after their turn, when
    // its first read more often finds the next request already there.
    co_await asio::dispatch(asio::use_awaitable);
  }
}

void Connection::spawn(bool resumed) {
  // The loop may end, and its completion let the connection go, before
  // `co_spawn` returns.
  const std::shared_ptr<Connection> self = shared_from_this();
  // Set once the coroutine has begun (see `abort`).
  run_started = false;
  // The coroutine's cancellation slot lives in the connection, and Asio
  // touches a slot until its coroutine has wholly finished, after the
  // coroutine body is gone: the completion handler keeps the connection
  // alive until then, and only then may a parked connection wait (and a
  // later loop take the slot).
  // Resumed, the connection is on its own executor, where the loop's first
  // steps run inside `co_spawn` (a connection's first loop may start on
  // another thread). Only a connection that was served alone starts its
  // handler's watch there: beside others, the watch's post is one more
  // step of the loop's turn before the parked reads of the connections
  // served in it, which then more often find their next request there.
  in_spawn = resumed && std::exchange(ends_at_once, false);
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
  in_spawn = false;
  // A handler that started in the loop's first steps and waits has
  // returned here: its watch starts now (see `queue_watch`).
  if (std::exchange(watch_after_spawn, false)) start_watch();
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

}  // namespace net::server_detail
