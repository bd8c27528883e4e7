#pragma once

// The handler's edge, apart from the socket loop: what the log line of a
// failing handler names the request by, and the answer the server gives
// for a handler that threw.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "net/request.hpp"
#include "net/response.hpp"
#include "net/server_log.hpp"

namespace net::server_detail {

// A request's method and path, kept for the log line of a handler that
// fails: in place for the usual short ones, so that serving a request copies
// neither to the heap.
class RequestName {
 public:
  explicit RequestName(const Request& request);
  std::string_view method() const { return all().substr(0, method_size_); }
  std::string_view path() const { return all().substr(method_size_); }

 private:
  std::string_view all() const {
    return size_ <= inline_.size() ? std::string_view(inline_.data(), size_) : std::string_view(spilled_);
  }
  std::array<char, 240> inline_;
  std::size_t method_size_ = 0;
  std::size_t size_ = 0;
  std::string spilled_;
};

// The answer for a handler that threw (`failure` says what), with its log
// line: at ERROR, or at DEBUG when `cancelled` (its waits failed because
// its client left or the server is closing, no fault of the handler).
Response handler_failed(const RequestName& name, const RequestTrace& trace, std::string_view failure, bool cancelled);

}  // namespace net::server_detail
