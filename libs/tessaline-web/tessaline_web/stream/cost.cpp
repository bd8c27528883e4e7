/*
 * Reads a session's cost and account from the machine's session head and turns them into what a
 * stream sends. For the opening figure, `session_cost` starts a read in the background and
 * `head_cost` later collects it, both sharing one `StartRead::Task`. `settled_cost` makes its own
 * read when a turn completes, bounded by a deadline, and `account_chip` reads the head, and for an
 * admin the accounts, without one. `figures` sorts the raw record for three rule functions, which
 * differ in how they treat a missing or half-filled record.
 */
#include "tessaline_ui_contract/ops/sessions_head.hpp"
#include "tessaline_ui_contract/ops/sessions_rows.hpp"
#include "tessaline_web/stream/cost.hpp"

#include <exception>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/events/refusals.hpp"
#include "tessaline_ui/pages/accounts/account_chips.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_web/stream/failures.hpp"
#include "tessaline_web/stream/frame_facts.hpp"
#include "tessaline_web/stream/renderer.hpp"

namespace tessaline_web::stream {

namespace asio = boost::asio;
namespace live = tessaline_ui_contract::ops::live;
using tessaline_ui_contract::Result;
using LiveCostFacts = std::optional<live::LiveCost>;

// Held jointly by the `StartRead`, the running read and its completion handler, so the strand,
// cell and signal outlive whichever ends first. `strand` comes before `cell`, which is built on
// it.
struct StartRead::Task {
  explicit Task(asio::any_io_executor executor) : strand(asio::make_strand(executor)), cell(strand) {}

