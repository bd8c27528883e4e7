#include "runtime/serial.hpp"

namespace runtime {

namespace {

// The io_context the calling thread alone runs, if any.
thread_local asio::io_context* only_context = nullptr;

}  // namespace

OnlyThreadOf::OnlyThreadOf(asio::io_context& context) : previous_(only_context) { only_context = &context; }

OnlyThreadOf::~OnlyThreadOf() { only_context = previous_; }

bool is_serial(const asio::any_io_executor& executor) {
  if (is_strand(executor)) return true;
  if (only_context == nullptr) return false;
  const auto* loop = executor.target<asio::io_context::executor_type>();
  return loop != nullptr && &loop->context() == only_context;
}

}  // namespace runtime
