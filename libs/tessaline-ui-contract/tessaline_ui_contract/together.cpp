// The one parallel group behind `together::all` and `together::first`.

#include "tessaline_ui_contract/together.hpp"

#include <exception>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/on_strand.hpp"

namespace tessaline_ui_contract::together {

namespace {

// How a group ended: the positions in the order the tasks ended, and each
// task's exception by position.
struct Ended {
  std::vector<std::size_t> order;
  std::vector<std::exception_ptr> errors;
};

// Each task spawned on the caller's executor (the strand `on_strand` runs
// this on) and awaited together under `condition`, which says when the rest
// are cancelled.
template <class Condition>
asio::awaitable<Ended> group(std::vector<asio::awaitable<void>> tasks, Condition condition) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  using Spawn = decltype(asio::co_spawn(executor, std::declval<asio::awaitable<void>>(), asio::deferred));
  std::vector<Spawn> spawns;
  spawns.reserve(tasks.size());
  for (asio::awaitable<void>& task : tasks) spawns.push_back(asio::co_spawn(executor, std::move(task), asio::deferred));
  auto waited = asio::experimental::make_parallel_group(std::move(spawns)).async_wait(condition, asio::use_awaitable);
  auto [order, errors] = co_await std::move(waited);
  co_return Ended{std::move(order), std::move(errors)};
}

}  // namespace

asio::awaitable<void> all(std::vector<asio::awaitable<void>> tasks) {
  if (tasks.empty()) co_return;
  auto run = runtime::on_strand(group(std::move(tasks), asio::experimental::wait_for_one_error()));
  const Ended ended = co_await std::move(run);
  std::exception_ptr failure;
  std::size_t failures = 0;
  for (const std::exception_ptr& error : ended.errors) {
    if (!error) continue;
    if (!failure) failure = error;
    ++failures;
  }
  if (failures > 1) throw asio::multiple_exceptions(failure);
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<std::size_t> first(std::vector<asio::awaitable<void>> tasks) {
  if (tasks.empty()) throw std::invalid_argument("together::first needs a task");
  auto run = runtime::on_strand(group(std::move(tasks), asio::experimental::wait_for_one()));
  const Ended ended = co_await std::move(run);
  const std::size_t won = ended.order.front();
  if (ended.errors[won]) std::rethrow_exception(ended.errors[won]);
  co_return won;
}

}  // namespace tessaline_ui_contract::together
