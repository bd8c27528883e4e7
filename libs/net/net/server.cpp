#include "net/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>

#include "log_text/quoted.hpp"
#include "net/server_log.hpp"
#include "net/websocket.hpp"
#include "net/websocket_internal.hpp"
#include "runtime/clock.hpp"
#include "log_text/log.hpp"
#include "web_text/ascii.hpp"

namespace net {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = runtime::Clock;

std::string_view describe(ListenError error) {
  switch (error) {
    case ListenError::bad_address: return "not an IP address";
    case ListenError::not_loopback: return "not a loopback address";
    case ListenError::bind_failed: return "could not bind the address";
    case ListenError::already_started: return "the server has already started";
  }
  return "listen failed";
}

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
// The fields a usual request brings (a browser's dozen fits the second step).
constexpr std::size_t USUAL_FIELDS = 8;
// Room for the head of a usual answer, taken at once rather than grown.
constexpr std::size_t HEAD_ROOM = 512;

// Fills a Request straight from the wire: the request line, each field, and
// body bytes into the pending piece it keeps (so that a connection between
// requests holds no piece).
class RequestParser final : public http::basic_parser<true> {
 public:
  explicit RequestParser(Request& request) : request_(request) {}

  bool expects_continue() const { return expect_continue_; }
  int host_count() const { return host_count_; }
  // The body bytes parsed and not yet handed out.
  std::string& body_piece() { return body_sink_; }

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int version,
                       error_code&) override {
    request_.set_method(std::string(method));
    request_.set_target(std::string(target));
    request_.set_version(version);
  }
  void on_response_impl(int, beast::string_view, int, error_code& ec) override { ec = http::error::bad_version; }
  void on_field_impl(http::field name, beast::string_view name_text, beast::string_view value, error_code&) override {
    if (name == http::field::host) ++host_count_;
    if (name == http::field::expect && web_text::ascii_iequals(value, "100-continue")) expect_continue_ = true;
    // Room for a usual request's fields at once, rather than grown field by field.
    if (request_.headers().empty()) request_.headers().reserve(USUAL_FIELDS);
    request_.headers().add(std::string(name_text), std::string(value));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, error_code&) override {
    body_sink_.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override {
    body_sink_.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  Request& request_;
  std::string body_sink_;
  bool expect_continue_ = false;
  int host_count_ = 0;
};

enum class Phase : std::uint8_t { waiting, reading_headers, handling, upgraded, closed };

// "Sun, 06 Nov 1994 08:49:37 GMT", formatted once a second per thread.
std::string_view http_date(Clock::WallTime now) {
  thread_local std::time_t cached_second = -1;
  thread_local std::array<char, 64> text{};
  thread_local std::size_t length = 0;
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  if (t != cached_second) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    length = std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached_second = t;
  }
  return std::string_view(text.data(), length);
}

bool valid_header_name(std::string_view name) { return web_text::is_token(name); }

// A value may not hold a line break or another control character (a tab
// excepted): it would let a handler's text forge header lines.
bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
  });
}

