/*
 * Connects the browser tab to the machine's talk socket and runs the bridge between them, or tells
 * the tab why the machine could not be reached. `open_renewing` drives it: it connects, then
 * either sends a refusal and a close to the tab or gives `bridge` four ends, two on each socket.
 * The tab's source is wrapped in a merge that slips renewals into the stream going to the machine
 * and holds back the tab's own pass frames. A separate coroutine feeds the renewals in through a
 * channel, and the merge must stop it when the tab ends or the merge is destroyed.
 */
#include "tessaline_web/socket/relay.hpp"

#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "json/secret_mask.hpp"
#include "json/error.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "runtime/clock.hpp"
#include "runtime/on_strand.hpp"
#include "tessaline_ui_contract/together.hpp"

namespace tessaline_web::socket {

namespace {

namespace together = tessaline_ui_contract::together;

// What the tab is told when the failure carries no HTTP status, or a body that is not JSON. A JSON
// body replaces these one by one, so a default can stand beside the machine's own text.
constexpr std::string_view DEFAULT_CODE = "machine_unavailable";
constexpr std::string_view DEFAULT_MESSAGE = "The machine could not open Talk. Try again shortly.";
constexpr std::string_view DEFAULT_DETAILS = "talk_machine_unavailable; fix: check the machine and tunnel, then retry";

void mask(std::string& text, const json::SecretMask& secrets) { text = secrets.text(text); }

// Takes a null object, so lookups can be chained without checks; a missing member and one that is
// not a string both give null. The result points into the JSON value, so copy it before that value
// goes.
const std::string* string_member(const json::Value* object, std::string_view key) {
  if (!object) return nullptr;
  const json::Value* member = object->find(key);
  return member ? member->as_string() : nullptr;
}

// ---------------------------------------------------------------------------
// The ends over a frame socket

class SocketSource final : public MessageSource {
 public:
  explicit SocketSource(std::shared_ptr<net::FrameSocket> socket) : socket_(std::move(socket)) {}

  asio::awaitable<std::optional<SourceItem>> next() override {
    auto item = co_await socket_->next();
    if (!item) co_return std::nullopt;
    // The socket's error is dropped here. An empty failure makes the bridge close both sides with
    // 1011 "Talk relay failed" and send no notice.
    if (!*item) co_return std::optional<SourceItem>(std::unexpected(ReadFailure{}));
    co_return std::optional<SourceItem>(to_machine(std::move(**item)));
  }
  bool ready() const override { return socket_->ready(); }

 private:
  std::shared_ptr<net::FrameSocket> socket_;
};

class SocketSink final : public MessageSink {
 public:
  explicit SocketSink(std::shared_ptr<net::FrameSocket> socket) : socket_(std::move(socket)) {}

  asio::awaitable<bool> write(Message message) override {
    // Despite its name, `to_browser` converts for both sockets, as this sink also writes to the
    // machine.
    net::WsFrame frame = to_browser(std::move(message));
    auto sent = co_await socket_->send(std::move(frame));
    co_return sent.has_value();
  }
  // Frames are written out whole as they are sent, the socket's own
  // answers (pongs, close replies) as they are due: nothing waits.
  asio::awaitable<bool> flush() override { co_return true; }

 private:
  std::shared_ptr<net::FrameSocket> socket_;
};

// ---------------------------------------------------------------------------
// The merge of the tab's messages and the renewals

using RenewalChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Renewal)>;
// Errors come back as values, not exceptions: a closed or cancelled channel is an ordinary way for
// these waits to end.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using StopChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Runs the renewals beside the merge, on its strand, until the merge stops
// it by closing `stop` (a race inside this one coroutine, never a
// cancellation handed in from outside).
asio::awaitable<void> pump(Renewals renewals, std::shared_ptr<RenewalChannel> out, std::shared_ptr<StopChannel> stop) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    // Catches a stop that came while the last renewal was being handed over, before another one is
    // asked for.
    if (!stop->is_open()) co_return;
    // The stop's wait starts first: a renewal that is due at once completes
    // before the race has started its other wait, and that wait must then
    // already be there to be cancelled.
    auto raced = co_await (stop->async_receive(use_tuple) || renewals.next());
    if (raced.index() == 0) co_return;
    Renewal renewal = std::get<1>(std::move(raced));
    // Read before the move below, which empties `renewal`. A failure is the last item: it is
    // handed over and the loop ends.
    const bool ends = std::holds_alternative<ReadFailure>(renewal);
    // The channel holds one renewal, so a second waits here until the merge takes the first.
    // `stop` ends that wait with an error.
    auto [ec] = co_await out->async_send(boost::system::error_code{}, std::move(renewal), use_tuple);
    if (ec || ends) co_return;
  }
}