  // The read runs here, and its cancellation is emitted here only.
  asio::strand<asio::any_io_executor> strand;
  // The head's cost record once the read ends (nothing for a failed read).
  runtime::Broadcast<LiveCostFacts> cell;
  // Cancels the read.
  asio::cancellation_signal cancel;
};

namespace {

// The two dollar figures and the turn count, as the rules read them.
struct Figures {
  // The flags tell a figure that was given from one left at its default; `cost` is meaningful only
  // where they are true.
  bool dollars = false;
  bool turns = false;
  Cost cost;
};

Figures figures(const live::LiveCost& facts) {
  Figures out;
  out.dollars = facts.total_usd || facts.head_total_usd;
  out.turns = facts.turn_count.has_value();
  // The head's total wins when both are given: 1.20 there and 0.90 in `total_usd` gives 1.20.
  if (out.dollars) out.cost.dollars = facts.head_total_usd ? *facts.head_total_usd : *facts.total_usd;
  if (out.turns) out.cost.turns = *facts.turn_count;
  return out;
}

asio::awaitable<void> read_start(std::shared_ptr<const tessaline_ui_contract::UiPort> port, std::string channel,
                                 std::shared_ptr<StartRead::Task> task) {
  // Named: g++ 12 mishandles a braced temporary inside co_await.
  tessaline_ui_contract::ops::sessions::SessionTarget target{std::move(channel)};
  auto head = co_await port->sessions_head(std::move(target));
  // A failed read and a head without a cost record store the same empty value.
  task->cell.set(head ? head->cost : LiveCostFacts());
}

}  // namespace

std::optional<Cost> starting_cost(const LiveCostFacts& facts) {
  if (!facts) return std::nullopt;
  const Figures f = figures(*facts);
  // Zero turns shows no opening cost even when dollars are given, unlike the two functions below,
  // which would set it.
  if (!f.turns || f.cost.turns == 0 || !f.dollars) return std::nullopt;
  return f.cost;
}

CostChange settled_change(const LiveCostFacts& facts) {
  if (!facts) return CostChange::keep();
  const Figures f = figures(*facts);
  if (!f.dollars && !f.turns) return CostChange::clear();
  // Half a record, such as 3 turns without dollars, leaves the shown cost alone; only a record
  // with neither figure clears it.
  if (!f.dollars || !f.turns) return CostChange::keep();
  return CostChange::set(f.cost);
}

// Follows `settled_change`, except that a missing or half-filled record is an error here instead
// of a keep.
Result<CostChange> account_change(const LiveCostFacts& facts) {
  if (!facts) return std::unexpected(invalid());
  const Figures f = figures(*facts);
  if (!f.dollars && !f.turns) return CostChange::clear();
  if (!f.dollars || !f.turns) return std::unexpected(invalid());
  return CostChange::set(f.cost);
}

StartRead session_cost(std::shared_ptr<const tessaline_ui_contract::UiPort> port, std::string channel,
                       std::shared_ptr<runtime::Clock> clock, asio::any_io_executor executor) {
  StartRead out;
  // Taken before the read is spawned, so the wait in `head_cost` counts from the start of the
  // read.
  out.began = clock->now();
  out.clock = std::move(clock);
  out.task = std::make_shared<StartRead::Task>(std::move(executor));
  auto task = out.task;
  // The slot bound to the handler is what lets `cancel` reach the read. If the read has already
  // set the cell, the handler's close comes after that answer.
  asio::co_spawn(task->strand,
                 read_start(std::move(port), std::move(channel), task),
                 asio::bind_cancellation_slot(task->cancel.slot(), [task](const std::exception_ptr&) {
                   // A read that ended without storing its answer (cancelled
                   // or thrown) yields nothing.
                   task->cell.close();
                 }));
  return out;
}

asio::awaitable<std::optional<Cost>> head_cost(std::optional<StartRead> start) {
  if (!start) co_return std::nullopt;
  auto task = start->task;
  // The deadline is absolute: a caller arriving 300 ms after the start waits at most
  // `HEAD_COST_WAIT` less those 300 ms.
  const auto got = co_await task->cell.wait_until(*start->clock, start->began + HEAD_COST_WAIT);
  // The cancellation is posted because this coroutine may run outside the strand; the posted
  // handler holds the task until it has run.
  if (got.outcome == runtime::Broadcast<LiveCostFacts>::Outcome::timed_out) {
    // Dropping the read closes its machine connection.
    asio::post(task->strand, [task] { task->cancel.emit(asio::cancellation_type::terminal); });
    co_return std::nullopt;
  }
  // An empty outer value means the cell closed without an answer; an empty inner one, handled by
  // `starting_cost`, means there was no cost record.
  if (!got.value) co_return std::nullopt;
  co_return starting_cost(*got.value);
}

asio::awaitable<CostChange> settled_cost(const tessaline_ui_contract::UiPort& port, std::string channel,
                                         const Renderer& renderer, const live::LiveFrame& frame,
                                         runtime::Clock& clock) {
  const live::LiveEvent* item = live_event(frame);
  if (!renderer.settled || item == nullptr || !text_is(*item->event, "type", "turn_complete"))
    co_return CostChange::keep();

  // Fixed before the read is made, so the whole read counts against it.
  const auto deadline = clock.now() + HEAD_COST_WAIT;
  tessaline_ui_contract::ops::sessions::SessionTarget target{std::move(channel)};
  auto read = port.sessions_head(std::move(target));
  auto race = tessaline_ui_contract::together::unless(std::move(read), clock.sleep_until(deadline));
  auto raced = co_await std::move(race);
  // Empty when the deadline came first. The result inside can still be a failed read, tested next;
  // both keep the shown cost.
  if (!raced) co_return CostChange::keep();
  auto& head = *raced;
  if (!head) co_return CostChange::keep();
  co_return settled_change(head->cost);
}

asio::awaitable<Result<AccountUpdate>> account_chip(const tessaline_ui_contract::UiPort& port, std::string channel,
                                                    const tessaline_ui::request::Context& context, bool admin) {
  // The channel is copied, not moved, because the chip below still needs it.
  tessaline_ui_contract::ops::sessions::SessionTarget target{channel};
  auto head = co_await port.sessions_head(std::move(target));
  if (!head) co_return std::unexpected(std::move(head.error()));
  if (!head->session) co_return std::unexpected(invalid());

  std::optional<tessaline_ui::account_facts::Accounts> accounts;
  // For an admin a failed accounts read fails the whole update, though the head is already there.
  // Anyone else gets a chip made without the accounts.
  if (admin) {
    const tessaline_ui_contract::ops::slice::Read all;
    auto read = co_await port.accounts_read(all);
    if (!read) co_return std::unexpected(std::move(read.error()));
    auto facts = tessaline_ui::account_facts::Accounts::from_read(std::move(*read));
    if (!facts) co_return std::unexpected(invalid());
    accounts = std::move(*facts);
  }

  const auto& row = *head->session;
  // Drawn after the last await, so nothing suspends inside the context's scope.
  const markup::Markup chip = context.sync_scope([&] {
    namespace chips = tessaline_ui::accounts;
    // The session's own account goes before the provider's; with neither, a head chip is still
    // drawn, for no account.
    if (row.account) {
      return accounts ? chips::head_chip(channel, row.account, *accounts)
                      : chips::head_chip_name_only(channel, row.account);
    }
    if (row.provider_account) return chips::provider_chip(*row.provider_account, accounts);
    return accounts ? chips::head_chip(channel, std::nullopt, *accounts)
                    : chips::head_chip_name_only(channel, std::nullopt);
  });
  // The cost goes along as the raw record, not yet judged by the rules above.
  co_return AccountUpdate{collapse(chip.view()), head->cost};
}

bool wants_account_chip(const live::LiveFrame& frame) {
  const live::LiveEvent* item = live_event(frame);
  if (item == nullptr) return false;
  return text_is(*item->event, "type", "result") || tessaline_ui::events::is_account_notice(*item->event);
}

}  // namespace tessaline_web::stream
