/*
 * Fans published frames out to the open watches of a chat. The table holds weak pointers and each
 * `ItemWatch` the strong one, so the table never keeps a dropped watch's channel alive. `publish`,
 * `end` and `watching` all work on a snapshot from `open_watches`.
 */
#include "test_support/channel_items.hpp"

#include <algorithm>

namespace test_support {

ItemWatch::ItemWatch(std::shared_ptr<runtime::Channel<HubFrame>> frames, std::shared_ptr<ChannelItems> owner,
                     std::string key)
    : frames_(std::move(frames)), owner_(std::move(owner)), key_(std::move(key)) {}

// Leaves the table before closing, so later snapshots no longer include this channel.
ItemWatch::~ItemWatch() {
  owner_->leave(key_, frames_.get());
  frames_->close();
}

boost::asio::awaitable<std::optional<HubFrame>> ItemWatch::next() { return frames_->receive(); }

// The NUL between the parts keeps pairs apart that would otherwise join to the same text, such as
// "ab" with "c" and "a" with "bc".
std::string ChannelItems::key_of(std::string_view machine, std::string_view channel) {
  std::string key(machine);
  key.push_back('\0');
  key.append(channel);
  return key;
}

std::unique_ptr<ItemWatch> ChannelItems::watch(boost::asio::any_io_executor executor, std::string_view machine,
                                               std::string_view channel) {
  auto frames = std::make_shared<runtime::Channel<HubFrame>>(std::move(executor), WATCH_ROOM);
  auto key = key_of(machine, channel);
  {
    std::lock_guard lock(mutex_);
    watches_[key].push_back(frames);
  }
  return std::make_unique<ItemWatch>(std::move(frames), shared_from_this(), std::move(key));
}

// Returns strong pointers so that callers can send or close after the mutex is released; `publish`
// suspends while sending and must not hold a lock across that.
std::vector<std::shared_ptr<runtime::Channel<HubFrame>>> ChannelItems::open_watches(const std::string& key) const {
  std::vector<std::shared_ptr<runtime::Channel<HubFrame>>> out;
  std::lock_guard lock(mutex_);
  const auto found = watches_.find(key);
  if (found == watches_.end()) return out;
  for (const auto& weak : found->second) {
    if (auto frames = weak.lock()) out.push_back(std::move(frames));
  }
  return out;
}

boost::asio::awaitable<std::size_t> ChannelItems::publish(std::string machine, std::string channel, HubFrame frame) {
  std::size_t took = 0;
  for (const auto& frames : open_watches(key_of(machine, channel))) {
    if (co_await frames->send(frame)) ++took;
  }
  co_return took;
}

void ChannelItems::end(std::string_view machine, std::string_view channel) {
  for (const auto& frames : open_watches(key_of(machine, channel))) frames->close();
}

std::size_t ChannelItems::watching(std::string_view machine, std::string_view channel) const {
  return open_watches(key_of(machine, channel)).size();
}

void ChannelItems::leave(const std::string& key, const runtime::Channel<HubFrame>* frames) {
  std::lock_guard lock(mutex_);
  const auto found = watches_.find(key);
  if (found == watches_.end()) return;
  auto& list = found->second;
  // Expired entries go along with the leaving one, and a chat's key is removed with its last
  // watch, so the table does not grow with past chats.
  std::erase_if(list, [frames](const auto& weak) {
    const auto held = weak.lock();
    return !held || held.get() == frames;
  });
  if (list.empty()) watches_.erase(found);
}

}  // namespace test_support