// Merges two streams for the bridge's upward direction. A race may draw an item from both sides at
// once, so whatever it took is held and given out by later rounds of `next`; dropping a held item
// would lose a message.
class Upstream final : public MessageSource {
 public:
  Upstream(std::unique_ptr<MessageSource> browser, Renewals renewals, asio::any_io_executor executor)
      : browser_(std::move(browser)),
        renewals_(std::make_shared<RenewalChannel>(executor, 1)),
        stop_(std::make_shared<StopChannel>(executor, 0)),
        executor_(runtime::is_strand(executor) ? executor : asio::make_strand(executor)) {
    // The pump gets shared channels and no pointer to this object, since it is detached and may
    // still be unwinding after the destructor has run.
    asio::co_spawn(executor_, pump(std::move(renewals), renewals_, stop_), asio::detached);
  }

  ~Upstream() override { stop(); }

  // Each round takes from a side that has something, or else races the two and goes round again.
  // Only the tab's end ends the merge, and from then on each call gives nothing.
  asio::awaitable<std::optional<SourceItem>> next() override {
    for (;;) {
      if (ended_) co_return std::nullopt;
      // Taken in turn when both have an item ready.
      const bool browser_ready = held_browser_ || browser_->ready();
      const bool renewal_ready = held_renewal_ || renewals_ready();
      int source = -1;
      if (browser_ready && renewal_ready) {
        // With both sides always ready, the turns run tab, renewal, tab, renewal, so a busy tab
        // cannot hold up a renewal.
        source = browser_turn_ ? 0 : 1;
      } else if (browser_ready) {
        source = 0;
      } else if (renewal_ready) {
        source = 1;
      }
      // The outer optional tells which side was read in this round, the inner one whether that
      // side gave an item or had ended.
      std::optional<std::optional<SourceItem>> from_browser;
      std::optional<std::optional<Renewal>> from_renewals;
      if (source == 0) {
        from_browser = std::exchange(held_browser_, std::nullopt);
        if (!from_browser) from_browser = co_await browser_->next();
      } else if (source == 1) {
        from_renewals = std::exchange(held_renewal_, std::nullopt);
        if (!from_renewals) from_renewals = co_await receive_renewal();
      } else {
        co_await runtime::on_strand(race());
        continue;  // the next round takes what came
      }
      if (from_browser) {
        browser_turn_ = false;
        auto item = std::move(*from_browser);
        if (!item) {
          // The tab's side ended: so do the merge and the renewals.
          ended_ = true;
          stop();
          co_return std::nullopt;
        }
        // The tab's own pass frames stop here, so the pass frames the machine gets through this
        // merge come from the renewals alone.
        if (*item && is_pass_frame(**item)) continue;
        co_return item;
      }
      browser_turn_ = true;
      if (!from_renewals || !*from_renewals) continue;  // the renewals stopped; the tab's side goes on
      Renewal renewal = std::move(**from_renewals);
      if (auto* frame = std::get_if<Message>(&renewal)) co_return std::optional<SourceItem>(std::move(*frame));
      // A failed renewal ends the relay like a failed read, and its close and notice travel with
      // it to the bridge.
      co_return std::optional<SourceItem>(std::unexpected(std::get<ReadFailure>(std::move(renewal))));
    }
  }

  bool ready() const override {
    return ended_ || held_browser_ || held_renewal_ || browser_->ready() || renewals_ready();
  }

