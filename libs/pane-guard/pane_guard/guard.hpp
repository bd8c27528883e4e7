#pragma once

// The browser pane's network guard: a SOCKS5 proxy (RFC 1928, CONNECT only)
// on 127.0.0.1 in front of the pane's website data store.
//
// The guard knows nothing of web views or agents. It asks a `Rule` whether an
// agent drives the pane, whether a requested name is refused, whether an
// address is private, how to look a name up, and whom to tell of a refusal.
// While an agent drives, connections to this computer and to private
// networks are refused; while nobody drives everything passes, but names that
// reached a private address are remembered so that the pane's checks can
// refuse them later, and relays to private addresses can be cut the moment an
// agent takes the pane.
//
// Only the pane may use it: a proxy on loopback that asks for no
// authentication relays for any local process. The guard takes RFC 1929
// username/password authentication only, with credentials drawn at random at
// each start (`make_credentials`) and handed to the pane's data store
// alone; every other client is refused.
//
// A name is looked up once, and the guard connects to exactly the addresses
// it judged: a resolver that changes its answer between the check and the
// connection (DNS rebinding) cannot slip a private address past it. UDP
// ASSOCIATE and BIND are refused, so the pane's web views must keep WebRTC
// off (the platform layer does).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "pane_guard/address.hpp"
#include "runtime/clock.hpp"

namespace pane_guard {

// The owner's policy. Every operation may be called from any thread,
// concurrently.
class Rule {
 public:
  virtual ~Rule() = default;
  // Whether an agent drives the pane right now.
  virtual bool driving() = 0;
  // Asked only for a requested name and only while an agent drives: a reason
  // refuses the name itself, before any look-up.
  virtual std::optional<std::string> name_refused(std::string_view name) = 0;
  // Whether the agent must not reach this address (the port plays no part
  // in the app's rule).
  virtual bool private_address(const SocketAddress& address) = 0;
  // Resolves a name; runs on the guard's blocking pool.
  virtual LookupResult lookup(std::string_view host, std::uint16_t port) = 0;
  // Told of every refusal the guard makes on the rule's behalf (reply 2).
  virtual void refused(std::string_view host, std::string_view reason) = 0;
};

// The username and password the pane's data store presents. Secret: never
// logged, never shown.
struct Credentials {
  std::string username;
  std::string password;
};

// Fresh credentials: 16 random bytes each from OpenSSL, written as 32
// lower-case hexadecimal digits. Fails only when OpenSSL has no randomness.
std::expected<Credentials, std::string> make_credentials();

// The guard's fixed numbers. Tests lower `permits` to exercise the limit.
struct Limits {
  std::size_t permits = 512;  // connections in their opening phase at once
  std::chrono::milliseconds handshake{10'000};
  std::chrono::milliseconds lookup{5'000};
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds attempt_spacing{250};
  std::size_t attempts = 8;
  std::chrono::seconds memory_span{3600};
  std::size_t memory_size = 256;
  std::chrono::milliseconds accept_pause{50};
  std::size_t relay_buffer = 8 * 1024;  // per direction
  std::size_t lookup_threads = 4;
  std::size_t lookup_queue = 512;
};

// The reply codes the guard sends (RFC 1928).
enum class Reply : std::uint8_t {
  succeeded = 0,
  general_failure = 1,
  not_allowed = 2,
  host_unreachable = 4,
  command_not_supported = 7,
  address_type_not_supported = 8,
};

// A cheap handle: copies share one guard.
class Guard {
 public:
  Guard(boost::asio::any_io_executor executor, std::shared_ptr<Rule> rule, Credentials credentials,
        std::shared_ptr<runtime::Clock> clock = nullptr, Limits limits = {});

  // Listens on 127.0.0.1 at a port the system chooses and starts taking
  // connections; answers the port. Called once: a second call fails.
  std::expected<std::uint16_t, std::error_code> listen();

  // Whether the name reached a private address within the memory span
  // (trailing dots and ASCII case do not matter).
  bool reached_private(std::string_view host) const;
  // Whether a relay to a private address was opened at or after `since`
  // (with no instant: ever).
  bool private_since(std::optional<runtime::Clock::Instant> since) const;
  // Ends every relay to a private address opened while no agent drove, and
  // returns once each has closed both of its connections.
  boost::asio::awaitable<void> close_private() const;
  // Relays to private addresses still listed (finished ones are pruned when
  // a relay is added).
  std::size_t private_relay_count() const;

  // Stops taking connections and stops the look-up pool (joining its
  // threads). Open relays end with the runtime, as does the listener of a
  // guard never stopped: the guard's sockets belong to the runtime's work,
  // so copies of the guard may be kept after the runtime has ended. For
  // tests and benchmarks: the application's guard runs until the process
  // ends.
  void stop() const;

  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace pane_guard
