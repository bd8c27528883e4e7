// The HTTP client: connection set-up, the exchange on a connection, body
// pieces over a channel, and the caller's side of waiting for them.
//
// Where an exchange runs. A call made from an event loop that one thread
// alone runs (runtime::Loops) uses that loop's lane: its connections run on
// the loop itself, its pool and its targets are the loop's own and take no
// lock. Any other call uses the client's shared lane: each connection has a
// strand of the client's executor, and the pool and targets take a short
// lock. A target (scheme, host, port: the URL's origin) is read once per
// lane, with its proxy and route key; a call reads only its path and query.
//
// How an exchange runs. Every connection has an executor that runs one step
// at a time (the loop, or a strand). One driver coroutine per exchange runs
// on it and is the only code that touches the socket: it
// connects (when the connection is new), writes the request, reads the head
// and then the body, and hands everything to the caller over a bounded
// channel (connected, head, body pieces, end, or a failure). The caller waits
// on the channel, raced against its deadline on the client's clock; it never
// races a socket read itself. To give up (deadline, cancellation, a dropped
// body) the caller closes the channel and posts an abort to that executor,
// which cancels the driver and closes the socket. A connection goes back to
// the pool only from the code that has its socket (the driver, or the caller
// below), after the answer's last byte was read.
//
// A caller on a loop's lane that takes a pooled connection is already on
// the connection's executor, the loop's one thread: it writes the request
// and reads the head itself, its cancellation reaching the socket's waits
// and its deadline (a sleeper on the client's clock) closing the socket.
// Only a body that is still to come after the head gets a driver and a
// channel; an answer that came whole with its head needs neither.
//
// A pooled connection the peer closed while it was idle. Asking the kernel
// (a `poll`) costs a system call on every reuse; for a request that may be
// sent twice the exchange finds out instead, by its write failing or its read
// ending before the answer's first byte, and the caller tries once more on a
// new connection.

#include "net/client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/container/small_vector.hpp>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "net/client_url.hpp"
#include "net/decode.hpp"
#include "net/pool.hpp"
#include "net/tls.hpp"
#include "runtime/clock.hpp"
#include "runtime/on_strand.hpp"
#include "runtime/serial.hpp"
#include "log_text/log.hpp"
#include "web_text/ascii.hpp"

namespace net {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace client_detail {

// The raw bytes read from the socket at a time, before decoding: the piece
// size, within these bounds (smaller when the body's length says so).
constexpr std::size_t MIN_READ_SIZE = 16 * 1024;
constexpr std::size_t MAX_READ_SIZE = 1024 * 1024;
// Items the driver may be ahead of its caller.
constexpr std::size_t CHANNEL_CAPACITY = 2;
// The read buffer an idle connection keeps for its next head, at most: a
// larger one (grown for a body) is given back.
constexpr std::size_t IDLE_BUFFER = 4 * 1024;

struct Connection {
  explicit Connection(const asio::any_io_executor& ex) : executor(ex), socket(ex), resolver(ex) {}

  asio::any_io_executor executor;                       // a loop's own, or a strand
  tcp::socket socket;                                   // until TLS takes it over
  std::unique_ptr<asio::ssl::stream<tcp::socket>> tls;  // for https
  std::shared_ptr<TlsContext> tls_context;              // keeps the SSL_CTX alive
  tcp::resolver resolver;
  beast::flat_buffer buffer;  // bytes read past a head; empty (and small) while idle
  // The parser of the answer being read: one exchange at a time has it.
  std::optional<http::response_parser<http::buffer_body>> parser;

  tcp::socket& lowest() { return tls ? tls->next_layer() : socket; }

  void close() {
    resolver.cancel();
    error_code ignored;
    lowest().close(ignored);
  }

  // Whether an idle connection may carry another request as far as this
  // process knows: still open, with nothing left over from its last answer.
  bool open_and_empty() { return lowest().is_open() && buffer.size() == 0; }

  // Whether an idle connection can carry another request: still open, with
  // nothing to read. Readable data or an end of stream on an idle connection
  // means the peer closed it or sent something unasked; either way it is
  // not used again. Costs a system call.
  bool quiet() {
    if (!open_and_empty()) return false;
    pollfd p{lowest().native_handle(), POLLIN, 0};
    const int n = ::poll(&p, 1, 0);
    return n == 0;
  }
};

// What the driver hands the caller.
struct Head {
  unsigned status = 0;
  std::string reason;
  ClientHeaders headers;
  std::optional<std::uint64_t> length;  // decoded length, when known up front
  // The start of the body when it came with the head, and whether that is
  // the whole body: a small answer is handed over in one step.
  std::string first_bytes;
  bool complete = false;
};

// One step of an exchange. Body pieces are most of them, and they move
// several times (into the channel, out of it, through a body's stash): the
// head, made once per exchange, is held apart so that a piece stays small.
struct Item {
  enum class Kind : std::uint8_t { connected, head, bytes, end, failure };
  Kind kind = Kind::end;
  std::unique_ptr<Head> head;  // a head's
  std::string bytes;
  ClientError error;

  static Item of(Kind kind) {
    Item item;
    item.kind = kind;
    return item;
  }
  static Item failed(ClientError error) {
    Item item;
    item.kind = Kind::failure;
    item.error = std::move(error);
    return item;
  }
};

using ItemChannel = asio::experimental::concurrent_channel<void(error_code, Item)>;

// A target as the calls to it share it: the URL's origin read, its proxy
// chosen, its route key and Host value made.
struct Target {
  ClientUrl url;  // its `target` unused: each call has its own
  std::optional<ProxyServer> proxy;
  std::string route;      // the pool's key: scheme, host, port and proxy
  std::string authority;  // the Host header's value
  std::string origin;     // scheme://authority, for an http proxy's absolute form
};

std::string route_key(const ClientUrl& url, const std::optional<ProxyServer>& proxy) {
  std::string key(url.scheme());
  key += '|';
  key += url.host_port();
  if (proxy) {
    key += '|';
    key += proxy->pool_key();
  }
  return key;
}

// Channels a loop keeps for its next exchanges: as many as its callers
// usually have under way.
constexpr std::size_t MAX_SPARE_CHANNELS = 64;

// The targets a lane has read, by the origin's text as written. A lane that
// has read more than this many starts again (a client talks to few hosts).
constexpr std::size_t MAX_TARGETS = 64;

// Where calls run: one event loop's share of the client, or the shared one.
struct Lane : std::enable_shared_from_this<Lane> {
  Lane(asio::io_context* on, const ClientOptions& options)
      : loop(on),
        pool(ConnectionPool::Limits{options.idle_per_route, options.idle_total, options.idle_limit}, on == nullptr) {}

  asio::io_context* loop;  // null for the shared lane
  ConnectionPool pool;
  // A loop's channels of ended exchanges, emptied, for the next ones.
  std::vector<std::unique_ptr<ItemChannel>> spare_channels;
  std::mutex targets_mutex;  // the shared lane's only
  std::map<std::string, std::shared_ptr<const Target>, std::less<>> targets;
};

// A number for each client state made, never reused: a thread's note of the
// lane it last used names its client by it, not by an address a later client
// may take.
std::atomic<std::uint64_t> next_serial{1};

// What every exchange of a client reads: its settings and its count.
struct Common {
  Common(asio::any_io_executor ex, ClientOptions& options)
      : executor(std::move(ex)),
        clock(options.clock ? options.clock : std::make_shared<runtime::SystemClock>()),
        connect_limit(options.connect_limit),
        proxies(options.proxies ? std::move(*options.proxies) : ProxySettings::from_environment()),
        tls(std::move(options.tls)),
        max_head_bytes(options.max_head_bytes) {}