 private:
  // Waits for the tab or the renewals and holds what came, from both when
  // both had come: a read that lost the race may have taken its item
  // already. What a read cancelled from outside gives is kept only when it
  // is a message or a renewal (a cancelled read of the tab may make a
  // failure of its cancellation).
  asio::awaitable<void> race() {
    // A receive on the closed channel would finish at once and win each race, so only the tab is
    // waited for.
    if (!renewals_->is_open()) {
      held_browser_ = co_await browser_->next();
      co_return;
    }
    auto raced = co_await together::race(browser_->next(), receive_renewal());
    auto& [browser, renewal] = raced.results;
    const bool outside = (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
    const bool message = browser && *browser && **browser;
    // An end or failure of the tab that lost the race is not held, and is expected to show again
    // on the next read.
    if (browser && (message || (raced.first == 0 && !outside))) held_browser_ = std::move(browser);
    // A receive of the renewals gives none when it was cancelled.
    if (renewal && (*renewal || (raced.first == 1 && !outside))) held_renewal_ = std::move(renewal);
  }

  // A closed channel also reports itself ready, so without the first test `next` would keep
  // choosing the renewals after they had stopped.
  bool renewals_ready() const { return renewals_->is_open() && renewals_->ready(); }

  asio::awaitable<std::optional<Renewal>> receive_renewal() {
    auto [ec, renewal] = co_await renewals_->async_receive(use_tuple);
    if (ec) co_return std::nullopt;
    co_return std::optional<Renewal>(std::move(renewal));
  }

  // Runs once, though both the tab's end and the destructor call it. The pump may be waiting in
  // either of two places: closing `stop_` wakes its race, and cancelling `renewals_` wakes a send
  // into a full channel. Closing `renewals_` then makes later sends fail.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    stop_->close();
    renewals_->cancel();
    renewals_->close();
  }

  std::unique_ptr<MessageSource> browser_;
  std::shared_ptr<RenewalChannel> renewals_;
  std::shared_ptr<StopChannel> stop_;
  asio::any_io_executor executor_;
  bool browser_turn_ = true;
  bool ended_ = false;
  bool stopped_ = false;
  // What a race took beside the read that ended it.
  std::optional<std::optional<SourceItem>> held_browser_;
  std::optional<std::optional<Renewal>> held_renewal_;
};

}  // namespace

Message to_machine(net::WsFrame frame) {
  switch (frame.kind) {
    case net::WsFrame::Kind::text: return Message::text(std::move(frame.data));
    case net::WsFrame::Kind::binary: return Message::binary(std::move(frame.data));
    case net::WsFrame::Kind::ping: return Message::ping(std::move(frame.data));
    case net::WsFrame::Kind::pong: return Message::pong(std::move(frame.data));
    case net::WsFrame::Kind::close: break;
  }
  // A close without a status stays without one, so the bridge passes it on as it came rather than
  // making up a code.
  if (!frame.close) return Message::close(std::nullopt);
  return Message::close(CloseFrame{frame.close->code, std::move(frame.close->reason)});
}

net::WsFrame to_browser(Message message) {
  net::WsFrame out;
  switch (message.kind) {
    case Message::Kind::text: out.kind = net::WsFrame::Kind::text; break;
    case Message::Kind::binary: out.kind = net::WsFrame::Kind::binary; break;
    case Message::Kind::ping: out.kind = net::WsFrame::Kind::ping; break;
    case Message::Kind::pong: out.kind = net::WsFrame::Kind::pong; break;
    case Message::Kind::close: out.kind = net::WsFrame::Kind::close; break;
  }
  out.data = std::move(message.data);
  if (message.frame) out.close = net::WsClose{message.frame->code, std::move(message.frame->reason)};
  return out;
}

bool is_pass_frame(const Message& message) {
  if (message.kind != Message::Kind::text) return false;
  auto value = json::value_of_text(message.data);
  if (!value) {
    // With a repeated field there is no single "type" to read, so the text is searched instead:
    // {"type":"pass","type":"x"} counts as a pass frame. Text that fails to parse for another
    // reason does not, and goes on to the machine.
    return value.error().kind == json::ErrorKind::duplicate_field && message.data.find("pass") != std::string::npos;
  }
  const std::string* type = string_member(&*value, "type");
  return value->as_object() && type && *type == "pass";
}

