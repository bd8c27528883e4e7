#pragma once

// Copying turns: one GET names a turn, which of its messages (the person's
// prompt or the agent's reply) and a range; the route reads the transcript
// and answers the words of one message, the person's message as HTML, or a
// Markdown transcript of a range.
//
// A range walks the transcript backwards, 64 turns a read, within a size
// budget, at most 200 reads and a total of 60 seconds on the page's clock;
// what a walk leaves out is named in the part title rather than read.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/clock.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/chat_state/chat_state.hpp"
#include "tessaline_ui/pages/chat_view/chat_window.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::chat_view {

// The route's query, every key optional; each key at most once.
struct CopyQuery {
  std::optional<std::uint64_t> turn;
  std::optional<std::string> part;   // "prompt" or "reply"
  std::optional<std::string> range;  // "one", "before" or "after"
  std::optional<std::string> as;     // "html" for the person's message as HTML

  bool operator==(const CopyQuery&) const = default;
};

// Reads the query as its record: a repeated key, or a `turn` that is not
// an unsigned decimal number, gives the reason for a 400 answer.
std::expected<CopyQuery, std::string> read_copy_query(std::string_view query);

// The chat view's own queries read as records with the view's wording:
// each number's text must be a number as its links write it (decimal
// digits alone, at most twenty, within 64 bits); a query that does not read
// has the older framework's reason, which names its field
// (form_record::framework_query_text).
const char* digits_alone(const std::optional<std::string>& text);

enum class CopyRange : std::uint8_t { One, Before, After };

// The checked query.
struct CopyParts {
  std::uint64_t turn = 0;
  bool reply = true;
  CopyRange range = CopyRange::One;

  bool operator==(const CopyParts&) const = default;
};

// The turn, the part and the range, checked in that order; the first
// failure is a `refused` error naming its cause.
tessaline_ui_contract::Result<CopyParts> copy_parts(const CopyQuery& query);

// One copyable message of a turn.
struct Message {
  std::string text;                 // trimmed, never empty
  std::optional<std::string> time;  // the event's `timestamp`, as written
  std::uint64_t turn = 0;
  bool reply = false;

  bool operator==(const Message&) const = default;
};

namespace copy {

inline constexpr std::uint64_t TURNS_PER_READ = 64;
inline constexpr std::size_t SIZE_BUDGET = 4'000'000;
inline constexpr std::uint64_t MAX_READS = 200;
// The whole walk's time, so that a slow machine cannot hold a copy for 200
// reads of 15 seconds each.
inline constexpr std::chrono::seconds WALK_LIMIT{60};

// One transcript read: `before` and `n` with view "chat", re-read and checked.
using ReadFn = std::function<boost::asio::awaitable<tessaline_ui_contract::Result<Window>>(
    std::optional<std::uint64_t> before, std::uint64_t n)>;

boost::asio::awaitable<tessaline_ui_contract::Result<Window>> read(const tessaline_ui_contract::UiPort& port,
                                                                   std::string channel,
                                                                   std::optional<std::uint64_t> before,
                                                                   std::uint64_t n);

// The messages of one turn: the person's, then the reply.
std::vector<Message> turn_messages(const Turn& turn);

// What a range walk collected: the turns by number, and the turns it left
// out (first and last), if any.
struct Walk {
  std::vector<Turn> turns;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> left_out;
};

// The walk of a range over `read`, bounded by the size budget, the read
// count and `WALK_LIMIT` on `clock`.
boost::asio::awaitable<tessaline_ui_contract::Result<Walk>> copied_from(ReadFn read, CopyRange range,
                                                                        std::uint64_t turn, runtime::Clock& clock);

// The Markdown transcript.
std::string transcript(std::string_view session, const std::vector<Message>& messages, std::string_view part_title,
                       std::chrono::sys_seconds now);

// The failure of a message that is not in the window read.
tessaline_ui_contract::PortError gone(std::uint64_t turn);

}  // namespace copy

// The route's answer; never fails (failures are plain-text answers).
boost::asio::awaitable<Answer> copy_route(const chat_state::PageState& state, std::string channel, CopyQuery query);

}  // namespace tessaline_ui::pages::chat_view
