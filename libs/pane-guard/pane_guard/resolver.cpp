#include "pane_guard/resolver.hpp"

#include <ares.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pane_guard {

namespace {

namespace asio = boost::asio;

class AresCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "c-ares"; }
  std::string message(int code) const override { return ::ares_strerror(code); }
};

std::error_code ares_error(int status) { return {status, ares_error_category()}; }

void init_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::ares_library_init(ARES_LIB_INIT_ALL); });
}

// The addresses of a c-ares answer, in its order, each with `port`.
Addresses addresses_of(const ares_addrinfo* info, std::uint16_t port) {
  Addresses out;
  for (const ares_addrinfo_node* node = info ? info->nodes : nullptr; node != nullptr; node = node->ai_next) {
    if (node->ai_family == AF_INET && node->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in in{};
      std::memcpy(&in, node->ai_addr, sizeof in);
      Ipv4Bytes bytes{};
      std::memcpy(bytes.data(), &in.sin_addr, bytes.size());
      out.push_back(SocketAddress{bytes, port});
    } else if (node->ai_family == AF_INET6 && node->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, node->ai_addr, sizeof in6);
      Ipv6Bytes bytes{};
      std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
      out.push_back(SocketAddress{bytes, port});
    }
  }
  return out;
}

using AnswerChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, LookupResult)>;

// One look-up over a c-ares channel of its own. c-ares sends and reads on
// its own non-blocking sockets and tells, through its socket-state callback,
// which of them it wants to read or write; the look-up waits for exactly
// those on the reactor, and for c-ares's own retry timer, and hands each
// event back to c-ares. Every c-ares call and callback runs on the look-up's
// strand, since a channel is not to be used from two threads at once.
class Lookup final : public std::enable_shared_from_this<Lookup> {
 public:
  Lookup(const asio::any_io_executor& executor, std::uint16_t port)
      : strand_(asio::make_strand(executor)),
        timer_(strand_),
        answer_(std::make_shared<AnswerChannel>(strand_, 1)),
        port_(port) {}
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;
  // Only reached once no handler holds the look-up any more.
  ~Lookup() { close(); }

  // Where the one answer is sent.
  const std::shared_ptr<AnswerChannel>& answer() const { return answer_; }

  void start(std::string host, ResolverOptions options) {
    asio::post(strand_, [self = shared_from_this(), host = std::move(host), options = std::move(options)] {
      self->begin(host, options);
    });
  }

  // Gives the look-up up: its channel and sockets close.
  void stop() {
    asio::post(strand_, [self = shared_from_this()] { self->close(); });
  }

 private:
  // A socket c-ares uses, as the reactor watches it. The descriptor never
  // owns the socket: c-ares closes it.
  struct Watch {
    std::uint64_t id = 0;
    asio::posix::stream_descriptor descriptor;
    bool want_read = false;
    bool want_write = false;
    bool reading = false;
    bool writing = false;
  };

  void begin(const std::string& host, const ResolverOptions& options) {
    if (closed_) return;
    ares_options settings{};
    int mask = ARES_OPT_SOCK_STATE_CB;
    settings.sock_state_cb = &Lookup::on_socket_state;
    settings.sock_state_cb_data = this;
    if (options.try_timeout.count() > 0) {
      settings.timeout = static_cast<int>(options.try_timeout.count());
      mask |= ARES_OPT_TIMEOUTMS;
    }
    if (const int status = ::ares_init_options(&channel_, &settings, mask); status != ARES_SUCCESS) {
      channel_ = nullptr;
      finish(std::unexpected(ares_error(status)));
      return;
    }
    if (!options.servers.empty()) {
      if (const int status = ::ares_set_servers_ports_csv(channel_, options.servers.c_str()); status != ARES_SUCCESS) {
        finish(std::unexpected(ares_error(status)));
        return;
      }
    }
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ::ares_getaddrinfo(channel_, host.c_str(), nullptr, &hints, &Lookup::on_answer, this);
    follow();
  }

