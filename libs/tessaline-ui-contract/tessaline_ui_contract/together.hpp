#pragma once

// Reads awaited side by side, and a read raced against a wait, through one
// compiled group.
//
// Asio's awaitable operators (`a && b`, `a || b`) build a parallel group, a
// spawn of each branch and their handlers for every combination of result
// types, and a chain `a && b && c` nests one group in the next: a page that
// awaits six reads compiled five groups of its own. Here each branch is
// wrapped into a task without a result (it fills a slot of its caller's
// instead), and every task runs through the one group compiled in
// together.cpp, whatever the results are. What a caller instantiates is a
// small coroutine per result type and one per call's tuple.

#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace tessaline_ui_contract::together {

namespace asio = boost::asio;

// Runs every task at once and ends when all of them have ended. A task that
// throws cancels the others; once they have ended its exception is thrown
// here (the first by position, inside `asio::multiple_exceptions` when
// several threw). The caller's cancellation reaches every task. The tasks
// run on a strand (`runtime::on_strand`), since cancellation slots are not
// safe across the runtime's threads.
asio::awaitable<void> all(std::vector<asio::awaitable<void>> tasks);

// Runs every task at once and ends with the first to end: the others are
// cancelled and awaited. Gives the first one's position, or throws its
// exception; what the others threw is dropped. On a strand, as `all`.
asio::awaitable<std::size_t> first(std::vector<asio::awaitable<void>> tasks);

namespace detail {

template <class T>
asio::awaitable<void> into(std::optional<T>& slot, asio::awaitable<T> task) {
  slot.emplace(co_await std::move(task));
}

template <class U>
asio::awaitable<void> ended(asio::awaitable<U> task) {
  co_await std::move(task);
}

inline asio::awaitable<void> ended(asio::awaitable<void> task) { return task; }

}  // namespace detail

// Every task's result in order, the tasks run at once (`all`): what
// `(a && b && ...)` gives for tasks with results.
template <class... T>
asio::awaitable<std::tuple<T...>> each(asio::awaitable<T>... tasks) {
  std::tuple<std::optional<T>...> slots;
  std::vector<asio::awaitable<void>> list;
  list.reserve(sizeof...(T));
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (list.push_back(detail::into(std::get<I>(slots), std::move(tasks))), ...);
  }
  (std::index_sequence_for<T...>{});
  // Named: g++ 12 mishandles temporaries inside a co_await expression.
  auto joined = all(std::move(list));
  co_await std::move(joined);
  co_return std::apply([](auto&... slot) { return std::tuple<T...>(std::move(*slot)...); }, slots);
}

// Runs the tasks at once and ends with the first to end (`first`), whatever
// each gives: what `(a || b || ...)` does when no result is read. Gives the
// first one's position.
template <class... U>
asio::awaitable<std::size_t> any_of(asio::awaitable<U>... tasks) {
  std::vector<asio::awaitable<void>> list;
  list.reserve(sizeof...(U));
  (list.push_back(detail::ended(std::move(tasks))), ...);
  return first(std::move(list));
}

// What `race` gives: the position of the task that ended first, and the
// result of every task that gave one.
template <class... T>
struct Raced {
  std::size_t first = 0;
  std::tuple<std::optional<T>...> results;
};

// Runs the tasks at once and ends with the first to end (`first`), keeping
// what the others gave too: a task whose wait had already completed when
// the cancellation came still gives what it got, so a receive raced against
// another wait loses no item (`a || b` drops it). A task cancelled in time
// gives whatever its cancellation makes of its result (a receive's error,
// say), and one that threw gives none: the caller tells them apart.
template <class... T>
asio::awaitable<Raced<T...>> race(asio::awaitable<T>... tasks) {
  Raced<T...> out;
  std::vector<asio::awaitable<void>> list;
  list.reserve(sizeof...(T));
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (list.push_back(detail::into(std::get<I>(out.results), std::move(tasks))), ...);
  }
  (std::index_sequence_for<T...>{});
  auto raced = first(std::move(list));
  out.first = co_await std::move(raced);
  co_return out;
}

// The task's result if it ends before `stop` does, nothing if `stop` ends
// first (the task is then cancelled; what `stop` gives is dropped): what
// `task || stop` gives when only the task's result matters.
template <class T, class U>
asio::awaitable<std::optional<T>> unless(asio::awaitable<T> task, asio::awaitable<U> stop) {
  std::optional<T> slot;
  std::vector<asio::awaitable<void>> list;
  list.reserve(2);
  list.push_back(detail::into(slot, std::move(task)));
  list.push_back(detail::ended(std::move(stop)));
  auto raced = first(std::move(list));
  const std::size_t won = co_await std::move(raced);
  if (won != 0) slot.reset();
  co_return slot;
}

}  // namespace tessaline_ui_contract::together