  asio::any_io_executor executor;
  std::shared_ptr<runtime::Clock> clock;
  std::chrono::steady_clock::duration connect_limit;
  ProxySettings proxies;
  std::shared_ptr<TlsContext> tls;
  std::size_t max_head_bytes;
  std::atomic<std::size_t> opened{0};
};

// The client's handles share this. An exchange keeps its lane and the common
// part alive, not the whole: work left on a loop when the loops end then
// takes down only what belongs to that loop (its pool and channels), never
// another loop's that may have ended first.
struct ClientState {
  ClientState(asio::any_io_executor ex, ClientOptions options)
      : common(std::make_shared<Common>(std::move(ex), options)),
        lane_options(options),
        shared(std::make_shared<Lane>(nullptr, options)) {}

  std::shared_ptr<Common> common;
  const std::uint64_t serial = next_serial.fetch_add(1, std::memory_order_relaxed);
  ClientOptions lane_options;  // the limits a new lane's pool takes
  std::shared_ptr<Lane> shared;
  // The loops' lanes, made on a loop's first call; only ever added to.
  mutable std::mutex lanes_mutex;
  std::vector<std::shared_ptr<Lane>> lanes;

  std::size_t idle_count() const {
    std::size_t n = shared->pool.idle_count();
    std::lock_guard lock(lanes_mutex);
    for (const auto& lane : lanes) n += lane->pool.idle_count();
    return n;
  }
};

// The lane of a call made on `executor`: the loop's own when this thread
// alone runs that loop, else the shared one. A thread keeps a note of the
// lanes it used last, so a loop finds its own without a lock.
Lane& lane_for(ClientState& state, const asio::any_io_executor& executor) {
  const auto* loop = executor.target<asio::io_context::executor_type>();
  if (loop == nullptr || !runtime::is_serial(executor)) return *state.shared;
  asio::io_context* context = &loop->context();
  struct Note {
    std::uint64_t serial = 0;
    Lane* lane = nullptr;
  };
  constexpr std::size_t NOTES = 4;
  thread_local Note notes[NOTES];
  thread_local std::size_t next_note = 0;
  for (const Note& note : notes) {
    if (note.serial == state.serial && note.lane->loop == context) return *note.lane;
  }
  Lane* found = nullptr;
  {
    std::lock_guard lock(state.lanes_mutex);
    for (const auto& lane : state.lanes) {
      if (lane->loop == context) found = lane.get();
    }
    if (found == nullptr) {
      state.lanes.push_back(std::make_shared<Lane>(context, state.lane_options));
      found = state.lanes.back().get();
    }
  }
  notes[next_note] = Note{state.serial, found};
  next_note = (next_note + 1) % NOTES;
  return *found;
}

// The executor a new connection of `lane` runs on: the loop, or a strand of
// the client's executor.
asio::any_io_executor connection_executor(ClientState& state, Lane& lane) {
  if (lane.loop != nullptr) return lane.loop->get_executor();
  return asio::make_strand(state.common->executor);
}

// What a log line may say about a call: never its URL, never its headers.
struct CallInfo {
  std::string method;
  std::shared_ptr<const Target> target;  // once the URL's origin was read
};

void log_failure(const CallInfo& info, const ClientError& error) {
  log_text::debug(
      "net::client",
      "call failed",
      {{"method", web_text::is_token(info.method) ? std::string_view(info.method) : std::string_view("(not a token)")},
       {"scheme", info.target ? info.target->url.scheme() : std::string_view()},
       {"host", info.target ? std::string_view(info.target->url.host) : std::string_view()},
       {"port", info.target ? info.target->url.port : std::uint16_t{0}},
       {"kind", describe(error.kind)},
       {"what", error.what}});
}

// Everything the driver needs to know of the request.
struct Plan {
  std::shared_ptr<const Target> target;
  std::string request_text;
  bool head_only = false;  // a HEAD request: the answer has no body
  bool fresh = false;      // the connection is new and must be set up
  // The connection came from the pool without asking the kernel whether the
  // peer has closed it: an end before the answer's first byte (or a 408, the
  // word some servers send before closing an idle connection) marks the
  // exchange `stale`, and the caller sends the request again on a new one.
  bool unchecked = false;
};

struct Exchange : std::enable_shared_from_this<Exchange> {
  Exchange(std::shared_ptr<Common> st, Lane& on, std::shared_ptr<Connection> conn, std::shared_ptr<const Target> to,
           std::size_t piece)
      : state(std::move(st)),
        lane_kept(on.shared_from_this()),
        lane(on),
        connection(std::move(conn)),
        target(std::move(to)),
        channel(lane.loop != nullptr ? take_channel(lane) : nullptr),
        items(channel ? *channel : *(channel = std::make_unique<ItemChannel>(state->executor, CHANNEL_CAPACITY))),
        max_piece(piece) {}

  // A loop's exchange gives its channel back when it ends on the loop's
  // thread (a body may be dropped on any other).
  ~Exchange() {
    if (lane.loop == nullptr || lane.spare_channels.size() >= MAX_SPARE_CHANNELS) return;
    if (!runtime::is_serial(lane.loop->get_executor())) return;
    channel->reset();
    lane.spare_channels.push_back(std::move(channel));
  }

  // A spare channel of the loop's lane, or a new one; on the loop's thread.
  static std::unique_ptr<ItemChannel> take_channel(Lane& lane) {
    if (lane.spare_channels.empty()) return std::make_unique<ItemChannel>(lane.loop->get_executor(), CHANNEL_CAPACITY);
    auto spare = std::move(lane.spare_channels.back());
    lane.spare_channels.pop_back();
    return spare;
  }

  std::shared_ptr<Common> state;
  std::shared_ptr<Lane> lane_kept;
  Lane& lane;
  std::shared_ptr<Connection> connection;
  std::shared_ptr<const Target> target;
  std::unique_ptr<ItemChannel> channel;
  ItemChannel& items;
  asio::cancellation_signal stop;  // emitted on the connection's executor only
  bool done = false;               // connection's executor only: the driver is finished with the connection
  bool aborted = false;            // connection's executor only: the caller gave the exchange up
  // Set by the driver before it hands over its failure: an unchecked pooled
  // connection turned out closed before the answer began (see `Plan`).
  bool stale = false;
  std::size_t max_piece;

  // Ends the exchange from the caller's side, from any thread.
  void abort() {
    items.cancel();
    items.close();
    asio::post(connection->executor, [self = shared_from_this()] {
      self->aborted = true;
      if (self->done) return;
      self->done = true;
      self->stop.emit(asio::cancellation_type::terminal);
      self->connection->close();
    });
  }

