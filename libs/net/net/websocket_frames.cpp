/*
 * Wraps a Beast stream, from the server or from a client connection opened here, in a
 * `FrameSocket`. One `read_loop` per socket turns what arrives into items and puts them in a
 * channel of one place, from which `next` takes them. `send` goes the other way: it starts a
 * coroutine on the socket's executor and waits for the result over a channel of its own. Aborting
 * posts the closing of the connection to that same executor, so the stream is not touched from the
 * caller's thread. Both ways of making a socket go through `made` and then post `start_reading`.
 */
#include "net/websocket_frames.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/client_url.hpp"
#include "net/tls.hpp"
#include "net/websocket_impl.hpp"
#include "runtime/clock.hpp"
#include "runtime/on_strand.hpp"

namespace net {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A connection that ended without a close frame: the end of the items,
// not a failure.
bool dropped(const error_code& ec) {
  // `stream_truncated` is a TLS peer that ended its TCP side without a TLS close. A reset counts
  // as an end as well, so `read_loop` gives no error item for either.
  return ec == asio::error::eof || ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::ssl::error::stream_truncated;
}

// Keeps a strand the caller already runs on, so the socket's work is serialised with the caller's.
// Any other executor gets a new strand, which stops handlers from overlapping when several threads
// run the context.
asio::any_io_executor strand_of(const asio::any_io_executor& executor) {
  if (runtime::is_strand(executor)) return executor;
  return asio::make_strand(executor);
}

}  // namespace

// The part every kind of socket shares: the socket's executor, the reader's
// channel (an empty item marks the end) and what the kind does.
struct FrameSocket::Impl {
  using Items = asio::experimental::concurrent_channel<void(error_code, std::optional<WsItem>)>;

  explicit Impl(asio::any_io_executor ex) : executor(ex), items(ex, 1) {}
  virtual ~Impl() = default;

  // On the executor.
  virtual void start_reading() = 0;
  virtual asio::awaitable<std::expected<void, WebSocketError>> do_send(WsFrame frame) = 0;
  virtual void do_abort() = 0;

  // The posted handler holds a strong pointer, so the object lives until the closing has run even
  // when the `FrameSocket` that asked for it is already gone.
  void abort() {
    asio::post(executor, [self = holder.lock()] {
      if (self) self->do_abort();
    });
  }

  asio::any_io_executor executor;
  // The concurrent kind of channel, because the reader fills it on the socket's executor while
  // `next`, `ready` and `abort` may be called from other threads.
  Items items;
  // Points to the object itself and is set by `made`. It must be set before `start_reading` or
  // `abort` runs, since both lock it; being weak, it does not keep the object alive.
  std::weak_ptr<Impl> holder;
  bool ended = false;  // touched by the one reader of `next`
};

namespace {

// A socket over a Beast stream owned by `owner`.
template <class Stream>
class Ends final : public FrameSocket::Impl {
 public:
  Ends(asio::any_io_executor ex, std::shared_ptr<void> owner, Stream& ws)
      : FrameSocket::Impl(std::move(ex)), owner_(std::move(owner)), ws_(ws) {}

  void start_reading() override {
    // Pings and pongs are handed over when there is room; a close comes
    // with the read that ends.
    std::weak_ptr<FrameSocket::Impl> weak = holder;
    // Beast calls this from inside a read, so pings and pongs surface only while `read_loop` is
    // reading. The callback is stored in the stream, which this object's owner keeps alive; a
    // strong pointer here would close a cycle and nothing would be freed.
    ws_.control_callback([weak](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::close) return;
      auto self = weak.lock();
      if (!self) return;
      WsFrame frame{kind == websocket::frame_type::ping ? WsFrame::Kind::ping : WsFrame::Kind::pong,
                    std::string(payload.data(), payload.size()),
                    std::nullopt};
      // A callback cannot suspend, hence `try_send`, which returns at once when the place is
      // taken.
      self->items.try_send(error_code{}, std::optional<WsItem>(std::move(frame)));
    });
    // The loop owns a share of this object, so the object lives at least until the loop ends. That
    // is why dropping a socket has to close the connection: it makes the pending read fail.
    asio::co_spawn(executor, read_loop(std::static_pointer_cast<Ends>(holder.lock())), asio::detached);
  }

