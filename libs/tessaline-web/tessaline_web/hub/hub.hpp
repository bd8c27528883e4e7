#pragma once

// `Hub`: the session hub, which will share one upstream per chat among the
// page links that follow it, poll its approvals and hand session rows to
// the kept session objects.
//
// This is a stand-in: it holds the two periods and the share of the session
// objects it is made with and an upstream table that stays empty; it opens
// no upstream and starts no task. The hub proper fills it; the hosted core
// already holds it through this interface. Until then the page link's
// subscriptions read their frames from `items()`, a channel-fed item source
// that tests and the stand-in world publish into.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include "tessaline_web/hub/channel_items.hpp"

namespace tessaline_web::session_objects {
class SessionObjects;
}

namespace tessaline_web::hub {

// How often an idle upstream is checked, and how often a chat's approvals
// are polled.
inline constexpr std::chrono::seconds IDLE_PERIOD{15};
inline constexpr std::chrono::seconds APPROVALS_PERIOD{2};

class Hub {
 public:
  Hub(std::shared_ptr<session_objects::SessionObjects> objects, std::chrono::steady_clock::duration idle_period,
      std::chrono::steady_clock::duration approvals_period);
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  std::chrono::steady_clock::duration idle_period() const { return idle_period_; }
  std::chrono::steady_clock::duration approvals_period() const { return approvals_period_; }
  const std::shared_ptr<session_objects::SessionObjects>& objects() const { return objects_; }

  // Upstreams open now (always none in this stand-in).
  std::size_t upstreams() const { return 0; }
  // Stops the hub for good at the web host's shut-down.
  void shut_down() { shut_ = true; }
  bool shut() const { return shut_; }

  // The channel-fed item source the page link reads chats from.
  ChannelItems& items() { return *items_; }

 private:
  std::shared_ptr<session_objects::SessionObjects> objects_;
  std::chrono::steady_clock::duration idle_period_;
  std::chrono::steady_clock::duration approvals_period_;
  std::atomic<bool> shut_{false};
  std::shared_ptr<ChannelItems> items_ = std::make_shared<ChannelItems>();
};

}  // namespace tessaline_web::hub
