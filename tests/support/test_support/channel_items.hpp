#pragma once

// `ChannelItems`: a channel-fed source of page link frames that a test or a
// benchmark publishes into, for the link's own work (queues, fan-out,
// subscriptions coming and going) without a machine. Frames published for a
// chat (machine and channel) reach every watch of that chat that is open
// when they are published, in order; `end` ends those watches.
//
// Each watch has a bounded channel of its own (`WATCH_ROOM` frames);
// `publish` waits for room in each, so a watch that is not read holds its
// publisher back instead of piling frames up. A watch leaves the table when
// it is dropped.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/channel.hpp"
#include "tessaline_ui_contract/ops/hub.hpp"

namespace test_support {

using HubFrame = tessaline_ui_contract::ops::hub::HubFrame;

class ChannelItems;

// One open watch of one chat: its frames in order, then the end.
class ItemWatch {
 public:
  ItemWatch(std::shared_ptr<runtime::Channel<HubFrame>> frames, std::shared_ptr<ChannelItems> owner, std::string key);
  ItemWatch(const ItemWatch&) = delete;
  ItemWatch& operator=(const ItemWatch&) = delete;
  ~ItemWatch();

  // The next frame, or none once the chat's feed ended.
  boost::asio::awaitable<std::optional<HubFrame>> next();

 private:
  std::shared_ptr<runtime::Channel<HubFrame>> frames_;
  std::shared_ptr<ChannelItems> owner_;
  std::string key_;
};

class ChannelItems : public std::enable_shared_from_this<ChannelItems> {
 public:
  static constexpr std::size_t WATCH_ROOM = 16;

  // Opens a watch of the chat; its channel runs on `executor`.
  std::unique_ptr<ItemWatch> watch(boost::asio::any_io_executor executor, std::string_view machine,
                                   std::string_view channel);
  // Hands the frame to every open watch of the chat, waiting for room in
  // each; answers how many took it.
  boost::asio::awaitable<std::size_t> publish(std::string machine, std::string channel, HubFrame frame);
  // Ends every open watch of the chat.
  void end(std::string_view machine, std::string_view channel);
  // Open watches of the chat.
  std::size_t watching(std::string_view machine, std::string_view channel) const;

 private:
  friend class ItemWatch;
  static std::string key_of(std::string_view machine, std::string_view channel);
  void leave(const std::string& key, const runtime::Channel<HubFrame>* frames);
  std::vector<std::shared_ptr<runtime::Channel<HubFrame>>> open_watches(const std::string& key) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::weak_ptr<runtime::Channel<HubFrame>>>> watches_;
};

}  // namespace test_support
