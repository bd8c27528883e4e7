/*
 * Each connection runs as a coroutine on its own strand. `serve` accepts a client and takes a
 * permit; `handle` reads the request, has the rule judge the name and its addresses, connects, and
 * hands both sockets to a `Relay`, which `run_relay` keeps alive while it copies bytes both ways.
 * State shared between connections lives in `Inner`, under mutexes or in atomics. A private relay
 * is listed under the same lock as the last check of `driving`, so a `close_private` that follows
 * an agent taking the pane finds it. `listen` starts `serve` and works once; `stop` ends it.
 */
#include "pane_guard/guard.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/crypto.h>

#include "pane_guard/blocking_pool.hpp"
#include "log_text/log.hpp"
#include "web_text/ascii.hpp"
#include "web_text/random.hpp"
#include "web_text/utf8.hpp"
#include "platform_words/words.hpp"
#include "web_text/hex.hpp"

namespace pane_guard {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = runtime::Clock;
using Instant = Clock::Instant;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

// An operation awaited with this token hands back its error code in a tuple instead of throwing,
// so a client that hangs up is an ordinary branch in the coroutines below.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::uint8_t SOCKS_VERSION = 5;
constexpr std::uint8_t METHOD_USERNAME_PASSWORD = 0x02;
constexpr std::uint8_t NO_ACCEPTABLE_METHOD = 0xFF;
constexpr std::uint8_t AUTH_VERSION = 1;  // RFC 1929 sub-negotiation
constexpr std::uint8_t AUTH_SUCCESS = 0;
constexpr std::uint8_t AUTH_FAILURE = 1;
constexpr std::uint8_t CMD_CONNECT = 1;
constexpr std::uint8_t ATYP_IPV4 = 1;
constexpr std::uint8_t ATYP_NAME = 3;
constexpr std::uint8_t ATYP_IPV6 = 4;

// How long a refused client may take to read its reply and hang up before
// the connection is dropped (so that closing with its unread request bytes
// does not reset the connection under the reply).
constexpr std::chrono::seconds REPLY_LINGER{1};
constexpr std::size_t REPLY_LINGER_BYTES = 64 * 1024;

void warn(std::string_view message, std::string_view key, std::string_view value) {
  log_text::warn("pane_guard", message, {{key, value}});
}

// What a request names.
struct Destination {
  // The name keeps its case, dots and brackets for the rule and the look-up; only `host_text`
  // gives the normalised form.
  std::variant<std::string, SocketAddress> target;  // a name as received, or an address
  // For an address the same port is also stored inside `target`, because `endpoint_of` takes it
  // from there; `handshake` fills in both.
  std::uint16_t port = 0;
};

// A failed handshake: the reply code, and whether the 10-byte reply is sent
// (a client refused at authentication gets the RFC 1929 failure instead).
struct Failure {
  Reply code = Reply::general_failure;
  // False only leaves out the 10-byte reply: `handle` still half-closes and drains, so the bytes
  // already written can reach the client.
  bool reply = true;
};

std::unexpected<Failure> fail(Reply code) { return std::unexpected(Failure{code, true}); }

// A name for logs and the memory of reaches: trailing dots removed, ASCII
// letters lowered.
std::string normal_name(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return web_text::ascii_lowered(name);
}

std::string host_text(const Destination& d) {
  if (const auto* name = std::get_if<std::string>(&d.target)) return normal_name(*name);
  return std::get<SocketAddress>(d.target).ip_text();
}

tcp::endpoint endpoint_of(const SocketAddress& a) {
  if (const auto* v4 = std::get_if<Ipv4Bytes>(&a.ip)) return {asio::ip::address_v4(*v4), a.port};
  return {asio::ip::address_v6(std::get<Ipv6Bytes>(a.ip)), a.port};
}

// Only the address bytes and the port are carried over; the scope id of an IPv6 endpoint is
// dropped.
SocketAddress address_of(const tcp::endpoint& e) {
  const auto ip = e.address();
  if (ip.is_v4()) return SocketAddress{ip.to_v4().to_bytes(), e.port()};
  return SocketAddress{ip.to_v6().to_bytes(), e.port()};
}

// Compares a presented secret with the expected one without an early exit
// on the first differing byte.
bool same_secret(std::string_view given, std::string_view expected) {
  // CRYPTO_memcmp needs equal lengths, so a different length is refused first. An empty expected
  // secret matches nothing: blank credentials shut every client out instead of admitting one that
  // sends an empty password.
  if (given.size() != expected.size() || expected.empty()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// True only when all `n` bytes arrived; an end of stream part way counts as failure. Zero bytes
// succeed at once, which is the case of an empty username, password or name.
asio::awaitable<bool> read_exact(tcp::socket& s, void* data, std::size_t n) {
  if (n == 0) co_return true;
  auto [ec, got] = co_await asio::async_read(s, asio::buffer(data, n), use_tuple);
  co_return !ec && got == n;
}

asio::awaitable<bool> write_all(tcp::socket& s, const void* data, std::size_t n) {
  auto [ec, put] = co_await asio::async_write(s, asio::buffer(data, n), use_tuple);
  co_return !ec && put == n;
}

// Greeting, authentication and request, as one step under the handshake
// limit.
asio::awaitable<std::expected<Destination, Failure>> handshake(tcp::socket& s, const Credentials& credentials) {
  // Large enough for any one-byte count, which is at most 255. Each step reads over the last one,
  // so values needed later (`methods`, `auth_version`, `command`) are copied out before the next
  // read.
  std::array<std::uint8_t, 256> buf{};

  // Greeting: VER, NMETHODS, METHODS.
  if (!co_await read_exact(s, buf.data(), 2)) co_return fail(Reply::general_failure);
  if (buf[0] != SOCKS_VERSION || buf[1] == 0) co_return fail(Reply::general_failure);
  const std::size_t methods = buf[1];
  if (!co_await read_exact(s, buf.data(), methods)) co_return fail(Reply::general_failure);
  const bool offered =
      std::find(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(methods), METHOD_USERNAME_PASSWORD) !=
      buf.begin() + static_cast<std::ptrdiff_t>(methods);
  if (!offered) {
    // Only the pane knows the credentials; a client that cannot present any
    // is some other process on this computer.
    const std::array<std::uint8_t, 2> none{SOCKS_VERSION, NO_ACCEPTABLE_METHOD};
    co_await write_all(s, none.data(), none.size());
    log_text::warn("pane_guard", "the browser pane's proxy refused a client that offered no credentials");
    co_return fail(Reply::general_failure);
  }
  const std::array<std::uint8_t, 2> chosen{SOCKS_VERSION, METHOD_USERNAME_PASSWORD};
  if (!co_await write_all(s, chosen.data(), chosen.size())) co_return fail(Reply::general_failure);

  // RFC 1929: VER 1, ULEN, UNAME, PLEN, PASSWD.
  if (!co_await read_exact(s, buf.data(), 2)) co_return fail(Reply::general_failure);
  const std::uint8_t auth_version = buf[0];
  std::string username(buf[1], '\0');
  if (!co_await read_exact(s, username.data(), username.size())) co_return fail(Reply::general_failure);
  if (!co_await read_exact(s, buf.data(), 1)) co_return fail(Reply::general_failure);
  std::string password(buf[0], '\0');
  if (!co_await read_exact(s, password.data(), password.size())) co_return fail(Reply::general_failure);
  // Both comparisons are made before either result is used, and the whole message has been read by
  // now, so the refusal is the same whichever part was wrong.
  const bool user_ok = same_secret(username, credentials.username);
  const bool password_ok = same_secret(password, credentials.password);
  if (auth_version != AUTH_VERSION || !user_ok || !password_ok) {
    const std::array<std::uint8_t, 2> refused{AUTH_VERSION, AUTH_FAILURE};
    co_await write_all(s, refused.data(), refused.size());
    log_text::warn("pane_guard", "the browser pane's proxy refused a client with wrong credentials");
    co_return std::unexpected(Failure{Reply::general_failure, false});
  }
  const std::array<std::uint8_t, 2> accepted{AUTH_VERSION, AUTH_SUCCESS};
  if (!co_await write_all(s, accepted.data(), accepted.size())) co_return fail(Reply::general_failure);

  // Request: VER, CMD, RSV, ATYP, DST.ADDR, DST.PORT.
  if (!co_await read_exact(s, buf.data(), 4)) co_return fail(Reply::general_failure);
  if (buf[0] != SOCKS_VERSION) co_return fail(Reply::general_failure);
  const std::uint8_t command = buf[1];
  const std::uint8_t address_type = buf[3];
  Destination destination;
  if (address_type == ATYP_IPV4) {
    Ipv4Bytes v4{};
    if (!co_await read_exact(s, v4.data(), v4.size())) co_return fail(Reply::general_failure);
    // The port follows the address on the wire, so it is 0 here and filled in once it has been
    // read.
    destination.target = SocketAddress{v4, 0};
  } else if (address_type == ATYP_IPV6) {
    Ipv6Bytes v6{};
    if (!co_await read_exact(s, v6.data(), v6.size())) co_return fail(Reply::general_failure);
    destination.target = SocketAddress{v6, 0};
  } else if (address_type == ATYP_NAME) {
    if (!co_await read_exact(s, buf.data(), 1)) co_return fail(Reply::general_failure);
    std::string name(buf[0], '\0');
    if (!co_await read_exact(s, name.data(), name.size())) co_return fail(Reply::general_failure);
    if (!web_text::valid_utf8(name)) co_return fail(Reply::address_type_not_supported);
    // An address sent in the name form, such as `[::1]`, is tried without its brackets, so that it
    // is judged as an address and needs no look-up. Only this view is trimmed; `name` itself stays
    // whole.
    std::string_view bare = name;
    while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
    while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
    if (auto address = parse_ip(bare, 0)) {
      destination.target = *address;
    } else if (name.empty()) {
      co_return fail(Reply::address_type_not_supported);
    } else {
      destination.target = std::move(name);  // exactly as received
    }
  } else {
    // The length of an unknown address type is unknown too, so the rest of the request stays
    // unread here and is left to `drain`.
    co_return fail(Reply::address_type_not_supported);
  }
  std::array<std::uint8_t, 2> port{};
  if (!co_await read_exact(s, port.data(), port.size())) co_return fail(Reply::general_failure);
  // The port comes high byte first: bytes 1 and 187 give 1 * 256 + 187 = 443.
  destination.port = static_cast<std::uint16_t>(port[0] << 8 | port[1]);
  if (auto* address = std::get_if<SocketAddress>(&destination.target)) address->port = destination.port;
  // BIND and UDP ASSOCIATE are refused: the pane's pages get TCP through
  // CONNECT only.
  if (command != CMD_CONNECT) co_return fail(Reply::command_not_supported);
  co_return destination;
}

// Reads and drops what the client still sends, until it hangs up.
asio::awaitable<void> drain(tcp::socket& s) {
  std::array<char, 4096> sink{};
  std::size_t total = 0;
  // The callers bound the time; this bounds the amount, so a client that sends without pause is
  // cut off after about 64 KiB even within the linger.
  while (total < REPLY_LINGER_BYTES) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(sink), use_tuple);
    if (ec) co_return;
    total += n;
  }
}

// Writes the 10-byte reply, half-closes, and drops the connection once the
// client has hung up (or after a short linger).
asio::awaitable<void> reply(tcp::socket& s, Clock& clock, Reply code) {
  // After the code come a zero byte, address type 1 (IPv4), and six zeros for the bound address
  // and port. A refusal by the rule is thus 5, 2, 0, 1 and six zeros.
  const std::array<std::uint8_t, 10> bytes{SOCKS_VERSION, static_cast<std::uint8_t>(code), 0, 1, 0, 0, 0, 0, 0, 0};
  co_await write_all(s, bytes.data(), bytes.size());
  error_code ignored;
  // Closing only the sending side lets the client see the end of the stream right after the reply,
  // while its own bytes can still be read by `drain`.
  s.shutdown(tcp::socket::shutdown_send, ignored);
  // Whichever finishes first cancels the other, so the socket is closed no later than the linger
  // allows.
  co_await (drain(s) || clock.sleep_for(REPLY_LINGER));
  s.close(ignored);
}

// One relayed connection. Everything on it runs on the connection's strand.
struct Relay {
  tcp::socket client;
  tcp::socket upstream;
  asio::steady_timer finished;  // never expires; cancelled when the relay ends
  // `done` and `ended` are set together but read from different places: `done` on the strand by
  // `close_private`, `ended` from any thread by code that holds only `relays_mutex`, hence the
  // atomic.
  bool done = false;            // on the strand
  std::atomic<bool> ended{false};