  // Writes one frame according to its kind and answers when Beast is done with it. The frame is
  // taken by value, so its payload stays in place across the waits.
  asio::awaitable<std::expected<void, WebSocketError>> do_send(WsFrame frame) override {
    if (aborted_) co_return std::unexpected(WebSocketError::failed);
    error_code ec;
    switch (frame.kind) {
      case WsFrame::Kind::text:
      case WsFrame::Kind::binary: {
        // Sticky on the stream like any option, so it is set before each message.
        ws_.text(frame.kind == WsFrame::Kind::text);
        auto [e, n] = co_await ws_.async_write(asio::buffer(frame.data), use_tuple);
        ec = e;
        break;
      }
      case WsFrame::Kind::ping:
      case WsFrame::Kind::pong: {
        websocket::ping_data payload;
        // A control frame carries at most 125 bytes and `assign` throws on more, so a payload of
        // 130 bytes goes out as its first 125.
        payload.assign(frame.data.substr(0, payload.max_size()));
        auto [e] = frame.kind == WsFrame::Kind::ping ? co_await ws_.async_ping(payload, use_tuple)
                                                     : co_await ws_.async_pong(payload, use_tuple);
        ec = e;
        break;
      }
      case WsFrame::Kind::close: {
        // A further close succeeds at once, without waiting for the first. The flag is set before
        // the wait below, so a close that arrives during that wait already sees it.
        if (close_sent_) co_return std::expected<void, WebSocketError>();
        close_sent_ = true;
        websocket::close_reason why;
        if (frame.close) {
          why.code = static_cast<websocket::close_code>(frame.close->code);
          // The two bytes of the status code come out of the 125 of a control frame, which leaves
          // 123 for the reason. Without `frame.close` the code stays `none` and the close goes out
          // empty.
          why.reason.assign(frame.close->reason.substr(0, 123));
        }
        auto [e] = co_await ws_.async_close(why, use_tuple);
        // A close answered by the connection's end has done its work.
        if (e && !dropped(e) && e != websocket::error::closed) ec = e;
        break;
      }
    }
    if (ec) co_return std::unexpected(websocket_error_of(ec));
    co_return std::expected<void, WebSocketError>();
  }

  void do_abort() override {
    // Set before the closing, so that `read_loop`, whose read fails because of it, takes the
    // failure for an end and not for an error to report.
    aborted_ = true;
    error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }

 private:
  // Reads one message at a time and waits for room before reading again, which is what holds a
  // fast peer back. With no one calling `next`, message A takes the channel's place, B is read and
  // waits in `async_send`, and C stays unread until A is taken. The loop ends on the first read
  // error or when the channel refuses an item.
  static asio::awaitable<void> read_loop(std::shared_ptr<Ends> self) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await self->ws_.async_read(buffer, use_tuple);
      if (ec) {
        std::optional<WsItem> last;
        // A close frame that came before the connection ended is the last
        // item even when ending the connection afterwards failed: a TLS peer
        // that closes without its own TLS close makes the read end with that
        // failure in place of `closed`.
        const bool close_read =
            ec == websocket::error::closed || (dropped(ec) && self->ws_.reason().code != websocket::close_code::none);
        if (close_read) {
          WsFrame frame{WsFrame::Kind::close, {}, std::nullopt};
          const auto& why = self->ws_.reason();
          // A close that carried no code leaves `close` empty, which tells it apart from one with
          // a code and an empty reason.
          if (why.code != websocket::close_code::none) {
            frame.close = WsClose{static_cast<std::uint16_t>(why.code), std::string(why.reason.c_str())};
          }
          last = WsItem(std::move(frame));
        } else if (!self->aborted_ && !dropped(ec)) {
          // Reached for failures that are neither an end nor our own abort, such as a message over
          // the limit.
          last = WsItem(std::unexpected(websocket_error_of(ec)));
        }
        if (last) {
          auto [sent] = co_await self->items.async_send(error_code{}, std::move(last), use_tuple);
          // The channel was closed or its waits cancelled, so no one is left to receive the end
          // marker.
          if (sent) co_return;
        }
        // The empty item makes `next` record the end. It follows the last item, if there is one,
        // so a reader sees the close or the error first.
        co_await self->items.async_send(error_code{}, std::nullopt, use_tuple);
        co_return;
      }
      WsFrame frame{self->ws_.got_text() ? WsFrame::Kind::text : WsFrame::Kind::binary,
                    beast::buffers_to_string(buffer.data()),
                    std::nullopt};
      // Empties the buffer for the next message; the frame above holds its own copy.
      buffer.consume(buffer.size());
      std::optional<WsItem> item(std::move(frame));
      auto [closed] = co_await self->items.async_send(error_code{}, std::move(item), use_tuple);
      if (closed) co_return;  // the socket was dropped
    }
  }

  // Keeps alive whatever contains the stream that `ws_` refers to.
  std::shared_ptr<void> owner_;
  Stream& ws_;
  bool aborted_ = false;
  bool close_sent_ = false;
};

