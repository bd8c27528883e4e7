#pragma once

// What the page streams of one hub upstream draw once for all of them that
// would draw the same: a live row, and the bytes an item's fragments become
// on the wire. The streams of one upstream take every frame at about the
// same time; the first to need a drawing makes it (under the lock, so the
// others wait for it rather than draw it again), and each later stream
// whose inputs are equal, compared whole, takes the same immutable bytes.
// Whatever one stream's drawing reads that another's may not share (its
// row index, the tool calls it still waits on, its viewer, zone and link
// base, its mask) is part of the key, so a stream never gets bytes drawn
// for different inputs: above all, never bytes masked with another mask.
// Each keeps its drawings by the frame they were drawn for, for as many
// frames as the hub keeps after its replay, so that a stream that opens
// late takes the older live frames' drawings as the first stream drew
// them; and no more than a bound of bytes beyond the newest one.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/secret_mask.hpp"
#include "json/value.hpp"
#include "tessaline_ui/events/log_context.hpp"
#include "tessaline_web/stream/fragment.hpp"

namespace tessaline_ui_contract::ops::live {
struct LiveFrame;
}  // namespace tessaline_ui_contract::ops::live

namespace date {
class time_zone;
}

namespace tessaline_web::stream {

// The most drawings kept: as many frames as the hub's body keeps after its
// replay. A stream that opens after many live frames reads each of them
// from the body, and takes its drawing kept here rather than draw it.
inline constexpr std::size_t DRAWINGS_KEPT = 32'768;
// The bytes the kept live rows may hold besides the newest (with the
// events they were drawn from, in their compact text), and the same for
// the kept wire bytes (with the fragments they were drawn from) and the
// kept prompt messages.
inline constexpr std::size_t DRAWN_BYTES_KEPT = 8 * 1024 * 1024;

// What is drawn for no journal position (a reply's piece, the opening's
// fragments) is kept for the last few only, within its own bound.
inline constexpr std::size_t UNNUMBERED_KEPT = 8;
inline constexpr std::size_t UNNUMBERED_BYTES_KEPT = 1024 * 1024;

// The most frames whose chat views are kept, within the same bound of
// bytes (in their compact text); a view is let go at the latest when a
// later one is made after its frame left the hub's body.
inline constexpr std::size_t VIEWS_KEPT = DRAWINGS_KEPT;

// Drawings found by a number (a frame's journal position, the frame's
// address), several under one number, the oldest let go first while more
// are kept than `most` or their bytes are over `bytes_most` besides the
// newest's; the newest is always kept.
template <class Kept>
class KeptByNumber {
 public:
  // The drawings kept under `number`, the oldest first; null for none.
  std::vector<Kept>* at(std::uint64_t number) {
    auto found = by_number_.find(number);
    return found == by_number_.end() ? nullptr : &found->second;
  }
  void add(std::uint64_t number, Kept kept, std::size_t bytes, std::size_t most, std::size_t bytes_most) {
    by_number_[number].push_back(std::move(kept));
    order_.emplace_back(number, bytes);
    bytes_ += bytes;
    while (order_.size() > 1 && (order_.size() > most || bytes_ > bytes_most + bytes)) {
      const auto [oldest, size] = order_.front();
      order_.pop_front();
      auto found = by_number_.find(oldest);
      found->second.erase(found->second.begin());
      if (found->second.empty()) by_number_.erase(found);
      bytes_ -= size;
    }
  }
  // Lets go of the oldest drawing while `gone` holds for it, the newest
  // kept.
  template <class Gone>
  void drop_front_while(const Gone& gone) {
    while (order_.size() > 1) {
      auto found = by_number_.find(order_.front().first);
      if (!gone(found->second.front())) return;
      found->second.erase(found->second.begin());
      if (found->second.empty()) by_number_.erase(found);
      bytes_ -= order_.front().second;
      order_.pop_front();
    }
  }
  std::size_t size() const { return order_.size(); }

 private:
  std::unordered_map<std::uint64_t, std::vector<Kept>> by_number_;
  // Each kept drawing's number and bytes, the oldest first.
  std::deque<std::pair<std::uint64_t, std::size_t>> order_;
  std::size_t bytes_ = 0;
};

// What a stream's renderer reads of a chat view before it draws the row,
// the same for every stream: told once with the view.
struct ViewFacts {
  // The chat shows a row for it.
  bool chat_relevant = false;
  // The newest turn's tool fold shows it: a pure tool call or result, or a
  // decision on a tool request.
  bool in_tool_fold = false;
  // It ends its turn, for any agent program: a result, or the turn's end
  // another program writes.
  bool ends_turn = false;
  // It opens a turn on the chat page's card: the person's prompt.
  bool prompt_record = false;