  // On the connection's executor: the driver lets go of the connection, into
  // the pool when its answer was read to the end and nothing is left over.
  void finish(bool reusable) {
    if (done) return;
    done = true;
    if (reusable) {
      lane.pool.put(target->route, connection, state->clock->now());
    } else {
      connection->close();
    }
  }
};

// ---------------------------------------------------------------------------
// Failures

ClientError make_error(ClientErrorKind kind, std::string what) { return ClientError{kind, std::move(what)}; }

bool is_http_syntax_error(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_version).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message && ec != http::error::need_buffer &&
         ec != http::error::header_limit && ec != http::error::body_limit && ec != http::error::buffer_overflow;
}

// Whether a failed read of an answer's head means the connection ended
// before any of the answer came.
bool ends_before_answer(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::ssl::error::stream_truncated;
}

// A failure while reading the answer. `began` tells whether any of it came.
ClientError read_failure(const error_code& ec, bool began, std::size_t head_limit) {
  if (ec == http::error::header_limit) {
    return make_error(ClientErrorKind::too_large,
                      "the answer's head is larger than " + std::to_string(head_limit) + " bytes");
  }
  if (is_http_syntax_error(ec)) return make_error(ClientErrorKind::protocol, "the answer is not valid HTTP/1.1");
  if (ec == asio::error::operation_aborted) return make_error(ClientErrorKind::cancelled, "the exchange was given up");
  if (ec == asio::ssl::error::stream_truncated) {
    return make_error(ClientErrorKind::closed, "the TLS connection was cut without a close notice");
  }
  if (ec.category() == asio::error::get_ssl_category())
    return make_error(ClientErrorKind::tls, "TLS failure while reading");
  return make_error(
      ClientErrorKind::closed,
      began ? "the connection closed before the answer ended" : "the connection closed before the answer began");
}

// ---------------------------------------------------------------------------
// The driver

asio::awaitable<bool> push(Exchange& x, Item item) {
  auto [ec] = co_await x.items.async_send(error_code{}, std::move(item), asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

asio::awaitable<ClientResult<void>> open_tunnel(Exchange& x, const Plan& plan) {
  auto& c = *x.connection;
  std::string text =
      "CONNECT " + plan.target->url.host_port() + " HTTP/1.1\r\nHost: " + plan.target->url.host_port() + "\r\n";
  if (!plan.target->proxy->authorization.empty())
    text += "Proxy-Authorization: " + plan.target->proxy->authorization + "\r\n";
  text += "\r\n";
  auto [wec, written] = co_await asio::async_write(c.socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  if (wec) co_return std::unexpected(make_error(ClientErrorKind::proxy, "the proxy closed the connection"));
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // a tunnel's answer has no body
  parser.header_limit(static_cast<std::uint32_t>(x.state->max_head_bytes));
  auto [rec, read] = co_await http::async_read_header(c.socket, c.buffer, parser, asio::as_tuple(asio::use_awaitable));
  if (rec)
    co_return std::unexpected(
        make_error(ClientErrorKind::proxy, "the proxy's answer to the tunnel request could not be read"));
  const unsigned status = parser.get().result_int();
  if (status / 100 != 2) {
    co_return std::unexpected(
        make_error(ClientErrorKind::proxy, "the proxy refused the tunnel with status " + std::to_string(status)));
  }
  if (c.buffer.size() != 0)
    co_return std::unexpected(make_error(ClientErrorKind::proxy, "the proxy sent bytes before the tunnel opened"));
  co_return ClientResult<void>{};
}

asio::awaitable<ClientResult<void>> handshake(Exchange& x, const Plan& plan) {
  auto& c = *x.connection;
  std::shared_ptr<TlsContext> context = x.state->tls;
  if (!context) {
    auto shared = TlsContext::system();
    if (!shared) co_return std::unexpected(shared.error());
    context = *shared;
  }
  c.tls_context = context;
  c.tls = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(c.socket), context->context());
  SSL* ssl = c.tls->native_handle();
  const std::string& host = plan.target->url.host;
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (is_ip_literal(host)) {
    // An address is checked against the certificate's IP entries; no SNI.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
      co_return std::unexpected(make_error(ClientErrorKind::tls, "the host address cannot be checked"));
    }
  } else {
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
      co_return std::unexpected(make_error(ClientErrorKind::tls, "the host name cannot be checked"));
    }
  }
  auto [ec] = co_await c.tls->async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (ec) {
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      co_return std::unexpected(
          make_error(ClientErrorKind::tls,
                     std::string("the server's certificate was refused: ") + X509_verify_cert_error_string(verify)));
    }
    if (ec == asio::error::operation_aborted)
      co_return std::unexpected(make_error(ClientErrorKind::cancelled, "the exchange was given up"));
    co_return std::unexpected(make_error(ClientErrorKind::tls, "the TLS handshake failed"));
  }
  co_return ClientResult<void>{};
}

asio::awaitable<ClientResult<void>> establish(Exchange& x, const Plan& plan) {
  auto& c = *x.connection;
  const std::string& host = plan.target->proxy ? plan.target->proxy->host : plan.target->url.host;
  const std::uint16_t port = plan.target->proxy ? plan.target->proxy->port : plan.target->url.port;
  auto [rec, endpoints] = co_await c.resolver.async_resolve(
      host, std::to_string(port), tcp::resolver::numeric_service, asio::as_tuple(asio::use_awaitable));
  if (x.done) co_return std::unexpected(make_error(ClientErrorKind::cancelled, "the exchange was given up"));
  if (rec) {
    co_return std::unexpected(make_error(
        ClientErrorKind::connect,
        plan.target->proxy ? "the proxy's name could not be looked up" : "the host's name could not be looked up"));
  }
  auto [cec, endpoint] = co_await asio::async_connect(c.socket, endpoints, asio::as_tuple(asio::use_awaitable));
  if (x.done) co_return std::unexpected(make_error(ClientErrorKind::cancelled, "the exchange was given up"));
  if (cec) {
    co_return std::unexpected(
        make_error(ClientErrorKind::connect,
                   (plan.target->proxy ? "could not connect to the proxy: " : "could not connect: ") + cec.message()));
  }
  x.state->opened.fetch_add(1, std::memory_order_relaxed);
  error_code ignored;
  c.socket.set_option(tcp::no_delay(true), ignored);
  if (plan.target->proxy && plan.target->url.tls) {
    auto tunnel = co_await open_tunnel(x, plan);
    if (!tunnel) co_return tunnel;
    if (x.done) co_return std::unexpected(make_error(ClientErrorKind::cancelled, "the exchange was given up"));
  }
  if (plan.target->url.tls) co_return co_await handshake(x, plan);
  co_return ClientResult<void>{};
}

// Hands `data` (raw body bytes) to the caller, decoded, in pieces of at most
// `max_piece`. False when the caller is gone or decoding failed (the failure
// is then returned through `failure`).
asio::awaitable<bool> deliver(Exchange& x, ContentDecoder* decoder, std::string_view data,
                              std::optional<ClientError>& failure) {
  if (!decoder) {
    while (!data.empty()) {
      const std::size_t n = std::min(x.max_piece, data.size());
      Item item = Item::of(Item::Kind::bytes);
      item.bytes.assign(data.data(), n);
      data.remove_prefix(n);
      if (!co_await push(x, std::move(item))) co_return false;
    }
    co_return true;
  }
  for (;;) {
    Item item = Item::of(Item::Kind::bytes);
    ClientResult<ContentDecoder::Step> step;
    item.bytes.resize_and_overwrite(x.max_piece, [&](char* p, std::size_t n) {
      step = decoder->step(data, std::span<char>(p, n));
      return step ? step->produced : 0;
    });
    if (!step) {
      failure = step.error();
      co_return false;
    }
    data.remove_prefix(step->consumed);
    // A piece much smaller than its buffer gives the rest back: a reader that
    // keeps pieces should not keep their empty room.
    if (step->produced < x.max_piece / 2) item.bytes.shrink_to_fit();
    if (step->produced > 0 && !co_await push(x, std::move(item))) co_return false;
    if (step->consumed == 0 && step->produced == 0) break;
  }
  if (!data.empty()) {
    failure = make_error(ClientErrorKind::decode, "the compressed body could not be decoded");
    co_return false;
  }
  co_return true;
}

