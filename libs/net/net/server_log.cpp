#include "net/server_log.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "log_text/quoted.hpp"
#include "net/response.hpp"

namespace net {

struct RequestTrace::State {
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::pair<std::string, std::string>> headers;
};

RequestTrace::RequestTrace() : state_(std::make_shared<State>()) {}

RequestTrace RequestTrace::for_next_request() {
  thread_local RequestTrace last;
  if (last.state_.use_count() == 1) {
    // Whatever held the record last let it go with a release (the owner
    // count's decrement), which the count read here saw: after the fence
    // its writes are seen done, without taking the record's lock.
    std::atomic_thread_fence(std::memory_order_acquire);
    last.state_->fields.clear();
    last.state_->headers.clear();
  } else {
    last = RequestTrace();
  }
  return last;
}

void RequestTrace::add_log_field(std::string_view key, std::string_view value) {
  std::lock_guard lock(state_->mutex);
  state_->fields.emplace_back(key, value);
}

void RequestTrace::add_answer_header(std::string_view name, std::string_view value) {
  std::lock_guard lock(state_->mutex);
  state_->headers.emplace_back(name, value);
}

std::string RequestTrace::log_suffix() const {
  std::lock_guard lock(state_->mutex);
  std::string out;
  for (const auto& [key, value] : state_->fields) log_text::append_field(out, key, value);
  return out;
}

void RequestTrace::apply_headers(Response& answer) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& [name, value] : state_->headers) answer.headers().set(name, value);
}

}  // namespace net
