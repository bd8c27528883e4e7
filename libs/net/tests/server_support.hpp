#pragma once

// Test support for the server: a blocking loopback client that sends raw
// bytes and reads raw answers, and a way to run a coroutine to its end.
// The client's waits have a generous safety bound so that a fault fails the
// test instead of hanging it; no test waits on it for a time limit of the
// server (those run on a manual clock).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/eventually.hpp"
#include "test_support/spawned.hpp"
#include "web_text/ascii.hpp"

namespace net_test {

namespace asio = boost::asio;

// How long the raw client waits for bytes that certainly come.
inline constexpr std::chrono::seconds SAFETY = test_support::WAIT_LIMIT;

using test_support::eventually;

// Runs `work` on `executor` and waits for its result; work that never ends
// fails the running test.
template <class T>
T run_on(asio::any_io_executor executor, asio::awaitable<T> work) {
  return test_support::run_to_end(std::move(executor), std::move(work));
}

struct RawAnswer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;  // de-chunked
  std::optional<std::string> header(std::string_view name) const {
    const std::string lower_head = web_text::ascii_lowered(head);
    const std::string key = "\r\n" + web_text::ascii_lowered(name) + ":";
    const auto at = lower_head.find(key);
    if (at == std::string::npos) return std::nullopt;
    auto start = at + key.size();
    while (start < head.size() && head[start] == ' ') ++start;
    const auto end = head.find("\r\n", start);
    return head.substr(start, end - start);
  }
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port, bool v6 = false) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc;
    if (v6) {
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_port = htons(port);
      addr.sin6_addr = in6addr_loopback;
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    connected_ = rc == 0;
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  void set_receive_buffer(int bytes) { ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Reads what arrives within the safety bound; false on the peer's close.
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(SAFETY).count())) <= 0) {
      ADD_FAILURE() << "no answer from the server";
      return false;
    }
    char chunk[65536];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // One answer; `head_request` for the answer of HEAD (no body).
  std::optional<RawAnswer> read_answer(bool head_request = false) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    RawAnswer a;
    a.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    a.status = std::stoi(a.head.substr(9, 3));
    if (a.status == 100) return read_answer(head_request);
    if (head_request || a.status == 204 || a.status == 304 || a.status == 101) return a;
    if (auto te = a.header("Transfer-Encoding"); te && te->find("chunked") != std::string::npos) {
      for (;;) {
        std::size_t line_end;
        while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
          if (!fill()) return std::nullopt;
        }
        const std::size_t size = std::stoul(buffer_.substr(0, line_end), nullptr, 16);
        while (buffer_.size() < line_end + 2 + size + 2) {
          if (!fill()) return std::nullopt;
        }
        a.body.append(buffer_, line_end + 2, size);
        buffer_.erase(0, line_end + 2 + size + 2);
        if (size == 0) break;
      }
      return a;
    }
    if (auto cl = a.header("Content-Length")) {
      const std::size_t size = std::stoul(*cl);
      while (buffer_.size() < size) {
        if (!fill()) return std::nullopt;
      }
      a.body = buffer_.substr(0, size);
      buffer_.erase(0, size);
      return a;
    }
    // Until the close.
    while (fill()) {
    }
    a.body = std::move(buffer_);
    buffer_.clear();
    return a;
  }

  // True once the server has closed the connection (any bytes before the
  // close are kept).
  bool wait_closed() {
    while (!closed_) {
      if (!fill() && !closed_) return false;
    }
    return true;
  }

  const std::string& pending() const { return buffer_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string buffer_;
};

}  // namespace net_test