// What reading an answer's head leaves: the head for the caller, and what
// reading the rest of the body needs.
struct HeadRead {
  Head head;
  std::unique_ptr<ContentDecoder> decoder;
  std::size_t read_size = 0;
  // The whole answer was read (`head.complete`) and the connection may carry
  // the next request.
  bool reusable = false;
  // An unchecked pooled connection turned out closed before the answer began
  // (see `Plan`).
  bool stale = false;
};

// Writes the request and reads the answer's head, with as much of a plain
// body as came with it, into `read`. The connection's parser is left ready
// for the rest of the body. Only the code that owns the connection's socket
// at that moment calls this: the driver, or a caller on the connection's own
// loop.
template <class Stream>
asio::awaitable<std::optional<ClientError>> read_head(Connection& c, Stream& stream, const Plan& plan,
                                                      std::size_t head_limit, std::size_t max_piece, HeadRead& read) {
  {
    auto [ec, n] =
        co_await asio::async_write(stream, asio::buffer(plan.request_text), asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec == asio::error::operation_aborted)
        co_return make_error(ClientErrorKind::cancelled, "the exchange was given up");
      read.stale = plan.unchecked;
      co_return make_error(ClientErrorKind::closed, "the connection closed while the request was sent");
    }
  }

  for (int interim = 0;; ++interim) {
    auto& parser = c.parser.emplace();
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(head_limit, UINT32_MAX)));
    parser.body_limit(boost::none);  // the caller caps decoded bytes itself
    if (plan.head_only) parser.skip(true);
    auto [ec, n] = co_await http::async_read_header(stream, c.buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // Nothing of an answer came on a connection that was idle: the peer
      // had closed it (or closes it now), not refused this request.
      read.stale = plan.unchecked && interim == 0 && ends_before_answer(ec);
      co_return read_failure(ec, false, head_limit);
    }
    const unsigned status = parser.get().result_int();
    if (status == 408 && plan.unchecked && interim == 0) {
      read.stale = true;
      co_return make_error(ClientErrorKind::closed, "the server timed the idle connection out");
    }
    if (status == 101) co_return make_error(ClientErrorKind::protocol, "the server switched protocols unasked");
    if (status >= 100 && status < 200) {
      // An interim answer (such as 103 Early Hints) comes before the real one.
      if (interim >= 8) co_return make_error(ClientErrorKind::protocol, "the server sent too many interim answers");
      continue;
    }
    break;
  }

  auto& parser = *c.parser;
  auto& message = parser.get();
  Head& head = read.head;
  head.status = message.result_int();
  head.reason = std::string(message.reason());
  std::vector<std::string_view> encodings;
  head.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) {
    head.headers.add(std::string(field.name_string()), std::string(field.value()));
    if (field.name() == http::field::content_encoding) encodings.emplace_back(field.value());
  }
  const bool has_body = !parser.is_done();
  read.read_size = std::clamp(max_piece, MIN_READ_SIZE, MAX_READ_SIZE);
  if (has_body) {
    auto made = content_decoder_for(encodings);
    if (!made) co_return made.error();
    read.decoder = std::move(*made);
    if (auto length = parser.content_length()) {
      if (!read.decoder) head.length = *length;
      if (*length < read.read_size) read.read_size = std::max<std::size_t>(static_cast<std::size_t>(*length), 1);
    }
  } else {
    head.length = 0;
  }

  // A plain body that came with the head (or part of it) goes with the head,
  // parsed from what is already buffered, without waiting on the socket,
  // straight into the piece handed over (no more of it than is buffered).
  if (has_body && !read.decoder) {
    parser.eager(true);
    const std::size_t room = std::min({read.read_size, max_piece, c.buffer.size()});
    std::string& first = head.first_bytes;
    first.resize(room);
    std::size_t filled = 0;
    while (!parser.is_done() && c.buffer.size() > 0 && filled < room) {
      auto& body = parser.get().body();
      body.data = first.data() + filled;
      body.size = room - filled;
      error_code ec;
      const std::size_t used = parser.put(c.buffer.data(), ec);
      c.buffer.consume(used);
      filled = room - parser.get().body().size;
      if (ec == http::error::need_buffer || ec == http::error::need_more) break;
      if (ec) co_return read_failure(ec, true, head_limit);
      if (used == 0) break;
    }
    first.resize(filled);
  }
  if (parser.is_done()) {
    // The whole answer is in: the connection is free before the caller hears of it.
    head.complete = true;
    read.reusable = parser.keep_alive() && c.buffer.size() == 0;
    if (read.reusable && c.buffer.capacity() > IDLE_BUFFER) c.buffer.shrink_to_fit();
    c.parser.reset();
  }
  co_return std::nullopt;
}

