#pragma once

// Who listens on a TCP port of this computer, and whether that is this
// user's machine daemon.
//
// The question goes through one interface, `ListenerLookup`, so that the
// discovery of daemons holds one check (`listeners_are_ours`) over one kind
// of record (`Listener`), whatever tells it who listens. On Linux
// `ProcListenerLookup` reads the kernel's socket tables under /proc; tests
// hand in canned records.

#include <cstdint>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/blocking_pool.hpp"

namespace tessaline_web::local {

namespace asio = boost::asio;

// One process that holds a listening socket on the port asked about.
struct Listener {
  // The process's name: the file name of its executable. Absent when it
  // could not be read (a process of another account).
  std::optional<std::string> command;
  // The process's real user id. Absent when it could not be read.
  std::optional<std::uint32_t> uid;

  bool operator==(const Listener&) const = default;
};

// The names a machine daemon runs under.
inline constexpr std::string_view DAEMON_COMMANDS[] = {"morvane-tessaline", "claude-tessaline", "current"};

// Whether the listeners on a port are this user's daemon: at least one
// record counts, and every record that counts is a daemon (its command one
// of `DAEMON_COMMANDS`) of `uid`. A record with neither command nor user id
// does not count; one with only one of them counts and is not ours.
bool listeners_are_ours(const std::vector<Listener>& listeners, std::uint32_t uid);

class ListenerLookup {
 public:
  virtual ~ListenerLookup() = default;
  // The processes listening on TCP `port` (any local address, IPv4 or
  // IPv6), one record a process; empty when nobody listens. A failure says
  // why the lookup could not tell (a plain sentence for a log line).
  virtual asio::awaitable<std::expected<std::vector<Listener>, std::string>> listeners(std::uint16_t port) = 0;
};

// The lookup of Linux: the listening sockets of the port from
// /proc/net/tcp and /proc/net/tcp6 (their inodes and owners), the processes
// that hold those inodes from /proc/<pid>/fd, each process's name from the
// link /proc/<pid>/exe (the kernel cuts `comm` to 15 bytes, too short for
// the daemon's names) and its real user id from /proc/<pid>/status.
//
// A listening socket whose process cannot be seen (another account's, or
// one that ended between two reads) still gives a record: the socket's
// owner with no command, so it counts and is not ours.
//
// The tables are read on a small pool of threads of its own
// (`runtime::BlockingPool`), never on a thread of the runtime: a busy
// computer may hold thousands of descriptors, and the look's time limit
// must be able to end the wait. The waiter may stop waiting at any time
// (the read then runs to its end and its answer is dropped); a full queue
// answers at once that the lookup is busy.
class ProcListenerLookup final : public ListenerLookup {
 public:
  // Threads and queue places of the pool.
  static constexpr std::size_t POOL_THREADS = 2;
  static constexpr std::size_t POOL_QUEUE = 32;

  // `root` is where /proc is mounted ("/proc"); tests may point it at a
  // folder of their own.
  explicit ProcListenerLookup(std::string root = "/proc");

  asio::awaitable<std::expected<std::vector<Listener>, std::string>> listeners(std::uint16_t port) override;

  // The same, without the coroutine, on the caller's thread.
  std::expected<std::vector<Listener>, std::string> read(std::uint16_t port) const;

 private:
  static std::expected<std::vector<Listener>, std::string> read_in(const std::string& root, std::uint16_t port);

  std::string root_;
  std::shared_ptr<runtime::BlockingPool> pool_;
};

// A listening socket read from one of the kernel's TCP tables.
struct ListeningSocket {
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;

  bool operator==(const ListeningSocket&) const = default;
};

// The sockets of a /proc/net/tcp or /proc/net/tcp6 text that listen on
// `port`. Lines that do not read are passed over.
std::vector<ListeningSocket> listening_sockets(std::string_view table, std::uint16_t port);

// The socket inode a file descriptor link names ("socket:[12345]"), or none.
std::optional<std::uint64_t> socket_inode(std::string_view link);

}  // namespace tessaline_web::local
