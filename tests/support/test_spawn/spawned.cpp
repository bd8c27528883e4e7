/*
 * Starts coroutines on an executor and settles what happens to the exception they may end with:
 * passed to a callback, rethrown to a waiting caller, or dropped. The variants with a cancellation
 * slot let the slot's signal cancel the running coroutine.
 */
#include "test_support/spawned.hpp"

#include <future>
#include <memory>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "test_support/eventually.hpp"

namespace test_support {

namespace asio = boost::asio;

void spawn(asio::any_io_executor executor, asio::awaitable<void> work, Ended ended) {
  asio::co_spawn(
      std::move(executor), std::move(work), [ended = std::move(ended)](std::exception_ptr error) { ended(error); });
}

void spawn(asio::any_io_executor executor, asio::awaitable<void> work, asio::cancellation_slot slot, Ended ended) {
  asio::co_spawn(
      std::move(executor),
      std::move(work),
      asio::bind_cancellation_slot(slot, [ended = std::move(ended)](std::exception_ptr error) { ended(error); }));
}

namespace detail {

// The result crosses through a promise, so the work must run on a thread other than the one
// waiting here. The handler shares ownership of the promise, which keeps it alive until the
// handler has finished setting it.
void wait_for_end(asio::any_io_executor executor, asio::awaitable<void> work) {
  auto ended = std::make_shared<std::promise<void>>();
  auto future = ended->get_future();
  asio::co_spawn(std::move(executor), std::move(work), [ended](std::exception_ptr error) {
    if (error) {
      ended->set_exception(error);
    } else {
      ended->set_value();
    }
  });
  take(future);
}

void spawn_settled(asio::any_io_executor executor, asio::awaitable<void> work) {
  asio::co_spawn(std::move(executor), std::move(work), [](std::exception_ptr) {});
}

void spawn_settled(asio::any_io_executor executor, asio::awaitable<void> work, asio::cancellation_slot slot) {
  asio::co_spawn(std::move(executor), std::move(work), asio::bind_cancellation_slot(slot, [](std::exception_ptr) {}));
}

}  // namespace detail

void run_alone(asio::awaitable<void> work) {
  asio::io_context io;
  std::exception_ptr failed;
  // Capturing `failed` by reference works because `run` returns only once the io_context has no
  // work left, within this frame.
  asio::co_spawn(io, std::move(work), [&failed](std::exception_ptr error) { failed = error; });
  io.run();
  if (failed) std::rethrow_exception(failed);
}

}  // namespace test_support
