/*
 * Runs one io_context on a fixed set of threads, which a work guard keeps from returning while the
 * queue is empty.
 */
#include "runtime/runtime.hpp"

#include "runtime/cores.hpp"

namespace runtime {

namespace {
std::size_t thread_count_for(std::size_t asked) { return asked > 0 ? asked : usable_cores(); }
}  // namespace

Runtime::Runtime(std::size_t threads)
    : context_(static_cast<int>(thread_count_for(threads))), work_(context_.get_executor()) {
  const std::size_t n = thread_count_for(threads);
  threads_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    threads_.emplace_back([this] { context_.run(); });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::shutdown() {
  work_.reset();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void Runtime::stop() {
  work_.reset();
  context_.stop();
  for (auto& t : threads_) {
    // Threads already joined are skipped, so the destructor may follow an earlier shutdown() or
    // stop().
    if (t.joinable()) t.join();
  }
}

}  // namespace runtime