// Reads the rest of a body whose head `read_head` has read, handing it to
// the caller, then lets go of the connection.
template <class Stream>
asio::awaitable<std::optional<ClientError>> read_body(Exchange& x, Stream& stream, ContentDecoder* decoder,
                                                      std::size_t read_size) {
  auto& c = *x.connection;
  auto& parser = *c.parser;
  const std::size_t head_limit = x.state->max_head_bytes;
  const auto raw = std::make_unique_for_overwrite<char[]>(read_size);
  std::size_t filled = 0;

  // Beast reads into the connection's buffer only as much as it has room
  // for; give it room for a whole read (it is shrunk again when the
  // connection goes idle).
  c.buffer.reserve(std::min<std::size_t>(read_size, 64 * 1024));
  // An eager parser that has used every byte it has, up to a chunk's closing
  // line feed, still asks for more before it reports: the read would wait
  // for the stream's next chunk with this one's bytes in hand. Parsed a piece
  // at a time, each read reports what it took.
  parser.eager(false);
  while (!parser.is_done()) {
    auto& body = parser.get().body();
    body.data = raw.get() + filled;
    body.size = read_size - filled;
    auto [ec, n] = co_await http::async_read_some(stream, c.buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (ec == http::error::need_buffer) ec = {};
    filled = read_size - parser.get().body().size;
    if (ec) {
      // The bytes gathered before the failure reach the caller ahead of it:
      // they were gathered while more was waiting on the socket (the rest of
      // a bad answer, or a TLS peer's closing alert), and a stream's last
      // events must not be lost with its connection.
      std::optional<ClientError> failure;
      if (filled > 0 && !co_await deliver(x, decoder, std::string_view(raw.get(), filled), failure)) {
        if (failure) co_return failure;
        co_return std::nullopt;  // the caller is gone
      }
      co_return read_failure(ec, true, head_limit);
    }
    // What came is handed on as soon as the socket has nothing more waiting,
    // so that a stream of events never waits for a full buffer; while bytes
    // keep coming they are gathered into larger pieces. Bytes left in the
    // connection's buffer do not count: they may be the end of a chunk that
    // the parser can only take with the next chunk's head, which an open
    // stream sends only when it has something to say.
    error_code ignored;
    if (!parser.is_done() && (filled == 0 || (filled < read_size && c.lowest().available(ignored) > 0))) {
      continue;
    }
    std::optional<ClientError> failure;
    if (!co_await deliver(x, decoder, std::string_view(raw.get(), filled), failure)) {
      if (failure) co_return failure;
      co_return std::nullopt;  // the caller is gone
    }
    filled = 0;
    if (x.done) co_return std::nullopt;
  }
  if (decoder && !decoder->finished()) {
    co_return make_error(ClientErrorKind::decode, "the compressed body ends before its end");
  }
  // Read to the end: the connection may carry the next request, unless the
  // server said otherwise or sent more than the answer.
  const bool reusable = parser.keep_alive() && c.buffer.size() == 0;
  if (reusable && c.buffer.capacity() > IDLE_BUFFER) c.buffer.shrink_to_fit();
  c.parser.reset();
  x.finish(reusable);
  co_await push(x, Item::of(Item::Kind::end));
  co_return std::nullopt;
}

template <class Stream>
asio::awaitable<std::optional<ClientError>> run_exchange(Exchange& x, Stream& stream, const Plan& plan) {
  Item head = Item::of(Item::Kind::head);
  HeadRead read;
  auto failure = co_await read_head(*x.connection, stream, plan, x.state->max_head_bytes, x.max_piece, read);
  if (failure) {
    x.stale = read.stale;
    co_return failure;
  }
  head.head = std::make_unique<Head>(std::move(read.head));
  if (head.head->complete) {
    x.finish(read.reusable);
    co_await push(x, std::move(head));
    co_return std::nullopt;
  }
  if (!co_await push(x, std::move(head))) co_return std::nullopt;
  co_return co_await read_body(x, stream, read.decoder.get(), read.read_size);
}

asio::awaitable<void> drive(std::shared_ptr<Exchange> self, Plan plan) {
  Exchange& x = *self;
  std::optional<ClientError> failure;
  try {
    bool go_on = true;
    if (plan.fresh) {
      auto established = co_await establish(x, plan);
      if (!established) {
        failure = established.error();
        go_on = false;
      } else if (!co_await push(x, Item::of(Item::Kind::connected))) {
        go_on = false;
      }
    }
    if (go_on && !x.done) {
      if (x.connection->tls) {
        failure = co_await run_exchange(x, *x.connection->tls, plan);
      } else {
        failure = co_await run_exchange(x, x.connection->socket, plan);
      }
    }
  } catch (const std::exception&) {
    // Only the abort's cancellation can throw here (a cancelled coroutine
    // refuses to await); the exchange is over either way.
    failure = make_error(ClientErrorKind::cancelled, "the exchange was given up");
  }
  // Whatever did not end in the pool is closed.
  x.finish(false);
  // A caller that is still there gets the failure, after the items it has
  // not taken yet. (Only an aborted driver is cancelled, and its caller is
  // gone, so waiting here cannot throw.)
  if (failure && !x.aborted) co_await push(x, Item::failed(std::move(*failure)));
}

// The driver of a body whose head a caller on the connection's loop read
// itself (see `send_request`).
asio::awaitable<void> drive_body(std::shared_ptr<Exchange> self, std::unique_ptr<ContentDecoder> decoder,
                                 std::size_t read_size) {
  Exchange& x = *self;
  std::optional<ClientError> failure;
  try {
    if (x.connection->tls) {
      failure = co_await read_body(x, *x.connection->tls, decoder.get(), read_size);
    } else {
      failure = co_await read_body(x, x.connection->socket, decoder.get(), read_size);
    }
  } catch (const std::exception&) {
    failure = make_error(ClientErrorKind::cancelled, "the exchange was given up");
  }
  x.finish(false);
  if (failure && !x.aborted) co_await push(x, Item::failed(std::move(*failure)));
}

// ---------------------------------------------------------------------------
// The caller's side

enum class WaitEnd : std::uint8_t { item, timeout, cancelled };

struct Waited {
  WaitEnd end = WaitEnd::cancelled;
  Item item;
};

bool is_cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

// The race of the next item against `deadline`. It runs on a strand: the
// first wait to end cancels the other from its own completion, which Asio
// allows only where the two can never run at once, and the runtime runs
// its executor on several threads. It never throws: a cancellation ends
// both waits, and the race answers with what they left.
asio::awaitable<Waited> race_item(ItemChannel& items, runtime::Clock& clock, Instant deadline) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto executor = co_await asio::this_coro::executor;
  auto [order, ec, item, exception, reached] =
      co_await asio::experimental::make_parallel_group(
          items.async_receive(asio::deferred), asio::co_spawn(executor, clock.sleep_until(deadline), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  if (!ec) co_return Waited{WaitEnd::item, std::move(item)};
  if (!exception && reached) co_return Waited{WaitEnd::timeout, {}};
  co_return Waited{WaitEnd::cancelled, {}};
}

// The next item of an exchange, raced against `deadline`. An item that is
// there when the deadline comes wins.
asio::awaitable<Waited> wait_item(ItemChannel& items, runtime::Clock& clock, std::optional<Instant> deadline) {
  Waited waited;
  auto take_ready = [&] {
    return items.try_receive([&](error_code ec, Item item) {
      if (!ec) {
        waited.end = WaitEnd::item;
        waited.item = std::move(item);
      }
    }) && waited.end == WaitEnd::item;
  };
  if (take_ready()) co_return waited;
  if (is_cancelled(co_await asio::this_coro::cancellation_state)) co_return Waited{WaitEnd::cancelled, {}};
  if (deadline && clock.now() >= *deadline) co_return Waited{WaitEnd::timeout, {}};
  if (!deadline) {
    auto [ec, item] = co_await items.async_receive(asio::as_tuple(asio::use_awaitable));
    if (!ec) co_return Waited{WaitEnd::item, std::move(item)};
    co_return Waited{WaitEnd::cancelled, {}};
  }
  auto raced = co_await runtime::on_strand(race_item(items, clock, *deadline));
  if (raced.end == WaitEnd::item) co_return raced;
  if (take_ready()) co_return waited;
  co_return raced;
}

// Closes the exchange unless it was handed on.
struct AbortUnlessKept {
  std::shared_ptr<Exchange> exchange;
  bool kept = false;
  ~AbortUnlessKept() {
    if (!kept && exchange) exchange->abort();
  }
};

// A caller's deadline over an exchange it runs itself on the connection's
// loop: a sleeper on the client's clock that, should the deadline come
// first, closes the connection, which ends the caller's socket wait. All of
// it runs on that one loop's thread.
struct DeadlineWatch {
  std::shared_ptr<Connection> connection;
  asio::cancellation_signal stop;
  bool sleeping = true;  // the sleeper has not ended
  bool over = false;     // the exchange ended first: the sleeper does nothing
  bool reached = false;  // the deadline came first and closed the connection

  void end() {
    if (over) return;
    over = true;
    if (sleeping) stop.emit(asio::cancellation_type::terminal);
  }
};

asio::awaitable<void> sleep_to_deadline(std::shared_ptr<DeadlineWatch> watch, std::shared_ptr<runtime::Clock> clock,
                                        Instant deadline) {
  bool came = false;
  try {
    came = co_await clock->sleep_until(deadline);
  } catch (const std::exception&) {
    // Cancelled: the exchange ended first.
  }
  watch->sleeping = false;
  if (came && !watch->over) {
    watch->reached = true;
    watch->connection->close();
  }
}

// A caller's own run of an exchange on its connection's loop. Unless the
// connection was kept (back in the pool, or handed to a body's driver), it
// is closed when the run ends, however it ends; the deadline's sleeper, if
// any, is stopped.
struct InlineRun {
  std::shared_ptr<Connection> connection;
  std::shared_ptr<DeadlineWatch> watch;  // null without a deadline
  bool kept = false;

  InlineRun(std::shared_ptr<Connection> c, const std::optional<Instant>& deadline,
            const std::shared_ptr<runtime::Clock>& clock)
      : connection(std::move(c)) {
    if (!deadline) return;
    watch = std::make_shared<DeadlineWatch>();
    watch->connection = connection;
    asio::co_spawn(connection->executor,
                   sleep_to_deadline(watch, clock, *deadline),
                   asio::bind_cancellation_slot(watch->stop.slot(), asio::detached));
  }
  InlineRun(const InlineRun&) = delete;
  InlineRun& operator=(const InlineRun&) = delete;
  ~InlineRun() {
    if (watch) watch->end();
    if (!kept) connection->close();
  }

  // Whether the deadline closed the connection; the sleeper is stopped.
  bool late() {
    if (!watch) return false;
    watch->end();
    return watch->reached;
  }
};

// ---------------------------------------------------------------------------
// Building the request

bool is_field_value(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
  });
}

