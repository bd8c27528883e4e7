#pragma once

// Idle keep-alive connections of the HTTP client, kept by route (scheme,
// host, port and proxy). Safe to use from any thread: a short lock guards
// the lists and is never held while waiting. A connection comes here only
// after its answer was read to the end; an idle connection is handed out
// newest first and dropped once idle longer than the limit.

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

  explicit ConnectionPool(Limits limits) : limits_(limits) {}
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The newest idle connection of `route` that has not passed the idle
  // limit, or null.
  std::shared_ptr<client_detail::Connection> take(const std::string& route, Instant now);
  // Keeps a connection whose answer was read to the end. When a limit is
  // reached the oldest idle connection is dropped.
  void put(const std::string& route, std::shared_ptr<client_detail::Connection> connection, Instant now);

  std::size_t idle_count() const;
  std::size_t idle_count(const std::string& route) const;

 private:
  struct Idle {
    std::shared_ptr<client_detail::Connection> connection;
    Instant since;
  };

  Limits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Idle>, std::less<>> routes_;  // oldest first
  std::size_t total_ = 0;
};

}  // namespace net
