#pragma once

// `FakeTalk`: a machine daemon's talk socket, played on loopback for the
// Talk relay's tests. It answers the contract's Talk address
// ("/ui-data/v1/live/talk?channel=...") and the older one
// ("/api/sessions/{channel}/talk"), either on a server of its own or
// mounted into a stand-in daemon's router (`routes`).
//
// - The bearer pass is checked against the passes it takes; another or
//   none is refused with 401 and a JSON error.
// - A refusal of the test's choosing (status, content type, body), or a
//   stall: the upgrade request is read and never answered.
// - On an open socket, by default every text and binary message is echoed;
//   the test pushes frames (`push`: binary, text, pings, closes with codes)
//   to the newest socket, or a timed stream of binary messages on its clock
//   (`stream`).
// - Every request (target and authorization) and every frame received is
//   recorded; pass frames (a text holding a JSON object whose "type" is
//   "pass") are listed with their token.
//
// Everything listens on 127.0.0.1 only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/router.hpp"
#include "net/websocket_frames.hpp"

namespace runtime {
class Clock;
}

namespace net {
class Server;
}

namespace test_support {

namespace asio = boost::asio;

// One upgrade request as the fake read it.
struct TalkRequest {
  // Path and query.
  std::string target;
  // The authorization header, when there was one.
  std::optional<std::string> authorization;
};

// A timed stream of binary messages: `count` messages of `size` bytes,
// `every` apart on the fake's clock (the first at once). Each message
// starts with its number as 8 bytes, big-endian.
struct TalkStream {
  std::size_t count = 1;
  std::size_t size = 16;
  std::chrono::steady_clock::duration every{};
};

class FakeTalk {
 public:
  // A fake whose routes a daemon mounts; `clock` times its streams.
  explicit FakeTalk(std::shared_ptr<runtime::Clock> clock);
  ~FakeTalk();
  FakeTalk(const FakeTalk&) = delete;
  FakeTalk& operator=(const FakeTalk&) = delete;

  // Starts a server of its own on 127.0.0.1.
  std::expected<std::uint16_t, std::string> listen(asio::any_io_executor executor);
  // The port of its own server.
  std::uint16_t port() const;
  // "ws://127.0.0.1:{port}/ui-data/v1/live/talk?channel={channel}" (the
  // channel as given: tests pass plain ones).
  std::string url(std::string_view channel) const;
  // Closes its own server and every open socket.
  asio::awaitable<void> stop();
  // Closes every open socket with 1001 (going away), and every socket
  // opened from now on as soon as it opens: for a daemon going down, whose
  // drain would otherwise wait on sockets that never end on their own.
  void end_sockets();

  // The two Talk routes, to mount at a daemon's root.
  net::Router routes();

  // Takes one more pass.
  void take_pass(std::string pass);
  // Decides the bearer passes from now on (the passes taken are then
  // unused): a world's daemons take the passes its platform minted.
  void set_pass_check(std::function<bool(std::string_view pass)> check);
  // Refuses every upgrade with this answer from now on.
  void refuse(std::uint16_t status, std::string body, std::string content_type = "application/json");
  // Reads every upgrade request and never answers it.
  void stall();
  // Back to accepting.
  void accept();
  // Whether text and binary messages are echoed (true at start).
  void set_echo(bool echo);

  // Sends a frame on the newest open socket; false when none is open.
  bool push(net::WsFrame frame);
  // Streams binary messages on the newest open socket.
  bool stream(TalkStream stream);

  std::vector<TalkRequest> requests() const;
  // Every frame received, on every socket, in order.
  std::vector<net::WsFrame> received() const;
  // The tokens of the pass frames received.
  std::vector<std::string> pass_tokens() const;
  // Sockets open now; sockets opened since the start.
  std::size_t open() const;
  std::size_t opened() const;
  // Whether a socket has ended since the start (its items ended).
  std::size_t ended() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<net::Server> server_;
};

}  // namespace test_support