  Relay(tcp::socket c, tcp::socket u)
      : client(std::move(c)),
        upstream(std::move(u)),
        finished(client.get_executor(), asio::steady_timer::time_point::max()) {}

  // Call it on the strand. Closing aborts the pending reads and writes of both `copy` loops, which
  // is how the relay is brought to its end. Calling it again does no harm, as the errors are
  // ignored.
  void close() {
    error_code ignored;
    client.close(ignored);
    upstream.close(ignored);
  }
};

// Carries one direction. An end of stream is passed on as a half-close, so the other direction may
// go on, for example a response still arriving after the request side has finished. Any other
// error closes both sockets and so ends the other direction too.
asio::awaitable<void> copy(Relay& relay, tcp::socket& from, tcp::socket& to, std::size_t size) {
  std::vector<char> buffer(size);
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), use_tuple);
    if (ec == asio::error::eof) {
      error_code ignored;
      to.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    if (ec) {
      relay.close();
      co_return;
    }
    // The next read waits until this write is complete, so a slow receiver holds back the sender
    // and one direction never holds more than one buffer of data.
    auto [wec, put] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), use_tuple);
    if (wec) {
      relay.close();
      co_return;
    }
  }
}

// The shared pointer in this coroutine is what keeps the relay alive, since `private_relays` holds
// only weak ones. The success reply is sent from here, so that a failure to write it ends the
// relay in the same way as any other.
asio::awaitable<void> run_relay(std::shared_ptr<Relay> relay, std::size_t buffer) {
  static constexpr std::array<std::uint8_t, 10> SUCCEEDED{SOCKS_VERSION, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  auto [ec, n] = co_await asio::async_write(relay->client, asio::buffer(SUCCEEDED), use_tuple);
  if (!ec) {
    co_await (copy(*relay, relay->client, relay->upstream, buffer) &&
              copy(*relay, relay->upstream, relay->client, buffer));
  }
  // The order matters to `close_private`: the sockets are closed and `done` is set before the
  // timer is cancelled, so a waiter that is already there wakes to closed connections, and one
  // that comes later sees `done` and does not wait for a cancellation that has passed.
  relay->close();
  relay->done = true;
  relay->ended = true;
  relay->finished.cancel();
}

// The connection attempts of one request, spaced in time; the first to
// connect wins.
struct Attempts {
  std::vector<tcp::socket> sockets;
  std::unique_ptr<asio::cancellation_signal[]> signals;
  // The capacity equals the number of attempts and each sends at most one result, so `try_send`
  // always has room, even after `connect_first` has stopped receiving.
  asio::experimental::channel<void(error_code, std::size_t)> results;
  // A plain bool is enough, because the attempts and `connect_first` run on the same strand.
  bool over = false;

  Attempts(const asio::any_io_executor& executor, std::size_t n)
      : signals(std::make_unique<asio::cancellation_signal[]>(n)), results(executor, n) {
    sockets.reserve(n);
    for (std::size_t i = 0; i < n; ++i) sockets.emplace_back(executor);
  }
};

// Waits for its turn, connects, and reports its own index with the outcome. It shares ownership of
// the set, so its socket and signal still exist if it finishes after `connect_first` has returned.
asio::awaitable<void> attempt(std::shared_ptr<Attempts> set, std::size_t i, tcp::endpoint target, Instant start_at,
                              std::shared_ptr<Clock> clock) {
  error_code result = asio::error::operation_aborted;
  // The first attempt starts at once, without a trip through the timers.
  const bool due = start_at <= clock->now() || co_await clock->sleep_until(start_at);
  // An attempt that wakes after the race was decided must not go on: `async_connect` opens a
  // closed socket again, which would start a connection nobody wants.
  if (due && !set->over) {
    auto [ec] = co_await set->sockets[i].async_connect(target, use_tuple);
    result = ec;
  }
  // An attempt that never connected reports too, as aborted, because `connect_first` counts
  // results to know when none are left.
  set->results.try_send(result, i);
}

}  // namespace

