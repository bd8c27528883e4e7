#include "tessaline_web/pages/shared_port.hpp"
#include "tessaline_ui_contract/ui_port.hpp"

namespace tessaline_web::pages {

namespace contract = tessaline_ui_contract;

// Each operation awaits the inner port's, so the shared handle keeps the
// inner port alive for as long as the call runs.
#define TESSALINE_SHARED_METHOD(variant, method, name, path, verb, Request, Answer)         \
  contract::Pending<contract::Answer> SharedPort::method(contract::Request request) const { \
    auto inner = inner_;                                                                    \
    co_return co_await inner->method(std::move(request));                                   \
  }
TESSALINE_UI_OPS(TESSALINE_SHARED_METHOD)
#undef TESSALINE_SHARED_METHOD

contract::Pending<contract::ops::slice::SessionsSummary> SharedPort::session_list_summary() const {
  auto inner = inner_;
  co_return co_await inner->session_list_summary();
}

}  // namespace tessaline_web::pages
