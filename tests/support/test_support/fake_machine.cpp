/*
 * Runs one accepting coroutine and one serving coroutine per connection, all on a single
 * background thread. A serving coroutine reads requests in turn, records each one while taking the
 * front scripted answer under the shared mutex, then writes head and pieces in the framing asked
 * for. Connections draw on the same queue, so with several open at once the order in which
 * requests are completely read decides who gets which answer. Test threads reach the queue, the
 * records and the counters through that mutex.
 */
#include "test_support/fake_machine.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "runtime/clock.hpp"
#include "web_text/ascii.hpp"
#include "web_text/space.hpp"

namespace test_support {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// Starts at the first line break, which skips the request line. The head comes without its closing
// blank line, so the last header finds no further break: it runs to the end and sets pos to npos,
// which ends the loop. Lines without a colon are left out.
std::vector<std::pair<std::string, std::string>> header_lines(std::string_view head) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos) {
    pos += 2;
    const std::size_t end = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view value = web_text::trim_ows(line.substr(colon + 1));
      out.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    pos = end;
  }
  return out;
}

std::string reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

std::string MachineRequest::method() const { return request_line.substr(0, request_line.find(' ')); }

// Takes what lies between the first and the last space: in "GET /a HTTP/1.1" these are at 3 and 6,
// giving "/a". A line with fewer than two spaces gives an empty string.
std::string MachineRequest::target() const {
  const std::size_t a = request_line.find(' ');
  const std::size_t b = request_line.rfind(' ');
  if (a == std::string::npos || b <= a) return {};
  return request_line.substr(a + 1, b - a - 1);
}

