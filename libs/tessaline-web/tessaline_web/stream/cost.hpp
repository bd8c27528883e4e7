#pragma once

// The machine's own figures for a live session's head. The renderer keeps
// a running cost from the frames it draws, but the machine's totals
// outrank it, and the account a session runs on may change while it runs:
// - `session_cost` starts a read of the session head beside a fresh
//   stream's replay; `head_cost` takes it, within 1.5 s of its start, as
//   the cost the renderer starts from;
// - `settled_cost` reads the head again when a live turn completes;
// - `account_chip` reads the head (and, for an administrator, the
//   accounts) for a live result or account notice and draws the account
//   chip anew.
// How a head's cost facts change the renderer's cost differs by caller
// (`starting_cost`, `settled_change`, `account_change`).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_web/stream/fragment.hpp"

namespace runtime {
class Clock;
}
namespace tessaline_ui_contract {
class UiPort;
}
namespace tessaline_ui::request {
struct Context;
}

namespace tessaline_web::stream {

struct Renderer;

// How long the stream waits for the start read, from the read's start, and
// for the head read after a completed turn.
inline constexpr std::chrono::milliseconds HEAD_COST_WAIT{1500};

// What a head read does to the renderer's cost.
struct CostChange {
  enum class Kind : std::uint8_t {
    keep,   // the cost stays as it is
    clear,  // the head shows the long-session note
    set,    // the cost becomes `cost`
  };
  Kind kind = Kind::keep;
  Cost cost;

  bool operator==(const CostChange&) const = default;

  static CostChange keep() { return {}; }
  static CostChange clear() { return {Kind::clear, {}}; }
  static CostChange set(Cost cost) { return {Kind::set, cost}; }
};

// The cost a stream starts from: only a head with a turn count above 0 and
// a dollar figure gives one.
std::optional<Cost> starting_cost(const std::optional<tessaline_ui_contract::ops::live::LiveCost>& facts);
// After a completed turn: all figures absent clear the cost, a turn count
// (0 included) with dollars sets it, anything else keeps it.
CostChange settled_change(const std::optional<tessaline_ui_contract::ops::live::LiveCost>& facts);
// From an account update, when the renderer is settled: no cost record, or
// dollars and turn count not both present, fail with `invalid`; all
// figures absent clear the cost.
tessaline_ui_contract::Result<CostChange> account_change(
    const std::optional<tessaline_ui_contract::ops::live::LiveCost>& facts);

// The head read started beside a fresh stream.
struct StartRead {
  struct Task;
  // When the read began, on `clock`.
  std::chrono::steady_clock::time_point began;
  // The clock the wait runs on.
  std::shared_ptr<runtime::Clock> clock;
  // The background read and its result.
  std::shared_ptr<Task> task;
};

// Starts the read of the session head on `executor` and answers at once.
// The task holds its own handle on the port; a failed read, or an answer
// without a cost record, yields nothing.
StartRead session_cost(std::shared_ptr<const tessaline_ui_contract::UiPort> port, std::string channel,
                       std::shared_ptr<runtime::Clock> clock, boost::asio::any_io_executor executor);

// The start read's cost (`starting_cost`), waited for until 1.5 s after the
// read began. A read done by then is taken however late the call; one still
// running is cancelled, which drops its machine call.
boost::asio::awaitable<std::optional<Cost>> head_cost(std::optional<StartRead> start);

// For a live "turn_complete" event while the renderer is settled: the head
// read within 1.5 s, as `settled_change` judges it; any other frame reads
// nothing and keeps the cost. Never fails.
boost::asio::awaitable<CostChange> settled_cost(const tessaline_ui_contract::UiPort& port, std::string channel,
                                                const Renderer& renderer,
                                                const tessaline_ui_contract::ops::live::LiveFrame& frame,
                                                runtime::Clock& clock);

// The account chip anew and the head's cost facts.
struct AccountUpdate {
  // The chip markup, on one line.
  std::string chip;
  // The cost record of the same head answer.
  std::optional<tessaline_ui_contract::ops::live::LiveCost> cost;
};

// Reads the head (then, for an administrator, the accounts) and draws the
// chip with `context` current. The machine's failures are given back;
// a head without its session, or accounts that cannot be read, fail with
// `invalid`.
boost::asio::awaitable<tessaline_ui_contract::Result<AccountUpdate>> account_chip(
    const tessaline_ui_contract::UiPort& port, std::string channel, const tessaline_ui::request::Context& context,
    bool admin);

// Whether `account_chip` is due for this frame: a live event whose type is
// "result", or an account notice.
bool wants_account_chip(const tessaline_ui_contract::ops::live::LiveFrame& frame);

}  // namespace tessaline_web::stream
