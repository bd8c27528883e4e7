#include "net/pool.hpp"

#include <algorithm>

namespace net {

ConnectionPool::~ConnectionPool() = default;

// Connections leave the lists under the lock and are released after it (the
// vectors below): closing a socket is a system call nobody should wait on.

std::shared_ptr<client_detail::Connection> ConnectionPool::take(const std::string& route, Instant now) {
  std::vector<std::shared_ptr<client_detail::Connection>> expired;
  std::shared_ptr<client_detail::Connection> found;
  {
    const auto held = lock();
    auto it = routes_.find(route);
    if (it == routes_.end()) return nullptr;
    auto& list = it->second;
    // Everything idle too long goes; the list is oldest first.
    auto stale_end =
        std::find_if(list.begin(), list.end(), [&](const Idle& i) { return now - i.since < limits_.idle; });
    for (auto s = list.begin(); s != stale_end; ++s) expired.push_back(std::move(s->connection));
    count(-(stale_end - list.begin()));
    list.erase(list.begin(), stale_end);
    if (!list.empty()) {
      found = std::move(list.back().connection);
      list.pop_back();
      count(-1);
    }
    // An emptied route keeps its entry: the connection taken comes back to
    // it when its answer is read, and a route in use is not made again for
    // every call (see `put` for the entries left over).
  }
  return found;
}

void ConnectionPool::put(const std::string& route, std::shared_ptr<client_detail::Connection> connection, Instant now) {
  std::vector<std::shared_ptr<client_detail::Connection>> dropped;
  {
    const auto held = lock();
    auto it = routes_.find(route);
    if (it == routes_.end()) {
      // Routes no longer used leave their empty entries once there are
      // more entries than connections could fill.
      if (routes_.size() >= limits_.total) {
        std::erase_if(routes_, [](const auto& entry) { return entry.second.empty(); });
      }
      it = routes_.emplace(route, std::vector<Idle>{}).first;
    }
    auto& list = it->second;
    list.push_back(Idle{std::move(connection), now});
    count(1);
    if (list.size() > limits_.per_route) {
      dropped.push_back(std::move(list.front().connection));
      list.erase(list.begin());
      count(-1);
    }
    // Over the total: drop the oldest idle connection of any route.
    while (idle_count() > limits_.total) {
      auto oldest = routes_.end();
      for (auto it = routes_.begin(); it != routes_.end(); ++it) {
        if (it->second.empty()) continue;
        if (oldest == routes_.end() || it->second.front().since < oldest->second.front().since) oldest = it;
      }
      if (oldest == routes_.end()) break;
      dropped.push_back(std::move(oldest->second.front().connection));
      oldest->second.erase(oldest->second.begin());
      count(-1);
      if (oldest->second.empty()) routes_.erase(oldest);
    }
  }
}

std::size_t ConnectionPool::idle_count(const std::string& route) const {
  const auto held = lock();
  auto it = routes_.find(route);
  return it == routes_.end() ? 0 : it->second.size();
}

}  // namespace net
