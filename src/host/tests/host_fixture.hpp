#pragma once

// A desktop host on a real loopback socket, with a stand-in page router
// that records what reached it, the fake platform as the auth service and
// an in-memory token store; and a raw HTTP client that sends exactly the
// bytes a test writes (two Host headers, no Origin, a stray cookie).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "host/desk.hpp"
#include "host/host.hpp"
#include "net/router.hpp"
#include "net/sse.hpp"
#include "net/websocket.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "wq8_auth/auth_context.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_web/gates/gates.hpp"
#include "tessaline_web/stream/outbox.hpp"
#include "test_support/eventually.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/spawned.hpp"
#include "web_text/ascii.hpp"

namespace host_test {

namespace host = tessaline_desktop::host;
namespace asio = boost::asio;

// One answer as it came off the socket.
struct RawAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (web_text::ascii_iequals(n, name)) return v;
    }
    return std::nullopt;
  }
};

// Sends `bytes` to `ip`:`port` (an IPv4 address, or an IPv6 one such as
// "::1") and reads until the server closes; status 0 when nothing answered.
inline RawAnswer raw_exchange(std::uint16_t port, const std::string& bytes, const std::string& ip = "127.0.0.1") {
  RawAnswer out;
  const bool v6 = ip.find(':') != std::string::npos;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  sockaddr_in6 address6{};
  int connected = -1;
  if (v6) {
    address6.sin6_family = AF_INET6;
    address6.sin6_port = htons(port);
    ::inet_pton(AF_INET6, ip.c_str(), &address6.sin6_addr);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address6), sizeof address6);
  } else {
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (connected != 0) {
    ::close(fd);
    return out;
  }
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  char buffer[8192];
  for (;;) {
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto head_end = out.raw.find("\r\n\r\n");
  if (head_end == std::string::npos || out.raw.size() < 12) return out;
  out.status = std::stoi(out.raw.substr(9, 3));
  std::string_view head(out.raw.data(), head_end);
  head.remove_prefix(std::min(head.size(), head.find("\r\n") + 2));
  while (!head.empty()) {
    auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    if (line_end == std::string_view::npos) break;
    head.remove_prefix(line_end + 2);
  }
  out.body = out.raw.substr(head_end + 4);
  if (auto te = out.header("transfer-encoding"); te && *te == "chunked") {
    std::string decoded;
    std::string_view rest = out.body;
    while (!rest.empty()) {
      const auto size_end = rest.find("\r\n");
      const auto size = std::stoul(std::string(rest.substr(0, size_end)), nullptr, 16);
      if (size == 0) break;
      decoded.append(rest.substr(size_end + 2, size));
      rest.remove_prefix(size_end + 2 + size + 2);
    }
    out.body = decoded;
  }
  return out;
}

// The stand-in page router: every request under the mount and `/health`
// is recorded with its headers; `/tessalines/stream` answers an endless
// stream, `/tessalines/outbox-stream` one through a page stream's outbox
// (a body whose waits end by the server's signal); a status can be forced
// for every page.
struct StandInPages {
  struct Seen {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    bool remembered_form = false;
    bool door_org = false;
  };
  mutable std::mutex mutex;
  std::vector<Seen> seen;
  std::atomic<int> forced_status{0};
  // Requests under /tessalines/hang/ that have begun waiting.
  std::atomic<int> hanging{0};
  std::vector<std::shared_ptr<net::StreamWriter>> writers;
  std::vector<std::shared_ptr<tessaline_web::stream::Outbox>> outboxes;

  std::vector<Seen> taken() const {
    std::lock_guard lock(mutex);
    return seen;
  }

  // A stand-in for the platform sign-in layer: a bearer the stand-in
  // knows becomes a member's sign-in.
  static net::Layer stand_in_sign_in() {
    return [](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
      if (auto bearer = request.headers().get("authorization"); bearer && bearer->starts_with("Bearer tok-")) {
        wq8_auth::AuthContext context;
        context.role = "member";
        context.org_id = *tessaline_web::clients::parse_any_uuid("0b6d3c2a-1e4f-4a5b-9c8d-7e6f5a4b3c2d");
        context.member_id = tessaline_web::clients::parse_any_uuid("1c7e4d3b-2f5a-4b6c-8d9e-0f1a2b3c4d5e");
        request.extensions().insert(std::move(context));
      }
      co_return co_await next(std::move(request));
    };
  }

  // The routes behind the request gates, in the page router's order.
  net::Router build(std::shared_ptr<tessaline_web::core::HostedCore> core, bool remembered_form) {
    net::Router router;
    auto record = [this, remembered_form](net::Request request) -> asio::awaitable<net::Response> {
      Seen s{std::string(request.method_name()),
             request.target(),
             {},
             remembered_form,
             request.extensions().contains<tessaline_web::source::DoorOrg>()};
      for (const auto& f : request.headers()) s.headers.emplace_back(f.name, f.value);
      {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(s));
      }
      const int forced = forced_status.load();
      if (forced != 0 && !remembered_form) {
        co_return net::Response::text(static_cast<std::uint16_t>(forced), "forced\n");
      }
      co_return net::Response::text(200, remembered_form ? "remembered\n" : "page\n");
    };
    router.any("/tessalines/{*rest}", record);
    // A machine page that does not answer until its request is cancelled,
    // then answers as a machine call cut short does.
    router.get("/tessalines/hang/{*rest}", [this](net::Request) -> asio::awaitable<net::Response> {
      asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
      ++hanging;
      try {
        co_await never.async_wait(asio::use_awaitable);
      } catch (const boost::system::system_error&) {
        // Cancelled: the page went away.
      }
      co_return net::Response::text(503, "cut short\n");
    });
    // Bare refusals of the page router: a page it does not know, with an
    // empty body and with a line of text.
    router.get("/tessalines/missing/{*rest}",
               [](net::Request) -> asio::awaitable<net::Response> { co_return net::Response(404); });
    router.get("/tessalines/gone-machine/{*rest}", [](net::Request) -> asio::awaitable<net::Response> {
      co_return net::Response::text(404, "Machine not found. Check the address or choose a machine you can access.\n");
    });
    // The local time the desktop's pages draw where no clock cookie
    // reaches them (the window's guard lets none through): a reset time of
    // the Accounts page at `at` seen at `now`, in seconds since 1970.
    router.get("/tessalines/clock/{at}/{now}", [core](net::Request request) -> asio::awaitable<net::Response> {
      if (!core->own_clock) co_return net::Response::text(200, "no clock\n");
      const auto number = [&](std::string_view name) { return std::stoll(std::string(request.param(name))); };
      co_return net::Response::text(200, core->own_clock->words(number("at"), number("now")) + "\n");
    });
    router.get("/tessalines/stream", [this](net::Request) -> asio::awaitable<net::Response> {
      auto pair = net::make_stream(co_await asio::this_coro::executor, 4);
      co_await pair.writer.write("data: first\n\n");
      // The writer is kept and never finished: a live stream does not end by itself.
      std::lock_guard lock(mutex);
      writers.push_back(std::make_shared<net::StreamWriter>(std::move(pair.writer)));
      co_return net::Response::stream(200, "text/event-stream", std::move(pair.source));
    });
    router.get("/tessalines/outbox-stream", [this, core](net::Request) -> asio::awaitable<net::Response> {
      auto opened = tessaline_web::stream::Outbox::open(co_await asio::this_coro::executor, core->clock());
      opened.outbox->try_put("data: first\n\n");
      // The outbox is kept and never finished, as a live page stream's.
      std::lock_guard lock(mutex);
      outboxes.push_back(opened.outbox);
      co_return net::Response::stream(200, "text/event-stream", std::move(opened.body));
    });
    router.get("/tessalines/ws", [](net::Request request) -> asio::awaitable<net::Response> {
      co_return net::websocket_upgrade(request, [](net::WebSocket ws) -> asio::awaitable<void> {
        while (auto message = co_await ws.read()) {
          if (!co_await ws.write(message->data, message->binary)) break;
        }
      });
    });
    router.layer(tessaline_web::gates::mark_machine_faults());
    router.layer(tessaline_web::gates::signed_in_limit(core));
    router.layer(stand_in_sign_in());
    router.layer(tessaline_web::gates::drop_native_window());
    router.layer(tessaline_web::gates::strict_cookie_origin());
    router.layer(tessaline_web::gates::open_limit(core));
    net::Router outer;
    outer.get("/health", tessaline_web::gates::health_handler());
    outer.merge(router);
    return outer;
  }

  host::PageRouterBuilder builder() {
    return [this](std::shared_ptr<tessaline_web::core::HostedCore> core,
                  std::shared_ptr<const morvane_app_kit::auth::AuthConfig>
                      auth,
                  std::shared_ptr<tessaline_web::remembered::Remembered>) -> std::expected<net::Router, std::string> {
      return build(std::move(core), auth == nullptr);
    };
  }
};