using SendResult = std::expected<void, WebSocketError>;
using SendDone = asio::experimental::concurrent_channel<void(error_code, SendResult)>;

// Runs on the socket's executor. The channel has room for the single result, so `try_send` does
// not wait, and sharing the channel keeps it valid when the sender has stopped waiting.
asio::awaitable<void> send_on(std::shared_ptr<FrameSocket::Impl> impl, std::shared_ptr<SendDone> done, WsFrame frame) {
  auto result = co_await impl->do_send(std::move(frame));
  done->try_send(error_code{}, std::move(result));
}

template <class Stream>
std::shared_ptr<FrameSocket::Impl> made(asio::any_io_executor ex, std::shared_ptr<void> owner, Stream& ws) {
  auto impl = std::make_shared<Ends<Stream>>(std::move(ex), std::move(owner), ws);
  // Done here, after `make_shared`, because the constructor has no shared pointer to itself yet.
  impl->holder = impl;
  return impl;
}

}  // namespace

FrameSocket FrameSocket::adopt(WebSocket socket) {
  auto server = socket.impl_;
  // The frame socket closes the connection from now on; the server's own
  // closing after the session is left out.
  server->closing = true;
  const asio::any_io_executor ex = server->ws.get_executor();
  // The server's object is passed as the owner, so the stream lives as long as the frame socket's
  // implementation.
  auto impl = made(ex, server, server->ws);
  // Posted, since the caller may be on another executor, while the first read has to start on the
  // stream's own.
  asio::post(ex, [impl] { impl->start_reading(); });
  return FrameSocket(std::move(impl));
}