struct Guard::Inner {
  asio::any_io_executor executor;
  std::shared_ptr<Rule> rule;
  Credentials credentials;
  std::shared_ptr<Clock> clock;
  Limits limits;
  BlockingPool pool;
  // Counts the clients between `serve` taking a permit and the end of `handle`; a relay that is
  // running is not included.
  std::atomic<std::size_t> opening{0};
  std::atomic<bool> stopped{false};
  // The I/O objects belong to the coroutines that use them (the acceptor to
  // `serve`, each relay to its `run_relay`), so they end with the runtime:
  // a socket, timer or strand that outlived its io_context would write into
  // the context's freed memory when destroyed, and copies of the guard may
  // be held past the runtime's end. The guard only watches them.
  std::mutex listener_mutex;
  std::weak_ptr<tcp::acceptor> listener;
  bool listened = false;  // under listener_mutex

  std::mutex relays_mutex;
  // Weak, so that the list never keeps a finished relay's sockets open. Ended entries stay until
  // the next private relay is added or `close_private` takes the list.
  std::vector<std::weak_ptr<Relay>> private_relays;
  mutable std::mutex last_private_mutex;
  std::optional<Instant> last_private;
  mutable std::mutex reached_mutex;
  std::vector<std::pair<std::string, Instant>> reached;
  mutable std::mutex all_reached_mutex;
  // While this instant lies ahead, `reached_private` answers yes for every name; it is set when
  // `reached` is full.
  std::optional<Instant> all_reached_until;

