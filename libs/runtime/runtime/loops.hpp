#pragma once

// Event loops one per thread: each an io_context run by one thread of its
// own, told so (a concurrency hint of one), so its queue and its reactor take
// no locks between threads. A server hands each accepted connection to one
// of them and the connection's work never leaves that thread: no strand per
// connection, no wake-ups of another thread for its completions.

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace runtime {

namespace asio = boost::asio;

class Loops {
 public:
  // `threads` 0 means one per core.
  explicit Loops(std::size_t threads = 0);
  ~Loops();
  Loops(const Loops&) = delete;
  Loops& operator=(const Loops&) = delete;

  std::size_t size() const { return loops_.size(); }
  asio::any_io_executor executor(std::size_t index) { return loops_[index]->context.get_executor(); }
  // Every loop's executor, in order.
  std::vector<asio::any_io_executor> executors();

  // Drops the work guards and stops every loop, then joins the threads.
  void stop();

 private:
  struct Loop {
    Loop() : context(1), work(context.get_executor()) {}
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::jthread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops_;
};

}  // namespace runtime
