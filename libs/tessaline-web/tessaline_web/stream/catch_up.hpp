#pragma once

// What the page already drew. A session page is drawn whole, up to a
// transcript index (`since`), before it opens its stream; when it drew
// past the stream's transcript boundary, events it shows still reach the
// stream live. `CatchUp` reads that stretch of the transcript once and then
// tells, frame by frame in journal order, whether the page already shows
// what a frame would draw (`held`); the owning stream then drops the
// frame's rows but still sends its other updates. It ends by itself
// (`done`) once the stream has gone past what the page drew; after that it
// holds back only live events it still recognises. A live event the
// machine numbered in the transcript is placed by its number alone: the page
// drew every event below `since` and none from there on (until a boundary
// reset renumbers the transcript). Any other is
// recognised by event ids, the last reply, the person's prompts compared
// without white space, the echoes of prompts joined while the agent worked,
// counts of events per turn and type, and the time of the latest event.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/value.hpp"
#include "tessaline_ui_contract/ops/live.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_web::stream {

// The most events the window read asks for.
inline constexpr std::uint64_t CATCH_UP_WINDOW = 1000;

using RowTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The verdict of `seen` for one frame.
enum class Seen : std::uint8_t {
  pass = 0,          // not drawn yet
  hold = 1,          // drawn
  hold_and_end = 2,  // drawn, and the catch-up ends
  pass_and_end = 3,  // not drawn, and the catch-up ends
};

struct CatchUp {
  // The highest turn among the window's counted events.
  std::optional<std::uint64_t> max_turn;
  // A journal position below which live events are settled history; the
  // owning stream may set it after `read`.
  std::optional<std::uint64_t> limit;
  // The person's prompts as prompt words, each with its pending flag (no
  // reply with an id followed it in the window).
  std::vector<std::pair<std::string, bool>> prompts;
  // The prompt words of each message of the prompts the window shows as
  // attachments (joined prompts split into their messages).
  std::vector<std::string> echoes;
  // Counted events of the window by type and turn.
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> turns;
  // The uuid of the window's last reply with an id.
  std::optional<std::string> last_reply;
  // The uuid of every event of the window that has one.
  std::unordered_set<std::string> uuids;
  // The turns of live replies `held` has seen.
  std::unordered_set<std::uint64_t> replied_turns;
  // The transcript index up to which the page drew.
  std::uint64_t end = 0;
  // The latest row time among the window's counted events.
  std::optional<RowTime> latest;
  // The window starts at or before the stream's transcript boundary.
  bool covers = false;
  // The catch-up has ended.
  bool done = false;
  // A boundary reset rewound or rebased the transcript: a live event's
  // index no longer tells whether the page drew it.
  bool renumbered = false;

  // The catch-up of a stream whose replay ended at `from`: none when the
  // page drew no further (`since` absent or not above `from`), when the
  // window read fails or answers another window, or when the window
  // recognises nothing. Asks for at most `CATCH_UP_WINDOW` events once.
  static boost::asio::awaitable<std::optional<CatchUp>> read(std::optional<std::uint64_t> since, std::uint64_t from,
                                                             const tessaline_ui_contract::UiPort& port,
                                                             std::string channel);

  // The catch-up of a window's events, the page having drawn up to `end`.
  static std::optional<CatchUp> from_window(std::span<const json::Value> events, std::uint64_t end, bool covers);

  // The chat view of a frame's event when the caller has it (null: it has
  // none); absent, the catch-up makes it where it needs it.
  using GivenView = std::optional<std::shared_ptr<const json::Value>>;

  // Whether the page already shows what `frame` would draw. Called for
  // every frame in journal order, before the frame is drawn. A live event
  // with a transcript index is held exactly when the index is below `end`,
  // and one at or past it ends the catch-up, until a boundary reset.
  bool held(const tessaline_ui_contract::ops::live::LiveFrame& frame, const GivenView& view = std::nullopt);

  // The tests `held` combines; `seen`, `joined_echo` and `turn_drawn` use
  // up what they match.
  Seen seen(const tessaline_ui_contract::ops::live::LiveFrame& frame, const GivenView& view = std::nullopt);
  bool lacks(const json::Value& event) const;
  bool joined_echo(const json::Value& event);
  bool turn_drawn(const json::Value& event);
  // Whether `turn_drawn` would hold `event`; uses up nothing.
  bool may_be_turn_drawn(const json::Value& event) const;
};

// The text with all white space removed.
std::string without_white_space(std::string_view text);

// A "user" or "user_prompt" event's prompt text without white space.
std::optional<std::string> prompt_words(const json::Value& event);

// The event's `timestamp` as an RFC 3339 time, else its `ts`.
std::optional<RowTime> row_time(const json::Value& event);

}  // namespace tessaline_web::stream
