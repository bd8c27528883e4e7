#pragma once

// Idle keep-alive connections of the HTTP client, kept by route (scheme,
// host, port and proxy). A connection comes here only after its answer was
// read to the end; an idle connection is handed out newest first and dropped
// once idle longer than the limit.
//
// A shared pool is safe to use from any thread: a short lock guards the
// lists and is never held while waiting. A pool of one event loop (made with
// `shared` false) is used by that loop's thread alone and takes no lock; its
// counts may still be read from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace net {

namespace client_detail {
struct Connection;
}

class ConnectionPool {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  struct Limits {
    std::size_t per_route = 32;  // idle connections kept for one route
    std::size_t total = 256;     // idle connections kept in all
    Duration idle = std::chrono::seconds(30);
  };

  explicit ConnectionPool(Limits limits, bool shared = true) : limits_(limits), shared_(shared) {}
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The newest idle connection of `route` that has not passed the idle
  // limit, or null.
  std::shared_ptr<client_detail::Connection> take(const std::string& route, Instant now);
  // Keeps a connection whose answer was read to the end. When a limit is
  // reached the oldest idle connection is dropped.
  void put(const std::string& route, std::shared_ptr<client_detail::Connection> connection, Instant now);

  // Idle connections in all (any thread), and of one route (a shared pool,
  // or the pool's own thread).
  std::size_t idle_count() const { return total_.load(std::memory_order_relaxed); }
  std::size_t idle_count(const std::string& route) const;

 private:
  struct Idle {
    std::shared_ptr<client_detail::Connection> connection;
    Instant since;
  };

  // The lock of a shared pool; a loop's pool takes none.
  std::unique_lock<std::mutex> lock() const {
    return shared_ ? std::unique_lock<std::mutex>(mutex_) : std::unique_lock<std::mutex>();
  }
  // Changed under the lock, or by the loop's one thread: a load and a store.
  void count(std::ptrdiff_t change) {
    total_.store(total_.load(std::memory_order_relaxed) + static_cast<std::size_t>(change), std::memory_order_relaxed);
  }

  Limits limits_;
  bool shared_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Idle>, std::less<>> routes_;  // oldest first
  std::atomic<std::size_t> total_{0};
};

}  // namespace net