bool status_has_no_body(std::uint16_t status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Static bodies (the program's embedded files) of this size or more are
// sent with `sendfile` from a sealed in-memory file holding the same bytes,
// made once per body: the kernel then hands the file's pages to the socket
// instead of copying the bytes into fresh pages on every answer.
constexpr std::size_t SENDFILE_MIN = 16 * 1024;
// The most static bodies given a file of their own; the rest are written
// from memory as before.
constexpr std::size_t SENDFILE_BODIES = 256;

// The in-memory files of static bodies, by the bytes' place and size (a
// static body lives as long as the program, one of a fixed set, as the
// compression layer's encoded forms assume too). Each file is made on its
// body's first answer, filled and sealed against every change; a body
// whose file could not be made is remembered as having none.
class StaticBodyFiles {
 public:
  int file_for(std::string_view bytes) {
    const Key key{bytes.data(), bytes.size()};
    std::lock_guard lock(mutex_);
    if (auto it = files_.find(key); it != files_.end()) return it->second;
    if (files_.size() >= SENDFILE_BODIES) return -1;
    const int fd = make_file(bytes);
    files_.emplace(key, fd);
    return fd;
  }

 private:
  static int make_file(std::string_view bytes) {
    // `sendfile` to a client that has gone raises SIGPIPE (it takes no
    // MSG_NOSIGNAL, as the socket's own writes do): ignored, unless the
    // program handles it itself, before the first file is sent.
    struct sigaction now {};
    if (sigaction(SIGPIPE, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
    const int fd = memfd_create("net-static-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done != bytes.size() || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  using Key = std::pair<const char*, std::size_t>;
  std::mutex mutex_;
  std::map<Key, int> files_;
};

StaticBodyFiles& static_body_files() {
  // Never destroyed: answers on other threads may send from its files
  // while the program exits.
  static auto* files = new StaticBodyFiles;
  return *files;
}

}  // namespace

// ---------------------------------------------------------------------------
// Server state and connections

struct Connection;
namespace {
class HeadText;
struct Exchange;
struct HeadVerdict;
}  // namespace

struct Server::State : std::enable_shared_from_this<Server::State> {
  State(asio::any_io_executor ex, Handler h, ServerOptions o)
      : executor(ex),
        strand(asio::make_strand(ex)),
        handler(std::move(h)),
        options(std::move(o)),
        done_timer(strand, Clock::Instant::max()) {
    if (!options.clock) options.clock = std::make_shared<runtime::SystemClock>();
    clock = options.clock;
    tick = std::min({options.idle_limit, options.header_time_limit, options.body_time_limit, options.write_time_limit});
    tick = std::max<ServerOptions::Duration>(tick, std::chrono::milliseconds(1));
  }

  asio::any_io_executor executor;
  asio::strand<asio::any_io_executor> strand;
  Handler handler;
  ServerOptions options;
  std::shared_ptr<Clock> clock;
  ServerOptions::Duration tick;

  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;  // touched on `strand` once started
  std::size_t next_loop = 0;                              // on `strand`: the loop the next connection goes to
  bool started = false;
  std::atomic<bool> stopping{false};

  // The server's side (the acceptors, the sweep, `stop`) reaches a
  // connection's event loop only under `handoff`, and not at all once
  // `loops_released` is set: `abort` (and so the Server's destructor) sets
  // it, so that once the Server is gone nothing on its executor builds a
  // socket on a loop, hands a connection to one or posts to one, and the
  // loops can end before that executor does.
  std::mutex handoff;
  bool loops_released = false;  // under `handoff`

  // The open connections, linked through their own `earlier`/`later`
  // fields (a map's node and buckets per connection would be most of a
  // tenth of an idle connection's memory).
  std::mutex mutex;  // guards the list and every connection's links
  Connection* newest = nullptr;
  asio::steady_timer done_timer;  // on `strand`; expires at once when the last connection leaves a stopping server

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
    // Touched only on the block's own loop (so never without loops): the
    // connections whose handler runs and whose watch for the client
    // leaving waits for the loop's next turn (see
    // `Connection::queue_watch`), and whether that turn is posted.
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

  // The one sweep of the connections' deadlines (see `sweep_deadlines`), on
  // `strand`: whether it runs, whether it was told to end, and its cancel.
  bool sweep_running = false;
  bool sweep_ended = false;
  asio::cancellation_signal cancel_sweep;

  void add(const std::shared_ptr<Connection>& c);
  void remove(Connection* c);
  // Takes `c` out of the list, under `mutex`; false when it was not in it.
  bool unlist(Connection* c);
  // The oldest open connection that has sent no whole request head and is
  // not already giving way, marked as giving way; none when there is none.
  std::shared_ptr<Connection> oldest_unasked();
  std::vector<std::shared_ptr<Connection>> snapshot();
  void close_acceptors();
  // On `strand`, under `handoff`: where the next accepted connection runs.
  // `taken` moves the turn on once a connection went there.
  struct Placement {
    asio::any_io_executor executor;
    Counts* counts;
  };
  Placement connection_placement() {
    if (options.loops.empty()) return {asio::make_strand(executor), &counts[0]};
    const std::size_t at = next_loop % options.loops.size();
    return {options.loops[at], &counts[at]};
  }
  void taken() { ++next_loop; }
  // Posts `work` to the executor of connection `c` unless the loops were
  // released (see `handoff`).
  template <class Work>
  void post_to(const std::shared_ptr<Connection>& c, Work work);
  // On `strand`: ends the sweep (once every connection has gone, or at an abort).
  void end_sweep();
};

struct Connection : std::enable_shared_from_this<Connection> {
  Connection(std::shared_ptr<Server::State> s, Server::State::Counts& c, tcp::socket sock)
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

  std::shared_ptr<Server::State> server;
  Server::State::Counts& counts;  // its loop's block of the server's counts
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
    Server::State::Counts& loop = counts;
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

  // Hands the bytes the idle read left in the idle buffer to the request's
  // parser; only what it does not take (the rest of a head that goes on, a
  // body, the next request) is copied into the read buffer, which a usual
  // small request then never needs. `ec` and `head_bytes` as in
  // `parse_buffered`.
  void parse_held(error_code& ec, std::size_t& head_bytes) {
    const std::size_t held = std::exchange(idle_held, 0);
    std::size_t used = 0;
    while (used < held && !parser->is_header_done()) {
      const std::size_t took = parser->put(asio::buffer(idle_bytes.data() + used, held - used), ec);
      used += took;
      head_bytes += took;
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec || took == 0) break;
    }
    if (used < held) {
      asio::buffer_copy(buffer.prepare(held - used), asio::buffer(idle_bytes.data() + used, held - used));
      buffer.commit(held - used);
    }
  }

  // Hands the buffered bytes to the request's parser until its head is
  // done or it needs more (`ec` stays clear then), counting them in
  // `head_bytes`.
  void parse_buffered(error_code& ec, std::size_t& head_bytes) {
    while (buffer.size() > 0 && !parser->is_header_done()) {
      const std::size_t used = parser->put(buffer.data(), ec);
      buffer.consume(used);
      head_bytes += used;
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec || used == 0) break;
    }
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

  // What a write without waiting came to.
  enum class Sent : std::uint8_t { all, partly, failed };

  // Most answers fit in the socket's send buffer: written at once (the
  // socket is non-blocking), without a trip through the event loop and
  // without a coroutine of their own. `written` says how much went when
  // only a part did.
  template <class Buffers>
  Sent send_now(const Buffers& buffers, std::size_t& written, asio::socket_base::message_flags flags = 0) {
    error_code ec;
    const std::size_t total = asio::buffer_size(buffers);
    written = total == 0 ? 0 : socket.send(buffers, flags, ec);
    if (!ec && written == total) return Sent::all;
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return Sent::failed;
    if (ec) written = 0;
    return Sent::partly;
  }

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
    switch (send_now(buffers, written)) {
      case Sent::all: co_return true;
      case Sent::failed: co_return false;
      case Sent::partly: break;
    }
    co_return co_await send_rest(buffers, written);
  }

  asio::awaitable<bool> write_text(std::string text) { co_return co_await write_buffers(asio::buffer(text)); }

  // A short answer of the server's own, after which the connection closes.
  asio::awaitable<void> refuse(std::uint16_t status, std::string_view text) {
    std::string out = fmt::format(
        "HTTP/1.1 {} {}\r\nDate: {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        status,
        reason_phrase(status),
        http_date(server->clock->wall_now()),
        text.size(),
        text);
    co_await write_text(std::move(out));
  }

  asio::awaitable<void> run(bool resumed);
  asio::awaitable<bool> serve_one();
  // The rest of a head that did not arrive whole, read within the header
  // time limit (set by the caller); `read_on`: it took a read of its own.
  asio::awaitable<error_code> read_head_rest(std::size_t& head_bytes, bool& read_on);
  // Whether the head read (`ec`) is served or refused; an absolute-form
  // target is made origin form.
  HeadVerdict judge_head(error_code ec, Request& request);
  // A WebSocket handshake answered 101: the connection goes to the session.
  asio::awaitable<void> hand_over(Exchange& exchange, Response& response);
  // What an answer sends after its head: bytes in memory, or a stream.
  struct AnswerBody {
    std::string_view bytes;
    std::unique_ptr<StreamSource> stream;
    bool chunked = false;
    // The in-memory file holding `bytes` (a large static body), sent from
    // with `sendfile`; -1 when `bytes` are written from memory.
    int file = -1;
  };
  // Builds the answer's head in `head`, deciding its framing (and whether
  // the connection closes after it).
  AnswerBody answer_head(HeadText& head, Response& response, bool head_request, int version, bool& close);
  // The answer's head and in-memory body, written at once as far as the
  // socket takes them; `unsent_head` gets a copy of the head when not all
  // of it went, for `write_answer` to finish.
  Sent send_answer(Response& response, bool head_request, int version, bool& close, AnswerBody& body,
                   std::string& unsent_head, std::size_t& written);
  // The rest of an answer `send_answer` began: what the socket did not
  // take at once, then the stream, if any.
  asio::awaitable<bool> write_answer(std::string& head, AnswerBody& body, std::size_t head_written, bool& close);
  // A file body's bytes from `offset` on, as far as the socket takes them
  // without waiting; `offset` moves past what went.
  Sent send_file_now(const AnswerBody& body, std::size_t& offset);
  // A file body's rest from `offset`, written as the client takes it.
  asio::awaitable<bool> send_file_rest(const AnswerBody& body, std::size_t offset);
  asio::awaitable<bool> skip_body();
};

void Server::State::add(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mutex);
  c->earlier = newest;
  c->later = nullptr;
  if (newest) newest->later = c.get();
  newest = c.get();
  open.fetch_add(1, std::memory_order_relaxed);
}

bool Server::State::unlist(Connection* c) {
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

void Server::State::remove(Connection* c) {
  bool last = false;
  {
    std::lock_guard lock(mutex);
    if (unlist(c)) open.fetch_sub(1, std::memory_order_relaxed);
    last = newest == nullptr;
  }
  if (last && stopping.load()) {
    asio::post(strand, [self = shared_from_this()] {
      self->done_timer.expires_at(Clock::Instant::min());
      self->end_sweep();
    });
  }
}

void Server::State::end_sweep() {
  if (sweep_ended) return;
  sweep_ended = true;
  // Only a sweep under way is cancelled (as with a connection's run: Asio's
  // spawn throws a cancellation that reaches it before it starts).
  if (sweep_running) cancel_sweep.emit(asio::cancellation_type::terminal);
}

std::shared_ptr<Connection> Server::State::oldest_unasked() {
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

std::vector<std::shared_ptr<Connection>> Server::State::snapshot() {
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

template <class Work>
void Server::State::post_to(const std::shared_ptr<Connection>& c, Work work) {
  std::lock_guard lock(handoff);
  if (!loops_released) asio::post(c->socket.get_executor(), std::move(work));
}

void Server::State::close_acceptors() {
  for (auto& a : acceptors) {
    error_code ec;
    a->close(ec);
  }
}

// ---------------------------------------------------------------------------
// The body as the handler reads it

namespace {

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

// How a request target stands: kept as it is (origin form, and `*` for
// OPTIONS), rewritten (absolute form, made origin form in `rewritten`, its
// host in `authority`), or refused (forms a server of pages does not take,
// and an absolute form without a host or with user information). The usual
// origin-form target is looked at, never copied.
enum class TargetForm : std::uint8_t { kept, rewritten, refused };

TargetForm origin_form(std::string_view method, std::string_view target, std::string& rewritten,
                       std::string& authority) {
  if (!target.empty() && target.front() == '/') return TargetForm::kept;
  if (target == "*" && method == "OPTIONS") return TargetForm::kept;
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (target.size() >= scheme.size() && web_text::ascii_iequals(target.substr(0, scheme.size()), scheme)) {
      const auto slash = target.find('/', scheme.size());
      const auto query = target.find('?', scheme.size());
      const std::string_view rest = target.substr(scheme.size());
      authority.assign(rest.substr(0, rest.find_first_of("/?")));
      if (authority.empty() || authority.find_first_of("@#") != std::string::npos) return TargetForm::refused;
      if (slash == std::string_view::npos || (query != std::string_view::npos && query < slash)) {
        rewritten.assign("/");
        if (query != std::string_view::npos) rewritten.append(target.substr(query));
      } else {
        rewritten.assign(target.substr(slash));
      }
      return TargetForm::rewritten;
    }
  }
  return TargetForm::refused;
}

}  // namespace

// ---------------------------------------------------------------------------
// The request loop

namespace {

// A request's method and path, kept for the log line of a handler that
// fails: in place for the usual short ones, so that serving a request copies
// neither to the heap.
class RequestName {
 public:
  explicit RequestName(const Request& request) {
    const std::string_view method = request.method_name();
    const std::string_view path = request.path();
    method_size_ = method.size();
    size_ = method.size() + path.size();
    if (size_ <= inline_.size()) {
      std::memcpy(inline_.data(), method.data(), method.size());
      std::memcpy(inline_.data() + method.size(), path.data(), path.size());
    } else {
      spilled_.reserve(size_);
      spilled_.append(method).append(path);
    }
  }
  std::string_view method() const { return all().substr(0, method_size_); }
  std::string_view path() const { return all().substr(method_size_); }

 private:
  std::string_view all() const {
    return size_ <= inline_.size() ? std::string_view(inline_.data(), size_) : std::string_view(spilled_);
  }
  std::array<char, 240> inline_;
  std::size_t method_size_ = 0;
  std::size_t size_ = 0;
  std::string spilled_;
};

// The answer for a handler that threw (`failure` says what), with its log
// line. Kept out of `serve_one`, so that its text is no part of every
// request's coroutine frame.
[[gnu::noinline]] Response handler_failed(Connection& c, const RequestName& name, const RequestTrace& trace,
                                          std::string_view failure) {
  if (c.peer_gone || c.aborted) {
    // The handler's waits failed because its client left or the server is
    // closing: not a fault of the handler.
    log_text::debug(
        "net::server",
        fmt::format("{} {} ended after cancellation: {}{}", name.method(), name.path(), failure, trace.log_suffix()));
  } else {
    c.counts.failures.fetch_add(1, std::memory_order_relaxed);
    log_text::error("net::server",
                    fmt::format("{} {} failed: {}{}", name.method(), name.path(), failure, trace.log_suffix()));
  }
  Response answer = Response::text(500, "Internal Server Error\n");
  trace.apply_headers(answer);
  return answer;
}

}  // namespace

namespace {

// An answer's head, written into the thread's own buffer (a connection
// between requests keeps no head buffer, and an answer takes none from the
// heap): each piece is copied straight in, the buffer grown only when a
// head outgrows it. The buffer's room is kept from answer to answer.
class HeadText {
 public:
  HeadText() : text_(buffer()), data_(text_.data()), room_(text_.size()) {}

  void add(std::string_view piece) {
    std::memcpy(room(piece.size()), piece.data(), piece.size());
    size_ += piece.size();
  }
  // A piece of known length (a literal): copied without a call.
  template <std::size_t N>
  void add(const char (&piece)[N]) {
    std::memcpy(room(N - 1), piece, N - 1);
    size_ += N - 1;
  }
  void add_decimal(std::uint64_t n) {
    char* at = room(20);
    size_ += static_cast<std::size_t>(std::to_chars(at, at + 20, n).ptr - at);
  }
  std::string_view view() const { return {data_, size_}; }

 private:
  static std::string& buffer() {
    thread_local std::string text;
    if (text.size() > 16 * 1024) text = std::string();
    if (text.size() < HEAD_ROOM) text.resize(HEAD_ROOM);
    return text;
  }
  char* room(std::size_t n) {
    if (room_ - size_ < n) [[unlikely]]
      grow(n);
    return data_ + size_;
  }
  [[gnu::noinline]] void grow(std::size_t n) {
    text_.resize(std::max(2 * text_.size(), size_ + n));
    data_ = text_.data();
    room_ = text_.size();
  }

  std::string& text_;
  char* data_;
  std::size_t room_;
  std::size_t size_ = 0;
};

bool named(std::string_view name, std::string_view wanted) {
  return name.size() == wanted.size() && web_text::ascii_iequals(name, wanted);
}

}  // namespace

Connection::AnswerBody Connection::answer_head(HeadText& head, Response& response, bool head_request, int version,
                                               bool& close) {
  using namespace std::string_view_literals;
  const std::uint16_t status = response.status();
  head.add("HTTP/1.1 ");
  head.add_decimal(status);
  head.add(" ");
  head.add(reason_phrase(status));
  head.add("\r\nDate: ");
  head.add(http_date(server->clock->wall_now()));
  head.add("\r\n");

  bool kept_length = false;
  for (const auto& f : response.headers()) {
    if (named(f.name, "Connection"sv)) {
      if (response.headers().has_token("Connection"sv, "close"sv)) close = true;
      continue;
    }
    if (named(f.name, "Transfer-Encoding"sv)) continue;
    if (named(f.name, "Content-Length"sv)) {
      // Only a HEAD answer carries the length of a body it does not send.
      if (!(head_request && response.stripped_for_head())) continue;
      kept_length = true;
    }
    if (!valid_header_name(f.name) || !valid_header_value(f.value)) {
      log_text::warn("net::server",
                     fmt::format("answer header {} dropped: invalid name or value", log_text::quoted(f.name)));
      continue;
    }
    head.add(std::string_view(f.name));
    head.add(": ");
    head.add(std::string_view(f.value));
    head.add("\r\n");
  }

  AnswerBody out;
  out.bytes = response.body_bytes();
  if (status_has_no_body(status)) {
    out.bytes = {};
  } else if (head_request) {
    if (!kept_length && !response.is_stream()) {
      head.add("Content-Length: ");
      head.add_decimal(out.bytes.size());
      head.add("\r\n");
    }
    out.bytes = {};
  } else if (response.is_stream()) {
    out.stream = response.take_stream();
    out.bytes = {};
    if (version >= 11) {
      out.chunked = true;
      head.add("Transfer-Encoding: chunked\r\n");
    } else {
      // An HTTP/1.0 client learns the end of a stream by the close.
      close = true;
    }
  } else {
    head.add("Content-Length: ");
    head.add_decimal(out.bytes.size());
    head.add("\r\n");
    if (out.bytes.size() >= SENDFILE_MIN && response.has_static_body()) {
      out.file = static_body_files().file_for(out.bytes);
    }
  }
  if (close) {
    head.add("Connection: close\r\n");
  } else if (version < 11) {
    head.add("Connection: keep-alive\r\n");
  }
  head.add("\r\n");
  return out;
}

Connection::Sent Connection::send_answer(Response& response, bool head_request, int version, bool& close,
                                         AnswerBody& body, std::string& unsent_head, std::size_t& written) {
  // Used only before the first wait: a head the socket does not take at
  // once is copied out (a coroutine on a strand may resume on another
  // thread).
  HeadText head;
  body = answer_head(head, response, head_request, version, close);
  // Written here when the socket takes it all (most answers), so that an
  // answer costs no coroutine of its own.
  const std::string_view text = head.view();
  written = 0;
  Sent sent = Sent::all;
  if (body.file >= 0) {
    // The head, held back for the file's first bytes (MSG_MORE), then as
    // much of the file as the socket takes.
    sent = send_now(asio::buffer(text), written, MSG_MORE);
    if (sent == Sent::all) {
      std::size_t file_sent = 0;
      sent = send_file_now(body, file_sent);
      written += file_sent;
    }
  } else {
    const std::array<asio::const_buffer, 2> first{asio::buffer(text),
                                                  asio::buffer(body.bytes.data(), body.bytes.size())};
    sent = send_now(first, written);
  }
  if (sent == Sent::partly) unsent_head.assign(text);
  return sent;
}

Connection::Sent Connection::send_file_now(const AnswerBody& body, std::size_t& offset) {
  while (offset < body.bytes.size()) {
    auto at = static_cast<off_t>(offset);
    const std::size_t wanted = body.bytes.size() - offset;
    const ssize_t n = ::sendfile(socket.native_handle(), body.file, &at, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::partly;
    if (n <= 0) return Sent::failed;
    offset += static_cast<std::size_t>(n);
    // A short send filled the socket: the next would only say so.
    if (static_cast<std::size_t>(n) < wanted) return Sent::partly;
  }
  return Sent::all;
}

asio::awaitable<bool> Connection::send_file_rest(const AnswerBody& body, std::size_t offset) {
  // Each wait for room is one write's wait without progress, within the
  // write limit; the client leaving fails the next send.
  for (;;) {
    limit(server->options.write_time_limit);
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple);
    unlimit();
    if (ec || timed_out || aborted) co_return false;
    switch (send_file_now(body, offset)) {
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
      switch (send_file_now(body, file_sent)) {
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
      sent = send_now(parts, written);
      if (sent == Sent::partly && !co_await send_rest(parts, written)) co_return false;
    } else {
      sent = send_now(asio::buffer(*piece), written);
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
  Connection::AnswerBody answer;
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

namespace {

// What a request's head came to: served, or ended with a refusal of the
// server's own (`status`, `text`) or, with status 0, without an answer.
struct HeadVerdict {
  bool ends = false;
  std::uint16_t status = 0;
  std::string_view text;
};

}  // namespace

HeadVerdict Connection::judge_head(error_code ec, Request& request) {
  if (ec) {
    if (timed_out) return {true, 408, "The request headers did not arrive in time.\n"};
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
      return {true, 431, "Request headers are too large.\n"};
    if (ec.category() == make_error_code(http::error::bad_method).category() && ec != http::error::end_of_stream &&
        ec != http::error::partial_message) {
      return {true, 400, "The request could not be read.\n"};
    }
    return {true, 0, {}};
  }
  if (request.version() != 10 && request.version() != 11)
    return {true, 505, "Only HTTP/1.0 and HTTP/1.1 are served here.\n"};
  if ((request.version() == 11 && parser->host_count() != 1) || parser->host_count() > 1)
    return {true, 400, "The request needs exactly one Host header.\n"};
  if (request.headers().contains("Transfer-Encoding") && !parser->chunked()) {
    // The body's end cannot be told: refuse rather than read the rest
    // as the next request.
    return {true, 400, "The request's transfer coding is not chunked.\n"};
  }
  std::string rewritten;
  std::string authority;
  const TargetForm form = origin_form(request.method_name(), request.target(), rewritten, authority);
  if (form == TargetForm::refused) return {true, 400, "The request target is not a path.\n"};
  if (form == TargetForm::rewritten) {
    // An absolute-form target names the host itself, and that host wins
    // over the Host header (RFC 9112, section 3.2.2): the handler judges
    // the host the client asked for, not the one it wrote beside it.
    request.set_target(std::move(rewritten));
    request.headers().set("host", std::move(authority));
  }
  return {};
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
      parse_buffered(ec, head_bytes);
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

// One request: its head read, its handler run, its answer written. A
// coroutine of its own, so that a connection waiting for its next request
// keeps only the small frame of `run`, not this one's request and answer.
// What the request holds lives in its `Exchange`, and the rarer steps (a
// head that did not arrive whole, a refusal, an upgrade) in calls of their
// own, so that this frame stays within what Asio recycles.
// False when the connection must close.
asio::awaitable<bool> Connection::serve_one() {
  // The connection lives as long as its request loop (see `spawn`): this
  // frame holds no owner of its own.
  const ServerOptions& options = server->options;
  set_phase(Phase::reading_headers);
  ++sequence;
  sent_continue = false;
  body_failed = false;
  timed_out = false;
  const std::unique_ptr<Exchange> exchange(new Exchange);
  Request& request = exchange->request;
  parser = &exchange->parser;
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
  parser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options.header_limit, UINT32_MAX)));
  parser->body_limit(boost::none);
  {
    // Most requests arrive whole: parse what is buffered before reading.
    error_code ec;
    std::size_t head_bytes = 0;
    if (idle_held != 0) {
      parse_held(ec, head_bytes);
    } else {
      parse_buffered(ec, head_bytes);
    }
    bool read_on = false;
    if (!ec && !parser->is_header_done()) {
      // The header time limit runs only while the head is waited for: a
      // head that arrived whole (most of them) costs no reading of the
      // clock.
      limit(options.header_time_limit);
      ec = co_await read_head_rest(head_bytes, read_on);
    }
    unlimit();
    if (!ec) {
      // Room for the next head when this one ran past the idle read (see
      // `begin_idle`).
      const std::size_t room = read_on ? FIRST_READ : std::min(head_bytes, FIRST_READ);
      head_room_steps = read_on || head_bytes > IDLE_READ
                            ? static_cast<std::uint8_t>((room + HEAD_ROOM_STEP - 1) / HEAD_ROOM_STEP)
                            : 0;
    }
    const HeadVerdict verdict = judge_head(ec, request);
    if (verdict.ends) {
      if (verdict.status != 0) co_await refuse(verdict.status, verdict.text);
      co_return false;
    }
    asked.store(true, std::memory_order_relaxed);
  }

  const bool keep_alive = parser->keep_alive();
  const bool head_request = request.method() == Method::head;
  const int version = request.version();
  if (parser->upgrade()) {
    exchange->upgrade_headers = request.headers();
    exchange->upgrade_target = request.target();
  }

  // A request that came without a body gets the empty body, which reads
  // as its end at once, as the connection's would.
  if (!parser->is_done()) {
    std::optional<std::uint64_t> declared;
    if (auto length = parser->content_length()) declared = *length;
    request.set_body(Body(std::make_unique<ConnectionBody>(shared_from_this(), sequence, declared)));
  }
  request.body().set_limit(options.body_limit);
  request.set_peer(peer);

  set_phase(Phase::handling);
  // Watch for the client leaving once the handler has had a first turn
  // (see `queue_watch`).
  watch_wanted = true;
  in_handler = true;
  queue_watch();
  // The handler runs in this coroutine: a frame of its own per request
  // would cost an allocation and two moves of the request. What the log
  // line of a handler that throws names is kept before the handler takes
  // the request.
  Response& response = exchange->response;
  exchange->name.emplace(request);
  exchange->trace.emplace(request.extensions().insert(RequestTrace::for_next_request()));
  try {
    response = co_await server->handler(std::move(request));
  } catch (const std::exception& e) {
    exchange->failure = e.what();
  } catch (...) {
    exchange->failure = "unknown exception";
  }
  if (exchange->failure) response = handler_failed(*this, *exchange->name, *exchange->trace, *exchange->failure);
  unqueue_watch();
  in_handler = false;
  watch_wanted = false;
  if (peer_gone || aborted) co_return false;

  if (response.is_upgrade() && exchange->upgrade_headers && response.status() == 101) {
    co_await hand_over(*exchange, response);
    co_return false;
  }
  if (response.is_upgrade()) response = Response::text(500, "Internal Server Error\n");

  // Whether the connection can serve another request after this one.
  bool close = !keep_alive || draining || server->stopping.load() || body_failed || timed_out;
  if (!parser->is_done()) {
    const auto rest = parser->content_length_remaining();
    if (parser->expects_continue() && !sent_continue) close = true;
    if (!rest || *rest > options.discard_limit) close = true;
  }
  bool written = true;
  {
    AnswerBody& answer = exchange->answer;
    std::size_t sent_bytes = 0;
    switch (send_answer(response, head_request, version, close, answer, exchange->unsent_head, sent_bytes)) {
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

// ---------------------------------------------------------------------------
// Accepting

namespace {

// What one accept attempt came to.
enum class Accepted : std::uint8_t { connection, none_waiting, failed, ended };

// Accepts one waiting connection, if any, straight onto the loop whose turn
// it is and starts it there; on `strand`. Under `handoff`, so that a server
// released from its loops never touches one again.
Accepted accept_one(const std::shared_ptr<Server::State>& state, tcp::acceptor& acceptor) {
  std::lock_guard lock(state->handoff);
  if (state->loops_released || state->stopping.load() || !acceptor.is_open()) return Accepted::ended;
  auto place = state->connection_placement();
  error_code ec;
  // The acceptor does not block (see `listen`): nothing waiting is
  // `would_block`.
  tcp::socket socket = acceptor.accept(place.executor, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return Accepted::none_waiting;
  // The client reset the connection before it was taken: take the next.
  if (ec == asio::error::connection_aborted) return Accepted::connection;
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return Accepted::ended;
  if (ec) {
    log_text::warn("net::server", fmt::format("accept failed: {}", ec.message()));
    return Accepted::failed;
  }
  state->taken();
  error_code ignored;
  if (state->open.load(std::memory_order_relaxed) >= state->options.connection_limit) {
    // Full: the oldest connection that never sent a request gives way (its
    // close is posted to its own loop; the count drops once it has ended).
    // Without one, every open connection is serving a client, and the new
    // one is closed.
    auto idle = state->oldest_unasked();
    if (!idle) {
      socket.close(ignored);
      return Accepted::connection;
    }
    asio::post(idle->socket.get_executor(), [idle] { idle->abort(); });
  }
  socket.set_option(tcp::no_delay(true), ignored);
  // Reads that must not wait (taking bytes that already arrived) rely on it.
  socket.non_blocking(true, ignored);
  auto connection = std::make_shared<Connection>(state, *place.counts, std::move(socket));
  connection->on_loop = !state->options.loops.empty();
  if (auto remote = connection->socket.remote_endpoint(ignored); !ignored) {
    connection->peer = PeerAddress{remote.address().to_string(), remote.port()};
  }
  state->add(connection);
  connection->spawn(false);
  return Accepted::connection;
}

// Waits for the acceptor to be readable, then takes what is waiting. The
// wait holds nothing of any connection's loop: an accept operation left
// pending would hold its new socket, already made on the loop it was meant
// for, and a server torn down after its loops would destroy that socket
// with its own executor, long after the loop it belongs to had gone. (A
// readiness wait re-arms the acceptor's epoll entry, so connections already
// waiting when it starts are reported at once.)
asio::awaitable<void> accept_loop(std::shared_ptr<Server::State> state, tcp::acceptor* acceptor) {
  for (;;) {
    auto [ec] = co_await acceptor->async_wait(tcp::acceptor::wait_read, use_tuple);
    if (state->stopping.load() || !acceptor->is_open() || ec == asio::error::operation_aborted) co_return;
    int in_a_row = 0;
    auto result = Accepted::connection;
    while (result == Accepted::connection) {
      // A burst of connections gives the strand's other work a turn now
      // and then.
      if (++in_a_row > SERVED_BEFORE_A_TURN) {
        in_a_row = 0;
        co_await asio::post(state->strand, asio::use_awaitable);
      }
      result = accept_one(state, *acceptor);
    }
    if (result == Accepted::ended) co_return;
    if (result == Accepted::failed || ec) {
      // Out of descriptors and the like: pause briefly instead of spinning.
      asio::steady_timer pause(state->strand, std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
    }
  }
}

// The time limits of every connection, kept by one sweep on the server's
// strand rather than a coroutine and a timer per connection: each wake it
// hands the connections whose deadline has passed to their own strands and
// sleeps until the nearest deadline, or one tick (the shortest limit) at
// most. A deadline set while it sleeps is at least one tick away, so it is
// seen no later than it would be by a timer of its own woken on the tick.
asio::awaitable<void> sweep_deadlines(std::shared_ptr<Server::State> state) {
  state->sweep_running = true;
  Clock& clock = *state->clock;
  while (!state->sweep_ended) {
    const auto now = clock.now();
    auto next = now + state->tick;
    for (auto& c : state->snapshot()) {
      const auto at = c->deadline.load(std::memory_order_relaxed);
      if (at <= now) {
        state->post_to(c, [c] { c->check_deadline(); });
      } else {
        next = std::min(next, at);
      }
    }
    if (!co_await clock.sleep_until(next)) break;
  }
  state->sweep_running = false;
  // The last step of a coroutine spawned with a cancellation slot: once its
  // work is done, a cancellation that arrived must no longer be thrown.
  // Asio's spawn posts once more before it calls the completion handler, and
  // that post throws when the slot was emitted, outside any handler that
  // could catch it.
  co_await asio::this_coro::throw_if_cancelled(false);
}

}  // namespace

// ---------------------------------------------------------------------------
// Server

Server::Server(asio::any_io_executor executor, Handler handler, ServerOptions options)
    : state_(std::make_shared<State>(std::move(executor), std::move(handler), std::move(options))) {}

Server::~Server() { abort(); }

std::expected<std::uint16_t, ListenError> Server::listen(std::string_view address, std::uint16_t port) {
  if (state_->started) return std::unexpected(ListenError::already_started);
  error_code ec;
  auto ip = asio::ip::make_address(std::string(address), ec);
  if (ec) return std::unexpected(ListenError::bad_address);
  if (!ip.is_loopback() && !state_->options.allow_non_loopback) return std::unexpected(ListenError::not_loopback);
  auto acceptor = std::make_unique<tcp::acceptor>(state_->strand);
  const tcp::endpoint endpoint(ip, port);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && ip.is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  // `accept_loop` waits for readiness and then takes connections without
  // waiting.
  if (!ec) acceptor->non_blocking(true, ec);
  if (ec) return std::unexpected(ListenError::bind_failed);
  const auto bound = acceptor->local_endpoint(ec).port();
  if (ec) return std::unexpected(ListenError::bind_failed);
  state_->acceptors.push_back(std::move(acceptor));
  return bound;
}

std::uint16_t Server::port() const {
  if (state_->acceptors.empty()) return 0;
  error_code ec;
  auto endpoint = state_->acceptors.front()->local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void Server::start() {
  if (state_->started) return;
  state_->started = true;
  for (auto& a : state_->acceptors) {
    asio::co_spawn(state_->strand, accept_loop(state_, a.get()), asio::detached);
  }
  asio::co_spawn(state_->strand,
                 sweep_deadlines(state_),
                 asio::bind_cancellation_slot(state_->cancel_sweep.slot(), [keep = state_](std::exception_ptr) {}));
}

namespace {

asio::awaitable<void> stop_on_strand(std::shared_ptr<Server::State> state) {
  using namespace asio::experimental::awaitable_operators;
  state->close_acceptors();
  for (auto& c : state->snapshot()) state->post_to(c, [c] { c->drain(); });
  // Let answers in flight finish within the drain limit.
  const auto until = state->clock->now() + state->options.drain_limit;
  while (state->open.load() > 0 && state->clock->now() < until) {
    co_await (state->clock->sleep_until(until) || state->done_timer.async_wait(use_tuple));
  }
  // Close what is left: handlers are cancelled with their connections.
  for (auto& c : state->snapshot()) state->post_to(c, [c] { c->abort(); });
  while (state->open.load() > 0) {
    co_await state->done_timer.async_wait(use_tuple);
    if (state->open.load() > 0) state->done_timer.expires_at(Clock::Instant::max());
  }
  state->end_sweep();
}

}  // namespace

asio::awaitable<void> Server::stop() {
  auto state = state_;
  if (state->stopping.exchange(true)) co_return;
  // Everything that touches the acceptors and the done timer runs on the
  // server's strand.
  co_await asio::co_spawn(state->strand, stop_on_strand(state), asio::use_awaitable);
}

void Server::end_upgraded() {
  for (auto& c : state_->snapshot()) {
    state_->post_to(c, [c] {
      if (c->phase == Phase::upgraded) c->abort();
    });
  }
}

void Server::abort() {
  auto state = state_;
  state->stopping.store(true);
  asio::post(state->strand, [state] {
    state->close_acceptors();
    if (state->open.load() == 0) state->end_sweep();
  });
  // The last posts of the server to the connections' loops: the release
  // comes with them, under the same lock, so that nothing is handed to a
  // loop after them.
  std::lock_guard lock(state->handoff);
  for (auto& c : state->snapshot()) asio::post(c->socket.get_executor(), [c] { c->abort(); });
  state->loops_released = true;
}

asio::awaitable<void> Server::abort_and_close() {
  auto state = state_;
  abort();
  // The strand runs its work in order, so once this post comes back the
  // acceptors closed by `abort` are closed.
  co_await asio::post(state->strand, asio::use_awaitable);
  // Each connection's close was posted to its own executor, which runs its
  // work in order: once a post there comes back, that socket is closed too,
  // and a client holding a pooled connection to it reads the end at once
  // instead of sending a request into a socket about to close.
  for (auto& c : state->snapshot()) co_await asio::post(c->socket.get_executor(), asio::use_awaitable);
}

ServerStats Server::stats() const {
  ServerStats s;
  s.connections = state_->open.load(std::memory_order_relaxed);
  using Counts = State::Counts;
  s.waiting = static_cast<std::size_t>(state_->total(&Counts::waiting));
  s.reading_headers = static_cast<std::size_t>(state_->total(&Counts::reading_headers));
  s.handling = static_cast<std::size_t>(state_->total(&Counts::handling));
  s.requests = state_->total(&Counts::requests);
  s.handler_failures = state_->total(&Counts::failures);
  s.cancelled = state_->total(&Counts::cancelled);
  return s;
}

}  // namespace net
