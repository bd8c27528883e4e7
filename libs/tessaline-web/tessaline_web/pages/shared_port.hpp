#pragma once

// `SharedPort`: a clonable `UiPort` over a shared handle to another port (in
// the web host, the request's observed port). Every operation goes through
// unchanged: the same request, the same answer or error, nothing kept.

#include <memory>

#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_web::pages {

class SharedPort final : public tessaline_ui_contract::UiPort {
 public:
  explicit SharedPort(std::shared_ptr<const tessaline_ui_contract::UiPort> inner) : inner_(std::move(inner)) {}

#define TESSALINE_SHARED_METHOD(variant, method, name, path, verb, Request, Answer)                            \
  tessaline_ui_contract::Pending<tessaline_ui_contract::Answer> method(tessaline_ui_contract::Request request) \
      const override;
  TESSALINE_UI_OPS(TESSALINE_SHARED_METHOD)
#undef TESSALINE_SHARED_METHOD

  tessaline_ui_contract::Pending<tessaline_ui_contract::ops::slice::SessionsSummary> session_list_summary()
      const override;

  const std::shared_ptr<const tessaline_ui_contract::UiPort>& inner() const { return inner_; }

 private:
  std::shared_ptr<const tessaline_ui_contract::UiPort> inner_;
};

}  // namespace tessaline_web::pages
