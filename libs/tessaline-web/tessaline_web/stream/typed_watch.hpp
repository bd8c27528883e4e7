#pragma once

// The typed watch of a session (`watch_typed`): what one page link
// subscription sends its page. It carries the items of the session's watch
// as hub frames (`typed_frames`) and the session's permission requests: an
// `approval_pending` for each open request, with whether this viewer may
// answer it and who may, and an `approval_resolved` once a request is gone.
// The first item goes first, then the approvals the hub holds at that
// moment in full; after that, items and approval changes in the order they
// come, either at random when both are waiting.

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "json/secret_mask.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/hub.hpp"
#include "tessaline_web/inert/address.hpp"
#include "tessaline_web/stream/item_feed.hpp"
#include "tessaline_web/stream/typed.hpp"

namespace tessaline_web::stream {

class TypedWatch {
 public:
  // Over a feed whose approvals cell is the subscription's.
  TypedWatch(ItemFeed feed, std::string link_base, inert::RowAddress address, TypedSettings settings);

  // The next frame, or none once the session's items ended (and none again
  // after that).
  boost::asio::awaitable<std::optional<HubFrame>> next();

 private:
  enum class Phase : std::uint8_t { first, running, ended };

  void add(std::vector<HubFrame> frames);

  ItemFeed feed_;
  std::string link_base_;
  inert::RowAddress address_;
  json::SecretMask secrets_;
  ApprovalsTold told_;
  std::deque<HubFrame> queue_;
  Phase phase_ = Phase::first;
};

// Opens the session's watch with its typed switch on (the hub's refusal or
// the resume gap, masked, when it cannot) and the typed watch over it.
boost::asio::awaitable<tessaline_ui_contract::Result<TypedWatch>> watch_typed(
    hub::Hub& hub, hub::HubKey key, std::shared_ptr<const tessaline_ui_contract::UiPort> port, Watch watch,
    WatchFacts facts, inert::RowAddress address, TypedSettings settings);

}  // namespace tessaline_web::stream