std::optional<std::string> MachineRequest::header(std::string_view name) const {
  for (auto& [n, v] : header_lines(head)) {
    if (web_text::ascii_iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::size_t MachineRequest::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (auto& [n, v] : header_lines(head)) count += web_text::ascii_iequals(n, name) ? 1 : 0;
  return count;
}

MachineAnswer MachineAnswer::json(std::uint16_t status, std::string body) {
  return text(status, std::move(body), "application/json");
}

MachineAnswer MachineAnswer::text(std::uint16_t status, std::string body, std::string content_type) {
  MachineAnswer a;
  a.status = status;
  if (!content_type.empty()) a.headers.emplace_back("Content-Type", std::move(content_type));
  a.pieces.push_back({std::move(body), {}});
  return a;
}

MachineAnswer MachineAnswer::ndjson(std::vector<Piece> lines, bool end, std::string content_type) {
  MachineAnswer a;
  a.headers.emplace_back("Content-Type", std::move(content_type));
  a.framing = Framing::chunked;
  a.pieces = std::move(lines);
  a.hold_open = !end;
  return a;
}

FakeMachine::FakeMachine(std::shared_ptr<runtime::Clock> clock)
    : clock_(std::move(clock)), acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  // Port 0 lets the system pick a free port. It is read back before the thread starts and not
  // changed afterwards, so port() and root() need no lock.
  port_ = acceptor_.local_endpoint().port();
  // Spawned before the thread starts, so that run() finds work and does not return at once.
  asio::co_spawn(context_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { context_.run(); });
}

FakeMachine::~FakeMachine() {
  // Stopping makes run() return even while coroutines still wait on a socket or the clock; the
  // join must come before the members they use are destroyed.
  context_.stop();
  thread_.join();
}

void FakeMachine::push(MachineAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::string FakeMachine::root() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<MachineRequest> FakeMachine::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeMachine::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::size_t FakeMachine::hung_up() const {
  std::lock_guard lock(mutex_);
  return hung_up_;
}

asio::awaitable<void> FakeMachine::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(tuple);
    if (ec) co_return;
    {
      std::lock_guard lock(mutex_);
      ++accepted_;
    }
    // The head and each piece go out as written, as the project's own server
    // sends them: with Nagle's rule on, a piece written right after the head
    // waited for the client's delayed acknowledgement of it, some 40 ms an
    // answer.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(context_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> FakeMachine::serve(tcp::socket socket) {
  std::string buffer;
  char chunk[16384];
  // Discards what the client sends until a read fails, which is how its closing shows. Bytes of a
  // further request are lost here, so each caller ends the connection afterwards.
  auto wait_closed = [&]() -> asio::awaitable<void> {
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), tuple);
      if (ec) co_return;
    }
  };
  for (;;) {
    std::size_t end;
    // Bytes read past the end of one request stay in the buffer, so a second request sent along
    // with the first is found here without another read.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), tuple);
      if (ec) co_return;
      buffer.append(chunk, n);
    }
    MachineRequest request;
    request.head = buffer.substr(0, end);
    request.request_line = request.head.substr(0, request.head.find("\r\n"));
    std::size_t length = 0;
    if (auto cl = request.header("content-length")) length = std::stoul(*cl);
    // Only Content-Length sizes the body; without it the length is 0. With a head of 33 bytes and
    // a length of 2, reading goes on until 33 + 4 + 2 = 39 bytes are held.
    while (buffer.size() < end + 4 + length) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), tuple);
      if (ec) co_return;
      buffer.append(chunk, n);
    }
    request.body = buffer.substr(end + 4, length);
    request.raw = buffer.substr(0, end + 4 + length);
    buffer.erase(0, end + 4 + length);

    MachineAnswer answer;
    {
      // The request is recorded before anything is sent, so a client that has its response finds
      // the request in requests(). The lock ends with this block because a coroutine that
      // suspended while holding it would block the others on this thread.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (answers_.empty()) {
        answer = MachineAnswer::text(500, "no answer scripted");
      } else {
        answer = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    if (answer.silent) {
      co_await wait_closed();
      std::lock_guard lock(mutex_);
      ++hung_up_;
      co_return;
    }
    if (answer.head_delay.count() > 0) co_await clock_->sleep_for(answer.head_delay);

    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, reason_phrase(answer.status));
    for (auto& [name, value] : answer.headers) head += fmt::format("{}: {}\r\n", name, value);
    std::size_t total = 0;
    for (auto& piece : answer.pieces) total += piece.bytes.size();
    switch (answer.framing) {
      case MachineAnswer::Framing::length: head += fmt::format("Content-Length: {}\r\n", total); break;
      case MachineAnswer::Framing::chunked: head += "Transfer-Encoding: chunked\r\n"; break;
      case MachineAnswer::Framing::close: head += "Connection: close\r\n"; break;
    }
    head += "\r\n";
    auto [hec, hn] = co_await asio::async_write(socket, asio::buffer(head), tuple);
    if (hec) co_return;
    for (auto& piece : answer.pieces) {
      if (piece.delay.count() > 0) co_await clock_->sleep_for(piece.delay);
      // The chunk size is in hex: 26 bytes go out behind "1a". An empty piece would become "0" and
      // a blank line, the mark that ends the body, so it is skipped below and only its delay is
      // felt.
      std::string bytes = answer.framing == MachineAnswer::Framing::chunked
                              ? fmt::format("{:x}\r\n{}\r\n", piece.bytes.size(), piece.bytes)
                              : piece.bytes;
      if (answer.framing == MachineAnswer::Framing::chunked && piece.bytes.empty()) continue;
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), tuple);
      if (ec) co_return;
    }
    if (answer.reset) {
      boost::system::error_code ignored;
      // Lingering for zero seconds makes close() send a reset instead of an ordinary end, so the
      // client sees a failure and not a finished body.
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
      co_return;
    }
    if (answer.hold_open) {
      co_await wait_closed();
      co_return;
    }
    // The closing chunk comes after the reset and hold-open cases, since both must leave the body
    // unfinished.
    if (answer.framing == MachineAnswer::Framing::chunked) {
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(std::string_view("0\r\n\r\n")), tuple);
      if (ec) co_return;
    }
    if (answer.framing == MachineAnswer::Framing::close) {
      boost::system::error_code ignored;
      // Closing only the sending side ends the body for the client. Reading on until the client
      // closes keeps unread bytes from turning the close into a reset.
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      co_await wait_closed();
      co_return;
    }
  }
}

}  // namespace test_support
