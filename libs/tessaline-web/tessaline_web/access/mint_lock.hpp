#pragma once

// The mint locks: one asynchronous lock per index key, shared by every mint
// of a pass for that viewer and machine, so that page loads that miss the
// pass cache together send one mint between them. A lock is held across a
// wait (the mint's request); the table itself is under a mutex held for one
// look-up or insert.
//
// - An entry lives 120 seconds from its creation, whether or not a mint
//   still holds its lock; a later caller then makes a new lock and may
//   mint beside the old one.
// - The table holds at most 10,000 entries; a full table gives no lock and
//   the caller mints without one.
// - A held lock stays good after its entry leaves the table.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "tessaline_web/cache/viewer_cache.hpp"

namespace tessaline_web::access {

namespace asio = boost::asio;

// A lock whose waiters are coroutines: `lock` waits without holding a
// thread and answers the guard that unlocks when dropped. Waiters go in
// the order they came.
class AsyncLock {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<AsyncLock> lock) : lock_(std::move(lock)) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        lock_ = std::move(other.lock_);
      }
      return *this;
    }
    ~Guard() { release(); }
    bool owns() const { return lock_ != nullptr; }

   private:
    void release();
    std::shared_ptr<AsyncLock> lock_;
  };

  explicit AsyncLock(asio::any_io_executor executor);
  ~AsyncLock();
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  static asio::awaitable<Guard> lock(std::shared_ptr<AsyncLock> self);

  // Calls waiting for the lock now (not the holder).
  std::size_t waiting() const;

 private:
  struct Inner;
  std::unique_ptr<Inner> inner_;
};

inline constexpr std::chrono::seconds MINT_LOCK_LIFE{120};

class MintLocks {
 public:
  explicit MintLocks(std::shared_ptr<runtime::Clock> clock = nullptr, std::size_t cap = cache::TABLE_CAP)
      : table_(std::move(clock), cap) {}

  // The index key's lock, made (with its 120 seconds) when there is none
  // and the table has room; none when the table is full.
  std::shared_ptr<AsyncLock> find(const cache::ViewerKey& index, asio::any_io_executor executor);
  // The index key's lock while it is filed; none otherwise.
  std::shared_ptr<AsyncLock> peek(const cache::ViewerKey& index);

  std::size_t size() const { return table_.size(); }

 private:
  cache::ViewerCache<std::shared_ptr<AsyncLock>> table_;
};

}  // namespace tessaline_web::access
