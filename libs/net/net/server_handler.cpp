/*
 * Keeps a copy of a request's method and path, then uses it to log a handler's failure and build
 * the 500 answer, with the trace's fields and headers added.
 */
#include "net/server_handler.hpp"

#include <cstring>

#include <fmt/format.h>

#include "log_text/log.hpp"

namespace net::server_detail {

RequestName::RequestName(const Request& request) {
  const std::string_view method = request.method_name();
  const std::string_view path = request.path();
  method_size_ = method.size();
  size_ = method.size() + path.size();
  // The two parts lie back to back, split by `method_size_` alone: "GET" and "/a" give 3 and 5.
  // `all()` repeats this test to pick the storage, so both must agree.
  if (size_ <= inline_.size()) {
    std::memcpy(inline_.data(), method.data(), method.size());
    std::memcpy(inline_.data() + method.size(), path.data(), path.size());
  } else {
    spilled_.reserve(size_);
    spilled_.append(method).append(path);
  }
}

Response handler_failed(const RequestName& name, const RequestTrace& trace, std::string_view failure, bool cancelled) {
  if (cancelled) {
    log_text::debug(
        "net::server",
        fmt::format("{} {} ended after cancellation: {}{}", name.method(), name.path(), failure, trace.log_suffix()));
  } else {
    log_text::error("net::server",
                    fmt::format("{} {} failed: {}{}", name.method(), name.path(), failure, trace.log_suffix()));
  }
  // Cancelled or not, the answer is the same, and `failure` stays in the log.
  Response answer = Response::text(500, "Internal Server Error\n");
  trace.apply_headers(answer);
  return answer;
}

}  // namespace net::server_detail
