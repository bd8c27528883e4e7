#pragma once

// The server's request seen through `RequestView`, so the request readers
// of the pages work on what the server hands a route.

#include <string_view>
#include <vector>

#include "net/request.hpp"
#include "tessaline_ui/request_view.hpp"

namespace tessaline_ui {

class NetRequestView final : public RequestView {
 public:
  explicit NetRequestView(const net::Request& request) : request_(request) {}

  std::vector<std::string_view> header_values(std::string_view name) const override {
    return request_.headers().get_all(name);
  }
  RequestTarget target() const override { return RequestTarget::parse(request_.target()); }

 private:
  const net::Request& request_;
};

}  // namespace tessaline_ui