  Inner(asio::any_io_executor ex, std::shared_ptr<Rule> r, Credentials c, std::shared_ptr<Clock> k, Limits l)
      : executor(std::move(ex)),
        rule(std::move(r)),
        credentials(std::move(c)),
        clock(k ? std::move(k) : std::make_shared<runtime::SystemClock>()),
        limits(l),
        pool(l.lookup_threads, l.lookup_queue) {}

  // Raises the count only if it is still below the limit at the moment of the exchange. A failed
  // exchange reloads `n`, so the limit is tested again before the next try.
  bool take_permit() {
    std::size_t n = opening.load();
    do {
      if (n >= limits.permits) return false;
    } while (!opening.compare_exchange_weak(n, n + 1));
    return true;
  }

  // Removes the old entry of the same name along with the expired ones, then adds the name with
  // the new instant, so a name is listed once and its span starts afresh. With the default span,
  // an entry made at second 0 is still kept at 3599 and goes at 3600.
  void remember_reach(const std::string& name, Instant now) {
    std::lock_guard lock(reached_mutex);
    std::erase_if(reached, [&](const auto& entry) {
      return entry.first == name || (now >= entry.second && now - entry.second >= limits.memory_span);
    });
    // With the default size, a new name that finds 256 live entries is not stored; the catch-all
    // covers it for one span. A name already listed was erased above, which leaves 255, so it can
    // be renewed without setting the catch-all.
    if (reached.size() >= limits.memory_size) {
      // Past this size the guard stops listing and counts every name.
      std::lock_guard all(all_reached_mutex);
      all_reached_until = now + limits.memory_span;
      return;
    }
    reached.emplace_back(name, now);
  }

