/*
 * Plays the machine's end of a talk WebSocket on loopback and records what clients send. A request
 * passes through `upgrade`, which stalls, refuses or checks the pass, and an accepted one runs
 * `session` until the socket or its command channel ends. The test's calls and the sessions meet
 * in `Shared`: plain state lies under its mutex, while frames to send travel through each socket's
 * channel on that socket's strand. Mode and passes are read when a request arrives, so set them
 * before the client connects. With the built-in server, `listen` must come before `port` or `url`
 * is of use.
 */
#include "test_support/fake_talk.hpp"

#include <algorithm>
#include <future>
#include <mutex>
#include <optional>
#include <variant>

#include <boost/asio/dispatch.hpp>
#include <fmt/format.h>

#include "json/record.hpp"
#include "json/value.hpp"
#include "net/response.hpp"
#include "net/server.hpp"
#include "net/websocket.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/on_strand.hpp"
#include "tessaline_ui_contract/together.hpp"

namespace test_support {

namespace {

using Command = std::variant<net::WsFrame, TalkStream>;
using Commands = runtime::Channel<Command>;

// Looked at only when a request arrives; changing it leaves open sockets alone.
enum class Mode : std::uint8_t { accepting, refusing, stalling };

// The close frame of a socket whose machine goes down.
net::WsFrame going_away() {
  return net::WsFrame{net::WsFrame::Kind::close, {}, net::WsClose{1001, "the machine is going down"}};
}

// The first eight bytes carry the message number, highest byte first, and the rest are zero. Sizes
// under 8 are raised to 8: number 258 with size 4 gives six zero bytes, then 1 and 2.
std::string frame_payload(std::size_t number, std::size_t size) {
  std::string out(std::max<std::size_t>(size, 8), '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((number >> (56 - 8 * i)) & 0xff);
  return out;
}

}  // namespace

// Held by shared pointer in the routes and sessions, so it outlives the `FakeTalk` when one of
// them is still running. The mutex guards everything but the clock, which is set once in the
// constructor.
struct FakeTalk::Shared {
  std::shared_ptr<runtime::Clock> clock;
  mutable std::mutex mutex;
  std::vector<std::string> passes;
  std::function<bool(std::string_view)> pass_check;
  Mode mode = Mode::accepting;
  std::uint16_t refusal_status = 403;
  std::string refusal_body;
  std::string refusal_type;
  bool echo = true;
  std::vector<TalkRequest> requests;
  std::vector<net::WsFrame> received;
  std::vector<std::string> pass_tokens;
  // The command channels of the open sockets, newest last, each with the
  // socket's strand: a channel is not safe across threads, so commands are
  // handed to it on the strand its session receives on.
  struct Open {
    std::shared_ptr<Commands> commands;
    asio::any_io_executor strand;
  };
  std::vector<Open> open;
  // Set by `end_sockets`: a socket opened from now on is closed at once.
  bool ending = false;
  std::size_t opened = 0;
  std::size_t ended = 0;

  // Returns a copy so that the lock is released before anything is dispatched to the strand.
  std::optional<Open> newest() const {
    std::lock_guard lock(mutex);
    if (open.empty()) return std::nullopt;
    return open.back();
  }

  // Hands a command to the newest socket's session; false when none is open
  // or its channel is closed.
  bool command(Command command) const {
    auto target = newest();
    if (!target) return false;
    std::promise<bool> sent;
    auto done = sent.get_future();
    // `command` and `sent` are captured by reference, which holds only because `done.get()` blocks
    // until the lambda has run. Some thread must be free to run the strand, or the wait does not
    // end.
    asio::dispatch(target->strand, [commands = target->commands, &command, &sent] {
      sent.set_value(commands->try_send(std::move(command)));
    });
    return done.get();
  }