// ClientHeaders that only the client itself writes: they decide how the message
// is framed or where it goes.
bool is_own_header(std::string_view name) {
  static constexpr std::string_view own[] = {"host",
                                             "content-length",
                                             "transfer-encoding",
                                             "connection",
                                             "keep-alive",
                                             "proxy-authorization",
                                             "proxy-connection",
                                             "te",
                                             "trailer",
                                             "upgrade",
                                             "expect"};
  return std::any_of(
      std::begin(own), std::end(own), [&](std::string_view o) { return web_text::ascii_iequals(o, name); });
}

ClientResult<std::string> request_text(const ClientRequest& request, const Target& to, std::string_view path) {
  const std::optional<ProxyServer>& proxy = to.proxy;
  if (!web_text::is_token(request.method))
    return std::unexpected(make_error(ClientErrorKind::invalid_request, "the method is not a token"));
  for (const auto& field : request.headers.fields()) {
    if (!web_text::is_token(field.name))
      return std::unexpected(make_error(ClientErrorKind::invalid_request, "a header name is not a token"));
    if (!is_field_value(field.value)) {
      return std::unexpected(
          make_error(ClientErrorKind::invalid_request, "the value of a header holds a control character"));
    }
    if (is_own_header(field.name)) {
      return std::unexpected(
          make_error(ClientErrorKind::invalid_request, "the header " + field.name + " is the client's own"));
    }
  }
  const bool absolute = proxy && !to.url.tls;
  std::string text;
  text.reserve(256 + path.size() + request.body.size());
  text += request.method;
  text += ' ';
  if (absolute) text += to.origin;
  text += path;
  text += " HTTP/1.1\r\nHost: ";
  text += to.authority;
  text += "\r\n";
  for (const auto& field : request.headers.fields()) {
    text += field.name;
    text += ": ";
    text += field.value;
    text += "\r\n";
  }
  if (!request.headers.contains("accept")) text += "Accept: */*\r\n";
  if (!request.headers.contains("accept-encoding")) {
    text += "Accept-Encoding: ";
    text += CLIENT_ACCEPT_ENCODING;
    text += "\r\n";
  }
  if (absolute && !proxy->authorization.empty()) {
    text += "Proxy-Authorization: ";
    text += proxy->authorization;
    text += "\r\n";
  }
  const bool body_expected = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (!request.body.empty() || body_expected) {
    text += "Content-Length: ";
    text += std::to_string(request.body.size());
    text += "\r\n";
  }
  text += "\r\n";
  text += request.body;
  return text;
}

// Methods a client may send again when the connection carrying them ended
// before any answer came: sending them twice asks for nothing more than
// sending them once.
bool is_idempotent(std::string_view method) {
  static constexpr std::string_view methods[] = {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"};
  return std::find(std::begin(methods), std::end(methods), method) != std::end(methods);
}

// An idle pooled connection of the route that is still usable. With `check`
// the kernel is asked whether the peer closed it (a request that may not be
// sent twice needs to know first); without, the exchange finds out itself.
std::shared_ptr<Connection> take_live(Lane& lane, const std::string& route, Instant now, bool check) {
  for (;;) {
    auto connection = lane.pool.take(route, now);
    if (!connection || (check ? connection->quiet() : connection->open_and_empty())) return connection;
  }
}

// The target named by `origin` (see `client_url_origin_length`), read once
// per lane: its URL's authority checked, its proxy chosen, its route key
// made. A failure is not kept: the next call reads the origin again.
ClientResult<std::shared_ptr<const Target>> target_for(ClientState& state, Lane& lane, std::string_view origin) {
  std::unique_lock<std::mutex> lock;
  if (lane.loop == nullptr) lock = std::unique_lock(lane.targets_mutex);
  if (auto it = lane.targets.find(origin); it != lane.targets.end()) return it->second;
  if (lock) lock.unlock();  // reading a target takes no lock
  auto url = parse_client_url(origin);
  if (!url) return std::unexpected(std::move(url.error()));
  auto proxy = proxy_for(state.common->proxies, *url);
  if (!proxy) return std::unexpected(std::move(proxy.error()));
  auto made = std::make_shared<Target>();
  made->route = route_key(*url, *proxy);
  made->authority = url->authority();
  made->origin = std::string(url->scheme());
  made->origin += "://";
  made->origin += made->authority;
  made->url = std::move(*url);
  made->proxy = std::move(*proxy);
  if (lane.loop == nullptr) lock.lock();
  if (lane.targets.size() >= MAX_TARGETS) lane.targets.clear();
  auto [it, added] = lane.targets.emplace(std::string(origin), std::move(made));
  return it->second;
}

}  // namespace client_detail

using client_detail::AbortUnlessKept;
using client_detail::CallInfo;
using client_detail::Exchange;
using client_detail::Item;
using client_detail::WaitEnd;

// ---------------------------------------------------------------------------
// ClientBody

struct ClientBody::State {
  enum class Phase : std::uint8_t { open, ended, failed };

  std::shared_ptr<Exchange> exchange;
  std::shared_ptr<runtime::Clock> clock;  // set with `exchange`: only a body still read waits
  // Items taken from the channel, not yet handed out: at most the start of
  // the body and its end that came with the head, or one taken by `ready`.
  boost::container::small_vector<Item, 2> stash;
  Phase phase = Phase::open;
  ClientError failure;
  std::optional<std::uint64_t> length;
  CallInfo info;

  ~State() {
    if (phase == Phase::open && exchange) exchange->abort();
  }

  void fail(ClientError error) {
    phase = Phase::failed;
    failure = std::move(error);
    if (exchange) exchange->abort();
    exchange.reset();
  }

  // What a piece taken from the exchange comes to for the reader.
  ClientResult<std::optional<std::string>> hand_out(Item item) {
    using R = ClientResult<std::optional<std::string>>;
    switch (item.kind) {
      case Item::Kind::bytes: return R(std::move(item.bytes));
      case Item::Kind::end:
        phase = Phase::ended;
        exchange.reset();
        return R(std::nullopt);
      case Item::Kind::failure:
        client_detail::log_failure(info, item.error);
        phase = Phase::failed;
        failure = item.error;
        exchange.reset();
        return std::unexpected(std::move(item.error));
      default: break;
    }
    fail(ClientError{ClientErrorKind::protocol, "the exchange handed out an unexpected step"});
    return std::unexpected(failure);
  }

