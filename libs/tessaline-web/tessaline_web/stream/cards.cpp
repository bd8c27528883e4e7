/*
 * Decides which frames call for the permission cards and shares one machine read of them among
 * streams. The sign from `cards_sign` goes into `SharedCards::after` with the frame's journal
 * position. Under the mutex, a caller there joins the current read, returns with nothing or
 * becomes the reader; the read itself runs outside the lock. The reader's result reaches the
 * others through the cell.
 */
#include "tessaline_web/stream/cards.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "tessaline_ui/events/event_fields.hpp"

namespace tessaline_web::stream {

namespace asio = boost::asio;
namespace live = tessaline_ui_contract::ops::live;
namespace fields = tessaline_ui::events::fields;

CardsSign cards_sign(const live::LiveFrame& frame, const std::vector<Fragment>& drawn) {
  if (const auto* item = std::get_if<live::LiveEvent>(&frame.data); item != nullptr && item->event) {
    const json::Value& event = *item->event;
    if (fields::string_equals(event, "type", "permission_request")) return CardsSign::change;
    if (fields::string_equals(event, "type", "system") &&
        fields::string_equals(event, "subtype", "permission_decision")) {
      return CardsSign::change;
    }
  }
  // A status change is known only by what the frame was drawn as, and ranks below the two event
  // rows above.
  for (const Fragment& fragment : drawn) {
    if (fragment.event == names::STATUS_UPDATE) return CardsSign::status;
  }
  return CardsSign::none;
}

asio::awaitable<std::shared_ptr<const CardsDrawn>> SharedCards::after(std::uint64_t at, CardsSign sign,
                                                                      const Read& read) {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Cell> cell;
  bool mine = false;
  {
    std::lock_guard lock(mutex_);
    // With a read at position 40, a caller at 38 or 40 shares it, even if it failed; one at 41
    // goes on to the tests below.
    if (read_ && read_at_ && *read_at_ >= at) {
      cell = read_;
    } else if (sign == CardsSign::status && open_ == false) {
      // An `open_` without a value is not equal to false, so a status sign before the first
      // successful read still reads.
      co_return nullptr;
    } else {
      cell = std::make_shared<Cell>(executor, nullptr);
      read_ = cell;
      read_at_ = at;
      mine = true;
    }
  }
  if (mine) {
    // A read that ends early (its stream went) still answers the others.
    auto answered = std::make_shared<const CardsDrawn>();
    // Declared after `cell` and `answered`, so it is destroyed first, while both references still
    // hold. Without it a throwing or cancelled read would leave the others waiting.
    struct Answer {
      std::shared_ptr<Cell>& cell;
      std::shared_ptr<const CardsDrawn>& value;
      ~Answer() { cell->send(value); }
    } answer{cell, answered};
    CardsDrawn drawn = co_await read();
    answered = std::make_shared<const CardsDrawn>(std::move(drawn));
    if (answered->cards) {
      std::lock_guard lock(mutex_);
      // A newer read may have replaced this one meanwhile; its finding must not be overwritten by
      // an older one.
      if (read_ == cell) open_ = !answered->cards->empty();
    }
    co_return answered->cards ? answered : nullptr;
  }
  auto seen = cell->subscribe();
  for (;;) {
    if (auto value = seen.get()) co_return value->cards ? value : nullptr;
    if (!co_await seen.changed()) co_return nullptr;
  }
}

}  // namespace tessaline_web::stream
