#pragma once

// Test support for the pane's SOCKS5 guard: a small blocking SOCKS5 client
// (greeting, RFC 1929 authentication, requests), loopback echo servers and a
// loopback "black hole" whose connections never complete. Everything stays
// on 127.0.0.0/8; nothing leaves the machine.
//
// Reads carry a receive time-out only as a safety net, so that a broken
// guard fails a test instead of hanging it; no test waits for it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

inline sockaddr_in loopback_address(const char* ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

inline void set_safety_timeout(int fd) {
  timeval tv{};
  tv.tv_sec = 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

inline Fd connect_tcp(const char* ip, std::uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  set_safety_timeout(fd.get());
  const sockaddr_in a = loopback_address(ip, port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return Fd();
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Up to `n` bytes: fewer when the peer closed (or reset) first.
inline std::string read_exact(int fd, std::size_t n) {
  std::string out;
  char buffer[4096];
  while (out.size() < n) {
    const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// Everything until the peer closes.
inline std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The guard's 10-byte reply with a code.
inline std::string socks_reply(int code) { return bytes({5, code, 0, 1, 0, 0, 0, 0, 0, 0}); }

inline std::string greeting(std::initializer_list<int> methods) {
  std::string out = bytes({5, static_cast<int>(methods.size())});
  for (int m : methods) out.push_back(static_cast<char>(m));
  return out;
}

inline std::string auth(std::string_view user, std::string_view password, int version = 1) {
  std::string out = bytes({version, static_cast<int>(user.size())});
  out += user;
  out.push_back(static_cast<char>(password.size()));
  out += password;
  return out;
}

inline std::string port_bytes(std::uint16_t port) { return bytes({port >> 8, port & 0xFF}); }

inline std::string request_name(std::string_view name, std::uint16_t port, int command = 1) {
  std::string out = bytes({5, command, 0, 3, static_cast<int>(name.size())});
  out += name;
  return out + port_bytes(port);
}

inline std::string request_v4(const char* ip, std::uint16_t port, int command = 1) {
  in_addr a{};
  ::inet_pton(AF_INET, ip, &a);
  std::string out = bytes({5, command, 0, 1});
  out.append(reinterpret_cast<const char*>(&a), 4);
  return out + port_bytes(port);
}

inline std::string request_v6(const char* ip, std::uint16_t port, int command = 1) {
  in6_addr a{};
  ::inet_pton(AF_INET6, ip, &a);
  std::string out = bytes({5, command, 0, 4});
  out.append(reinterpret_cast<const char*>(&a), 16);
  return out + port_bytes(port);
}

// A client that has greeted and authenticated, ready for its request.
struct SocksClient {
  Fd fd;
  std::string method_answer;  // 05 02 expected
  std::string auth_answer;    // 01 00 expected

  // Sends the request and reads the 10-byte reply.
  std::string request(const std::string& request_bytes) {
    send_all(fd.get(), request_bytes);
    return read_exact(fd.get(), 10);
  }
};

inline SocksClient socks_client(std::uint16_t guard_port, std::string_view user, std::string_view password) {
  SocksClient c{connect_tcp("127.0.0.1", guard_port), {}, {}};
  send_all(c.fd.get(), greeting({2}));
  c.method_answer = read_exact(c.fd.get(), 2);
  send_all(c.fd.get(), auth(user, password));
  c.auth_answer = read_exact(c.fd.get(), 2);
  return c;
}

// A loopback server that echoes what each connection sends, and closes its
// side when the client ends its sending.
class EchoServer {
 public:
  explicit EchoServer(const char* ip = "127.0.0.1") {
    listener_ = Fd(::socket(AF_INET, SOCK_STREAM, 0));
    int one = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback_address(ip, 0);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_.get(), 1024) != 0) {
      throw std::runtime_error("echo server could not listen");
    }
    socklen_t len = sizeof a;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~EchoServer() {
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
  }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept(listener_.get(), nullptr, nullptr);
      if (fd < 0) {
        if (stopping_) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      ++accepted_;
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      workers_.emplace_back([this, fd] { echo(fd); });
    }
  }
  void echo(int fd) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      if (!send_all(fd, std::string_view(buffer, static_cast<std::size_t>(n)))) break;
    }
    ::shutdown(fd, SHUT_WR);
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
    ::close(fd);
  }

  Fd listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
};

// A loopback port whose listen queue is full and never drained: a connection
// to it neither completes nor fails (its SYNs go unanswered).
class BlackHole {
 public:
  BlackHole() {
    listener_ = Fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = loopback_address("127.0.0.1", 0);
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_.get(), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    filler_ = connect_tcp("127.0.0.1", port_);
  }
  std::uint16_t port() const { return port_; }

 private:
  Fd listener_;
  Fd filler_;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