  asio::awaitable<std::optional<tcp::socket>> connect_first(const Addresses& list);
  static asio::awaitable<void> serve(std::shared_ptr<Inner> self, std::shared_ptr<tcp::acceptor> acceptor);
  static asio::awaitable<void> handle(std::shared_ptr<Inner> self, tcp::socket client);
};

// Must run on the client's strand: the upstream sockets are created on the same executor, so the
// later relay has both of its sockets on one strand.
asio::awaitable<std::optional<tcp::socket>> Guard::Inner::connect_first(const Addresses& list) {
  auto executor = co_await asio::this_coro::executor;
  const Instant start = clock->now();
  const Instant deadline = start + limits.connect;
  // Addresses beyond the limit are never tried, although `handle` has judged the whole list.
  const std::size_t n = std::min(list.size(), limits.attempts);
  auto set = std::make_shared<Attempts>(executor, n);
  // Starts follow a fixed timetable: with the default spacing the attempts begin at 0, 250, 500 ms
  // and so on, the eighth at 1750 ms. A failure does not bring the next one forward.
  for (std::size_t i = 0; i < n; ++i) {
    asio::co_spawn(executor,
                   attempt(set, i, endpoint_of(list[i]), start + i * limits.attempt_spacing, clock),
                   asio::bind_cancellation_slot(set->signals[i].slot(), asio::detached));
  }
  std::optional<std::size_t> winner;
  // Takes one result per attempt and stops at the first success. If all fail it ends without a
  // winner before the deadline; index 1 means the deadline came first.
  for (std::size_t left = n; left > 0 && !winner; --left) {
    auto next = co_await (set->results.async_receive(use_tuple) || clock->sleep_until(deadline));
    if (next.index() == 1) break;
    auto [ec, index] = std::get<0>(next);
    if (!ec) winner = index;
  }
  // Set before the losers are cancelled, so that one still waiting for its turn finds the race
  // closed. A socket that connected just after the winner is closed here as well.
  set->over = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (winner && i == *winner) continue;
    set->signals[i].emit(asio::cancellation_type::terminal);
    error_code ignored;
    set->sockets[i].close(ignored);
  }
  if (!winner) co_return std::nullopt;
  co_return std::move(set->sockets[*winner]);
}

