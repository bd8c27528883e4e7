#include "runtime/runtime.hpp"

#include <sched.h>

#include "runtime/cores.hpp"

namespace runtime {

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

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
    if (t.joinable()) t.join();
  }
}

}  // namespace runtime