  // After every call into c-ares: wait for what it now waits for.
  void follow() {
    if (finished_ || closed_) return;
    for (auto& [fd, watch] : watches_) {
      if (watch->want_read && !watch->reading) wait(fd, *watch, true);
      if (watch->want_write && !watch->writing) wait(fd, *watch, false);
    }
    timeval tv{};
    if (::ares_timeout(channel_, nullptr, &tv) == nullptr) {
      timer_.cancel();
      return;
    }
    timer_.expires_after(std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec));
    timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->finished_ || self->closed_) return;
      ::ares_process_fd(self->channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      self->follow();
    }));
  }

  void wait(ares_socket_t fd, Watch& watch, bool read) {
    (read ? watch.reading : watch.writing) = true;
    const auto kind = read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write;
    watch.descriptor.async_wait(
        kind,
        asio::bind_executor(strand_,
                            [self = shared_from_this(), fd, id = watch.id, read](boost::system::error_code ec) {
                              self->ready(fd, id, read, ec);
                            }));
  }

  void ready(ares_socket_t fd, std::uint64_t id, bool read, boost::system::error_code ec) {
    // A wait of a socket that was let go since, or one that c-ares closed
    // and opened again under the same number, is stale.
    auto found = watches_.find(fd);
    if (found == watches_.end() || found->second->id != id) return;
    (read ? found->second->reading : found->second->writing) = false;
    if (ec || finished_ || closed_) return;
    ::ares_process_fd(channel_, read ? fd : ARES_SOCKET_BAD, read ? ARES_SOCKET_BAD : fd);
    follow();
  }

  static void on_socket_state(void* data, ares_socket_t fd, int readable, int writable) {
    auto& self = *static_cast<Lookup*>(data);
    if (self.closed_) return;
    if (!readable && !writable) {
      // c-ares is about to close the socket: stop watching it first.
      self.forget(fd);
      return;
    }
    auto& watch = self.watches_[fd];
    if (!watch) {
      watch = std::make_unique<Watch>(Watch{++self.next_id_, asio::posix::stream_descriptor(self.strand_)});
      boost::system::error_code ec;
      watch->descriptor.assign(fd, ec);
      // A socket the reactor cannot watch is never waited for; the time
      // limit of the caller ends the look-up.
      if (ec) return;
    }
    watch->want_read = readable != 0;
    watch->want_write = writable != 0;
  }

  static void on_answer(void* data, int status, int /*timeouts*/, ares_addrinfo* info) {
    std::unique_ptr<ares_addrinfo, decltype(&::ares_freeaddrinfo)> hold(info, &::ares_freeaddrinfo);
    // The channel is being destroyed: the look-up was given up.
    if (status == ARES_EDESTRUCTION || status == ARES_ECANCELLED) return;
    auto& self = *static_cast<Lookup*>(data);
    if (status != ARES_SUCCESS) {
      self.finish(std::unexpected(ares_error(status)));
    } else {
      self.finish(addresses_of(info, self.port_));
    }
  }

  // Hands the answer over once. The channel cannot be destroyed from inside
  // its own callback, so closing comes after.
  void finish(LookupResult result) {
    if (finished_) return;
    finished_ = true;
    answered_ = answer_->try_send(boost::system::error_code{}, std::move(result));
    asio::post(strand_, [self = shared_from_this()] { self->close(); });
  }

  void forget(ares_socket_t fd) {
    auto found = watches_.find(fd);
    if (found == watches_.end()) return;
    // Cancels its waits and hands the socket back without closing it.
    if (found->second->descriptor.is_open()) found->second->descriptor.release();
    watches_.erase(found);
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    finished_ = true;
    timer_.cancel();
    for (auto& [fd, watch] : watches_) {
      if (watch->descriptor.is_open()) watch->descriptor.release();
    }
    watches_.clear();
    // Closes c-ares's sockets; a pending answer comes back as destruction.
    if (channel_ != nullptr) ::ares_destroy(channel_);
    channel_ = nullptr;
    // A waiter of a look-up that ends without an answer wakes; an answer
    // already sent stays to be received (closing would drop it).
    if (!answered_) answer_->close();
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  std::shared_ptr<AnswerChannel> answer_;
  std::uint16_t port_ = 0;
  ares_channel channel_ = nullptr;
  std::map<ares_socket_t, std::unique_ptr<Watch>> watches_;
  std::uint64_t next_id_ = 0;
  bool finished_ = false;
  bool answered_ = false;
  bool closed_ = false;
};

}  // namespace

const std::error_category& ares_error_category() {
  static const AresCategory category;
  return category;
}

asio::awaitable<LookupResult> resolve(std::string host, std::uint16_t port, ResolverOptions options) {
  // A name with a NUL in it would be cut short and looked up as another.
  if (host.empty() || host.find('\0') != std::string::npos) co_return std::unexpected(ares_error(ARES_ENONAME));
  init_library_once();
  auto lookup = std::make_shared<Lookup>(co_await asio::this_coro::executor, port);
  // However the wait ends (answered, or cancelled by the caller's time
  // limit), the look-up's channel and sockets close.
  struct Stops {
    std::shared_ptr<Lookup> lookup;
    ~Stops() { lookup->stop(); }
  } stops{lookup};
  const std::shared_ptr<AnswerChannel> answer = lookup->answer();
  lookup->start(std::move(host), std::move(options));
  auto [ec, result] = co_await answer->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(ares_error(ARES_ECANCELLED));
  co_return std::move(result);
}

}  // namespace pane_guard