asio::awaitable<void> Guard::Inner::serve(std::shared_ptr<Inner> self, std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    // Each connection gets a strand of its own, so its handlers never overlap while different
    // connections may run in parallel.
    tcp::socket socket(asio::make_strand(self->executor));
    auto [ec] = co_await acceptor->async_accept(socket, use_tuple);
    // Tested before the error, because `stop` closes the acceptor and the aborted accept should
    // end the loop without a warning.
    if (self->stopped) co_return;
    if (ec) {
      warn("the browser pane's proxy could not take a connection", "error", ec.message());
      // An error such as having no file descriptors left would return at once on every try; the
      // pause keeps the loop from spinning.
      co_await self->clock->sleep_for(self->limits.accept_pause);
      continue;
    }
    if (!self->take_permit()) {
      // A flood never queues work: the connection is closed, nothing written.
      error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Taken first, because the order in which the arguments below are evaluated is unspecified and
    // `socket` is moved in one of them.
    auto executor = socket.get_executor();
    asio::co_spawn(executor, handle(self, std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> Guard::Inner::handle(std::shared_ptr<Inner> self, tcp::socket client) {
  // Gives back the permit that `serve` took, on every way out of this coroutine. Once the relay
  // has been handed over the permit is free, so long-lived relays do not use up the limit.
  struct Permit {
    Inner& inner;
    ~Permit() { inner.opening.fetch_sub(1); }
  } permit{*self};
  Clock& clock = *self->clock;
  Rule& rule = *self->rule;
  error_code ignored;

  // The limit covers greeting, authentication and request together, so a client that sends a byte
  // now and then gains no time. Index 1 means that the clock won.
  auto shaken =
      co_await (handshake(client, self->credentials) || clock.sleep_until(clock.now() + self->limits.handshake));
  if (shaken.index() == 1) {
    client.close(ignored);  // out of time: nothing more is written
    co_return;
  }
  auto request = std::get<0>(std::move(shaken));
  if (!request) {
    if (request.error().reply) {
      co_await reply(client, clock, request.error().code);
    } else {
      client.shutdown(tcp::socket::shutdown_send, ignored);
      co_await (drain(client) || clock.sleep_for(REPLY_LINGER));
      client.close(ignored);
    }
    co_return;
  }
  const Destination& destination = *request;

  // This one answer serves both the name check and the address check; it is asked again before the
  // relay starts, as the look-up and the connecting may take seconds.
  const bool driving = rule.driving();
  const std::string host = host_text(destination);
  const auto* name = std::get_if<std::string>(&destination.target);

  Addresses list;
  if (name != nullptr) {
    if (driving) {
      if (auto reason = rule.name_refused(*name)) {
        rule.refused(host, *reason);
        co_await reply(client, clock, Reply::not_allowed);
        co_return;
      }
    }
    // Built before the wait: g++ 12 destroys temporaries with destructors
    // inside a co_await expression twice.
    std::function<LookupResult()> job = [rule = self->rule, n = *name, port = destination.port] {
      return rule->lookup(n, port);
    };
    const Instant deadline = clock.now() + self->limits.lookup;
    auto answer = co_await look_up_within(self->pool, clock, deadline, std::move(job));
    // A full queue, a missed deadline, a resolver error and an empty list all give the client the
    // same reply, host unreachable.
    if (!answer || answer->empty()) {
      co_await reply(client, clock, Reply::host_unreachable);
      co_return;
    }
    list = std::move(*answer);
  } else {
    list.push_back(std::get<SocketAddress>(destination.target));
  }

  if (driving) {
    // One private address refuses the whole request, even when others in the list are public: the
    // race in `connect_first` might otherwise pick the private one.
    for (const auto& address : list) {
      if (rule.private_address(address)) {
        rule.refused(host, "it points at " + address.ip_text());
        co_await reply(client, clock, Reply::not_allowed);
        co_return;
      }
    }
  }

  // The addresses judged above are the ones connected to: no second look-up.
  auto upstream = co_await self->connect_first(list);
  if (!upstream) {
    co_await reply(client, clock, Reply::host_unreachable);
    co_return;
  }

  // Held from the second check of `driving` until the relay is listed. If an agent takes the pane
  // before the check, the connection is refused here; if after it, `close_private` waits for the
  // lock and then finds the relay. `driving` and `private_address` are called with the lock held,
  // so they must not call back into a method that takes it. It is released before any wait, since
  // the coroutine may resume on another thread.
  std::unique_lock relays(self->relays_mutex);
  error_code peer_error;
  const auto peer = upstream->remote_endpoint(peer_error);
  // When the peer's address cannot be read, it counts as private, the stricter of the two answers.
  const bool private_peer = peer_error || rule.private_address(address_of(peer));
  if (private_peer && rule.driving()) {
    // An agent took the pane while this connection was opening.
    relays.unlock();
    rule.refused(host, "it points at " TESSALINE_WORD_THIS_COMPUTER " or a private network");
    upstream->close(ignored);
    co_await reply(client, clock, Reply::not_allowed);
    co_return;
  }
  if (private_peer) {
    const Instant now = clock.now();
    {
      std::lock_guard last(self->last_private_mutex);
      self->last_private = now;
    }
    // Only names are remembered; a request for a literal address updates `last_private` alone.
    if (name != nullptr) self->remember_reach(host, now);
  }
  // Small writes (a page's requests, a socket's pings) go out at once.
  client.set_option(tcp::no_delay(true), ignored);
  upstream->set_option(tcp::no_delay(true), ignored);
  auto relay = std::make_shared<Relay>(std::move(client), std::move(*upstream));
  if (private_peer) {
    // Ended relays are pruned when a new one is added, which keeps the list near the number of
    // relays still open.
    std::erase_if(self->private_relays, [](const auto& listed) {
      auto r = listed.lock();
      return !r || r->ended.load();
    });
    self->private_relays.push_back(relay);
  }
  asio::co_spawn(relay->client.get_executor(), run_relay(relay, self->limits.relay_buffer), asio::detached);
  relays.unlock();
}

Guard::Guard(asio::any_io_executor executor, std::shared_ptr<Rule> rule, Credentials credentials,
             std::shared_ptr<Clock> clock, Limits limits)
    : inner_(std::make_shared<Inner>(std::move(executor), std::move(rule), std::move(credentials), std::move(clock),
                                     limits)) {}

std::expected<std::uint16_t, std::error_code> Guard::listen() {
  auto& inner = *inner_;
  std::lock_guard lock(inner.listener_mutex);
  if (inner.listened) return std::unexpected(std::make_error_code(std::errc::already_connected));
  // Set before anything can fail, so a `listen` that failed cannot be tried again on the same
  // guard.
  inner.listened = true;
  auto listening = std::make_shared<tcp::acceptor>(asio::make_strand(inner.executor));
  auto& acceptor = *listening;
  const tcp::endpoint where(asio::ip::address_v4::loopback(), 0);
  error_code ec;
  acceptor.open(where.protocol(), ec);
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  // Port 0 above asks the system to choose, so the real port is known only after binding and is
  // read back here.
  if (!ec) bound = acceptor.local_endpoint(ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return std::unexpected(std::error_code(ec));
  }
  inner.listener = listening;
  auto executor = acceptor.get_executor();
  asio::co_spawn(executor, Inner::serve(inner_, std::move(listening)), asio::detached);
  return bound.port();
}

bool Guard::reached_private(std::string_view host) const {
  const Instant now = inner_->clock->now();
  {
    // The catch-all is looked at first, since a name that found the list full is not in it. The
    // two locks are taken one after the other here, never nested.
    std::lock_guard lock(inner_->all_reached_mutex);
    if (inner_->all_reached_until && now < *inner_->all_reached_until) return true;
  }
  const std::string name = normal_name(host);
  std::lock_guard lock(inner_->reached_mutex);
  return std::any_of(inner_->reached.begin(), inner_->reached.end(), [&](const auto& entry) {
    // An instant in the future counts as recent.
    return entry.first == name && (entry.second > now || now - entry.second < inner_->limits.memory_span);
  });
}

bool Guard::private_since(std::optional<Instant> since) const {
  std::lock_guard lock(inner_->last_private_mutex);
  if (!inner_->last_private) return false;
  // The instant itself counts: a relay opened exactly at `since` answers yes.
  return !since || *inner_->last_private >= *since;
}

asio::awaitable<void> Guard::close_private() const {
  std::vector<std::weak_ptr<Relay>> list;
  {
    std::lock_guard lock(inner_->relays_mutex);
    // Taking the whole list frees the lock before the waits below, so other connections are not
    // held up. The relays taken no longer count in `private_relay_count`, even while they are
    // still closing.
    list.swap(inner_->private_relays);
  }
  for (auto& listed : list) {
    auto relay = listed.lock();
    if (!relay) continue;  // it has ended and is gone
    // On the relay's strand: close both connections, then wait for the relay
    // to end. The awaitable is built before the wait: g++ 12 destroys
    // temporaries with destructors inside a co_await expression twice.
    auto ended = asio::co_spawn(
        relay->client.get_executor(),
        [relay]() -> asio::awaitable<void> {
          // The check, the closing and the start of the wait run on the strand without a break, so
          // the relay cannot end unnoticed between them.
          if (relay->done) co_return;
          relay->close();
          co_await relay->finished.async_wait(use_tuple);
        },
        asio::use_awaitable);
    co_await std::move(ended);
  }
}

std::size_t Guard::private_relay_count() const {
  std::lock_guard lock(inner_->relays_mutex);
  return static_cast<std::size_t>(
      std::count_if(inner_->private_relays.begin(), inner_->private_relays.end(), [](const auto& listed) {
        auto r = listed.lock();
        return r && !r->ended.load();
      }));
}

void Guard::stop() const {
  auto inner = inner_;
  // Must come before the acceptor is closed: `serve` reads it when its accept is aborted and would
  // otherwise log the error and carry on.
  inner->stopped = true;
  std::shared_ptr<tcp::acceptor> acceptor;
  {
    std::lock_guard lock(inner->listener_mutex);
    // Empty if `listen` was never called or failed, or if `serve` has already ended; then only the
    // pool is left to stop.
    acceptor = inner->listener.lock();
  }
  if (acceptor) {
    // Closed on its strand; a runtime that has ended holds no acceptor.
    auto executor = acceptor->get_executor();
    asio::post(executor, [acceptor = std::move(acceptor)] {
      error_code ignored;
      acceptor->close(ignored);
    });
  }
  inner->pool.stop();
}

std::expected<Credentials, std::string> make_credentials() {
  auto draw = [](std::string& out) {
    std::array<unsigned char, 16> bytes{};
    if (!web_text::random_bytes(bytes)) return false;
    out = web_text::lower_hex(bytes.data(), bytes.size());
    // The raw bytes are wiped from the stack; the hexadecimal copy in the credentials is the only
    // one this function passes on.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return true;
  };
  Credentials credentials;
  if (!draw(credentials.username) || !draw(credentials.password)) {
    return std::unexpected(std::string("no random bytes for the proxy's credentials"));
  }
  return credentials;
}

}  // namespace pane_guard
