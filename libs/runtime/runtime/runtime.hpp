#pragma once

// The process's one asynchronous runtime: an io_context run by one thread per
// core. Network work runs on it as coroutines.

#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace runtime {

namespace asio = boost::asio;

class Runtime {
 public:
  // `threads` 0 means one per core.
  explicit Runtime(std::size_t threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return context_.get_executor(); }
  asio::io_context& context() { return context_; }
  std::size_t thread_count() const { return threads_.size(); }

  // Lets the threads finish queued work and return; stop() also drops it.
  void shutdown();
  void stop();

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::jthread> threads_;
};

}  // namespace runtime