  // The first item kept back, if any.
  std::optional<Item> take_stashed() {
    if (stash.empty()) return std::nullopt;
    Item item = std::move(stash.front());
    stash.erase(stash.begin());
    return item;
  }
};

ClientBody::ClientBody() = default;
ClientBody::ClientBody(std::unique_ptr<State> state) : state_(std::move(state)) {}
ClientBody::ClientBody(ClientBody&&) noexcept = default;
ClientBody& ClientBody::operator=(ClientBody&&) noexcept = default;
ClientBody::~ClientBody() = default;

std::optional<std::uint64_t> ClientBody::announced_length() const {
  return state_ ? state_->length : std::optional<std::uint64_t>(0);
}

bool ClientBody::finished() const { return !state_ || state_->phase != State::Phase::open; }

bool ClientBody::ready() {
  if (finished() || !state_->stash.empty()) return true;
  return state_->exchange->items.try_receive([&](error_code ec, Item item) {
    if (!ec) state_->stash.push_back(std::move(item));
  }) && !state_->stash.empty();
}

void ClientBody::abandon() {
  if (!finished()) state_->fail(ClientError{ClientErrorKind::cancelled, "the body was given up"});
}

asio::awaitable<ClientResult<std::optional<std::string>>> ClientBody::next_piece(std::optional<Instant> deadline) {
  using R = ClientResult<std::optional<std::string>>;
  if (!state_ || state_->phase == State::Phase::ended) co_return R(std::nullopt);
  if (state_->phase == State::Phase::failed) co_return std::unexpected(state_->failure);
  State& s = *state_;
  if (auto stashed = s.take_stashed()) co_return s.hand_out(std::move(*stashed));
  client_detail::Waited waited;
  try {
    waited = co_await client_detail::wait_item(s.exchange->items, *s.clock, deadline);
  } catch (const std::exception&) {
    waited.end = WaitEnd::cancelled;  // a cancelled coroutine refuses to await
  }
  if (waited.end == WaitEnd::timeout) {
    co_return std::unexpected(ClientError{ClientErrorKind::timeout, "the answer's body did not come in time"});
  }
  if (waited.end == WaitEnd::cancelled)
    co_return std::unexpected(ClientError{ClientErrorKind::cancelled, "the wait was cancelled"});
  co_return s.hand_out(std::move(waited.item));
}

asio::awaitable<ClientResult<std::optional<std::string>>> ClientBody::next_piece_with(asio::cancellation_slot cancel) {
  using R = ClientResult<std::optional<std::string>>;
  if (!state_ || state_->phase == State::Phase::ended) co_return R(std::nullopt);
  if (state_->phase == State::Phase::failed) co_return std::unexpected(state_->failure);
  State& s = *state_;
  if (auto stashed = s.take_stashed()) co_return s.hand_out(std::move(*stashed));
  std::optional<Item> taken;
  s.exchange->items.try_receive([&](error_code ec, Item item) {
    if (!ec) taken = std::move(item);
  });
  if (!taken) {
    // A receive cancelled through `cancel` leaves its item in the channel;
    // a closed channel answers an error alike.
    auto [ec, item] = co_await s.exchange->items.async_receive(
        asio::bind_cancellation_slot(cancel, asio::as_tuple(asio::use_awaitable)));
    if (ec) co_return std::unexpected(ClientError{ClientErrorKind::cancelled, "the wait was cancelled"});
    taken = std::move(item);
  }
  co_return s.hand_out(std::move(*taken));
}

asio::awaitable<ClientResult<std::string>> ClientBody::read_all(std::size_t cap, std::optional<Instant> deadline) {
  // A body announced longer than the cap is refused before any of it is
  // read. With an announced length the body goes straight into one buffer of
  // that size. Otherwise the pieces are kept as they come and joined at the
  // end: a growing buffer would hold its old and new copies at once, and a
  // body refused at the cap would have cost close to twice the cap.
  const auto refuse = [&] {
    ClientError error{ClientErrorKind::too_large, "the answer's body is larger than " + std::to_string(cap) + " bytes"};
    if (state_) client_detail::log_failure(state_->info, error);
    abandon();
    return std::unexpected(std::move(error));
  };
  const auto length = announced_length();
  if (length && *length > cap) co_return refuse();
  const bool sized = length.has_value();
  std::string out;
  if (sized) out.reserve(static_cast<std::size_t>(*length));
  std::vector<std::string> parts;
  std::size_t total = 0;
  for (;;) {
    // What came with the head is taken without a wait.
    ClientResult<std::optional<std::string>> piece{std::nullopt};
    if (state_ && state_->phase == State::Phase::open && !state_->stash.empty()) {
      piece = state_->hand_out(std::move(*state_->take_stashed()));
    } else {
      piece = co_await next_piece(deadline);
    }
    if (!piece) {
      abandon();
      co_return std::unexpected(piece.error());
    }
    if (!*piece) break;
    if ((*piece)->size() > cap - total) co_return refuse();
    total += (*piece)->size();
    if (sized) {
      out += **piece;
    } else {
      parts.push_back(std::move(**piece));
    }
  }
  if (!sized) {
    if (parts.size() == 1) co_return std::move(parts.front());
    out.reserve(total);
    for (auto& part : parts) {
      out += part;
      std::string().swap(part);
    }
  }
  co_return out;
}

// ---------------------------------------------------------------------------
// Client

Client::Client(asio::any_io_executor executor, ClientOptions options)
    : state_(std::make_shared<client_detail::ClientState>(std::move(executor), std::move(options))) {}

asio::any_io_executor Client::executor() const { return state_->common->executor; }
const std::shared_ptr<runtime::Clock>& Client::clock() const { return state_->common->clock; }
std::size_t Client::idle_connections() const { return state_->idle_count(); }
std::size_t Client::connections_opened() const { return state_->common->opened.load(std::memory_order_relaxed); }

namespace {

constexpr std::size_t FETCH_PIECE = 256 * 1024;

ClientError timed_out(std::string what) { return ClientError{ClientErrorKind::timeout, std::move(what)}; }
ClientError cancelled() { return ClientError{ClientErrorKind::cancelled, "the call was cancelled"}; }

}  // namespace

