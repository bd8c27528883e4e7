#include "tessaline_web/access/mint_lock.hpp"

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace tessaline_web::access {

// The lock is a channel with room for one item: taking the lock sends the
// item (waiting while the room is taken), releasing it takes the item back.
struct AsyncLock::Inner {
  explicit Inner(asio::any_io_executor executor) : slot(std::move(executor), 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> slot;
  std::atomic<std::size_t> waiting{0};
};

AsyncLock::AsyncLock(asio::any_io_executor executor) : inner_(std::make_unique<Inner>(std::move(executor))) {}
AsyncLock::~AsyncLock() = default;

asio::awaitable<AsyncLock::Guard> AsyncLock::lock(std::shared_ptr<AsyncLock> self) {
  ++self->inner_->waiting;
  auto [ec] = co_await self->inner_->slot.async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable));
  --self->inner_->waiting;
  if (ec) co_return Guard{};
  co_return Guard{std::move(self)};
}

std::size_t AsyncLock::waiting() const { return inner_->waiting.load(); }

void AsyncLock::Guard::release() {
  if (!lock_) return;
  lock_->inner_->slot.try_receive([](boost::system::error_code) {});
  lock_.reset();
}

std::shared_ptr<AsyncLock> MintLocks::peek(const cache::ViewerKey& index) {
  auto held = table_.get(index, table_.now());
  return held ? *held : nullptr;
}

std::shared_ptr<AsyncLock> MintLocks::find(const cache::ViewerKey& index, asio::any_io_executor executor) {
  const cache::Instant now = table_.now();
  if (auto held = table_.get(index, now)) return *held;
  auto made = std::make_shared<AsyncLock>(std::move(executor));
  if (table_.insert_new(index, made, now + MINT_LOCK_LIFE)) return made;
  // Another caller filed one meanwhile, or the table is full.
  if (auto held = table_.get(index, now)) return *held;
  return nullptr;
}

}  // namespace tessaline_web::access
