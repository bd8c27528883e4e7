#pragma once

// The phone's person stream of one session (`watch_person`): the items of
// the session's hub watch as the phone shows them, `PersonMessage` lines
// and bare journal positions, with the session's pending approvals as
// approval lines and the transcript rows the live stream skipped filled in
// (the backfill). Every line leaves masked.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/secret_mask.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/shared_facts.hpp"
#include "tessaline_ui_contract/ops/person.hpp"
#include "tessaline_web/stream/item_feed.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_web::stream {

using PersonMessage = tessaline_ui_contract::ops::phone::PersonMessage;

// The most transcript rows one gap is filled with; a larger gap is told.
inline constexpr std::uint64_t BACKFILL_LIMIT = 200;

// A journal position without a line.
struct PhonePosition {
  std::uint64_t position = 0;

  bool operator==(const PhonePosition&) const = default;
};

// One frame of the phone's stream: a masked line, or a bare position.
using PhoneFrame = std::variant<PersonMessage, PhonePosition>;

// The lines of one watch item and the position they end at: on the last
// line when there is one, else alone.
struct PersonLines {
  std::vector<PersonMessage> lines;
  std::optional<std::uint64_t> position;

  bool operator==(const PersonLines&) const = default;
};

PersonLines person_frames(const Item& item);

// The line of one approval request.
PersonMessage approval_line(const tessaline_ui_contract::ops::live::PermissionFact& fact,
                            tessaline_ui_contract::ops::phone::ApprovalState state);

// The backfill of one stream: which transcript rows the phone has been sent,
// and the rows an `advance` boundary reveals it has not.
class Backfill {
 public:
  // `since`: the first transcript index the phone still needs, if known.
  Backfill(std::string channel, std::optional<std::uint64_t> since) : channel_(std::move(channel)), next_(since) {}

  // The lines one item's fragments call for, asked of the machine when a
  // boundary moves past rows the phone was not sent; possibly none.
  boost::asio::awaitable<std::vector<PersonMessage>> rows(std::span<const Fragment> fragments,
                                                          const tessaline_ui_contract::UiPort& port);

  // The next transcript index the phone has not been sent.
  std::optional<std::uint64_t> next() const { return next_; }

 private:
  boost::asio::awaitable<std::vector<PersonMessage>> fetch(std::uint64_t from, std::uint64_t to,
                                                           const tessaline_ui_contract::UiPort& port) const;

  std::string channel_;
  std::optional<std::uint64_t> next_;
  // A live row without an index was sent since the last boundary.
  bool live_ = false;
};

class PersonWatch {
 public:
  PersonWatch(ItemFeed feed, std::shared_ptr<const tessaline_ui_contract::UiPort> port, Backfill backfill,
              json::SecretMask secrets);

  // The next frame, or none once the hub watch ended.
  boost::asio::awaitable<std::optional<PhoneFrame>> next();

 private:
  enum class Phase : std::uint8_t { first, running, ended };

  void add(PersonMessage line);
  void add(PersonLines lines);
  void approvals(const hub::ApprovalRead& reading, bool first);

  ItemFeed feed_;
  std::shared_ptr<const tessaline_ui_contract::UiPort> port_;
  Backfill backfill_;
  json::SecretMask secrets_;
  std::vector<tessaline_ui_contract::ops::live::PermissionFact> last_;
  std::vector<PhoneFrame> queue_;
  std::size_t taken_ = 0;
  Phase phase_ = Phase::first;
};

// Opens the session's hub watch with its typed switch on (its failure,
// masked, unchanged) and the person stream over it; the backfill starts at
// the watch's `since`.
boost::asio::awaitable<tessaline_ui_contract::Result<PersonWatch>> watch_person(
    hub::Hub& hub, hub::HubKey key, std::shared_ptr<const tessaline_ui_contract::UiPort> port, Watch watch,
    WatchFacts facts);

}  // namespace tessaline_web::stream