asio::awaitable<ClientResult<ClientResponse>> Client::send_request(std::shared_ptr<client_detail::ClientState> state,
                                                                   ClientRequest request, CallInfo& info) {
  const asio::any_io_executor caller = co_await asio::this_coro::executor;
  client_detail::Lane& lane = client_detail::lane_for(*state, caller);
  const std::string_view url = request.url;
  const std::size_t origin_length = client_url_origin_length(url);
  if (origin_length == 0) {
    // Not "scheme://...": the whole URL read says what is wrong with it.
    auto read = parse_client_url(url);
    co_return std::unexpected(read ? ClientError{ClientErrorKind::invalid_request, "the URL cannot be read"}
                                   : std::move(read.error()));
  }
  auto target = client_detail::target_for(*state, lane, url.substr(0, origin_length));
  if (!target) co_return std::unexpected(std::move(target.error()));
  info.target = *target;
  auto path = parse_client_target(url.substr(origin_length));
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto text = client_detail::request_text(request, **target, *path);
  if (!text) co_return std::unexpected(text.error());
  if (client_detail::is_cancelled(co_await asio::this_coro::cancellation_state)) co_return std::unexpected(cancelled());

  runtime::Clock& clock = *state->common->clock;
  const bool resendable = client_detail::is_idempotent(request.method);
  const std::size_t max_piece = request.max_piece == 0 ? DEFAULT_MAX_PIECE : request.max_piece;
  // The answer handed out: its head, and a body that holds what came with
  // the head and, when more is to come, the exchange that reads it.
  const auto respond = [&](client_detail::Head& head, std::shared_ptr<Exchange> exchange) {
    auto body = std::make_unique<ClientBody::State>();
    if (!head.first_bytes.empty()) {
      Item& first = body->stash.emplace_back();
      first.kind = Item::Kind::bytes;
      first.bytes = std::move(head.first_bytes);
    }
    if (head.complete) body->stash.emplace_back().kind = Item::Kind::end;
    // A body that waits for more reads its deadlines on the client's clock;
    // one that came whole never waits.
    if (exchange) body->clock = state->common->clock;
    body->exchange = std::move(exchange);
    body->length = head.length;
    // Only a failure is logged with the call's note (by `send`), and this
    // is an answer.
    body->info = std::move(info);
    return ClientResponse{head.status, std::move(head.reason), std::move(head.headers), ClientBody(std::move(body))};
  };
  // At most two tries: one on a pooled connection that its peer may have
  // closed unseen, then one on a new connection.
  for (bool first_try = true;; first_try = false) {
    const Instant now = clock.now();
    if (request.deadline && now >= *request.deadline) {
      co_return std::unexpected(
          timed_out(first_try ? "the deadline passed before the call began" : "the answer did not come in time"));
    }
    client_detail::Plan plan;
    plan.head_only = request.method == "HEAD";
    std::shared_ptr<client_detail::Connection> connection;
    if (first_try) connection = client_detail::take_live(lane, (*target)->route, now, !resendable);
    plan.fresh = !connection;
    plan.unchecked = !plan.fresh && resendable;
    if (!connection) {
      connection = std::make_shared<client_detail::Connection>(client_detail::connection_executor(*state, lane));
    }
    plan.target = *target;
    if (first_try) {
      plan.request_text = std::move(*text);
    } else {
      // Built again rather than kept: the first try's copy is the rare case.
      auto again = client_detail::request_text(request, **target, *path);
      if (!again) co_return std::unexpected(again.error());
      plan.request_text = std::move(*again);
    }

    if (!plan.fresh && lane.loop != nullptr) {
      // The caller is on its connection's own loop, the one thread that
      // touches the socket: it writes the request and reads the head itself,
      // with no driver and no channel between them. Its cancellation reaches
      // the socket's waits; its deadline closes the connection. Only a body
      // still to come gets a driver, and a channel to the body.
      client_detail::InlineRun run(connection, request.deadline, state->common->clock);
      client_detail::HeadRead read;
      client_detail::Connection& c = *connection;
      std::optional<ClientError> failure;
      if (c.tls) {
        failure = co_await client_detail::read_head(c, *c.tls, plan, state->common->max_head_bytes, max_piece, read);
      } else {
        failure = co_await client_detail::read_head(c, c.socket, plan, state->common->max_head_bytes, max_piece, read);
      }
      // A head read whole before the deadline closed the connection wins
      // over it; a body that was still to come is lost with the connection.
      if (run.late() && (failure || !read.head.complete)) {
        co_return std::unexpected(timed_out("the answer did not come in time"));
      }
      if (failure) {
        if (read.stale && first_try) continue;
        co_return std::unexpected(std::move(*failure));
      }
      run.kept = true;
      if (read.head.complete) {
        if (read.reusable && c.lowest().is_open()) {
          lane.pool.put(plan.target->route, connection, clock.now());
        } else {
          c.close();
        }
        co_return respond(read.head, nullptr);
      }
      auto exchange = std::make_shared<Exchange>(state->common, lane, connection, plan.target, max_piece);
      asio::co_spawn(connection->executor,
                     client_detail::drive_body(exchange, std::move(read.decoder), read.read_size),
                     asio::bind_cancellation_slot(exchange->stop.slot(), asio::detached));
      co_return respond(read.head, std::move(exchange));
    }

    auto exchange = std::make_shared<Exchange>(state->common, lane, connection, plan.target, max_piece);
    AbortUnlessKept guard{exchange};
    const bool fresh = plan.fresh;
    asio::co_spawn(connection->executor,
                   client_detail::drive(exchange, std::move(plan)),
                   asio::bind_cancellation_slot(exchange->stop.slot(), asio::detached));

    if (fresh) {
      Instant connect_deadline = now + state->common->connect_limit;
      const bool callers_first = request.deadline && *request.deadline <= connect_deadline;
      if (callers_first) connect_deadline = *request.deadline;
      auto waited = co_await client_detail::wait_item(exchange->items, clock, connect_deadline);
      if (waited.end == WaitEnd::timeout) {
        co_return std::unexpected(timed_out(callers_first ? "the deadline passed while connecting"
                                                          : "connecting took longer than the connect limit"));
      }
      if (waited.end == WaitEnd::cancelled) co_return std::unexpected(cancelled());
      if (waited.item.kind == Item::Kind::failure) co_return std::unexpected(std::move(waited.item.error));
      if (waited.item.kind != Item::Kind::connected) {
        co_return std::unexpected(ClientError{ClientErrorKind::protocol, "the exchange handed out an unexpected step"});
      }
    }
    auto waited = co_await client_detail::wait_item(exchange->items, clock, request.deadline);
    if (waited.end == WaitEnd::timeout) co_return std::unexpected(timed_out("the answer did not come in time"));
    if (waited.end == WaitEnd::cancelled) co_return std::unexpected(cancelled());
    if (waited.item.kind == Item::Kind::failure) {
      // The failure's hand-over orders the driver's mark before this read.
      if (exchange->stale && first_try) continue;
      co_return std::unexpected(std::move(waited.item.error));
    }
    if (waited.item.kind != Item::Kind::head) {
      co_return std::unexpected(ClientError{ClientErrorKind::protocol, "the exchange handed out an unexpected step"});
    }
    guard.kept = true;
    co_return respond(*waited.item.head, std::move(exchange));
  }
}

asio::awaitable<ClientResult<ClientResponse>> Client::send(ClientRequest request) const {
  CallInfo info;
  info.method = request.method;
  // Not a failure made up front: its text would be made for every call.
  ClientResult<ClientResponse> result = ClientResponse{};
  try {
    result = co_await send_request(state_, std::move(request), info);
  } catch (const std::exception&) {
    // A cancelled coroutine refuses to await; the guard has closed the exchange.
    result = std::unexpected(cancelled());
  }
  if (!result) client_detail::log_failure(info, result.error());
  co_return result;
}

asio::awaitable<ClientResult<ClientAnswer>> Client::fetch(ClientRequest request, std::size_t cap) const {
  const auto deadline = request.deadline;
  // The pieces are only collected here: larger ones mean fewer hand-overs.
  request.max_piece = std::max(request.max_piece, FETCH_PIECE);
  // As `send` does, without its coroutine: one fewer for every call.
  CallInfo info;
  info.method = request.method;
  ClientResult<ClientResponse> response = ClientResponse{};
  try {
    response = co_await send_request(state_, std::move(request), info);
  } catch (const std::exception&) {
    response = std::unexpected(cancelled());
  }
  if (!response) {
    client_detail::log_failure(info, response.error());
    co_return std::unexpected(std::move(response.error()));
  }
  auto body = co_await response->body.read_all(cap, deadline);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return ClientAnswer{response->status, std::move(response->reason), std::move(response->headers), std::move(*body)};
}

}  // namespace net