FrameSocket::FrameSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
FrameSocket::FrameSocket(FrameSocket&&) noexcept = default;
// The connection held until now is aborted before it is replaced. The check matters: moving a
// socket onto itself would otherwise abort a live connection.
FrameSocket& FrameSocket::operator=(FrameSocket&& other) noexcept {
  if (this != &other) {
    abort();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
FrameSocket::~FrameSocket() { abort(); }

void FrameSocket::abort() {
  // Null after a move, so destroying a moved-from socket does nothing.
  if (!impl_) return;
  impl_->abort();
  // Wakes a `next` that waits and fails a `read_loop` stuck in `async_send`, which lets the loop
  // end and release its share. Closing the channel then makes later sends fail too, and lets
  // `next` tell an abort from a wait that was merely cancelled.
  impl_->items.cancel();
  impl_->items.close();
}

asio::any_io_executor FrameSocket::executor() const { return impl_->executor; }

// A closed channel counts as ready because `next` then returns without waiting.
bool FrameSocket::ready() const { return impl_->ended || impl_->items.ready() || !impl_->items.is_open(); }

asio::awaitable<std::optional<WsItem>> FrameSocket::next() {
  auto impl = impl_;
  // After the end marker nothing fills the channel again, so another receive would wait for good;
  // the flag answers in its place.
  if (impl->ended) co_return std::nullopt;
  auto [ec, item] = co_await impl->items.async_receive(use_tuple);
  if (ec == asio::error::operation_aborted || ec == asio::experimental::error::channel_cancelled) {
    // A cancelled wait: the item stays in the channel. Only an explicit
    // close ends the items.
    if (impl->items.is_open()) co_return std::optional<WsItem>(std::unexpected(WebSocketError::cancelled));
  }
  // Either the channel was closed or the empty item arrived. Both are final and are remembered.
  if (ec || !item) {
    impl->ended = true;
    co_return std::nullopt;
  }
  co_return std::move(item);
}

// The frame is written by a separate coroutine on the socket's executor, while this one waits on
// whichever executor the caller uses. Cancelling the caller ends only the wait; the write goes on,
// with its own share of the socket.
asio::awaitable<std::expected<void, WebSocketError>> FrameSocket::send(WsFrame frame) {
  auto impl = impl_;
  auto done = std::make_shared<SendDone>(impl->executor, 1);
  asio::co_spawn(impl->executor, send_on(impl, done, std::move(frame)), asio::detached);
  auto [ec, result] = co_await done->async_receive(use_tuple);
  if (ec) {
    // Given up half-way: the connection cannot carry another frame.
    impl->abort();
    co_return std::unexpected(WebSocketError::cancelled);
  }
  co_return result;
}

// ---------------------------------------------------------------------------
// The client side

namespace {

// A plain client's stream holds its socket by reference, as the server's
// does: the frame socket's reading and writing over it are the ones the
// server's sockets already compile, not a second copy of Beast's.
using Plain = websocket::stream<tcp::socket&>;
using Secure = websocket::stream<asio::ssl::stream<tcp::socket>>;

// The order of the members matters: `ws` refers to `socket`, so it is declared after it and
// destroyed before it.
struct PlainOwner {
  explicit PlainOwner(asio::any_io_executor ex) : resolver(ex), socket(ex), ws(socket) {}
  tcp::resolver resolver;
  tcp::socket socket;
  Plain ws;
};

// Holds the TLS context for as long as the stream made from it, and is declared first so that it
// is released last.
struct SecureOwner {
  SecureOwner(asio::any_io_executor ex, std::shared_ptr<TlsContext> tls)
      : context(std::move(tls)), resolver(ex), ws(ex, context->context()) {}
  std::shared_ptr<TlsContext> context;
  tcp::resolver resolver;
  Secure ws;
};

using Connected = std::expected<void, WsConnectFailure>;
using ConnectDone = asio::experimental::concurrent_channel<void(error_code, Connected)>;

WsConnectFailure failure(WsConnectFailure::Kind kind) { return WsConnectFailure{kind, std::nullopt, {}}; }

// Accepts printable ASCII and tabs, and also an empty text. Line breaks are refused because they
// would end the header and start another line of the request; bytes above 0x7e are refused too, so
// UTF-8 letters with accents do not pass.
bool header_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Takes the steps in order: look-up, TCP, TLS for a `SecureOwner`, then the upgrade. It knows no
// deadline; `open_with` ends a step that takes too long by closing the socket under it, and the
// step then fails here.
template <class Owner>
asio::awaitable<Connected> open_on(std::shared_ptr<Owner> owner, ClientUrl url, WsConnectOptions options) {
  auto [rec, found] = co_await owner->resolver.async_resolve(url.host, std::to_string(url.port), use_tuple);
  if (rec) co_return std::unexpected(failure(WsConnectFailure::Kind::connect));
  auto& lowest = beast::get_lowest_layer(owner->ws);
  // Tries the addresses found one after another until one accepts.
  auto [cec, endpoint] = co_await asio::async_connect(lowest, found, use_tuple);
  if (cec) co_return std::unexpected(failure(WsConnectFailure::Kind::connect));
  if constexpr (std::is_same_v<Owner, SecureOwner>) {
    SSL* ssl = owner->ws.next_layer().native_handle();
    // A certificate name with a wildcard inside a label, such as `w*.host`, does not match; a
    // wildcard that is a whole label still can.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Must come before the handshake, which uses these values. An IP literal is matched against
    // the certificate's addresses and sent without SNI, which allows host names only. A host name
    // is both sent as SNI and set as the name to check.
    bool named = is_ip_literal(url.host) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) == 1
                                         : SSL_set_tlsext_host_name(ssl, url.host.c_str()) == 1 &&
                                               SSL_set1_host(ssl, url.host.c_str()) == 1;
    if (!named) co_return std::unexpected(failure(WsConnectFailure::Kind::connect));
    auto [tec] = co_await owner->ws.next_layer().async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (tec) co_return std::unexpected(failure(WsConnectFailure::Kind::connect));
  }
  owner->ws.read_message_max(options.message_limit);
  // Turns off Beast's own timers and keep-alive pings. Opening is bounded by the deadline in
  // `open_with`, and an open socket may stay idle without being closed from here.
  owner->ws.set_option(
      websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  auto headers = options.headers;
  owner->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  websocket::response_type answer;
  auto [hec] = co_await owner->ws.async_handshake(answer, url.authority(), url.target, use_tuple);
  if (hec) {
    const unsigned status = answer.result_int();
    // Any other status is the peer's refusal, reported with its body cut to `body_limit`. A 101
    // whose handshake still failed is reported without a status.
    if (status != 0 && status != 101) {
      WsConnectFailure refused = failure(WsConnectFailure::Kind::handshake);
      refused.status = static_cast<std::uint16_t>(status);
      refused.body = answer.body().substr(0, options.body_limit);
      co_return std::unexpected(std::move(refused));
    }
    co_return std::unexpected(failure(WsConnectFailure::Kind::handshake));
  }
  co_return Connected();
}

template <class Owner>
asio::awaitable<void> open_into(std::shared_ptr<Owner> owner, ClientUrl url, WsConnectOptions options,
                                std::shared_ptr<ConnectDone> done) {
  auto result = co_await open_on(owner, std::move(url), std::move(options));
  // When the deadline came first no one receives this; the result is freed with the channel.
  done->try_send(error_code{}, std::move(result));
}

// Starts the attempt on `ex` and waits for its result or the deadline, whichever is first. An open
// stream becomes a `FrameSocket` whose reading starts at once; otherwise the connection is closed.
template <class Owner>
asio::awaitable<std::expected<FrameSocket, WsConnectFailure>> open_with(std::shared_ptr<Owner> owner,
                                                                        asio::any_io_executor ex, ClientUrl url,
                                                                        WsConnectOptions options) {
  auto clock = options.clock ? options.clock : std::make_shared<runtime::SystemClock>();
  // Fixed before the attempt starts, so the look-up counts against the limit. It must also be read
  // before `options` is moved away below.
  const auto deadline = clock->now() + options.limit;
  auto done = std::make_shared<ConnectDone>(ex, 1);
  asio::co_spawn(ex, open_into(owner, std::move(url), std::move(options), done), asio::detached);

  using namespace asio::experimental::awaitable_operators;
  // The values are passed as parameters so that they live in the coroutine's frame and not in the
  // lambda. Whichever side of `||` finishes first cancels the other. An empty result means the
  // deadline passed; a result holding an error means the attempt itself failed.
  auto waited = co_await runtime::on_strand(
      [](std::shared_ptr<ConnectDone> d, std::shared_ptr<runtime::Clock> c, runtime::Clock::Instant at)
          -> asio::awaitable<std::optional<Connected>> {
        auto raced = co_await (d->async_receive(use_tuple) || c->sleep_until(at));
        if (raced.index() == 0) {
          auto [ec, result] = std::get<0>(std::move(raced));
          if (!ec) co_return std::optional<Connected>(std::move(result));
        }
        co_return std::nullopt;
      }(done, clock, deadline));

  if (!waited || !*waited) {
    // Given up (or failed): the connection is closed on its executor, which
    // ends whatever step was under way.
    asio::post(ex, [owner] {
      error_code ignored;
      // During the look-up there is no open socket to close, so the resolver is cancelled
      // separately.
      owner->resolver.cancel();
      beast::get_lowest_layer(owner->ws).close(ignored);
    });
    if (!waited) co_return std::unexpected(failure(WsConnectFailure::Kind::timed_out));
    co_return std::unexpected(std::move(waited->error()));
  }
  auto impl = made(ex, owner, owner->ws);
  asio::post(ex, [impl] { impl->start_reading(); });
  co_return FrameSocket(std::move(impl));
}

}  // namespace

// Checks the address and the headers before any network work, then picks the plain or the TLS
// owner. `url` is only a view and is read when the coroutine first runs, so its text must live
// until then.
asio::awaitable<std::expected<FrameSocket, WsConnectFailure>> connect_frame_socket(std::string_view url,
                                                                                   WsConnectOptions options) {
  std::string http_form;
  if (url.starts_with("ws://")) {
    http_form = "http://" + std::string(url.substr(5));
  } else if (url.starts_with("wss://")) {
    http_form = "https://" + std::string(url.substr(6));
  } else {
    co_return std::unexpected(failure(WsConnectFailure::Kind::address));
  }
  auto parsed = parse_client_url(http_form);
  if (!parsed) co_return std::unexpected(failure(WsConnectFailure::Kind::address));
  for (const auto& [name, value] : options.headers) {
    if (name.empty() || !header_text(name) || !header_text(value)) {
      co_return std::unexpected(failure(WsConnectFailure::Kind::header));
    }
  }
  // Every object of the connection is created on this one executor, and the deadline race is tied
  // to the same one.
  const asio::any_io_executor ex = strand_of(co_await asio::this_coro::executor);
  if (parsed->tls) {
    auto tls = options.tls;
    if (!tls) {
      auto shared = TlsContext::system();
      if (!shared) co_return std::unexpected(failure(WsConnectFailure::Kind::connect));
      tls = *shared;
    }
    auto owner = std::make_shared<SecureOwner>(ex, std::move(tls));
    co_return co_await open_with(owner, ex, std::move(*parsed), std::move(options));
  }
  auto owner = std::make_shared<PlainOwner>(ex);
  co_return co_await open_with(owner, ex, std::move(*parsed), std::move(options));
}

}  // namespace net
