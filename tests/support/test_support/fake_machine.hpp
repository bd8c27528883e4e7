#pragma once

// A fake machine for tests of the machine client: a loopback HTTP server on
// raw sockets that records every request byte for byte and answers from a
// script, one scripted answer per request in order. An answer may wait on
// the test's clock before its head and between body pieces, use any framing,
// break off with a TCP reset, or never come. It runs on its own thread and
// io_context; the clock may be the test's ManualClock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace runtime {
class Clock;
}

namespace test_support {

// One request as it arrived.
struct MachineRequest {
  std::string raw;           // every byte: head, blank line and body
  std::string request_line;  // "GET /ui-data/v1/capabilities?k=x HTTP/1.1"
  std::string head;          // request line and headers, without the blank line
  std::string body;

  std::string method() const;
  // The request target ("/ui-data/v1/capabilities?k=x").
  std::string target() const;
  // The first value of a header (name compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
  // How many header lines of that name there are.
  std::size_t header_count(std::string_view name) const;
};

struct MachineAnswer {
  enum class Framing : std::uint8_t {
    length,   // Content-Length, one or more writes
    chunked,  // one chunk per piece
    close,    // no length: the body ends when the connection closes
  };
  // A piece of the body, sent after waiting `delay` on the clock.
  struct Piece {
    std::string bytes;
    std::chrono::steady_clock::duration delay{};
  };

  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Piece> pieces;
  Framing framing = Framing::length;
  // Waited on the clock before the head is sent.
  std::chrono::steady_clock::duration head_delay{};
  // Never answers; the connection stays open until the client goes.
  bool silent = false;
  // After the pieces, resets the connection instead of ending the body.
  bool reset = false;
  // After the pieces, keeps the body open until the client goes.
  bool hold_open = false;

  static MachineAnswer json(std::uint16_t status, std::string body);
  static MachineAnswer text(std::uint16_t status, std::string body, std::string content_type = "text/plain");
  // A stream answer whose body is the given NDJSON lines, sent at the given
  // delays; it stays open after them unless `end` is set.
  static MachineAnswer ndjson(std::vector<Piece> lines, bool end = false,
                              std::string content_type = "application/x-ndjson");
};

class FakeMachine {
 public:
  explicit FakeMachine(std::shared_ptr<runtime::Clock> clock);
  ~FakeMachine();
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  // Queues the answer to the next request not yet answered. A request that
  // finds no answer queued gets 500 "no answer scripted".
  void push(MachineAnswer answer);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string root() const;

  std::vector<MachineRequest> requests() const;
  std::size_t accepted() const;
  // Silent answers whose client closed the connection.
  std::size_t hung_up() const;

 private:
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);

  std::shared_ptr<runtime::Clock> clock_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::deque<MachineAnswer> answers_;
  std::vector<MachineRequest> requests_;
  std::size_t accepted_ = 0;
  std::size_t hung_up_ = 0;
  std::thread thread_;
};

}  // namespace test_support