  // Every frame is recorded, and a text frame that is a JSON pass message also adds its token.
  // {"type":"pass","token":"abc"} adds "abc"; without a string token an empty string is added, so
  // the message still counts.
  void keep(const net::WsFrame& frame) {
    std::lock_guard lock(mutex);
    received.push_back(frame);
    if (frame.kind != net::WsFrame::Kind::text) return;
    auto value = json::value_of_text(frame.data);
    if (!value) return;
    const json::Value* type = value->find("type");
    if (!type || !type->as_string() || *type->as_string() != "pass") return;
    const json::Value* token = value->find("token");
    pass_tokens.push_back(token && token->as_string() ? *token->as_string() : std::string());
  }
};

namespace {

// The socket's next item and the next command, whichever came; both when
// both came in one turn (a receive that lost the race may have taken its
// item already). A cancelled read of the socket gives a `cancelled` error,
// a cancelled receive of the commands none.
struct Next {
  // The outer optional says whether this side has something to handle this turn; an empty inner
  // one says that the socket or the channel has ended.
  std::optional<std::optional<net::WsItem>> item;
  std::optional<std::optional<Command>> command;
};

asio::awaitable<Next> next_of(std::shared_ptr<net::FrameSocket> socket, std::shared_ptr<Commands> commands) {
  auto raced = co_await tessaline_ui_contract::together::race(socket->next(), commands->receive());
  auto& [item, command] = raced.results;
  Next out;
  // A read that lost the race and was cancelled carries nothing, but one that had already taken a
  // frame must be kept or that frame would be lost.
  const bool cancelled_read = item && *item && !**item && (**item).error() == net::WebSocketError::cancelled;
  if (item && (raced.first == 0 || !cancelled_read)) out.item = std::move(item);
  // A losing receive that is empty may only have been cancelled, so it is dropped; the channel
  // counts as ended only when the empty result won.
  if (command && (raced.first == 1 || *command)) out.command = std::move(command);
  co_return out;
}

asio::awaitable<void> session(std::shared_ptr<FakeTalk::Shared> s, net::WebSocket ws) {
  auto socket = std::make_shared<net::FrameSocket>(net::FrameSocket::adopt(std::move(ws)));
  // Built on the socket's executor, the same one stored in `open`, so sends and receives of
  // commands share one strand.
  auto commands = std::make_shared<Commands>(socket->executor(), 64);
  bool ending = false;
  {
    // The flag is read and the socket listed under one lock. `end_sockets` therefore either finds
    // this socket in its copy or has set the flag before this session looks; none slips between.
    std::lock_guard lock(s->mutex);
    ending = s->ending;
    if (!ending) s->open.push_back({commands, socket->executor()});
    ++s->opened;
  }
  if (ending) {
    (void)co_await socket->send(going_away());
    commands->close();
  }
  while (!ending) {
    Next next = co_await runtime::on_strand(next_of(socket, commands));
    if (next.item) {
      auto item = std::move(*next.item);
      // An empty item means the socket has ended. An error ends the session too, except a
      // cancelled read, which only means that a command came first.
      if (!item) break;
      if (!*item) {
        if (item->error() != net::WebSocketError::cancelled) break;
      } else {
        net::WsFrame frame = std::move(**item);
        s->keep(frame);
        bool echo = false;
        {
          // The flag is copied out so that the mutex is not held across the `co_await` below.
          std::lock_guard lock(s->mutex);
          echo = s->echo;
        }
        // Control frames are recorded but not echoed. The frame is moved into the send, so `keep`
        // has to come first.
        const bool data = frame.kind == net::WsFrame::Kind::text || frame.kind == net::WsFrame::Kind::binary;
        if (echo && data) (void)co_await socket->send(std::move(frame));
      }
    }
    // When a frame and a command came in one turn, the frame has been handled by now and the
    // command follows.
    if (!next.command) continue;
    auto command = std::move(*next.command);
    if (!command) break;
    if (auto* frame = std::get_if<net::WsFrame>(&*command)) {
      (void)co_await socket->send(std::move(*frame));
      continue;
    }
    // The socket is not read while a stream runs, so incoming frames and further commands wait for
    // its end. Three messages every 20 ms go out at 0, 20 and 40 ms; a failed sleep or send leaves
    // only this inner loop.
    const TalkStream stream = std::get<TalkStream>(*command);
    for (std::size_t i = 0; i < stream.count; ++i) {
      if (i > 0 && stream.every.count() > 0 && !co_await s->clock->sleep_for(stream.every)) break;
      net::WsFrame message{net::WsFrame::Kind::binary, frame_payload(i, stream.size), std::nullopt};
      if (!co_await socket->send(std::move(message))) break;
    }
  }
  // Closed before the socket is taken off the list, so a `command` call that has just copied this
  // channel gets false instead of queueing for a session that is gone.
  commands->close();
  std::lock_guard lock(s->mutex);
  // Each session has its own channel, so the pointer identifies the entry. A socket closed on
  // arrival was never listed and erases nothing.
  std::erase_if(s->open, [&](const FakeTalk::Shared::Open& o) { return o.commands == commands; });
  ++s->ended;
}

// The request is recorded before anything is decided, so refused and stalled ones show in
// `requests` as well. Stalling and refusing come before the pass check: a good pass does not get
// past them.
asio::awaitable<net::Response> upgrade(std::shared_ptr<FakeTalk::Shared> s, net::Request request) {
  TalkRequest seen{std::string(request.target()), std::nullopt};
  if (auto auth = request.header("authorization")) seen.authorization = std::string(*auth);
  Mode mode;
  bool taken = false;
  net::Response refusal(403);
  {
    std::lock_guard lock(s->mutex);
    s->requests.push_back(seen);
    mode = s->mode;
    // A pass check replaces the list of passes. It runs under the mutex, so it must not call back
    // into this object, or it would deadlock.
    if (seen.authorization && s->pass_check) {
      constexpr std::string_view BEARER = "Bearer ";
      const std::string_view given = *seen.authorization;
      taken = given.starts_with(BEARER) && s->pass_check(given.substr(BEARER.size()));
    } else if (seen.authorization) {
      for (const auto& pass : s->passes) taken = taken || *seen.authorization == "Bearer " + pass;
    }
    if (mode == Mode::refusing) {
      // Built under the lock, so that status, type and body come from the same `refuse` call.
      refusal = net::Response::with_body(s->refusal_status, s->refusal_type, s->refusal_body);
    }
  }
  if (mode == Mode::stalling) {
    // Held until the client gives up, which cancels this wait.
    co_await s->clock->sleep_until(runtime::Clock::Instant::max());
    co_return net::Response::text(503, "stalled");
  }
  if (mode == Mode::refusing) co_return refusal;
  if (!taken) {
    co_return net::Response::json(401,
                                  R"({"error":{"code":"unauthorized","message":"The machine pass was refused."}})");
  }
  net::WebSocketOptions options;
  options.idle_limit = std::chrono::seconds(0);
  // The session outlives this coroutine, so the lambda owns its own pointer to the shared state.
  co_return net::websocket_upgrade(
      request, [s](net::WebSocket ws) { return session(s, std::move(ws)); }, std::move(options));
}

}  // namespace

FakeTalk::FakeTalk(std::shared_ptr<runtime::Clock> clock) : shared_(std::make_shared<Shared>()) {
  shared_->clock = clock ? std::move(clock) : std::make_shared<runtime::SystemClock>();
}

// Aborts without waiting; `stop` is the call that waits for the server to close. There is no
// server when only `routes` was used.
FakeTalk::~FakeTalk() {
  if (server_) server_->abort();
}

// Can be mounted on another server without `listen`. The channel is not checked on either path,
// but the recorded target shows it.
net::Router FakeTalk::routes() {
  net::Router router;
  auto s = shared_;
  router.get("/ui-data/v1/live/talk", [s](net::Request request) { return upgrade(s, std::move(request)); });
  router.get("/api/sessions/{channel}/talk", [s](net::Request request) { return upgrade(s, std::move(request)); });
  return router;
}

std::expected<std::uint16_t, std::string> FakeTalk::listen(asio::any_io_executor executor) {
  net::ServerOptions options;
  options.clock = shared_->clock;
  server_ = std::make_unique<net::Server>(executor, routes().handler(), options);
  // Port 0 lets the system pick, and the real port is returned. On failure the server is never
  // started.
  auto port = server_->listen("127.0.0.1", 0);
  if (!port) return std::unexpected(std::string(net::describe(port.error())));
  server_->start();
  return *port;
}

std::uint16_t FakeTalk::port() const { return server_ ? server_->port() : 0; }

// The channel goes into the query as given, without escaping. Before `listen` the port in the
// address is 0.
std::string FakeTalk::url(std::string_view channel) const {
  return fmt::format("ws://127.0.0.1:{}/ui-data/v1/live/talk?channel={}", port(), channel);
}

asio::awaitable<void> FakeTalk::stop() {
  if (!server_) co_return;
  server_->end_upgraded();
  co_await server_->abort_and_close();
}

// Passes add up and none is taken back; the list is ignored while a pass check is set.
void FakeTalk::take_pass(std::string pass) {
  std::lock_guard lock(shared_->mutex);
  shared_->passes.push_back(std::move(pass));
}

// An empty function brings the list of passes back into use.
void FakeTalk::set_pass_check(std::function<bool(std::string_view pass)> check) {
  std::lock_guard lock(shared_->mutex);
  shared_->pass_check = std::move(check);
}

void FakeTalk::refuse(std::uint16_t status, std::string body, std::string content_type) {
  std::lock_guard lock(shared_->mutex);
  shared_->mode = Mode::refusing;
  shared_->refusal_status = status;
  shared_->refusal_body = std::move(body);
  shared_->refusal_type = std::move(content_type);
}

void FakeTalk::stall() {
  std::lock_guard lock(shared_->mutex);
  shared_->mode = Mode::stalling;
}

void FakeTalk::accept() {
  std::lock_guard lock(shared_->mutex);
  shared_->mode = Mode::accepting;
}

void FakeTalk::set_echo(bool echo) {
  std::lock_guard lock(shared_->mutex);
  shared_->echo = echo;
}

// The flag is never cleared, so `accept` does not bring sockets back afterwards.
void FakeTalk::end_sockets() {
  std::vector<Shared::Open> open;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->ending = true;
    open = shared_->open;
  }
  // Each session sends the close, then finds its commands ended.
  for (const auto& o : open) {
    // Does not wait: it may return before the close frames are sent, and `ended` tells when the
    // sessions have finished. The close goes through the channel, behind commands already queued.
    asio::dispatch(o.strand, [commands = o.commands] {
      (void)commands->try_send(Command(going_away()));
      commands->close();
    });
  }
}

// True means that the session's channel took the frame, not that it has been sent.
bool FakeTalk::push(net::WsFrame frame) { return shared_->command(Command(std::move(frame))); }

bool FakeTalk::stream(TalkStream stream) { return shared_->command(Command(stream)); }

std::vector<TalkRequest> FakeTalk::requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->requests;
}

std::vector<net::WsFrame> FakeTalk::received() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->received;
}

std::vector<std::string> FakeTalk::pass_tokens() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->pass_tokens;
}

// Counts listed sockets only; one closed on arrival shows in `opened` and `ended` but never here.
std::size_t FakeTalk::open() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->open.size();
}

std::size_t FakeTalk::opened() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->opened;
}

std::size_t FakeTalk::ended() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->ended;
}

}  // namespace test_support
