#pragma once

// `Hub`: the session hub. Every open view of an agent session (a tab's page
// link, the session event stream, the phone's events) shares one live
// upstream per session and viewer: the first view of a key opens it, later
// views join it, and its upstream task reads the machine's page events
// once, keeps the body and fans the streaming pieces out to all views
// (upstream.cpp). A view's hold is a `Subscription` (subscription.hpp).
//
// Limits, counted in upstreams (views of one session never count): 1,024
// in all, 64 per organisation, 128 per machine, 32 per person on one
// machine. Idle upstreams (no view) are closed first to make room: every
// idle upstream of the same viewer on the same machine at once, then, while
// over a limit, idle ones of the same person and machine, of the same
// organisation, of the same machine, and any; when that is not enough the
// new view is refused.
//
// One hub lives in the hosted core for the life of the web host; the web
// host's stop calls `shutdown`, which ends every upstream and waits for
// their tasks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_web/hub/records.hpp"
#include "tessaline_web/hub/subscription.hpp"

namespace tessaline_ui_contract::http {
class HttpPort;
}

namespace tessaline_web::hub {

// The four limits.
inline constexpr std::size_t MAX_UPSTREAMS = 1024;
inline constexpr std::size_t MAX_PER_ORG = 64;
inline constexpr std::size_t MAX_PER_MACHINE = 128;
inline constexpr std::size_t MAX_PER_PERSON = 32;

// The refusal of a view when the limits are reached (code `refused`).
PortError limits_reached();

// Ends every idle upstream of the same viewer on the new key's machine,
// then, while the table is over a limit for the new key, idle upstreams in
// four passes; answers whether the new key fits. Called under the table
// mutex. Each evicted upstream leaves the table, is told to stop and ends
// as closed.
bool make_room(std::vector<std::shared_ptr<Upstream>>& table, const HubKey& key);

class Hub {
 public:
  Hub(std::shared_ptr<session_objects::SessionObjects> objects, std::shared_ptr<runtime::Clock> clock,
      asio::any_io_executor executor, runtime::Clock::Duration linger = LINGER,
      runtime::Clock::Duration poll_every = POLL_EVERY);
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Opens or joins the key's upstream and answers a subscription from the
  // body's first frame once the machine's stream opened, or the failure.
  // The hub keeps copies of the port.
  asio::awaitable<Result<Subscription>> subscribe(HubKey key,
                                                  std::shared_ptr<const tessaline_ui_contract::UiPort> port);
  asio::awaitable<Result<Subscription>> subscribe(HubKey key, const tessaline_ui_contract::http::HttpPort& port);
  // A subscription just after the kept frame at journal position `after`
  // of the key's upstream; nothing when that frame is not held (or the
  // replay is not complete, the upstream ended, the hub is closing).
  std::optional<Subscription> resume(const HubKey& key, std::uint64_t after);
  // Stops the hub for good: ends every upstream as closed and waits until
  // each upstream task has run its end steps.
  asio::awaitable<void> shutdown();

  runtime::Clock::Duration linger() const { return inner_->linger; }
  runtime::Clock::Duration poll_every() const { return inner_->poll_every; }
  const std::shared_ptr<session_objects::SessionObjects>& objects() const { return inner_->objects; }
  // Upstreams in the table now.
  std::size_t upstreams() const;
  // Upstreams opened since the hub was made.
  std::uint64_t opens() const { return inner_->opens.load(); }
  bool closing() const;
  // The table as it stands (for tests and the host's own checks).
  std::vector<std::shared_ptr<Upstream>> table() const;

 private:
  std::shared_ptr<Inner> inner_;
};

// The upstream task: holds the machine's page-events stream of the
// upstream's session open, keeps its frames, hands pieces to the views,
// keeps the session object body in step and ends the upstream.
asio::awaitable<void> run(std::shared_ptr<const tessaline_ui_contract::UiPort> port, std::shared_ptr<Upstream> upstream,
                          std::weak_ptr<Inner> hub);

}  // namespace tessaline_web::hub
