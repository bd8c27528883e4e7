/*
 * Merges a session's watch items and its approval readings into one queue of hub frames, which the
 * caller pulls one at a time with `next`. The queue is emptied before the feed is asked again, and
 * the phase decides what to wait for. `watch_typed` opens the underlying watch and builds the
 * object.
 */
#include "tessaline_web/stream/typed_watch.hpp"

#include <utility>
#include <variant>

namespace tessaline_web::stream {

namespace asio = boost::asio;

// `secrets_` is copied before `told_` takes `settings` away; the members' order of declaration
// guarantees this.
TypedWatch::TypedWatch(ItemFeed feed, std::string link_base, inert::RowAddress address, TypedSettings settings)
    : feed_(std::move(feed)),
      link_base_(std::move(link_base)),
      address_(std::move(address)),
      secrets_(settings.secrets),
      told_(std::move(settings)) {}

void TypedWatch::add(std::vector<HubFrame> frames) {
  for (auto& frame : frames) queue_.push_back(std::move(frame));
}

asio::awaitable<std::optional<HubFrame>> TypedWatch::next() {
  for (;;) {
    // Checked before the phase, so queued frames still go out after the end. An item that made no
    // frames leads round the loop again, because returning none would mean the end.
    if (!queue_.empty()) {
      HubFrame frame = std::move(queue_.front());
      queue_.pop_front();
      co_return frame;
    }
    switch (phase_) {
      case Phase::ended: co_return std::nullopt;
      case Phase::first: {
        // The first item, then the approvals held at that moment, whole.
        auto item = co_await feed_.item();
        if (!item) {
          phase_ = Phase::ended;
          break;
        }
        add(typed_frames(std::move(*item), link_base_, secrets_, address_));
        // This reading is the baseline that `told_.next` compares against later.
        if (const auto reading = feed_.follow_approvals()) add(told_.first(reading->requests, reading->can_answer));
        phase_ = Phase::running;
        break;
      }
      case Phase::running: {
        auto next = co_await feed_.next();
        if (auto* item = std::get_if<Item>(&next)) {
          add(typed_frames(std::move(*item), link_base_, secrets_, address_));
        } else if (auto* approvals = std::get_if<ItemFeed::Approvals>(&next)) {
          // An emptied cell tells nothing.
          if (approvals->reading) add(told_.next(approvals->reading->requests, approvals->reading->can_answer));
        } else {
          phase_ = Phase::ended;
        }
        break;
      }
    }
  }
}

asio::awaitable<tessaline_ui_contract::Result<TypedWatch>> watch_typed(
    hub::Hub& hub, hub::HubKey key, std::shared_ptr<const tessaline_ui_contract::UiPort> port, Watch watch,
    WatchFacts facts, inert::RowAddress address, TypedSettings settings) {
  // Must be set before `watch_items`, which attaches the approvals only to a typed watch.
  facts.typed = true;
  // Copied out first, as `facts` is moved into the watch below.
  auto executor = facts.executor;
  std::string link_base = facts.link_base;
  auto items = co_await watch_items(hub, std::move(key), std::move(port), std::move(watch), std::move(facts));
  if (!items) co_return std::unexpected(std::move(items.error()));
  co_return TypedWatch(ItemFeed::of(std::move(*items), std::move(executor), ItemFeed::Order::random),
                       std::move(link_base),
                       std::move(address),
                       std::move(settings));
}

}  // namespace tessaline_web::stream