inline const host::DesktopSession SIGNED_IN{"tok-stored-7f3a", "member-1", "org-1", "acme", "Ada", "ada@acme.test"};

// The host on a real socket.
struct Host {
  explicit Host(std::shared_ptr<runtime::Clock> clock = std::make_shared<runtime::SystemClock>(),
                std::optional<host::DesktopSession> kept = SIGNED_IN)
      : clock(std::move(clock)),
        platform(std::make_shared<test_support::FakePlatform>(this->clock)),
        store(std::make_shared<host::MemoryTokenStore>(std::move(kept))) {}

  ~Host() { stop(); }

  host::DesktopOptions options() {
    auto o = host::DesktopOptions::create(store, [this](const std::string& address, std::function<void(bool)> told) {
      bool opening = false;
      {
        std::lock_guard lock(mutex);
        opening = opens;
        if (opening) opened.push_back(address);
        if (holds) {
          held.push_back(std::move(told));
          return;
        }
      }
      told(opening);
    });
    o.auth = platform->auth_base();
    o.clock = clock;
    o.pages = pages.builder();
    const std::string auth = o.auth;
    o.variable = [auth](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "AUTH_VALIDATE_URL") return auth;
      if (const char* v = std::getenv(name)) return std::string(v);
      return std::nullopt;
    };
    return o;
  }

  void start() { start(options()); }
  void start(host::DesktopOptions o) {
    auto made = test_support::run_to_end(rt.executor(), host::serve(std::move(o)));
    ASSERT_TRUE(made.has_value()) << made.error();
    running.emplace(std::move(*made));
  }

  void stop() {
    if (!running) return;
    test_support::run_to_end(rt.executor(), running->stop());
    running.reset();
  }

  std::uint16_t port() const { return running->port(); }
  std::string host_value() const { return fmt::format("{}:{}", running->address(), port()); }
  std::string origin() const { return fmt::format("http://{}:{}", running->address(), port()); }
  std::string key() const { return running->entry().substr(running->entry().find("k=") + 2); }
  std::string cookie() const { return running->own().cookie; }

  RawAnswer send(const std::string& bytes) const { return raw_exchange(port(), bytes, running->address()); }

  // A request from the window: the right Host and cookie, plus `extra` lines.
  RawAnswer window(std::string_view method, std::string_view target, std::string_view extra = {},
                   std::string_view body = {}) const {
    return send(fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\n{}Connection: close\r\n\r\n{}",
                            method,
                            target,
                            host_value(),
                            cookie(),
                            extra,
                            body));
  }

  std::shared_ptr<runtime::Clock> clock;
  runtime::Runtime rt{3};
  std::shared_ptr<test_support::FakePlatform> platform;
  std::shared_ptr<host::MemoryTokenStore> store;
  StandInPages pages;
  std::mutex mutex;
  std::vector<std::string> opened;
  // Whether the browser opener reaches the browser (false: as a refused or
  // failed opening, nothing is opened).
  bool opens = true;
  // True: the opener keeps its answers in `held` (an opener still running)
  // instead of telling them.
  bool holds = false;
  std::vector<std::function<void(bool)>> held;
  std::optional<host::Running> running;
};

}  // namespace host_test

namespace host_test {

// A client socket that stays open: a stream reader or a WebSocket.
class OpenSocket {
 public:
  explicit OpenSocket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~OpenSocket() { ::close(fd_); }
  OpenSocket(const OpenSocket&) = delete;
  OpenSocket& operator=(const OpenSocket&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Reads until `text` has come (true) or the connection ended (false).
  bool read_until(std::string_view text) {
    while (got_.find(text) == std::string::npos) {
      char buffer[4096];
      const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      got_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads until the server closes; true when it did (not a time-out).
  bool read_to_end() {
    for (;;) {
      char buffer[4096];
      const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n < 0) return false;
      got_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  const std::string& got() const { return got_; }

 private:
  int fd_;
  bool connected_ = false;
  std::string got_;
};

}  // namespace host_test