// Turns a failed connection into the tab's error message and close code. For example, status 403
// with {"error":{"code":"no_talk","message":"Not allowed"}} gives close code 1008, that code and
// message, and the default details.
HandshakeRefusal handshake_refusal(const net::WsConnectFailure& failure, const json::SecretMask& secrets) {
  std::string code(DEFAULT_CODE);
  std::string message(DEFAULT_MESSAGE);
  std::string details(DEFAULT_DETAILS);
  std::uint16_t close_code = 1011;
  if (failure.status) {
    const std::uint16_t status = *failure.status;
    if (status == 401 || status == 403 || status == 404) close_code = 1008;
    // A plain text search, so it works whether or not the body is JSON; it is tried first, so the
    // body's own wording is not used.
    if (status == 503 && failure.body.find("TUNNEL_NOT_CONNECTED") != std::string::npos) {
      code = "machine_offline";
      message = "Offline: this machine isn't reachable. It may be asleep or restarting. Try again.";
      details = "machine_offline; cause: TUNNEL_NOT_CONNECTED; fix: wake the machine or restore its tunnel";
    } else if (auto value = json::value_of_text(failure.body)) {
      const json::Value* error = value->find("error");
      // The fields may sit inside an "error" object or at the top. When "error" is a string, the
      // top level is used: {"error":"busy"} gives the code "machine_refused" and the message
      // "busy".
      const json::Value* obj = error && error->as_object() ? error : &*value;
      const json::Value* lines = obj->find("lines");
      if (const auto* c = string_member(obj, "code")) {
        code = *c;
      } else if (const auto* k = string_member(obj, "kind")) {
        code = *k;
      } else {
        code = "machine_refused";
      }
      if (const auto* m = string_member(obj, "message")) {
        message = *m;
      } else if (const auto* h = string_member(lines, "human")) {
        message = *h;
      } else if (const auto* e = string_member(obj, "error")) {
        message = *e;
      }
      if (const auto* d = string_member(obj, "details")) {
        details = *d;
      } else if (const auto* a = string_member(lines, "agent")) {
        details = *a;
      } else if (const auto* w = string_member(obj, "what_to_do")) {
        details = *w;
      }
    }
  }
  // The three texts may come from the machine's answer, so they are masked here, before escaping
  // can change how a secret is spelled.
  mask(code, secrets);
  mask(message, secrets);
  mask(details, secrets);
  HandshakeRefusal out;
  out.close_code = close_code;
  out.message = R"({"code":)";
  // `append_escaped` writes the quotes as well, which is why the pieces around it have none.
  json::append_escaped(out.message, code);
  out.message += R"(,"details":)";
  json::append_escaped(out.message, details);
  out.message += R"(,"message":)";
  json::append_escaped(out.message, message);
  out.message += R"(,"type":"error"})";
  return out;
}

std::unique_ptr<MessageSource> socket_source(std::shared_ptr<net::FrameSocket> socket) {
  return std::make_unique<SocketSource>(std::move(socket));
}

std::unique_ptr<MessageSink> socket_sink(std::shared_ptr<net::FrameSocket> socket) {
  return std::make_unique<SocketSink>(std::move(socket));
}

std::unique_ptr<MessageSource> upstream(std::unique_ptr<MessageSource> browser, Renewals renewals,
                                        asio::any_io_executor executor) {
  return std::make_unique<Upstream>(std::move(browser), std::move(renewals), std::move(executor));
}

asio::awaitable<void> open_renewing(std::string talk_url, clients::Pass pass, net::FrameSocket browser,
                                    Renewals renewals, json::SecretMask secrets, OpenOptions options) {
  // Shared because the tab's source and sink are separate objects over one socket, each keeping it
  // alive.
  auto tab = std::make_shared<net::FrameSocket>(std::move(browser));
  net::WsConnectOptions connect;
  connect.headers.emplace_back("authorization", "Bearer " + pass.token);
  connect.message_limit = MACHINE_MESSAGE_LIMIT;
  connect.limit = OPEN_LIMIT;
  // Must be set: it is dereferenced below when a refusal is sent.
  connect.clock = options.clock;
  connect.tls = options.tls;
  auto opened = co_await net::connect_frame_socket(talk_url, std::move(connect));
  if (!opened) {
    const HandshakeRefusal refusal = handshake_refusal(opened.error(), secrets);
    auto sink = socket_sink(tab);
    Message told = Message::text(refusal.message);
    // The text goes before the close, as nothing can follow a close frame. Both results are
    // ignored, since a tab that has gone needs no answer; each send is bounded by its own time
    // limit.
    co_await send(*sink, std::move(told), *options.clock);
    Message closed = Message::close(CloseFrame{refusal.close_code, std::string(REFUSED_REASON)});
    co_await send(*sink, std::move(closed), *options.clock);
    co_return;
  }
  auto machine = std::make_shared<net::FrameSocket>(std::move(*opened));
  const auto executor = co_await asio::this_coro::executor;
  // Renewals start only here, once the machine has accepted, and only the tab's source is wrapped,
  // so they flow towards the machine. The bridge owns the ends, so its finish destroys the merge
  // and with it stops the pump.
  co_await bridge(upstream(socket_source(tab), std::move(renewals), executor),
                  socket_sink(tab),
                  socket_source(machine),
                  socket_sink(machine),
                  options.clock);
}

}  // namespace tessaline_web::socket