  static ViewFacts of(const json::Value& view);
  bool operator==(const ViewFacts&) const = default;
};

// The chat view of a frame's event (what the chat page shows of it, the
// record every stream of the upstream reads its row, its turn and its
// catch-up from), made once for all the streams that read the frame. A
// frame is known by the hub's own kept copy every stream is handed, held
// here while its view is kept, so a later frame never takes its place; the
// view depends on the event alone (it is made before any mask: what leaves
// the host is masked after it, per stream, as before). Immutable once made.
class FrameViews {
 public:
  using View = std::shared_ptr<const json::Value>;
  using Frame = std::shared_ptr<const tessaline_ui_contract::ops::live::LiveFrame>;
  // A frame's view and what is told of it (nothing without a view).
  struct Seen {
    View view;
    ViewFacts facts;
  };

  // The chat view of `frame`'s event; null for a frame without an event or
  // an event the chat shows nothing of.
  View chat_view(const Frame& frame);
  // The same with its facts, read once with it.
  Seen chat_view_seen(const Frame& frame);

  // The same, made by the caller alone.
  static View own_chat_view(const tessaline_ui_contract::ops::live::LiveFrame& frame);

 private:
  struct Kept {
    std::weak_ptr<const tessaline_ui_contract::ops::live::LiveFrame> frame;
    Seen seen;
  };
  std::mutex mutex_;
  // By the frame's address.
  KeptByNumber<Kept> kept_;
};

// Live rows as a stream's renderer draws them (collapsed, marked live).
class DrawnRows {
 public:
  // Everything the row's drawing reads besides the event itself.
  struct Key {
    // The frame's journal position.
    std::optional<std::uint64_t> position;
    // The row index the row is drawn with.
    std::uint64_t index = 0;
    // Drawn raw, as its JSON.
    bool raw = false;
    // The calls the row answers, as the stream's table gave them.
    tessaline_ui::events::LogContext answered;
    // The render settings: the viewer, the offset and the zone.
    std::optional<std::string> viewer;
    std::optional<std::int32_t> utc_offset;
    const date::time_zone* zone = nullptr;
    // The link base of the stream's rendering context.
    std::string link_base;

    bool operator==(const Key&) const = default;
  };
  using Draw = std::function<std::string()>;

  // The row kept for `event` under `key`, else the one `draw` gives (kept).
  // `view`: the frame's shared chat view when the stream has it; a row kept
  // for the same view is of the same event, found without comparing the
  // event whole.
  // The key is copied only when the row is drawn: a stream may keep one
  // key and change its parts from frame to frame.
  std::shared_ptr<const std::string> get(const json::Value& event, const Key& key, const Draw& draw,
                                         const std::shared_ptr<const json::Value>& view = nullptr);
  // The rows drawn so far (each taken again counts once).
  std::uint64_t drawn() const;

 private:
  struct Kept {
    Key key;
    json::Value event;
    std::shared_ptr<const std::string> row;
    // Held while the row is kept, so no other frame's view takes its place.
    std::shared_ptr<const json::Value> view;
  };
  mutable std::mutex mutex_;
  std::uint64_t drawn_ = 0;
  // By the frame's journal position; without one, apart.
  KeptByNumber<Kept> kept_;
  KeptByNumber<Kept> unnumbered_;
};

// The wire bytes of an item's fragments: each decorated with a link base
// and a mask and written as a server-sent event, one after another.
class DrawnWire {
 public:
  using Draw = std::function<std::string()>;

  // The bytes kept for `fragments` (their names, ids and data) under the
  // link base and the mask, else the ones `draw` gives (kept).
  std::shared_ptr<const std::string> get(const std::vector<Fragment>& fragments, std::string_view link_base,
                                         const json::SecretMask& mask, const Draw& draw);
  // The items drawn so far (each taken again counts once).
  std::uint64_t drawn() const;

 private:
  struct Part {
    std::string_view event;
    std::optional<std::uint64_t> id;
    std::string data;
  };
  struct Kept {
    std::string link_base;
    json::SecretMask mask;
    std::vector<Part> parts;
    std::shared_ptr<const std::string> wire;
  };
  static bool same(const Kept& kept, const std::vector<Fragment>& fragments, std::string_view link_base,
                   const json::SecretMask& mask);
  mutable std::mutex mutex_;
  std::uint64_t drawn_ = 0;
  // By the last fragment's id: the frame's journal position; without one,
  // apart.
  KeptByNumber<Kept> kept_;
  KeptByNumber<Kept> unnumbered_;
};

}  // namespace tessaline_web::stream
