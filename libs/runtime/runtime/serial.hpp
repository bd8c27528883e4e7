#pragma once

// Executors whose work never runs on two threads at once: a strand, or an
// event loop that one thread alone runs (runtime::Loops). Work there may race
// waits against each other and emit cancellation signals without a strand
// of its own.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace runtime {

namespace asio = boost::asio;

// Marks the calling thread, for as long as the value lives, as the one
// thread that runs `context`. The thread of each of `Loops`' loops holds
// one; a test that polls its own io_context from its one thread may too.
class OnlyThreadOf {
 public:
  explicit OnlyThreadOf(asio::io_context& context);
  ~OnlyThreadOf();
  OnlyThreadOf(const OnlyThreadOf&) = delete;
  OnlyThreadOf& operator=(const OnlyThreadOf&) = delete;

 private:
  asio::io_context* previous_;
};

// Whether `executor` is a strand of the runtime's executor.
inline bool is_strand(const asio::any_io_executor& executor) {
  return executor.target<asio::strand<asio::any_io_executor>>() != nullptr;
}

// Whether work on `executor`, asked from the calling thread, runs one step at
// a time: a strand, or the io_context this thread alone runs.
bool is_serial(const asio::any_io_executor& executor);

}  // namespace runtime
