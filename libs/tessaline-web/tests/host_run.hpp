#pragma once

// Runs one coroutine of the page host's pieces to its end on a private
// io_context (the pieces do no I/O of their own here).

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "test_support/spawned.hpp"

namespace host_test {

template <class T>
T run(boost::asio::awaitable<T> work) {
  auto out = std::make_shared<std::optional<T>>();
  test_support::run_alone(test_support::into(std::move(work), out));
  return std::move(**out);
}

}  // namespace host_test
