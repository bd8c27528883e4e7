#pragma once

// The permission cards a session page's stream pushes. When a tool request
// opens or closes (a request's row, a decision's row, or a status change
// while a request is open or none is known yet), the page's cards are read
// from the machine and drawn once for every page stream of one hub upstream
// (one viewer, one machine and session): the stream that meets the sign
// first reads them, the others at the same journal position wait for its
// read and send the same bytes. A status change while the last read found
// no open request reads nothing, so a prompt costs the machine no read. The
// page then takes its cards from the stream and no longer asks for them
// after each event. The drawn cards go out as `permissions_update`; as the
// stream opens, `permissions_pushed` tells the page its cards come this way.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/watch.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_web/stream/fragment.hpp"

namespace tessaline_web::stream {

// One read of the cards: the drawn cards on one line (empty for none), or
// none when the machine did not give them (the page keeps what it shows).
struct CardsDrawn {
  std::optional<std::string> cards;
};

// What a frame says of the session's tool requests.
enum class CardsSign : std::uint8_t {
  none,    // nothing
  status,  // the status changed: a request may have ended
  change,  // a request opened or was decided
};

// The sign of a frame and the fragments it was drawn as.
CardsSign cards_sign(const tessaline_ui_contract::ops::live::LiveFrame& frame, const std::vector<Fragment>& drawn);

// The cards of one hub upstream, shared by its page streams.
class SharedCards {
 public:
  using Read = std::function<boost::asio::awaitable<CardsDrawn>()>;

  // The cards after the sign at journal position `at`: read by `read` for
  // the first stream that meets it, waited for by the others (a stream
  // behind a later read takes that one). None when there is nothing to
  // send: a status sign while no request is open, or a read that failed.
  boost::asio::awaitable<std::shared_ptr<const CardsDrawn>> after(std::uint64_t at, CardsSign sign, const Read& read);

 private:
  using Cell = runtime::Watch<std::shared_ptr<const CardsDrawn>>;

  std::mutex mutex_;
  std::optional<std::uint64_t> read_at_;
  std::shared_ptr<Cell> read_;
  // Whether the last read found an open request; none before the first.
  std::optional<bool> open_;
};

}  // namespace tessaline_web::stream
